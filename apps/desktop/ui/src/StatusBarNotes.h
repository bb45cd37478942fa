#pragma once

#include <QObject>
#include <QString>

#include <vector>

class QStatusBar;

namespace vexilo {

class StatusNoteLabel;

// The status bar's message and the notes at its right share the bar so that each can be read:
// the message keeps the room it needs, up to half of what it and the notes share, and the notes
// divide the rest, each shortened where its text does not fit. Left to Qt, the notes take all
// they ask for, and the message is cut off under them.
class StatusBarNotes : public QObject {
    Q_OBJECT

public:
    explicit StatusBarNotes(QStatusBar* bar);

    // A note at the bar's right, after those added before it; hidden until it says something.
    StatusNoteLabel* addNote(const QString& objectName);
    // Shares the bar anew: called for a new message, as the notes' changes and the bar's
    // width are seen on their own.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool isNote(const QObject* object) const;
    // The room the notes and the message share: the bar less its other permanent widgets.
    [[nodiscard]] int sharedRoom() const;

    QStatusBar* bar_;
    std::vector<StatusNoteLabel*> notes_;
};

}  // namespace vexilo
