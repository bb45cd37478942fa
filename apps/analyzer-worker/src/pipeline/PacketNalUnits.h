// What becomes of the NAL units of a packet of the decoded track that no decoder decodes, as the
// reading of the stream's pictures marked them (ffmpeg::SliceLeftOut) and as FFmpeg's decoder
// passes them over without a word.
#pragma once

#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vexilo::analyzer {

struct PacketUnitsLeftOut {
    // NAL units whose header FFmpeg refuses (forbidden_zero_bit set, or nuh_temporal_id_plus1 0),
    // or slice segments of a picture whose first slice segment is lost: damage that costs the
    // packet.
    bool damaged = false;
    // With a refused header, the picture it begins, where the reading of the stream's pictures
    // began one at it and lost it: that picture is never put out.
    bool refusedPictureStart = false;
    // Where in the packet (the NAL unit header) each slice segment cut off its picture begins.
    std::vector<std::uint64_t> cutOffSlices;
    // Where each parameter set begins that changed one the picture being read uses, between its
    // slice segments.
    std::vector<std::uint64_t> changedParameterSets;
    // Where every slice segment no decoder is given begins, for the observer.
    std::vector<std::uint64_t> slicesLeftOut;
};

[[nodiscard]] PacketUnitsLeftOut packetUnitsLeftOut(std::span<const ffmpeg::PacketNalUnit> units);

}  // namespace vexilo::analyzer
