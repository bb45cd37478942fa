#include "StatusBarNotes.h"

#include "StatusMessageBar.h"
#include "StatusNoteLabel.h"

#include <QEvent>
#include <QStatusBar>

#include <algorithm>

namespace vexilo {

StatusBarNotes::StatusBarNotes(QStatusBar* bar) : QObject(bar), bar_(bar)
{
    bar_->installEventFilter(this);
}

StatusNoteLabel* StatusBarNotes::addNote(const QString& objectName)
{
    auto* note = new StatusNoteLabel(objectName, bar_);
    bar_->addPermanentWidget(note);
    note->hide();
    notes_.push_back(note);
    return note;
}

// Whatever changes what the bar holds (a note's text or visibility, a widget shown, the bar's
// width) asks the bar for a new layout first; the notes are fitted before it is made.
bool StatusBarNotes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bar_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        fit();
    }
    return QObject::eventFilter(watched, event);
}

bool StatusBarNotes::isNote(const QObject* object) const
{
    return std::find(notes_.begin(), notes_.end(), object) != notes_.end();
}

int StatusBarNotes::sharedRoom() const
{
    int room = bar_->contentsRect().width() - kStatusItemGap;
    for (const QWidget* child : bar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!isNote(child) && !child->isWindow() && child->isVisibleTo(bar_)) {
            room -= child->sizeHint().width() + kStatusItemGap;
        }
    }
    return std::max(room, 0);
}

void StatusBarNotes::fit()
{
    std::vector<StatusNoteLabel*> shown;
    for (StatusNoteLabel* note : notes_) {
        if (note->isVisibleTo(bar_)) {
            shown.push_back(note);
        }
    }
    const int room = sharedRoom();
    const int message = bar_->fontMetrics().horizontalAdvance(bar_->currentMessage()) + kStatusItemGap;
    int notesRoom = room - std::min(message, room / 2) - kStatusItemGap * static_cast<int>(shown.size());
    // The shortest notes first: what they leave of an even share goes to the longer ones.
    std::sort(shown.begin(), shown.end(),
              [](const StatusNoteLabel* a, const StatusNoteLabel* b) { return a->fullWidth() < b->fullWidth(); });
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const int share = std::max(notesRoom, 0) / static_cast<int>(shown.size() - index);
        const int width = std::max(std::min(shown[index]->fullWidth(), share), shown[index]->minimumSizeHint().width());
        shown[index]->setMaximumWidth(width);
        notesRoom -= width;
    }
}

}  // namespace vexilo
