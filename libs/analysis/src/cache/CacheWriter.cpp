#include "vexilo/analysis/cache/CacheWriter.h"

#include "vexilo/analysis/AnalysisCodec.h"
#include "vexilo/analysis/DomainValidation.h"
#include "vexilo/analysis/cache/CacheContainer.h"
#include "vexilo/analysis/cache/CachePayload.h"
#include "vexilo/analysis/cache/CacheReader.h"

#include "cache/CacheErrorAt.h"
#include "cache/CacheFileSystem.h"
#include "cache/CacheOutput.h"
#include "cache/CachePictureRead.h"
#include "cache/PictureFilesStaged.h"
#include "cache/PicturesEncodedAhead.h"
#include "cache/SharedCacheTexts.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace vexilo::analysis {
namespace {

constexpr const char* kCancelledBeforeManifest = "cache write cancelled before manifest commit";
constexpr const char* kPicturesDirNotCreated = "picture cache directory could not be created: ";
constexpr const char* kPayloadTooLarge = "cache payload exceeds configured limit";
constexpr const char* kPictureNotMade = "picture document could not be made";

OptionalCacheError createDirectory(const std::filesystem::path& directory, const char* message)
{
    if (const int error = cachefs::createDirectories(directory); error != 0) {
        return errorAt(CacheErrorKind::io_error, directory,
                       message + cachefs::systemErrorText(error));
    }
    return std::nullopt;
}

// The earlier cache of the same source, opened once for the whole write.
class PreviousCache {
public:
    PreviousCache(const std::filesystem::path& directory, const std::string& fingerprint)
        : directory_(directory)
    {
        auto opened = openAnalysisCache(directory, fingerprint);
        if (auto* manifest = std::get_if<CacheManifest>(&opened)) {
            manifest_ = std::move(*manifest);
            for (const ManifestPictureEntry& entry : manifest_->pictures) {
                entries_.emplace(entry.stableId, &entry);
            }
        }
    }

    PreviousCache(const PreviousCache&) = delete;
    PreviousCache& operator=(const PreviousCache&) = delete;

    // The cached document of this picture, when one is there and reads back whole.
    [[nodiscard]] std::optional<StreamAnalysis> picture(const StableId& pictureId) const
    {
        const auto found = entries_.find(pictureId);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        auto read = readCachedPictureFromManifest(directory_, *manifest_, *found->second);
        if (auto* document = std::get_if<StreamAnalysis>(&read)) {
            return std::move(*document);
        }
        return std::nullopt;
    }

private:
    std::filesystem::path directory_;
    std::optional<CacheManifest> manifest_;
    std::unordered_map<StableId, const ManifestPictureEntry*, StableIdHash> entries_;
};

// A picture document whose payload would exceed the limit, told apart from one the
// serialiser refuses for its content.
struct PayloadOverLimit {
    std::optional<std::uint64_t> payloadBytes;
    std::string reason;
};

// A picture document that does not pass validation: the codec's message and what failed.
struct DocumentInvalid {
    std::string message;
    std::string issues;
};

using PicturePayload = std::variant<std::vector<std::uint8_t>, CacheError, PayloadOverLimit, DocumentInvalid>;

// Whether a picture document is the one split from the caller's document, which the caller
// validated as a whole.
enum class SplitFromValidated : bool { No, Yes };

PicturePayload serializeWithin(const StreamAnalysis& document, std::uint64_t limitBytes,
                               const std::filesystem::path& path,
                               SplitFromValidated splitFromValidated = SplitFromValidated::No)
{
    auto serialized = splitFromValidated == SplitFromValidated::Yes ? serializeValidatedStreamAnalysis(document)
                                                                    : serializeStreamAnalysis(document);
    if (auto* error = std::get_if<AnalysisReadError>(&serialized)) {
        if (error->status == AnalysisReadStatus::ResourceLimit) {
            return PayloadOverLimit{std::nullopt, std::move(error->message)};
        }
        if (error->status == AnalysisReadStatus::ValidationFailed) {
            return DocumentInvalid{std::move(error->message), formatValidationIssues(error->issues)};
        }
        return makeCacheError(CacheErrorKind::invalid_payload, std::filesystem::path(path),
                              std::move(error->message));
    }
    auto& bytes = std::get<std::vector<std::uint8_t>>(serialized);
    if (bytes.size() > limitBytes) {
        return PayloadOverLimit{bytes.size(), {}};
    }
    return std::move(bytes);
}

// Encodes a picture document with the earlier run's block structure where the new
// run produced none. Should the merged document not validate or not fit (the earlier
// structure no longer resolves), the new document is written as it is: a stale
// cache must not block every later analysis of its source.
PicturePayload encodeWithCachedStructure(StreamAnalysis& document,
                                         const std::optional<StreamAnalysis>& cached,
                                         std::uint64_t limitBytes,
                                         const std::filesystem::path& path,
                                         SplitFromValidated splitFromValidated)
{
    if (!cached || hasBlockStructure(document) || !hasBlockStructure(*cached)) {
        return serializeWithin(document, limitBytes, path, splitFromValidated);
    }
    const std::vector<PictureAnalysisSummary> unmergedSummaries = document.pictures;
    mergeExistingPictureStructure(document, *cached);
    auto merged = serializeWithin(document, limitBytes, path);
    if (std::holds_alternative<std::vector<std::uint8_t>>(merged)) {
        return merged;
    }
    clearBlockStructure(document);
    document.pictures = unmergedSummaries;
    return serializeWithin(document, limitBytes, path);
}

// Why a picture document's blocks are left out: it would not fit with them, or would not pass
// validation.
std::optional<OmittedPictureBlocks> reasonToOmitBlocks(const PicturePayload& payload, std::uint64_t limitBytes)
{
    OmittedPictureBlocks omitted;
    omitted.limitBytes = limitBytes;
    if (const auto* over = std::get_if<PayloadOverLimit>(&payload)) {
        omitted.payloadBytes = over->payloadBytes;
        omitted.reason = over->reason;
        return omitted;
    }
    if (const auto* invalid = std::get_if<DocumentInvalid>(&payload)) {
        omitted.cause = OmittedPictureBlocks::Cause::Invalid;
        omitted.reason = invalid->issues;
        return omitted;
    }
    return std::nullopt;
}

// Takes the block structure out of a picture document that cannot hold it; its summary
// stays, marked partial and without block counts.
void omitBlockStructure(StreamAnalysis& document, OmittedPictureBlocks& omitted)
{
    omitted.ctus = document.ctus.size();
    omitted.cus = document.cus.size();
    omitted.pus = document.pus.size();
    omitted.tus = document.tus.size();
    omitted.motionVectors = document.motionVectors.size();
    clearBlockStructure(document);
    for (PictureAnalysisSummary& summary : document.pictures) {
        summary.completeness = PictureCompleteness::Partial;
        clearBlockCounts(summary);
    }
}

class CacheDirectoryWriter {
public:
    CacheDirectoryWriter(const std::filesystem::path& directory, const StreamAnalysis& analysis,
                         const CacheWriteOptions& options, const PictureDocumentMaker* makePicture = nullptr)
        : directory_(directory), analysis_(analysis), options_(options), makePicture_(makePicture),
          budget_(options.simulatedDiskFullBytes),
          pictureLimitBytes_(std::min(options.pictureDocumentLimitBytes.value_or(kCacheMaxPayloadSize),
                                      kCacheMaxPayloadSize))
    {
        if (makePicture_ == nullptr) {
            split_.emplace(analysis_, options_.documentValidated ? PictureDocumentSplit::Identities::validated
                                                                 : PictureDocumentSplit::Identities::unchecked);
            blockCounts_ = IndexBlockCounts{analysis_.ctus.size(), analysis_.cus.size(), analysis_.pus.size(),
                                            analysis_.tus.size()};
        }
    }

    CacheResult<CacheManifest> write()
    {
        const CacheManifest manifest = buildCacheManifest(analysis_);
        const PreviousCache previous(directory_, analysis_.sourceFingerprint);
        if (auto error =
                createDirectory(directory_ / manifest.picturesDir, kPicturesDirNotCreated)) {
            return std::move(*error);
        }
        // A stream document split up here is final before its pictures are written; one whose
        // pictures are made as they are written is final only after them.
        if (split_) {
            if (auto error = writeStreamFile(manifest)) {
                return std::move(*error);
            }
        }
        if (auto error = writePictureFiles(manifest, previous)) {
            return std::move(*error);
        }
        if (options_.onPicturesMade) {
            options_.onPicturesMade();
        }
        // The stream-level summaries must tell of the blocks each picture file holds: carried
        // over from an earlier run, or left out.
        if (!split_ || !changedSummaries_.empty()) {
            if (auto error = writeStreamFile(manifest)) {
                return std::move(*error);
            }
        }
        const std::string index = serializeIndexJson(analysis_, manifest, blockCounts_);
        if (auto error = writeCacheContainer(directory_ / manifest.indexPath, kIndexMagic,
                                             asBytes(index), options_, budget_)) {
            return std::move(*error);
        }
        if (isCancellationRequested(options_)) {
            return cancelledBeforeManifest();
        }
        const std::string text = serializeManifestJson(manifest);
        if (auto error = writeCacheContainer(directory_ / kManifestFileName, kManifestMagic,
                                             asBytes(text), options_, budget_)) {
            return std::move(*error);
        }
        return manifest;
    }

private:
    [[nodiscard]] CacheError cancelledBeforeManifest() const
    {
        return errorAt(CacheErrorKind::cancelled, directory_, kCancelledBeforeManifest);
    }

    OptionalCacheError writeStreamFile(const CacheManifest& manifest)
    {
        const std::filesystem::path path = directory_ / manifest.streamPath;
        StreamAnalysis document = buildStreamMetaDocument(analysis_);
        for (const auto& [index, summary] : changedSummaries_) {
            document.pictures[index] = summary;
        }
        auto payload = serializeCachePayload(document, path);
        if (auto* error = std::get_if<CacheError>(&payload)) {
            return std::move(*error);
        }
        return writeCacheContainer(path, kStreamMetaMagic,
                                   std::get<std::vector<std::uint8_t>>(payload), options_, budget_);
    }

    // A cancel that comes while the picture files are written, whichever file it meets, is one
    // between pictures: nothing of them is committed, and the directory is what the error names.
    OptionalCacheError writePictureFiles(const CacheManifest& manifest, const PreviousCache& previous)
    {
        OptionalCacheError error = writeEveryPictureFile(manifest, previous);
        if (error && error->errorKind() == CacheErrorKind::cancelled) {
            return cancelledBeforeManifest();
        }
        return error;
    }

    OptionalCacheError writeEveryPictureFile(const CacheManifest& manifest, const PreviousCache& previous)
    {
        // Encoders beside the writer take pictures split from a finished document, or made by
        // the writer one by one.
        const auto encode = [this](StreamAnalysis& document) { return encodeOnTheCommonRoad(document); };
        std::optional<PicturesEncodedAhead> encodedAhead;
        if (split_) {
            encodedAhead.emplace(*split_, encode, pictureEncodersBesideTheWriter(manifest.pictures.size()));
        } else {
            encodedAhead.emplace(
                manifest.pictures.size(),
                [this](std::size_t index, StreamAnalysis& document) {
                    makePicture(index, document);
                    // A picture without blocks of its own is the writer's: it may take the earlier run's.
                    return hasBlockStructure(document);
                },
                encode, pictureMakersBesideTheWriter(manifest.pictures.size()),
                options_.picturesInFlight);
        }
        // One document at a time, refilled in place: a long stream's picture documents never
        // sit in memory together, and their collections are not reallocated per picture.
        StreamAnalysis document;
        StagedCacheFiles pictureFiles;
        // What the stagers write or drop is free for the pictures still to be made; under a memory
        // limit the writer holds back no payload for a batch while those pictures wait for memory.
        PictureFilesStaged staged(
            pictureFiles, options_, budget_,
            [&encodedAhead](std::uint64_t bytes) { encodedAhead->payloadsWritten(bytes); },
            encodedAhead->boundsMemory() ? PictureFilesStaged::Batching::eachAtOnce
                                         : PictureFilesStaged::Batching::inBatches);
        // The pictures before a failure are staged first: their own failures come first.
        const auto failAfterPending = [&](CacheError failure) -> OptionalCacheError {
            if (auto error = staged.finish()) {
                return error;
            }
            return failure;
        };
        for (std::size_t index = 0; index < manifest.pictures.size(); ++index) {
            if (isCancellationRequested(options_)) {
                // The pictures waiting to be staged go with the rest: nothing is committed.
                return cancelledBeforeManifest();
            }
            const ManifestPictureEntry& entry = manifest.pictures[index];
            std::filesystem::path path = directory_ / entry.path;
            std::optional<PicturePayloadBytes> payload;
            try {
                payload = takeEncoded(*encodedAhead, index, document);
            } catch (...) {
                // What making the picture threw, on whichever thread made it, ends the write.
                return failAfterPending(errorOfCurrentException(path, kPictureNotMade));
            }
            if (!payload) {
                auto encoded = encodeTheCarefulWay(index, previous, entry, document, path);
                if (auto* error = std::get_if<CacheError>(&encoded)) {
                    return failAfterPending(std::move(*error));
                }
                payload = PicturePayloadBytes{std::move(std::get<std::vector<std::uint8_t>>(encoded)), std::nullopt};
                encodedAhead->holdPayload(payload->bytes.size());
            }
            if (auto error = staged.add(std::move(path), std::move(*payload))) {
                return error;
            }
        }
        if (auto error = staged.finish()) {
            return error;
        }
        return pictureFiles.commit(directory_);
    }

    // The payload made beside the writer, or nothing; a picture made once and left to the writer
    // is handed over in `document`.
    static std::optional<PicturePayloadBytes> takeEncoded(PicturesEncodedAhead& encodedAhead, std::size_t index,
                                                          StreamAnalysis& document)
    {
        PicturesEncodedAhead::Picture picture = encodedAhead.take(index);
        if (picture.document) {
            document = std::move(*picture.document);
        }
        if (!picture.payload) {
            return std::nullopt;
        }
        return PicturePayloadBytes{std::move(*picture.payload), picture.checksum};
    }

    // A picture with blocks of its own that fits as it is: all an encoder beside the writer
    // takes on. Whatever else happens to a picture is left to encodeTheCarefulWay.
    std::optional<std::vector<std::uint8_t>> encodeOnTheCommonRoad(StreamAnalysis& document) const
    {
        if (!hasBlockStructure(document)) {
            return std::nullopt;
        }
        PicturePayload payload = serializeWithin(document, pictureLimitBytes_, {}, splitFromValidated());
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
            return std::move(*bytes);
        }
        return std::nullopt;
    }

    [[nodiscard]] SplitFromValidated splitFromValidated() const noexcept
    {
        return split_ && options_.documentValidated ? SplitFromValidated::Yes : SplitFromValidated::No;
    }

    // On any thread that makes pictures.
    void makePicture(std::size_t index, StreamAnalysis& document)
    {
        (*makePicture_)(index, document);
        const std::lock_guard lock(blockCountsMutex_);
        blockCounts_.ctus += document.ctus.size();
        blockCounts_.cus += document.cus.size();
        blockCounts_.pus += document.pus.size();
        blockCounts_.tus += document.tus.size();
    }

    CacheResult<std::vector<std::uint8_t>> encodeTheCarefulWay(std::size_t index, const PreviousCache& previous,
                                                               const ManifestPictureEntry& entry,
                                                               StreamAnalysis& document,
                                                               const std::filesystem::path& path)
    {
        // A picture made one by one is in the document already.
        if (split_) {
            split_->fill(index, document);
        }
        // Only a picture the new run left without blocks takes the earlier run's; reading every
        // earlier picture file only to drop it would make a reanalysis pay for the old cache.
        const std::optional<StreamAnalysis> cached =
            hasBlockStructure(document) ? std::nullopt : previous.picture(entry.stableId);
        return encodePictureDocument(document, index, cached, path);
    }

    // A picture that does not fit or does not pass validation with its blocks is written
    // without them.
    CacheResult<std::vector<std::uint8_t>>
    encodePictureDocument(StreamAnalysis& document, std::size_t index,
                          const std::optional<StreamAnalysis>& cached,
                          const std::filesystem::path& path)
    {
        PicturePayload payload =
            encodeWithCachedStructure(document, cached, pictureLimitBytes_, path, splitFromValidated());
        if (hasBlockStructure(document)) {
            if (std::optional<OmittedPictureBlocks> omitted = reasonToOmitBlocks(payload, pictureLimitBytes_)) {
                omitBlockStructure(document, *omitted);
                if (options_.onPictureBlocksOmitted) {
                    options_.onPictureBlocksOmitted(document, *omitted);
                }
                payload = serializeWithin(document, pictureLimitBytes_, path);
            }
        }
        if (!document.pictures.empty() && document.pictures.front() != analysis_.pictures[index]) {
            changedSummaries_.emplace_back(index, document.pictures.front());
        }
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
            return std::move(*bytes);
        }
        if (auto* error = std::get_if<CacheError>(&payload)) {
            return std::move(*error);
        }
        if (auto* invalid = std::get_if<DocumentInvalid>(&payload)) {
            return errorAt(CacheErrorKind::invalid_payload, path, std::move(invalid->message));
        }
        return errorAt(CacheErrorKind::resource_limit, path, kPayloadTooLarge);
    }

    const std::filesystem::path& directory_;
    const StreamAnalysis& analysis_;
    const CacheWriteOptions& options_;
    const PictureDocumentMaker* makePicture_;
    std::optional<PictureDocumentSplit> split_;
    std::mutex blockCountsMutex_;
    IndexBlockCounts blockCounts_;
    std::optional<std::uint64_t> budget_;
    std::uint64_t pictureLimitBytes_;
    // Picture summaries, by document index, of pictures whose file holds other blocks than
    // this run produced.
    std::vector<std::pair<std::size_t, PictureAnalysisSummary>> changedSummaries_;
};

// The checks and the lock every write of a whole cache directory takes first.
template <typename Write>
CacheResult<CacheManifest> writeLockedDirectory(const std::filesystem::path& directory,
                                                const CacheWriteOptions& options, Write write)
{
    if (directory.empty()) {
        return errorAt(CacheErrorKind::invalid_path, directory, cachetexts::kDirectoryEmpty);
    }
    if (isCancellationRequested(options)) {
        return errorAt(CacheErrorKind::cancelled, directory, cachetexts::kCancelledBeforeStart);
    }
    // The lock file lives inside the directory, so the directory comes first.
    if (auto error = createDirectory(directory, cachetexts::kDirectoryNotCreated)) {
        return std::move(*error);
    }
    int lockError = 0;
    const auto lock =
        cachefs::DirectoryLock::acquire(directory / kCacheWriterLockFileName, lockError);
    if (!lock) {
        return errorAt(CacheErrorKind::io_error, directory,
                       cachetexts::kDirectoryNotLocked + cachefs::systemErrorText(lockError));
    }
    return write();
}

}  // namespace

CacheResult<CacheManifest> writeAnalysisCache(const std::filesystem::path& directory,
                                              const StreamAnalysis& analysis,
                                              const CacheWriteOptions& options)
{
    return writeLockedDirectory(directory, options,
                                [&] { return CacheDirectoryWriter(directory, analysis, options).write(); });
}

CacheResult<CacheManifest> writeAnalysisCachePictureByPicture(const std::filesystem::path& directory,
                                                              const StreamAnalysis& stream,
                                                              const PictureDocumentMaker& makePicture,
                                                              const CacheWriteOptions& options)
{
    return writeLockedDirectory(directory, options, [&] {
        return CacheDirectoryWriter(directory, stream, options, &makePicture).write();
    });
}

}  // namespace vexilo::analysis
