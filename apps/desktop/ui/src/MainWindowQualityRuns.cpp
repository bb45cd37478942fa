/*
 * Starts quality-metric runs over the picture pairs of the compare table and passes what the
 * quality service reports to the pair model, the chart, both viewers' heat maps, the metric
 * summary and the status texts. Each request handler gathers rows, and startQualityAnalysisForRows
 * turns them into one request per pair and hands them to the service. The service's result store
 * is the shared state: the pair model and chart read it directly once connectQualityService has
 * run, and the heat-map and summary updaters look up the selected pair's frame in it. The
 * service's results, finished and failed signals reach the window only through the connections
 * made in connectQualityService, so that call has to happen before any run starts.
 */
#include "vexilo/ui/MainWindow.h"

#include "QualityTexts.h"

#include "vexilo/application/ProjectController.h"
#include "vexilo/application/QualityAnalysisService.h"
#include "vexilo/models/ComparePicturePairModel.h"
#include "vexilo/views/FrameViewer.h"
#include "vexilo/views/QualityMetricChartWidget.h"

#include <QLabel>
#include <QTableView>

namespace vexilo {
namespace {

using application::QualityFrameSourceMode;

// Run labels are passed through tr() and appear in the run's messages, e.g. "Quality analysis
// started: selected pair".
constexpr const char* kSelectedPairLabel = "selected pair";
constexpr const char* kVisiblePairsLabel = "visible pairs";
constexpr const char* kQualityDetectLabel = "Quality Detect";
// Shown by optionalNumberText when a value is absent.
constexpr const char* kNotAvailable = "N/A";
// Every pair lacks a B picture once B is gone; the summary says why rather than blaming the pair.
constexpr const char* kNoBStreamSide = "B: no B stream opened";

// Formats an optional number in decimal, or returns N/A when it is empty; e.g. 42 gives "42" and
// an empty value gives "N/A".
QString optionalNumberText(const std::optional<std::int64_t>& value)
{
    return value ? QString::number(*value) : QString::fromLatin1(kNotAvailable);
}

}  // namespace

// The pair model and the chart get a pointer to the service's own store rather than copies of
// results, so each reads measured pairs from the same place; either widget may be missing, which
// the null checks allow.
void MainWindow::connectQualityService()
{
    const application::QualityResultStore* store = &qualityService->resultStore();
    if (comparePicturePairModel != nullptr) {
        comparePicturePairModel->setQualityResultStore(store);
    }
    if (qualityMetricChart != nullptr) {
        qualityMetricChart->setQualityResultStore(store);
    }
    connect(qualityService, &application::QualityAnalysisService::resultsReady, this,
            &MainWindow::onQualityResultsReady);
    connect(qualityService, &application::QualityAnalysisService::finished, this, &MainWindow::onQualityRunFinished);
    connect(qualityService, &application::QualityAnalysisService::runFailed, this, &MainWindow::onQualityRunFailed);
}

// Hands out the store's result collection directly, so callers read what the service has stored
// rather than a separate list.
const application::QualityResultStore::Results& MainWindow::measuredQualityPairs() const
{
    return qualityService->resultStore().results();
}

// Measures only the pair view's current row; with no valid current index the row list stays empty,
// and startQualityAnalysisForRows then only refreshes the summary and action states.
void MainWindow::onAnalyzeSelectedPairQualityRequested()
{
    std::vector<int> rows;
    if (comparePairView != nullptr && comparePairView->currentIndex().isValid()) {
        rows.push_back(comparePairView->currentIndex().row());
    }
    startQualityAnalysisForRows(std::move(rows), tr(kSelectedPairLabel), QualityFrameSourceMode::BoundedCache);
}

// Bounded-cache mode, like the selected-pair request, but over every pair row that
// visibleComparePairRows reports.
void MainWindow::onAnalyzeVisiblePairQualityRequested()
{
    startQualityAnalysisForRows(visibleComparePairRows(), tr(kVisiblePairsLabel), QualityFrameSourceMode::BoundedCache);
}

// A full-stream decode needs Analyze Stream to have run first; until then the hint goes to the
// quality status label and the task log, and no run starts.
void MainWindow::onAnalyzeFullStreamQualityRequested()
{
    if (!streamAnalysisReady) {
        const QString text = tr("Run Analyze Stream before Quality Detect");
        if (qualityMetricStatusLabel != nullptr) {
            qualityMetricStatusLabel->setText(text);
        }
        reportTaskMessage(text);
        return;
    }
    startQualityAnalysisForRows(allComparePairRows(), tr(kQualityDetectLabel), QualityFrameSourceMode::FullStreamDecode);
}

// This only asks the service to cancel; the message reports the request, and how the run ends is
// reported later through the service's signals.
void MainWindow::onCancelQualityAnalysisRequested()
{
    qualityService->requestCancel();
    reportTaskMessage(tr("Quality analysis cancellation requested"));
}

// A frame picked on the chart selects its pair row and then the A picture of that pair; a pair
// without an A picture changes only the row.
void MainWindow::onQualityMetricFrameActivated(std::int64_t frameIndex)
{
    selectComparePairRowForFrame(frameIndex);
    if (comparePicturePairModel == nullptr) {
        return;
    }
    const ComparePicturePair* pair = comparePicturePairModel->pairAt(comparePicturePairModel->rowForFrameIndex(frameIndex));
    if (pair != nullptr && pair->pictureIdA) {
        selectPictureById(*pair->pictureIdA);
    }
}

// Prefers the frame the side's viewer already holds when its index equals the requested picture
// ID, and otherwise asks that side's controller for its cached frame. A missing picture ID or
// controller yields an empty pointer, which still lets a request be built.
application::VideoFramePtr MainWindow::frameForQualityRequest(std::optional<domain::PictureId> pictureId,
                                                              bool sideA) const
{
    application::ProjectController* controller = sideA ? projectController : compareBProjectController;
    if (!pictureId || controller == nullptr) {
        return {};
    }
    const application::VideoFramePtr& shown = sideA ? selectedFrame : compareBSelectedFrame;
    return shown && shown->index == *pictureId ? shown : controller->cachedFrame(*pictureId);
}

// A run needs at least one row, the pair model and an attached reference YUV, and no other run may
// be in progress. Otherwise the summary and action states are refreshed and nothing starts.
void MainWindow::startQualityAnalysisForRows(std::vector<int> rows, const QString& label, QualityFrameSourceMode mode)
{
    const bool running = qualityService->isRunning();
    if (rows.empty() || comparePicturePairModel == nullptr || !referenceYuvSource || running) {
        updateMetricSummary();
        updateActionStates();
        return;
    }
    application::QualityAnalysisInput input;
    // Rows whose pairAt gives null are skipped; e.g. rows {3, 99} in a table of 50 pairs build a
    // single request, for row 3.
    for (const int row : rows) {
        const ComparePicturePair* pair = comparePicturePairModel->pairAt(row);
        if (pair == nullptr) {
            continue;
        }
        application::QualityPairRequest request;
        request.row = row;
        request.frameIndex = pair->frameIndex;
        request.referenceFrameIndex = pair->referenceFrameIndex;
        request.pictureIdA = pair->pictureIdA;
        request.pictureIdB = pair->pictureIdB;
        // Frames may be empty here; the request still carries the row, frame indices and picture
        // IDs of both sides.
        request.frameA = frameForQualityRequest(pair->pictureIdA, true);
        request.frameB = frameForQualityRequest(pair->pictureIdB, false);
        input.requests.push_back(std::move(request));
    }
    // If every row was skipped there is nothing to send, so this exits the same way as the guard
    // above.
    if (input.requests.empty()) {
        updateMetricSummary();
        updateActionStates();
        return;
    }
    // Safe to dereference because the guard above returned when no reference was attached.
    input.reference = *referenceYuvSource;
    input.mode = mode;
    // Each stream path is filled in only when its controller exists and has stream info; otherwise
    // the path keeps its default.
    if (projectController != nullptr && projectController->streamInfo()) {
        input.streamAPath = projectController->streamInfo()->sourcePath;
    }
    if (compareBProjectController != nullptr && compareBProjectController->streamInfo()) {
        input.streamBPath = compareBProjectController->streamInfo()->sourcePath;
    }
    // Only a full-stream Quality Detect clears the metrics already shown before it starts;
    // bounded-cache runs over selected or visible pairs leave them in place.
    if (mode == QualityFrameSourceMode::FullStreamDecode) {
        clearQualityMetrics();
        if (qualityMetricStatusLabel != nullptr) {
            qualityMetricStatusLabel->setText(tr("Quality Detect running..."));
        }
    }
    // The input is moved into the service and must not be used afterwards.
    qualityService->start(std::move(input), label);
    reportTaskMessage(tr("Quality analysis started: %1").arg(label));
    // The pairs it measures are pending now.
    updateMetricSummary();
    // The heat maps are refreshed along with the summary, so the selected pair's viewers match its
    // state as soon as the run starts.
    updateQualityHeatmaps();
}

// One batch of stored pairs: the model and the chart have followed the store already; what
// is left is the selected pair's heat maps and summary, the progress, and one evidence refresh.
void MainWindow::onQualityResultsReady(const QList<qint64>& frameIndices)
{
    // The heat maps and summary are redrawn only when this batch includes the selected pair's
    // frame. For example, with frame 12 selected, a batch of {10, 11} updates only the progress
    // and the deferred refresh.
    const ComparePicturePair* current = currentComparePair();
    if (current != nullptr && frameIndices.contains(current->frameIndex)) {
        updateQualityHeatmaps();
        updateMetricSummary();
    }
    showQualityRunProgress();
    deferredEvidenceStatus = tr("Quality metrics updated");
    scheduleDeferredRefresh();
}

// Said on the run's label and in the status bar, not in the log: one line per batch would bury it.
void MainWindow::showQualityRunProgress()
{
    // Built from the service's counters, e.g. "Quality Detect: 40 of 120 pairs measured".
    const QString text = tr("%1: %2 of %3 pairs measured")
                             .arg(qualityService->runLabel(), QString::number(qualityService->reportedPairCount()),
                                  QString::number(qualityService->requestedPairCount()));
    if (qualityMetricStatusLabel != nullptr) {
        qualityMetricStatusLabel->setText(text);
    }
    showStatus(text);
}

// The canceled flag only chooses the wording; both outcomes go through showQualityRunEnd.
void MainWindow::onQualityRunFinished(const QString& label, bool canceled)
{
    showQualityRunEnd(canceled ? tr("Quality analysis canceled: %1").arg(label)
                               : tr("Quality analysis finished: %1").arg(label));
}

// The text is laid out as message, bracketed code, then detail, e.g. "Read failed [io]: end of
// file".
void MainWindow::onQualityRunFailed(const application::QualityRunError& error)
{
    showQualityRunEnd(tr("%1 [%2]: %3").arg(error.message, error.code, error.detail));
}

// How a run ended stays on the run's label, the task label and the status bar until something
// else is reported, and goes to the log.
void MainWindow::showQualityRunEnd(const QString& text)
{
    if (qualityMetricStatusLabel != nullptr) {
        qualityMetricStatusLabel->setText(text);
    }
    reportTaskMessage(text);
    updateMetricSummary();
    updateQualityHeatmaps();
}

void MainWindow::stopQualityAnalysisThread()
{
    qualityService->stop();
}

// Returns null when the model or view is missing or no row is current; pairAt can also give null
// for a row it does not have.
const ComparePicturePair* MainWindow::currentComparePair() const
{
    if (comparePicturePairModel == nullptr || comparePairView == nullptr || !comparePairView->currentIndex().isValid()) {
        return nullptr;
    }
    return comparePicturePairModel->pairAt(comparePairView->currentIndex().row());
}

// The pair's heat maps, or, where it has none, a hint that says why.
void MainWindow::updateQualityHeatmaps()
{
    const ComparePicturePair* pair = currentComparePair();
    // Without a pair the picture shown has had nothing measured: its hint says so, not what it
    // said of the pair shown before.
    const application::QualityGap gap =
        pair != nullptr ? qualityService->gapOf(pair->frameIndex) : application::QualityGap::NotMeasured;
    // The hint depends both on the pair's gap and on whether a reference YUV is attached, so
    // attaching or detaching a reference changes it even when the pair stays the same.
    const QString remedy = qualityHeatmapRemedyText(gap, referenceYuvSource.has_value());
    const application::QualityPairResult* result =
        pair != nullptr ? qualityService->resultStore().find(pair->frameIndex) : nullptr;
    if (frameViewer != nullptr) {
        frameViewer->setQualityHeatmapRemedy(remedy);
        // Viewer A shows the result's A regions and viewer B its B regions. Without a stored
        // result both are cleared, and only the hint remains.
        result != nullptr ? frameViewer->setQualityHeatmap(result->regionsA, tr("A quality"))
                          : frameViewer->clearQualityHeatmap();
    }
    if (compareBFrameViewer != nullptr) {
        compareBFrameViewer->setQualityHeatmapRemedy(remedy);
        result != nullptr ? compareBFrameViewer->setQualityHeatmap(result->regionsB, tr("B quality"))
                          : compareBFrameViewer->clearQualityHeatmap();
    }
}

void MainWindow::updateMetricSummary()
{
    // Without these widgets there is nowhere to show a summary, so it returns without touching
    // anything.
    if (metricSummaryLabel == nullptr || comparePicturePairModel == nullptr || comparePairView == nullptr) {
        return;
    }
    const ComparePicturePair* pair = currentComparePair();
    if (pair == nullptr) {
        metricSummaryLabel->setText(tr("No picture pair selected"));
        return;
    }
    // A single empty optional that lives for the whole program, so metricsA and metricsB can bind
    // by reference in both branches of the conditional without copying the measured metrics.
    static const std::optional<media::FrameQualityMetrics> kNotMeasured;
    const application::QualityPairResult* result = qualityService->resultStore().find(pair->frameIndex);
    const auto& metricsA = result != nullptr ? result->metricsA : kNotMeasured;
    const auto& metricsB = result != nullptr ? result->metricsB : kNotMeasured;
    const application::QualityGap gap = qualityService->gapOf(pair->frameIndex);
    const bool referenceAttached = referenceYuvSource.has_value();
    // Eight placeholders: the frame, reference frame, both picture IDs, the reference state, the
    // winner line, then A's and B's quality. When no B stream is open, the B part gives the reason
    // instead of a per-pair verdict.
    metricSummaryLabel->setText(
        tr("Frame %1  |  Ref frame %2\nA Picture ID: %3  |  B Picture ID: %4\n%5\n%6\n\n%7\n\n%8")
            .arg(QString::number(pair->frameIndex), optionalNumberText(pair->referenceFrameIndex),
                 optionalNumberText(pair->pictureIdA), optionalNumberText(pair->pictureIdB),
                 referenceYuvSource ? tr("Reference YUV attached") : tr("No reference YUV attached"),
                 winnerSummaryText(metricsA, metricsB),
                 sideQualityText(QStringLiteral("A"), pair->pictureIdA.has_value(), metricsA, gap, referenceAttached),
                 hasCompareBStream() ? sideQualityText(QStringLiteral("B"), pair->pictureIdB.has_value(), metricsB,
                                                       gap, referenceAttached)
                                     : tr(kNoBStreamSide)));
}

}  // namespace vexilo
