/*
 * Draws one quality metric over frame number as up to two line series, A and B, read from a
 * QualityResultStore whose results are iterated as frame-keyed pairs. The setters choose the
 * metric kind, plane, VMAF feature and series visibility, and repaint only when a value changes.
 * ranges() scans the visible values for the frame and value spans, and chartLayout adds the end
 * labels and a plot rectangle that leaves room for them. Painting, hovering and clicking all map
 * through the same layout, so positions agree between them. A click marks the nearest frame and
 * emits frameActivated; hovering shows that frame's values in a tooltip.
 */
#include "vexilo/views/QualityMetricChartWidget.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace vexilo {
namespace {

using media::FrameQualityMetrics;
using media::PlaneQualityMetrics;
using media::QualityMetricStatus;

constexpr int kMinimumHeight = 180;
// Metric kinds are plain ints: 0 and 1 are handled here, 3 takes the VMAF path, and any other kind
// reads MSE.
constexpr int kMetricPsnr = 0;
constexpr int kMetricSsim = 1;
constexpr int kMetricVmaf = 3;
constexpr double kPlotLeft = 54.0;  // the least room left of the plot, however short the value labels
constexpr double kPlotTop = 18.0;
constexpr double kPlotRightMargin = 18.0;
// The plot is the widget's height less 54 rows: 18 for the title above and 36 below for the frame
// labels.
constexpr int kPlotVerticalMargin = 54;
// Value labels end this far left of the plot and keep this much of the widget's edge free.
constexpr double kValueLabelGap = 4.0;
constexpr double kValueLabelInset = 2.0;
// End labels are at least this tall (more when the font needs it); the frame labels sit below
// the plot and reach `kFrameLabelOverhang` past its ends, no further than the widget's edge.
constexpr double kLabelHeight = 18.0;
constexpr double kFrameLabelGap = 6.0;
constexpr double kFrameLabelOverhang = 20.0;
constexpr double kFrameLabelWidth = 80.0;
constexpr double kLegendRadius = 4.0;
constexpr double kLoneValueRadius = 3.0;

struct VmafFeatureChoice {
    const char* label;  // as the VMAF backend names the feature
    const char* shortText;
};

// The feature index picks a row here; an index outside the table means the overall VMAF score,
// shown as "All".
const VmafFeatureChoice kVmafFeatures[] = {
    {"integer_adm2", "adm2"},
    {"integer_motion2", "motion2"},
    {"integer_vif_scale0", "scale0"},
    {"integer_vif_scale1", "scale1"},
    {"integer_vif_scale2", "scale2"},
    {"integer_vif_scale3", "scale3"},
};
const char* const kVmafScoreShortText = "All";

const VmafFeatureChoice* vmafFeatureChoice(int feature) {
    if (feature < 0 || feature >= static_cast<int>(std::size(kVmafFeatures))) {
        return nullptr;
    }
    return &kVmafFeatures[feature];
}

struct SeriesLook {
    QColor colour;
    const char* label;
    // B's legend entry sits 18 rows below A's.
    double legendOffset;  // below the plot's top edge
};

const SeriesLook kSeriesA{QColor(230, 126, 34), "A", 0.0};
const SeriesLook kSeriesB{QColor(52, 152, 219), "B", 18.0};
const QColor kMarkerColour(241, 196, 15);

// Planes 0 to 2 are Y, U and V; any other value selects the combined metrics.
const PlaneQualityMetrics& planeOf(const FrameQualityMetrics& metrics, int plane) {
    switch (plane) {
    case 0:
        return metrics.y;
    case 1:
        return metrics.u;
    case 2:
        return metrics.v;
    default:
        return metrics.all;
    }
}

QString planeName(int plane) {
    static const char* const names[] = {"Y", "U", "V"};
    return QString::fromLatin1(plane >= 0 && plane < 3 ? names[plane] : "All");
}

QString metricKindName(int kind) {
    switch (kind) {
    case kMetricPsnr:
        return QStringLiteral("PSNR");
    case kMetricSsim:
        return QStringLiteral("SSIM");
    default:
        return QStringLiteral("MSE");
    }
}

// Three decimals; infinite values of either sign print as "inf".
QString formatValue(std::optional<double> value) {
    if (!value) {
        return QStringLiteral("N/A");
    }
    if (std::isinf(*value)) {
        return QStringLiteral("inf");
    }
    return QString::number(*value, 'f', 3);
}

QPen seriesPen(const QColor& colour, qreal width, Qt::PenStyle style) {
    QPen pen(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(false);
    return pen;
}

// Returns whether the member changed, so setters skip a repaint when the same value is set again.
template <typename Value>
bool storeIfChanged(Value& member, Value value) {
    if (member == value) {
        return false;
    }
    member = value;
    return true;
}

}  // namespace

QualityMetricChartWidget::QualityMetricChartWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(kMinimumHeight);
    setAttribute(Qt::WA_MouseTracking, true);
    setAutoFillBackground(false);
}

// Drops every connection from the old store to this widget before taking the new one. The
// destroyed handler nulls store_, after which points() returns the empty set. Ending with clear()
// removes a marker that belonged to the old results.
void QualityMetricChartWidget::setQualityResultStore(const application::QualityResultStore* store) {
    if (store_ != nullptr) {
        disconnect(store_, nullptr, this, nullptr);
    }
    store_ = store;
    if (store != nullptr) {
        connect(store, &application::QualityResultStore::pairsStored, this, [this] { update(); });
        connect(store, &application::QualityResultStore::cleared, this, &QualityMetricChartWidget::clear);
        connect(store, &QObject::destroyed, this, [this] { store_ = nullptr; });
    }
    clear();
}

// The empty static lets every caller iterate without testing for a store.
const application::QualityResultStore::Results& QualityMetricChartWidget::points() const noexcept {
    static const application::QualityResultStore::Results none;
    return store_ != nullptr ? store_->results() : none;
}

// Clears only the frame marker; the results live in the store.
void QualityMetricChartWidget::clear() {
    markedFrame_.reset();
    update();
}

void QualityMetricChartWidget::setMetricKind(int kind) {
    if (storeIfChanged(metricKind_, kind)) {
        update();
    }
}

void QualityMetricChartWidget::setMetricPlane(int plane) {
    if (storeIfChanged(metricPlane_, plane)) {
        update();
    }
}

void QualityMetricChartWidget::setVmafFeature(int feature) {
    if (storeIfChanged(vmafFeature_, feature)) {
        update();
    }
}

void QualityMetricChartWidget::setSeriesAVisible(bool visible) {
    if (storeIfChanged(seriesAVisible_, visible)) {
        update();
    }
}

void QualityMetricChartWidget::setSeriesBVisible(bool visible) {
    if (storeIfChanged(seriesBVisible_, visible)) {
        update();
    }
}

// VMAF values need the VMAF status to be Available and are looked up by the backend's feature
// name; a missing feature gives nullopt. Other kinds read the chosen plane, which must itself be
// Available.
std::optional<double> QualityMetricChartWidget::metricValue(const std::optional<FrameQualityMetrics>& side) const {
    if (!side) {
        return std::nullopt;
    }
    if (metricKind_ == kMetricVmaf) {
        if (side->vmaf.status != QualityMetricStatus::Available) {
            return std::nullopt;
        }
        const VmafFeatureChoice* choice = vmafFeatureChoice(vmafFeature_);
        if (choice == nullptr) {
            return side->vmaf.score;
        }
        const auto& features = side->vmaf.features;
        const auto feature = std::find_if(features.begin(), features.end(),
                                          [&](const media::VmafFeatureScore& score) { return score.name == choice->label; });
        return feature == features.end() ? std::nullopt : feature->score;
    }
    const PlaneQualityMetrics& plane = planeOf(*side, metricPlane_);
    if (plane.status != QualityMetricStatus::Available) {
        return std::nullopt;
    }
    switch (metricKind_) {
    case kMetricPsnr:
        return plane.psnr;
    case kMetricSsim:
        return plane.ssim;
    default:
        return plane.mse;
    }
}

// Example: kind 0 with plane 1 gives "PSNR / U"; VMAF with feature 0 gives "VMAF / adm2".
QString QualityMetricChartWidget::metricTitle() const {
    if (metricKind_ == kMetricVmaf) {
        const VmafFeatureChoice* choice = vmafFeatureChoice(vmafFeature_);
        return QStringLiteral("VMAF / %1").arg(QString::fromLatin1(choice ? choice->shortText : kVmafScoreShortText));
    }
    return QStringLiteral("%1 / %2").arg(metricKindName(metricKind_), planeName(metricPlane_));
}

// Both sides are at least 1, so frameX and the value mapping never work with an empty plot.
// Example: 600×300 with left 54 gives 528×246.
QRectF QualityMetricChartWidget::plotRect(double left) const {
    return QRectF(left, kPlotTop, std::max(width() - left - kPlotRightMargin, 1.0),
                  std::max(height() - kPlotVerticalMargin, 1));
}

// An infinite value is drawn at the plot's top, so the top label reads "inf" instead of the finite
// maximum.
QualityMetricChartWidget::EndLabels QualityMetricChartWidget::endLabels(const Ranges& range) {
    return EndLabels{range.nonFiniteSeen ? QStringLiteral("inf") : formatValue(range.valueMax),
                     formatValue(range.valueMin), QString::number(range.frameMin), QString::number(range.frameMax)};
}

// The plot starts where the wider value label, measured in the widget's font, leaves room: a
// 10-bit MSE of four digits before the point must not lose its first one to the widget's edge.
std::optional<QualityMetricChartWidget::ChartLayout> QualityMetricChartWidget::chartLayout() const {
    const std::optional<Ranges> range = ranges();
    if (!range) {
        return std::nullopt;
    }
    ChartLayout layout{*range, endLabels(*range), QRectF()};
    const QFontMetricsF metrics(font());
    const double widestValue = std::max(metrics.horizontalAdvance(layout.labels.valueTop),
                                        metrics.horizontalAdvance(layout.labels.valueBottom));
    // Example: a widest label of 70 pixels needs ceil(2 + 70 + 4) = 76, which is more than 54, so
    // the plot starts at 76.
    layout.plot = plotRect(std::max(kPlotLeft, std::ceil(kValueLabelInset + widestValue + kValueLabelGap)));
    return layout;
}

bool QualityMetricChartWidget::hasVisibleValue(const application::QualityPairResult& point) const {
    return (seriesAVisible_ && metricValue(point.metricsA)) || (seriesBVisible_ && metricValue(point.metricsB));
}

// The frame span runs from the first to the last frame that has a visible value. Only finite
// values set the value span, and nullopt means nothing visible is left to draw.
std::optional<QualityMetricChartWidget::Ranges> QualityMetricChartWidget::ranges() const {
    std::optional<Ranges> result;
    std::optional<double> finiteMin;
    std::optional<double> finiteMax;
    bool nonFiniteSeen = false;
    const auto takeValue = [&](bool visible, const std::optional<FrameQualityMetrics>& side) {
        const std::optional<double> value = visible ? metricValue(side) : std::nullopt;
        if (!value) {
            return false;
        }
        if (!std::isfinite(*value)) {
            nonFiniteSeen = true;
        } else {
            finiteMin = std::min(finiteMin.value_or(*value), *value);
            finiteMax = std::max(finiteMax.value_or(*value), *value);
        }
        return true;
    };
    for (const auto& [frameIndex, point] : points()) {
        const bool fromA = takeValue(seriesAVisible_, point.metricsA);
        const bool fromB = takeValue(seriesBVisible_, point.metricsB);
        if (!fromA && !fromB) {
            continue;
        }
        if (!result) {
            result = Ranges{frameIndex, frameIndex};
        }
        result->frameMax = frameIndex;  // points are sorted
    }
    if (!result) {
        return std::nullopt;
    }
    // A single frame is widened by one so that frameX never divides by zero.
    if (result->frameMin == result->frameMax) {
        result->frameMax += 1;
    }
    // When every visible value is infinite there is no finite span, so 0 to 1 is used.
    result->valueMin = finiteMin.value_or(0.0);
    result->valueMax = finiteMax.value_or(1.0);
    // A flat series is padded by 5% of its value, or by 1 at zero. Example: all values 40 give 38
    // to 42.
    if (result->valueMin == result->valueMax) {
        const double value = result->valueMin;
        const double pad = value == 0.0 ? 1.0 : 0.05 * std::abs(value);
        result->valueMin = value - pad;
        result->valueMax = value + pad;
    }
    result->nonFiniteSeen = nonFiniteSeen;
    // Infinite values need headroom above the finite maximum: 5% of the span, but at least 1.
    // Example: 30 to 50 becomes 30 to 51.
    if (nonFiniteSeen) {
        result->valueMax += std::max(0.05 * std::abs(result->valueMax - result->valueMin), 1.0);
    }
    return result;
}

// Linear from frameMin at the plot's left edge to frameMax at its right; ranges() keeps the two
// apart.
double QualityMetricChartWidget::frameX(std::int64_t frame, const ChartLayout& layout) {
    const Ranges& range = layout.ranges;
    return layout.plot.left() + layout.plot.width() * static_cast<double>(frame - range.frameMin) /
                                    static_cast<double>(range.frameMax - range.frameMin);
}

// Among frames with a visible value, returns the one whose x is closest to the pointer, and only
// when the pointer is inside the plot; on a tie the earlier frame wins.
std::optional<std::int64_t> QualityMetricChartWidget::frameAt(QPointF position) const {
    if (points().empty()) {
        return std::nullopt;
    }
    const std::optional<ChartLayout> layout = chartLayout();
    if (!layout || !layout->plot.contains(position)) {
        return std::nullopt;
    }
    std::optional<std::int64_t> nearest;
    double nearestDistance = 0.0;
    for (const auto& [frameIndex, point] : points()) {
        if (!hasVisibleValue(point)) {
            continue;
        }
        const double distance = std::abs(position.x() - frameX(frameIndex, *layout));
        if (!nearest || distance < nearestDistance) {
            nearest = frameIndex;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void QualityMetricChartWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    // With no points a default rectangle is still drawn, so the frame and the message have
    // somewhere to go.
    const std::optional<ChartLayout> layout = points().empty() ? std::nullopt : chartLayout();
    const QRectF plot = layout ? layout->plot : plotRect(kPlotLeft);
    painter.setPen(seriesPen(palette().color(QPalette::Mid), 1.0, Qt::SolidLine));
    painter.drawRect(plot);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRectF(0, 0, width(), kPlotTop), Qt::AlignCenter,
                     QStringLiteral("%1 over frame number").arg(metricTitle()));

    if (points().empty()) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No quality metrics computed"));
        return;
    }
    // Points exist, but none has a visible value for this metric and these series.
    if (!layout) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No %1 values").arg(metricTitle()));
        return;
    }
    paintLabels(painter, *layout);
    if (seriesAVisible_) {
        paintSeries(painter, *layout, true);
    }
    if (seriesBVisible_) {
        paintSeries(painter, *layout, false);
    }
    paintMarker(painter, *layout);
}

// Every end label gets a box its text fits: the value labels end left of the plot, the frame
// labels under its ends, the last one no further right than the widget.
void QualityMetricChartWidget::paintLabels(QPainter& painter, const ChartLayout& layout) {
    const QRectF& plot = layout.plot;
    const EndLabels& labels = layout.labels;
    const QFontMetricsF metrics(font());
    const double labelHeight = std::max(kLabelHeight, std::ceil(metrics.height()));
    const double valueRight = plot.left() - kValueLabelGap;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRectF(0, plot.top() + 1 - labelHeight / 2, valueRight, labelHeight),
                     Qt::AlignRight | Qt::AlignVCenter, labels.valueTop);
    painter.drawText(QRectF(0, plot.bottom() - 1 - labelHeight / 2, valueRight, labelHeight),
                     Qt::AlignRight | Qt::AlignVCenter, labels.valueBottom);
    const double frameTop = plot.bottom() + kFrameLabelGap;
    const double firstLeft = plot.left() - kFrameLabelOverhang;
    painter.drawText(QRectF(firstLeft, frameTop,
                            std::max(kFrameLabelWidth, std::ceil(metrics.horizontalAdvance(labels.frameFirst))),
                            labelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, labels.frameFirst);
    const double lastRight = std::min(plot.right() + kFrameLabelOverhang, static_cast<double>(width()));
    const double lastWidth = std::max(kFrameLabelWidth, std::ceil(metrics.horizontalAdvance(labels.frameLast)));
    painter.drawText(QRectF(lastRight - lastWidth, frameTop, lastWidth, labelHeight), Qt::AlignRight | Qt::AlignVCenter,
                     labels.frameLast);
}

// One path holds every run of consecutive values as its own subpath; a missing value ends the
// current run, and a run of length one becomes a dot. Infinite values are pinned to the plot's
// top. Example: range 30 to 50 on a plot from row 18, 246 tall, puts 40 at 264 − 123 = 141.
void QualityMetricChartWidget::paintSeries(QPainter& painter, const ChartLayout& layout, bool sideA) {
    const SeriesLook& look = sideA ? kSeriesA : kSeriesB;
    const QRectF& plot = layout.plot;
    const Ranges& range = layout.ranges;
    const QPen pen = seriesPen(look.colour, 2.0, Qt::SolidLine);

    // A value with no measured neighbour has no line to be seen on: it is drawn as a dot.
    QPainterPath path;
    std::vector<QPointF> loneValues;
    std::size_t runLength = 0;
    const auto endRun = [&] {
        if (runLength == 1) {
            // Right after a one-value run, the path's current position is that run's only point.
            loneValues.push_back(path.currentPosition());
        }
        runLength = 0;
    };
    for (const auto& [frameIndex, point] : points()) {
        const std::optional<double> value = metricValue(sideA ? point.metricsA : point.metricsB);
        if (!value) {
            endRun();
            continue;
        }
        const double x = frameX(frameIndex, layout);
        const double y = std::isfinite(*value)
                             ? plot.bottom() - plot.height() * (*value - range.valueMin) / (range.valueMax - range.valueMin)
                             : plot.top();
        if (runLength == 0) {
            path.moveTo(x, y);
        } else {
            path.lineTo(x, y);
        }
        ++runLength;
    }
    endRun();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setBrush(look.colour);
    for (const QPointF& lone : loneValues) {
        painter.drawEllipse(lone, kLoneValueRadius, kLoneValueRadius);
    }

    // The legend sits at the plot's top right: a dot 78 columns left of the right edge, the letter
    // from 68.
    const QPointF legendCentre(plot.right() - 78, plot.top() + 10 + look.legendOffset);
    painter.setBrush(look.colour);
    painter.drawEllipse(legendCentre, kLegendRadius, kLegendRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRectF(plot.right() - 68, plot.top() + 1 + look.legendOffset, 60, 18),
                     QString::fromLatin1(look.label), QTextOption());
}

void QualityMetricChartWidget::paintMarker(QPainter& painter, const ChartLayout& layout) {
    const Ranges& range = layout.ranges;
    // A marked frame outside the current span is not drawn, as can happen after the visible series
    // change.
    if (!markedFrame_ || *markedFrame_ < range.frameMin || *markedFrame_ > range.frameMax) {
        return;
    }
    const QRectF& plot = layout.plot;
    const double x = frameX(*markedFrame_, layout);
    painter.setPen(seriesPen(kMarkerColour, 1.5, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
}

void QualityMetricChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<std::int64_t> frame = frameAt(event->position());
    if (!frame) {
        return;
    }
    // frameAt returns a frame taken from points(), so this lookup finds it.
    const application::QualityPairResult& point = points().at(*frame);
    const QString text = QStringLiteral("Frame %1\nA %2: %3\nB %2: %4")
                             .arg(QString::number(*frame), metricTitle(), formatValue(metricValue(point.metricsA)),
                                  formatValue(metricValue(point.metricsB)));
    // The tooltip shows both series' values for the frame, "N/A" where a side has none.
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

// Any mouse button pressed over the plot marks the nearest frame with a visible value and emits
// it.
void QualityMetricChartWidget::mousePressEvent(QMouseEvent* event) {
    const std::optional<std::int64_t> frame = frameAt(event->position());
    if (!frame) {
        return;
    }
    markedFrame_ = frame;
    update();
    emit frameActivated(*frame);
}

}  // namespace vexilo
