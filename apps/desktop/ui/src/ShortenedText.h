#pragma once

#include <QString>

class QFontMetrics;

namespace vexilo {

// The text as it fits in `width`: whole, or cut after its last word that fits, ended with "…".
// Only a first word too long for the room is cut inside.
[[nodiscard]] QString shortenedToFit(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace vexilo
