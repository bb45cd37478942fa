// How a stream's packets frame their NAL units.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace vexilo::ffmpeg {

// Start codes, or big-endian lengths of `lengthSize` bytes (an hvcC configuration record, as
// MP4 and MOV carry it).
struct NalFraming {
    unsigned lengthSize = 0;  // 0: Annex-B start codes

    [[nodiscard]] bool annexB() const noexcept { return lengthSize == 0; }
};

[[nodiscard]] NalFraming nalFramingOf(const AVCodecParameters& parameters) noexcept;

} // namespace vexilo::ffmpeg
