// The packets a decoder is given for each packet of the stream: the same whatever the number of
// threads the decoder runs on, so that a stream shows the same pictures on one core and on many.
//
// FFmpeg 5.1's HEVC decoder on frame threads lets the next thread copy a picture's decoding
// context as soon as it has read the picture's first slice segment header, yet goes on parsing a
// prefix SEI or parameter set that comes later in the same packet, and frees what the copy is
// reading; on one thread it takes a PPS between a picture's slice segments for a new one and
// refuses every later slice segment ("PPS changed between slices"). H.265 lets such units stand
// between the slice segments of a picture (a parameter set there repeats the active one), and a
// whole access unit keeps them there; in the decoder's copy they stand, in their own order, right
// in front of the first slice segment, where they act on the picture as they did. Such units
// after the picture's last slice segment, which lead the next access unit (a container's sample
// may carry them), go to the decoder behind the picture in a packet of their own.
//
// An end of sequence or bitstream among the units that lead an access unit, behind another, goes
// to the decoder alone ahead of the rest: there FFmpeg reads it before the picture starts, and its
// next frame thread ends the sequence a second time. Slice segments that lost their picture's
// first one (a packet of them alone, as the joiner cuts them off a picture) are left out:
// FFmpeg's decoder passes over them, but a frame thread that is given them alone leaves the
// threads after it with a broken context. An end of sequence or bitstream among them waits for
// the next packet that holds a picture, and the decoder is to take it as it takes it from
// FFmpeg's own packets: an end at the very start of a packet ends the sequence right before the
// packet's picture (a CRA picture there then empties the pictures before it without output), one
// behind another unit only ends the sequence before it, the pictures before it being put out. An
// elementary stream's own packets join what was cut off a picture to the next picture, so an end
// there goes in front of that picture only where it begins the packet FFmpeg's parser cut, and
// else to the decoder alone ahead of it; a container's sample is a packet of its own, so an end
// behind another unit of it goes in front of the next picture, and one that begins it alone.
//
// What else reads the packet (the observer, the picture hash check, the syntax views) keeps the
// stream's own bytes and order.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

// What a decoder is sent for one packet of the stream, in order (possibly nothing), and which of
// them carries the packet's picture: the packet's answer is that send's, the others hold none.
struct DecoderPackets {
    std::span<const AVPacket* const> sends;
    std::optional<std::size_t> picturePacket;
};

// What the decoder's copy changes of a packet that holds a picture.
struct PacketRearrangement;

class DecoderPacket {
public:
    // `framing`: the track's, which tells an elementary stream from a container's samples.
    // `apartDts`: the DTS of the packets sent apart from the picture, which no picture comes of.
    explicit DecoderPacket(NalFraming framing, std::int64_t apartDts = AV_NOPTS_VALUE) noexcept
        : samples_(!framing.annexB()), apartDts_(apartDts)
    {
    }

    // What to send a decoder for `packet`, whose NAL units are `units`: the packet itself where it
    // needs no change, else a copy of its picture with every property of the packet kept, and
    // packets without a picture ahead of it or behind it, as the comment above says. Empty when
    // there is no memory for a copy. They stay valid until the next call; send each in turn, the
    // same one again after AVERROR(EAGAIN).
    [[nodiscard]] std::optional<DecoderPackets> packetsFor(const AVPacket& packet,
                                                           std::span<const PacketNalUnit> units);
    // Ends of sequence or bitstream still waiting for a packet with a picture: at the end of the
    // stream they go to the decoder alone. Empty when there is none (or no memory).
    [[nodiscard]] const AVPacket* carriedEnds();
    // The stream is read from elsewhere: nothing read before is carried on.
    void restart() noexcept
    {
        carriedEnds_.clear();
        packetAfterPicture_ = true;
    }

private:
    [[nodiscard]] std::optional<DecoderPackets> packetsWithoutPicture(const AVPacket& packet,
                                                                      std::span<const PacketNalUnit> units,
                                                                      std::span<const std::uint8_t> data,
                                                                      bool beginsFfmpegsPacket);
    void carryEnd(const PacketNalUnit& end, std::span<const std::uint8_t> data, bool beginsFfmpegsPacket);
    [[nodiscard]] std::optional<DecoderPackets> rearrangedPackets(const AVPacket& packet,
                                                                  std::span<const PacketNalUnit> units,
                                                                  const PacketRearrangement& rearrangement,
                                                                  std::span<const std::uint8_t> data);
    [[nodiscard]] AVPacket* withoutPicture(PacketPtr& held, const AVPacket& packet, std::size_t size) const;

    bool samples_;
    std::int64_t apartDts_;
    // The framed bytes of ends of sequence or bitstream that stood among cut-off slice segments,
    // where the last of them begins, and whether they go in front of the next picture (else to
    // the decoder alone ahead of it).
    std::vector<std::uint8_t> carriedEnds_;
    std::size_t lastCarriedEnd_ = 0;
    bool carriedEndsInFront_ = true;
    // Whether the packet read last held a picture: FFmpeg's parser begins its next packet where
    // this one begins (and at the stream's start).
    bool packetAfterPicture_ = true;
    PacketPtr ends_;
    PacketPtr picture_;
    PacketPtr behind_;
    std::array<const AVPacket*, 3> sends_{};
};

} // namespace vexilo::ffmpeg
