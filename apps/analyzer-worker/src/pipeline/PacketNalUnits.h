// The NAL units of a packet of the decoded track, cut as its framing cuts them, and what FFmpeg's
// decoder makes of their headers.
#pragma once

#include "nal_unit.h"

#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vexilo::analyzer {

[[nodiscard]] std::vector<hevc::NalUnitSpan> nalUnitsOf(std::span<const std::uint8_t> packet,
                                                        ffmpeg::NalFraming framing);

// What FFmpeg's decoder passes over in a packet without a word: NAL units whose header it
// refuses (forbidden_zero_bit set, or nuh_temporal_id_plus1 0), and with such a unit the
// picture it begins, when it is a slice segment with first_slice_segment_in_pic_flag set.
struct NalUnitsFfmpegSkips {
    bool any = false;
    bool firstSliceSegment = false;
};

[[nodiscard]] NalUnitsFfmpegSkips nalUnitsFfmpegSkips(std::span<const std::uint8_t> packet,
                                                      ffmpeg::NalFraming framing);

}  // namespace vexilo::analyzer
