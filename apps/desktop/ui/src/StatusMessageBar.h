#pragma once

#include <QStatusBar>
#include <QString>

namespace vexilo {

// What the bar keeps between its message and each item at its right, and between the items.
inline constexpr int kStatusItemGap = 8;

// The window's status bar. Its message, where the items at its right leave it short of room, is
// shortened at a word with "…" and said whole in its tooltip; QStatusBar would cut it off under
// the first item, inside a word.
class StatusMessageBar : public QStatusBar {
    Q_OBJECT

public:
    explicit StatusMessageBar(QWidget* parent = nullptr);

    // The room the message has: from the bar's left edge to the first item shown at its right.
    [[nodiscard]] QRect messageRect() const;
    // What the message shows in that room.
    [[nodiscard]] QString shownMessage() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QList<QWidget*> shownWidgets() const;
    [[nodiscard]] QList<QWidget*> shownItems() const;
};

}  // namespace vexilo
