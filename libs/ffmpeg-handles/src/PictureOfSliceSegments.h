// What the slice segment headers of a stream say of the picture each belongs to, read from the
// parameter sets the stream has carried so far: all slice segments of a picture have one
// nal_unit_type, TemporalId, slice_pic_parameter_set_id and (where they carry it)
// slice_pic_order_cnt_lsb, and each begins further on in the picture than the one before it
// (7.4.7.1). A slice segment that breaks any of these cannot be the picture's, whatever its
// first_slice_segment_in_pic_flag says (a flag cleared by damage: the rest of its header read as
// a later slice segment's). A header is read whole, as H.265 writes it (extension data, entry
// points and extra slice header bits of any length), from as many of its NAL unit's bytes as it
// takes; only one that does not parse from its whole NAL unit is broken. Headers it cannot read
// (parameter sets not received) say nothing.
// A parameter set between the slice segments of a picture may repeat one the picture uses (the
// same bytes) or be of an id the picture does not use; one with the id of a set the picture uses
// and other bytes, or the first of that id, which the picture's first slice segment lacked,
// changes it, and the slice segments after it cannot be decoded into the picture: FFmpeg's
// decoder refuses them ("PPS changed between slices").
#pragma once

#include "parameter_sets.h"
#include "slice_header.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

class PictureOfSliceSegments {
public:
    // How a later slice segment fits the picture begun last.
    enum class Fit : std::uint8_t {
        // Its header can be the picture's, or says nothing against it.
        GoesOn,
        // Its header gives the picture's POC, then does not parse from its NAL unit's bytes.
        Broken,
        // It could be the picture's, but a parameter set the picture uses changed before it.
        ParameterSetChanged,
        // Its header is another picture's (type, TemporalId, PPS, POC, or an address that does
        // not move on in the picture), or breaks before it says which picture it is of.
        OtherPicture,
    };

    // The first `count` bytes of a NAL unit, its header included; what it gives stays valid until
    // it is called again. A header is read only as far as it goes, so slice data is not copied.
    using NalUnitPrefix = std::function<std::span<const std::uint8_t>(std::size_t count)>;

    // A VPS, SPS or PPS NAL unit (its header included) as the stream carries it: true when it
    // changes one the picture being read uses.
    bool noteParameterSet(std::span<const std::uint8_t> nal);
    // A base-layer slice segment NAL unit of `nalSize` bytes that begins a picture.
    void beginPicture(std::size_t nalSize, const NalUnitPrefix& prefix);
    // How a later base-layer slice segment fits the picture begun last (GoesOn when there is
    // none). One that goes on becomes the picture's latest.
    [[nodiscard]] Fit fitOf(std::size_t nalSize, const NalUnitPrefix& prefix);
    void forgetPicture() noexcept { picture_.reset(); }

    // For a NAL unit at hand in one piece.
    [[nodiscard]] static NalUnitPrefix prefixOf(std::span<const std::uint8_t> nal);

private:
    // What one slice segment header says of its picture; each value absent when not read.
    struct Facts {
        hevc::NalUnitHeader nal;
        std::optional<std::uint32_t> ppsId;
        std::optional<std::uint32_t> picOrderCntLsb;
        // slice_segment_address in tile scan (CtbAddrInTs); 0 for a picture's first.
        std::optional<std::uint32_t> tileScanAddress;
        bool addressBeyondPicture = false;
        bool broken = false;
        // The header of an independent slice segment, which the dependent ones after it continue.
        std::optional<hevc::SliceSegmentHeader> independent;
    };
    // The ids of the parameter sets a picture uses.
    struct UsedParameterSets {
        std::optional<std::uint32_t> vpsId;
        std::optional<std::uint32_t> spsId;
        std::optional<std::uint32_t> ppsId;
    };
    struct Picture {
        Facts first;
        std::optional<std::uint32_t> latestTileScanAddress;
        std::optional<hevc::SliceSegmentHeader> independent;
        UsedParameterSets parameterSets;
        // The parameter sets as they stood before one the picture uses changed between its slice
        // segments; absent while none did.
        std::optional<hevc::ParameterSetStore> setsBeforeChange;
    };
    // A parameter set's NAL unit payload, by kind (VPS, SPS, PPS) and id.
    using SetBytes = std::vector<std::vector<std::uint8_t>>;

    [[nodiscard]] Facts factsOf(std::size_t nalSize, const NalUnitPrefix& prefix,
                                const hevc::SliceSegmentHeader* independent,
                                const hevc::ParameterSetStore* parameterSets);
    [[nodiscard]] hevc::SliceHeaderParse parseWholeHeader(std::size_t nalSize, const NalUnitPrefix& prefix,
                                                          const hevc::NalUnitHeader& nal,
                                                          const hevc::SliceHeaderContext& context) const;
    [[nodiscard]] UsedParameterSets parameterSetsUsedBy(const Facts& first) const;
    [[nodiscard]] bool usedByPicture(std::uint32_t nalUnitType, std::uint32_t id) const noexcept;
    [[nodiscard]] static Fit fitOn(const Picture& picture, const Facts& slice) noexcept;

    hevc::ParameterSetStore parameterSets_;
    std::array<SetBytes, 3> setBytes_;
    // The layout of the last header read, with the sets it was derived from (held, so that
    // their addresses name them while it is kept).
    std::shared_ptr<const hevc::PictureLayout> layout_;
    std::shared_ptr<const hevc::Sps> layoutSps_;
    std::shared_ptr<const hevc::Pps> layoutPps_;
    std::optional<Picture> picture_;
};

} // namespace vexilo::ffmpeg
