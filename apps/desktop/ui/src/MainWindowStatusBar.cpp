// What the status bar says: its message, which stays until the window has something else to
// say, and its notes at the right, which share the bar with it (see StatusBarNotes): why an open
// went on without the worker's analysis, the analysis errors and the cautions.
#include "vexilo/ui/MainWindow.h"

#include "StatusBarNotes.h"
#include "StatusMessageBar.h"
#include "StatusNoteLabel.h"

#include <QStatusBar>
#include <QStatusTipEvent>

#include <algorithm>
#include <array>

namespace vexilo {
namespace {

using application::AnalysisFailureCause;

// Why an open goes on without the analyzer, by the cause of its error, and what is true once
// that open failed too. %1, where a text has it, is the error's message.
struct FallbackWords {
    AnalysisFailureCause cause;
    const char* opening;
    const char* openFailed;
    bool namesMessage;
};

// The worker's refusals say what is wrong with the file, which stays true when the decoder's
// open fails as well; only the notices that promised an open need other words then.
constexpr std::array kFallbackWords{
    FallbackWords{AnalysisFailureCause::WorkerUnavailable, "Analyzer Worker unavailable, opening without analysis: %1",
                  "Analyzer Worker unavailable (%1), and the file could not be opened without it", true},
    FallbackWords{AnalysisFailureCause::InputNotHevc, "Not an HEVC stream, the Analyzer Worker refused the input: %1",
                  "Not an HEVC stream, the Analyzer Worker refused the input: %1", true},
    FallbackWords{AnalysisFailureCause::InputEmpty, "The file is empty: there is no stream to open",
                  "The file is empty: there is no stream to open", false},
    // The worker's refusal names the types it opens.
    FallbackWords{AnalysisFailureCause::InputTypeNotOpened, "Vexilo does not open this type of file: %1",
                  "Vexilo does not open this type of file: %1", true},
    FallbackWords{AnalysisFailureCause::AnalysisFailed, "Analysis failed, opening without analysis: %1",
                  "Analysis failed (%1), and the file could not be opened without it", true},
};

const FallbackWords& fallbackWordsOf(const application::AnalysisTaskError& error)
{
    const AnalysisFailureCause cause = application::analysisFailureCauseOf(error);
    return *std::find_if(kFallbackWords.begin(), kFallbackWords.end(),
                         [cause](const FallbackWords& words) { return words.cause == cause; });
}

QString fallbackText(const application::AnalysisTaskError& error, bool openFailed)
{
    const FallbackWords& words = fallbackWordsOf(error);
    const QString text = MainWindow::tr(openFailed ? words.openFailed : words.opening);
    return words.namesMessage ? text.arg(error.message) : text;
}

constexpr const char* kErrorNoteStyle = "QLabel { color: #b00020; font-weight: bold; }";
constexpr const char* kCautionNoteStyle = "QLabel { color: #8a5a00; }";

}  // namespace

void MainWindow::createStatusBar()
{
    setStatusBar(new StatusMessageBar(this));
    statusBar()->setObjectName(QStringLiteral("mainStatusBar"));
    statusBarNotes = new StatusBarNotes(statusBar());
    analyzerFallbackLabel = statusBarNotes->addNote(QStringLiteral("analyzerFallbackLabel"));
    analysisErrorLabel = statusBarNotes->addNote(QStringLiteral("analysisErrorLabel"));
    analysisErrorLabel->setStyleSheet(QString::fromLatin1(kErrorNoteStyle));
    analysisCautionLabel = statusBarNotes->addNote(QStringLiteral("analysisCautionLabel"));
    analysisCautionLabel->setStyleSheet(QString::fromLatin1(kCautionNoteStyle));
}

void MainWindow::showStatus(const QString& text)
{
    standingStatus = text;
    statusBar()->showMessage(text);
    statusBarNotes->fit();
}

// A menu tells the status bar the tip of each action the pointer passes, and an empty tip as it
// leaves; that would blank a message that is still true, so the message comes back instead.
bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty()) {
        statusBar()->showMessage(standingStatus);
        return true;
    }
    return QMainWindow::event(event);
}

// A permanent note: the progress and finish messages of the decoder's reopen would otherwise
// replace it before anyone read why the pictures come without analysis. Only a worker that could
// not run is "unavailable"; one that ran and refused the input says why. The message beside it,
// the worker road's progress, is over, and the note says what comes instead.
void MainWindow::showAnalyzerFallbackNotice(const application::AnalysisTaskError& error)
{
    analyzerFallbackError = error;
    analyzerFallbackLabel->setNote(fallbackText(error, false));
    showStatus(QString());
}

// The open the notice announced ends with the error, and the notice says so; an error after that
// is a new open's, refused before it began, and what the notice said of the last one is gone.
void MainWindow::noteOpenErrorInFallbackNotice()
{
    if (!analyzerFallbackError) {
        hideAnalyzerFallbackNotice();
        return;
    }
    analyzerFallbackLabel->setNote(fallbackText(*analyzerFallbackError, true));
    analyzerFallbackError.reset();
}

void MainWindow::hideAnalyzerFallbackNotice()
{
    analyzerFallbackError.reset();
    analyzerFallbackLabel->clearNote();
}

}  // namespace vexilo
