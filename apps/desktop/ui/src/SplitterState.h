#pragma once

#include <QByteArray>
#include <QList>
#include <Qt>

#include <array>
#include <optional>

class QSplitter;

namespace vexilo {

// What one of the window's splitters is made with, and what "Reset Layout" puts back whole.
struct SplitterDefaults {
    Qt::Orientation orientation;
    int handleWidth;  // -1: the style's
    bool childrenCollapsible;
    bool opaqueResize;
    std::array<int, 2> sizes;
};

// The sizes of a stored state written by a splitter made as `defaults` with `count` widgets;
// nothing for a state from another build or a hand-edited file, whose other fields would
// otherwise turn, thicken or collapse the splitter.
[[nodiscard]] std::optional<QList<int>> storedSplitterSizes(const QByteArray& state, const SplitterDefaults& defaults,
                                                            int count);

// Gives the splitter its defaults, every field of them.
void applySplitterDefaults(QSplitter& splitter, const SplitterDefaults& defaults);

// The stored sizes when the state fits the splitter, its defaults otherwise; a missing splitter
// is skipped.
void restoreSplitter(QSplitter* splitter, const QByteArray& state, const SplitterDefaults& defaults);

}  // namespace vexilo
