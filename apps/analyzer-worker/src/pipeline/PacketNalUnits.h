// What FFmpeg's decoder makes of the NAL units of a packet of the decoded track, where it says
// nothing of them.
#pragma once

#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <span>

namespace vexilo::analyzer {

// What FFmpeg's decoder passes over in a packet without a word: NAL units whose header it
// refuses (forbidden_zero_bit set, or nuh_temporal_id_plus1 0), and slice segments that lost
// their picture's first one; with a refused header, the picture it begins, when it is a slice
// segment with first_slice_segment_in_pic_flag set.
struct NalUnitsFfmpegSkips {
    bool any = false;
    bool firstSliceSegment = false;
};

[[nodiscard]] NalUnitsFfmpegSkips nalUnitsFfmpegSkips(std::span<const ffmpeg::PacketNalUnit> units);

}  // namespace vexilo::analyzer
