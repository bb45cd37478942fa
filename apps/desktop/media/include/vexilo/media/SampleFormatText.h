#pragma once

#include "vexilo/domain/VideoFrame.h"

#include <QString>

#include <cstdint>
#include <string>

namespace vexilo::media {

// How the desktop names a decoded picture's samples wherever it shows them: FFmpeg's name of
// the plain planar format, and its range when that is full. FFmpeg's own name of an 8-bit
// full-range format ("yuvj420p") is mapped to the plain one before a picture gets here, and the
// range then travels apart from the name.
// "yuv420p, full range"; the name alone for a limited or unspecified range.
[[nodiscard]] QString pixelFormatText(const std::string& pixelFormatName, domain::ColourRange range);
// "8-bit yuv420p, full range"; "unknown-bit ..." without a bit depth.
[[nodiscard]] QString sampleFormatText(std::int32_t bitDepth, const std::string& pixelFormatName,
                                       domain::ColourRange range);

}  // namespace vexilo::media
