// Stream analysis commands, the analysis signals of the stream A controller, and what the
// per-picture views show while the selected picture's analysis is missing, loading or loaded.
#include "vexilo/ui/MainWindow.h"

#include "MainWindowFlowSupport.h"

#include "vexilo/application/AnalysisTaskService.h"
#include "vexilo/application/ProjectController.h"
#include "vexilo/models/BlockInfoModel.h"
#include "vexilo/models/ComparePicturePairModel.h"
#include "vexilo/models/InspectorModel.h"
#include "vexilo/models/PictureTableModel.h"
#include "vexilo/models/SliceTableModel.h"
#include "vexilo/models/StreamStatisticsModel.h"
#include "vexilo/models/SyntaxTreeModel.h"
#include "vexilo/views/FrameViewer.h"
#include "vexilo/views/PictureStripWidget.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTableView>
#include <QTreeView>

#include <array>
#include <unordered_map>

namespace vexilo {

using application::PictureAnalysisStatus;
using flow::decimal;
using flow::showLabelText;

// One row of what the per-picture views show for an analysis status. A null text stands for the
// message that came with the status.
struct PictureAnalysisDisplay {
    // The label is a Qt argument template: showPictureAnalysisDisplay passes the message as %2
    // only when the label contains "%2". Otherwise it passes just the picture id, so a message is
    // never shown for labels without that marker.
    const char* inspectorLabel;  // %1 picture id, %2 the message
    // Text for the value column of the single "Picture analysis" inspector row. A null pointer
    // makes textOr put the status message there instead.
    const char* value;
    // Condition, status and semantics fill the remaining columns of that inspector row. They are
    // never null in the tables below, so they are converted directly.
    const char* condition;
    const char* status;
    const char* semantics;
    // The detail and state that Block Info shows under flow::kBlockInfoTitle. The detail may be
    // null and then reads as the message; the state is always given.
    const char* blockInfoDetail;
    const char* blockInfoState;
    // Passed to showPictureAnalysisStatus for the syntax views. A null message falls back to the
    // status message, as the other nullable fields do.
    const char* syntaxMessage;
    const char* syntaxStatus;
    // Checked first in showPictureAnalysisDisplay, so every text below lands on views that have
    // already been emptied.
    bool resetViews;      // drop the analysis and clear tree, slices, syntax views and overlays first
    // When false, Block Info keeps its current contents and only its message line changes.
    bool clearBlockInfo;  // clear Block Info before its message
};

namespace {

using Display = PictureAnalysisDisplay;

// Field name of the single inspector row written both by showPictureAnalysisDisplay and by
// onAnalysisError, so both paths replace the same row.
const QString kPictureAnalysisField = QStringLiteral("Picture analysis");
// Shared by kSelectionUnavailable and kStatusNone, so a missing analysis reads the same whether it
// is found on selection or reported by a status change.
constexpr const char* kNoAnalysisLabel = "Picture ID: %1\nNo analysis loaded. Use Tools > Analyze Stream.";
// Shared by kSelectionPending and kStatusPending for the same reason.
constexpr const char* kLoadingAnalysisLabel = "Picture ID: %1\nLoading analysis...";

// On a new selection, by the status the controller already knows.
constexpr Display kSelectionPending{kLoadingAnalysisLabel, "loading", "Repository async picture payload", "pending",
                                    "Waiting for AnalysisRepository; frame viewer remains usable", "Loading analysis",
                                    "pending", "Loading analysis...", "pending", false, false};
// The selection rows carry every text themselves: onPictureSelectionChanged passes an empty
// message, so a null field here would show nothing.
constexpr Display kSelectionIndexReady{"Picture ID: %1\nAnalysis available; loading details...", "loading details",
                                       "Repository picture cache exists", "pending",
                                       "The per-picture payload is being loaded asynchronously",
                                       "Loading structure details", "pending", "Loading syntax details...", "pending",
                                       false, false};
// Chosen on selection for None, Failed and any status other than Pending and IndexReady. None of
// the selection rows resets views, because onPictureSelectionChanged has already cleared them.
constexpr Display kSelectionUnavailable{kNoAnalysisLabel, "N/A",
                                        "Analyze Stream has not produced a cache entry for this picture",
                                        "unavailable",
                                        "Run Analyze Stream or Reanalyze to populate NAL/Slice/RPS/DPB views",
                                        "Hover shows fallback grid", "fallback", "No analysis loaded", "unavailable",
                                        false, false};

// On a status change of the selected picture.
constexpr Display kStatusFailed{"Picture ID: %1\nAnalysis failed: %2", nullptr, "Repository picture payload", "failed",
                                "The cache entry could not be loaded or was rejected", nullptr, "failed", nullptr,
                                "failed", true, true};
// Unlike the selection rows, these status-change rows leave the value, Block Info detail and
// syntax message null, so the controller's message for the status appears there.
constexpr Display kStatusIndexReady{"Picture ID: %1\nAnalysis index ready; loading details...", nullptr,
                                    "Repository cache index", "ready",
                                    "Per-picture syntax payload is loading asynchronously", nullptr, "ready", nullptr,
                                    "pending", false, false};
// Pending after a status change shows the same label as on selection but keeps the current views;
// only Failed and None reset.
constexpr Display kStatusPending{kLoadingAnalysisLabel, nullptr, "Repository async picture payload", "pending",
                                 "Waiting for per-picture analysis data", nullptr, "pending", nullptr, "pending", false,
                                 false};
// Also the row for any status the switch in statusChangeDisplay does not name.
// onPictureAnalysesForgotten uses it with the no-cache message to wipe the selected picture's
// views.
constexpr Display kStatusNone{kNoAnalysisLabel, nullptr, "No repository cache entry for this picture", "unavailable",
                              "Run Analyze Stream or Reanalyze to populate syntax views", nullptr, "unavailable",
                              nullptr, "unavailable", true, true};

// Maps the status known at selection time to its row. Failed is not distinguished here and reads
// as unavailable, like None.
const Display& selectionDisplay(PictureAnalysisStatus status)
{
    switch (status) {
    case PictureAnalysisStatus::Pending:
        return kSelectionPending;
    case PictureAnalysisStatus::IndexReady:
        return kSelectionIndexReady;
    default:
        return kSelectionUnavailable;
    }
}

// Maps a status reported for the selected picture to its row; every status outside Failed,
// IndexReady and Pending falls to kStatusNone.
const Display& statusChangeDisplay(PictureAnalysisStatus status)
{
    switch (status) {
    case PictureAnalysisStatus::Failed:
        return kStatusFailed;
    case PictureAnalysisStatus::IndexReady:
        return kStatusIndexReady;
    case PictureAnalysisStatus::Pending:
        return kStatusPending;
    default:
        return kStatusNone;
    }
}

// Falls back to the status message whenever a table field is null. For example,
// kStatusFailed.value with message "bad header" yields "bad header".
QString textOr(const char* text, const QString& message) { return text != nullptr ? QString::fromUtf8(text) : message; }

// True when the document holds any block-level record: CTUs, CUs, PUs, TUs or motion vectors.
// autoAnalyzeCurrentPictureStructure requests a structure pass only when this is false.
bool hasStructure(const analysis::StreamAnalysis& document)
{
    return !document.ctus.empty() || !document.cus.empty() || !document.pus.empty() || !document.tus.empty() ||
           !document.motionVectors.empty();
}

// Names the project state for the backend status dialog by indexing on the enum's underlying
// value, so the array must follow the enumerators' order.
QString projectStateName(application::ProjectState state)
{
    static constexpr std::array<const char*, 6> kNames{"Empty", "Opening", "Ready", "Analyzing", "Cancelling",
                                                       "Closing"};
    // Any value at or past the six names, say index 6, reads as "Error" instead of indexing out of
    // range.
    const auto index = static_cast<std::size_t>(state);
    return QString::fromLatin1(index < kNames.size() ? kNames[index] : "Error");
}

}  // namespace

// ---- Commands -------------------------------------------------------------------------------

void MainWindow::onAnalyzeStreamRequested()
{
    // Each command slot here only forwards to the project controller and does nothing while no
    // controller is set.
    if (projectController != nullptr) {
        projectController->analyzeStream();
    }
}

void MainWindow::onAnalyzeCurrentPictureStructureRequested()
{
    if (projectController != nullptr) {
        projectController->analyzeCurrentPictureStructure();
    }
}

void MainWindow::onCancelAnalysisRequested()
{
    if (projectController != nullptr) {
        projectController->cancelAnalysis();
    }
}

void MainWindow::onReanalyzeStreamRequested()
{
    if (projectController != nullptr) {
        projectController->reanalyzeStream();
    }
}

void MainWindow::onClearAnalysisCacheRequested()
{
    if (projectController != nullptr) {
        projectController->clearAnalysisCache();
    }
}

// Reports whether the backend is compiled in and the project state in a modal dialog; this touches
// no analysis state.
void MainWindow::onBackendStatusRequested()
{
    const QString backend = application::ProjectController::isBackendAvailable()
                                ? tr("FFmpeg backend available")
                                : tr("Backend unavailable: FFmpeg support disabled");
    // With no controller the dialog reports the Empty state.
    const application::ProjectState state =
        projectController != nullptr ? projectController->state() : application::ProjectState::Empty;
    QMessageBox::information(this, tr("Backend Status"),
                             tr("%1\nProject state: %2").arg(backend, projectStateName(state)), QMessageBox::Ok);
}

// ---- Stream analysis ------------------------------------------------------------------------

void MainWindow::dropPictureAnalysis()
{
    // Drops the selected picture's document together with the id it belongs to, so the two never
    // disagree about which picture is held.
    pictureAnalysis.reset();
    pictureAnalysisPictureId.reset();
}

// Forgets the stream-level document and the picture document but leaves the picture strip and the
// statistics model as they are; onAnalysisCanceled relies on that.
void MainWindow::forgetStreamAnalysis()
{
    streamAnalysisReady = false;
    streamAnalysis.reset();
    dropPictureAnalysis();
}

// A new run or an emptied cache: the strip's references and the statistics' analysis go too.
void MainWindow::forgetStreamAnalysisViews()
{
    // The strip and statistics are cleared after the in-memory analysis, so no view keeps showing
    // results of a run that is gone.
    forgetStreamAnalysis();
    if (pictureStrip != nullptr) {
        pictureStrip->clearAnalysis();
    }
    if (streamStatisticsModel != nullptr) {
        streamStatisticsModel->clearStreamAnalysis();
    }
}

// Also empties the set of pictures already given an automatic structure pass, so each picture may
// get one again once analysis returns, and forgets the noted analysis errors.
void MainWindow::forgetEveryAnalysisView()
{
    forgetStreamAnalysisViews();
    autoStructureRequestedPictures.clear();
    forgetAnalysisErrors();
}

// Clearing first keeps block data of an earlier picture or run from showing under the new message.
void MainWindow::showFreshBlockInfoMessage(const QString& detail, const QString& state)
{
    if (blockInfoModel != nullptr) {
        blockInfoModel->clear();
        blockInfoModel->showMessage(flow::kBlockInfoTitle, detail, state);
    }
}

// Empties the tree, the slice table and the inspector only. The held picture analysis and the
// frame viewer's overlays are left to the callers.
void MainWindow::clearPictureObjectViews()
{
    if (syntaxTreeModel != nullptr) {
        syntaxTreeModel->clear();
    }
    if (sliceTableModel != nullptr) {
        sliceTableModel->clear();
    }
    if (inspectorModel != nullptr) {
        inspectorModel->clear();
    }
}

// Sets analysisRunAnnounced so that onAnalysisError can tell whether the status bar still reads as
// running, and puts Block Info in a pending state for the new run.
void MainWindow::onAnalysisStarted(qulonglong /*generation*/, QString taskId)
{
    reportTaskMessage(tr("Analysis started: %1").arg(taskId));
    analysisRunAnnounced = true;
    forgetStreamAnalysisViews();
    showFreshBlockInfoMessage(tr("Analysis running"), QStringLiteral("pending"));
    refreshAiEvidence(tr("Analysis started"));
    updateActionStates();
}

// Marks the stream analysis ready and clears the announced flag; the document itself arrives
// through onStreamAnalysisLoaded.
void MainWindow::onAnalysisFinished(qulonglong generation)
{
    reportTaskMessage(tr("Analysis finished: generation %1").arg(decimal(static_cast<std::uint64_t>(generation))));
    analysisRunAnnounced = false;
    streamAnalysisReady = true;
    refreshAiEvidence(tr("Analysis finished"));
    updateActionStates();
}

// Uses forgetStreamAnalysis rather than forgetStreamAnalysisViews, so the strip and statistics
// keep what they showed, while any picture may again get an automatic structure pass.
void MainWindow::onAnalysisCanceled(qulonglong generation)
{
    reportTaskMessage(tr("Analysis canceled: generation %1").arg(decimal(static_cast<std::uint64_t>(generation))));
    analysisRunAnnounced = false;
    forgetStreamAnalysis();
    autoStructureRequestedPictures.clear();
    showFreshBlockInfoMessage(tr("Canceled"), QStringLiteral("idle"));
    refreshAiEvidence(tr("Analysis canceled"));
    updateActionStates();
}

// An emptied cache resets everything analysis-related, including the recorded auto-structure
// requests and the noted errors.
void MainWindow::onAnalysisCacheCleared(qulonglong generation)
{
    reportTaskMessage(tr("Analysis cache cleared: generation %1").arg(decimal(static_cast<std::uint64_t>(generation))));
    forgetEveryAnalysisView();
    showFreshBlockInfoMessage(tr("Analysis cache cleared"), QStringLiteral("idle"));
    refreshAiEvidence(tr("Analysis cache cleared"));
    updateActionStates();
}

// The service keeps no analysis of any picture any more: no row, tile, overlay, statistic or
// inspector may go on showing one until it is loaded again.
void MainWindow::onPictureAnalysesForgotten(qulonglong /*generation*/)
{
    // Besides the shared reset, the per-picture status text of every table row is cleared.
    forgetEveryAnalysisView();
    if (pictureTableModel != nullptr) {
        pictureTableModel->clearAnalysisStatuses();
    }
    // Only a selected picture has views to update. With no controller or no selection, the
    // per-picture views are left to whatever the reset above did.
    const std::optional<domain::PictureId> selected =
        projectController != nullptr ? projectController->selectedPictureId() : std::nullopt;
    if (selected) {
        // kStatusNone resets views and Block Info, then fills the inspector and syntax status with
        // the no-cache message.
        showPictureAnalysisDisplay(statusChangeDisplay(PictureAnalysisStatus::None), *selected,
                                   QString::fromLatin1(application::kNoCachedPictureAnalysisStatus));
    }
    refreshAiEvidence(tr("Picture analyses dropped"));
    updateActionStates();
}

// Unlike clearPictureObjectViews, this drops the held picture document and the frame viewer's
// overlays and leaves the inspector as it is.
void MainWindow::clearSelectedPictureAnalysisViews()
{
    dropPictureAnalysis();
    if (syntaxTreeModel != nullptr) {
        syntaxTreeModel->clear();
    }
    if (sliceTableModel != nullptr) {
        sliceTableModel->clear();
    }
    clearPictureSyntaxViews();
    if (frameViewer != nullptr) {
        frameViewer->clearAnalysis();
    }
}

// Reports an analysis error in the task label and the log, may end the status bar's "started"
// state, and, with a picture selected, swaps every per-picture view for the error.
void MainWindow::onAnalysisError(application::AnalysisTaskError error)
{
    if (projectController != nullptr && projectController->isOpeningThroughAnalyzer()) {
        // During an open that goes through the analyzer, the fallback notice is shown as well.
        showAnalyzerFallbackNotice(error);
    }
    // With a picture id, code "E1", picture 7 and message "bad" give "E1 for Picture ID 7: bad".
    // Without one they give "E1: bad".
    const QString text = error.pictureId ? tr("%1 for Picture ID %2: %3")
                                               .arg(error.code, decimal(static_cast<std::uint64_t>(*error.pictureId)),
                                                    error.message)
                                         : QStringLiteral("%1: %2").arg(error.code, error.message);
    showLabelText(taskStateLabel, text);
    // The log also gets the error detail, which the label leaves out.
    appendLog(QStringLiteral("%1\n%2").arg(text, error.detail));
    // A run the status bar said had started, and which this error ended, must not go on reading
    // as started there; an open that falls back says so itself.
    if (analysisRunAnnounced && projectController != nullptr && !projectController->isAnalysisCancellable() &&
        !projectController->isOpeningThroughAnalyzer()) {
        // The flag is cleared here, and the error text replaces the "started" message in the
        // status bar.
        analysisRunAnnounced = false;
        showStatus(text);
    }

    const std::optional<domain::PictureId> selected =
        projectController != nullptr ? projectController->selectedPictureId() : std::nullopt;
    if (selected) {
        // The selected picture's document, overlays, tree and slices go, and so do the strip's
        // analysis marks for every picture.
        clearSelectedPictureAnalysisViews();
        if (pictureStrip != nullptr) {
            pictureStrip->clearAnalysis();
        }
        // A code containing "unavailable" (for example "backend_unavailable") is shown as
        // "unsupported"; every other code is shown as "failed".
        const QString state = error.code.contains(QStringLiteral("unavailable")) ? QStringLiteral("unsupported")
                                                                                 : QStringLiteral("failed");
        showLabelText(inspectorStateLabel, tr("Picture ID: %1\nAnalysis unavailable: %2")
                                               .arg(decimal(static_cast<std::uint64_t>(*selected)), error.message));
        if (inspectorModel != nullptr) {
            inspectorModel->showSingleRow(kPictureAnalysisField, error.message, tr("Analyzer Worker / Repository"),
                                          state,
                                          error.detail.isEmpty() ? tr("No analysis cache was loaded") : error.detail);
        }
        showFreshBlockInfoMessage(error.message, state);
        // The syntax views always read "failed", even when the inspector and Block Info say
        // "unsupported".
        showPictureAnalysisStatus(error.message, QStringLiteral("failed"));
    }
    refreshAiEvidence(tr("Analysis error"));
    updateActionStates();
}

// Said in the log only: no analysis, status or view changed, and nothing waits for the worker.
void MainWindow::onAnalyzerWorkerExited(const application::AnalysisTaskError& error)
{
    // Only logs the message and detail; no state or view is touched.
    appendLog(tr("%1 while no analysis was running; every picture keeps its analysis, and the next analysis starts "
                 "the worker again\n%2")
                  .arg(error.message, error.detail));
}

void MainWindow::onStreamAnalysisLoaded(qulonglong /*generation*/, application::StreamAnalysisPtr analysis)
{
    // Shared with the repository that read it; an absent document reads as an empty one.
    streamAnalysis = analysis ? std::move(analysis) : std::make_shared<const analysis::StreamAnalysis>();
    // Setting ready here lets autoAnalyzeCurrentPictureStructure below run, even when
    // onAnalysisFinished has not arrived yet.
    streamAnalysisReady = true;
    if (streamStatisticsModel != nullptr) {
        streamStatisticsModel->setStreamAnalysis(streamAnalysis);
    }
    if (pictureTableModel != nullptr) {
        // The table rows learn the decode index, DTS and POC of every picture from the stream
        // document at once.
        refinePictureRows(*pictureTableModel, *streamAnalysis, tr("Stream analysis loaded"));
    }
    noteStreamAnalysisErrors(*streamAnalysis);
    refreshAiEvidence(tr("Stream analysis loaded"));
    if (streamStatisticsView != nullptr) {
        // Expands only the first level of the statistics tree.
        streamStatisticsView->expandToDepth(1);
    }
    // If the selected picture's own document is already held and lacks blocks, the structure pass
    // can start right away.
    autoAnalyzeCurrentPictureStructure(tr("Stream analysis loaded"));
}

// Frame packets of the analyzer road carry no decode index, DTS or POC; the stream document
// knows them for every picture at once, so the rows need not wait for each picture's payload.
// Its pictures name the analyzer's own identities: they meet the rows by display index. The pair
// table and the evidence follow the refined rows.
void MainWindow::refinePictureRows(PictureTableModel& table, const analysis::StreamAnalysis& stream,
                                   const QString& evidenceStatus)
{
    const std::vector<domain::PictureInfo>& pictures = table.pictures();
    std::unordered_map<std::int64_t, domain::PictureId> pictureByDisplayIndex;
    pictureByDisplayIndex.reserve(pictures.size());
    for (const domain::PictureInfo& picture : pictures) {
        // try_emplace keeps the first picture for each display index, so a later row with a
        // duplicate index is never matched.
        pictureByDisplayIndex.try_emplace(picture.displayIndex, picture.id);
    }
    for (const analysis::PictureAnalysisSummary& summary : stream.pictures) {
        // A summary without a display index, or with one no row has, refines nothing.
        const auto found = summary.displayIndex ? pictureByDisplayIndex.find(*summary.displayIndex)
                                                : pictureByDisplayIndex.end();
        if (found != pictureByDisplayIndex.end()) {
            analysis::PictureAnalysisSummary rebound = summary;
            // The copy takes the row's project id in place of the analyzer's identity, so
            // updatePicture finds the row it is meant for.
            rebound.pictureId = static_cast<std::uint64_t>(found->second);
            table.updatePicture(rebound);
            // Failed completeness also marks the row failed, beyond updating its fields.
            if (summary.completeness == analysis::PictureCompleteness::Failed) {
                table.markPictureFailed(found->second);
            }
        }
    }
    deferRefreshOfRefinedPictures(evidenceStatus);
}

// A picture's own document names the project's pictures: it refines the rows it names, those the
// stream document could not meet by display index among them.
void MainWindow::refinePictureRowsOfPayload(PictureTableModel& table, const analysis::StreamAnalysis& payload,
                                            const QString& evidenceStatus)
{
    // The payload's summaries already carry project ids, so each one goes straight to
    // updatePicture with no display-index match.
    for (const analysis::PictureAnalysisSummary& summary : payload.pictures) {
        table.updatePicture(summary);
    }
    deferRefreshOfRefinedPictures(evidenceStatus);
}

// The pair rows and the evidence describe the pictures as the tables hold them; every picture's
// document arrives on its own, so they follow on the timer that gathers arriving pictures.
void MainWindow::deferRefreshOfRefinedPictures(const QString& evidenceStatus)
{
    // The flags are read later by the deferred refresh. A second call before the timer fires only
    // overwrites the evidence status, so the last caller's status is the one reported.
    deferredComparePairRefresh = true;
    deferredEvidenceStatus = evidenceStatus;
    scheduleDeferredRefresh();
}

// ---- Per-picture analysis -------------------------------------------------------------------

void MainWindow::onPictureAnalysisLoaded(application::PictureAnalysisPayload payload)
{
    // Shared as it came: the document was made final on the job thread that read it.
    const std::shared_ptr<const analysis::StreamAnalysis> document =
        payload.analysis ? std::move(payload.analysis) : std::make_shared<const analysis::StreamAnalysis>();
    // The strip takes every arriving document, including pictures loaded ahead that are not
    // selected.
    if (pictureStrip != nullptr) {
        pictureStrip->setAnalysis(*document);
    }
    if (pictureTableModel != nullptr) {
        refinePictureRowsOfPayload(*pictureTableModel, *document, tr("Picture analysis loaded"));
    }
    // Errors are noted for every payload, even one that returns below; the count is used only if
    // the picture is shown.
    const int pictureErrors = notePictureAnalysisErrors(payload.pictureId, *document);
    // A picture loaded ahead lacks the stream's records the views below show; selecting it asks
    // for a complete payload of its own.
    if (projectController == nullptr || projectController->selectedPictureId() != payload.pictureId ||
        payload.extent != analysis::PayloadExtent::Complete) {
        // Strip, rows and error notes have already taken this payload; the per-picture views keep
        // what they show.
        return;
    }
    const domain::PictureId pictureId = payload.pictureId;
    // Keeping the document with its id lets onPictureSelectionChanged hold on to it when the same
    // picture is reselected, and lets the auto-structure check confirm it belongs to the
    // selection.
    pictureAnalysis = document;
    pictureAnalysisPictureId = pictureId;
    // For picture 12 with 3 NAL units, 2 slices, 4 references and 5 DPB entries this reads
    // "Picture ID: 12", "Analysis ready", then "NALs: 3  Slices: 2  Refs: 4  DPB: 5".
    QString ready = tr("Picture ID: %1\nAnalysis ready\nNALs: %2  Slices: %3  Refs: %4  DPB: %5")
                        .arg(decimal(static_cast<std::uint64_t>(pictureId)),
                             QString::number(document->nalUnits.size()), QString::number(document->slices.size()),
                             QString::number(document->referencePictures.size()),
                             QString::number(document->dpbSnapshotEntries.size()));
    if (pictureErrors > 0) {
        ready += tr("\nErrors: %1 (see the log)").arg(pictureErrors);
    }
    showLabelText(inspectorStateLabel, ready);
    if (syntaxTreeModel != nullptr) {
        syntaxTreeModel->setAnalysis(document);
    }
    if (sliceTableModel != nullptr) {
        sliceTableModel->setAnalysis(document);
    }
    if (inspectorModel != nullptr) {
        inspectorModel->setAnalysis(document);
    }
    if (blockInfoModel != nullptr) {
        blockInfoModel->setAnalysis(document);
        // Block Info gets the document first and then a "ready" prompt, so hovering the frame can
        // look blocks up at once.
        blockInfoModel->showMessage(flow::kBlockInfoTitle, tr("Hover over the decoded frame"),
                                    QStringLiteral("ready"));
    }
    if (frameViewer != nullptr) {
        frameViewer->setAnalysis(document);
    }
    applyPictureAnalysis(document, pictureId);
    if (inspectorModel != nullptr) {
        // Explaining the picture comes after setAnalysis, when the inspector already holds the
        // document it explains from.
        inspectorModel->explainPicture(pictureId);
    }
    if (syntaxTreeView != nullptr) {
        // Only the top level of the syntax tree is expanded.
        syntaxTreeView->expandToDepth(0);
    }
    refreshAiEvidence(tr("Picture analysis loaded"));
    // Runs last, once pictureAnalysis and its id name this picture, which is what the
    // auto-structure check needs.
    autoAnalyzeCurrentPictureStructure(tr("Picture analysis loaded"));
}

// Requests at most one structure pass per picture, and only when stream analysis is ready, no
// analysis is busy, the selected picture is IndexReady and its loaded document has no blocks.
void MainWindow::autoAnalyzeCurrentPictureStructure(const QString& reason)
{
    if (projectController == nullptr || !streamAnalysisReady || projectController->isAnalysisBusy()) {
        return;
    }
    const std::optional<domain::PictureId> selected = projectController->selectedPictureId();
    // A picture already in the set is skipped, so repeated loads of the same picture never trigger
    // repeated passes until the set is cleared.
    if (!selected || autoStructureRequestedPictures.contains(*selected) ||
        projectController->pictureAnalysisStatus(*selected) != PictureAnalysisStatus::IndexReady) {
        return;
    }
    // Only the picture's own document, once loaded, tells that the cache lacks its blocks; the
    // one pass of an open usually gave them, and a run for a picture not read yet is wasted.
    if (!pictureAnalysis || pictureAnalysisPictureId != selected || hasStructure(*pictureAnalysis)) {
        return;
    }
    // The id is recorded before the request, so a load that arrives while the pass runs does not
    // ask again.
    autoStructureRequestedPictures.insert(*selected);
    const QString pictureText = decimal(static_cast<std::uint64_t>(*selected));
    appendLog(tr("Auto analyzing current picture structure for Block Info: Picture ID %1 (%2)").arg(pictureText, reason));
    showLabelText(inspectorStateLabel, tr("Picture ID: %1\nAnalyzing structure metadata for Block Info...").arg(pictureText));
    // This is the same request the menu command sends for the current picture.
    projectController->analyzeCurrentPictureStructure();
}

// Applies one table row to the inspector label, the inspector row, Block Info and the syntax
// status, in that order.
void MainWindow::showPictureAnalysisDisplay(const PictureAnalysisDisplay& display, domain::PictureId pictureId,
                                            const QString& message)
{
    // Reset happens before any text is written, so the messages below are not wiped by it.
    if (display.resetViews) {
        clearSelectedPictureAnalysisViews();
    }
    const QString pictureText = decimal(static_cast<std::uint64_t>(pictureId));
    const QString label = QString::fromUtf8(display.inspectorLabel);
    showLabelText(inspectorStateLabel,
                  label.contains(QStringLiteral("%2")) ? label.arg(pictureText, message) : label.arg(pictureText));
    if (inspectorModel != nullptr) {
        inspectorModel->showSingleRow(kPictureAnalysisField, textOr(display.value, message),
                                      QString::fromUtf8(display.condition), QString::fromUtf8(display.status),
                                      QString::fromUtf8(display.semantics));
    }
    const QString blockInfoDetail = textOr(display.blockInfoDetail, message);
    const QString blockInfoState = QString::fromUtf8(display.blockInfoState);
    // With clearBlockInfo the earlier block data goes; otherwise only the message and state
    // change.
    if (display.clearBlockInfo) {
        showFreshBlockInfoMessage(blockInfoDetail, blockInfoState);
    } else if (blockInfoModel != nullptr) {
        blockInfoModel->showMessage(flow::kBlockInfoTitle, blockInfoDetail, blockInfoState);
    }
    showPictureAnalysisStatus(textOr(display.syntaxMessage, message), QString::fromUtf8(display.syntaxStatus));
}

// Resets every per-picture view to a loading state, shows what the known status says, and syncs
// the strip and the compare pair row to the new picture.
void MainWindow::onPictureSelectionChanged(domain::PictureId pictureId)
{
    // Frame selections in both viewers belong to the previous picture and are dropped.
    selectedFrame.reset();
    compareBSelectedFrame.reset();
    // Reselecting the picture whose document is held keeps that document, although its views are
    // cleared below.
    if (pictureAnalysisPictureId != pictureId) {
        dropPictureAnalysis();
    }
    // Quality heatmaps in both the main and the compare B viewers are cleared.
    for (FrameViewer* viewer : {frameViewer, compareBFrameViewer}) {
        if (viewer != nullptr) {
            viewer->clearQualityHeatmap();
        }
    }
    clearPictureObjectViews();
    showFreshBlockInfoMessage(tr("Loading picture"), QStringLiteral("pending"));
    clearPictureSyntaxViews();
    if (frameViewer != nullptr) {
        frameViewer->clearAnalysis();
    }
    if (pictureStrip != nullptr) {
        pictureStrip->setCurrentPicture(pictureId);
    }
    // Without a controller the status reads as None, which shows the "no analysis" row.
    const PictureAnalysisStatus status =
        projectController != nullptr ? projectController->pictureAnalysisStatus(pictureId)
                                     : PictureAnalysisStatus::None;
    // The empty message is never shown, since every selection row has all its texts.
    showPictureAnalysisDisplay(selectionDisplay(status), pictureId, QString());
    showLabelText(frameViewerStateLabel,
                  tr("Loading Picture ID %1...").arg(decimal(static_cast<std::uint64_t>(pictureId))));
    if (projectController != nullptr) {
        // Finds the picture's display index by a linear scan and stops at the first match. A
        // picture missing from the list leaves the compare pair selection unchanged.
        for (const domain::PictureInfo& picture : projectController->pictures()) {
            if (picture.id == pictureId) {
                selectComparePairRowForFrame(picture.displayIndex);
                break;
            }
        }
    }
    refreshAiEvidence(tr("Picture selection changed"));
}

void MainWindow::onPictureAnalysisStatusChanged(application::PictureAnalysisState state)
{
    if (pictureTableModel != nullptr) {
        // Every picture's row records the message, selected or not.
        pictureTableModel->setAnalysisStatus(state.pictureId, state.message);
    }
    const bool selected = projectController != nullptr && projectController->selectedPictureId() == state.pictureId;
    // Index ready after the details are shown must not replace them with a loading notice.
    const bool detailsShown = (syntaxTreeModel != nullptr && syntaxTreeModel->rowCount() > 0) ||
                              (sliceTableModel != nullptr && sliceTableModel->rowCount() > 0);
    // IndexReady arriving after the details are shown is skipped, so they are not replaced; every
    // other status, Failed included, replaces the views.
    if (selected && !(state.status == PictureAnalysisStatus::IndexReady && detailsShown)) {
        showPictureAnalysisDisplay(statusChangeDisplay(state.status), state.pictureId, state.message);
    }
    // Action states follow every status change, even for unselected pictures.
    updateActionStates();
}

void MainWindow::onPictureSelectionCleared()
{
    // Views are reset only when the controller is browsable; otherwise only the evidence and the
    // action states are refreshed.
    if (flow::controllerIsBrowsable(projectController)) {
        showLabelText(inspectorStateLabel, flow::kNoPictureSelected);
        clearPictureObjectViews();
        if (blockInfoModel != nullptr) {
            blockInfoModel->showMessage(flow::kBlockInfoTitle, flow::kNoPictureSelected, QStringLiteral("idle"));
        }
        clearPictureSyntaxViews();
        if (pictureStrip != nullptr) {
            pictureStrip->setCurrentPicture(std::nullopt);
        }
        showLabelText(frameViewerStateLabel, flow::kNoPictureSelected);
        if (frameViewer != nullptr) {
            frameViewer->clearAnalysis();
            // Overlays are cleared before the frame, and the frame is replaced by the no-selection
            // text.
            frameViewer->clearFrame(flow::kNoPictureSelected);
        }
    }
    refreshAiEvidence(tr("Picture selection cleared"));
    updateActionStates();
}

// ---- Navigation from the tree and the slice list --------------------------------------------

void MainWindow::explainObjectFromNavigation(const std::optional<analysis::StableId>& objectId,
                                             const std::optional<domain::PictureId>& pictureId)
{
    // An object id is explained in the inspector and marked in the viewer; a picture id also
    // selects that picture.
    if (objectId) {
        if (inspectorModel != nullptr) {
            inspectorModel->explainObject(*objectId);
        }
        // A selection that the viewer itself locked is marked there already; marking it again
        // would end the lock the user just made.
        if (frameViewer != nullptr && !lockingFromViewer) {
            frameViewer->setSelectedObject(*objectId);
        }
    }
    if (pictureId) {
        selectPictureFromNavigation(*pictureId);
    }
}

void MainWindow::onSyntaxTreeCurrentChanged(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    // An invalid index, such as one from a cleared model, is ignored.
    if (current.isValid() && syntaxTreeModel != nullptr) {
        explainObjectFromNavigation(syntaxTreeModel->objectIdAt(current), syntaxTreeModel->pictureIdAt(current));
    }
}

void MainWindow::onSliceCurrentRowChanged(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    // The slice table is looked up by row only, so any column of a row leads to the same slice.
    if (current.isValid() && sliceTableModel != nullptr) {
        explainObjectFromNavigation(sliceTableModel->sliceIdAt(current.row()),
                                    sliceTableModel->pictureIdAt(current.row()));
    }
}

void MainWindow::selectPictureFromNavigation(domain::PictureId pictureId)
{
    // A navigation signal raised while selectPictureById runs comes back here and stops, which
    // prevents a selection loop.
    if (syncingPictureSelection) {
        return;
    }
    {
        // The rollback restores the flag's previous value when the block ends.
        const QScopedValueRollback<bool> syncing(syncingPictureSelection, true);
        selectPictureById(pictureId);
    }
    // The controller is asked only when its selection differs, so choosing the picture already
    // selected starts no second selection-change round.
    if (projectController != nullptr && projectController->selectedPictureId() != pictureId) {
        projectController->selectPicture(pictureId);
    }
}

void MainWindow::selectComparePairRowForFrame(qint64 frameIndex)
{
    if (comparePairView == nullptr || comparePicturePairModel == nullptr || comparePairView->selectionModel() == nullptr) {
        return;
    }
    const int row = comparePicturePairModel->rowForFrameIndex(frameIndex);
    // A frame index with no pair row, shown by a negative row, leaves the compare pair selection
    // as it was.
    if (row < 0) {
        return;
    }
    // The flag stays set while the selection changes, so the pair view's selection handler can
    // tell this change came from code.
    const QScopedValueRollback<bool> syncing(syncingComparePairSelection, true);
    const QModelIndex index = comparePicturePairModel->index(row, 0);
    // ClearAndSelect with Rows makes the whole row the only selection and its first cell the
    // current index.
    comparePairView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
    comparePairView->scrollTo(index, QAbstractItemView::EnsureVisible);
}

}  // namespace vexilo
