// A file can hold more than one HEVC track; FFmpeg opens the one it ranks best, and passes over a
// track it cannot read without a word. One that comes before the opened track in the file is the
// one a user expects to see, so both programs say which was passed over and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kept out of the headers of the desktop's records, which carry passed-over tracks.
struct AVFormatContext;

namespace vexilo::ffmpeg {

struct PassedOverTrack {
    std::int32_t streamIndex = -1; // the track passed over
    std::int32_t openedStreamIndex = -1; // the track opened instead
    // Why, as far as FFmpeg's probe of the file tells: a fixed sentence, and for a damaged
    // configuration record what is wrong with it.
    std::string reason;

    friend bool operator==(const PassedOverTrack&, const PassedOverTrack&) = default;
};

// The HEVC video tracks ahead of the `opened` stream of the probed `input`, in file order.
[[nodiscard]] std::vector<PassedOverTrack> passedOverTracks(const AVFormatContext& input, int opened);

} // namespace vexilo::ffmpeg
