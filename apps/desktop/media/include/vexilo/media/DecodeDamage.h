#pragma once

// Damage a decode of the file met: it costs the packet it lies in, or the input from where it
// lies on, never the run.

#include <cstdint>
#include <optional>

namespace vexilo::media {

enum class DecodeDamageKind : std::uint8_t {
    // The decoder refused the packet as invalid data; decoding went on after it.
    RejectedPacket,
    // The container gave a video packet without bytes (a zero-size sample), which no decoder
    // takes; decoding went on after it.
    EmptyPacket,
    // The input ended before its end: reading it failed (the code says how), or the demuxer gave
    // fewer samples than the container lists for the track and stopped short of the track's
    // duration (AVERROR_EOF). As the ffmpeg program does, the decode ended the input there and
    // flushed the decoder, keeping every picture before.
    ReadError,
    // Slice segments of the packet were cut off the picture before them (by an access unit
    // delimiter or end of sequence, a changed parameter set, or a broken header of their own) and
    // were not decoded: that picture is incomplete. No picture is lost.
    SlicesCutOff,
    // A parameter set between the slice segments of a picture changed one the picture uses; the
    // slice segments after it were cut off the picture.
    ParameterSetChanged,
    // An end of sequence or bitstream is followed by a picture that is not an IRAP picture: the
    // pictures after it lost the pictures they are predicted from, which FFmpeg generates.
    SequenceEndBeforeNonIrapPicture,
};

struct DecodeDamage {
    DecodeDamageKind kind = DecodeDamageKind::RejectedPacket;
    // The video packet among those read (empty ones too), as the analysis numbers packets; for a
    // read error, the next one, which could not be read; -1 when unknown.
    std::int64_t packetIndex = -1;
    // Where it lies in the file; -1 when unknown. For a read error, where the input was read
    // when it failed, or, where the demuxer gave too few samples, the end of the last one. For
    // slice segments cut off, the first of them; for a changed parameter set or an end, its NAL unit.
    std::int64_t position = -1;
    // What FFmpeg answered; 0 for an empty packet, which was not given to it, and for what the
    // reading of the stream's pictures left out.
    std::int32_t ffmpegCode = 0;
    // No picture came out of the damaged packet: the stream's pictures lack it.
    bool pictureDropped = false;
    // Slice segments cut off: how many the packet holds, and the decode index of the picture
    // they were cut from, where one was begun before them.
    std::uint32_t cutOffSlices = 0;
    std::optional<std::int64_t> cutFromDecodeIndex{};
    // A changed parameter set, or an end of sequence or bitstream: its NAL unit type; for the end,
    // that of the picture after it.
    std::uint8_t nalUnitType = 0;
    std::uint8_t followingPictureNalUnitType = 0;

    friend bool operator==(const DecodeDamage&, const DecodeDamage&) = default;
};

// A read error where no read failed: the demuxer gave fewer samples than the container lists for
// the track, short of its duration, and then ended the input.
[[nodiscard]] bool isEarlyEnd(const DecodeDamage& damage) noexcept;

} // namespace vexilo::media
