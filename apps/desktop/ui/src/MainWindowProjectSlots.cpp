// The file, close, cancel, navigation and about commands, and the slots that follow the stream A
// controller through a decode task.
#include "vexilo/ui/MainWindow.h"

#include "vexilo/application/QualityAnalysisService.h"

#include "MainWindowFlowSupport.h"

#include "vexilo/application/ProjectController.h"
#include "vexilo/ffmpeg_handles/InputFileTypes.h"
#include "vexilo/media/PathText.h"
#include "vexilo/models/BlockInfoModel.h"
#include "vexilo/models/PictureTableModel.h"
#include "vexilo/models/StreamStatisticsModel.h"
#include "vexilo/views/FrameViewer.h"
#include "vexilo/views/PictureStripWidget.h"

#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <string_view>

namespace vexilo {
namespace {

using application::ProjectState;
using flow::decimal;
using flow::showLabelText;

// Reported through onSelectedFrameUnavailable when automatic selection of row 0 in
// onPictureBatchDecoded fails.
const QString kFirstPictureNotSelectable = QStringLiteral("The first decoded picture could not be selected");

// Linear search over the controller's picture list. It gives null for a null controller or an
// unknown id, and otherwise a pointer into that list, which is good only while the list is
// unchanged.
const domain::PictureInfo* findPicture(const application::ProjectController* controller, domain::PictureId pictureId)
{
    if (controller == nullptr) {
        return nullptr;
    }
    const auto& pictures = controller->pictures();
    const auto found = std::find_if(pictures.begin(), pictures.end(),
                                    [pictureId](const domain::PictureInfo& picture) { return picture.id == pictureId; });
    return found != pictures.end() ? &*found : nullptr;
}

// "HEVC inputs (*.hevc *.h265 *.mp4 *.m4v *.mov)", from the one list of the types Vexilo opens.
QString hevcInputFilter()
{
    // Each extension gets a leading "*" and the patterns are joined with single spaces, so the
    // dialog's filter stays in step with the extension list.
    QStringList patterns;
    for (const std::string_view extension : ffmpeg::kOpenedInputExtensions) {
        patterns << QStringLiteral("*%1").arg(
            QLatin1String(extension.data(), static_cast<qsizetype>(extension.size())));
    }
    return MainWindow::tr("HEVC inputs (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString askForHevcInput(QWidget* parent, const QString& title)
{
    // QFileDialog returns an empty string when the user cancels, and both open commands take that
    // as "do nothing".
    return QFileDialog::getOpenFileName(parent, title, QString(), hevcInputFilter());
}

// Through UTF-8: the wide-string form is converted with the process locale, and a "C" locale
// throws on a non-ASCII name.
std::filesystem::path toFilesystemPath(const QString& path) { return media::pathFromQString(path); }

}  // namespace

// ---- Commands -------------------------------------------------------------------------------

void MainWindow::onOpenHevcRequested()
{
    const QString path = askForHevcInput(this, tr("Open HEVC Input"));
    if (path.isEmpty()) {
        return;
    }
    // The previous stream's analysis, structure requests and metrics are all dropped before the
    // open starts, so nothing from the old stream mixes with the new one's results.
    stopQualityAnalysisThread();
    streamAnalysisReady = false;
    streamAnalysis.reset();
    dropPictureAnalysis();
    autoStructureRequestedPictures.clear();
    forgetQualityMetrics();
    if (projectController != nullptr) {
        // Results of the open arrive later through the controller's signals, starting with
        // onProjectStateChanged and onTaskStarted.
        projectController->openProject(toFilesystemPath(path));
    }
}

void MainWindow::onOpenCompareBRequested()
{
    const QString path = askForHevcInput(this, tr("Open B HEVC Input"));
    // Without a B controller the chosen path is silently dropped, after the dialog has already
    // been shown.
    if (path.isEmpty() || compareBProjectController == nullptr) {
        return;
    }
    stopQualityAnalysisThread();
    clearQualityMetrics();
    // Set before updateCompareGroupVisibility so the compare group can show while B is still
    // opening.
    compareBOpenRequested = true;
    updateCompareGroupVisibility();
    refreshAiEvidence(tr("Opening B stream"));
    compareBProjectController->openProject(toFilesystemPath(path));
}

void MainWindow::onCloseProjectRequested()
{
    stopQualityAnalysisThread();
    compareBOpenRequested = false;
    // B goes first: its pairs refer to pictures of A.
    if (compareBProjectController != nullptr) {
        compareBProjectController->closeProject();
    }
    // The reference is reset before refreshComparePairModel, whose rebuild with reference hands
    // the now-empty source to the pair model.
    referenceYuvSource.reset();
    streamAnalysisReady = false;
    streamAnalysis.reset();
    dropPictureAnalysis();
    autoStructureRequestedPictures.clear();
    showLabelText(referenceYuvStateLabel, tr("No reference YUV attached"));
    refreshComparePairModel();
    forgetQualityMetrics();
    showLabelText(metricSummaryLabel, tr("No quality metrics computed"));
    if (projectController != nullptr) {
        // A closes last, after the pair model has been rebuilt without B and without the
        // reference.
        projectController->closeProject();
    }
    updateCompareGroupVisibility();
    refreshAiEvidence(flow::kNoProjectOpened);
}

void MainWindow::onCancelTaskRequested()
{
    if (qualityService != nullptr) {
        qualityService->requestCancel();
    }
    // Cancelling goes to the quality service and both stream controllers; any of them that is
    // absent is skipped.
    for (application::ProjectController* controller : {projectController, compareBProjectController}) {
        if (controller != nullptr) {
            controller->cancelTask();
        }
    }
}

void MainWindow::onExitRequested() { close(); }

void MainWindow::onAboutRequested()
{
    QMessageBox::about(this, tr("About Vexilo"), tr("Vexilo Desktop\nQt Widgets UI Shell"));
}

// ---- Navigation -----------------------------------------------------------------------------

void MainWindow::onFirstPictureRequested() { selectPictureRow(0); }

// The row below zero is rejected by selectPictureRow. With no current row, currentIndex().row() is
// -1, so -2 is rejected too.
void MainWindow::onPreviousPictureRequested()
{
    if (pictureView != nullptr) {
        selectPictureRow(pictureView->currentIndex().row() - 1);
    }
}

// With no current row this gives -1 + 1 = 0, which selects the first picture.
void MainWindow::onNextPictureRequested()
{
    if (pictureView != nullptr) {
        selectPictureRow(pictureView->currentIndex().row() + 1);
    }
}

void MainWindow::onLastPictureRequested()
{
    // An empty table gives -1, which selectPictureRow rejects.
    if (pictureTableModel != nullptr) {
        selectPictureRow(pictureTableModel->rowCount() - 1);
    }
}

void MainWindow::selectPictureRow(int row)
{
    // Browsing is allowed only in the Ready or Analyzing state. Out-of-range rows are ignored
    // rather than clamped.
    if (!flow::controllerIsBrowsable(projectController) || pictureTableModel == nullptr || row < 0 ||
        row >= pictureTableModel->rowCount()) {
        return;
    }
    makePictureRowCurrent(row);
}

void MainWindow::makePictureRowCurrent(int row)
{
    if (pictureView == nullptr || pictureTableModel == nullptr || pictureView->selectionModel() == nullptr) {
        return;
    }
    const QModelIndex index = pictureTableModel->index(row, 0);
    // ClearAndSelect with Rows replaces any earlier selection with the whole row and moves the
    // current index in one call.
    pictureView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    // EnsureVisible scrolls only when the row is off screen, so a visible row keeps the list where
    // it is.
    pictureView->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void MainWindow::selectPictureById(domain::PictureId pictureId)
{
    if (pictureTableModel == nullptr) {
        return;
    }
    const int rows = pictureTableModel->rowCount();
    // The first row carrying the id wins. An id not in the table leaves the selection unchanged.
    for (int row = 0; row < rows; ++row) {
        if (pictureTableModel->pictureIdAt(row) == pictureId) {
            // This goes through selectPictureRow, so the browsable-state and range checks apply
            // here too.
            selectPictureRow(row);
            return;
        }
    }
}

void MainWindow::onPictureCurrentRowChanged(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    // onComparePairCurrentRowChanged sets syncingPictureSelection while it moves this table's row,
    // and then selects the picture in the controller itself. The flag keeps this handler from
    // selecting it a second time.
    if (!syncingPictureSelection && projectController != nullptr) {
        const bool valid = current.isValid() && current.row() >= 0 && current.column() >= 0 &&
                           pictureTableModel != nullptr;
        const std::optional<domain::PictureId> pictureId =
            valid ? pictureTableModel->pictureIdAt(current.row()) : std::nullopt;
        // An invalid row, a row without an id or a refused selection all leave the controller with
        // no picture selected.
        if (!pictureId || !projectController->selectPicture(*pictureId)) {
            projectController->clearPictureSelection();
        }
    }
    updateActionStates();
}

// ---- Decode task ----------------------------------------------------------------------------

void MainWindow::onProjectStateChanged(ProjectState state)
{
    updateActionStates();
    // Ready and Analyzing keep the listed pictures. Every other state empties the table, the strip
    // and the pairs.
    if (state == ProjectState::Ready || state == ProjectState::Analyzing) {
        return;
    }
    dropDeferredStatisticsPictures();
    if (pictureView != nullptr) {
        pictureView->clearSelection();
    }
    if (pictureTableModel != nullptr) {
        pictureTableModel->clear();
    }
    if (pictureStrip != nullptr) {
        pictureStrip->clear();
    }
    refreshComparePairModel();
    // Only the Empty state also drops the fallback notice and resets the views.
    if (state == ProjectState::Empty) {
        hideAnalyzerFallbackNotice();
        resetViews();
    }
}

void MainWindow::onTaskStarted(QString sourcePath)
{
    hideAnalyzerFallbackNotice();
    const QString text = tr("Started HEVC task: %1").arg(sourcePath);
    showLabelText(taskStateLabel, tr("Opening / probing..."));
    showStatus(text);
    appendLog(text);
    updateActionStates();
}

void MainWindow::onTaskProgress(application::ProjectTaskProgress progress)
{
    // Probing reports no picture counts, so the picture label and the progress bar text are left
    // as they were.
    if (progress.stage == application::kProgressStageProbing) {
        showLabelText(taskStateLabel, tr("Probing stream..."));
        showStatus(tr("Probing HEVC stream..."));
        return;
    }
    // The analyzer road knows ahead how many pictures its pass goes through.
    const QString text = progress.expectedPictures > 0
                             ? tr("analysing blocks: %1 of %2 pictures")
                                   .arg(decimal(progress.decodedPictures), decimal(progress.expectedPictures))
                             : tr("Decoded %1 picture(s)").arg(decimal(progress.decodedPictures));
    showLabelText(taskStateLabel, text);
    // The header above the table counts the pictures it lists: a reopen lists every picture
    // from the cache before the decode behind them has reached the most.
    if (pictureTableModel == nullptr ||
        static_cast<std::uint64_t>(pictureTableModel->rowCount()) <= progress.decodedPictures) {
        // For example, with 500 rows listed from the cache and 120 pictures decoded, the label
        // keeps "500 picture(s)". It follows the decode again once 500 or more are decoded.
        showLabelText(pictureStateLabel, text);
    }
    showStatus(text);
    if (taskProgressBar != nullptr) {
        taskProgressBar->setFormat(text);
    }
}

void MainWindow::onStreamReady(domain::StreamInfo streamInfo)
{
    if (streamStatisticsModel != nullptr) {
        // The stream description starts the statistics afresh, so batches still waiting are moot.
        dropDeferredStatisticsPictures();
        streamStatisticsModel->setStreamInfo(streamInfo);
    }
    refreshAiEvidence(tr("Decoded stream opened"));
    // The stream description fills the state label, and every per-picture view is reset to "No
    // picture selected".
    showLabelText(streamStateLabel, flow::streamDescription(streamInfo));
    showLabelText(frameViewerStateLabel, flow::kNoPictureSelected);
    if (frameViewer != nullptr) {
        frameViewer->clearFrame(flow::kNoPictureSelected);
    }
    showLabelText(inspectorStateLabel, flow::kNoPictureSelected);
    if (blockInfoModel != nullptr) {
        blockInfoModel->showMessage(flow::kBlockInfoTitle, flow::kNoPictureSelected, QStringLiteral("idle"));
    }
}

void MainWindow::onPictureBatchDecoded(application::PictureInfoBatch pictures)
{
    if (streamStatisticsModel != nullptr) {
        // Statistics pictures are only collected here, to be fed to the model later in bulk.
        deferredStatisticsPictures.insert(deferredStatisticsPictures.end(), pictures.begin(), pictures.end());
    }
    if (pictureStrip != nullptr) {
        // Pictures without a thumbnail yet are drawn as tiles of their picture type.
        pictureStrip->addPictures(pictures);
    }
    // This must be computed before appendPictures, which moves the batch away and raises rowCount.
    // It holds only for the first non-empty batch arriving while nothing is selected.
    const bool autoSelect = pictureTableModel != nullptr && pictureTableModel->rowCount() == 0 && !pictures.empty() &&
                            projectController != nullptr && !projectController->selectedPictureId();
    if (pictureTableModel != nullptr) {
        pictureTableModel->appendPictures(std::move(pictures));
        showLabelText(pictureStateLabel, tr("%1 picture(s)").arg(pictureTableModel->rowCount()));
    }
    // The evidence and the pair rows describe the whole stream; rebuilding them for every
    // arriving picture would cost the square of the stream's length.
    deferredEvidenceStatus = tr("Decoded pictures updated");
    deferredComparePairRefresh = true;
    scheduleDeferredRefresh();

    // Selection is checked again after row 0 is made current. The controller is asked directly
    // only if nothing has selected a picture in the meantime.
    if (autoSelect && !projectController->selectedPictureId()) {
        makePictureRowCurrent(0);
        const std::optional<domain::PictureId> first = pictureTableModel->pictureIdAt(0);
        if (!projectController->selectedPictureId() && first && !projectController->selectPicture(*first)) {
            onSelectedFrameUnavailable(*first, kFirstPictureNotSelectable);
        }
    }
    updateActionStates();
}

// Rows listed from a reopened cache, with the picture type its analysis lacked and the decode
// behind them has told: the same rows the pass's frames gave.
void MainWindow::takeCompletedPictureTypes(PictureTableModel& table, const application::PictureInfoBatch& pictures)
{
    for (const domain::PictureInfo& picture : pictures) {
        analysis::PictureAnalysisSummary completed;
        // Only the id and the picture type are set. The other fields of the summary are left at
        // their defaults for updatePicture.
        completed.pictureId = static_cast<std::uint64_t>(picture.id);
        // Both records number the picture types alike (0 unknown, 1 I, 2 P, 3 B).
        completed.pictureType = static_cast<analysis::PictureType>(picture.pictureType);
        table.updatePicture(completed);
    }
}

void MainWindow::onPicturesCompleted(const application::PictureInfoBatch& pictures)
{
    if (pictureTableModel != nullptr) {
        // Existing rows are updated in place. Unlike onPictureBatchDecoded, no rows are appended
        // and nothing goes to the statistics.
        takeCompletedPictureTypes(*pictureTableModel, pictures);
    }
    if (pictureStrip != nullptr) {
        pictureStrip->addPictures(pictures);
    }
    deferredEvidenceStatus = tr("Decoded pictures updated");
    deferredComparePairRefresh = true;
    scheduleDeferredRefresh();
}

void MainWindow::onPictureThumbnailReady(const application::PictureThumbnail& thumbnail)
{
    if (pictureStrip != nullptr) {
        pictureStrip->setThumbnail(thumbnail);
    }
}

// Made again from the picture's frame, which the controller decodes when the frame cache has
// let it go; a tile whose frame cannot be had keeps showing its picture type.
void MainWindow::onPictureThumbnailWanted(domain::PictureId pictureId)
{
    if (projectController != nullptr) {
        // The new thumbnail comes back through onPictureThumbnailRemade, which restores it in the
        // strip.
        projectController->requestPictureThumbnail(pictureId);
    }
}

void MainWindow::onPictureThumbnailRemade(const application::PictureThumbnail& thumbnail)
{
    if (pictureStrip != nullptr) {
        pictureStrip->restoreThumbnail(thumbnail);
    }
}

void MainWindow::onSelectedFrameReady(application::VideoFramePtr frame)
{
    if (!frame) {
        selectedFrame.reset();
        // Id 0 tells onSelectedFrameUnavailable that the picture is unknown, which gives the
        // shorter message.
        onSelectedFrameUnavailable(0, tr("Decoded frame is empty"));
        return;
    }
    // The frame's index is used as the picture id to look up the display index and metadata in A's
    // list.
    const domain::PictureInfo* picture = findPicture(projectController, static_cast<domain::PictureId>(frame->index));
    if (picture == nullptr) {
        onSelectedFrameUnavailable(static_cast<domain::PictureId>(frame->index), tr("Picture metadata is unavailable"));
        return;
    }
    // Kept before the viewer is tried. If the viewer refuses the frame, onSelectedFrameUnavailable
    // resets it again.
    selectedFrame = frame;
    const std::int64_t displayIndex = picture->displayIndex;
    if (frameViewer != nullptr) {
        frameViewer->setFrame(frame, displayIndex);
    }
    if (frameViewer == nullptr || !frameViewer->hasFrame()) {
        onSelectedFrameUnavailable(static_cast<domain::PictureId>(frame->index),
                                   frameViewer != nullptr ? frameViewer->statusMessage() : QString());
        return;
    }
    showLabelText(frameViewerStateLabel,
                  tr("Display %1  |  %2 x %3  |  %4  |  YUV/Y/U/V viewer")
                      .arg(decimal(displayIndex), QString::number(frame->width), QString::number(frame->height),
                           media::sampleFormatText(frame->bitDepth, frame->pixelFormatName, frame->colourRange)));
    // B follows A by display index, not by picture id, so both viewers show the same moment of the
    // two streams.
    selectBPictureByDisplayIndex(displayIndex);
    refreshWipeView();
    updateMetricSummary();
    updateQualityHeatmaps();
    updateActionStates();
}

void MainWindow::onSelectedFrameUnavailable(domain::PictureId pictureId, QString reason)
{
    selectedFrame.reset();
    // For example, id 42 gives "Frame unavailable for Picture ID 42: reason", while id 0 gives
    // "Frame unavailable: reason".
    const QString text = pictureId != 0 ? tr("Frame unavailable for Picture ID %1: %2").arg(decimal(pictureId), reason)
                                        : tr("Frame unavailable: %1").arg(reason);
    if (frameViewer != nullptr) {
        frameViewer->showFrameUnavailable(text);
        frameViewer->clearQualityHeatmap();
    }
    showLabelText(frameViewerStateLabel, text);
    updateActionStates();
}

void MainWindow::onTaskFinished(application::ProjectTaskSummary summary)
{
    const QString text = tr("Finished: decoded %1 picture(s) from %2 packet(s)")
                             .arg(QString::number(static_cast<qint64>(summary.picturesDecoded)),
                                  QString::number(static_cast<qint64>(summary.packetsRead)));
    showLabelText(taskStateLabel, text);
    showLabelText(pictureStateLabel,
                  tr("%1 picture(s)").arg(QString::number(static_cast<qint64>(summary.picturesDecoded))));
    showStatus(text);
    appendLog(text);
    noteDecodeDamage(summary.damage);
    notePassedOverTracks(summary.passedOverTracks);
    // The pairs are rebuilt at once with every decoded picture. Clearing the flag afterwards also
    // covers the case where rebuildComparePairs returned early without clearing it, so the
    // scheduled refresh does not rebuild them again.
    refreshComparePairModel();
    deferredComparePairRefresh = false;
    refreshAiEvidence(tr("Decode task finished"));
    updateActionStates();
}

// The user reads what happened; which part of the program said it stays in the log.
void MainWindow::onTaskError(application::ProjectTaskError error)
{
    resetViews();
    // The full record, including source, path, backend code and detail, goes only to the log. The
    // label and status bar show just the message.
    const QString logText =
        tr("%1: %2\nPath: %3\nBackend code: %4\n%5")
            .arg(error.source, error.message, error.path, QString::number(error.backendCode), error.detail);
    showLabelText(taskStateLabel, tr("Error: %1").arg(error.message));
    showStatus(error.message);
    noteOpenErrorInFallbackNotice();
    appendLog(logText);
    updateActionStates();
}

void MainWindow::onTaskCanceled()
{
    resetViews();
    const QString text = tr("HEVC task canceled");
    showLabelText(taskStateLabel, tr("Canceled"));
    showStatus(text);
    appendLog(text);
    updateActionStates();
}

// ---- Visible progress -----------------------------------------------------------------------

void MainWindow::showTaskProgress(bool busy)
{
    // The bar is created lazily on the first busy call. An idle call before that creates nothing.
    if (taskProgressBar == nullptr) {
        if (!busy) {
            return;
        }
        taskProgressBar = new QProgressBar(this);
        taskProgressBar->setObjectName(QStringLiteral("taskProgressBar"));
        // The picture count of a stream is not known before its end: a busy bar beside the count.
        taskProgressBar->setRange(0, 0);
        taskProgressBar->setMaximumWidth(160);
        statusBar()->addPermanentWidget(taskProgressBar);
        // The status bar reparents the bar in addPermanentWidget, so the button gets the status
        // bar as its parent too.
        auto* cancel = new QToolButton(taskProgressBar->parentWidget());
        cancel->setObjectName(QStringLiteral("taskProgressCancelButton"));
        // With the cancel action as its default action, the button mirrors that action's enabled
        // state and triggers it.
        cancel->setDefaultAction(actionCancelTask);
        statusBar()->addPermanentWidget(cancel);
        // The button lives only as long as the bar, so taskProgressCancelButton is checked for
        // null before it is used.
        connect(taskProgressBar, &QWidget::destroyed, cancel, &QObject::deleteLater);
        taskProgressCancelButton = cancel;
    }
    taskProgressBar->setVisible(busy);
    if (taskProgressCancelButton != nullptr) {
        taskProgressCancelButton->setVisible(busy);
    }
}

}  // namespace vexilo
