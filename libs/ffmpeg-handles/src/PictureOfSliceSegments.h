// What the slice segment headers of a stream say of the picture each belongs to, read from the
// parameter sets the stream has carried so far: all slice segments of a picture have one
// nal_unit_type, TemporalId, slice_pic_parameter_set_id and (where they carry it)
// slice_pic_order_cnt_lsb, and each begins further on in the picture than the one before it
// (7.4.7.1). A slice segment that breaks any of these, or whose header does not parse up to them,
// cannot be the picture's, whatever its first_slice_segment_in_pic_flag says (a flag cleared by
// damage: the rest of its header read as a later slice segment's).
// Headers it cannot read (parameter sets not received, a header cut short) say nothing.
#pragma once

#include "parameter_sets.h"
#include "slice_header.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vexilo::ffmpeg {

class PictureOfSliceSegments {
public:
    // What a slice segment header is read from, its NAL unit header included: far more than the
    // fields that tell its picture take, emulation prevention included.
    static constexpr std::size_t kSliceHeadBytes = 66;

    // A VPS, SPS or PPS NAL unit (its header included) as the stream carries it.
    void noteParameterSet(std::span<const std::uint8_t> nal);
    // A base-layer slice segment NAL unit that begins a picture.
    void beginPicture(std::span<const std::uint8_t> nal);
    // A later base-layer slice segment: whether it can go on the picture begun last (true when
    // its header says nothing against it). One that can becomes the picture's latest.
    [[nodiscard]] bool goesOnPicture(std::span<const std::uint8_t> nal);
    void forgetPicture() noexcept { picture_.reset(); }

private:
    // What one slice segment header says of its picture; each value absent when not read.
    struct Facts {
        hevc::NalUnitHeader nal;
        std::optional<std::uint32_t> ppsId;
        std::optional<std::uint32_t> picOrderCntLsb;
        // slice_segment_address in tile scan (CtbAddrInTs); 0 for a picture's first.
        std::optional<std::uint32_t> tileScanAddress;
        bool addressBeyondPicture = false;
        // The fields before them do not parse: a value out of range, not a header cut short.
        bool broken = false;
    };
    struct Picture {
        Facts first;
        std::optional<std::uint32_t> latestTileScanAddress;
    };

    [[nodiscard]] Facts factsOf(std::span<const std::uint8_t> nal);
    [[nodiscard]] static bool canGoOn(const Picture& picture, const Facts& slice) noexcept;

    hevc::ParameterSetStore parameterSets_;
    // The layout of the last header read, with the sets it was derived from (held, so that
    // their addresses name them while it is kept).
    std::shared_ptr<const hevc::PictureLayout> layout_;
    std::shared_ptr<const hevc::Sps> layoutSps_;
    std::shared_ptr<const hevc::Pps> layoutPps_;
    std::optional<Picture> picture_;
};

} // namespace vexilo::ffmpeg
