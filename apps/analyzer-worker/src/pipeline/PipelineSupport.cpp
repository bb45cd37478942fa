/*
 * Gathers the steps of an analysis run that need no decoder. It fingerprints the input file with
 * SHA-256 and reads event capacity, block budget, picture document limit and the test-only staging
 * settings from environment variables. It also picks the observer event mask and collector target
 * for a mode, bounds the decoder's frame threads and builds the texts that go into failure
 * details. The environment readers share one rule: a text that parses as a positive decimal number
 * counts, and anything else (unset, empty, not a number, 0) gives the default or no value. No
 * function keeps state between calls, so they may be called in any order.
 */
#include "pipeline/PipelineSupport.h"

#include "builder/BuilderValues.h"
#include "collector/ObserverEventCollector.h"

#include "vexilo/hevc_observer/observer_abi.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace vexilo::analyzer {
namespace {

constexpr char kSha256Prefix[] = "sha256:";
constexpr int kDecimalBase = 10;
// Room for FFmpeg's message and its terminating zero; a longer message is cut to fit.
constexpr std::size_t kFfmpegErrorTextSize = 64;
// Edges at or beyond this are values no decoder produces; they would only hide real extents.
constexpr std::int64_t kCtuEdgeLimit = 65536;

std::string sizeText(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height)
{
    return std::to_string(width.value_or(0)) + "x" + std::to_string(height.value_or(0));
}

// Gives the far edge of a CTU, or 0 when that edge reaches kCtuEdgeLimit, so that std::max in
// describeStream passes over it. For example, x 65472 with width 64 gives 65536 and so 0, while x
// 65471 gives 65535, which is kept.
std::int64_t usableEdge(std::int64_t position, std::uint32_t size)
{
    // The size is widened before the sum, so position plus width cannot wrap in 32 bits.
    const std::int64_t edge = position + static_cast<std::int64_t>(size);
    return edge < kCtuEdgeLimit ? edge : 0;
}

}  // namespace

std::optional<std::string> sha256FileFingerprint(const std::filesystem::path& path)
{
    // Going through UTF-16 keeps non-ASCII path characters intact when the path is handed to Qt.
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData with a device reads it to its end and returns false on a read error, so a file that
    // opens but cannot be read through also yields no fingerprint.
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    // toHex gives lowercase digits, so equal files always give byte-equal fingerprints.
    return kSha256Prefix + hash.result().toHex().toStdString();
}

std::uint64_t observerEventCapacity(const QByteArray& variableText)
{
    if (variableText.isEmpty()) {
        return kDefaultObserverEventCapacity;
    }
    bool parsed = false;
    const qulonglong value = variableText.toULongLong(&parsed, kDecimalBase);
    // Zero would leave the collector no room, so it falls back to the default like text that does
    // not parse. For example, "5000" gives 5000, while "abc" or "0" give the default.
    if (!parsed || value == 0) {
        return kDefaultObserverEventCapacity;
    }
    // Larger numbers are held to the collector's maximum instead of being refused.
    return std::min<std::uint64_t>(value, kMaxObserverEventCapacity);
}

std::uint64_t blockEventCapacity(const QByteArray& variableText)
{
    bool parsed = false;
    // Parsed here only to tell "set to a positive number" apart from everything else; the capped
    // value itself comes from observerEventCapacity. An unset variable gives kNoBlockEventBound
    // here, while observerEventCapacity would give its default for the same text.
    const qulonglong value = variableText.toULongLong(&parsed, kDecimalBase);
    return parsed && value != 0 ? observerEventCapacity(variableText) : kNoBlockEventBound;
}

std::uint64_t blockEventCapacityFromEnvironment()
{
    return blockEventCapacity(qgetenv(kEventCapacityVariable));
}

std::optional<std::uint64_t> pictureDocumentLimitFromEnvironment()
{
    bool parsed = false;
    // qgetenv returns an empty array for an unset variable, which fails to parse and so gives no
    // limit.
    const qulonglong value = qgetenv(kPictureDocumentLimitVariable).toULongLong(&parsed, kDecimalBase);
    return parsed && value != 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::uint64_t blockBudgetBytesFromEnvironment(std::uint64_t defaultBudget)
{
    bool parsed = false;
    const qulonglong value = qgetenv(kBlockBudgetVariable).toULongLong(&parsed, kDecimalBase);
    // The variable can only lower the budget: with a default of 1048576, "4096" gives 4096 and
    // "99999999" gives 1048576.
    return parsed && value != 0 ? std::min<std::uint64_t>(value, defaultBudget) : defaultBudget;
}

std::function<void(const std::filesystem::path&)> pictureStagingFromEnvironment()
{
    // No parse flag is needed: text that is not a number reads as 0, which means no delay.
    const qulonglong delayMs = qgetenv(kStagingDelayVariable).toULongLong(nullptr, kDecimalBase);
    const std::string failure = qgetenv(kStagingFailureVariable).toStdString();
    // An empty std::function means neither test variable is set.
    if (delayMs == 0 && failure.empty()) {
        return {};
    }
    // The delay and failure text are captured by value, so the environment is read once, when the
    // hook is made. Every call then sleeps first and throws afterwards, so a slow and failing disk
    // can be staged together.
    return [delay = std::chrono::milliseconds(delayMs), failure](const std::filesystem::path&) {
        std::this_thread::sleep_for(delay);
        // Checked before the general case so that "out_of_memory" gives std::bad_alloc rather than
        // a runtime_error carrying that text.
        if (failure == kStagingOutOfMemory) {
            throw std::bad_alloc();
        }
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
    };
}

int decoderFrameThreads() noexcept
{
    // The result is at most kMaxDecoderFrameThreads (8), however many cores are usable.
    return std::min(usableCores(), kMaxDecoderFrameThreads);
}

std::uint64_t observerEventMask(AnalysisMode mode) noexcept
{
    // The switch has no default: a value outside the enum leaves it and gets the stream-index
    // mask, the same as StreamIndex.
    switch (mode) {
    case AnalysisMode::PictureStructure:
    case AnalysisMode::BoundedStructure:
        return VEXILO_OBSERVER_EVENT_MASK_ALL;
    case AnalysisMode::StreamIndex:
        break;
    }
    return VEXILO_OBSERVER_EVENT_MASK_STREAM_INDEX;
}

std::uint64_t collectorTargetPicture(AnalysisMode mode, std::uint64_t targetDecodePictureId) noexcept
{
    return mode == AnalysisMode::PictureStructure ? targetDecodePictureId : 0;
}

std::string describeStream(const analysis::StreamAnalysis& document)
{
    // Both extents start at 0, so a document without CTUs reports ctuExtent=0x0, and edges dropped
    // by usableEdge never raise them.
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    for (const analysis::CtuInfo& ctu : document.ctus) {
        right = std::max(right, usableEdge(ctu.bounds.x, ctu.bounds.width));
        bottom = std::max(bottom, usableEdge(ctu.bounds.y, ctu.bounds.height));
    }
    // For example: "stream=64x64; ctuExtent=64x64; sps=64x64"; an absent width or height prints as
    // 0.
    std::string text = "stream=" + sizeText(document.width, document.height) + "; ctuExtent=" +
                       std::to_string(right) + "x" + std::to_string(bottom);
    // Adds one "; sps=" part for each SPS, in document order, repeated sizes included, so a
    // resolution change shows every size the stream declared.
    for (const analysis::ParameterSetInfo& parameterSet : document.parameterSets) {
        if (parameterSet.kind == analysis::ParameterSetKind::Sps) {
            text += "; sps=" + sizeText(parameterSet.width, parameterSet.height);
        }
    }
    return text;
}

std::string ffmpegErrorText(int code)
{
    // Zero-filled, so the buffer holds a terminated string up to its last byte.
    std::array<char, kFfmpegErrorTextSize> buffer{};
    av_strerror(code, buffer.data(), buffer.size());
    // Copies up to the first zero byte, not the whole 64-byte buffer.
    return std::string(buffer.data());
}

std::string failureDetail(const std::filesystem::path& inputPath, int ffmpegCode,
                          std::optional<std::string_view> description)
{
    std::string detail = "path=" + pathToUtf8Text(inputPath) + "; ffmpegCode=" + std::to_string(ffmpegCode);
    // A description given by the caller wins even for a negative code, so FFmpeg is asked only
    // when there is none. For example, code -22 without one gets FFmpeg's text, while code 0 or a
    // positive code without one gets no description part at all.
    if (description) {
        detail += "; description=" + std::string(*description);
    } else if (ffmpegCode < 0) {
        detail += "; description=" + ffmpegErrorText(ffmpegCode);
    }
    return detail;
}

}  // namespace vexilo::analyzer
