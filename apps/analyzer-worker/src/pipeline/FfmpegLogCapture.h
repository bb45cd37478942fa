#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct AVCodecContext;

namespace vexilo::analyzer {

// Whether a line FFmpeg logs says that it does not implement something: "... not yet
// implemented", "... is not implemented. Update your FFmpeg version ...", "... Patch welcome".
[[nodiscard]] bool saysNotImplemented(std::string_view line);

// The lines of one decoder's log that say FFmpeg does not implement a tool the stream uses.
// FFmpeg's log callback belongs to the process: it is installed once, goes on writing what it
// wrote before, and hands each warning or error to the capture its decoder belongs to, from
// whichever thread the decoder logs on (its frame threads log through copies of its context).
class FfmpegLogCapture {
public:
    FfmpegLogCapture();
    ~FfmpegLogCapture();
    FfmpegLogCapture(const FfmpegLogCapture&) = delete;
    FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;

    // Takes the decoder's lines from now on; before avcodec_open2, and the capture must outlive
    // the context and its threads. Uses the context's opaque field.
    void listenTo(AVCodecContext& context);

    // Each line once, in text order, so that the order of the frame threads does not show.
    [[nodiscard]] std::vector<std::string> unimplementedTools() const;

    // One whole line of the decoder's log.
    void take(std::string_view line);

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> lines_;
};

}  // namespace vexilo::analyzer
