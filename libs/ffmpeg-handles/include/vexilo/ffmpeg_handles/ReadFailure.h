// What a failed read of an input says: that the input ended, that its bytes are damaged, or that
// the run itself failed. The ffmpeg program ends the input at any failed read and keeps what it
// read before; a decode that did the same at a failure of its own (memory running out, a read
// interrupted or to be tried again) would give a cut stream as if it were whole. So the decision
// is kept conservative: only what can come of the file's bytes counts as the input's damage
// (AVERROR_INVALIDDATA, AVERROR(EIO), and AVERROR(ENOMEM) for a sample whose size in the file's
// index the file cannot hold, as a damaged size field leaves it); every other code fails the run.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"

#include <cstdint>

namespace vexilo::ffmpeg {

enum class ReadFailure : std::uint8_t {
    // AVERROR_EOF: the input ended, where its end is or earlier.
    EndOfInput,
    // The input's bytes are damaged or cannot be read: the input ends there, and what was read
    // before stands.
    InputDamage,
    // The run failed, not the input: the decode ends with the code.
    RunFailure,
};

// What a negative answer of av_read_frame on `input` says.
[[nodiscard]] ReadFailure classifyReadFailure(AVFormatContext& input, int code);

} // namespace vexilo::ffmpeg
