// The packet a decoder is given for each packet of the stream. FFmpeg 5.1's HEVC decoder on
// frame threads lets the next thread copy a picture's decoding context as soon as it has read
// the picture's first slice segment header, yet goes on parsing a prefix SEI or parameter set
// that comes later in the same packet, and frees what the copy is reading. H.265 lets such units
// stand between the slice segments of a picture, and a whole access unit keeps them there; in
// the decoder's copy they stand, in their own order, right in front of the first slice segment,
// where they act on the picture as they did. An end of sequence or bitstream that stands among
// the units that lead an access unit, behind another, goes to the decoder alone ahead of the rest:
// there FFmpeg reads it before the picture starts, and its next frame thread ends the sequence a
// second time. What else reads the packet (the observer, the picture hash check, the syntax views)
// keeps the stream's own bytes and order.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <array>
#include <cstdint>
#include <span>

namespace vexilo::ffmpeg {

class DecoderPacket {
public:
    // `aheadDts`: the DTS of the packets sent ahead of a packet, which no picture comes of.
    explicit DecoderPacket(NalFraming framing, std::int64_t aheadDts = AV_NOPTS_VALUE) noexcept
        : framing_(framing), aheadDts_(aheadDts)
    {
    }

    // The packets to send `decoder` for `packet`, in order: the packet itself, or, where the
    // decoder runs on frame threads, a copy with the base-layer prefix SEI, VPS, SPS and PPS
    // between its first base-layer slice segment and a later one of the same picture moved in
    // front of the first, every other property of the packet kept, behind a packet of the ends of
    // sequence or bitstream that stood among the units before its first slice segment, behind
    // another unit. Empty when there is no memory for a copy. They stay valid until the next call;
    // send each in turn, the same one again after AVERROR(EAGAIN).
    [[nodiscard]] std::span<const AVPacket* const> packetsFor(const AVCodecContext& decoder, const AVPacket& packet);

private:
    NalFraming framing_;
    std::int64_t aheadDts_;
    PacketPtr ends_;
    PacketPtr copy_;
    std::array<const AVPacket*, 2> sends_{};
};

} // namespace vexilo::ffmpeg
