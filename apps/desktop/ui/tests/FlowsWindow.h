#pragma once

// One main window with its parts found the way a user's tools would find them: by object name,
// and the streams the window tests open.

#include "vexilo/ai/AiChatPanel.h"
#include "vexilo/application/ProjectController.h"
#include "vexilo/models/BlockInfoModel.h"
#include "vexilo/models/InspectorModel.h"
#include "vexilo/models/PictureTableModel.h"
#include "vexilo/ui/MainWindow.h"
#include "vexilo/views/FrameViewer.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace vexilo::test {

// How long a window test waits for the worker's analysis of a small stream on a loaded machine.
inline constexpr int kAnalysisTimeoutMs = 120000;
// The budget holds for one picture at a time: too small for the intra pictures of
// main_420_8bit_gop8 by themselves, large enough for every other picture.
inline constexpr std::uint64_t kSmallBlockBudgetBytes = 400 * 1024;

// Mesa's software driver keeps a few bytes per painted texture and is unloaded before the leak
// check runs, which then cannot name it. Kept loaded, its leaks meet their suppression.
inline void keepSoftwareGlDriverLoaded()
{
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}

// Every test of a window class analyses in an analysis cache of its own: each use() points the
// desktop's cache home at a new folder.
class CacheHomes {
public:
    [[nodiscard]] bool isValid() const { return root_.isValid(); }
    [[nodiscard]] QString root() const { return root_.path(); }
    [[nodiscard]] int used() const { return used_; }

    [[nodiscard]] bool useNext()
    {
        const QString home = QStringLiteral("%1/%2").arg(root_.path()).arg(++used_);
        if (!QDir().mkpath(home)) {
            return false;
        }
        qputenv("XDG_CACHE_HOME", home.toLocal8Bit());
        return true;
    }

private:
    QTemporaryDir root_;
    int used_ = 0;
};

// Checks or unchecks a checkable action as the user does, through its trigger.
inline void setChecked(QAction* action, bool checked)
{
    if (action->isChecked() != checked) {
        action->trigger();
    }
}

inline std::filesystem::path mediaPath(const char* name)
{
    return std::filesystem::path(VEXILO_TEST_MEDIA_DIR) / name;
}

inline std::filesystem::path referencePath(const char* name)
{
    return std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm" / name;
}

// Every cell of the top-level rows, a row per line and "|" between cells.
inline QString rowTexts(const QAbstractItemModel& model)
{
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells << model.index(row, column).data().toString();
        }
        lines << cells.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Rows of every depth, a row per line and "|" between cells.
inline QString treeTexts(const QAbstractItemModel& model, const QModelIndex& parent = {})
{
    QStringList lines;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(parent); ++column) {
            cells << model.index(row, column, parent).data().toString();
        }
        lines << cells.join(QLatin1Char('|'));
        const QString children = treeTexts(model, model.index(row, 0, parent));
        if (!children.isEmpty()) {
            lines << children;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Ends the analyzer workers this test process started, as a crash ends them; how many it found.
inline int killAnalyzerWorkers()
{
    // /proc/<pid>/stat: "pid (name) state ppid ..."; the kernel keeps 15 characters of the name,
    // which may hold blanks and parentheses of its own.
    const QString self = QString::number(::getpid());
    int killed = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString text = QString::fromLatin1(stat.readAll());
        const QStringList after = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (text.contains(QStringLiteral("(vexilo-analyzer")) && after.size() > 1 && after[1] == self &&
            ::kill(pid.toInt(), SIGKILL) == 0) {
            ++killed;
        }
    }
    return killed;
}

struct Window {
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
    application::ProjectController* controller =
        window->findChild<application::ProjectController*>(QStringLiteral("projectController"));
    QTableView* pictureView = window->findChild<QTableView*>(QStringLiteral("pictureView"));
    FrameViewer* viewer = window->findChild<FrameViewer*>(QStringLiteral("frameViewer"));
    BlockInfoModel* blockInfo = window->findChild<BlockInfoModel*>(QStringLiteral("blockInfoModel"));
    InspectorModel* inspector = window->findChild<InspectorModel*>(QStringLiteral("inspectorModel"));
    AiChatPanel* aiPanel = window->findChild<AiChatPanel*>();

    QString label(const char* name) const
    {
        const auto* found = window->findChild<QLabel*>(QString::fromLatin1(name));
        return found != nullptr ? found->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }
    QString log() const { return window->findChild<QPlainTextEdit*>(QStringLiteral("logView"))->toPlainText(); }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }
    PictureTableModel* pictureTable() const
    {
        return window->findChild<PictureTableModel*>(QStringLiteral("pictureTableModel"));
    }
    // The status bar's count of analysis errors, empty while it is not shown.
    QString analysisErrorText() const
    {
        const auto* found = window->findChild<QLabel*>(QStringLiteral("analysisErrorLabel"));
        return found != nullptr && found->isVisible() ? found->text() : QString();
    }
    // The status bar's count of cautions, empty while it is not shown.
    QString analysisCautionText() const
    {
        const auto* found = window->findChild<QLabel*>(QStringLiteral("analysisCautionLabel"));
        return found != nullptr && found->isVisible() ? found->text() : QString();
    }
    int currentRow() const { return pictureView->currentIndex().row(); }
    // How many rows' "Analysis" cell says the text.
    int rowsSaying(const QString& text) const
    {
        const QAbstractItemModel* model = pictureView->model();
        int rows = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            rows += model->index(row, model->columnCount() - 1).data().toString().contains(text) ? 1 : 0;
        }
        return rows;
    }
    // The busy bar of the status bar, while it is shown.
    bool progressShown() const
    {
        const auto* bar = window->findChild<QProgressBar*>(QStringLiteral("taskProgressBar"));
        return bar != nullptr && bar->isVisible();
    }

    bool open(const std::filesystem::path& path)
    {
        controller->openProject(path);
        return QTest::qWaitFor(
            [this] {
                return controller->state() == application::ProjectState::Ready && !controller->hasActiveTask();
            },
            120000);
    }
    bool frameShownFor(int row)
    {
        // Compared as plain numbers: GCC 12 at -O2 takes an optional's comparison for a read of
        // an unset value.
        constexpr domain::PictureId kNoPicture = std::numeric_limits<domain::PictureId>::min();
        const domain::PictureId wanted = pictureView->model()->index(row, 0).isValid()
                                             ? window->findChild<PictureTableModel*>()->pictureIdAt(row).value_or(kNoPicture)
                                             : kNoPicture;
        // The picture's own frame, not the one shown before it while its own is still decoded.
        const auto shown = [&] {
            if (!viewer->hasFrame() || controller->selectedPictureId().value_or(kNoPicture) != wanted) {
                return false;
            }
            const std::vector<domain::PictureInfo>& pictures = controller->pictures();
            const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                              [wanted](const domain::PictureInfo& each) { return each.id == wanted; });
            return picture != pictures.end() && viewer->displayIndex() == picture->displayIndex;
        };
        return QTest::qWaitFor(shown, 30000);
    }
};

// The value column of the stream statistics' row of that name, wherever it is in the tree.
inline QString streamStatisticsValue(const Window& w, const QString& name)
{
    const auto* model = w.window->findChild<QAbstractItemModel*>(QStringLiteral("streamStatisticsModel"));
    if (model == nullptr) {
        return QStringLiteral("<no stream statistics>");
    }
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QStringLiteral("<no row %1>").arg(name)
                           : found.front().siblingAtColumn(1).data().toString();
}

}  // namespace vexilo::test
