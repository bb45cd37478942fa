/*
 * Runs one decode of a source file on a worker thread: it opens and probes the source, then
 * decodes it in order, handing each picture to acceptPicture, which records it in the
 * random-access index, emits a thumbnail, stores the frame when a frame cache was given, and adds
 * its info to a batch. Each flush emits the batch and progress, and shares an index snapshot once
 * the index has doubled in size. Cancellation is checked between steps. Every outcome is written
 * to the shared task state before the matching terminal signal is emitted.
 */
#include "vexilo/application/FfmpegDecodeWorker.h"

#include "vexilo/application/PictureThumbnailMaker.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/PathText.h"

#include <algorithm>
#include <exception>

namespace vexilo::application {
namespace {

// A batch is flushed as soon as it holds this many pictures.
constexpr std::size_t kBatchCapacity = 32;
// The index is first shared once it lists this many entries; after that the threshold doubles.
constexpr std::size_t kFirstSharedIndexSize = 64;

constexpr auto kTaskExceptionCode = "task_exception";
constexpr auto kTaskExceptionSource = "FFmpegTask";
constexpr auto kTaskExceptionMessage = "The HEVC background task failed";
constexpr auto kUnknownExceptionDetail = "Unknown exception";

}  // namespace

ProjectTaskSummary makeProjectTaskSummary(const media::FFmpegDecodeSummary& summary)
{
    return {summary.packetsRead,     summary.packetsSent, summary.picturesDecoded,
            summary.picturesDrained, summary.damage,      summary.passedOverTracks};
}

FfmpegDecodeWorker::FfmpegDecodeWorker(std::uint64_t taskId, std::filesystem::path sourcePath,
                                       std::shared_ptr<DecodeTaskSharedState> taskShared,
                                       std::shared_ptr<VideoFrameCache> frameCache,
                                       std::chrono::milliseconds batchInterval)
    : taskId_(taskId),
      sourcePath_(std::move(sourcePath)),
      taskShared_(std::move(taskShared)),
      frameCache_(std::move(frameCache)),
      batchInterval_(batchInterval)
{
}

// Any exception from decode still ends as an Error terminal, so the shared state always carries an
// outcome.
void FfmpegDecodeWorker::run()
{
    try {
        decode();
    } catch (const std::exception& exception) {
        finishWithException(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        finishWithException(QString::fromLatin1(kUnknownExceptionDetail));
    }
}

void FfmpegDecodeWorker::decode()
{
    emit started(taskId_, media::pathToQString(sourcePath_));
    if (cancelRequested()) {
        finishCanceled({});
        return;
    }
    emit progress(taskId_, {kProgressStageProbing, 0});
    auto source = media::FFmpegVideoSource::open(sourcePath_);
    // Checked again after the open, so a cancel that arrives during probing ends as Canceled and
    // not as an open error.
    if (cancelRequested()) {
        finishCanceled({});
        return;
    }
    if (!source.ok()) {
        finishWithError(makeFfmpegTaskError(source.error()));
        return;
    }
    emit streamProbed(taskId_, source.value().streamInfo());
    emit progress(taskId_, {kProgressStageDecoding, 0});
    batch_.clear();
    batch_.reserve(kBatchCapacity);
    decodedPictures_ = 0;
    batchTimer_.start();
    recorder_.emplace(source.value().nalFraming());
    nextSharedIndexSize_ = kFirstSharedIndexSize;
    // The second callback blocks while the shared state holds the task; the third notes every
    // packet for the index.
    auto outcome = source.value().decodeSequentially(
        [this](media::FFmpegDecodedPicture picture) { acceptPicture(std::move(picture)); },
        [this] { return taskShared_->waitWhileHeld(); },
        [this](const media::GivenVideoPacket& packet) { recorder_->notePacket(packet); });
    // The last pictures are emitted before any terminal signal, so the listing is complete when
    // the task ends.
    flushBatch();
    if (outcome.ok() && !outcome.value().canceled) {
        // The full index is shared even below the threshold, but only after a decode that was not
        // cancelled.
        shareRandomAccessIndex(true);
    }
    if (!outcome.ok()) {
        // A failure that follows a cancel request is reported as a cancel.
        if (cancelRequested()) {
            finishCanceled({});
        } else {
            finishWithError(makeFfmpegTaskError(outcome.error()));
        }
        return;
    }
    const ProjectTaskSummary summary = makeProjectTaskSummary(outcome.value());
    if (outcome.value().canceled || cancelRequested()) {
        finishCanceled(summary);
        return;
    }
    // Written before the signal, so a receiver that reads the shared state finds the outcome
    // already there.
    taskShared_->writeTerminal(DecodeTerminalKind::Finished, summary, {});
    emit finished(taskId_);
}

void FfmpegDecodeWorker::acceptPicture(media::FFmpegDecodedPicture picture)
{
    ++decodedPictures_;
    // A picture with no decode index is not noted in the index recorder.
    if (picture.picture.decodeIndex) {
        recorder_->notePictureOutput(*picture.picture.decodeIndex, picture.picture.displayIndex);
    }
    PictureThumbnail thumbnail =
        makePictureThumbnail(picture.frame, static_cast<std::uint64_t>(picture.picture.displayIndex));
    if (!thumbnail.rgba.empty()) {
        emit pictureThumbnailReady(taskId_, std::move(thumbnail));
    }
    if (frameCache_) {
        frameCache_->insert(std::make_shared<const domain::VideoFrame>(std::move(picture.frame)));
    }
    batch_.push_back(std::move(picture.picture));
    // The first picture is flushed at once so the listing appears without delay; later ones go out
    // in groups of 32, or sooner once the batch interval has passed.
    if (decodedPictures_ == 1 || batch_.size() >= kBatchCapacity || batchTimer_.elapsed() >= batchInterval_.count()) {
        flushBatch();
    }
}

void FfmpegDecodeWorker::flushBatch()
{
    if (batch_.empty()) {
        return;
    }
    // The moved-from vector is reset and reserved again before it is reused.
    PictureInfoBatch ready = std::move(batch_);
    batch_ = {};
    batch_.reserve(kBatchCapacity);
    emit picturesReady(taskId_, std::move(ready));
    batchTimer_.restart();
    emit progress(taskId_, {kProgressStageDecoding, decodedPictures_});
    shareRandomAccessIndex(false);
}

void FfmpegDecodeWorker::shareRandomAccessIndex(bool whole)
{
    if (!recorder_ || (!whole && recorder_->index().size() < nextSharedIndexSize_)) {
        return;
    }
    // For example, an index of 64 entries sets the next threshold to 128, and one of 70 sets it to
    // 140. A whole share at 10 entries sets it to 128.
    nextSharedIndexSize_ = 2 * std::max(recorder_->index().size(), kFirstSharedIndexSize);
    emit randomAccessIndexRecorded(taskId_, recorder_->snapshot());
}

bool FfmpegDecodeWorker::cancelRequested() const
{
    return taskShared_->cancelRequested.load(std::memory_order_relaxed);
}

void FfmpegDecodeWorker::finishCanceled(const ProjectTaskSummary& summary)
{
    taskShared_->writeTerminal(DecodeTerminalKind::Canceled, summary, {});
    emit canceled(taskId_);
}

void FfmpegDecodeWorker::finishWithError(const ProjectTaskError& taskError)
{
    taskShared_->writeTerminal(DecodeTerminalKind::Error, {}, taskError);
    emit error(taskId_);
}

// Wraps the exception text with fixed codes and the source path, so it reads like any other task
// error.
void FfmpegDecodeWorker::finishWithException(const QString& detail)
{
    ProjectTaskError taskError;
    taskError.code = QString::fromLatin1(kTaskExceptionCode);
    taskError.source = QString::fromLatin1(kTaskExceptionSource);
    taskError.message = QString::fromLatin1(kTaskExceptionMessage);
    taskError.detail = detail;
    taskError.path = media::pathToQString(sourcePath_);
    finishWithError(taskError);
}

}  // namespace vexilo::application
