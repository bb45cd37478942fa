// The main window as a user meets it: built on a real display, its commands, menus, docks,
// compare modes and a layout that survives restarts in a private settings folder.
#include "vexilo/application/ProjectController.h"
#include "WindowPhotograph.h"
#include "vexilo/test/QtTestRegistry.h"
#include "vexilo/ui/MainWindow.h"
#include "vexilo/views/CompareWipeViewer.h"
#include "vexilo/views/FrameViewer.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <memory>

using vexilo::CompareWipeViewer;
using vexilo::FrameViewer;
using vexilo::MainWindow;
using vexilo::application::ProjectController;
using vexilo::application::ProjectState;

namespace {

// One row of the action table: the QAction found by objectName `name` must have exactly this text,
// shortcut, checkability and initial check state on a freshly shown window that has no project
// open.
struct ExpectedAction {
    const char* name;
    const char* text;
    QKeySequence shortcut;
    bool checkable;
    bool checked;
    int group;  // 0 none; actions of one non-zero group share one exclusive group
    // Compared with isEnabled() on the empty window, so true means the action is usable before any
    // stream is loaded and false means it must start greyed out.
    bool enabledWhenEmpty;
};

// The group numbers label three exclusive sets: 1 for YUV, Y, U and V, 2 for the two picture-strip
// modes, 3 for the four compare modes; the action test expects exactly three distinct
// QActionGroups as a result.
QList<ExpectedAction> expectedActions()
{
    // An empty sequence: the test compares it with action->shortcut(), so these actions must carry
    // no shortcut at all, not merely a different one.
    const QKeySequence none;
    return {
        {"actionOpenHevc", "Open Stream...", QKeySequence(QKeySequence::Open), false, false, 0, true},
        {"actionOpenCompareB", "Open B Stream...", none, false, false, 0, true},
        {"actionAttachReferenceYuv", "Attach Reference YUV...", none, false, false, 0, true},
        {"actionCloseProject", "Close Project", none, false, false, 0, false},
        {"actionExit", "Exit", QKeySequence(QKeySequence::Quit), false, false, 0, true},
        {"actionResetLayout", "Reset Layout", none, false, false, 0, true},
        {"actionFirstPicture", "First Picture", none, false, false, 0, false},
        {"actionPreviousPicture", "Previous Picture", none, false, false, 0, false},
        {"actionNextPicture", "Next Picture", none, false, false, 0, false},
        {"actionLastPicture", "Last Picture", none, false, false, 0, false},
        {"actionFitToWindow", "Fit to Window", QKeySequence(Qt::Key_F), false, false, 0, false},
        {"actionActualSize", "100%", QKeySequence(QStringLiteral("Ctrl+1")), false, false, 0, false},
        {"actionZoomIn", "Zoom In", QKeySequence(QKeySequence::ZoomIn), false, false, 0, false},
        {"actionZoomOut", "Zoom Out", QKeySequence(QKeySequence::ZoomOut), false, false, 0, false},
        {"actionCombinedComponents", "YUV", none, true, true, 1, false},
        {"actionLumaComponent", "Y", none, true, false, 1, false},
        {"actionUComponent", "U", none, true, false, 1, false},
        {"actionVComponent", "V", none, true, false, 1, false},
        {"actionPictureStripThumbnails", "Thumbnails", none, true, true, 2, true},
        {"actionPictureStripReferenceHierarchy", "Reference Hierarchy", none, true, false, 2, true},
        {"actionCtuOverlay", "CTU Overlay", none, true, true, 0, false},
        {"actionCuOverlay", "CU Overlay", none, true, false, 0, false},
        {"actionTuOverlay", "TU Overlay", none, true, false, 0, false},
        {"actionPuOverlay", "PU Overlay", none, true, false, 0, false},
        {"actionQpMapOverlay", "QP Map", none, true, false, 0, false},
        {"actionMotionVectorOverlay", "MV Overlay", none, true, false, 0, false},
        {"actionQualityHeatmapOverlay", "Quality Heatmap", none, true, true, 0, false},
        {"actionCancelTask", "Cancel Current Task", none, false, false, 0, false},
        {"actionAnalyzeStream", "Analyze Stream", none, false, false, 0, false},
        {"actionAnalyzeCurrentPictureStructure", "Analyze Current Picture Structure", none, false, false, 0, false},
        {"actionCancelAnalysis", "Cancel Analysis", none, false, false, 0, false},
        {"actionReanalyzeStream", "Reanalyze", none, false, false, 0, false},
        {"actionClearAnalysisCache", "Clear Analysis Cache", none, false, false, 0, false},
        {"actionAnalyzeSelectedPairQuality", "Analyze Selected Pair Quality", none, false, false, 0, false},
        {"actionAnalyzeVisiblePairQuality", "Analyze Visible Pair Quality", none, false, false, 0, false},
        {"actionAnalyzeFullStreamQuality", "Quality Detect", none, false, false, 0, false},
        {"actionCancelQualityAnalysis", "Cancel Quality Analysis", none, false, false, 0, false},
        {"actionCompareAOnly", "A Only", none, true, true, 3, true},
        {"actionCompareBOnly", "B Only", none, true, false, 3, true},
        {"actionCompareSideBySide", "Side by Side", none, true, false, 3, true},
        {"actionCompareWipe", "Wipe", none, true, false, 3, true},
        {"actionAboutVexilo", "About Vexilo", none, false, false, 0, true},
        {"actionBackendStatus", "Backend Status", none, false, false, 0, true},
    };
}

// Flattens a menu into its entries in order, writing each separator as "-", so a comparison also
// checks where the menu is divided; a submenu shows up as its menu action's text.
QStringList menuEntries(const QMenu* menu)
{
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return entries;
}

// The frame viewers are OpenGL widgets. Mesa unloads its software driver with the last context,
// after which LeakSanitizer can no longer name the driver's leftovers; keeping it loaded keeps
// them nameable by the suppressions.
void pinOpenGlDriver()
{
    // The static local makes dlopen run once per process however often this is called;
    // RTLD_NODELETE keeps the library mapped even after its reference count falls to zero, and
    // RTLD_NOW resolves its symbols at once.
    static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
}

// A flat grey frame in the packed form the viewers show as it is.
vexilo::domain::VideoFramePtr greyFrame(std::int64_t pictureId)
{
    // Built as a plain value and then moved into a shared const frame, so the viewers receive a
    // picture nobody can change afterwards.
    vexilo::domain::VideoFrame frame;
    // The picture id the frame carries; the tests pass 1 and 2 but show each at display index 0,
    // and nothing here depends on the id.
    frame.index = pictureId;
    frame.width = 64;
    frame.height = 48;
    frame.bitDepth = 8;
    frame.pixelFormatName = vexilo::domain::kPackedRgba8FormatName;
    // Stride in bytes: 64 pixels times the packed format's bytes per pixel.
    frame.packedStride = frame.width * vexilo::domain::kPackedRgba8BytesPerPixel;
    // Every byte, alpha included, is 0x80; the buffer holds stride times 48 rows.
    frame.packedData.assign(static_cast<std::size_t>(frame.packedStride * frame.height), 0x80);
    return std::make_shared<const vexilo::domain::VideoFrame>(std::move(frame));
}

// Joins the compile-time VEXILO_TEST_MEDIA_DIR macro with the file name; the macro must expand to
// a string literal for QStringLiteral to accept it.
QString testStream(const char* name)
{
    return QStringLiteral(VEXILO_TEST_MEDIA_DIR) + QLatin1Char('/') + QLatin1String(name);
}

// Used by openB and by the reset-layout test, both of which wait up to 60 seconds for it to be
// decoded to its end.
constexpr const char* kSmallStream = "models_bpyramid_420_8bit.hevc";

}  // namespace

// Each test builds its own MainWindow; init clears the settings store before every test, so a
// layout one test saved is seen later only when that same test restarts the window.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings and, in its "cache" subfolder, the analysis cache; it lives as long as
    // the test object, so all test functions of the run share the folder.
    QTemporaryDir configDir_;

    // Returns null rather than failing when the window is never exposed, so each caller writes
    // QVERIFY(window) itself; QVERIFY can only be used in functions that return void.
    std::unique_ptr<MainWindow> showWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            return nullptr;
        }
        return window;
    }

    // Searches all descendants by objectName; a missing name gives null, so tests that want a
    // readable failure check the pointer with QVERIFY2 before using it.
    template <typename T>
    static T* child(const QObject& window, const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    // Goes through QAction::trigger, the same triggered signal a menu click or shortcut emits;
    // with same-thread connections the window's slots have run by the time this returns.
    static void trigger(const MainWindow& window, const char* actionName)
    {
        child<QAction>(window, actionName)->trigger();
    }

    static QSettings settings() { return QSettings(); }

    // A small stream opened as B, decoded to its end.
    static bool openB(const MainWindow& window)
    {
        // B has its own controller, found by objectName, so A's controller and project stay
        // untouched.
        auto* b = child<ProjectController>(window, "compareBProjectController");
        b->openProject(testStream(kSmallStream).toStdU16String());
        // Needs both Ready and no active task, so the stream has been decoded to its end; returns
        // false if that has not happened within 60000 ms.
        return QTest::qWaitFor([b] { return b->state() == ProjectState::Ready && !b->hasActiveTask(); }, 60000);
    }

    // Writes under the MainWindow group and syncs, so the window built next, reading through its
    // own QSettings, finds the value in the file.
    static void writeLayoutValue(const QString& key, const QVariant& value)
    {
        QSettings store;
        store.setValue(QStringLiteral("MainWindow/") + key, value);
        store.sync();
    }

    // How a splitter of the window is made and divided, in one line a failure can show.
    static QString splitterLook(const MainWindow& window, const char* name)
    {
        const auto* splitter = child<QSplitter>(window, name);
        QStringList sizes;
        for (const int size : splitter->sizes()) {
            sizes << QString::number(size);
        }
        // Orientation, handle width, collapsibility, opaque resizing and pane sizes in one string:
        // two splitters compare equal only when all five match, and a failing QCOMPARE prints both
        // strings.
        return QStringLiteral("%1 handle=%2 collapsible=%3 opaque=%4 sizes=%5")
            .arg(splitter->orientation() == Qt::Vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"))
            .arg(splitter->handleWidth())
            .arg(splitter->childrenCollapsible())
            .arg(splitter->opaqueResize())
            .arg(sizes.join(QLatin1Char(',')));
    }

    // Both of the window's splitters, frame viewer first; tests compare the whole list, so a
    // change in either one fails them.
    static QStringList splitterLooks(const MainWindow& window)
    {
        return {splitterLook(window, "frameViewerSplitter"), splitterLook(window, "sideBySideViewerSplitter")};
    }

    // A state as a splitter made otherwise writes it: another build's, or a hand-edited file's.
    static QByteArray foreignSplitterState(Qt::Orientation orientation, int widgets, int handleWidth)
    {
        // The splitter and its widgets are destroyed on return; only the bytes of saveState are
        // kept, and those are what the window later finds in the store.
        QSplitter splitter(orientation);
        for (int widget = 0; widget < widgets; ++widget) {
            // The splitter takes ownership of each new widget and deletes it with itself.
            splitter.addWidget(new QWidget);
        }
        splitter.setHandleWidth(handleWidth);
        splitter.setChildrenCollapsible(true);
        // QList<int>(widgets, 300) holds `widgets` entries of 300 each, e.g. {300, 300, 300} for
        // three panes.
        splitter.setSizes(QList<int>(widgets, 300));
        return splitter.saveState();
    }

    // Removes every key of the application's settings, not just the MainWindow group, and syncs so
    // the file is emptied before the next window reads it.
    static void clearStore()
    {
        QSettings store;
        store.clear();
        store.sync();
    }

private slots:
    void initTestCase()
    {
        // Runs before any window exists, so the driver is loaded and pinned before the first
        // OpenGL context is made.
        pinOpenGlDriver();
        QVERIFY(configDir_.isValid());
        // The settings and the cache are redirected before any QSettings or window is created, so
        // these tests read and write only inside configDir_.
        qputenv("XDG_CONFIG_HOME", configDir_.path().toLocal8Bit());
        // Streams are analysed afresh: a cache another test completed would be reused instead.
        qputenv("XDG_CACHE_HOME", QDir(configDir_.path()).filePath(QStringLiteral("cache")).toLocal8Bit());
        // Native user-scope settings also go to the same folder, so a default QSettings() resolves
        // to a file under configDir_.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir_.path());
        // Organization and application names decide the settings file name; every
        // default-constructed QSettings in these tests resolves to that one file.
        QCoreApplication::setOrganizationName(QStringLiteral("Vexilo"));
        QCoreApplication::setApplicationName(QStringLiteral("VexiloDesktop"));
    }

    // Runs before each test function, and before each row of a data-driven one, so every run
    // starts from an empty store and hence the default layout.
    void init() { clearStore(); }

    void firstStartShowsTheDefaultWindow()
    {
        const auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Vexilo Desktop"));
        QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
        // The size a window takes with an empty store; the broken-layout, corrupt-file and reset
        // tests expect the same 1280 by 800.
        QCOMPARE(window->size(), QSize(1280, 800));
        QVERIFY(window->isDockNestingEnabled());
        QCOMPARE(window->statusBar()->objectName(), QStringLiteral("mainStatusBar"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No project opened"));
        QCOMPARE(child<ProjectController>(*window, "projectController")->state(), ProjectState::Empty);
        QVERIFY(child<ProjectController>(*window, "compareBProjectController") != nullptr);

        // The dock each panel must sit in; two docks share the right area and two the bottom, so
        // their order is checked below from their geometry.
        const struct {
            const char* name;
            Qt::DockWidgetArea area;
        } docks[] = {{"streamPictureDock", Qt::LeftDockWidgetArea},
                     {"inspectorDock", Qt::RightDockWidgetArea},
                     {"aiAssistantDock", Qt::RightDockWidgetArea},
                     {"logTaskDock", Qt::BottomDockWidgetArea},
                     {"qualityMetricsDock", Qt::BottomDockWidgetArea}};
        for (const auto& dock : docks) {
            auto* widget = child<QDockWidget>(*window, dock.name);
            QVERIFY2(widget != nullptr && widget->isVisible(), dock.name);
            QCOMPARE(window->dockWidgetArea(widget), dock.area);
            QVERIFY(!widget->isFloating());
        }
        auto* blockInfo = child<QDockWidget>(*window, "inspectorDock");
        auto* assistant = child<QDockWidget>(*window, "aiAssistantDock");
        // Docks in one area lie side by side: the assistant's left edge must not be left of Block
        // Info's right edge.
        QVERIFY2(assistant->geometry().left() >= blockInfo->geometry().right(), "AI Assistant sits right of Block Info");
        auto* metrics = child<QDockWidget>(*window, "qualityMetricsDock");
        auto* log = child<QDockWidget>(*window, "logTaskDock");
        QVERIFY2(log->geometry().left() >= metrics->geometry().right(), "Log / Tasks sits right of Quality Metrics");

        // Presence only: each object must be findable by name, whether it is visible or not.
        for (const char* name : {"frameViewerPanel", "frameViewerSplitter", "timelinePanel", "viewerDisplayPanel",
                                 "viewerCanvasPanel", "compareViewerStack", "sideBySideViewerSplitter", "frameViewer",
                                 "compareBFrameViewer", "compareWipeViewer", "pictureStrip", "frameViewerStateLabel",
                                 "compareModeToolBar", "viewerZoomToolBar", "navigationTimelineToolBar",
                                 "buttonCombinedComponents", "buttonLumaComponent", "buttonUComponent",
                                 "buttonVComponent", "buttonPictureStripThumbnails",
                                 "buttonPictureStripReferenceHierarchy", "streamStatisticsView", "comparePairView",
                                 "pictureView", "pictureSyntaxTabs", "vpsSyntaxView", "spsSyntaxView", "ppsSyntaxView",
                                 "seiSyntaxView", "pictureSliceSyntaxView", "nalSyntaxView", "pictureStatisticsView",
                                 "blockInfoView", "syntaxTreeView", "logView", "taskStateLabel", "metricSummaryLabel",
                                 "qualityMetricChart", "qualityMetricStatusLabel", "qualityMetricSelectorFrame",
                                 "buttonQualityDetect", "buttonCancelQualityAnalysis", "buttonQualityShowA",
                                 "buttonQualityShowB", "buttonAddSource"}) {
            QVERIFY2(child<QObject>(*window, name) != nullptr, name);
        }
        QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("frameViewerPanel"));
        QVERIFY(child<FrameViewer>(*window, "frameViewer")->isVisible());
        // The default compare mode is A only, so of the two viewers just A is visible and the
        // stack is on its first page.
        QVERIFY(!child<FrameViewer>(*window, "compareBFrameViewer")->isVisible());
        QCOMPARE(child<QStackedWidget>(*window, "compareViewerStack")->currentIndex(), 0);
        QCOMPARE(child<QSplitter>(*window, "frameViewerSplitter")->sizes().size(), 2);
        for (const char* hidden : {"compareBGroup", "referenceYuvGroup", "comparePairGroup"}) {
            QVERIFY2(!child<QGroupBox>(*window, hidden)->isVisible(), hidden);
        }

        // The photograph is kept under this name for inspection; the test only requires that
        // saving succeeds.
        QVERIFY(vexilo::test::savePhotograph(*window, QStringLiteral("main_window_default.png")));
    }

    void everyActionHasItsTextShortcutCheckStateGroupAndEmptyStateEnabling()
    {
        const auto window = showWindow();
        QVERIFY(window);
        QHash<int, QActionGroup*> groups;
        for (const ExpectedAction& expected : expectedActions()) {
            auto* action = child<QAction>(*window, expected.name);
            QVERIFY2(action != nullptr, expected.name);
            QCOMPARE(action->text(), QString::fromUtf8(expected.text));
            QCOMPARE(action->shortcut(), expected.shortcut);
            QCOMPARE(action->isCheckable(), expected.checkable);
            QCOMPARE(action->isChecked(), expected.checked);
            // The window is empty here, since this test opens no stream.
            QVERIFY2(action->isEnabled() == expected.enabledWhenEmpty, expected.name);
            if (expected.group == 0) {
                QVERIFY2(action->actionGroup() == nullptr, expected.name);
                continue;
            }
            QVERIFY(action->actionGroup() != nullptr);
            QVERIFY(action->actionGroup()->isExclusive());
            // operator[] inserts a null entry for an unseen group number, so the first action of
            // each group stores its QActionGroup and every later one must match it; e.g. YUV
            // stores group 1 and Y, U and V are compared with it.
            QActionGroup*& group = groups[expected.group];
            if (group == nullptr) {
                group = action->actionGroup();
            }
            QCOMPARE(action->actionGroup(), group);
        }
        // All three group numbers of the table must have been seen, each with its own group.
        QCOMPARE(groups.size(), 3);
        QVERIFY(!child<QAction>(*window, "actionFitToWindow")->icon().isNull());
        QVERIFY(!child<QAction>(*window, "actionFirstPicture")->icon().isNull());
        QCOMPARE(child<QAction>(*window, "actionCompareWipe")->toolTip(),
                 QStringLiteral("Compare A and B with a wipe viewer"));
        // These two actions are not in the table; they must start checkable, checked and enabled.
        for (const char* name : {"actionQualityShowA", "actionQualityShowB"}) {
            auto* action = child<QAction>(*window, name);
            QVERIFY(action->isCheckable() && action->isChecked() && action->isEnabled());
        }

        // Exclusive groups: choosing one unchecks the others; overlays stay independent.
        trigger(*window, "actionPictureStripReferenceHierarchy");
        QVERIFY(!child<QAction>(*window, "actionPictureStripThumbnails")->isChecked());
        // CU is switched on directly; CTU started checked and shares no group with it, so it must
        // stay checked.
        child<QAction>(*window, "actionCuOverlay")->setChecked(true);
        QVERIFY(child<QAction>(*window, "actionCtuOverlay")->isChecked());
    }

    void menusAndToolbarHoldTheirEntries()
    {
        const auto window = showWindow();
        QVERIFY(window);
        QStringList titles;
        for (const QAction* menuAction : window->menuBar()->actions()) {
            // Every menu-bar entry is expected to own a menu; the list holds their objectNames in
            // bar order.
            titles << menuAction->menu()->objectName();
        }
        QCOMPARE(titles, (QStringList{"menuFile", "menuView", "menuNavigate", "menuCompare", "menuTools", "menuHelp"}));
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuFile")),
                 (QStringList{"Open Stream...", "Open B Stream...", "Attach Reference YUV...", "Close Project", "-", "Exit"}));
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuView")),
                 (QStringList{"Reset Layout", "-", "Fit to Window", "100%", "Zoom In", "Zoom Out", "-",
                              "Frame Components", "-", "Viewer Overlays", "-", "Stream / Pictures", "Block Info",
                              "AI Assistant", "Log / Tasks", "Quality Metrics"}));
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuFrameComponents")), (QStringList{"YUV", "Y", "U", "V"}));
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuHelp")), (QStringList{"Backend Status", "-", "About Vexilo"}));
        // Tools and Compare are checked by entry count only, separators included.
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuTools")).size(), 12);
        QCOMPARE(menuEntries(child<QMenu>(*window, "menuCompare")).size(), 12);

        auto* toolBar = child<QToolBar>(*window, "mainToolBar");
        QVERIFY(!toolBar->isMovable());
        auto* addSource = child<QToolButton>(*window, "buttonAddSource");
        // InstantPopup: a click on the button opens its menu at once.
        QCOMPARE(addSource->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(menuEntries(addSource->menu()), (QStringList{"Open B Stream...", "Attach Reference YUV..."}));
        for (const char* name : {"actionToggleStreamPictures", "actionToggleInspector", "actionToggleAiAssistant",
                                 "actionToggleLogTasks", "actionToggleQualityMetrics"}) {
            QVERIFY2(child<QAction>(*window, name) != nullptr, name);
        }
    }

    // Without a B stream there is nothing to compare: whatever mode is chosen, the A viewer is
    // shown alone, and the choice applies once B opens and holds after B is gone.
    void compareModesSwitchTheViewerArea()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* stack = child<QStackedWidget>(*window, "compareViewerStack");
        auto* viewerA = child<FrameViewer>(*window, "frameViewer");
        auto* viewerB = child<FrameViewer>(*window, "compareBFrameViewer");
        auto* splitter = child<QSplitter>(*window, "sideBySideViewerSplitter");
        // Three modes tried before B exists: each becomes the checked action, yet the stack stays
        // on its first page with only A visible.
        for (const char* mode : {"actionCompareWipe", "actionCompareBOnly", "actionCompareSideBySide"}) {
            trigger(*window, mode);
            QVERIFY2(child<QAction>(*window, mode)->isChecked(), mode);
            QCOMPARE(stack->currentIndex(), 0);
            QVERIFY2(viewerA->isVisible() && !viewerB->isVisible(), mode);
        }

        QVERIFY(openB(*window));
        // A short event-processing wait lets the viewer area react to B's open before visibility
        // is read.
        QTest::qWait(20);
        QVERIFY(viewerA->isVisible() && viewerB->isVisible());
        // Side by Side was the last mode chosen, so B's open shows both viewers; the panes must be
        // split evenly, within one pixel when the width is odd.
        const QList<int> sizes = splitter->sizes();
        QVERIFY(std::abs(sizes.at(0) - sizes.at(1)) <= 1);

        trigger(*window, "actionCompareBOnly");
        QVERIFY(!viewerA->isVisible() && viewerB->isVisible());
        QVERIFY(!child<QAction>(*window, "actionCompareSideBySide")->isChecked());

        trigger(*window, "actionCompareWipe");
        // Wipe uses the stack's second page, index 1.
        QCOMPARE(stack->currentIndex(), 1);

        trigger(*window, "actionCompareAOnly");
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(viewerA->isVisible() && !viewerB->isVisible());

        trigger(*window, "actionCompareWipe");
        QCOMPARE(stack->currentIndex(), 1);
        auto* b = child<ProjectController>(*window, "compareBProjectController");
        b->closeProject();
        // QTRY_COMPARE waits for the close to reach Empty before the viewer area is checked.
        QTRY_COMPARE(b->state(), ProjectState::Empty);
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(viewerA->isVisible() && !viewerB->isVisible());
        QVERIFY(child<QAction>(*window, "actionCompareWipe")->isChecked());
        QCOMPARE(viewerB->statusMessage(), QStringLiteral("Open B stream for A/B compare"));
    }

    void viewerActionsFollowTheShownFramesAndZoomsMirror()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* viewerA = child<FrameViewer>(*window, "frameViewer");
        auto* viewerB = child<FrameViewer>(*window, "compareBFrameViewer");
        const auto enabled = [&window](const char* name) { return child<QAction>(*window, name)->isEnabled(); };
        // B open before A shows a frame: B selects no picture of its own, the frames are the test's.
        QVERIFY(openB(*window));

        // The frame's id is 1 but it is shown at display index 0; only whether A holds a frame
        // matters here.
        viewerA->setFrame(greyFrame(1), 0);
        QVERIFY(viewerA->hasFrame());
        for (const char* name : {"actionZoomIn", "actionFitToWindow", "actionCtuOverlay", "actionMotionVectorOverlay",
                                 "actionLumaComponent", "actionQualityHeatmapOverlay"}) {
            QVERIFY2(enabled(name), name);
        }

        // B only with no B frame: nothing to zoom, but A's overlays stay available.
        trigger(*window, "actionCompareBOnly");
        QVERIFY(!enabled("actionZoomIn"));
        QVERIFY(enabled("actionCtuOverlay"));

        trigger(*window, "actionCompareSideBySide");
        // B gets its own grey frame, after which B only has something to zoom.
        viewerB->setFrame(greyFrame(2), 0);
        trigger(*window, "actionCompareBOnly");
        QVERIFY(enabled("actionZoomIn"));
        trigger(*window, "actionZoomIn");
        QCOMPARE(viewerB->viewMode(), FrameViewer::CustomZoom);
        QCOMPARE(viewerA->viewMode(), viewerB->viewMode());
        QCOMPARE(viewerA->zoomFactor(), viewerB->zoomFactor());

        // Zooming A mirrors to B once, without the echo zooming A again.
        trigger(*window, "actionCompareAOnly");
        const double before = viewerA->zoomFactor();
        trigger(*window, "actionZoomIn");
        // Exact equality with before * 1.25 proves a single step: had B's mirror come back to A, a
        // second factor would have given 1.5625 times the old zoom.
        QCOMPARE(viewerA->zoomFactor(), before * 1.25);
        QCOMPARE(viewerB->zoomFactor(), viewerA->zoomFactor());

        trigger(*window, "actionCompareWipe");
        // With both viewers holding frames, the wipe viewer must have laid out a fitted rectangle.
        QVERIFY(!child<CompareWipeViewer>(*window, "compareWipeViewer")->fittedRect().isNull());

        // With both frames cleared, zoom, component and heatmap actions must fall back to
        // disabled.
        viewerA->clearFrame(QStringLiteral("gone"));
        viewerB->clearFrame(QStringLiteral("gone"));
        QVERIFY(!enabled("actionZoomIn"));
        QVERIFY(!enabled("actionCombinedComponents"));
        QVERIFY(!enabled("actionQualityHeatmapOverlay"));
    }

    void labelsShowOutsideTextAsPlainText()
    {
        const auto window = showWindow();
        QVERIFY(window);
        for (const char* name : {"frameViewerStateLabel", "streamStateLabel", "compareBStreamStateLabel",
                                 "compareBPictureStateLabel", "referenceYuvStateLabel", "pictureStateLabel",
                                 "inspectorStateLabel", "taskStateLabel", "metricSummaryLabel",
                                 "qualityMetricStatusLabel"}) {
            auto* label = child<QLabel>(*window, name);
            QVERIFY2(label != nullptr, name);
            // PlainText stops rich-text interpretation, so text from a stream, file or task is
            // shown literally and never as markup.
            QVERIFY2(label->textFormat() == Qt::PlainText, name);
        }
    }

    void qualitySelectorSwapsVmafFeaturesAndPlanes()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* metric = child<QComboBox>(*window, "qualityMetricMetricCombo");
        auto* component = child<QComboBox>(*window, "qualityMetricComponentCombo");
        // The component items depend on the metric chosen: four with the first metric, seven with
        // the one at index 3, whose first item is "adm2".
        QCOMPARE(component->count(), 4);
        QCOMPARE(component->currentText(), QStringLiteral("All"));
        metric->setCurrentIndex(3);
        QCOMPARE(component->count(), 7);
        QCOMPARE(component->itemText(0), QStringLiteral("adm2"));
        // currentData is the item's stored integer, not its row; the test pins the values 6 and 3
        // the selector settles on as the metric changes.
        QCOMPARE(component->currentData().toInt(), 6);
        metric->setCurrentIndex(0);
        QCOMPARE(component->count(), 4);
        QCOMPARE(component->currentData().toInt(), 3);
    }

    void wipeModeAndRatioSurviveARestart()
    {
        {
            const auto window = showWindow();
            QVERIFY(window);
            trigger(*window, "actionCompareWipe");
            child<CompareWipeViewer>(*window, "compareWipeViewer")->setWipeRatio(0.25);
            // close() stores the layout, and the inner scope then destroys the window before the
            // store is read.
            window->close();
        }
        QSettings store;
        // Wipe is stored as 3; the exit test expects 2 for Side by Side.
        QCOMPARE(store.value(QStringLiteral("MainWindow/compareViewerMode")).toInt(), 3);
        for (const char* key : {"geometry", "dockState", "frameViewerSplitter", "sideBySideViewerSplitter"}) {
            QVERIFY2(!store.value(QStringLiteral("MainWindow/") + QLatin1String(key)).toByteArray().isEmpty(), key);
        }
        const auto restarted = showWindow();
        QVERIFY(restarted);
        QVERIFY(child<QAction>(*restarted, "actionCompareWipe")->isChecked());
        QCOMPARE(child<CompareWipeViewer>(*restarted, "compareWipeViewer")->wipeRatio(), 0.25);
        QVERIFY(openB(*restarted));
        // The stored wipe choice takes effect on the stack only once B opens, turning it to page
        // 1.
        QCOMPARE(child<QStackedWidget>(*restarted, "compareViewerStack")->currentIndex(), 1);
    }

    void storedWipeRatiosAreSanitised_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        // Each stored value and the ratio the window must end with: numbers out of range clamp
        // into 0..1, while NaN, infinity and text fall back to 0.5.
        QTest::newRow("above one clamps") << QVariant(1.7) << 1.0;
        QTest::newRow("below zero clamps") << QVariant(-3.0) << 0.0;
        QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 0.5;
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 0.5;
        QTest::newRow("text") << QVariant(QStringLiteral("wide")) << 0.5;
    }

    void storedWipeRatiosAreSanitised()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        // Only the ratio is written; every other key is absent, since init cleared the store.
        writeLayoutValue(QStringLiteral("compareWipeRatio"), stored);
        const auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(child<CompareWipeViewer>(*window, "compareWipeViewer")->wipeRatio(), expected);
    }

    void outOfRangeCompareModesClamp()
    {
        // 7 lies above the highest mode and -2 below the lowest; each clamps to the nearest end,
        // Wipe and A Only.
        writeLayoutValue(QStringLiteral("compareViewerMode"), 7);
        {
            const auto window = showWindow();
            QVERIFY(window);
            QVERIFY(child<QAction>(*window, "actionCompareWipe")->isChecked());
        }
        writeLayoutValue(QStringLiteral("compareViewerMode"), -2);
        const auto window = showWindow();
        QVERIFY(window);
        QVERIFY(child<QAction>(*window, "actionCompareAOnly")->isChecked());
    }

    void brokenLayoutBlobsGiveTheDefaultLayout()
    {
        // Every stored layout blob is unreadable; the window must still open at its default size
        // with the stream dock on the left.
        writeLayoutValue(QStringLiteral("geometry"), QByteArray("not a geometry"));
        // The explicit length 9 keeps the leading zero byte in the array instead of ending the
        // string there.
        writeLayoutValue(QStringLiteral("dockState"), QByteArray("\x00\x01garbage", 9));
        writeLayoutValue(QStringLiteral("frameViewerSplitter"), QByteArray("junk"));
        writeLayoutValue(QStringLiteral("sideBySideViewerSplitter"), QByteArray("junk"));
        // A valid mode beside the broken blobs; Side by Side is stored as 2.
        writeLayoutValue(QStringLiteral("compareViewerMode"), 2);
        const auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(1280, 800));
        QCOMPARE(window->dockWidgetArea(child<QDockWidget>(*window, "streamPictureDock")), Qt::LeftDockWidgetArea);
        // The compare mode applies even when the docks fall back.
        QVERIFY(child<QAction>(*window, "actionCompareSideBySide")->isChecked());
    }

    // Splitter states of another make are ignored though the docks restore: the splitters keep
    // the window's own orientation, handles and sizes, and the next close stores those.
    void foreignSplitterStatesLeaveTheDefaultLayout()
    {
        // Taken from a window built on an empty store: the look every later window in this test
        // must keep.
        QStringList defaults;
        {
            const auto window = showWindow();
            QVERIFY(window);
            defaults = splitterLooks(*window);
            window->close();
        }
        // Two states of another make: two horizontal panes with a 20-pixel handle, and three
        // vertical panes with a 1-pixel handle, both collapsible and 300 pixels a pane.
        writeLayoutValue(QStringLiteral("frameViewerSplitter"), foreignSplitterState(Qt::Horizontal, 2, 20));
        writeLayoutValue(QStringLiteral("sideBySideViewerSplitter"), foreignSplitterState(Qt::Vertical, 3, 1));
        {
            const auto window = showWindow();
            QVERIFY(window);
            QCOMPARE(splitterLooks(*window), defaults);
            QVERIFY(vexilo::test::savePhotograph(*window, QStringLiteral("window-after-foreign-splitter-states.png")));
            // Closing stores the window's own splitters, so the restart below reads what was saved
            // over the foreign states.
            window->close();
        }
        const auto restarted = showWindow();
        QVERIFY(restarted);
        QCOMPARE(splitterLooks(*restarted), defaults);
    }

    // The user's own divisions come back; only their sizes are taken from the store.
    void splitterSizesSurviveARestart()
    {
        QStringList moved;
        {
            const auto window = showWindow();
            QVERIFY(window);
            auto* splitter = child<QSplitter>(*window, "frameViewerSplitter");
            const QList<int> sizes = splitter->sizes();
            // Moves 80 pixels from the second pane to the first while keeping their total, e.g.
            // 600 and 200 become 680 and 120.
            splitter->setSizes({sizes[0] + 80, sizes[1] - 80});
            moved = splitterLooks(*window);
            window->close();
        }
        const auto restarted = showWindow();
        QVERIFY(restarted);
        QCOMPARE(splitterLooks(*restarted), moved);
    }

    void aCorruptSettingsFileGivesTheDefaultLayout()
    {
        // The default store's file, the one the window reads; sync and mkpath make sure its folder
        // exists before the file is overwritten.
        const QString fileName = QSettings().fileName();
        QSettings().sync();
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        // Truncate drops whatever clearStore and sync left, so only the bytes written below are in
        // the file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Unreadable content over the whole file; the window must come up with every default: its
        // size, A only and a 0.5 wipe ratio.
        file.write("[MainWindow\n\x01\x02geometry=@ByteArray(\\xff\ndockState=\"unterminated\n\xff\xfe");
        file.close();
        const auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(1280, 800));
        QVERIFY(child<QAction>(*window, "actionCompareAOnly")->isChecked());
        QCOMPARE(child<CompareWipeViewer>(*window, "compareWipeViewer")->wipeRatio(), 0.5);
    }

    void resetLayoutRemovesTheGroupUntilTheNextClose()
    {
        {
            const auto window = showWindow();
            QVERIFY(window);
            window->close();
        }
        // A close writes the MainWindow group, so it exists before the reset.
        QVERIFY(QSettings().childGroups().contains(QStringLiteral("MainWindow")));
        const auto window = showWindow();
        QVERIFY(window);
        // Wipe gives the reset a mode other than the default to undo.
        trigger(*window, "actionCompareWipe");
        trigger(*window, "actionResetLayout");
        // The group is gone right after the reset, while the window is still open.
        QVERIFY(!QSettings().childGroups().contains(QStringLiteral("MainWindow")));
        QVERIFY(child<QAction>(*window, "actionCompareAOnly")->isChecked());
        QCOMPARE(child<CompareWipeViewer>(*window, "compareWipeViewer")->wipeRatio(), 0.5);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No project opened"));
    }

    // Reset Layout gives the splitters back every default: orientation, handle, collapsing and sizes.
    void resetLayoutRestoresTheSplittersWhole()
    {
        const auto window = showWindow();
        QVERIFY(window);
        const QStringList defaults = splitterLooks(*window);
        for (const char* name : {"frameViewerSplitter", "sideBySideViewerSplitter"}) {
            auto* splitter = child<QSplitter>(*window, name);
            // Every property splitterLook reports is changed, orientation flipped either way, so
            // the reset has to put each one back.
            splitter->setOrientation(splitter->orientation() == Qt::Vertical ? Qt::Horizontal : Qt::Vertical);
            splitter->setHandleWidth(23);
            splitter->setChildrenCollapsible(true);
            splitter->setOpaqueResize(false);
            splitter->setSizes({100, 400});
        }
        QVERIFY(splitterLooks(*window) != defaults);
        trigger(*window, "actionResetLayout");
        // Posted events are delivered before comparing, so any layout work the reset posted has
        // run.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(splitterLooks(*window), defaults);
    }

    // With a stream open, the reset puts the docks and the default size back (docks moved in a
    // shown window had grown it) and the status bar still tells what the project last did.
    void resetLayoutWithAProjectOpenKeepsItsStateAndTheDefaultSize()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* controller = child<ProjectController>(*window, "projectController");
        controller->openProject(testStream(kSmallStream).toStdU16String());
        // Waits for the decode to end so the task label holds its final text.
        QTRY_VERIFY_WITH_TIMEOUT(controller->state() == ProjectState::Ready && !controller->hasActiveTask(), 60000);
        const QString projectState = child<QLabel>(*window, "taskStateLabel")->text();
        QVERIFY2(projectState.startsWith(QStringLiteral("Finished: decoded ")), qPrintable(projectState));
        // Two departures from the default: a larger window and a floating Block Info dock.
        window->resize(1700, 1000);
        auto* blockInfo = child<QDockWidget>(*window, "inspectorDock");
        blockInfo->setFloating(true);

        trigger(*window, "actionResetLayout");
        QCoreApplication::sendPostedEvents();
        // After the reset the status bar shows the same text the task label held before it.
        QCOMPARE(window->statusBar()->currentMessage(), projectState);
        QCOMPARE(window->size(), QSize(1280, 800));
        QVERIFY(!blockInfo->isFloating());
        QCOMPARE(window->dockWidgetArea(blockInfo), Qt::RightDockWidgetArea);
        QVERIFY(vexilo::test::savePhotograph(*window, QStringLiteral("window-reset-layout-with-a-project.png")));
    }

    void exitClosesThroughTheNormalPathAndSavesTheLayout()
    {
        const auto window = showWindow();
        QVERIFY(window);
        trigger(*window, "actionCompareSideBySide");
        // As in the program: the event loop runs until "Exit" closes the last window.
        QTimer::singleShot(0, window.get(), [&window] { trigger(*window, "actionExit"); });
        // exec returns once Exit has closed the last window and quit the loop; an exit code of 0
        // shows the normal quit path was taken.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        // 2 is Side by Side, written by the close that Exit caused.
        QCOMPARE(QSettings().value(QStringLiteral("MainWindow/compareViewerMode")).toInt(), 2);
    }

    void anOpenedStreamFillsThePicturesAndNavigationFollowsTheRow()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* controller = child<ProjectController>(*window, "projectController");
        // A stream whose picture table fills to 70 rows, 0 to 69.
        controller->openProject(testStream("project_70_pictures.hevc").toStdU16String());
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), ProjectState::Ready, 60000);
        auto* pictures = child<QTableView>(*window, "pictureView");
        QTRY_COMPARE(pictures->model()->rowCount(), 70);
        const auto enabled = [&window](const char* name) { return child<QAction>(*window, name)->isEnabled(); };
        QVERIFY(enabled("actionCloseProject"));
        // Open is disabled while a project is open; closing re-enables it at the end.
        QVERIFY(!enabled("actionOpenHevc"));
        QVERIFY(!child<QLabel>(*window, "streamStateLabel")->text().contains(QStringLiteral("No project")));
        // Once the stream document is loaded the window analyses the selected picture's structure
        // by itself; "Analyze Stream" is offered exactly while no analysis runs, and again once
        // that one has ended.
        QCOMPARE(enabled("actionAnalyzeStream"), !controller->isAnalysisBusy());
        QTRY_VERIFY_WITH_TIMEOUT(enabled("actionAnalyzeStream") && !controller->isAnalysisBusy(), 60000);
        // At row 0 there is nothing before it, so First and Previous are off.
        pictures->setCurrentIndex(pictures->model()->index(0, 0));
        QVERIFY(!enabled("actionFirstPicture") && !enabled("actionPreviousPicture"));
        QVERIFY(enabled("actionNextPicture") && enabled("actionLastPicture"));
        // Last selects row 69, rowCount minus one, after which Next and Last are off.
        trigger(*window, "actionLastPicture");
        QCOMPARE(pictures->currentIndex().row(), 69);
        QVERIFY(enabled("actionFirstPicture") && enabled("actionPreviousPicture"));
        QVERIFY(!enabled("actionNextPicture") && !enabled("actionLastPicture"));
        trigger(*window, "actionPreviousPicture");
        QCOMPARE(pictures->currentIndex().row(), 68);
        // The selected picture's frame reaches the viewer.
        QTRY_VERIFY_WITH_TIMEOUT(child<FrameViewer>(*window, "frameViewer")->hasFrame(), 30000);

        // Closing empties the picture table, clears the viewer and swaps the enabled states of
        // Open and Close back.
        trigger(*window, "actionCloseProject");
        QTRY_COMPARE(controller->state(), ProjectState::Empty);
        QCOMPARE(pictures->model()->rowCount(), 0);
        QCOMPARE(child<QLabel>(*window, "streamStateLabel")->text(), QStringLiteral("No project opened"));
        QVERIFY(!child<FrameViewer>(*window, "frameViewer")->hasFrame());
        QVERIFY(enabled("actionOpenHevc"));
        QVERIFY(!enabled("actionCloseProject"));
    }

    void closingWhileAStreamOpensReturnsPromptly()
    {
        const auto window = showWindow();
        QVERIFY(window);
        auto* controller = child<ProjectController>(*window, "projectController");
        // A long stream, so the open is still running when the window is closed.
        controller->openProject(testStream("client_long_640x360.hevc").toStdU16String());
        // openProject returns with the controller already Opening, before the task's start has
        // reached the window.
        QCOMPARE(controller->state(), ProjectState::Opening);
        QVERIFY(!child<QAction>(*window, "actionOpenHevc")->isEnabled());
        QVERIFY(child<QAction>(*window, "actionCloseProject")->isEnabled());
        // The task's start reaches the window a moment later, from the decode thread.
        QTRY_VERIFY(child<QAction>(*window, "actionCancelTask")->isEnabled());
        // The close is timed and logged, not bounded; the test requires only that it returns with
        // the window hidden.
        QElapsedTimer closing;
        closing.start();
        window->close();
        QVERIFY(!window->isVisible());
        // elapsed() is a 64-bit count; the cast matches %lld on every platform.
        qInfo("closing while opening took %lld ms", static_cast<long long>(closing.elapsed()));
    }
};

// MainWindowTest is declared in this source file, so its Q_OBJECT code comes from the
// MainWindowTest.moc include that follows.
VEXILO_QT_TEST(MainWindowTest)
#include "MainWindowTest.moc"
