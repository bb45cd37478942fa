// What the ffmpeg program itself makes of a stream, for expectations taken from outside our
// code: the first value its header trace (the trace_headers bitstream filter, which reads
// parameter sets that FFmpeg's decoder refuses) prints for a syntax element, and the messages
// its decoder logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexilo::hevc::test {

std::optional<std::int64_t> ffmpegTracedValue(const std::filesystem::path& stream, const std::string& element);

// Everything ffmpeg logs at level "error" while decoding the stream to nothing.
std::string ffmpegDecodeLog(const std::filesystem::path& stream);

// The number of pictures `ffmpeg -threads 1` puts out of the file's video (every frame, none
// dropped or repeated), of its first video track or of the one given (from 0); empty when the
// program does not end.
std::optional<std::size_t> ffmpegOneThreadPictureCount(const std::filesystem::path& file, std::size_t videoTrack = 0);

// The Annex-B stream muxed into an MP4 file at `target` by `ffmpeg -c copy`, as its HEVC parser
// cuts access units: an hev1 track, whose samples keep their parameter sets, with the first of
// them in its hvcC record too, and no edit list, which would leave the first pictures out. False
// when the program fails.
bool writeMp4Copy(const std::filesystem::path& stream, const std::filesystem::path& target);

} // namespace vexilo::hevc::test
