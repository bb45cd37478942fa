#pragma once

// Opening a local HEVC input with its decoder, shared by the sequential source and the frame
// reader that decodes from random-access pictures.

#include "FFmpegHandles.h"
#include "vexilo/domain/StreamInfo.h"
#include "vexilo/ffmpeg_handles/AccessUnitReader.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"
#include "vexilo/media/FFmpegError.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/PassedOverTrack.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vexilo::media {

struct FFmpegSourceState {
    // Declared input first so that the decoder and the packets read ahead are freed before the
    // input is closed.
    FormatContextPtr formatContext;
    CodecContextPtr codecContext;
    // Every packet the decoder takes holds a whole access unit: frame threads lose the later
    // slices of a picture that come in a packet of their own.
    std::unique_ptr<ffmpeg::AccessUnitReader> accessUnits;
    std::int32_t streamIndex = -1;
    // The HEVC tracks ahead of the opened one that FFmpeg passed over.
    std::vector<PassedOverTrack> passedOverTracks;
    ffmpeg::NalFraming framing;
    bool decodeStarted = false;
};

// The checked path, the probed input and the opened HEVC decoder of its best video stream.
[[nodiscard]] FFmpegResult<std::unique_ptr<FFmpegSourceState>> openFFmpegInput(const std::filesystem::path& path,
                                                                              DecoderThreads threads);

[[nodiscard]] domain::StreamInfo describeStream(const std::filesystem::path& path, const FFmpegSourceState& state);

}  // namespace vexilo::media
