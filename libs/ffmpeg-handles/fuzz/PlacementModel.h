// What the fuzz targets hold the reading of where slice segments go against, written apart from
// that reading, from how the stream's pictures are told apart: the slice segments of one picture
// share nal_unit_type, TemporalId, slice_pic_parameter_set_id and slice_pic_order_cnt_lsb, each
// begins further on in tile scan than the one before it and inside the picture, and all are read
// with the parameter sets in force when the picture began. A parameter set of an id the picture
// uses, with other bytes, changes the picture from there on.
// Each header is read whole from its NAL unit, in one piece; parameter sets that never came make
// a header say nothing of its picture.
#pragma once

#include "parameter_sets.h"
#include "slice_header.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg::fuzz {

// How a later slice segment stands to the picture begun last.
enum class Judgement : std::uint8_t {
    // Nothing in its header says it is another picture's.
    Fits,
    // It gives the picture's POC, then its header does not parse.
    BrokenAfterPoc,
    // Another picture's, or no picture was begun, or its header breaks before it says which
    // picture it is of.
    OtherPicture,
};

struct Verdict {
    Judgement judgement = Judgement::OtherPicture;
    // A parameter set the picture uses changed since it began.
    bool setChanged = false;
    // Whether FFmpeg refused the NAL unit header of the picture's first slice segment.
    bool pictureLost = false;

    [[nodiscard]] bool couldBeThePictures() const noexcept { return judgement != Judgement::OtherPicture; }
    [[nodiscard]] bool goesOn() const noexcept { return judgement == Judgement::Fits && !setChanged; }
};

// Slice segments that could be the picture's were cut off it; those of another picture, or of a
// picture whose first slice segment FFmpeg refuses, lost their picture's first slice segment.
inline SliceLeftOut leftOutWhenCutOff(const Verdict& verdict)
{
    return verdict.pictureLost || !verdict.couldBeThePictures() ? SliceLeftOut::OfLostPicture
                                                                : SliceLeftOut::CutOffItsPicture;
}

// Where the model puts one NAL unit.
struct ModelPlacement {
    SliceLeftOut leftOut = SliceLeftOut::No;
    bool changesPicturesParameterSet = false;

    friend bool operator==(const ModelPlacement&, const ModelPlacement&) = default;
};

class PlacementModel {
public:
    // A NAL unit of the base layer: true for a VPS, SPS or PPS FFmpeg takes that changes one the
    // picture begun last uses.
    bool takeParameterSet(std::span<const std::uint8_t> nal);
    // A base-layer slice segment with first_slice_segment_in_pic_flag 1.
    void beginPicture(std::span<const std::uint8_t> nal);
    // A base-layer slice segment with first_slice_segment_in_pic_flag 0; one that goes on becomes
    // the picture's latest.
    Verdict judgeLaterSlice(std::span<const std::uint8_t> nal);

private:
    // What a header says of its picture; each absent where it does not say.
    struct HeaderFacts {
        hevc::NalUnitHeader nal;
        std::optional<std::uint32_t> ppsId;
        std::optional<std::uint32_t> pocLsb;
        std::optional<std::uint32_t> tileScanAddress;
        bool beyondPicture = false;
        // It does not parse, for a reason of its own (not a parameter set or a slice segment it
        // continues that was never read).
        bool broken = false;
        std::optional<hevc::SliceSegmentHeader> independent;
    };
    struct SetsInUse {
        std::optional<std::uint32_t> vps;
        std::optional<std::uint32_t> sps;
        std::optional<std::uint32_t> pps;
    };
    struct Picture {
        HeaderFacts first;
        bool lost = false;
        SetsInUse sets;
        std::optional<std::uint32_t> latestTileScanAddress;
        std::optional<hevc::SliceSegmentHeader> latestIndependent;
        // The sets as they stood when one the picture uses changed.
        std::optional<hevc::ParameterSetStore> setsBeforeChange;
    };

    [[nodiscard]] HeaderFacts factsOf(std::span<const std::uint8_t> nal, const hevc::ParameterSetStore& sets,
                                      const hevc::SliceSegmentHeader* independent) const;
    [[nodiscard]] SetsInUse setsUsedBy(const HeaderFacts& first) const;
    [[nodiscard]] bool pictureUses(std::uint32_t nalUnitType, std::uint32_t id) const;
    [[nodiscard]] static Judgement judge(const Picture& picture, const HeaderFacts& slice);

    hevc::ParameterSetStore sets_;
    // The payload bytes of each set taken, by kind (VPS, SPS, PPS) and id.
    std::array<std::vector<std::vector<std::uint8_t>>, 3> payloads_;
    std::optional<Picture> picture_;
};

} // namespace vexilo::ffmpeg::fuzz
