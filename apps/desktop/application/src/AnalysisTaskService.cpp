/*
 * Runs analyses of one source through an analyzer worker process and loads their cached results
 * through an AnalysisRepository. A stream run or a per-picture structure run is first marked
 * pending, then sent once the worker reports Ready, and is tracked by its task id. The worker's
 * finish, cancel or error clears that id and then either starts a repository load of this
 * service's own cache directory or reads the cache back. A loaded stream index is matched to
 * project pictures, and per-picture payloads are loaded one by one or through a preload queue that
 * runs one load at a time. A generation counter tags every emitted state and repository request so
 * that late results from earlier work are dropped; it is bumped by beginSource, abandonJobs (which
 * clearCache also calls) and closeSource.
 */
#include "vexilo/application/AnalysisTaskService.h"

#include "DocumentRelease.h"
#include "PictureIdentityMap.h"
#include "vexilo/analysis/cache/SourceStamp.h"
#include "vexilo/application/AnalysisCacheLocation.h"
#include "vexilo/application/ApplicationMetaTypes.h"
#include "vexilo/application/StreamRandomAccess.h"
#include "vexilo/protocol/ProtocolMessage.h"

#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace vexilo::application {
namespace {

using analysis::ManifestPictureEntry;
using analysis::StableId;
using analysis::StreamAnalysis;
using Status = PictureAnalysisStatus;

// Each error code below is paired with its message and, where given, its detail text; the three go
// into the first three fields of the error passed to emitError.
constexpr const char* kCreateFailedCode = "analysis_cache.create_failed";
constexpr const char* kCreateFailedMessage = "Could not create analysis cache directory";
constexpr const char* kIdentityMissingCode = "analysis.picture_identity_missing";
constexpr const char* kIdentityMissingMessage = "No analyzer decode-picture identity is available";
constexpr const char* kIdentityMissingDetail =
    "The UI picture has not been mapped to an analyzer decodePictureId. Run Analyze Stream before running "
    "per-picture structure analysis.";
constexpr const char* kMetadataMissingCode = "analyzer.metadata_missing";
constexpr const char* kMetadataMissingMessage = "Analyzer Worker finished without analysis cache";
constexpr const char* kMetadataMissingDetail =
    "analysisFinished did not include metadataPath; Repository load was not started";

// Status texts shown with setPictureStatus; the ready and no-cached-analysis texts reuse constants
// declared outside this file.
constexpr const char* kStatusAnalyzingStructure = "Analyzing current picture structure";
constexpr const char* kStatusRunAnalyzeStreamFirst = "Run Analyze Stream first to build the picture index";
constexpr const char* kStatusFinishedWithoutCache = "Analyzer finished without analysis cache";
constexpr const char* kStatusLoadingStructure = "Loading updated picture structure";
constexpr const char* kStatusReady = kPictureAnalysisReadyStatus;
constexpr const char* kStatusEntryMissing = "Picture analysis cache entry is missing";
constexpr const char* kStatusNoCachedAnalysis = kNoCachedPictureAnalysisStatus;
constexpr const char* kStatusLoading = "Loading picture analysis";

QString text(const char* fixed)
{
    // Every fixed text in this file is plain ASCII, so Latin-1 decoding reproduces it unchanged.
    return QString::fromLatin1(fixed);
}

// A count the worker reported; absent, negative or not a number reads as none.
std::uint64_t countIn(const QJsonObject& payload, QLatin1StringView key)
{
    // toInteger(0) yields 0 for a missing key or a non-number, so a payload value of -3 or "abc"
    // gives 0 and 42 gives 42.
    const qint64 value = payload.value(key).toInteger(0);
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

std::optional<domain::PictureId> pictureIdFromDecodeId(std::uint64_t decodeId)
{
    // A decode id too large for PictureId yields no picture instead of being narrowed to a
    // different one.
    if (decodeId > static_cast<std::uint64_t>(std::numeric_limits<domain::PictureId>::max())) {
        return std::nullopt;
    }
    return static_cast<domain::PictureId>(decodeId);
}

}  // namespace

// The repository shares the identity map, so the decode ids a stream load records are the ones
// analyzePictureStructure looks up. The meta types are registered before any connection carries
// their values.
AnalysisTaskService::AnalysisTaskService(QObject* parent, AnalysisTaskServiceOptions options)
    : QObject(parent), options_(std::move(options)), client_(nullptr, options_.worker), repository_(nullptr),
      pictureIdentities_(std::make_shared<PictureIdentityMap>())
{
    repository_.setPictureIdentities(pictureIdentities_);
    registerApplicationMetaTypes();
    registerAnalysisTaskMetaTypes();
    connect(&client_, &AnalyzerWorkerClient::stateChanged, this, &AnalysisTaskService::onWorkerStateChanged);
    connect(&client_, &AnalyzerWorkerClient::eventReceived, this, &AnalysisTaskService::onWorkerEvent);
    connect(&client_, &AnalyzerWorkerClient::frameReceived, this, &AnalysisTaskService::decodedFrameReceived);
    connect(&client_, &AnalyzerWorkerClient::errorOccurred, this, &AnalysisTaskService::onWorkerError);
    connect(&repository_, &AnalysisRepository::streamLoaded, this, &AnalysisTaskService::onStreamLoaded);
    connect(&repository_, &AnalysisRepository::pictureLoaded, this, &AnalysisTaskService::onPictureLoaded);
    connect(&repository_, &AnalysisRepository::repositoryError, this, &AnalysisTaskService::onRepositoryError);
    connect(&repository_, &AnalysisRepository::cacheCleared, this, &AnalysisTaskService::onCacheCleared);
}

// shutdown closes the source and stops repository jobs before the client and repository members
// are destroyed.
AnalysisTaskService::~AnalysisTaskService()
{
    shutdown();
}

bool AnalysisTaskService::isBusy() const
{
    // A pending reuse load or wipe is work in hand too: a run started beside either would lose
    // the load (its generation goes) or have its cache deleted under it.
    return isRunningAnalysis() || reuseLoadPending_ || cacheWipePending_;
}

// Running means a task id is held, a stream run waits for the worker, or a picture request waits
// for it.
bool AnalysisTaskService::isRunningAnalysis() const
{
    return !taskId_.isEmpty() || streamAnalysisPending_ || pendingPictureRequest_.has_value();
}

PictureAnalysisStatus AnalysisTaskService::pictureAnalysisStatus(domain::PictureId picture) const
{
    // A picture that never received a status reads as None.
    const auto found = pictureStatuses_.find(picture);
    return found != pictureStatuses_.end() ? found->second : Status::None;
}

// Replaces the display-index map wholesale; when two pictures share a display index, the later one
// wins. An empty list leaves reloadCompleteCache with nothing to show a reloaded cache on.
void AnalysisTaskService::setDecodedPictures(const std::vector<domain::PictureInfo>& pictures)
{
    displayIndexToPicture_.clear();
    displayIndexToPicture_.reserve(pictures.size());
    for (const domain::PictureInfo& picture : pictures) {
        displayIndexToPicture_[picture.displayIndex] = picture.id;
    }
}

void AnalysisTaskService::setPictureStatus(domain::PictureId picture, PictureAnalysisStatus status,
                                           const QString& message)
{
    // Every change is emitted with the current generation, so a receiver can ignore states from
    // work that was abandoned.
    pictureStatuses_[picture] = status;
    emit pictureAnalysisStatusChanged(PictureAnalysisState{picture, status, message, generation_});
}

void AnalysisTaskService::emitError(const AnalysisTaskError& error)
{
    emit analysisError(error);
}

// --- Worker runs ---------------------------------------------------------------------------

std::filesystem::path AnalysisTaskService::cacheRoot() const
{
    // An empty configured root means the default location.
    return options_.cacheRoot.empty() ? defaultAnalysisCacheRoot() : options_.cacheRoot;
}

// Returns the failure text, or nothing on success. Only the default root goes through
// preparePrivateCacheRoot; an explicitly configured root is used as given. An existing directory
// is not an error for create_directories.
std::optional<QString> AnalysisTaskService::prepareCacheDirectory()
{
    if (options_.cacheRoot.empty()) {
        if (auto refused = preparePrivateCacheRoot(defaultAnalysisCacheRoot())) {
            return refused;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(cacheDirectory_, error);
    return error ? std::optional(QString::fromStdString(error.message())) : std::nullopt;
}

void AnalysisTaskService::beginSource(const QString& sourcePath, std::filesystem::path cacheDirectory,
                                      std::optional<std::string> expectedSource, bool reanalyze)
{
    sourcePath_ = sourcePath;
    cacheDirectory_ = std::move(cacheDirectory);
    expectedSource_ = std::move(expectedSource);
    // The preload queue and every request of the previous source go first. The generation is
    // bumped before forgetPictures so that its forgotten signal already carries the new source's
    // generation.
    clearPreload();
    reanalyze_ = reanalyze;
    pendingPictureRequest_.reset();
    targetDecodePictureId_ = 0;
    runningPictureRequest_.reset();
    ++generation_;
    forgetPictures();
}

void AnalysisTaskService::startAnalysis(const QString& sourcePath, bool reanalyze)
{
    // An empty path is ignored, and so is any start while work, a reuse load or a wipe is in hand.
    if (sourcePath.isEmpty() || isBusy()) {
        return;
    }
    // Pending before the pictures are forgotten: whoever is told of that finds the run under way.
    streamAnalysisPending_ = true;
    // The cache directory is derived from the cache root and the source path.
    beginSource(sourcePath, analysisCacheDirectory(cacheRoot(), sourcePath), std::nullopt, reanalyze);

    if (auto failure = prepareCacheDirectory()) {
        // The pending flag is dropped again so that isBusy no longer reports this failed start.
        streamAnalysisPending_ = false;
        emitError({text(kCreateFailedCode), text(kCreateFailedMessage), *failure, std::nullopt, true});
        return;
    }
    // A reanalysis empties the cache directory and recreates it; failures here are ignored and the
    // run goes ahead.
    if (reanalyze_) {
        std::error_code ignored;
        std::filesystem::remove_all(cacheDirectory_, ignored);
        std::filesystem::create_directories(cacheDirectory_, ignored);
    }
    // If the worker is already Ready the request goes out now; otherwise onWorkerStateChanged
    // sends it when Ready arrives.
    startWorkerIfNeeded();
    sendPendingStreamAnalysis();
}

void AnalysisTaskService::startWorkerIfNeeded()
{
    const AnalyzerWorkerState state = client_.state();
    // A worker in any other state is left alone, so a start already under way is not started
    // twice.
    if (state == AnalyzerWorkerState::NotRunning || state == AnalyzerWorkerState::Failed) {
        client_.start();
    }
}

void AnalysisTaskService::sendPendingStreamAnalysis()
{
    if (!streamAnalysisPending_ || client_.state() != AnalyzerWorkerState::Ready || sourcePath_.isEmpty() ||
        cacheDirectory_.empty()) {
        return;
    }
    // Cleared before the request goes out, so a second Ready notice cannot send the same run
    // again.
    streamAnalysisPending_ = false;
    // One pass keeps the blocks of every picture that fits the worker's memory budget, so that
    // stepping through them afterwards reads the cache instead of starting a run per picture.
    takeTask(client_.analyze(sourcePath_, pathToQString(cacheDirectory_), AnalyzerAnalysisMode::BoundedStructure));
}

void AnalysisTaskService::sendPendingPictureStructure()
{
    // A target of 0 stands for no target, the same way analyzePictureStructure treats a zero
    // decode id.
    if (!pendingPictureRequest_ || client_.state() != AnalyzerWorkerState::Ready || sourcePath_.isEmpty() ||
        cacheDirectory_.empty() || targetDecodePictureId_ == 0) {
        return;
    }
    // The request moves from pending to running; failRunningPicture and showCachedPictureStatus
    // later settle the running one.
    runningPictureRequest_ = std::exchange(pendingPictureRequest_, std::nullopt);
    const std::uint64_t target = std::exchange(targetDecodePictureId_, 0);
    // A start point is offered only while a stream document and its random-access index are held;
    // otherwise the worker is given none.
    const std::optional<protocol::StructureStart> start =
        streamDocument_ && randomAccessIndex_ ? structureStartFor(*streamDocument_, *randomAccessIndex_, target)
                                              : std::nullopt;
    takeTask(client_.analyzePictureStructure(sourcePath_, pathToQString(cacheDirectory_), target, {}, start));
}

void AnalysisTaskService::takeTask(const AnalyzerTaskRequest& request)
{
    // An empty task id from the client is stored as is, so no start is announced and onWorkerEvent
    // then accepts every event.
    taskId_ = request.taskId;
    if (!taskId_.isEmpty()) {
        emit analysisStarted(generation_, taskId_);
    }
}

void AnalysisTaskService::onWorkerStateChanged(AnalyzerWorkerState state)
{
    // The isBusy checks in both starters allow only one of the two requests to be pending, so at
    // most one of these calls sends anything.
    if (state == AnalyzerWorkerState::Ready) {
        sendPendingStreamAnalysis();
        sendPendingPictureStructure();
    }
}

void AnalysisTaskService::abandonJobs()
{
    // Results of abandoned jobs that are already on their way carry the old generation.
    repository_.cancelAllJobs();
    // Bumped after the cancel, so results still arriving from cancelled jobs fail the generation
    // checks in onStreamLoaded, onPictureLoaded and onRepositoryError.
    ++generation_;
}

void AnalysisTaskService::analyzePictureStructure(domain::PictureId picture)
{
    if (sourcePath_.isEmpty() || cacheDirectory_.empty() || isBusy()) {
        return;
    }
    // A missing decode id and a decode id of 0 are both treated as a picture that no stream
    // analysis has mapped yet.
    const std::optional<std::uint64_t> decodeId = pictureIdentities_->decodeIdOf(picture);
    if (!decodeId || *decodeId == 0) {
        setPictureStatus(picture, Status::None, text(kStatusRunAnalyzeStreamFirst));
        emitError({text(kIdentityMissingCode), text(kIdentityMissingMessage), text(kIdentityMissingDetail), picture,
                   true});
        return;
    }
    // Loads still in flight and the preload queue are dropped, so none of their results can
    // overwrite the status set below.
    abandonJobs();
    clearPreload();
    pendingPictureRequest_ = picture;
    targetDecodePictureId_ = *decodeId;
    setPictureStatus(picture, Status::Pending, text(kStatusAnalyzingStructure));
    startWorkerIfNeeded();
    sendPendingPictureStructure();
}

void AnalysisTaskService::onWorkerEvent(const protocol::AnalyzerProtocolMessage& event)
{
    // With no task held, events from any task pass this check.
    if (!taskId_.isEmpty() && event.taskId != taskId_) {
        return;
    }
    // A "probeResult" also names the stream document, but the directory this service computed
    // stays the only one it loads from or deletes: a reported path elsewhere (the home folder,
    // say) must never become the target of "Clear Analysis Cache".
    if (event.type == protocol::message_type::analysisCanceled) {
        onAnalysisCanceled();
    } else if (event.type == protocol::message_type::analysisFinished) {
        onAnalysisFinished(event);
    }
}

// Whatever the run was, its start made the views forget the analysis; the cache's is read back.
void AnalysisTaskService::onAnalysisCanceled()
{
    // Cleared first, so the run no longer counts as running while receivers of analysisCanceled
    // react.
    taskId_.clear();
    if (runningPictureRequest_) {
        showCachedPictureStatus(*std::exchange(runningPictureRequest_, std::nullopt));
    }
    // Captured before the emit: a receiver that starts new work bumps generation_, and
    // reloadCompleteCache then sees the mismatch and skips the reload.
    const std::uint64_t generation = generation_;
    emit analysisCanceled(generation);
    reloadCompleteCache(generation);
}

// A structure run that ended without its result leaves the picture as the cache holds it.
void AnalysisTaskService::showCachedPictureStatus(domain::PictureId picture)
{
    // IndexReady only if the last stream load indexed an entry for this picture; otherwise None.
    const bool indexed = pictureEntries_.contains(picture);
    setPictureStatus(picture, indexed ? Status::IndexReady : Status::None,
                     text(indexed ? kStatusReady : kStatusNoCachedAnalysis));
}

void AnalysisTaskService::onAnalysisFinished(const protocol::AnalyzerProtocolMessage& event)
{
    taskId_.clear();
    // Packet counts of the finished run, each 0 when the payload lacks it.
    lastRunPacketCounts_ = {countIn(event.payload, protocol::payload_key::packetsRead),
                            countIn(event.payload, protocol::payload_key::packetsSent)};
    const QString metadataPath = event.payload.value(protocol::payload_key::metadataPath).toString();
    // Without a metadata path there is nothing to load: the running picture fails and an error is
    // emitted, but analysisFinished still follows.
    if (metadataPath.isEmpty()) {
        failRunningPicture(text(kStatusFinishedWithoutCache));
        emitError({text(kMetadataMissingCode), text(kMetadataMissingMessage), text(kMetadataMissingDetail),
                   std::nullopt, true});
    } else {
        if (runningPictureRequest_) {
            setPictureStatus(*runningPictureRequest_, Status::Pending, text(kStatusLoadingStructure));
        }
        // Loads from the directory this service computed, not from the reported path, with the
        // source fingerprint it already expects.
        repository_.loadStream(cacheDirectory_, expectedSource_, generation_);
    }
    emit analysisFinished(generation_);
}

void AnalysisTaskService::failRunningPicture(const QString& message)
{
    if (runningPictureRequest_) {
        setPictureStatus(*std::exchange(runningPictureRequest_, std::nullopt), Status::Failed, message);
    }
}

void AnalysisTaskService::onWorkerError(const AnalyzerWorkerError& error)
{
    // An error that names no task (a start failure, a crash, a protocol defect) ends whatever
    // runs: the worker it came from is gone, and nothing else would ever end the task.
    if (!taskId_.isEmpty() && !error.taskId.isEmpty() && error.taskId != taskId_) {
        return;
    }
    // A worker that ends while it runs nothing takes no analysis with it: the cache still holds
    // every picture's, and the next run starts another worker.
    if (!isRunningAnalysis() && error.code == QLatin1String(kWorkerExitedCode)) {
        emit workerExited(AnalysisTaskError{error.code, error.message, error.detail, std::nullopt, error.recoverable});
        return;
    }
    // Decided before the state below is cleared: a held task or a waiting stream run with no
    // picture request running counts as a stream run.
    const bool streamRun = (!taskId_.isEmpty() || streamAnalysisPending_) && !runningPictureRequest_;
    taskId_.clear();
    streamAnalysisPending_ = false;
    pendingPictureRequest_.reset();
    targetDecodePictureId_ = 0;
    // Kept before failRunningPicture resets it, so the emitted error still names the picture.
    const std::optional<domain::PictureId> running = runningPictureRequest_;
    failRunningPicture(error.message);
    const std::uint64_t generation = generation_;
    emitError({error.code, error.message, error.detail, running, error.recoverable});
    // Only an ended stream run reads the cache back; a failed picture run keeps the state
    // failRunningPicture gave it.
    if (streamRun) {
        reloadCompleteCache(generation);
    }
}

void AnalysisTaskService::cancelAnalysis()
{
    // A running task is only asked to cancel; clean-up follows when the worker's analysisCanceled
    // event arrives in onAnalysisCanceled.
    if (!taskId_.isEmpty()) {
        client_.cancel(taskId_);
        return;
    }
    // The request showed as the picture's status, over its analysis: that is read back as the
    // cache holds it.
    if (pendingPictureRequest_) {
        targetDecodePictureId_ = 0;
        loadPictureAnalysis(*std::exchange(pendingPictureRequest_, std::nullopt));
    }
    // A run still waiting for the worker ends here; no worker will ever say so.
    if (std::exchange(streamAnalysisPending_, false)) {
        const std::uint64_t generation = generation_;
        emit analysisCanceled(generation);
        reloadCompleteCache(generation);
    }
}

void AnalysisTaskService::reloadCompleteCache(std::uint64_t endedGeneration)
{
    // Whoever was told of the end may have begun another run or source since. A cache being
    // wiped is no analysis any more, whatever its stamp still says; and without the project's
    // pictures (an open that was cancelled) there is nothing to show it on.
    if (endedGeneration != generation_ || cacheWipePending_ || sourcePath_.isEmpty() || cacheDirectory_.empty() || displayIndexToPicture_.empty()) {
        return;
    }
    // Yields a fingerprint only when the cache's stamp still matches the source on disk; a changed
    // source loads nothing.
    std::optional<std::string> fingerprint =
        analysis::stampedFingerprintIfUnchanged(cacheDirectory_, pathFromQString(sourcePath_));
    if (!fingerprint) {
        return;
    }
    expectedSource_ = std::move(fingerprint);
    repository_.loadStream(cacheDirectory_, expectedSource_, generation_);
}

// --- Loads ---------------------------------------------------------------------------------

std::optional<domain::PictureId>
AnalysisTaskService::projectPictureFor(const analysis::PictureAnalysisSummary& summary, std::size_t position) const
{
    // Matching order: the summary's own display index, then its position in the stream used as a
    // display index, then its decode id taken as a picture id. Example: a summary at position 3
    // with no display index maps to the picture whose display index is 3.
    if (summary.displayIndex) {
        if (const auto found = displayIndexToPicture_.find(*summary.displayIndex); found != displayIndexToPicture_.end()) {
            return found->second;
        }
    }
    if (const auto found = displayIndexToPicture_.find(static_cast<std::int64_t>(position));
        found != displayIndexToPicture_.end()) {
        return found->second;
    }
    return summary.pictureId ? pictureIdFromDecodeId(*summary.pictureId) : std::nullopt;
}

void AnalysisTaskService::onStreamLoaded(qulonglong generation, const analysis::CacheManifest& manifest,
                                         const StreamAnalysisPtr& shared)
{
    // A load from an older generation, or one that carried no document, changes nothing.
    if (generation != generation_ || !shared) {
        return;
    }
    const StreamAnalysis& stream = *shared;
    expectedSource_ = stream.sourceFingerprint.empty() ? std::nullopt : std::optional(stream.sourceFingerprint);
    pictureEntries_.clear();
    pictureIdentities_->clear();
    const std::optional<PictureInfoBatch> listed = listReusedPictures(stream);

    // Entries are looked up by stable id; with duplicate ids, try_emplace keeps the first.
    std::unordered_map<StableId, const ManifestPictureEntry*, analysis::StableIdHash> entryById;
    entryById.reserve(manifest.pictures.size());
    for (const ManifestPictureEntry& entry : manifest.pictures) {
        entryById.try_emplace(entry.stableId, &entry);
    }
    for (std::size_t position = 0; position < stream.pictures.size(); ++position) {
        const analysis::PictureAnalysisSummary& summary = stream.pictures[position];
        const auto entry = entryById.find(summary.id);
        const std::optional<domain::PictureId> picture = projectPictureFor(summary, position);
        // A summary that matches no project picture is skipped without a status.
        if (!picture) {
            continue;
        }
        if (entry == entryById.end()) {
            // A picture in the stream index without a manifest entry cannot be loaded later, so it
            // is marked Failed.
            setPictureStatus(*picture, Status::Failed, text(kStatusEntryMissing));
            continue;
        }
        indexPicture(*picture, summary, *entry->second);
    }
    // The running picture request is dropped here; its status was already set to loading in
    // onAnalysisFinished.
    reuseLoadPending_ = false;
    runningPictureRequest_.reset();
    // Kept for sendPendingPictureStructure, which derives a structure start from these two.
    randomAccessIndex_ = makeRandomAccessIndex(stream);
    streamDocument_ = shared;
    // Each receiver may close the source; what follows then belongs to no source.
    const auto stillCurrent = [this, generation] { return generation == generation_; };
    if (listed) {
        emit cachedPicturesListed(generation, *listed);
    }
    if (stillCurrent()) {
        emit streamAnalysisLoaded(generation, shared);
    }
    if (stillCurrent()) {
        emit analysisIndexReady(generation);
    }
}

void AnalysisTaskService::startPictureLoad(domain::PictureId picture, const ManifestPictureEntry& entry,
                                           analysis::PayloadExtent extent)
{
    setPictureStatus(picture, Status::Pending, text(kStatusLoading));
    repository_.loadPicture(cacheDirectory_, entry, picture, expectedSource_, generation_, extent);
}

void AnalysisTaskService::loadPictureAnalysis(domain::PictureId picture)
{
    // Asked for whole: a picture whose entry comes later (one selected while the pass still runs)
    // is then read whole by the preload, not as a picture loaded ahead.
    completePreload_ = picture;
    const auto entry = pictureEntries_.find(picture);
    if (entry == pictureEntries_.end()) {
        setPictureStatus(picture, Status::None, text(kStatusNoCachedAnalysis));
        return;
    }
    startPictureLoad(picture, entry->second, analysis::PayloadExtent::Complete);
}

void AnalysisTaskService::preloadPictureAnalyses(std::optional<domain::PictureId> first)
{
    // Nothing to preload without a cache directory or indexed entries.
    if (cacheDirectory_.empty() || pictureEntries_.empty()) {
        return;
    }
    // The queue restarts, but a load already in flight keeps running and loadingPicture_ keeps it
    // from being queued again.
    pictureLoadQueue_.clear();
    queuedPictures_.clear();
    completePreload_ = first;
    if (first) {
        enqueuePreload(*first);
    }
    std::vector<domain::PictureId> pictures;
    pictures.reserve(pictureEntries_.size());
    for (const auto& [picture, entry] : pictureEntries_) {
        pictures.push_back(picture);
    }
    // After the optional first picture, pictures follow in ascending id order, and enqueuePreload
    // drops the repeat. Example: entries 5, 2 and 9 with first 9 give the queue 9, 2, 5.
    std::sort(pictures.begin(), pictures.end());
    for (const domain::PictureId picture : pictures) {
        enqueuePreload(picture);
    }
    startNextPreload();
}

void AnalysisTaskService::enqueuePreload(domain::PictureId picture)
{
    // Skips pictures without an entry, the one loading now, and ones already queued (insert
    // reports a duplicate).
    if (!pictureEntries_.contains(picture) || loadingPicture_ == picture || !queuedPictures_.insert(picture).second) {
        return;
    }
    pictureLoadQueue_.push_back(picture);
}

void AnalysisTaskService::startNextPreload()
{
    // Only one preload runs at a time; onPictureLoaded and onRepositoryError start the next.
    if (loadingPicture_ || pictureLoadQueue_.empty() || cacheDirectory_.empty()) {
        return;
    }
    const domain::PictureId picture = pictureLoadQueue_.front();
    pictureLoadQueue_.pop_front();
    queuedPictures_.erase(picture);
    const auto entry = pictureEntries_.find(picture);
    if (entry == pictureEntries_.end()) {
        // Moved on at the next pass of the event loop, so a queue of vanished entries never spins.
        QTimer::singleShot(0, this, &AnalysisTaskService::startNextPreload);
        return;
    }
    loadingPicture_ = picture;
    // Only the picture requested whole gets its complete payload; the rest load their picture
    // records only.
    startPictureLoad(picture, entry->second,
                     picture == completePreload_ ? analysis::PayloadExtent::Complete
                                                 : analysis::PayloadExtent::PictureRecords);
}

void AnalysisTaskService::onPictureLoaded(const PictureAnalysisPayload& payload)
{
    if (payload.generation != generation_) {
        return;
    }
    // Its picture references were rewritten on the job thread, before the document was frozen.
    setPictureStatus(payload.pictureId, Status::IndexReady, text(kStatusReady));
    // Only the queue's own load frees the slot; a result from loadPictureAnalysis for another
    // picture leaves the running preload in place.
    const bool preloaded = loadingPicture_ == payload.pictureId;
    if (preloaded) {
        loadingPicture_.reset();
    }
    emit pictureAnalysisLoaded(payload);
    startNextPreload();
    // Called only once a preload ends with nothing left queued.
    if (preloaded && pictureLoadQueue_.empty()) {
        returnFreedMemoryAfterReleases();
    }
}

void AnalysisTaskService::onRepositoryError(const AnalysisRepositoryError& error)
{
    // Errors of older generations are dropped, and so is any error that reanalyzeUnreadableCache
    // handles itself.
    if (error.generation != generation_ || reanalyzeUnreadableCache(error)) {
        return;
    }
    if (error.pictureId) {
        setPictureStatus(*error.pictureId, Status::Failed, error.message);
        // A failed preload frees the slot so that the queue moves on past it.
        if (loadingPicture_ == error.pictureId) {
            loadingPicture_.reset();
            startNextPreload();
        }
    } else {
        // An error that names no picture fails the running structure request, if any.
        failRunningPicture(error.message);
    }
    // A failed wipe ends the pending wipe, so isBusy stops reporting it.
    if (cacheWipePending_ && error.code == QLatin1String(kClearFailedCode)) {
        cacheWipePending_ = false;
    }
    // Every repository error reaches receivers as recoverable.
    emitError({error.code, error.message, error.detail, error.pictureId, true});
}

// --- Clearing and closing ------------------------------------------------------------------

void AnalysisTaskService::forgetPictures()
{
    // The forgotten signal goes out only if there was something to forget, so repeated calls stay
    // quiet.
    const bool heldAny = !pictureStatuses_.empty() || !pictureEntries_.empty() || streamDocument_;
    randomAccessIndex_.reset();
    streamDocument_.reset();
    pictureEntries_.clear();
    pictureStatuses_.clear();
    pictureIdentities_->clear();
    if (heldAny) {
        emit pictureAnalysesForgotten(generation_);
    }
}

void AnalysisTaskService::clearPreload()
{
    pictureLoadQueue_.clear();
    queuedPictures_.clear();
    loadingPicture_.reset();
    completePreload_.reset();
}

void AnalysisTaskService::clearCache()
{
    // The reuse load waiting to list the pictures goes with the generation it was started in.
    const bool reuseDropped = reuseLoadPending_;
    forgetCacheReuse();
    // Requests are cleared before cancelAnalysis, so it only asks the worker to cancel a held task
    // and neither reloads a picture nor announces a cancel of a waiting run.
    streamAnalysisPending_ = false;
    pendingPictureRequest_.reset();
    targetDecodePictureId_ = 0;
    runningPictureRequest_.reset();
    clearPreload();
    cancelAnalysis();
    abandonJobs();
    // Set before the repository starts deleting: isBusy then refuses new runs and
    // reloadCompleteCache refuses to read the cache until onCacheCleared or a clear failure resets
    // it.
    cacheWipePending_ = true;
    forgetPictures();
    // Without a cache directory there is nothing to delete, so the clear completes at once.
    if (cacheDirectory_.empty()) {
        cacheWipePending_ = false;
        emit cacheCleared(generation_);
    } else {
        repository_.clearCache(cacheDirectory_, generation_);
    }
    if (reuseDropped) {
        emit cachedAnalysisDropped(generation_);
    }
}

void AnalysisTaskService::onCacheCleared(qulonglong generation)
{
    // A clear finished for an older generation no longer concerns this source.
    if (generation != generation_) {
        return;
    }
    forgetPictures();
    clearPreload();
    cacheWipePending_ = false;
    emit cacheCleared(generation);
}

void AnalysisTaskService::closeSource()
{
    // Cleared first, so cancelAnalysis announces no cancel and reads no cache back for a source
    // being closed.
    streamAnalysisPending_ = false;
    cancelAnalysis();
    // The task is dropped locally because the worker is shut down below and will send no event for
    // it.
    taskId_.clear();
    runningPictureRequest_.reset();
    clearPreload();
    repository_.cancelAllJobs();
    client_.shutdown();
    forgetPictures();
    forgetCacheReuse();
    displayIndexToPicture_.clear();
    expectedSource_.reset();
    sourcePath_.clear();
    cacheDirectory_.clear();
    pendingPictureRequest_.reset();
    targetDecodePictureId_ = 0;
    streamAnalysisPending_ = false;
    reanalyze_ = false;
    cacheWipePending_ = false;
    // Bumped last, so any result still arriving from the closed source is stale.
    ++generation_;
}

void AnalysisTaskService::shutdown()
{
    closeSource();
    // Beyond the cancel in closeSource, the repository's jobs are stopped before destruction.
    repository_.stopAllJobs();
}

}  // namespace vexilo::application
