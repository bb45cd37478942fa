// The packet a decoder is given for each packet of the stream. FFmpeg 5.1's HEVC decoder on
// frame threads lets the next thread copy a picture's decoding context as soon as it has read
// the picture's first slice segment header, yet goes on parsing a prefix SEI or parameter set
// that comes later in the same packet, and frees what the copy is reading. H.265 lets such units
// stand between the slice segments of a picture, and a whole access unit keeps them there; in
// the decoder's copy they stand, in their own order, right in front of the first slice segment,
// where they act on the picture as they did. What else reads the packet (the observer, the
// picture hash check, the syntax views) keeps the stream's own bytes and order.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

namespace vexilo::ffmpeg {

class DecoderPacket {
public:
    explicit DecoderPacket(NalFraming framing) noexcept : framing_(framing) {}

    // The packet to send `decoder` for `packet`: the packet itself, or, where the decoder runs on
    // frame threads and the packet holds a base-layer prefix SEI, VPS, SPS or PPS between its
    // first base-layer slice segment and a later one of the same picture, a copy with those
    // units moved in front of the first, every other property of the packet kept. Null when
    // there is no memory for the copy. It stays valid until the next call; send the same one
    // again after AVERROR(EAGAIN).
    [[nodiscard]] const AVPacket* packetFor(const AVCodecContext& decoder, const AVPacket& packet);

private:
    NalFraming framing_;
    PacketPtr copy_;
};

} // namespace vexilo::ffmpeg
