#include "ShortenedText.h"

#include <QFontMetrics>

namespace vexilo {
namespace {

constexpr QChar kEllipsis(0x2026);

// Left in front of the ellipsis, these would read as if the next word had been cut off.
bool leadsOn(QChar character)
{
    static const QString kLeadingOn = QStringLiteral(",;:|-/('\"");
    return character.isSpace() || kLeadingOn.contains(character);
}

// How much of the text to keep when no more than `fitting` characters fit: up to the end of
// the last word among them.
qsizetype keptAtAWord(const QString& text, qsizetype fitting)
{
    if (fitting == 0) {
        return 0;
    }
    qsizetype kept = fitting;
    if (kept < text.size() && !text.at(kept).isSpace()) {
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '), kept - 1);
        kept = space > 0 ? space : kept;
    }
    while (kept > 0 && leadsOn(text.at(kept - 1))) {
        --kept;
    }
    return kept > 0 ? kept : fitting;
}

}  // namespace

QString shortenedToFit(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
    if (!elided.endsWith(kEllipsis)) {
        return elided;
    }
    return text.left(keptAtAWord(text, elided.size() - 1)) + kEllipsis;
}

}  // namespace vexilo
