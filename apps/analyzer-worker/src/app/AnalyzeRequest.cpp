/*
 * Checks an Analyze request's JSON payload and either refuses it with a code, message and detail,
 * or returns the canonical input and cache-root paths together with the mode, target picture and
 * optional structure start. validateAnalyzeRequest runs its checks in a fixed order: the required
 * strings, then the mode, target and structure start, and only then the file system. The first
 * check that fails decides the refusal. Mode names come from a fixed table. Which input extensions
 * are accepted depends on the shared extension lists and on whether the linked FFmpeg registers
 * the "mov" demuxer.
 */
#include "app/AnalyzeRequest.h"

#include "vexilo/ffmpeg_handles/InputFileTypes.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFileInfo>
#include <QJsonValue>

#include <array>

namespace vexilo::analyzer {
namespace {

// Pairs a mode with its wire name. analysisModeFromName scans these entries in order, so if a name
// were listed twice the first entry would win.
struct ModeName {
    AnalysisMode mode;
    QLatin1StringView name;
};

// These are the only names analysisModeFromName accepts. Matching is exact and case-sensitive, so
// "Stream_Index" is refused as unsupported.
constexpr std::array kModeNames{
    ModeName{AnalysisMode::StreamIndex, QLatin1StringView("stream_index")},
    ModeName{AnalysisMode::PictureStructure, QLatin1StringView("picture_structure")},
    ModeName{AnalysisMode::BoundedStructure, QLatin1StringView("bounded_structure")},
};

// hasMovDemuxer looks this name up with av_find_input_format to learn whether the linked FFmpeg
// can open MOV-family inputs.
constexpr auto kMovDemuxerName = "mov";

// Holds the code and message of one refusal as Latin-1 literals, which refused() turns into
// QString. Several failures share a code and differ only in their message.
struct CheckFailure {
    const char* code;
    const char* message;
};

constexpr CheckFailure kMissingInput{"analyzer.invalid_input", "Analyze requires a non-empty inputPath"};
constexpr CheckFailure kMissingCacheRoot{"analyzer.invalid_cache_root", "Analyze requires a non-empty cacheRoot"};
constexpr CheckFailure kInvalidMode{"analyzer.invalid_mode", "analysisMode must be a non-empty string when present"};
constexpr CheckFailure kUnsupportedMode{"analyzer.unsupported_mode", "Unsupported analysisMode"};
constexpr CheckFailure kInvalidTarget{"analyzer.invalid_target_picture",
                                      "targetDecodePictureId must be a positive integer"};
// Shares its code with kInvalidTarget, so a client can tell a missing target from a malformed one
// only by the message.
constexpr CheckFailure kMissingTarget{"analyzer.invalid_target_picture",
                                      "picture_structure analysis requires targetDecodePictureId"};
constexpr CheckFailure kInvalidStructureStart{"analyzer.invalid_structure_start",
                                              "structureStart must name an access unit in whole numbers"};
constexpr CheckFailure kUnreadableInput{"analyzer.invalid_input", "Input must be an absolute, readable local file"};
// FFmpeg reads an empty file as a stream of no pictures, and the run would end as if analysed.
constexpr CheckFailure kEmptyInput{"analyzer.empty_input", "The input file is empty"};
// The unsupported-input refusal has no fixed message. unsupportedInputMessage builds it on each
// call by placing the extension list between this prefix and the suffix below.
constexpr const char* kUnsupportedInputCode = "analyzer.unsupported_input";
constexpr std::string_view kUnsupportedInputPrefix = "Only ";
constexpr std::string_view kUnsupportedInputSuffix = " HEVC inputs are supported";
// Given only when the extension is in the MOV family and hasMovDemuxer is false. Elementary-stream
// extensions never lead here.
constexpr CheckFailure kBackendUnavailable{
    "analyzer.backend_unavailable", "MP4/MOV HEVC analysis requires a vexilo-ffmpeg SDK built with the MOV demuxer"};
constexpr CheckFailure kUnusableCacheRoot{"analyzer.invalid_cache_root",
                                          "Cache root must be an existing readable and writable directory"};
constexpr CheckFailure kUnresolvedPath{"analyzer.path_resolution_failed", "Input or cache root could not be resolved"};

// Builds a refusal that carries only code, message and detail. ok is never set here, so only the
// success path of validateAnalyzeRequest marks a check as passed.
AnalyzeRequestCheck refused(const QString& code, const QString& message, const QString& detail)
{
    AnalyzeRequestCheck check;
    check.code = code;
    check.message = message;
    check.detail = detail;
    return check;
}

// The detail defaults to empty. Refusals about JSON fields carry none, while refusals about the
// file system pass an absolute path.
AnalyzeRequestCheck refused(const CheckFailure& failure, const QString& detail = {})
{
    return refused(QString::fromLatin1(failure.code), QString::fromLatin1(failure.message), detail);
}

// The shared list names extensions with their dot, in lower case.
std::string extensionOfSuffix(const QString& suffix)
{
    // For example, suffix "HEVC" gives ".hevc". A file with no dot has an empty suffix and gives
    // ".", which is then looked up like any other extension.
    return QStringLiteral(".%1").arg(suffix.toLower()).toStdString();
}

QString unsupportedInputMessage()
{
    // Joins the opened-input extensions with "and" and wraps them in the fixed prefix and suffix.
    return QString::fromStdString(std::string(kUnsupportedInputPrefix) + ffmpeg::openedInputExtensionList("and") +
                                  std::string(kUnsupportedInputSuffix));
}

bool isNonEmptyString(const QJsonValue& value)
{
    // Numbers, null and objects fail just as an empty string does.
    return value.isString() && !value.toString().isEmpty();
}

// A whole number of at least 1 within 64 bits; anything else at least 1 counts as no target (0).
std::optional<std::uint64_t> targetPicture(const QJsonValue& value)
{
    // The negated comparison also rejects NaN. A JSON string such as "5" fails isDouble and is
    // refused rather than converted.
    if (!value.isDouble() || !(value.toDouble() >= 1.0)) {
        return std::nullopt;
    }
    // toInteger falls back to 0 for a number with a fraction or one outside the 64-bit integer
    // range. For example, 2.5 yields 0 here, and the caller keeps that as "no target".
    return static_cast<std::uint64_t>(value.toInteger(0));
}

bool isUsableInput(const QFileInfo& input)
{
    // A relative path is refused even when it names an existing file under the working directory.
    return !input.isRelative() && input.exists() && input.isFile() && input.isReadable();
}

bool isUsableCacheRoot(const QFileInfo& cacheRoot)
{
    // The directory must be both readable and writable: one the worker can read but not write is
    // refused.
    return !cacheRoot.isRelative() && cacheRoot.exists() && cacheRoot.isDir() && cacheRoot.isReadable() &&
           cacheRoot.isWritable();
}

}  // namespace

// A linear scan of the three-entry table. Any unknown name, including an empty view, gives
// nullopt.
std::optional<AnalysisMode> analysisModeFromName(QStringView name)
{
    for (const ModeName& entry : kModeNames) {
        if (name == entry.name) {
            return entry.mode;
        }
    }
    return std::nullopt;
}

bool hasMovDemuxer()
{
    // Not cached, so each call asks FFmpeg again.
    return av_find_input_format(kMovDemuxerName) != nullptr;
}

// Elementary-stream extensions come first. MOV-family extensions are added only when the demuxer
// exists, so the advertised list leaves them out in exactly the build where validateAnalyzeRequest
// refuses them as backend unavailable.
QJsonArray supportedInputExtensions()
{
    QJsonArray extensions;
    const auto appendAll = [&extensions](const auto& listed) {
        // string_view data need not be null-terminated, so the size is passed explicitly.
        for (const std::string_view extension : listed) {
            extensions.append(QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size())));
        }
    };
    appendAll(ffmpeg::kElementaryStreamExtensions);
    if (hasMovDemuxer()) {
        appendAll(ffmpeg::kMovFamilyExtensions);
    }
    return extensions;
}

bool isSupportedInputExtension(const QString& suffix)
{
    // Case-insensitive through extensionOfSuffix: "HEVC" and "hevc" test the same entry.
    return ffmpeg::isOpenedInputExtension(extensionOfSuffix(suffix));
}

bool isMovFamilyExtension(const QString& suffix)
{
    return ffmpeg::isMovFamilyExtension(extensionOfSuffix(suffix));
}

// All JSON field checks run before any file-system access, so a malformed request is refused
// without touching disk. The input file is checked before the cache root.
AnalyzeRequestCheck validateAnalyzeRequest(const QJsonObject& payload)
{
    const QJsonValue inputValue = payload.value(analyze_key::inputPath);
    if (!isNonEmptyString(inputValue)) {
        return refused(kMissingInput);
    }
    const QJsonValue cacheRootValue = payload.value(analyze_key::cacheRoot);
    if (!isNonEmptyString(cacheRootValue)) {
        return refused(kMissingCacheRoot);
    }

    // A missing analysisMode falls back to the default name, which still goes through
    // analysisModeFromName below. A present but empty or non-string value is refused, not
    // defaulted.
    QString mode(kDefaultAnalysisModeName);
    if (payload.contains(analyze_key::analysisMode)) {
        const QJsonValue modeValue = payload.value(analyze_key::analysisMode);
        if (!isNonEmptyString(modeValue)) {
            return refused(kInvalidMode);
        }
        mode = modeValue.toString();
    }
    const std::optional<AnalysisMode> parsedMode = analysisModeFromName(mode);
    if (!parsedMode) {
        // The name as sent goes into the detail so the caller sees what was rejected.
        return refused(kUnsupportedMode, mode);
    }

    // 0 stands for no target. It also results from a present number that toInteger cannot
    // represent, such as 2.5, which then fails the picture_structure check below.
    std::uint64_t target = 0;
    if (payload.contains(analyze_key::targetDecodePictureId)) {
        const std::optional<std::uint64_t> parsedTarget = targetPicture(payload.value(analyze_key::targetDecodePictureId));
        if (!parsedTarget) {
            return refused(kInvalidTarget);
        }
        target = *parsedTarget;
    }
    // Only picture_structure requires a target. Other modes accept a valid target and pass it
    // through unchanged.
    if (*parsedMode == AnalysisMode::PictureStructure && target == 0) {
        return refused(kMissingTarget);
    }
    std::optional<protocol::StructureStart> structureStart;
    // structureStart is parsed only in picture_structure mode. In any other mode the key is
    // ignored, even when it is malformed.
    if (*parsedMode == AnalysisMode::PictureStructure && payload.contains(protocol::kStructureStartKey)) {
        structureStart = protocol::structureStartFromJson(payload.value(protocol::kStructureStartKey));
        if (!structureStart) {
            return refused(kInvalidStructureStart);
        }
    }

    const QFileInfo input(inputValue.toString());
    if (!isUsableInput(input)) {
        return refused(kUnreadableInput, input.absoluteFilePath());
    }
    // Checked only after isUsableInput, so size() is never asked of a missing path or a directory.
    if (input.size() == 0) {
        return refused(kEmptyInput, input.absoluteFilePath());
    }
    const QString suffix = input.suffix();
    if (!isSupportedInputExtension(suffix)) {
        return refused(QString::fromLatin1(kUnsupportedInputCode), unsupportedInputMessage(), input.absoluteFilePath());
    }
    // An extension can be in the supported list yet need the MOV demuxer. That case gets the
    // backend refusal rather than unsupported_input.
    if (isMovFamilyExtension(suffix) && !hasMovDemuxer()) {
        return refused(kBackendUnavailable, input.absoluteFilePath());
    }

    const QFileInfo cacheRoot(cacheRootValue.toString());
    if (!isUsableCacheRoot(cacheRoot)) {
        return refused(kUnusableCacheRoot, cacheRoot.absoluteFilePath());
    }

    AnalyzeRequestCheck check;
    // canonicalFilePath resolves links and returns an empty string if the path no longer exists
    // after the checks above. The next test turns that into kUnresolvedPath with both absolute
    // paths.
    check.inputPath = input.canonicalFilePath();
    check.cacheRoot = cacheRoot.canonicalFilePath();
    if (check.inputPath.isEmpty() || check.cacheRoot.isEmpty()) {
        return refused(kUnresolvedPath, QStringLiteral("input=%1; cacheRoot=%2")
                                            .arg(input.absoluteFilePath(), cacheRoot.absoluteFilePath()));
    }
    // Only this path sets ok. mode keeps the name as sent (or the default), not the parsed enum.
    check.ok = true;
    check.mode = mode;
    check.targetDecodePictureId = target;
    check.structureStart = std::move(structureStart);
    return check;
}

}  // namespace vexilo::analyzer
