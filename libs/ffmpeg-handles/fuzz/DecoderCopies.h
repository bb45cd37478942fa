// The decoder's copies of a stream's packets (DecoderPacket), held against the units the reading
// gave each packet: what is sent, the ends carried to the stream's end included, is the stream's
// NAL units but the slice segments left out, each once; the picture's slice segments stand in the
// copy that holds the picture, in the stream's order; and where a parameter set changed one the
// picture uses, the picture ends at it (or at the units FFmpeg reads into the shared context since
// the picture's last slice segment), and the set and everything after it go behind the picture.
#pragma once

#include "vexilo/ffmpeg_handles/DecoderPacket.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vexilo::ffmpeg::fuzz {

class DecoderCopies {
public:
    explicit DecoderCopies(NalFraming framing) : framing_(framing), copies_(framing) {}

    void take(const AVPacket& packet, std::span<const PacketNalUnit> units);
    void finish();

private:
    using NalBytes = std::vector<std::uint8_t>;

    // A unit of a copy sent: its bytes, and whether it is a base-layer slice segment.
    struct CopiedUnit {
        NalBytes bytes;
        bool slice = false;
    };

    [[nodiscard]] std::vector<CopiedUnit> unitsOfCopy(std::span<const std::uint8_t> copy) const;
    void expectEachOnce(std::span<const PacketNalUnit> units, std::span<const std::uint8_t> bytes);

    NalFraming framing_;
    DecoderPacket copies_;
    std::map<NalBytes, std::size_t> expected_;
    std::map<NalBytes, std::size_t> sent_;
};

} // namespace vexilo::ffmpeg::fuzz
