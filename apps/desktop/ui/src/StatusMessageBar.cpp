#include "StatusMessageBar.h"

#include "ShortenedText.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace vexilo {
namespace {

// Where QStatusBar begins its message, and what it leaves free at its right end.
constexpr int kMessageLeft = 6;
constexpr int kMessageRightMargin = 12;

}  // namespace

StatusMessageBar::StatusMessageBar(QWidget* parent) : QStatusBar(parent) {}

// The widgets the bar lays out and shows; a tooltip of the bar's own is a window of its own.
QList<QWidget*> StatusMessageBar::shownWidgets() const
{
    QList<QWidget*> widgets = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    widgets.removeIf([](const QWidget* widget) { return widget->isWindow() || !widget->isVisible(); });
    return widgets;
}

QList<QWidget*> StatusMessageBar::shownItems() const
{
    QList<QWidget*> items = shownWidgets();
    items.removeIf([](const QWidget* item) { return qobject_cast<const QSizeGrip*>(item) != nullptr; });
    return items;
}

// The size grip's corner is left free as QStatusBar leaves it, and a gap before each item.
QRect StatusMessageBar::messageRect() const
{
    int right = width() - kMessageRightMargin;
    for (const QWidget* widget : shownWidgets()) {
        const int gap = qobject_cast<const QSizeGrip*>(widget) != nullptr ? 0 : kStatusItemGap;
        right = std::min(right, widget->x() - gap);
    }
    return {kMessageLeft, 0, std::max(right - kMessageLeft, 0), height()};
}

QString StatusMessageBar::shownMessage() const
{
    return shortenedToFit(currentMessage(), fontMetrics(), messageRect().width());
}

bool StatusMessageBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (messageRect().contains(help->pos()) && shownMessage() != currentMessage()) {
            QToolTip::showText(help->globalPos(), currentMessage(), this, messageRect());
            return true;
        }
    }
    return QStatusBar::event(event);
}

// As QStatusBar paints itself, with the message as it fits.
void StatusMessageBar::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QStyleOption panel;
    panel.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &panel, &painter, this);
    for (QWidget* item : shownItems()) {
        QStyleOption frame;
        frame.rect = item->geometry().adjusted(-2, -1, 2, 1);
        frame.palette = palette();
        frame.state = QStyle::State_None;
        if (event->rect().intersects(frame.rect)) {
            style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, item);
        }
    }
    if (!currentMessage().isEmpty()) {
        painter.setPen(palette().windowText().color());
        painter.drawText(messageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownMessage());
    }
}

}  // namespace vexilo
