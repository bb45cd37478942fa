/*
 * Shows the decoded pictures of a stream as a horizontally scrolled strip, drawn either as
 * thumbnail tiles or as a reference hierarchy of nodes joined by arcs, with a timeline bar along
 * the bottom for scrubbing. addPictures creates one tile per picture and records its type;
 * thumbnails are requested lazily while painting, through thumbnailWanted signals queued until
 * after the paint, and arrive back through setThumbnail or restoreThumbnail. Every rectangle is
 * derived from scrollOffset_ and the active mode's stride, and tilesAcross narrows each loop to
 * the positions near the view. A press either scrubs the timeline or activates the picture under
 * the pointer. Merged analysis documents supply the reference edges: an edge whose target has a
 * tile becomes an arc, and any other edge becomes a box below its source node.
 */
#include "vexilo/views/PictureStripWidget.h"

#include "PictureIdTable.h"
#include "PictureStripReferences.h"
#include "PictureStripTiles.h"

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/application/PictureThumbnail.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexilo {
namespace {

using domain::PictureId;

constexpr int kMinimumHeight = 96;
constexpr QSize kSizeHint(520, 156);
constexpr int kMargin = 8;
// Tiles sit 128 columns apart but are 120 wide, which leaves an 8-column gap between them; scroll
// limits and tilesAcross use the stride, not the width.
constexpr int kTileStride = 128;
constexpr int kTileWidth = 120;
constexpr int kMinimumTileHeight = 88;
constexpr int kCaptionTop = 72;
constexpr int kCaptionHeight = 16;
// Nodes follow the same rule as tiles: 114 columns apart and 96 wide, so hierarchy mode packs more
// positions into the same width.
constexpr int kNodeStride = 114;
constexpr int kNodeWidth = 96;
constexpr int kNodeHeight = 44;
// Each wheel event moves the strip by this many columns, whatever the size of its angle delta.
constexpr int kWheelStep = 64;
constexpr int kTimelineInset = 14;
constexpr int kTimelineHeight = 8;
// The hit band reaches this far above and below the 8-row bar, so the strip of rows that starts
// scrubbing is 22 rows tall.
constexpr int kTimelineHitMargin = 7;
constexpr int kTimelineLabelGap = 10;
constexpr int kTimelineLabelHeight = 16;
// QColor::darker takes a percentage, so 108 gives a background slightly darker than the palette's
// Base colour.
constexpr int kBackgroundDarkerFactor = 108;
constexpr int kExternalBoxWidth = 158;
constexpr int kExternalBoxHeight = 22;
constexpr int kExternalBoxSpacing = 26;

const QString kNoFramesText = QStringLiteral("Decoded picture strip: no frames decoded");
const QString kRunAnalysisText = QStringLiteral("Reference Hierarchy: run Analyze Stream for refs");
const QString kNoReferencesText = QStringLiteral("Reference Hierarchy: no references loaded yet");
// %1 is filled with the arcs drawn and %2 with the external references counted by the same paint,
// not with totals for the whole stream.
const QString kHierarchySummaryText =
    QStringLiteral("Reference Hierarchy: %1 known edges, %2 external refs | L0 red, L1 blue, dashed=missing/unknown");

const QColor kCurrentTileFill(54, 117, 210, 120);
const QColor kTileFill(0, 0, 0, 70);
const QColor kCurrentOutline(255, 230, 80, 255);
const QColor kTileOutline(160, 160, 160, 255);
const QColor kCurrentNodeFill(54, 117, 210, 170);
const QColor kNodeFill(0, 0, 0, 75);
const QColor kNodeOutline(150, 150, 150, 255);
const QColor kCurrentText(255, 255, 255, 255);
const QColor kHitBandFill(0, 0, 0, 35);
const QColor kTimelineBarFill(90, 90, 90, 210);
const QColor kTimelineProgressFill(54, 117, 210, 230);
const QColor kTimelineKnobPen(20, 20, 20, 210);
const QColor kArcLabelFill(0, 0, 0, 130);

struct PictureTypeLook {
    domain::PictureType type;
    QColor fill;
    const char* letter;
};

// How a tile looks once its thumbnail was let go, by picture type; the last row is the fallback.
const PictureTypeLook kPictureTypeLooks[] = {
    {domain::PictureType::I, QColor(196, 84, 60), "I"},
    {domain::PictureType::P, QColor(64, 150, 96), "P"},
    {domain::PictureType::B, QColor(72, 112, 200), "B"},
    {domain::PictureType::None, QColor(96, 96, 96), "?"},
};

// Linear search of the table: the first row whose type matches is returned, and a type with no row
// of its own gets the "?" look.
const PictureTypeLook& pictureTypeLook(domain::PictureType type) {
    for (const PictureTypeLook& look : kPictureTypeLooks) {
        if (look.type == type) {
            return look;
        }
    }
    return kPictureTypeLooks[std::size(kPictureTypeLooks) - 1];
}

QString referenceListName(std::uint8_t list) {
    switch (list) {
    case kReferenceListL0:
        return QStringLiteral("L0");
    case kReferenceListL1:
        return QStringLiteral("L1");
    default:
        return QStringLiteral("L?");
    }
}

// The status indexes the name table directly, and any value past its end reads as "unknown".
QString referenceStatusName(std::uint8_t status) {
    static const char* const names[] = {"unknown", "available", "missing", "corrupt", "current"};
    return QString::fromLatin1(status < std::size(names) ? names[status] : names[0]);
}

QColor referenceListColour(std::uint8_t list) {
    switch (list) {
    case kReferenceListL0:
        return QColor(220, 64, 64, 255);
    case kReferenceListL1:
        return QColor(74, 132, 230, 255);
    default:
        return QColor(170, 170, 170, 255);
    }
}

// Only available and current references are drawn solid; unknown, missing, corrupt and any
// unlisted status are dashed.
bool isDashed(const ReferenceEdge& edge) {
    return edge.status != kReferenceStatusAvailable && edge.status != kReferenceStatusCurrent;
}

// Callers mostly pass cosmetic pens, whose width stays in device pixels whatever transform the
// painter has.
QPen strokePen(const QColor& colour, qreal width, bool dashed, bool cosmetic) {
    QPen pen(colour, width, dashed ? Qt::DashLine : Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(cosmetic);
    return pen;
}

// Tile offsets are computed in 64 bits because position times stride can pass the range of int;
// clamping keeps a far-off tile at the edge of that range instead of letting it wrap.
int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

QPoint roundedPoint(QPointF point) {
    return QPoint(clampToInt(std::lround(point.x())), clampToInt(std::lround(point.y())));
}

// Fills a triangle whose two back corners lie 7 pixels behind the tip, 0.45 radians on either side
// of the direction of travel given by angle.
void drawArrowHead(QPainter& painter, QPointF tip, double angle, const QColor& colour) {
    constexpr double kLength = 7.0;
    constexpr double kSpread = 0.45;
    const QPointF corners[] = {
        tip,
        tip - kLength * QPointF(std::cos(angle - kSpread), std::sin(angle - kSpread)),
        tip - kLength * QPointF(std::cos(angle + kSpread), std::sin(angle + kSpread)),
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(corners, 3, Qt::OddEvenFill);
}

// Runs a cubic curve from the top centre of one node to the top centre of the other, with both
// control points raised to peakY. The lift grows with distance, a tenth of it up to 30, and lane
// staggers arcs 9 rows apart in four steps. Example: nodes 114 apart with tops at 40 give lift
// 11.4; lane 0 peaks at 16.6, while lane 3 would reach -10.4 and is held at 4.
void drawReferenceArc(QPainter& painter, const QRect& from, const QRect& to, const QColor& colour, bool dashed,
                      const QString& label, int lane) {
    constexpr int kLanes = 4;
    const QPointF start(QRectF(from).center().x(), from.top());
    const QPointF end(QRectF(to).center().x(), to.top());
    const double lift = std::min(std::abs(end.x() - start.x()) / 10.0, 30.0);
    const double peakY = std::max(std::min(from.top(), to.top()) - 12.0 - 9.0 * (lane % kLanes) - lift, 4.0);

    QPainterPath path(start);
    path.cubicTo(QPointF(start.x(), peakY), QPointF(end.x(), peakY), end);
    painter.setPen(strokePen(colour, 2.0, dashed, true));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    // The curve arrives from above, so the head uses fixed angles that point down-right (0.8) when
    // the target is to the right and down-left (2.34) when it is to the left, rather than the
    // curve's exact tangent.
    drawArrowHead(painter, end, end.x() >= start.x() ? 0.8 : 2.34, colour);

    if (label.isEmpty()) {
        return;
    }
    // The 56×16 label box is centred horizontally between the two ends and sits just above the
    // curve's peak.
    const QRect labelRect(clampToInt(std::lround((start.x() + end.x()) * 0.5)) - 28,
                          clampToInt(std::lround(peakY - 10.0)), 56, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kArcLabelFill);
    painter.drawRoundedRect(labelRect, 4.0, 4.0);
    painter.setPen(colour.lighter(135));
    painter.drawText(labelRect, Qt::AlignCenter, label);
}

void drawArrowLine(QPainter& painter, QPointF from, QPointF to, const QColor& colour, bool dashed) {
    painter.setPen(strokePen(colour, 2.0, dashed, true));
    painter.drawLine(from, to);
    drawArrowHead(painter, to, std::atan2(to.y() - from.y(), to.x() - from.x()), colour);
}

// The list name, followed directly by the index digits when the edge knows its index; with no
// index only the list name is shown.
QString edgeLabel(const ReferenceEdge& edge) {
    QString label = referenceListName(edge.list);
    if (edge.listIndex) {
        label += QString::number(*edge.listIndex);
    }
    return label;
}

// Builds text in the form list, bracketed index, POC and status name, with "[?]" and "POC N/A"
// standing in for values the edge lacks.
QString externalReferenceText(const ReferenceEdge& edge) {
    return QStringLiteral("%1%2 %3 %4")
        .arg(referenceListName(edge.list),
             edge.listIndex ? QStringLiteral("[%1]").arg(*edge.listIndex) : QStringLiteral("[?]"),
             edge.referencedPoc ? QStringLiteral("POC %1").arg(*edge.referencedPoc) : QStringLiteral("POC N/A"),
             referenceStatusName(edge.status));
}

QString pocText(const std::optional<std::int32_t>& poc) {
    return poc ? QStringLiteral("POC %1").arg(*poc) : QStringLiteral("POC N/A");
}

}  // namespace

// The three helpers are owned through unique_ptr, which is why the destructor is defaulted in this
// file, where their types are complete. The tile store starts with the default thumbnail byte
// budget.
PictureStripWidget::PictureStripWidget(QWidget* parent)
    : QWidget(parent),
      tiles_(std::make_unique<PictureStripTiles>(kDefaultPictureStripThumbnailBudgetBytes)),
      references_(std::make_unique<PictureStripReferences>()),
      pictureTypes_(std::make_unique<PictureIdTable<domain::PictureType>>()) {
    setObjectName(QStringLiteral("pictureStrip"));
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Mouse tracking delivers move events even with no button held, but mouseMoveEvent ignores
    // them until a press has set dragging_.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

PictureStripWidget::~PictureStripWidget() = default;

QSize PictureStripWidget::sizeHint() const {
    return kSizeHint;
}

std::size_t PictureStripWidget::tileCount() const noexcept {
    return tiles_->size();
}

std::int64_t PictureStripWidget::thumbnailBytes() const noexcept {
    return tiles_->imageBytes();
}

namespace {

// The thumbnail's own copy of its pixels; null for a malformed one (no size, too few bytes).
QImage imageOf(const application::PictureThumbnail& thumbnail) {
    // Rejects empty or negative sizes, and widths whose 4-byte row length would not fit the int
    // stride QImage needs.
    if (thumbnail.width <= 0 || thumbnail.height <= 0 || thumbnail.width > std::numeric_limits<int>::max() / 4) {
        return {};
    }
    // Computed in 64 bits so that width × height × 4 cannot overflow before it is compared with
    // the buffer's length.
    const std::uint64_t needed = static_cast<std::uint64_t>(thumbnail.width) *
                                 static_cast<std::uint64_t>(thumbnail.height) * 4U;
    if (thumbnail.rgba.size() < needed) {
        return {};
    }
    // This QImage constructor wraps the thumbnail's buffer without copying it, so copy() gives the
    // tile pixels that outlive the thumbnail.
    return QImage(thumbnail.rgba.data(), thumbnail.width, thumbnail.height, thumbnail.width * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

}  // namespace

// A malformed thumbnail is dropped without any signal. After the image is stored, the scroll
// offset is re-clamped and the current picture brought into view, the same steps addPictures
// takes.
void PictureStripWidget::setThumbnail(const application::PictureThumbnail& thumbnail) {
    QImage image = imageOf(thumbnail);
    if (image.isNull()) {
        return;
    }
    tiles_->setThumbnail(thumbnail.pictureId, static_cast<std::int64_t>(thumbnail.displayIndex), std::move(image));
    clampScrollOffset();
    ensureCurrentVisible();
    update();
}

// Only pictures that already have a tile take the image; this path leaves the scroll position
// untouched and only repaints.
void PictureStripWidget::restoreThumbnail(const application::PictureThumbnail& thumbnail) {
    const std::optional<std::size_t> position = tiles_->positionOf(thumbnail.pictureId);
    QImage image = imageOf(thumbnail);
    if (!position || image.isNull()) {
        return;
    }
    tiles_->restoreImage(*position, std::move(image));
    update();
}

// Called through the queued invocation set up in paintThumbnails. Emptying the list here lets the
// next paint that finds a missing image queue a fresh call.
void PictureStripWidget::askForWantedThumbnails() {
    // Taken first: a receiver that answers at once adds tiles' images while this runs.
    const auto wanted = std::exchange(wantedThumbnails_, {});
    for (const auto& [pictureId, displayIndex] : wanted) {
        emit thumbnailWanted(pictureId, displayIndex);
    }
}

// The type recorded here decides the coloured letter a tile shows while it has no image.
void PictureStripWidget::addPictures(const domain::PictureInfoBatch& pictures) {
    for (const domain::PictureInfo& picture : pictures) {
        pictureTypes_->set(picture.id, picture.pictureType);
        tiles_->addTile(picture.id, picture.displayIndex);
    }
    clampScrollOffset();
    ensureCurrentVisible();
    update();
}

void PictureStripWidget::setThumbnailByteBudget(std::int64_t bytes) {
    tiles_->setByteBudget(bytes);
    update();
}

// Documents accumulate: each call merges into the existing references until clearAnalysis or clear
// drops them.
void PictureStripWidget::setAnalysis(const analysis::StreamAnalysis& document) {
    references_->merge(document);
    analysisLoaded_ = true;
    update();
}

// True only when an analysis has been merged and it holds a picture record POC for this id.
bool PictureStripWidget::hasAnalysisOf(domain::PictureId pictureId) const {
    return analysisLoaded_ && references_->pictureRecordPoc(pictureId).has_value();
}

void PictureStripWidget::clearAnalysis() {
    references_->clear();
    analysisLoaded_ = false;
    update();
}

// Returns the widget to its empty state. Resetting thumbnailsInView_ makes the next paint treat
// every visible tile as newly in view, so each one may be asked for again.
void PictureStripWidget::clear() {
    tiles_->clear();
    wantedThumbnails_.clear();
    references_->clear();
    pictureTypes_->clear();
    analysisLoaded_ = false;
    currentPicture_.reset();
    scrollOffset_ = 0;
    dragging_ = false;
    scrubbing_ = false;
    lastActivatedPicture_.reset();
    thumbnailsInView_.reset();
    update();
}

// Emits nothing; nullopt removes the highlight and stops the timeline's progress and knob.
void PictureStripWidget::setCurrentPicture(std::optional<PictureId> pictureId) {
    currentPicture_ = pictureId;
    ensureCurrentVisible();
    update();
}

// The two modes have different strides (128 and 114), so the same offset lands on different
// positions; the offset is re-clamped and the current picture brought back into view.
void PictureStripWidget::setStripMode(StripMode mode) {
    if (mode == stripMode_) {
        return;
    }
    stripMode_ = mode;
    thumbnailsInView_.reset();
    clampScrollOffset();
    ensureCurrentVisible();
    update();
}

// ---- geometry

// The label sits on the bar's own row, after its end: above the bar it covered the captions of
// the tiles whenever the strip was too short for both.
QRect PictureStripWidget::timelineBar() const {
    // Example: width 520 and a 100-pixel label leave a bar 520 − 28 − 110 = 382 wide, starting at
    // column 14.
    const int labelRoom = timelineLabelWidth() + kTimelineLabelGap;
    return QRect(kTimelineInset, timelineTop(), std::max(width() - 2 * kTimelineInset - labelRoom, 0),
                 kTimelineHeight);
}

// What lies above the timeline needs only its top, not the label's measured width.
int PictureStripWidget::timelineTop() const {
    // 15 rows above the bottom edge; with the 8-row bar that leaves 7 rows below it, the same as
    // the hit margin.
    return std::max(height() - 15, 0);
}

// The label box starts one gap after the bar's last column and is centred on the bar's middle row.
QRect PictureStripWidget::timelineLabelRect() const {
    const QRect bar = timelineBar();
    return QRect(bar.right() + 1 + kTimelineLabelGap, bar.center().y() - kTimelineLabelHeight / 2,
                 timelineLabelWidth(), kTimelineLabelHeight);
}

// Wide enough for the largest position of the stream, so that the bar keeps its length while
// the user steps.
int PictureStripWidget::timelineLabelWidth() const {
    if (tiles_->empty()) {
        return 0;
    }
    // Measured with the count as both position and total, which gives the widest text this
    // stream's label can show.
    return fontMetrics().horizontalAdvance(timelineLabelText(tiles_->size(), tiles_->size()));
}

QString PictureStripWidget::timelineLabelText(std::size_t position, std::size_t count) {
    return QStringLiteral("Timeline %1 / %2").arg(position).arg(count);
}

QRect PictureStripWidget::timelineHitBand() const {
    return timelineBar().adjusted(0, -kTimelineHitMargin, 0, kTimelineHitMargin);
}

// The hierarchy stops 24 rows above the timeline, leaving room for the summary line and the bar's
// hit band.
QRect PictureStripWidget::hierarchyDrawingArea() const {
    return QRect(0, 0, width(), std::max(timelineTop() - 24, 0));
}

QRect PictureStripWidget::tileRect(std::size_t position) const {
    // Example: position 3 with scroll 100 gives 3 × 128 − 100 + 8 = 292.
    const std::int64_t left = static_cast<std::int64_t>(position) * kTileStride - scrollOffset_ + kMargin;
    // A strip too short for the least height gives the tiles' height up to the timeline's row.
    const int barTop = timelineTop();
    // Normally the tile takes everything down to 30 rows above the bar, but at least 88, and it
    // never reaches into the hit band. Example: height 156 puts barTop at 141, so min(111, 125) =
    // 111; height 96 puts barTop at 81, so min(88, 65) = 65.
    const int height = std::min(std::max(barTop - 30, kMinimumTileHeight), barTop - kTimelineHitMargin - 1 - kMargin);
    return QRect(clampToInt(left), kMargin, kTileWidth, std::max(height, 1));
}

QRect PictureStripWidget::hierarchyNodeRect(std::size_t position) const {
    const std::int64_t left = static_cast<std::int64_t>(position) * kNodeStride - scrollOffset_ + kMargin;
    // The node's top is a third of the free room above it plus 12. Example: height 156 puts barTop
    // at 141, giving (111 − 44) / 3 + 12 = 34.
    const int top = (std::max(timelineTop() - 30, kNodeHeight) - kNodeHeight) / 3 + 12;
    return QRect(clampToInt(left), top, kNodeWidth, kNodeHeight);
}

QRect PictureStripWidget::modeRect(std::size_t position) const {
    return stripMode_ == StripMode::Thumbnails ? tileRect(position) : hierarchyNodeRect(position);
}

int PictureStripWidget::modeStride() const noexcept {
    return stripMode_ == StripMode::Thumbnails ? kTileStride : kNodeStride;
}

// The content is count × stride plus one margin, and the offset may scroll past the widget's width
// by no more than that. Example: 10 thumbnail tiles give 1288, so a 520-wide widget allows 768.
int PictureStripWidget::maximumScrollOffset() const {
    if (tiles_->empty()) {
        return 0;
    }
    const std::int64_t contentWidth = static_cast<std::int64_t>(tiles_->size()) * modeStride() + kMargin;
    return clampToInt(std::max<std::int64_t>(contentWidth - width(), 0));
}

// The tiles whose rectangles may reach into the columns [left, right]; a slot wider on each
// side than needed, the callers test the exact rectangles.
PictureStripWidget::TileRange PictureStripWidget::tilesAcross(int left, int right) const {
    // Columns are moved into strip coordinates and divided by the stride, with one extra position
    // before and two after, then clamped to [0, count]. Example: columns 0 to 520 at scroll 300
    // give 292 / 128 − 1 = 1 and 812 / 128 + 2 = 8, the half-open range [1, 8).
    const int stride = modeStride();
    const std::int64_t firstColumn = static_cast<std::int64_t>(left) + scrollOffset_ - kMargin;
    const std::int64_t lastColumn = static_cast<std::int64_t>(right) + scrollOffset_ - kMargin;
    const std::int64_t first = std::max<std::int64_t>(firstColumn / stride - 1, 0);
    const std::int64_t last = std::max<std::int64_t>(lastColumn / stride + 2, 0);
    const auto count = static_cast<std::int64_t>(tiles_->size());
    return TileRange{static_cast<std::size_t>(std::min(first, count)), static_cast<std::size_t>(std::min(last, count))};
}

void PictureStripWidget::clampScrollOffset() {
    scrollOffset_ = std::clamp(scrollOffset_, 0, maximumScrollOffset());
}

// Scrolls just far enough to bring the current rectangle inside the margins, then clamps. Example:
// a rect at left −50 lowers the offset by 58, which puts its left edge at 8.
void PictureStripWidget::ensureCurrentVisible() {
    if (!currentPicture_ || tiles_->empty()) {
        return;
    }
    const std::optional<std::size_t> position = tiles_->positionOf(*currentPicture_);
    if (!position) {
        return;
    }
    const QRect rect = modeRect(*position);
    // Computed instead of read from QRect::right, which already subtracts one, so this equals it,
    // but spelled out from left and width.
    const int right = rect.left() + rect.width() - 1;
    if (rect.left() < kMargin) {
        scrollOffset_ = std::max(scrollOffset_ - kMargin + rect.left(), 0);
    } else if (right > width() - kMargin) {
        scrollOffset_ = std::min(scrollOffset_ - width() + right + kMargin, maximumScrollOffset());
    }
    clampScrollOffset();
}

// position must be a valid tile index, since tiles_->at is reached whenever a current picture is
// set.
bool PictureStripWidget::isCurrent(std::size_t position) const {
    return currentPicture_ && tiles_->at(position).pictureId == *currentPicture_;
}

// ---- pointing

int PictureStripWidget::pictureIndexAt(QPointF point) const {
    // Only candidates from tilesAcross are tested; a point in the gap between rectangles, or
    // outside them all, gives −1.
    const QPoint rounded = roundedPoint(point);
    const TileRange range = tilesAcross(rounded.x(), rounded.x());
    for (std::size_t position = range.first; position < range.last; ++position) {
        if (modeRect(position).contains(rounded)) {
            return static_cast<int>(position);
        }
    }
    return -1;
}

// Maps the pointer's fraction along the bar to the nearest position. Example: 11 tiles and a
// 382-wide bar, pointer 191 columns in, gives fraction 0.5 and index 5.
int PictureStripWidget::timelineIndexAt(QPointF point) const {
    const QRect bar = timelineBar();
    if (tiles_->empty() || !timelineHitBand().contains(roundedPoint(point)) || bar.width() < 1) {
        return -1;
    }
    const double fraction = std::clamp((point.x() - bar.left()) / std::max(bar.width(), 1), 0.0, 1.0);
    const auto lastIndex = static_cast<long>(tiles_->size()) - 1;
    return static_cast<int>(std::clamp(std::lround(static_cast<double>(lastIndex) * fraction), 0L, lastIndex));
}

// Emits only when the scrubbed picture differs from the last one activated, so dragging along the
// bar signals once per picture.
void PictureStripWidget::scrubToPosition(QPointF point) {
    const int index = timelineIndexAt(point);
    if (index < 0) {
        return;
    }
    const PictureId pictureId = tiles_->at(static_cast<std::size_t>(index)).pictureId;
    if (lastActivatedPicture_ != pictureId) {
        activate(pictureId);
    }
}

void PictureStripWidget::activate(PictureId pictureId) {
    lastActivatedPicture_ = pictureId;
    emit pictureActivated(pictureId);
}

// Only the left button starts a drag. A press in the hit band scrubs; anywhere else clears
// lastActivatedPicture_, so clicking the same tile again emits again.
void PictureStripWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    if (timelineHitBand().contains(roundedPoint(event->position()))) {
        scrubbing_ = true;
        scrubToPosition(event->position());
        event->accept();
        return;
    }
    scrubbing_ = false;
    lastActivatedPicture_.reset();
    const int index = pictureIndexAt(event->position());
    if (index >= 0) {
        activate(tiles_->at(static_cast<std::size_t>(index)).pictureId);
    }
    event->accept();
}

// During a drag off the timeline, the activation follows the pointer across tiles, and each
// picture emits once as it is entered.
void PictureStripWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (scrubbing_) {
        scrubToPosition(event->position());
        event->accept();
        return;
    }
    const int index = pictureIndexAt(event->position());
    if (index >= 0) {
        const PictureId pictureId = tiles_->at(static_cast<std::size_t>(index)).pictureId;
        if (lastActivatedPicture_ != pictureId) {
            activate(pictureId);
        }
    }
    update();
    event->accept();
}

// A release of another button, or one with no drag running, goes to the base class and leaves the
// drag running.
void PictureStripWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    scrubbing_ = false;
    lastActivatedPicture_.reset();
    event->accept();
}

// Only the vertical delta counts; a positive delta moves the strip toward its start.
void PictureStripWidget::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    scrollOffset_ += delta > 0 ? -kWheelStep : kWheelStep;
    clampScrollOffset();
    update();
    event->accept();
}

// A width change moves the maximum offset and can push the current tile out of view.
void PictureStripWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clampScrollOffset();
    ensureCurrentVisible();
}

// ---- painting

void PictureStripWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base).darker(kBackgroundDarkerFactor));
    if (tiles_->empty()) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter, kNoFramesText);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (stripMode_ == StripMode::Thumbnails) {
        paintThumbnails(painter);
    } else {
        paintReferenceHierarchy(painter);
    }
    paintTimeline(painter);
}

// Walks the candidate range and skips tiles outside the widget. Tiles that were not in view during
// the previous paint get allowAskingAgain, so a tile scrolled away and back may be asked for its
// image again. The range actually painted is stored for the next paint's comparison.
void PictureStripWidget::paintThumbnails(QPainter& painter) {
    const TileRange range = tilesAcross(0, width());
    std::optional<TileRange> inView;
    for (std::size_t position = range.first; position < range.last; ++position) {
        const QRect tile = tileRect(position);
        if (!tile.intersects(rect())) {
            continue;
        }
        if (!thumbnailsInView_ || position < thumbnailsInView_->first || position >= thumbnailsInView_->last) {
            tiles_->allowAskingAgain(position);
        }
        // The first painted position is kept and the end moves on with each painted tile, giving a
        // half-open range.
        inView = TileRange{inView ? inView->first : position, position + 1};
        const bool current = isCurrent(position);
        const PictureStripTile& record = tiles_->at(position);
        painter.fillRect(tile, current ? kCurrentTileFill : kTileFill);

        // The image leaves a 3-pixel border and 19 rows at the bottom for the caption.
        const QRect imageRect = tile.adjusted(3, 3, -3, -19);
        const QImage* image = tiles_->imageAt(position);
        if (image == nullptr) {
            paintPictureTypeTile(painter, imageRect, record.pictureId);
            if (tiles_->askForImageOnce(position)) {
                // Only the first missing image of a paint queues the request, so one queued call
                // carries the whole batch.
                if (wantedThumbnails_.empty()) {
                    // Asked after the paint, so that no answer changes the tiles being painted.
                    QMetaObject::invokeMethod(this, &PictureStripWidget::askForWantedThumbnails, Qt::QueuedConnection);
                }
                wantedThumbnails_.emplace_back(record.pictureId, record.displayIndex);
            }
        } else {
            painter.drawImage(imageRect, *image);
            tiles_->markShown(position);
        }
        painter.setPen(strokePen(current ? kCurrentOutline : kTileOutline, current ? 3 : 1, false, true));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(imageRect);

        painter.setPen(current ? kCurrentText : palette().color(QPalette::Text));
        // A tile shortened for the timeline keeps its caption inside it.
        const int captionTop = std::min(kCaptionTop, tile.height() - kCaptionHeight);
        painter.drawText(tile.adjusted(4, captionTop, -4, -3), Qt::AlignCenter,
                         QStringLiteral("#%1").arg(record.displayIndex));
    }
    thumbnailsInView_ = inView;
}

// A picture whose type was never recorded gets the fallback look.
void PictureStripWidget::paintPictureTypeTile(QPainter& painter, const QRect& imageRect, PictureId pictureId) const {
    const domain::PictureType* known = pictureTypes_->find(pictureId);
    const PictureTypeLook& look = pictureTypeLook(known == nullptr ? domain::PictureType::None : *known);
    painter.fillRect(imageRect, look.fill);
    painter.setPen(kCurrentText);
    painter.drawText(imageRect, Qt::AlignCenter, QString::fromLatin1(look.letter));
}

void PictureStripWidget::paintReferenceHierarchy(QPainter& painter) {
    const QRect area = hierarchyDrawingArea();
    // The bands reach one node's size past the drawing area, so arcs and nodes of pictures just
    // off-screen are still drawn where they cross the view.
    const QRect edgeBand = area.adjusted(-kNodeWidth, -kNodeHeight, kNodeWidth, 4);
    const QRect nodeBand = area.adjusted(-kNodeWidth, 0, kNodeWidth, 0);
    const TileRange range = tilesAcross(-kNodeWidth, width() + kNodeWidth);
    // Edges are only looked up once an analysis is loaded; without one the loops below draw bare
    // nodes.
    const std::vector<std::size_t> edges =
        analysisLoaded_ ? references_->edgesTouchingTiles(*tiles_, range.first, range.last) : std::vector<std::size_t>{};

    int knownEdges = 0;
    int externalRefs = 0;
    for (const std::size_t edgePosition : edges) {
        const ReferenceEdge& edge = references_->edges()[edgePosition];
        const std::optional<std::size_t> source =
            edge.sourcePictureId ? tiles_->positionOf(*edge.sourcePictureId) : std::nullopt;
        // An edge whose source picture has no tile cannot be placed and is skipped entirely.
        if (!source) {
            continue;
        }
        const QRect sourceNode = hierarchyNodeRect(*source);
        const bool sourceVisible = sourceNode.intersects(edgeBand);
        const std::optional<std::size_t> target = references_->targetTileOf(edge, *tiles_);
        if (!target) {
            // An edge with no target tile is counted as external, but only when its source is in
            // view; paintExternalReferences draws the boxes.
            externalRefs += sourceVisible ? 1 : 0;
            continue;
        }
        const QRect targetNode = hierarchyNodeRect(*target);
        if (sourceVisible || targetNode.intersects(edgeBand)) {
            // Passing the count of arcs drawn so far as the lane makes successive arcs cycle
            // through the four heights.
            drawReferenceArc(painter, sourceNode, targetNode, referenceListColour(edge.list), isDashed(edge),
                             edgeLabel(edge), knownEdges);
            ++knownEdges;
        }
    }

    // Nodes are painted after the arcs, so they cover the arcs' ends.
    for (std::size_t position = range.first; position < range.last; ++position) {
        if (hierarchyNodeRect(position).intersects(nodeBand)) {
            paintHierarchyNode(painter, position);
        }
    }

    const QColor hintColour = palette().color(QPalette::Disabled, QPalette::Text);
    painter.setPen(hintColour);
    const QRect messageRect = area.adjusted(12, 4, -12, -4);
    // Without an analysis or a current picture only the hint is shown: no external boxes and no
    // summary line.
    if (!analysisLoaded_ || !currentPicture_) {
        painter.drawText(messageRect, Qt::AlignRight | Qt::AlignTop, kRunAnalysisText);
        return;
    }
    // The no-references hint is drawn, but painting carries on to the external boxes and the
    // summary.
    if (references_->edges().empty()) {
        painter.drawText(messageRect, Qt::AlignRight | Qt::AlignTop, kNoReferencesText);
    }
    paintExternalReferences(painter, edges);

    painter.setPen(hintColour);
    painter.drawText(QRect(12, area.bottom() - 18, width() - 24, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     kHierarchySummaryText.arg(knownEdges).arg(externalRefs));
}

// Two text rows: "Pic #" with the display index at the top and the POC text below.
void PictureStripWidget::paintHierarchyNode(QPainter& painter, std::size_t position) {
    constexpr qreal kRadius = 7.0;
    const QRect node = hierarchyNodeRect(position);
    const bool current = isCurrent(position);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current ? kCurrentNodeFill : kNodeFill);
    painter.drawRoundedRect(node, kRadius, kRadius);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(strokePen(current ? kCurrentOutline : kNodeOutline, current ? 3 : 1, false, true));
    painter.drawRoundedRect(node.adjusted(1, 1, -1, -1), kRadius, kRadius);

    painter.setPen(current ? kCurrentText : palette().color(QPalette::Text));
    painter.drawText(node.adjusted(5, 3, -5, -22), Qt::AlignCenter,
                     QStringLiteral("Pic #%1").arg(tiles_->at(position).displayIndex));
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(node.adjusted(5, 21, -5, -4), Qt::AlignCenter, nodePocText(position));
}

// The picture record's POC comes first. Only the current picture falls back to its first slice's
// POC, and only when that lookup returns a value that itself holds one; any other case shows "POC
// N/A".
QString PictureStripWidget::nodePocText(std::size_t position) {
    if (!analysisLoaded_) {
        return pocText(std::nullopt);
    }
    const PictureId pictureId = tiles_->at(position).pictureId;
    if (const auto record = references_->pictureRecordPoc(pictureId)) {
        return pocText(*record);
    }
    if (isCurrent(position)) {
        const auto slice = references_->firstSlicePoc(pictureId);
        if (slice && *slice) {
            return pocText(*slice);
        }
    }
    return pocText(std::nullopt);
}

// Boxes stack under their source node, kExternalBoxSpacing apart, one more each time that source
// has another external edge in view. A box goes right of nodes in the left half and left of nodes
// in the right half, then is clamped inside the widget. Example: width 520, node at left 122
// (centre 170, right 217) gives x 229, under the limit of 354.
void PictureStripWidget::paintExternalReferences(QPainter& painter, const std::vector<std::size_t>& edges) {
    const QRect area = hierarchyDrawingArea();
    const QRect nodeBand = area.adjusted(-kNodeWidth, 0, kNodeWidth, 0);
    std::unordered_map<std::size_t, int> boxesBelow;
    for (const std::size_t edgePosition : edges) {
        const ReferenceEdge& edge = references_->edges()[edgePosition];
        const std::optional<std::size_t> source =
            edge.sourcePictureId ? tiles_->positionOf(*edge.sourcePictureId) : std::nullopt;
        if (!source || references_->targetTileOf(edge, *tiles_)) {
            continue;
        }
        const QRect node = hierarchyNodeRect(*source);
        if (!node.intersects(nodeBand)) {
            continue;
        }
        int& boxes = boxesBelow[*source];
        const int y0 = node.bottom() + boxes * kExternalBoxSpacing;
        // A box that would come within 30 rows of the area's bottom is not drawn and does not add
        // to its source's stack.
        if (y0 + 30 > area.bottom()) {
            continue;
        }
        const int preferredX = node.center().x() < width() / 2 ? node.right() + 12 : node.left() - 170;
        const int x = std::clamp(preferredX, kMargin, std::max(width() - 166, kMargin));
        const QRect box(x, y0 + 8, kExternalBoxWidth, kExternalBoxHeight);
        const QColor colour = referenceListColour(edge.list);
        QColor fill = colour;
        fill.setAlpha(42);
        painter.setPen(strokePen(colour, 1.0, isDashed(edge), true));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 5.0, 5.0);
        painter.setPen(colour.lighter(130));
        painter.drawText(box.adjusted(6, 1, -6, -1), Qt::AlignLeft | Qt::AlignVCenter, externalReferenceText(edge));
        drawArrowLine(painter, QPointF(node.center().x(), node.bottom()), QPointF(box.center().x(), box.top()), colour,
                      isDashed(edge));
        ++boxes;
    }
}

// The progress fill and the knob sit at the current position's fraction of the bar. Example: 11
// tiles with current position 5 on a 382-wide bar put the knob 191 columns in. The label counts
// from 1, and with no current picture it reads "0 / n", with no progress fill.
void PictureStripWidget::paintTimeline(QPainter& painter) {
    constexpr qreal kBarRadius = 4.0;
    constexpr qreal kKnobRadius = 7.0;
    const QRect bar = timelineBar();
    painter.fillRect(timelineHitBand(), kHitBandFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTimelineBarFill);
    painter.drawRoundedRect(bar, kBarRadius, kBarRadius);

    const std::size_t count = tiles_->size();
    QString text = timelineLabelText(0, count);
    const std::optional<std::size_t> current = currentPicture_ ? tiles_->positionOf(*currentPicture_) : std::nullopt;
    if (current) {
        const double fraction = count == 1 ? 0.0 : static_cast<double>(*current) / static_cast<double>(count - 1);
        const int x = bar.left() + clampToInt(std::lround(bar.width() * fraction));
        QRect progress = bar;
        progress.setRight(x);
        painter.setBrush(kTimelineProgressFill);
        painter.drawRoundedRect(progress, kBarRadius, kBarRadius);
        painter.setBrush(kCurrentOutline);
        // A non-cosmetic pen, unlike the others in this file.
        painter.setPen(strokePen(kTimelineKnobPen, 1.0, false, false));
        painter.drawEllipse(QPointF(x, QRectF(bar).center().y()), kKnobRadius, kKnobRadius);
        text = timelineLabelText(*current + 1, count);
    }
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(timelineLabelRect(), Qt::AlignRight | Qt::AlignVCenter, text);
}

}  // namespace vexilo
