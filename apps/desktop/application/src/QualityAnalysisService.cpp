#include "vexilo/application/QualityAnalysisService.h"

#include "vexilo/media/ReferenceYuv.h"
#include "vexilo/threading/JoinedThread.h"
#include "vexilo/threading/ThreadMailbox.h"

#include <algorithm>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vexilo::application {

// Results a run's thread has handed over and the GUI thread has not stored yet. The first
// result into an empty queue posts one call to store the queue; the ones that follow before
// that call runs ride along in the same batch.
struct QualityAnalysisService::PendingResults {
    std::mutex mutex;
    std::vector<QualityPairResult> results;

    // True when the queue was empty, so the caller is the one to post the store call.
    bool add(QualityPairResult result) {
        const std::scoped_lock lock(mutex);
        results.push_back(std::move(result));
        return results.size() == 1;
    }

    std::vector<QualityPairResult> take() {
        const std::scoped_lock lock(mutex);
        return std::exchange(results, {});
    }
};

namespace {

std::set<std::int64_t> requestedFramesOf(const QualityAnalysisInput& input) {
    std::set<std::int64_t> frames;
    for (const QualityPairRequest& request : input.requests) {
        frames.insert(request.frameIndex);
    }
    return frames;
}

// A run that will read the reference learns first whether it can: a file gone, changed or
// closed to reading since it was attached fails the run as a whole, with the reader's reason,
// rather than each pair with the same words.
std::optional<QString> unreadableReference(const QualityAnalysisInput& input) {
    const bool readsReference = std::any_of(input.requests.begin(), input.requests.end(),
                                            [](const QualityPairRequest& request) {
                                                return request.referenceFrameIndex.has_value();
                                            });
    if (!readsReference) {
        return std::nullopt;
    }
    const media::ReferenceYuvReadStatus readable = media::checkReferenceYuvReadable(input.reference);
    return readable.loaded ? std::nullopt : std::optional<QString>(QString::fromStdString(readable.message));
}

// Whatever the body throws ends the run with an error record, never the program.
std::optional<QString> runGuarded(const QualityAnalysisService::Body& body, const QualityAnalysisInput& input,
                                  const QualityCancelFlag& cancel, QualityPairCallback onResult) {
    try {
        body(input, cancel, std::move(onResult));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    return std::nullopt;
}

}  // namespace

QualityAnalysisService::QualityAnalysisService(QObject* parent, Body body)
    : QObject(parent), body_(std::move(body)), store_(new QualityResultStore(this)),
      mailbox_(new threading::ThreadMailbox(this)) {
    store_->setObjectName(QStringLiteral("qualityResultStore"));
}

QualityAnalysisService::~QualityAnalysisService() {
    stop();
}

bool QualityAnalysisService::start(QualityAnalysisInput input, const QString& label) {
    if (thread_ != nullptr || input.requests.empty()) {
        return false;
    }
    const std::uint64_t runGeneration = ++generation_;
    cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    cancelRequested_ = false;
    pending_ = std::make_shared<PendingResults>();
    runLabel_ = label;
    requestedFrames_ = requestedFramesOf(input);
    requestedPairCount_ = requestedFrames_.size();
    reportedFrames_.clear();
    lastRunEnd_ = RunEnd::None;
    resultsCleared_ = false;

    // The thread never outlives this object, nor its mailbox: the destructor stops it first.
    threading::ThreadMailbox* mailbox = mailbox_;
    auto postResult = [this, mailbox, pending = pending_, runGeneration](QualityPairResult result) {
        if (pending->add(std::move(result))) {
            mailbox->post([this, runGeneration] { storePending(runGeneration); });
        }
    };
    // The thread's last word is always its end, with the failure that ended it if one did.
    auto runBody = [this, mailbox, body = body_, flag = cancelFlag_, input = std::move(input), postResult,
                    runGeneration]() mutable {
        std::optional<QString> failure = unreadableReference(input);
        if (!failure) {
            failure = runGuarded(body, input, flag, std::move(postResult));
        }
        mailbox->post([this, runGeneration, failure] { onThreadFinished(runGeneration, failure); });
    };
    thread_ = new threading::JoinedThread(std::move(runBody));
    thread_->setObjectName(QStringLiteral("qualityAnalysisThread"));
    thread_->start(QThread::InheritPriority);
    return true;
}

bool QualityAnalysisService::requestCancel() {
    if (!cancelFlag_) {
        return false;
    }
    cancelRequested_ = true;
    cancelFlag_->store(true);
    return true;
}

void QualityAnalysisService::stop() {
    requestCancel();
    if (thread_ != nullptr) {
        endThread();
        ++generation_;  // what the stopped run still has on its way is now stale
        lastRunEnd_ = RunEnd::Canceled;
    }
    forgetRun();
}

// Joins the thread (at once when it has posted its end) and frees it.
void QualityAnalysisService::endThread() {
    delete thread_;
    thread_ = nullptr;
}

void QualityAnalysisService::clearResults() {
    resultsCleared_ = resultsCleared_ || !store_->empty() || !requestedFrames_.empty();
    store_->clear();
}

void QualityAnalysisService::forgetResults()
{
    store_->clear();
    requestedFrames_.clear();
    lastRunEnd_ = RunEnd::None;
    resultsCleared_ = false;
}

QualityGap QualityAnalysisService::gapOf(std::int64_t frameIndex) const {
    const bool requested = requestedFrames_.contains(frameIndex);
    if (requested && isRunning()) {
        return QualityGap::Measuring;
    }
    if (resultsCleared_) {
        return QualityGap::Cleared;
    }
    if (requested && lastRunEnd_ == RunEnd::Canceled) {
        return QualityGap::RunCanceled;
    }
    if (requested && lastRunEnd_ == RunEnd::Failed) {
        return QualityGap::RunFailed;
    }
    return QualityGap::NotMeasured;
}

void QualityAnalysisService::storePending(std::uint64_t runGeneration) {
    if (runGeneration != generation_ || !pending_) {
        return;
    }
    std::vector<QualityPairResult> batch = pending_->take();
    if (batch.empty()) {
        return;
    }
    QList<qint64> frameIndices;
    frameIndices.reserve(static_cast<qsizetype>(batch.size()));
    for (const QualityPairResult& result : batch) {
        frameIndices.push_back(result.frameIndex);
        reportedFrames_.insert(result.frameIndex);
    }
    store_->store(std::move(batch));
    emit resultsReady(frameIndices);
}

// A failed run ends with its error record alone: a "finished" after it would tell the window
// that the run went through.
void QualityAnalysisService::onThreadFinished(std::uint64_t runGeneration, const std::optional<QString>& failure) {
    if (runGeneration != generation_) {
        return;
    }
    endThread();
    storePending(runGeneration);  // the mailbox delivers in order: this finds nothing left
    const bool canceled = cancelRequested_;
    const QString label = runLabel_;
    lastRunEnd_ = failure ? RunEnd::Failed : canceled ? RunEnd::Canceled : RunEnd::Finished;
    forgetRun();
    if (failure) {
        emit runFailed(QualityRunError{QString::fromLatin1(kQualityRunFailedCode),
                                       QString::fromLatin1(kQualityRunFailedMessage), *failure});
    } else {
        emit finished(label, canceled);
    }
}

void QualityAnalysisService::forgetRun() {
    thread_ = nullptr;
    cancelFlag_.reset();
    pending_.reset();
    cancelRequested_ = false;
}

}  // namespace vexilo::application
