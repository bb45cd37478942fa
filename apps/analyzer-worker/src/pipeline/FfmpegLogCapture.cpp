#include "pipeline/FfmpegLogCapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vexilo::analyzer {
namespace {

constexpr std::array<std::string_view, 2> kNotImplementedPhrases{"not implemented", "patch welcome"};
constexpr std::string_view kNotYetImplemented = "not yet implemented";
// FFmpeg's longest lines are far shorter; a longer one is cut, which costs nothing but its end.
constexpr std::size_t kLineLimit = 1024;

// The captures that are listening; a context's opaque field names one only if it is here.
std::mutex liveCapturesMutex;
std::set<FfmpegLogCapture*>& liveCaptures()
{
    static std::set<FfmpegLogCapture*> captures;
    return captures;
}

// FFmpeg writes some lines in several calls ("<feature>", then " is not implemented. ...");
// each thread gathers its own until the line ends.
thread_local std::string pendingLine;

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Whether FFmpeg logs for a codec context: a decoder, or a frame thread's copy of one.
bool isCodecContext(void* logContext)
{
    return logContext != nullptr && *static_cast<const AVClass* const*>(logContext) == avcodec_get_class();
}

// The line the piece ends, or nothing while the line goes on.
std::optional<std::string> lineEndedBy(const char* format, va_list arguments)
{
    std::array<char, kLineLimit> piece{};
    const int length = std::vsnprintf(piece.data(), piece.size(), format, arguments);
    const std::string_view text(piece.data());
    pendingLine.append(text.substr(0, kLineLimit - std::min(kLineLimit, pendingLine.size())));
    const bool cut = length >= static_cast<int>(piece.size());
    if (!text.ends_with('\n') && !cut) {
        return std::nullopt;
    }
    std::string line = std::move(pendingLine);
    pendingLine.clear();
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

void takePiece(void* logContext, const char* format, va_list arguments)
{
    if (!isCodecContext(logContext)) {
        return;
    }
    const std::optional<std::string> line = lineEndedBy(format, arguments);
    if (!line) {
        return;
    }
    // The opaque field of a context no capture listens to may hold anything: it is only looked up.
    auto* listener = static_cast<FfmpegLogCapture*>(static_cast<AVCodecContext*>(logContext)->opaque);
    const std::lock_guard lock(liveCapturesMutex);
    if (liveCaptures().contains(listener)) {
        listener->take(*line);
    }
}

void logCallback(void* logContext, int level, const char* format, va_list arguments)
{
    va_list forCapture;
    va_copy(forCapture, arguments);
    av_log_default_callback(logContext, level, format, arguments);
    if ((level & 0xFF) <= AV_LOG_WARNING) {
        takePiece(logContext, format, forCapture);
    }
    va_end(forCapture);
}

void installLogCallbackOnce()
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&logCallback); });
}

}  // namespace

bool saysNotImplemented(std::string_view line)
{
    const std::string lower = lowerCase(line);
    return lower.find(kNotYetImplemented) != std::string::npos ||
           std::any_of(kNotImplementedPhrases.begin(), kNotImplementedPhrases.end(),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

FfmpegLogCapture::FfmpegLogCapture()
{
    installLogCallbackOnce();
    const std::lock_guard lock(liveCapturesMutex);
    liveCaptures().insert(this);
}

FfmpegLogCapture::~FfmpegLogCapture()
{
    const std::lock_guard lock(liveCapturesMutex);
    liveCaptures().erase(this);
}

void FfmpegLogCapture::listenTo(AVCodecContext& context) { context.opaque = this; }

std::vector<std::string> FfmpegLogCapture::unimplementedTools() const
{
    const std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

void FfmpegLogCapture::take(std::string_view line)
{
    if (!saysNotImplemented(line)) {
        return;
    }
    const std::lock_guard lock(mutex_);
    lines_.emplace(line);
}

}  // namespace vexilo::analyzer
