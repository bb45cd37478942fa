#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <cstddef>
#include <cstdint>

namespace vexilo::ffmpeg {
namespace {

constexpr std::size_t kHvcCFixedPartSize = 23;
constexpr std::size_t kLengthSizeByte = 21;
constexpr std::uint8_t kHvcCVersion = 1;

} // namespace

NalFraming nalFramingOf(const AVCodecParameters& parameters) noexcept
{
    if (parameters.extradata == nullptr || parameters.extradata_size < static_cast<int>(kHvcCFixedPartSize) ||
        parameters.extradata[0] != kHvcCVersion) {
        return {};
    }
    return NalFraming{(parameters.extradata[kLengthSizeByte] & 3U) + 1U};
}

} // namespace vexilo::ffmpeg
