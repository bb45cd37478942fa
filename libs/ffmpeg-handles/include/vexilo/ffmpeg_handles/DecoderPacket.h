// The packet a decoder is given for each packet of the stream. FFmpeg 5.1's HEVC decoder on
// frame threads lets the next thread copy a picture's decoding context as soon as it has read
// the picture's first slice segment header, yet goes on parsing a prefix SEI or parameter set
// that comes later in the same packet, and frees what the copy is reading. H.265 lets such units
// stand between the slice segments of a picture, and a whole access unit keeps them there; in
// the decoder's copy they stand, in their own order, right in front of the first slice segment,
// where they act on the picture as they did; such units after the picture's last slice segment,
// which lead the next access unit, go to the decoder behind the picture in a packet of their own.
// An end of sequence or bitstream that stands among the units that lead an access unit, behind
// another, goes to the decoder alone ahead of the rest: there FFmpeg reads it before the picture
// starts, and its next frame thread ends the sequence a second time. What else reads the packet
// (the observer, the picture hash check, the syntax views) keeps the stream's own bytes and order.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexilo::ffmpeg {

// What a decoder is sent for one packet of the stream, in order, and which of them carries the
// picture: the packet's answer is that send's, the others hold no picture.
struct DecoderPackets {
    std::span<const AVPacket* const> sends;
    std::size_t picturePacket = 0;

    [[nodiscard]] bool empty() const noexcept { return sends.empty(); }
};

class DecoderPacket {
public:
    // `apartDts`: the DTS of the packets sent apart from the picture, which no picture comes of.
    explicit DecoderPacket(NalFraming framing, std::int64_t apartDts = AV_NOPTS_VALUE) noexcept
        : framing_(framing), apartDts_(apartDts)
    {
    }

    // What to send `decoder` for `packet`: the packet itself, or, where the decoder runs on frame
    // threads, a copy of its picture with the base-layer prefix SEI, VPS, SPS and PPS between its
    // first base-layer slice segment and a later one of the same picture moved in front of the
    // first, every other property of the packet kept; ahead of it a packet of the ends of sequence
    // or bitstream that stood among the units before its first slice segment, behind another unit;
    // behind it a packet of the packet's end from the first such unit after the picture's last
    // slice segment. Empty when there is no memory for a copy. They stay valid until the next
    // call; send each in turn, the same one again after AVERROR(EAGAIN).
    [[nodiscard]] DecoderPackets packetsFor(const AVCodecContext& decoder, const AVPacket& packet);

private:
    AVPacket* withoutPicture(PacketPtr& held, const AVPacket& packet, std::size_t size) const;

    NalFraming framing_;
    std::int64_t apartDts_;
    PacketPtr ends_;
    PacketPtr picture_;
    PacketPtr behind_;
    std::array<const AVPacket*, 3> sends_{};
};

} // namespace vexilo::ffmpeg
