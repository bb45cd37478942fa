/*
 * Keeps the note's whole text as the label's text but paints only the words that fit its current
 * width. The tooltip is rebuilt whenever the text or the width changes: it repeats the whole text
 * only while the text is cut, then adds any detail. The minimum size hint lets a layout squeeze a
 * note down to about ten characters.
 */
#include "StatusNoteLabel.h"

#include "ShortenedText.h"

#include <QPainter>
#include <QStringList>
#include <QStyle>

#include <algorithm>

namespace vexilo {
namespace {

// The least a note shrinks to: enough to tell which note it is.
constexpr int kLeastCharacters = 10;

}  // namespace

StatusNoteLabel::StatusNoteLabel(const QString& objectName, QWidget* parent) : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    hide();
}

void StatusNoteLabel::setNote(const QString& text, const QString& detail)
{
    detail_ = detail;
    setText(text);
    refreshToolTip();
    // An empty text hides the note, so clearNote both hides it and drops its detail.
    setVisible(!text.isEmpty());
}

void StatusNoteLabel::clearNote()
{
    setNote({});
}

int StatusNoteLabel::fullWidth() const
{
    return QLabel::sizeHint().width();
}

QString StatusNoteLabel::shownText() const
{
    return shortenedToFit(text(), fontMetrics(), contentsRect().width());
}

QSize StatusNoteLabel::minimumSizeHint() const
{
    const QSize whole = QLabel::minimumSizeHint();
    // The label's frame and margins beyond the text: with whole 120, text 100 and average
    // character 7, least is 7*10+20=90, so 90 is returned.
    const int padding = std::max(whole.width() - fontMetrics().horizontalAdvance(text()), 0);
    const int least = fontMetrics().averageCharWidth() * kLeastCharacters + padding;
    return {std::min(whole.width(), least), whole.height()};
}

void StatusNoteLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const auto flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()).toInt());
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shownText(), foregroundRole());
}

void StatusNoteLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A new width can cut or uncut the text, which changes what the tooltip must repeat.
    refreshToolTip();
}

void StatusNoteLabel::refreshToolTip()
{
    QStringList lines;
    if (shownText() != text()) {
        lines << text();
    }
    if (!detail_.isEmpty()) {
        lines << detail_;
    }
    setToolTip(lines.join(QLatin1Char('\n')));
}

}  // namespace vexilo
