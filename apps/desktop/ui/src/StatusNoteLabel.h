#pragma once

#include <QLabel>
#include <QString>

namespace vexilo {

// A note at the right of the status bar that gives way when the bar is short of room: it shows
// the words of its text that fit, ended with "…", and the whole text, with any detail beneath
// it, as its tooltip. Its text stays whole for whoever reads it.
class StatusNoteLabel : public QLabel {
    Q_OBJECT

public:
    explicit StatusNoteLabel(const QString& objectName, QWidget* parent = nullptr);

    // The text shown and what the tooltip adds beneath it; the note shows when it says something.
    void setNote(const QString& text, const QString& detail = {});
    void clearNote();
    // The room the whole text takes.
    [[nodiscard]] int fullWidth() const;
    // What the note shows in the room it has.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshToolTip();

    QString detail_;
};

}  // namespace vexilo
