#pragma once

// An HEVC track ahead of the opened one that FFmpeg passed over, as the worker says it too.

#include "vexilo/ffmpeg_handles/PassedOverTracks.h"

namespace vexilo::media {

using PassedOverTrack = ffmpeg::PassedOverTrack;

}  // namespace vexilo::media
