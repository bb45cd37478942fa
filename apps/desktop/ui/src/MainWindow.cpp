/*
 * The program's main window: it builds the actions, menus, toolbar, central viewers and docks,
 * then drives two project controllers, A for the stream being studied and B for a second stream
 * used in A/B compare, plus a quality analysis service. Controller signals arrive in slots that
 * update labels, models and frame viewers, and most of those slots end by recomputing every
 * action's enabled state from both controllers. The chosen compare mode lives in the checked state
 * of four actions, while the mode actually shown falls back to A only whenever no B stream is
 * open. Geometry, dock state, splitter sizes, compare mode and wipe ratio are saved on close and
 * restored at construction, with a default dock layout as the fallback.
 */
#include "vexilo/ui/MainWindow.h"

#include "MainWindowFlowSupport.h"
#include "MainWindowLayoutConstants.h"
#include "vexilo/application/QualityAnalysisService.h"
#include "WindowLayoutSettings.h"

#include "vexilo/ai/AiChatPanel.h"
#include "vexilo/application/ProjectController.h"
#include "vexilo/models/BlockInfoModel.h"
#include "vexilo/models/ComparePicturePairModel.h"
#include "vexilo/models/InspectorModel.h"
#include "vexilo/models/PictureStatisticsModel.h"
#include "vexilo/models/PictureSyntaxModel.h"
#include "vexilo/models/PictureTableModel.h"
#include "vexilo/models/SliceTableModel.h"
#include "vexilo/models/StreamStatisticsModel.h"
#include "vexilo/models/SyntaxTreeModel.h"
#include "vexilo/views/CompareWipeViewer.h"
#include "vexilo/views/FrameViewer.h"
#include "vexilo/views/PictureStripWidget.h"
#include "vexilo/views/QualityMetricChartWidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <array>

namespace vexilo {
namespace {

using namespace layout;

using application::ProjectController;
using application::ProjectState;

// Default window size in pixels; defaultWindowSize shrinks it to the screen's available area.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
// Passed to both saveState and restoreState; Qt's restoreState refuses a state stored under
// another version, and restoreWindowSettings then falls back to the default dock layout.
constexpr int kDockStateVersion = 3;
constexpr std::int32_t kWorkerStartTimeoutMs = 3000;
constexpr std::int32_t kWorkerControlTimeoutMs = 3000;
// 300000 ms is five minutes, far longer than the other worker timeouts because this one covers a
// whole analysis run.
constexpr std::int32_t kWorkerAnalyzeTimeoutMs = 300000;
constexpr std::int32_t kWorkerShutdownTimeoutMs = 2000;
// The four mode numbers index the compare actions array in applyCompareViewerMode and are the
// clamp range there, so their order must match that array; they are also what the layout settings
// store.
constexpr int kCompareModeAOnly = 0;
constexpr int kCompareModeBOnly = 1;
constexpr int kCompareModeSideBySide = 2;
constexpr int kCompareModeWipe = 3;
// Page indexes of compareViewerStack: the side-by-side splitter is page 0 and the wipe viewer page
// 1.
constexpr int kWipePage = 1;
constexpr int kSideBySidePage = 0;

// Shown in the B viewer, passed through tr at the point of use, once the B stream is cleared.
const char* const kOpenBForCompareText = "Open B stream for A/B compare";
// A smaller frame cache, so that window tests reach beyond it with streams of a few dozen small
// pictures; a positive decimal number of bytes, anything else keeps the default.
constexpr const char* kFrameCacheBytesVariable = "VEXILO_DESKTOP_TEST_FRAME_CACHE_BYTES";

// An unset variable reads as an empty string, so toULongLong reports failure and the default is
// used; "0" parses but fails the positive check, and "4194304" gives a cache of 4194304 bytes.
std::uint64_t frameCacheBytes()
{
    bool ok = false;
    const qulonglong bytes = qEnvironmentVariable(kFrameCacheBytesVariable).toULongLong(&ok);
    return ok && bytes > 0 ? bytes : application::kDefaultFrameCacheBytes;
}

// Both controllers get options built by this one function: the frame cache size above, the worker
// timeouts, an empty worker program, argument list and cache root, and the analyzer worker turned
// on.
application::ProjectControllerOptions defaultControllerOptions()
{
    application::ProjectControllerOptions options;
    options.frameCacheBytes = frameCacheBytes();
    application::AnalyzerWorkerClientOptions& worker = options.analysisOptions.worker;
    worker.workerProgram.clear();
    worker.workerArguments.clear();
    worker.startTimeoutMs = kWorkerStartTimeoutMs;
    worker.controlTimeoutMs = kWorkerControlTimeoutMs;
    worker.analyzeTimeoutMs = kWorkerAnalyzeTimeoutMs;
    worker.shutdownTimeoutMs = kWorkerShutdownTimeoutMs;
    options.analysisOptions.cacheRoot.clear();
    options.useAnalyzerWorker = true;
    return options;
}

// A null controller reads as Empty, so callers need no null check of their own.
ProjectState stateOf(const ProjectController* controller)
{
    return controller != nullptr ? controller->state() : ProjectState::Empty;
}

bool hasTask(const ProjectController* controller)
{
    return controller != nullptr && controller->hasActiveTask();
}

// A linear search over the handful of states given inline at each call.
bool isOneOf(ProjectState state, std::initializer_list<ProjectState> states)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

void setLabelText(QLabel* label, const QString& text)
{
    if (label != nullptr) {
        label->setText(text);
    }
}

// The display index of a decoded picture; 0 when the controller does not list it.
qint64 displayIndexOf(const ProjectController& controller, domain::PictureId pictureId)
{
    // Scans the controller's whole picture list on every call, so the cost grows with the number
    // of decoded pictures.
    const std::vector<domain::PictureInfo>& pictures = controller.pictures();
    const auto found = std::find_if(pictures.begin(), pictures.end(),
                                    [pictureId](const domain::PictureInfo& picture) { return picture.id == pictureId; });
    return found != pictures.end() ? found->displayIndex : 0;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // The window is sized before docks exist; restoreWindowSettings later replaces this with the
    // stored geometry or the default layout.
    setWindowTitle(tr("Vexilo Desktop"));
    setObjectName(QStringLiteral("mainWindow"));
    resize(defaultWindowSize());
    setDockNestingEnabled(true);

    // Created before the docks, since connectQualityService below wires it to views that
    // createDocks has just built.
    qualityService = new application::QualityAnalysisService(this);
    qualityService->setObjectName(QStringLiteral("qualityAnalysisService"));
    createActions();
    createMenus();
    createMainToolBar();
    createCentralWidget();
    createDocks();
    connectQualityService();

    // The controllers are made after all views, so the connect functions and the first
    // updateActionStates find every action and widget in place.
    projectController = new ProjectController(this, defaultControllerOptions());
    projectController->setObjectName(QStringLiteral("projectController"));
    compareBProjectController = new ProjectController(this, defaultControllerOptions());
    compareBProjectController->setObjectName(QStringLiteral("compareBProjectController"));
    connectProjectController();
    connectCompareBProjectController();

    createStatusBar();
    // updateActionStates and restoreWindowSettings come last: the restore fills docks that
    // createDocks made and applies a compare mode that reads the compare actions, viewers and B's
    // state.
    showStatus(QString::fromLatin1(kNoProjectText));
    updateActionStates();
    restoreWindowSettings();
}

MainWindow::~MainWindow()
{
    // The quality thread is stopped before either controller shuts down, and the held analyses and
    // reference source are released only after both have.
    stopQualityAnalysisThread();
    for (ProjectController* controller : {projectController, compareBProjectController}) {
        if (controller != nullptr) {
            // Nothing a controller says while it shuts down may reach a half-destroyed window.
            QObject::disconnect(controller, nullptr, this, nullptr);
            controller->shutdown();
        }
    }
    pictureAnalysis.reset();
    streamAnalysis.reset();
    referenceYuvSource.reset();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Unlike the destructor, this shuts down only A's controller and leaves its signals connected,
    // so A's slots may still run during the shutdown; B is shut down in the destructor.
    stopQualityAnalysisThread();
    if (projectController != nullptr) {
        projectController->shutdown();
    }
    // Saved before the base class handles the event, while every dock and splitter still has its
    // shown state.
    saveWindowSettings();
    QMainWindow::closeEvent(event);
}

void MainWindow::connectProjectController()
{
    ProjectController* a = projectController;
    // Each A signal goes straight to the slot of the matching name; the worker-exit signal is the
    // one routed through a lambda.
    connect(a, &ProjectController::stateChanged, this, &MainWindow::onProjectStateChanged);
    connect(a, &ProjectController::taskStarted, this, &MainWindow::onTaskStarted);
    connect(a, &ProjectController::taskProgress, this, &MainWindow::onTaskProgress);
    connect(a, &ProjectController::streamReady, this, &MainWindow::onStreamReady);
    connect(a, &ProjectController::pictureBatchDecoded, this, &MainWindow::onPictureBatchDecoded);
    connect(a, &ProjectController::pictureThumbnailReady, this, &MainWindow::onPictureThumbnailReady);
    connect(a, &ProjectController::pictureThumbnailRemade, this, &MainWindow::onPictureThumbnailRemade);
    connect(a, &ProjectController::picturesCompleted, this, &MainWindow::onPicturesCompleted);
    connect(a, &ProjectController::pictureSelectionChanged, this, &MainWindow::onPictureSelectionChanged);
    connect(a, &ProjectController::pictureSelectionCleared, this, &MainWindow::onPictureSelectionCleared);
    connect(a, &ProjectController::selectedFrameReady, this, &MainWindow::onSelectedFrameReady);
    connect(a, &ProjectController::selectedFrameUnavailable, this, &MainWindow::onSelectedFrameUnavailable);
    connect(a, &ProjectController::taskFinished, this, &MainWindow::onTaskFinished);
    connect(a, &ProjectController::taskError, this, &MainWindow::onTaskError);
    connect(a, &ProjectController::taskCanceled, this, &MainWindow::onTaskCanceled);
    connect(a, &ProjectController::analysisStarted, this, &MainWindow::onAnalysisStarted);
    connect(a, &ProjectController::analysisFinished, this, &MainWindow::onAnalysisFinished);
    connect(a, &ProjectController::analysisCanceled, this, &MainWindow::onAnalysisCanceled);
    connect(a, &ProjectController::analysisCacheCleared, this, &MainWindow::onAnalysisCacheCleared);
    connect(a, &ProjectController::pictureAnalysesForgotten, this, &MainWindow::onPictureAnalysesForgotten);
    connect(a, &ProjectController::streamAnalysisLoaded, this, &MainWindow::onStreamAnalysisLoaded);
    connect(a, &ProjectController::pictureAnalysisStatusChanged, this, &MainWindow::onPictureAnalysisStatusChanged);
    connect(a, &ProjectController::pictureAnalysisLoaded, this, &MainWindow::onPictureAnalysisLoaded);
    connect(a, &ProjectController::analysisError, this, &MainWindow::onAnalysisError);
    connect(a, &ProjectController::analyzerWorkerExited, this,
            [this](const application::AnalysisTaskError& error) { onAnalyzerWorkerExited(error); });
}

void MainWindow::connectCompareBProjectController()
{
    // B's signals reach a narrower set of handlers: progress, thumbnails, selection and analysis
    // lifecycle signals of B are not connected at all, so B never moves the progress bar.
    ProjectController* b = compareBProjectController;
    connect(b, &ProjectController::stateChanged, this, [this](ProjectState state) { onCompareBStateChanged(state); });
    connect(b, &ProjectController::taskStarted, this,
            [this](const QString& sourcePath) { appendLog(tr("Started B stream task: %1").arg(sourcePath)); });
    connect(b, &ProjectController::streamReady, this,
            [this](const domain::StreamInfo& info) { onCompareBStreamReady(info); });
    connect(b, &ProjectController::pictureBatchDecoded, this,
            [this](application::PictureInfoBatch pictures) { onCompareBPictureBatchDecoded(std::move(pictures)); });
    connect(b, &ProjectController::picturesCompleted, this,
            [this](const application::PictureInfoBatch& pictures) { onCompareBPicturesCompleted(pictures); });
    connect(b, &ProjectController::streamAnalysisLoaded, this,
            [this](qulonglong, const application::StreamAnalysisPtr& analysis) {
                onCompareBStreamAnalysisLoaded(analysis);
            });
    connect(b, &ProjectController::pictureAnalysisLoaded, this,
            [this](const application::PictureAnalysisPayload& payload) { onCompareBPictureAnalysisLoaded(payload); });
    connect(b, &ProjectController::selectedFrameReady, this,
            [this](const application::VideoFramePtr& frame) { onCompareBSelectedFrameReady(frame); });
    connect(b, &ProjectController::selectedFrameUnavailable, this,
            [this](domain::PictureId, const QString& reason) { onCompareBSelectedFrameUnavailable(reason); });
    connect(b, &ProjectController::taskFinished, this,
            [this](const application::ProjectTaskSummary& summary) { onCompareBTaskFinished(summary); });
    connect(b, &ProjectController::taskError, this,
            [this](const application::ProjectTaskError& error) { onCompareBTaskError(error); });
    connect(b, &ProjectController::taskCanceled, this, [this] { onCompareBTaskCanceled(); });
}

// ---- Layout persistence -------------------------------------------------------------------

void MainWindow::saveWindowSettings()
{
    WindowLayoutSettings layout;
    layout.geometry = saveGeometry();
    layout.dockState = saveState(kDockStateVersion);
    // A splitter that was never built leaves its stored state empty, which restoreSplitter then
    // sees at the next start.
    if (frameViewerSplitter != nullptr) {
        layout.frameViewerSplitter = frameViewerSplitter->saveState();
    }
    if (sideBySideViewerSplitter != nullptr) {
        layout.sideBySideViewerSplitter = sideBySideViewerSplitter->saveState();
    }
    // The saved mode is the chosen one from the checked actions, not the shown one, so a
    // side-by-side choice made with no B stream open still comes back next time.
    layout.compareViewerMode = currentCompareViewerMode();
    if (compareWipeViewer != nullptr) {
        layout.compareWipeRatio = compareWipeViewer->wipeRatio();
    }
    // A default QSettings, so the storage place follows the application's organization and name.
    QSettings settings;
    layout.write(settings);
}

void MainWindow::restoreWindowSettings()
{
    QSettings settings;
    const WindowLayoutSettings layout = WindowLayoutSettings::read(settings);
    // Both blobs must be present; the && chain skips restoreGeometry when either is missing, and a
    // failing restoreState still counts as no layout, even though the geometry may already have
    // been applied.
    const bool restored = !layout.geometry.isEmpty() && !layout.dockState.isEmpty() && restoreGeometry(layout.geometry)
                          && restoreState(layout.dockState, kDockStateVersion);
    // A splitter takes only the sizes of a stored state, and only of one its own kind wrote:
    // restoreState would also apply a foreign state's orientation, handle width and collapsing.
    if (restored) {
        // A's splitter sizes are trusted only together with a dock state that was restored;
        // otherwise applyDefaultDockLayout sets the splitter defaults.
        restoreSplitter(frameViewerSplitter, layout.frameViewerSplitter, kFrameViewerSplitterDefaults);
    } else {
        applyDefaultDockLayout();
    }
    // B's side-by-side splitter is restored in both branches, so stored sizes win over the
    // defaults the default layout has just applied.
    restoreSplitter(sideBySideViewerSplitter, layout.sideBySideViewerSplitter, kSideBySideSplitterDefaults);
    if (compareWipeViewer != nullptr) {
        // The ratio and mode are applied after the branch, so stored values also override the
        // defaults applyDefaultDockLayout set.
        compareWipeViewer->setWipeRatio(layout.compareWipeRatio);
    }
    applyCompareViewerMode(layout.compareViewerMode);
}

void MainWindow::applyDefaultDockLayout()
{
    // Resized first, so the docks below are arranged within the default size.
    resize(defaultWindowSize());
    // Adding each dock again moves it back to its default area even if the user had moved, tabbed
    // or floated it; the metrics and log docks then share the bottom area side by side.
    addDockWidget(Qt::LeftDockWidgetArea, streamPictureDock);
    addDockWidget(Qt::RightDockWidgetArea, inspectorDock);
    addDockWidget(Qt::RightDockWidgetArea, aiAssistantDock);
    addDockWidget(Qt::BottomDockWidgetArea, qualityMetricsDock);
    splitDockWidget(qualityMetricsDock, logTaskDock, Qt::Horizontal);
    const std::array<QDockWidget*, 5> docks{streamPictureDock, inspectorDock, aiAssistantDock, logTaskDock,
                                            qualityMetricsDock};
    // All five docks are docked again before any is shown.
    for (QDockWidget* dock : docks) {
        dock->setFloating(false);
    }
    for (QDockWidget* dock : docks) {
        dock->show();
    }
    mainToolBar->show();
    splitDockWidget(inspectorDock, aiAssistantDock, Qt::Horizontal);
    // Docks moved one by one in a shown window pass through an arrangement taller than the
    // default (Block Info above the AI Assistant), which the window grew to hold and keeps as its
    // minimum until its layout runs again: that is done now, so that it can shrink back.
    layout()->activate();
    resize(defaultWindowSize());
    // Requested widths in pixels; Qt fits them into the space each dock area really has.
    resizeDocks({streamPictureDock, inspectorDock, aiAssistantDock}, {260, 300, 320}, Qt::Horizontal);
    resizeDocks({qualityMetricsDock, logTaskDock}, {840, 420}, Qt::Horizontal);
    // Splitter defaults, wipe ratio and A-only mode are reset together with the docks, so Reset
    // Layout restores the whole central area.
    if (frameViewerSplitter != nullptr) {
        applySplitterDefaults(*frameViewerSplitter, kFrameViewerSplitterDefaults);
    }
    if (sideBySideViewerSplitter != nullptr) {
        applySplitterDefaults(*sideBySideViewerSplitter, kSideBySideSplitterDefaults);
    }
    if (compareWipeViewer != nullptr) {
        compareWipeViewer->setWipeRatio(WindowLayoutSettings::kDefaultWipeRatio);
    }
    applyCompareViewerMode(kCompareModeAOnly);
}

// The default size, on a screen smaller than that the screen's available size.
QSize MainWindow::defaultWindowSize() const
{
    // boundedTo takes the smaller value per dimension: on an available area of 1366 by 720 the
    // window becomes 1280 by 720.
    const QSize size(kWindowWidth, kWindowHeight);
    const QScreen* shownOn = screen();
    // Before the window is placed on a screen the plain default is returned.
    return shownOn != nullptr ? size.boundedTo(shownOn->availableGeometry().size()) : size;
}

// The status bar goes back to what the project last reported: the task label keeps that text,
// "No project opened" while there is none.
void MainWindow::onResetLayoutRequested()
{
    QSettings settings;
    // The stored layout is removed as well, so the next start also begins with the default layout.
    WindowLayoutSettings::remove(settings);
    applyDefaultDockLayout();
    showStatus(taskStateLabel != nullptr ? taskStateLabel->text() : QString::fromLatin1(kNoProjectText));
}

// ---- Action enabling and view resets ------------------------------------------------------

void MainWindow::updateActionStates()
{
    // Recomputes every action's enabled state from both controllers, the quality service and the
    // current views; slots call it after almost any change, so it must stay cheap and have no side
    // effects on the projects.
    const ProjectState sA = stateOf(projectController);
    const ProjectState sB = stateOf(compareBProjectController);
    const bool taskA = hasTask(projectController);
    const bool taskB = hasTask(compareBProjectController);
    // A stream can only be opened while its controller is Empty or in Error.
    const bool canOpenA = isOneOf(sA, {ProjectState::Empty, ProjectState::Error});
    const bool canOpenB = isOneOf(sB, {ProjectState::Empty, ProjectState::Error});
    // Closing is offered while either controller is in any state other than Empty or Closing.
    const bool projectOpen = !isOneOf(sA, {ProjectState::Empty, ProjectState::Closing})
                             || !isOneOf(sB, {ProjectState::Empty, ProjectState::Closing});
    // A task can be cancelled while it is not already being cancelled or closed; the cancel action
    // also covers a running quality analysis.
    const bool taskCancellable = (taskA && !isOneOf(sA, {ProjectState::Cancelling, ProjectState::Closing}))
                                 || (taskB && !isOneOf(sB, {ProjectState::Cancelling, ProjectState::Closing}));
    const bool aActive = isOneOf(sA, {ProjectState::Ready, ProjectState::Analyzing});
    const bool analysisBusy = projectController != nullptr && projectController->isAnalysisBusy();
    // A reopen's load or a cache wipe keeps the analysis commands busy, but is no run to cancel.
    const bool analysisCancellable = projectController != nullptr && projectController->isAnalysisCancellable();
    const bool qualityRunning = qualityService != nullptr && qualityService->isRunning();
    const bool hasPairs = comparePicturePairModel != nullptr && comparePicturePairModel->rowCount() > 0;
    const bool pairSelected = comparePairView != nullptr && comparePairView->currentIndex().isValid();
    // Quality detection needs an analyzed stream A, an attached reference YUV and at least one
    // compare pair, and never starts while a run is going on.
    const bool qualityStartable = streamAnalysisReady && referenceYuvSource.has_value() && hasPairs && !qualityRunning;
    // With no current index the row is -1, so pictureValid is false. With 10 rows and row 9
    // current, First and Previous are enabled and Next and Last are not.
    const int row = pictureView != nullptr ? pictureView->currentIndex().row() : -1;
    const int rows = pictureTableModel != nullptr ? pictureTableModel->rowCount() : 0;
    const bool pictureValid = aActive && row >= 0 && row < rows;
    const bool frameA = frameViewer != nullptr && frameViewer->hasFrame();
    const bool frameB = compareBFrameViewer != nullptr && compareBFrameViewer->hasFrame();
    // Zoom follows the viewer the zoom commands act on: B's only while B-only mode is shown, A's
    // otherwise.
    const bool zoomable = shownCompareViewerMode() == kCompareModeBOnly ? frameB : frameA;

    // Actions not yet created are null and skipped by the loop below, so this table can run at any
    // point during construction.
    const std::pair<QAction*, bool> rules[] = {
        {actionOpenHevc, canOpenA && !taskA && ProjectController::isBackendAvailable()},
        {actionOpenCompareB,
         compareBProjectController != nullptr && canOpenB && !taskB && ProjectController::isBackendAvailable()},
        {actionAttachReferenceYuv, !taskA && !taskB && !qualityRunning},
        {actionCloseProject, projectOpen},
        {actionFirstPicture, pictureValid && row > 0},
        {actionPreviousPicture, pictureValid && row > 0},
        {actionNextPicture, pictureValid && row + 1 < rows},
        {actionLastPicture, pictureValid && row + 1 < rows},
        {actionFitToWindow, zoomable},
        {actionActualSize, zoomable},
        {actionZoomIn, zoomable},
        {actionZoomOut, zoomable},
        {actionCombinedComponents, frameA || frameB},
        {actionLumaComponent, frameA || frameB},
        {actionUComponent, frameA || frameB},
        {actionVComponent, frameA || frameB},
        {actionCtuOverlay, frameA},
        {actionCuOverlay, frameA},
        {actionTuOverlay, frameA},
        {actionPuOverlay, frameA},
        {actionQpMapOverlay, frameA},
        {actionMotionVectorOverlay, frameA},
        {actionQualityHeatmapOverlay, frameA || frameB},
        {actionCompareAOnly, true},
        {actionCompareBOnly, true},
        {actionCompareSideBySide, true},
        {actionCompareWipe, true},
        {actionCancelTask, taskCancellable || qualityRunning},
        {actionAnalyzeStream, aActive && !analysisBusy},
        {actionReanalyzeStream, aActive && !analysisBusy},
        {actionAnalyzeCurrentPictureStructure, pictureValid && !analysisBusy},
        {actionCancelAnalysis, analysisCancellable},
        {actionClearAnalysisCache, (aActive || sA == ProjectState::Error) && !analysisBusy},
        {actionAnalyzeSelectedPairQuality, qualityStartable && pairSelected},
        {actionAnalyzeVisiblePairQuality, qualityStartable},
        {actionAnalyzeFullStreamQuality, qualityStartable},
        {actionCancelQualityAnalysis, qualityRunning},
    };
    for (const auto& [action, enabled] : rules) {
        if (action != nullptr) {
            action->setEnabled(enabled);
        }
    }
    updateCompareGroupVisibility();
    // Progress follows the action states, since its cancel button borrows one of the cancel
    // actions.
    updateTaskProgress();
}

// The bar runs exactly while the open of stream A or an analysis run goes on, and its button
// cancels that one: a run that failed or ended leaves nothing on screen that looks busy.
void MainWindow::updateTaskProgress()
{
    // A counts as busy while opening, analyzing or cancelling; B's tasks are not considered here.
    const bool opening =
        isOneOf(stateOf(projectController), {ProjectState::Opening, ProjectState::Analyzing, ProjectState::Cancelling});
    const bool analysing = projectController != nullptr && projectController->isAnalysisCancellable();
    showTaskProgress(opening || analysing);
    // While A is busy the button cancels A's task, otherwise A's analysis run; it is reassigned
    // only when that choice changes.
    QAction* cancels = opening ? actionCancelTask : actionCancelAnalysis;
    if (taskProgressCancelButton != nullptr && cancels != nullptr &&
        taskProgressCancelButton->defaultAction() != cancels) {
        taskProgressCancelButton->setDefaultAction(cancels);
    }
}

void MainWindow::updateCompareGroupVisibility()
{
    const ProjectState sB = stateOf(compareBProjectController);
    // B counts as active once it leaves Empty or while it still has a task, such as its first
    // open.
    const bool bActive = compareBProjectController != nullptr
                         && (sB != ProjectState::Empty || compareBProjectController->hasActiveTask());
    const bool showB = compareBOpenRequested || bActive;
    const bool hasReference = referenceYuvSource.has_value();
    if (compareBGroup != nullptr) {
        compareBGroup->setVisible(showB);
    }
    if (comparePairGroup != nullptr) {
        // Pairs are shown both for A/B compare and for comparing A against a reference YUV.
        comparePairGroup->setVisible(showB || hasReference);
    }
    if (referenceYuvGroup != nullptr) {
        referenceYuvGroup->setVisible(hasReference);
    }
}

void MainWindow::resetViews()
{
    const QString noProject = QString::fromLatin1(kNoProjectText);
    // Every piece of per-project state held by the window is dropped here, before the views that
    // show it are cleared.
    selectedFrame.reset();
    compareBSelectedFrame.reset();
    streamAnalysisReady = false;
    streamAnalysis.reset();
    pictureAnalysis.reset();
    pictureAnalysisPictureId.reset();
    autoStructureRequestedPictures.clear();

    // The selection is cleared before the picture model empties, so no selection is left pointing
    // at rows about to go.
    if (pictureView != nullptr && pictureView->selectionModel() != nullptr) {
        pictureView->selectionModel()->clear();
    }
    if (pictureTableModel != nullptr) {
        pictureTableModel->clear();
    }
    forgetAnalysisErrors();
    // The reference goes before the pair model is refreshed and the quality metrics are forgotten,
    // so both see that no reference is attached.
    referenceYuvSource.reset();
    setLabelText(referenceYuvStateLabel, tr("No reference YUV attached"));
    refreshComparePairModel();
    forgetQualityMetrics();
    setLabelText(metricSummaryLabel, tr("No quality metrics computed"));
    clearPictureObjectViews();
    showFreshBlockInfoMessage(tr("No project"), QStringLiteral("idle"));
    clearPictureSyntaxViews();
    frameViewer->clearAnalysis();
    frameViewer->clearFrame(noProject);
    // The wipe view shows copies of the viewers' pictures, so it must let go of A's as well.
    refreshWipeView();
    if (pictureStrip != nullptr) {
        pictureStrip->clear();
    }
    setLabelText(frameViewerStateLabel, noProject);
    setLabelText(streamStateLabel, noProject);
    if (streamStatisticsModel != nullptr) {
        streamStatisticsModel->clear();
    }
    refreshAiEvidence(noProject);
    for (QLabel* label : {pictureStateLabel, inspectorStateLabel, taskStateLabel}) {
        setLabelText(label, noProject);
    }
    // The status bar is reset only when A is really Empty; in other states it keeps what the
    // controller last reported.
    if (stateOf(projectController) == ProjectState::Empty) {
        showStatus(noProject);
    }
}

void MainWindow::clearQualityMetrics()
{
    if (qualityService != nullptr) {
        // Both this and forgetQualityMetrics end by clearing heatmaps, the summary, the hints and
        // the AI evidence through showQualityMetricsGone.
        qualityService->clearResults();  // the pair model and the chart follow the store
    }
    showQualityMetricsGone();
}

void MainWindow::forgetQualityMetrics()
{
    if (qualityService != nullptr) {
        qualityService->forgetResults();
    }
    showQualityMetricsGone();
}

void MainWindow::showQualityMetricsGone()
{
    // Heatmaps are removed from both viewers, since metrics can be drawn over either side.
    for (FrameViewer* viewer : {frameViewer, compareBFrameViewer}) {
        if (viewer != nullptr) {
            viewer->clearQualityHeatmap();
        }
    }
    setLabelText(qualityMetricStatusLabel, tr("Run Analyze Stream, then Quality Detect"));
    // The summary and the hints say the figures are gone now, not when another pair is chosen.
    updateMetricSummary();
    updateQualityHeatmaps();
    refreshAiEvidence(tr("Quality metrics cleared"));
}

void MainWindow::clearCompareBStream()
{
    // B's frame, the quality metrics, labels, viewer and pairs are dropped, then the wipe view is
    // refreshed so it lets go of B's picture and the B group is shown or hidden again.
    compareBSelectedFrame.reset();
    clearQualityMetrics();
    setLabelText(compareBStreamStateLabel, tr("No B stream opened"));
    setLabelText(compareBPictureStateLabel, tr("B pictures: N/A"));
    clearCompareBViewer(tr(kOpenBForCompareText));
    refreshComparePairModel();
    refreshWipeView();
    updateCompareGroupVisibility();
    refreshAiEvidence(tr("B stream cleared"));
}

void MainWindow::clearPictureSyntaxViews()
{
    for (PictureSyntaxModel* model :
         {nalSyntaxModel, vpsSyntaxModel, spsSyntaxModel, ppsSyntaxModel, seiSyntaxModel, pictureSliceSyntaxModel}) {
        if (model != nullptr) {
            model->clear();
        }
    }
    if (pictureStatisticsModel != nullptr) {
        pictureStatisticsModel->clear();
    }
}

// ---- Compare views --------------------------------------------------------------------------

int MainWindow::currentCompareViewerMode() const
{
    // Without the compare actions the mode reads as A only.
    if (actionCompareWipe == nullptr || actionCompareSideBySide == nullptr || actionCompareBOnly == nullptr) {
        return kCompareModeAOnly;
    }
    // Wipe takes precedence over side by side, which takes precedence over B only; with none of
    // these checked the mode is A only.
    if (actionCompareWipe->isChecked()) {
        return kCompareModeWipe;
    }
    if (actionCompareSideBySide->isChecked()) {
        return kCompareModeSideBySide;
    }
    return actionCompareBOnly->isChecked() ? kCompareModeBOnly : kCompareModeAOnly;
}

bool MainWindow::hasCompareViewers() const
{
    // All four widgets are needed before any mode can be shown.
    return compareViewerStack != nullptr && sideBySideViewerSplitter != nullptr && frameViewer != nullptr
           && compareBFrameViewer != nullptr;
}

void MainWindow::applyCompareViewerMode(int mode)
{
    if (!hasCompareViewers()) {
        return;
    }
    // A stored mode out of range is clamped, so 7 becomes wipe and -2 becomes A only, and the
    // index below stays within the four actions.
    mode = std::clamp(mode, kCompareModeAOnly, kCompareModeWipe);
    const std::array<QAction*, 4> modeActions{actionCompareAOnly, actionCompareBOnly, actionCompareSideBySide,
                                              actionCompareWipe};
    if (std::all_of(modeActions.begin(), modeActions.end(), [](QAction* action) { return action != nullptr; })) {
        modeActions.at(static_cast<std::size_t>(mode))->setChecked(true);
    }
    // The chosen mode stays checked, but without a B stream only A is shown until a B stream
    // opens.
    showCompareViewers(hasCompareBStream() ? mode : kCompareModeAOnly);
    updateActionStates();
}

int MainWindow::shownCompareViewerMode() const
{
    return hasCompareBStream() ? currentCompareViewerMode() : kCompareModeAOnly;
}

// Nothing to compare without B: the chosen mode waits for the next B stream, and the A viewer
// with its overlays is shown meanwhile, not an empty B side or a wipe without overlays.
bool MainWindow::hasCompareBStream() const
{
    return !isOneOf(stateOf(compareBProjectController), {ProjectState::Empty, ProjectState::Error});
}

void MainWindow::showCompareViewers(int mode)
{
    if (!hasCompareViewers()) {
        return;
    }
    // The stack shows the wipe page only in wipe mode; every other mode uses the side-by-side
    // page.
    compareViewerStack->setCurrentIndex(mode == kCompareModeWipe ? kWipePage : kSideBySidePage);
    if (mode == kCompareModeWipe) {
        // Both viewers stay visible in wipe mode, although the stack shows the wipe page.
        frameViewer->setVisible(true);
        compareBFrameViewer->setVisible(true);
        refreshWipeView();
    } else {
        frameViewer->setVisible(mode != kCompareModeBOnly);
        compareBFrameViewer->setVisible(mode != kCompareModeAOnly);
        // The splitter sizes only set proportions: A only gives all of the width to A and none to
        // B, and side by side gives each half.
        const int full = 2 * kSideBySideWidth;
        if (mode == kCompareModeAOnly) {
            sideBySideViewerSplitter->setSizes({full, 0});
        } else if (mode == kCompareModeBOnly) {
            sideBySideViewerSplitter->setSizes({0, full});
        } else {
            sideBySideViewerSplitter->setSizes({kSideBySideWidth, kSideBySideWidth});
        }
    }
}

void MainWindow::onCompareAOnlyRequested() { applyCompareViewerMode(kCompareModeAOnly); }
void MainWindow::onCompareBOnlyRequested() { applyCompareViewerMode(kCompareModeBOnly); }
void MainWindow::onCompareSideBySideRequested() { applyCompareViewerMode(kCompareModeSideBySide); }
void MainWindow::onCompareWipeRequested() { applyCompareViewerMode(kCompareModeWipe); }

void MainWindow::refreshWipeView()
{
    if (compareWipeViewer == nullptr || frameViewer == nullptr || compareBFrameViewer == nullptr) {
        return;
    }
    const bool frameA = frameViewer->hasFrame();
    const bool frameB = compareBFrameViewer->hasFrame();
    // With neither frame the wipe viewer shows guidance text; with one frame the missing side is
    // passed as a null QImage.
    if (!frameA && !frameB) {
        compareWipeViewer->clear(tr("Open A and B streams for wipe compare"));
        return;
    }
    // The caption carries A's display index only when A has a frame.
    const QString caption =
        frameA ? tr("A/B Wipe | display %1").arg(frameViewer->displayIndex()) : tr("A/B Wipe");
    compareWipeViewer->setImages(frameA ? frameViewer->displayImage() : QImage(),
                                 frameB ? compareBFrameViewer->displayImage() : QImage(), caption);
}

void MainWindow::mirrorViewTransform(FrameViewer* from, FrameViewer* to)
{
    // The flag stops a transform mirrored from one viewer from being mirrored back while the first
    // call is still running.
    if (syncingViewTransform || from == nullptr || to == nullptr || from == to) {
        return;
    }
    // Restored rather than cleared, so that a nested mirror cannot unlock an outer one.
    const QScopedValueRollback guard(syncingViewTransform, true);
    to->setViewTransform(from->viewMode(), from->zoomFactor(), from->panOffset());
}

FrameViewer* MainWindow::zoomTarget() const
{
    // Zoom commands go to B only while B-only mode is shown; in wipe and side-by-side modes they
    // go to A.
    return shownCompareViewerMode() == kCompareModeBOnly ? compareBFrameViewer : frameViewer;
}

void MainWindow::clearCompareBViewer(const QString& message)
{
    if (compareBFrameViewer != nullptr) {
        compareBFrameViewer->clearFrame(message);
    }
}

void MainWindow::onCompareBStateChanged(ProjectState state)
{
    // B's pictures go as A's do, with everything but a project that has them.
    if (state != ProjectState::Ready && state != ProjectState::Analyzing && compareBPictureTableModel != nullptr) {
        compareBPictureTableModel->clear();
    }
    if (state == ProjectState::Opening) {
        setLabelText(compareBStreamStateLabel, tr("Opening B stream..."));
        setLabelText(compareBPictureStateLabel, tr("B pictures: loading"));
        clearCompareBViewer(tr("Opening B stream..."));
        refreshWipeView();
        // B counts as open once it leaves Empty and Error, so the chosen mode appears as soon as B
        // starts opening, while Empty and Error go back to A only.
        showCompareViewers(shownCompareViewerMode());
    } else if (state == ProjectState::Empty || state == ProjectState::Error) {
        clearCompareBStream();
        showCompareViewers(shownCompareViewerMode());
    }
    updateActionStates();
}

void MainWindow::onCompareBStreamReady(const domain::StreamInfo& streamInfo)
{
    setLabelText(compareBStreamStateLabel, flow::streamDescription(streamInfo));
    // A new B stream starts with no matched picture shown until a selection arrives.
    clearCompareBViewer(tr("No matched B picture selected"));
    refreshAiEvidence(tr("B stream opened"));
}

void MainWindow::onCompareBPictureBatchDecoded(application::PictureInfoBatch pictures)
{
    if (compareBPictureTableModel != nullptr) {
        // Each batch is appended as it arrives, and the label counts all pictures the B controller
        // holds so far.
        compareBPictureTableModel->appendPictures(std::move(pictures));
    }
    setLabelText(compareBPictureStateLabel, tr("B pictures: %1").arg(compareBProjectController->pictureCount()));
    // Gathered with A's: the pair rows and the evidence describe both whole streams.
    deferredEvidenceStatus = tr("B pictures updated");
    deferredComparePairRefresh = true;
    scheduleDeferredRefresh();
}

void MainWindow::onCompareBPicturesCompleted(const application::PictureInfoBatch& pictures)
{
    if (compareBPictureTableModel != nullptr) {
        // Final per-picture data goes through takeCompletedPictureTypes into B's rows, then takes
        // the same deferred path as a batch.
        takeCompletedPictureTypes(*compareBPictureTableModel, pictures);
    }
    deferredEvidenceStatus = tr("B pictures updated");
    deferredComparePairRefresh = true;
    scheduleDeferredRefresh();
}

void MainWindow::onCompareBSelectedFrameReady(const application::VideoFramePtr& frame)
{
    // A null frame clears B's side and the summary, but leaves the heatmaps and action states as
    // they were.
    if (!frame) {
        compareBSelectedFrame.reset();
        clearCompareBViewer(tr("B frame is empty"));
        refreshWipeView();
        updateMetricSummary();
        return;
    }
    compareBSelectedFrame = frame;
    // The display index comes from a scan of B's picture list and is 0 when the picture is not
    // listed.
    compareBFrameViewer->setFrame(frame, displayIndexOf(*compareBProjectController, frame->index));
    // B takes A's view mode, zoom and pan only when A has a frame, so both sides show the same
    // region.
    if (frameViewer->hasFrame()) {
        mirrorViewTransform(frameViewer, compareBFrameViewer);
    }
    refreshWipeView();
    updateMetricSummary();
    updateQualityHeatmaps();
    refreshAiEvidence(tr("B picture selection changed"));
    updateActionStates();
}

void MainWindow::onCompareBSelectedFrameUnavailable(const QString& reason)
{
    compareBSelectedFrame.reset();
    clearCompareBViewer(tr("B frame unavailable: %1").arg(reason));
    // Unlike the null-frame path, this also removes B's quality heatmap.
    compareBFrameViewer->clearQualityHeatmap();
    refreshWipeView();
    updateMetricSummary();
    refreshAiEvidence(tr("B frame unavailable"));
}

void MainWindow::onCompareBTaskError(const application::ProjectTaskError& error)
{
    compareBSelectedFrame.reset();
    const QString text = tr("B stream error: %1").arg(error.message);
    setLabelText(compareBStreamStateLabel, text);
    // The error text is shown in B's viewer as an unavailable frame, and its detail goes only to
    // the log.
    compareBFrameViewer->showFrameUnavailable(text);
    appendLog(text + QLatin1Char('\n') + error.detail);
    refreshWipeView();
    refreshAiEvidence(tr("B stream error"));
    updateActionStates();
}

void MainWindow::onCompareBTaskCanceled()
{
    compareBSelectedFrame.reset();
    setLabelText(compareBStreamStateLabel, tr("B stream canceled"));
    clearCompareBViewer(tr("B stream canceled"));
    refreshWipeView();
    refreshAiEvidence(tr("B stream canceled"));
    updateActionStates();
}

// ---- Task reporting and selection -----------------------------------------------------------

void MainWindow::appendLog(const QString& text)
{
    if (logView != nullptr) {
        logView->appendPlainText(text);
    }
}

void MainWindow::reportTaskMessage(const QString& message)
{
    // One message reaches the task label, the status bar and the log, then the actions are
    // recomputed for the task's new state.
    setLabelText(taskStateLabel, message);
    showStatus(message);
    appendLog(message);
    updateActionStates();
}

// ---- Command slots --------------------------------------------------------------------------



// ---- Controller slots -----------------------------------------------------------------------

}  // namespace vexilo
