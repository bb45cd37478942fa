#pragma once

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/ffmpeg_handles/PassedOverTracks.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What FFmpeg's decoding of the stream shows that its syntax does not: pictures whose decoded
// samples differ from the decoded picture hash the stream carries for them, tools FFmpeg says it
// does not implement, and tracks of the file it passed over.
namespace vexilo::analyzer {

struct PictureHashMismatch {
    // The picture's place in output order, as its record carries it.
    std::uint64_t displayIndex = 0;
    // "hashType=...", then each component that differs with the signaled and decoded values.
    std::string facts;
};

// An error of each picture named, in its own document.
void recordPictureHashMismatches(analysis::StreamAnalysis& document, std::span<const PictureHashMismatch> mismatches);

// A record of the stream for each message: an error, or, where the stream's hashes confirmed
// every picture the decoder put out (`picturesConfirmedByHash`), a caution that says so.
void recordUnimplementedDecoderTools(analysis::StreamAnalysis& document, std::span<const std::string> messages,
                                     std::optional<std::uint64_t> picturesConfirmedByHash);

// A caution of the stream for each HEVC track ahead of the analysed one that FFmpeg passed over:
// "streamIndex=...; openedStreamIndex=...; reason=...". The analysis stands; it is of another
// track than the first.
void recordPassedOverTracks(analysis::StreamAnalysis& document, std::span<const ffmpeg::PassedOverTrack> tracks);

}  // namespace vexilo::analyzer
