// How a stream's packets frame their NAL units.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexilo::ffmpeg {

// Start codes, or big-endian lengths of `lengthSize` bytes (an hvcC configuration record, as
// MP4 and MOV carry it).
struct NalFraming {
    unsigned lengthSize = 0;  // 0: Annex-B start codes

    [[nodiscard]] bool annexB() const noexcept { return lengthSize == 0; }
};

// The track's extradata; empty when it has none.
[[nodiscard]] std::span<const std::uint8_t> extradataOf(const AVCodecParameters& parameters) noexcept;

// The one decision every reader of a track follows, the one FFmpeg's HEVC decoder makes: the
// samples are length-prefixed whenever the extradata is an hvcC record, whatever its
// configurationVersion, with the length size its lengthSizeMinusOne gives.
[[nodiscard]] NalFraming nalFramingOf(std::span<const std::uint8_t> extradata) noexcept;
[[nodiscard]] NalFraming nalFramingOf(const AVCodecParameters& parameters) noexcept;

// Why the track's hvcC record cannot frame its samples (cut before its lengthSizeMinusOne, a
// length size ISO/IEC 14496-15 does not allow, a parameter set running past its end, which
// FFmpeg's decoder refuses); nothing when it can or the track has none. A record cut after that
// byte is read as FFmpeg reads it, its missing fields as 0.
[[nodiscard]] std::optional<std::string> configurationRecordFault(std::span<const std::uint8_t> extradata);
[[nodiscard]] std::optional<std::string> configurationRecordFault(const AVCodecParameters& parameters);

} // namespace vexilo::ffmpeg
