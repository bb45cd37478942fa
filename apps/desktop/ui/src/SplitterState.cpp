#include "SplitterState.h"

#include <QDataStream>
#include <QSplitter>

#include <algorithm>

namespace vexilo {
namespace {

// Qt's marker and the latest format version its splitters write.
constexpr qint32 kSplitterStateMarker = 0xff;
constexpr qint32 kSplitterStateVersion = 1;
// More than any splitter of the window holds: a count beyond it is not read, let alone reserved.
constexpr quint32 kMostSplitterSizes = 16;

// The fields of a state written by QSplitter::saveState: a marker, the format's version, the
// sizes, then whether children collapse, the handle width, opaque resizing and the orientation.
struct SplitterStateFields {
    QList<int> sizes;
    bool childrenCollapsible = false;
    int handleWidth = 0;
    bool opaqueResize = false;
    int orientation = 0;
};

bool sizesUsable(const QList<int>& sizes)
{
    return std::all_of(sizes.begin(), sizes.end(), [](int size) { return size >= 0; }) &&
           std::any_of(sizes.begin(), sizes.end(), [](int size) { return size > 0; });
}

// The fields of a stored state; nothing when it is not one QSplitter can have written (another
// marker, a later version, too short, more sizes than a splitter of this window holds). The
// sizes are read one by one after their count is checked: QDataStream would reserve room for
// whatever count a damaged state claims.
std::optional<SplitterStateFields> decodeSplitterState(const QByteArray& state)
{
    QDataStream stream(state);
    qint32 marker = 0;
    qint32 version = 0;
    quint32 count = 0;
    stream >> marker >> version >> count;
    if (stream.status() != QDataStream::Ok || marker != kSplitterStateMarker || version < 0 ||
        version > kSplitterStateVersion || count > kMostSplitterSizes) {
        return std::nullopt;
    }
    SplitterStateFields fields;
    for (quint32 index = 0; index < count; ++index) {
        qint32 size = 0;
        stream >> size;
        fields.sizes.push_back(size);
    }
    qint32 handleWidth = 0;
    qint32 orientation = 0;
    stream >> fields.childrenCollapsible >> handleWidth >> fields.opaqueResize >> orientation;
    if (stream.status() != QDataStream::Ok) {
        return std::nullopt;
    }
    fields.handleWidth = handleWidth;
    fields.orientation = orientation;
    return fields;
}

}  // namespace

std::optional<QList<int>> storedSplitterSizes(const QByteArray& state, const SplitterDefaults& defaults, int count)
{
    const std::optional<SplitterStateFields> fields = decodeSplitterState(state);
    const bool fits = fields && fields->sizes.size() == count && fields->orientation == defaults.orientation &&
                      fields->handleWidth == defaults.handleWidth &&
                      fields->childrenCollapsible == defaults.childrenCollapsible &&
                      fields->opaqueResize == defaults.opaqueResize && sizesUsable(fields->sizes);
    return fits ? std::optional<QList<int>>(fields->sizes) : std::nullopt;
}

void applySplitterDefaults(QSplitter& splitter, const SplitterDefaults& defaults)
{
    splitter.setOrientation(defaults.orientation);
    splitter.setHandleWidth(defaults.handleWidth);
    splitter.setChildrenCollapsible(defaults.childrenCollapsible);
    splitter.setOpaqueResize(defaults.opaqueResize);
    splitter.setSizes(QList<int>(defaults.sizes.begin(), defaults.sizes.end()));
}

void restoreSplitter(QSplitter* splitter, const QByteArray& state, const SplitterDefaults& defaults)
{
    if (splitter == nullptr) {
        return;
    }
    if (const std::optional<QList<int>> sizes = storedSplitterSizes(state, defaults, splitter->count())) {
        splitter->setSizes(*sizes);
    } else {
        applySplitterDefaults(*splitter, defaults);
    }
}

}  // namespace vexilo
