#pragma once

// Damage a decode of the file met: it costs the packet it lies in, or the input from where it
// lies on, never the run.

#include <cstdint>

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
};

struct DecodeDamage {
    DecodeDamageKind kind = DecodeDamageKind::RejectedPacket;
    // The video packet in decode order (as its pictures carry it); for a read error, the next
    // one, which could not be read; -1 when unknown.
    std::int64_t decodeIndex = -1;
    // Where it lies in the file; -1 when unknown. For a read error, where the input was read
    // when it failed, or, where the demuxer gave too few samples, the end of the last one.
    std::int64_t position = -1;
    // What FFmpeg answered; 0 for an empty packet, which was not given to it.
    std::int32_t ffmpegCode = 0;
    // No picture came out of the damaged packet: the stream's pictures lack it.
    bool pictureDropped = false;

    friend bool operator==(const DecodeDamage&, const DecodeDamage&) = default;
};

// A read error where no read failed: the demuxer gave fewer samples than the container lists for
// the track, short of its duration, and then ended the input.
[[nodiscard]] bool isEarlyEnd(const DecodeDamage& damage) noexcept;

} // namespace vexilo::media
