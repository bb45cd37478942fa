// The FrameViewer's overlays: the records it draws over the image, the heat map, highlights,
// legend and status line.
#include "vexilo/views/FrameViewer.h"

#include "FrameViewerSupport.h"
#include "OverlayRaster.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace vexilo {
namespace {

using analysis::StableId;

// overlayStatusText tests its cases in this order: no frame, then no enabled layer, then no data
// for the enabled layers.
const QString kOverlayNoPicture = QStringLiteral("Overlay inactive: no picture selected");
const QString kOverlayAllDisabled = QStringLiteral("Overlay inactive: all layers disabled");
// Chosen when the analysis id is not null but the enabled structure layers have no records for
// this picture; see missingOverlayDataText.
const QString kOverlayRunPictureStructure = QStringLiteral(
    "Overlay data unavailable for enabled layers on this picture: run Tools > Analyze Current Picture Structure");
// Chosen instead when the analysis id is null.
const QString kOverlayRunStreamAnalysis = QStringLiteral("Overlay data unavailable: run Tools > Analyze Stream first");
// The heat map's data is the quality of a picture pair against a reference, which no analysis of
// the stream gives; whoever shows the pair says what is missing (setQualityHeatmapRemedy).
const QString kQualityHeatmapRemedy = QStringLiteral("attach a reference YUV, then run Tools > Quality Detect");
// %1 is the heat map remedy: the one given to setQualityHeatmapRemedy, or kQualityHeatmapRemedy
// while that is empty.
const QString kOverlayRunQualityDetect = QStringLiteral("Overlay data unavailable for the quality heat map: %1");
// %1 is the structure remedy and %2 the heat map remedy, for when both kinds of layer are on and
// none has data.
const QString kOverlayAlsoRunQualityDetect = QStringLiteral("%1; for the quality heat map, %2");
// Seven counts in this order: the four outline kinds, QP blocks, motion vectors and heat map
// cells.
const QString kOverlayReady = QStringLiteral("Overlay ready: CTU=%1 CU=%2 TU=%3 PU=%4 QP blocks=%5 MV=%6 Quality=%7");
const QString kOverlayHeatmapReady = QStringLiteral("Overlay ready: Quality=%1");
// The layers that setStructureOverlaysShown(false) hides; the quality heat map is the only kind
// left out.
constexpr std::array kStructureKinds{OverlayKind::Ctu,     OverlayKind::Cu,           OverlayKind::Tu,
                                     OverlayKind::Pu,      OverlayKind::QpBlock,      OverlayKind::MotionVector};
const QString kLegendQpMap = QStringLiteral("QP Map: fixed [-48,51], known=%1 unknown=%2");
const QString kLegendHeatmap =
    QStringLiteral("Quality Heatmap: %1 %2, PSNR [20,50] dB, SSIM [0,1], MSE [0,100], blocks=%3");

// The outline layers: kind, colour, line style and legend line.
struct OutlineStyle {
    OverlayKind kind;
    QColor colour;
    std::span<const double> pattern;
    const char* legend;
};
// The outlines are drawn in this order, so each later kind's outlines lie over the earlier ones';
// legend lines follow the same order.
const std::array<OutlineStyle, kOutlineKindCount> kOutlineStyles{{
    {OverlayKind::Ctu, QColor(255, 210, 64, 220), OverlayRaster::kSolid, "CTU: yellow solid"},
    {OverlayKind::Cu, QColor(48, 170, 255, 220), OverlayRaster::kDash, "CU: blue dashed"},
    {OverlayKind::Tu, QColor(170, 96, 255, 220), OverlayRaster::kDot, "TU: purple dotted"},
    {OverlayKind::Pu, QColor(64, 230, 128, 220), OverlayRaster::kDashDot, "PU: green dash-dot"},
}};
const char* const kLegendMotionVectors = "MV: L0 red, L1 blue, quarter-luma -> /4 samples";

// Grey used both for a heat cell with no available value and for a QP block without a parsed QP.
const QColor kNoValueFill(120, 120, 120, 105);
const QColor kInfinitePsnrFill(0, 210, 90, 125);
const QColor kSelectedCellOutline(255, 255, 255, 230);
const QColor kUnknownQpOutline(230, 230, 230, 120);
const QColor kMotionVectorL0(255, 80, 80, 230);
const QColor kMotionVectorL1(80, 160, 255, 230);
const QColor kMotionVectorOther(255, 255, 255, 220);
const QColor kMotionVectorUnavailable(170, 170, 170, 210);
const QColor kHoverHighlight(255, 170, 48, 245);
const QColor kSelectedHighlight(255, 255, 255, 255);
const QColor kLockedCell(255, 255, 255, 245);
const QColor kHoveredCell(255, 170, 48, 245);
const QColor kLegendFill(0, 0, 0, 145);
const QColor kLegendOutline(255, 255, 255, 230);

// PSNR maps 20 dB to t=0 and 50 dB (20+30) to t=1; MSE maps 0 to 0 and 100 to 1, the same ranges
// the legend states.
constexpr float kPsnrLow = 20.0F;
constexpr float kPsnrSpan = 30.0F;
constexpr float kMseSpan = 100.0F;
constexpr float kHeatAlpha = 0.48F;
constexpr float kHeatBlue = 0.08F;
// Bounds of the QP colour table: 99 steps from -48 to 51, so 100 entries.
constexpr int kLowestQp = -48;
constexpr int kHighestQp = 51;
// Values compared against a record's parseStatus, a vector's list and a vector's referenceStatus.
constexpr std::uint8_t kParsed = 1;
constexpr std::uint8_t kListL0 = 1;
constexpr std::uint8_t kListL1 = 2;
constexpr std::uint8_t kReferenceAvailable = 1;
// An arrow whose device length is at most 0.5 times the device pixel ratio is drawn as a circle of
// radius 2 times the ratio instead.
constexpr double kZeroVectorLength = 0.5;
constexpr double kZeroVectorRadius = 2.0;
constexpr double kArrowHeadPixels = 8.0;
constexpr double kArrowHeadMinimum = 6.0;
constexpr double kArrowHeadSpread = 0.45;
constexpr int kFallbackCellFillAlpha = 36;
constexpr int kLegendMargin = 12;
constexpr int kLegendPaddingX = 8;
constexpr int kLegendPaddingY = 6;
constexpr int kLegendMinimumWidth = 260;
// No layer follows the image when the scaled image exceeds twice the widget's device area or 8192
// pixels on a side; a layer that does follow reaches at least 96 device pixels beyond each edge.
constexpr double kImageLayerAreaFactor = 2.0;
constexpr double kMaxImageLayerSide = 8192.0;
constexpr int kImageLayerMargin = 96;
// A layer that follows the image grows to hold the longest arrows while it stays within this
// many widget areas; beyond that, one that covers the widget costs less to draw.
constexpr double kArrowLayerAreaFactor = 4.0;

// Cosmetic, so the width stays in device pixels whatever transform the painter has.
QPen squareCapPen(const QColor& colour, int width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

QPen highlightPen(const QColor& colour, int width)
{
    QPen pen(colour, width, Qt::SolidLine);
    pen.setCosmetic(true);
    return pen;
}

// PlaneAll falls out of the switch to allMetrics.
const media::PlaneQualityMetrics& planeOf(const media::RegionQualityMetrics& cell, FrameViewer::QualityMetricPlane plane)
{
    switch (plane) {
    case FrameViewer::PlaneY:
        return cell.yMetrics;
    case FrameViewer::PlaneU:
        return cell.uMetrics;
    case FrameViewer::PlaneV:
        return cell.vMetrics;
    case FrameViewer::PlaneAll:
        break;
    }
    return cell.allMetrics;
}

// Gives no value unless the status is Available, and the heat map then fills the cell with
// kNoValueFill; Mse leaves the switch and returns mse.
std::optional<double> metricOf(const media::PlaneQualityMetrics& metrics, FrameViewer::QualityMetricKind kind)
{
    if (metrics.status != media::QualityMetricStatus::Available) {
        return std::nullopt;
    }
    switch (kind) {
    case FrameViewer::Psnr:
        return metrics.psnr;
    case FrameViewer::Ssim:
        return metrics.ssim;
    case FrameViewer::Mse:
        break;
    }
    return metrics.mse;
}

// For PSNR and SSIM, t runs from bad (red, t=0) to good (green, t=1). Example: PSNR 35 dB gives
// t=(35-20)/30=0.5, so equal red and green. For MSE, t grows with error and the channels are
// swapped, so high error is still red.
QColor heatColour(std::optional<double> value, FrameViewer::QualityMetricKind kind)
{
    if (!value) {
        return kNoValueFill;
    }
    // Positive infinite PSNR gets its own green fill rather than being clamped to t=1.
    if (kind == FrameViewer::Psnr && std::isinf(*value) && *value > 0.0) {
        return kInfinitePsnrFill;
    }
    const auto metric = static_cast<float>(*value);
    float t = 0.0F;
    switch (kind) {
    case FrameViewer::Psnr:
        t = std::clamp((metric - kPsnrLow) / kPsnrSpan, 0.0F, 1.0F);
        break;
    case FrameViewer::Ssim:
        t = std::clamp(metric, 0.0F, 1.0F);
        break;
    case FrameViewer::Mse:
        t = std::clamp(metric / kMseSpan, 0.0F, 1.0F);
        return QColor::fromRgbF(t, 1.0F - t, kHeatBlue, kHeatAlpha);
    }
    return QColor::fromRgbF(1.0F - t, t, kHeatBlue, kHeatAlpha);
}

QColor qpColour(int qp)
{
    const auto q = static_cast<float>(qp);
    // Hue falls linearly from 240 degrees at QP -48 to 0 at QP 51, so low QPs are blue and high
    // QPs red. Example: QP 22 gives (22+48)/99≈0.707, so hue≈(1-0.707)*240≈70 degrees.
    const float hue = ((1.0F - (q - static_cast<float>(kLowestQp)) / 99.0F) * 240.0F) / 360.0F;
    return QColor::fromHsvF(hue, 0.85F, 0.95F, 0.42F);
}

// The fill of every QP, made once: a dense picture has a hundred thousand QP blocks, and each
// zoom step fills them all again.
std::uint32_t qpFill(std::int16_t qp)
{
    // The table is filled by the lambda on the first call only; a function-local static is
    // initialised once, even across threads.
    static const std::array<std::uint32_t, kHighestQp - kLowestQp + 1> fills = [] {
        std::array<std::uint32_t, kHighestQp - kLowestQp + 1> table{};
        for (int value = kLowestQp; value <= kHighestQp; ++value) {
            table[static_cast<std::size_t>(value - kLowestQp)] = OverlayRaster::premultiplied(qpColour(value));
        }
        return table;
    }();
    // QPs outside [-48,51] are clamped to the nearest end, which keeps the index within 0..99.
    return fills[static_cast<std::size_t>(std::clamp<int>(qp, kLowestQp, kHighestQp) - kLowestQp)];
}

// The head's length in device pixels: a few widget pixels at any zoom, never shorter than six.
double arrowHeadLength(double scale, double ratio)
{
    // Example at ratio 2: scale 1 gives max(8,6)*2=16 device pixels, and scale 4 gives
    // max(2,6)*2=12. Scales below 0.1 count as 0.1, which caps the length at 80 times the ratio.
    return std::max(kArrowHeadPixels / std::max(scale, 0.1), kArrowHeadMinimum) * ratio;
}

// The box of every vector's start and end, in luma samples; empty without vectors.
QRectF arrowsBox(const std::vector<MotionVectorRecord>& vectors)
{
    // Seeded from the first start so min and max need no sentinel; every vector then adds both its
    // start and its end.
    if (vectors.empty()) {
        return {};
    }
    double left = vectors.front().start.x();
    double top = vectors.front().start.y();
    double right = left;
    double bottom = top;
    for (const MotionVectorRecord& vector : vectors) {
        for (const QPointF point : {vector.start, vector.start + vector.delta}) {
            left = std::min(left, point.x());
            right = std::max(right, point.x());
            top = std::min(top, point.y());
            bottom = std::max(bottom, point.y());
        }
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QColor motionVectorColour(const MotionVectorRecord& vector)
{
    // A vector with a reference status other than available is grey whatever its list; a vector
    // without a status is coloured by its list.
    if (vector.referenceStatus && *vector.referenceStatus != kReferenceAvailable) {
        return kMotionVectorUnavailable;
    }
    return vector.list == kListL0 ? kMotionVectorL0 : vector.list == kListL1 ? kMotionVectorL1 : kMotionVectorOther;
}

}  // namespace

// The plane must be one of the four enum values, which index the names directly.
QString qualityMetricPlaneName(FrameViewer::QualityMetricPlane plane)
{
    static const std::array<QString, 4> names{QStringLiteral("Y"), QStringLiteral("U"), QStringLiteral("V"),
                                              QStringLiteral("All")};
    return names[static_cast<std::size_t>(plane)];
}

QString qualityMetricKindName(FrameViewer::QualityMetricKind kind)
{
    static const std::array<QString, 3> names{QStringLiteral("PSNR"), QStringLiteral("SSIM"), QStringLiteral("MSE")};
    return names[static_cast<std::size_t>(kind)];
}

// The value the heat map colours and summarises: the chosen plane's metric of the chosen kind, or
// none unless that plane's status is Available.
std::optional<double> chosenHeatmapValue(const media::RegionQualityMetrics& cell, FrameViewer::QualityMetricKind kind,
                                         FrameViewer::QualityMetricPlane plane)
{
    return metricOf(planeOf(cell, plane), kind);
}

void FrameViewer::setAnalysis(std::shared_ptr<const analysis::StreamAnalysis> analysis)
{
    // A null analysis is replaced with an empty one, so the dereference in
    // rebuildOverlayPrimitives just below always has an object.
    analysis_ = analysis != nullptr ? std::move(analysis) : std::make_shared<const analysis::StreamAnalysis>();
    selectedObject_.reset();
    // Rebuilding bumps the overlay generation, so the cached layer and the arrows box are
    // recomputed on the next paint.
    rebuildOverlayPrimitives();
    update();
}

void FrameViewer::clearAnalysis()
{
    analysis_ = std::make_shared<const analysis::StreamAnalysis>();
    // Unlike setAnalysis, this empties the records directly instead of rebuilding them, and it
    // also drops the hover and lock state.
    overlays_.clear();
    overlaysChanged();
    selectedObject_.reset();
    clearInspectionState();
    update();
}

void FrameViewer::setSelectedObject(std::optional<analysis::StableId> objectId)
{
    selectedObject_ = objectId;
    // Selecting an object drops the hover and both kinds of lock, so only the selection is
    // highlighted; a nullopt leaves them as they are.
    if (objectId) {
        hoveredObject_.reset();
        hoverBlock_ = {};
        lockBlock_ = {};
        hoverCell_ = {};
        lockCell_ = {};
    }
    update();
}

void FrameViewer::setQualityHeatmap(std::vector<media::RegionQualityMetrics> cells, const QString& label)
{
    heatmapCells_ = std::move(cells);
    heatmapLabel_ = label;
    // New cells bump the generation so the cached layer is redrawn; the selected index is dropped
    // because it may not exist among the new cells.
    overlaysChanged();
    selectedHeatmapCell_.reset();
    update();
}

void FrameViewer::setQualityHeatmapRemedy(const QString& remedy)
{
    // Only the status text reads the remedy, so the generation stays and the cached layer is kept.
    heatmapRemedy_ = remedy;
    update();
}

void FrameViewer::setStructureOverlaysShown(bool shown)
{
    structureOverlaysShown_ = shown;
    // The key holds the raw layers_, not layerEnabled's result, which also depends on this flag;
    // without the bump the key would match and a stale layer would be shown.
    overlaysChanged();
    update();
}

void FrameViewer::clearQualityHeatmap()
{
    heatmapCells_.clear();
    heatmapLabel_.clear();
    overlaysChanged();
    selectedHeatmapCell_.reset();
    update();
}

void FrameViewer::setLayerEnabled(OverlayKind kind, bool enabled)
{
    // No generation bump is needed: layers_ is part of OverlayLayerKey, so a changed switch alone
    // makes updateOverlayLayer redraw.
    layers_[static_cast<std::size_t>(kind)] = enabled;
    update();
}

void FrameViewer::setCtuOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::Ctu, enabled); }
void FrameViewer::setCuOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::Cu, enabled); }
void FrameViewer::setTuOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::Tu, enabled); }
void FrameViewer::setPuOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::Pu, enabled); }
void FrameViewer::setQpMapOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::QpBlock, enabled); }
void FrameViewer::setMotionVectorOverlayEnabled(bool enabled) { setLayerEnabled(OverlayKind::MotionVector, enabled); }
void FrameViewer::setQualityHeatmapOverlayEnabled(bool enabled)
{
    setLayerEnabled(OverlayKind::QualityHeatmap, enabled);
}

void FrameViewer::setQualityHeatmapMetricKind(QualityMetricKind kind)
{
    // Kind and plane are also in the layer key; an unchanged value skips the repaint.
    if (heatmapKind_ != kind) {
        heatmapKind_ = kind;
        update();
    }
}

void FrameViewer::setQualityHeatmapMetricPlane(QualityMetricPlane plane)
{
    if (heatmapPlane_ != plane) {
        heatmapPlane_ = plane;
        update();
    }
}

void FrameViewer::rebuildOverlayPrimitives()
{
    overlaysChanged();
    // Records are built for the current frame's index, or for 0 without a frame, after the
    // generation is bumped.
    overlays_.rebuild(*analysis_, frame_ != nullptr ? static_cast<std::uint64_t>(frame_->index) : 0);
}

bool FrameViewer::anyLayerEnabled() const
{
    return anyStructureLayerEnabled() || layerEnabled(OverlayKind::QualityHeatmap);
}

bool FrameViewer::anyStructureLayerEnabled() const
{
    return std::any_of(kStructureKinds.begin(), kStructureKinds.end(),
                       [this](OverlayKind kind) { return layerEnabled(kind); });
}

bool FrameViewer::hasOverlayDataForEnabledLayers() const
{
    // Returns true as soon as any one enabled layer has something to draw.
    if (layerEnabled(OverlayKind::MotionVector) && !overlays_.motionVectors().empty()) {
        return true;
    }
    if (layerEnabled(OverlayKind::QualityHeatmap) && !heatmapCells_.empty()) {
        return true;
    }
    for (const OverlayKind kind :
         {OverlayKind::Ctu, OverlayKind::Cu, OverlayKind::Tu, OverlayKind::Pu, OverlayKind::QpBlock}) {
        if (layerEnabled(kind) && overlays_.countOf(kind) > 0) {
            return true;
        }
    }
    return false;
}

QString FrameViewer::overlayStatusText() const
{
    // The order matters. For example, with a frame and the heat map on but no cells, the
    // missing-data text naming the remedy is returned.
    if (!hasFrame()) {
        return kOverlayNoPicture;
    }
    if (!anyLayerEnabled()) {
        return kOverlayAllDisabled;
    }
    if (!hasOverlayDataForEnabledLayers()) {
        return missingOverlayDataText();
    }
    // A viewer that hides structure reports only heat map cells, since the structure counts would
    // describe layers it does not draw.
    if (!structureOverlaysShown_) {
        return kOverlayHeatmapReady.arg(heatmapCells_.size());
    }
    return kOverlayReady.arg(overlays_.countOf(OverlayKind::Ctu))
        .arg(overlays_.countOf(OverlayKind::Cu))
        .arg(overlays_.countOf(OverlayKind::Tu))
        .arg(overlays_.countOf(OverlayKind::Pu))
        .arg(overlays_.countOf(OverlayKind::QpBlock))
        .arg(overlays_.motionVectors().size())
        .arg(heatmapCells_.size());
}

// Called when no enabled layer has data: each enabled kind of layer is told its own remedy.
QString FrameViewer::missingOverlayDataText() const
{
    // Example: CU and heat map on, a non-null analysis id and no remedy set give the
    // picture-structure text, then "; for the quality heat map, " and the default remedy.
    const QString heatmapRemedy = heatmapRemedy_.isEmpty() ? kQualityHeatmapRemedy : heatmapRemedy_;
    if (!anyStructureLayerEnabled()) {
        return kOverlayRunQualityDetect.arg(heatmapRemedy);
    }
    const QString structureRemedy = analysis_->id.isNull() ? kOverlayRunStreamAnalysis : kOverlayRunPictureStructure;
    return layerEnabled(OverlayKind::QualityHeatmap) ? kOverlayAlsoRunQualityDetect.arg(structureRemedy, heatmapRemedy)
                                                     : structureRemedy;
}

int FrameViewer::overlayPenWidth() const
{
    // 1.5 device pixels per logical pixel, rounded and kept within 1..3: ratio 1 gives
    // lround(1.5)=2, ratio 1.25 gives 2, and ratio 2 gives 3.
    return std::clamp(static_cast<int>(std::lround(devicePixelRatioF() * 1.5)), 1, 3);
}

// How far the layer reaches beyond each side of the image, in device pixels: a margin for
// outlines and arrows leaving the picture, and as much more as the longest arrows need, so
// that they are drawn whole wherever the image is panned. Found from the image's own
// geometry, not from where it sits, so that pans keep the layer.
FrameViewer::LayerMargins FrameViewer::overlayLayerMargins() const
{
    LayerMargins margins{kImageLayerMargin, kImageLayerMargin, kImageLayerMargin, kImageLayerMargin};
    // Without arrows on show, the fixed 96-pixel margins are enough.
    if (!layerEnabled(OverlayKind::MotionVector) || overlays_.motionVectors().empty()) {
        return margins;
    }
    // The box is recomputed only when the generation has moved since it was last found; both
    // members are mutable so this const method can cache them.
    if (arrowsBoxGeneration_ != overlayGeneration_) {
        arrowsBox_ = arrowsBox(overlays_.motionVectors());
        arrowsBoxGeneration_ = overlayGeneration_;
    }
    const double ratio = devicePixelRatioF();
    const double deviceScale = displayScale() * ratio;
    // The pad covers the arrow head, the pen and one pixel of rounding beyond the farthest arrow
    // end.
    const double pad = arrowHeadLength(displayScale(), ratio) + overlayPenWidth() + 1.0;
    // samples is how far the arrows reach past that edge in luma samples; a negative or small
    // reach still gets 96. Example: deviceScale 2, an arrow ending 40 samples left of the image
    // and a pad of 19 give ceil(80+19)=99.
    const auto beyond = [&](double samples) {
        return std::max(kImageLayerMargin, static_cast<int>(std::ceil(samples * deviceScale + pad)));
    };
    margins.left = beyond(-arrowsBox_.left());
    margins.top = beyond(-arrowsBox_.top());
    // Reach past the right and bottom edges is measured beyond the frame's width and height in
    // samples.
    margins.right = beyond(arrowsBox_.right() - frame_->width);
    margins.bottom = beyond(arrowsBox_.bottom() - frame_->height);
    return margins;
}

// While the whole image fits a layer of modest size, the layer covers the image and its
// margins and survives pans; a zoomed-in view, or arrows reaching too far for that, gets a
// layer that covers the widget.
std::optional<QRect> FrameViewer::imageFollowingLayer(QPointF deviceTopLeft, QSizeF deviceImage,
                                                      QSize widgetDevice) const
{
    const double widgetArea = static_cast<double>(widgetDevice.width()) * widgetDevice.height();
    // The image alone is too large to cover (over twice the widget's device area, or a side over
    // 8192), so the widget-sized layer is used.
    if (deviceImage.width() * deviceImage.height() > kImageLayerAreaFactor * widgetArea ||
        std::max(deviceImage.width(), deviceImage.height()) > kMaxImageLayerSide) {
        return std::nullopt;
    }
    const LayerMargins margins = overlayLayerMargins();
    // Floored top-left, ceiled size and one extra pixel, so fractional positions stay inside the
    // integer rectangle.
    const QRect layer(static_cast<int>(std::floor(deviceTopLeft.x())) - margins.left,
                      static_cast<int>(std::floor(deviceTopLeft.y())) - margins.top,
                      static_cast<int>(std::ceil(deviceImage.width())) + margins.left + margins.right + 1,
                      static_cast<int>(std::ceil(deviceImage.height())) + margins.top + margins.bottom + 1);
    // A layer at the fixed margins is always kept once the image passes the first test; a layer
    // grown for arrows is dropped when it exceeds four widget areas or 8192 on a side.
    const bool grownForArrows = std::max({margins.left, margins.top, margins.right, margins.bottom}) > kImageLayerMargin;
    const bool tooLarge = static_cast<double>(layer.width()) * layer.height() > kArrowLayerAreaFactor * widgetArea ||
                          std::max(layer.width(), layer.height()) > kMaxImageLayerSide;
    if (grownForArrows && tooLarge) {
        return std::nullopt;
    }
    return layer;
}

QPointF FrameViewer::updateOverlayLayer() const
{
    const double ratio = devicePixelRatioF();
    const QRectF target = imageTargetRect();
    const QPointF deviceTopLeft = target.topLeft() * ratio;
    // Widget size in device pixels, rounded up so a fractional ratio leaves no uncovered edge.
    const QSize widgetDevice(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    const std::optional<QRect> followed = imageFollowingLayer(deviceTopLeft, target.size() * ratio, widgetDevice);
    const QPointF layerTopLeft = followed ? QPointF(followed->topLeft()) : QPointF();
    const QSize layerSize = followed ? followed->size() : widgetDevice;
    // For a following layer, origin is the margin plus the fraction of deviceTopLeft, so a pan by
    // whole device pixels leaves the key unchanged and reuses the cached layer. For a widget
    // layer, origin is the image's top-left itself.
    const OverlayLayerKey key{deviceTopLeft - layerTopLeft, layerSize, displayScale(), ratio, layers_,
                              overlayGeneration_, heatmapKind_, heatmapPlane_, selectedHeatmapCell_};
    // Any change in offset, size, scale, ratio, switches, generation, metric or selected cell
    // redraws the layer; otherwise the last drawing is kept.
    if (overlayLayerKey_ != key) {
        renderOverlayLayer(overlayLayer_, layerSize, key.origin);
        overlayLayerKey_ = key;
    }
    // Where the caller places the layer, in device pixels: (0,0) for a widget-covering layer.
    return layerTopLeft;
}

void FrameViewer::renderOverlayLayer(QImage& layer, QSize deviceSize, QPointF origin) const
{
    const double ratio = devicePixelRatioF();
    // The image is reallocated only when its size or format differs; otherwise it is cleared and
    // reused.
    if (layer.size() != deviceSize || layer.format() != QImage::Format_ARGB32_Premultiplied) {
        layer = QImage(deviceSize, QImage::Format_ARGB32_Premultiplied);
    }
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    OverlayRaster raster(layer, overlayMarks_);
    const double scale = displayScale() * ratio;
    // Maps an image point to layer device pixels: origin plus luma samples times display scale
    // times the ratio.
    const auto toDevice = [&](QPointF imagePoint) { return origin + imagePoint * scale; };
    const auto deviceRect = [&](const QRectF& rect) { return QRectF(toDevice(rect.topLeft()), rect.size() * scale); };
    const int penWidth = overlayPenWidth();

    // The heat map is filled first, so the QP fills, outlines and arrows drawn after it lie on
    // top.
    if (layerEnabled(OverlayKind::QualityHeatmap)) {
        const int selectedWidth = std::max(2, penWidth + 1);
        for (std::size_t index = 0; index < heatmapCells_.size(); ++index) {
            const media::RegionQualityMetrics& cell = heatmapCells_[index];
            const QRectF mapped = deviceRect(QRectF(cell.x, cell.y, cell.width, cell.height));
            raster.fillRect(mapped, heatColour(chosenHeatmapValue(cell, heatmapKind_, heatmapPlane_), heatmapKind_));
            // An optional compared with an index is false while no cell is selected, so nothing is
            // outlined then.
            if (selectedHeatmapCell_ == index) {
                raster.markRectOutline(mapped, selectedWidth, OverlayRaster::kSolid);
                raster.fillMarked(kSelectedCellOutline);
            }
        }
    }

    const std::vector<OverlayRecord>& records = overlays_.records();
    if (layerEnabled(OverlayKind::QpBlock)) {
        for (const OverlayRecord& record : records) {
            if (record.kind != OverlayKind::QpBlock) {
                continue;
            }
            const QRectF mapped = deviceRect(record.rect);
            // Blocks that miss the layer are skipped before any fill.
            if (!raster.touches(mapped)) {
                continue;
            }
            // Only parsed blocks with a QP use the table colour; the others get the grey fill and
            // a dashed outline.
            if (record.parseStatus == kParsed && record.qp) {
                raster.fillRect(mapped, qpFill(*record.qp));
            } else {
                raster.fillRect(mapped, kNoValueFill);
                raster.markRectOutline(mapped, penWidth, OverlayRaster::kDash);
                raster.fillMarked(kUnknownQpOutline);
            }
        }
    }

    // Each kind's outlines are marked across all its records, then filled in its colour once, so
    // one kind's overlapping outlines are coloured in a single pass.
    for (const OutlineStyle& style : kOutlineStyles) {
        // The count check spares a scan of every record for a kind that has none.
        if (!layerEnabled(style.kind) || overlays_.countOf(style.kind) == 0) {
            continue;
        }
        for (const OverlayRecord& record : records) {
            if (record.kind != style.kind) {
                continue;
            }
            const QRectF mapped = deviceRect(record.rect);
            if (raster.touches(mapped)) {
                raster.markRectOutline(mapped, penWidth, style.pattern);
            }
        }
        raster.fillMarked(style.colour);
    }

    if (layerEnabled(OverlayKind::MotionVector)) {
        const double headLength = arrowHeadLength(displayScale(), ratio);
        for (const MotionVectorRecord& vector : overlays_.motionVectors()) {
            const QPointF a = toDevice(vector.start);
            const QPointF b = toDevice(vector.start + vector.delta);
            // The test box is the arrow's span widened by the head length, so an arrow whose head
            // alone enters the layer is still drawn.
            if (!raster.touches(QRectF(a, b).normalized().adjusted(-headLength, -headLength, headLength, headLength))) {
                continue;
            }
            const QColor colour = motionVectorColour(vector);
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            // Example at ratio 2: an arrow at most 1 device pixel long becomes a circle of radius
            // 4 at its start, plus the short line if its length is above zero.
            if (length <= kZeroVectorLength * ratio) {
                if (length > 0.0) {
                    raster.drawLine(a, b, colour, penWidth);
                }
                raster.drawCircle(a, kZeroVectorRadius * ratio, colour, penWidth);
                continue;
            }
            // Head: two lines from the tip back to points headLength behind it along the shaft,
            // set 0.45 headLength to either side.
            const QPointF unit = (b - a) / length;
            const QPointF base = b - headLength * unit;
            const QPointF normal(-unit.y(), unit.x());
            raster.drawLine(a, b, colour, penWidth);
            raster.drawLine(b, base + kArrowHeadSpread * headLength * normal, colour, penWidth);
            raster.drawLine(b, base - kArrowHeadSpread * headLength * normal, colour, penWidth);
        }
    }
}

// Painted over the cached layer on every paint, so hover and selection changes need no layer
// redraw. The selection is drawn after the hover with a pen one pixel wider.
void FrameViewer::drawHighlights(QPainter& painter) const
{
    const int penWidth = overlayPenWidth();
    const QRectF target = imageTargetRect();
    const double scale = displayScale();
    const auto toWidget = [&](QPointF imagePoint) { return target.topLeft() + imagePoint * scale; };
    const auto highlight = [&](const std::optional<StableId>& id, const QColor& colour, int width) {
        if (!id) {
            return;
        }
        painter.setPen(highlightPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        for (const std::uint32_t index : overlays_.recordsHighlightedBy(*id)) {
            painter.drawRect(imageToWidget(overlays_.records()[index].rect));
        }
        for (const std::uint32_t index : overlays_.motionVectorsHighlightedBy(*id)) {
            const MotionVectorRecord& vector = overlays_.motionVectors()[index];
            painter.drawLine(toWidget(vector.start), toWidget(vector.start + vector.delta));
        }
    };
    highlight(hoveredObject_, kHoverHighlight, std::max(penWidth + 1, 2));
    highlight(selectedObject_, kSelectedHighlight, std::max(penWidth + 2, 2));
}

void FrameViewer::drawFallbackCell(QPainter& painter) const
{
    // A locked cell wins over a hovered one; with neither valid nothing is drawn.
    const FallbackCell* cell = lockCell_.valid ? &lockCell_ : hoverCell_.valid ? &hoverCell_ : nullptr;
    if (cell == nullptr) {
        return;
    }
    const bool locked = cell == &lockCell_;
    const QColor colour = locked ? kLockedCell : kHoveredCell;
    const QRectF mapped = imageToWidget(QRectF(cell->cell));
    // The outline's colour at a faint alpha of 36.
    painter.fillRect(mapped, QColor(colour.red(), colour.green(), colour.blue(), kFallbackCellFillAlpha));
    painter.setPen(squareCapPen(colour, locked ? 3 : 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(mapped);
}

void FrameViewer::drawLegend(QPainter& painter) const
{
    // No legend while every layer is off; when shown, it opens with the status line.
    if (!anyLayerEnabled()) {
        return;
    }
    QStringList lines{overlayStatusText()};
    for (const OutlineStyle& style : kOutlineStyles) {
        if (layerEnabled(style.kind)) {
            lines << QString::fromLatin1(style.legend);
        }
    }
    if (layerEnabled(OverlayKind::QpBlock)) {
        lines << kLegendQpMap.arg(overlays_.qpKnownCount()).arg(overlays_.qpUnknownCount());
    }
    if (layerEnabled(OverlayKind::MotionVector)) {
        lines << QString::fromLatin1(kLegendMotionVectors);
    }
    if (layerEnabled(OverlayKind::QualityHeatmap)) {
        lines << kLegendHeatmap.arg(qualityMetricPlaneName(heatmapPlane_), qualityMetricKindName(heatmapKind_))
                     .arg(heatmapCells_.size());
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // The text is measured wrapped at half the widget's width; the box is then padded 8 by 6 and
    // made at least 260 wide.
    const QRect measured =
        painter.fontMetrics().boundingRect(QRect(0, 0, width() / 2, height()), Qt::TextWordWrap, text);
    const QRect box(kLegendMargin, kLegendMargin, std::max(measured.width() + 2 * kLegendPaddingX, kLegendMinimumWidth),
                    measured.height() + 2 * kLegendPaddingY);
    // Antialiasing is switched off here and is not restored on return.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(box, kLegendFill);
    painter.setPen(kLegendOutline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.drawText(box.adjusted(kLegendPaddingX, kLegendPaddingY, -kLegendPaddingX, -kLegendPaddingY),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

}  // namespace vexilo
