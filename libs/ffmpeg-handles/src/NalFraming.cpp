#include "vexilo/ffmpeg_handles/NalFraming.h"

#include "nal_unit.h"

#include <cstddef>

namespace vexilo::ffmpeg {
namespace {

// lengthSizeMinusOne 2: lengths of three bytes, which no muxer writes.
constexpr unsigned kDisallowedLengthSize = 3;

} // namespace

std::span<const std::uint8_t> extradataOf(const AVCodecParameters& parameters) noexcept
{
    if (parameters.extradata == nullptr || parameters.extradata_size <= 0) {
        return {};
    }
    return {parameters.extradata, static_cast<std::size_t>(parameters.extradata_size)};
}

NalFraming nalFramingOf(std::span<const std::uint8_t> extradata) noexcept
{
    if (!hevc::isHvcCRecord(extradata)) {
        return {};
    }
    // FFmpeg reads a field past the end of a short record as 0.
    const unsigned lengthSizeMinusOne =
        extradata.size() > hevc::kHvcCLengthSizeByte ? extradata[hevc::kHvcCLengthSizeByte] & 3U : 0U;
    return NalFraming{lengthSizeMinusOne + 1U};
}

NalFraming nalFramingOf(const AVCodecParameters& parameters) noexcept
{
    return nalFramingOf(extradataOf(parameters));
}

std::optional<std::string> configurationRecordFault(std::span<const std::uint8_t> extradata)
{
    if (!hevc::isHvcCRecord(extradata)) {
        return std::nullopt;
    }
    // FFmpeg reads what is missing as 0: without numOfArrays a record has no arrays, and the
    // samples' parameter sets decode them, but without lengthSizeMinusOne it frames the samples
    // with lengths of one byte, which no muxer writes of a record that short.
    if (extradata.size() <= hevc::kHvcCLengthSizeByte) {
        return "the hvcC record has " + std::to_string(extradata.size()) +
               " bytes and ends before the lengthSizeMinusOne of byte " +
               std::to_string(hevc::kHvcCLengthSizeByte + 1) + ", so the samples' NAL unit lengths are unknown";
    }
    if (nalFramingOf(extradata).lengthSize == kDisallowedLengthSize) {
        return "the hvcC record gives NAL unit lengths of 3 bytes; ISO/IEC 14496-15 allows 1, 2 or 4";
    }
    if (!hevc::parseHvcC(extradata)->complete) {
        return "a parameter set of the hvcC record runs past the record's end";
    }
    return std::nullopt;
}

std::optional<std::string> configurationRecordFault(const AVCodecParameters& parameters)
{
    return configurationRecordFault(extradataOf(parameters));
}

} // namespace vexilo::ffmpeg
