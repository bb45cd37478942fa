/*
 * Qt tests for QualityMetricChartWidget: each test attaches a chart to a QualityResultStore, shows
 * it at a fixed size and fills the store, so the chart is driven only through store changes, its
 * setters and mouse input. Results then come back as pixels of a grabbed image, tooltip text,
 * markedFrame() and frameActivated signals. The helpers derive plot edges from the widget size,
 * deliver mouse moves synchronously and find a text's inked columns. Points are stored after
 * setQualityResultStore, so the chart follows each later store change, including clear().
 */
#include "ViewTestSupport.h"

#include "vexilo/test/QtTestRegistry.h"
#include "vexilo/views/QualityMetricChartWidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <limits>
#include <optional>

using vexilo::QualityMetricChartWidget;
using vexilo::media::FrameQualityMetrics;
using vexilo::media::PlaneQualityMetrics;
using vexilo::media::QualityMetricStatus;
using vexilo::test::colourNear;
using vexilo::test::grabImage;
using vexilo::test::showSized;

namespace {

// Used for a PSNR of identical frames, which the chart places on the plot's top edge.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The colour series A is drawn in; the pixel checks look for it within a tolerance.
const QColor kSeriesAColour(230, 126, 34);
const QColor kSeriesBColour(52, 152, 219);
// Plot margins inside the widget; plotRight and plotBottom below take the other two margins from
// the widget size.
constexpr int kPlotLeft = 54;
constexpr int kPlotTop = 18;

// A plane whose status is Available, so the chart treats its three values as measured.
PlaneQualityMetrics availablePlane(double psnr, double ssim, double mse) {
    PlaneQualityMetrics plane;
    plane.status = QualityMetricStatus::Available;
    plane.psnr = psnr;
    plane.ssim = ssim;
    plane.mse = mse;
    return plane;
}

// Planes Y, U, V and All get PSNR psnr, psnr + 1, psnr + 2, psnr + 3; SSIM and MSE follow.
FrameQualityMetrics metricsWithPsnr(double psnr) {
    FrameQualityMetrics metrics;
    metrics.y = availablePlane(psnr, 0.91, 10.0);
    metrics.u = availablePlane(psnr + 1, 0.92, 11.0);
    metrics.v = availablePlane(psnr + 2, 0.93, 12.0);
    metrics.all = availablePlane(psnr + 3, 0.94, 13.0);
    metrics.vmaf.status = QualityMetricStatus::Available;
    metrics.vmaf.score = 87.5;
    // The tooltip rows expect feature 0 to find the adm2 entry and feature 5 the scale3 entry,
    // while feature 4 finds nothing here.
    metrics.vmaf.features = {{"integer_adm2", 0.97, {}}, {"integer_vif_scale3", 0.5, {}}};
    return metrics;
}

// One measured pair as the quality service stores it; the chart draws the store.
struct FramePoint {
    std::int64_t frameIndex = 0;
    std::optional<FrameQualityMetrics> a;
    std::optional<FrameQualityMetrics> b;
};

// Stores a one-element batch; storing a frame index again replaces the whole pair, so an empty
// side clears what was there.
void setFramePoint(vexilo::application::QualityResultStore& store, FramePoint point) {
    vexilo::application::QualityPairResult result;
    result.frameIndex = point.frameIndex;
    result.metricsA = std::move(point.a);
    result.metricsB = std::move(point.b);
    store.store({std::move(result)});
}

// Only side A is measured; B stays empty, which the tooltip shows as N/A.
FramePoint pointA(std::int64_t frame, double psnr) {
    return FramePoint{frame, metricsWithPsnr(psnr), std::nullopt};
}

// With the usual 472 x 234 size the plot spans x 54 to 454 and y 18 to 198, so it is 400 x 180;
// max(…, 1) keeps at least one pixel on small widgets.
int plotRight(const QWidget& chart) { return kPlotLeft + std::max(chart.width() - 72, 1); }
int plotBottom(const QWidget& chart) { return kPlotTop + std::max(chart.height() - 54, 1); }

// The move reaches the widget at once on every platform: QTest::mouseMove warps the real
// pointer where there is one (xcb), whose event then arrives after the tooltip was read.
QString tooltipAt(QualityMetricChartWidget& chart, QPoint position) {
    // Hiding first keeps a tooltip left over from an earlier call from being read as this one's.
    QToolTip::hideText();
    QMouseEvent move(QEvent::MouseMove, QPointF(position), QPointF(chart.mapToGlobal(position)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    // An empty string means the chart showed no tooltip for this position.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The dashed marker, antialiased over the pixel columns beside x, in the upper part of the
// plot (the tests keep their lines lower): yellow, neither the white plot nor the grey frame.
bool markerAt(const QImage& image, int x) {
    // Rows 2 to 39 below the plot's top, checked in columns x - 1 and x because antialiasing can
    // split the line.
    for (int y = kPlotTop + 2; y < kPlotTop + 40; ++y) {
        for (const int column : {x - 1, x}) {
            const QColor colour = image.pixelColor(column, y);
            if (colour.red() > 200 && colour.green() > 150 && colour.blue() < 130) {
                return true;
            }
        }
    }
    return false;
}

// The first and last columns within `area` whose pixels are darker than the background by a
// clear margin: where a text's ink begins and ends.
std::optional<std::pair<int, int>> inkColumns(const QImage& image, const QRect& area) {
    std::optional<std::pair<int, int>> columns;
    const QRect inside = area.intersected(image.rect());
    for (int x = inside.left(); x <= inside.right(); ++x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            if (image.pixelColor(x, y).lightness() < 160) {
                // The first inked column is set once and the second is moved to each later one;
                // the break stops after the first dark pixel, since one per column is enough.
                columns = columns ? std::pair{columns->first, x} : std::pair{x, x};
                break;
            }
        }
    }
    return columns;
}

// How wide the ink of a text is when drawn whole in the widget's font and colours.
int wholeInkWidth(const QWidget& widget, const QString& text) {
    // The 20-pixel margins on each side and the baseline at 40 in a 60-pixel image keep every
    // glyph inside, so the measured width is the full ink.
    QImage image(QFontMetrics(widget.font()).horizontalAdvance(text) + 40, 60, QImage::Format_ARGB32);
    image.fill(widget.palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(widget.font());
    painter.setPen(widget.palette().color(QPalette::Text));
    painter.drawText(QPointF(20, 40), text);
    painter.end();
    const auto columns = inkColumns(image, image.rect());
    // Zero when the text leaves no ink, such as an empty string.
    return columns ? columns->second - columns->first + 1 : 0;
}

FrameQualityMetrics metricsWithMse(double mse) {
    // Only the All plane's MSE changes, which is the value the chart shows once the kind is set to
    // 2.
    FrameQualityMetrics metrics = metricsWithPsnr(40.0);
    metrics.all.mse = mse;
    return metrics;
}

// Counts Paint events reaching the widget; the filter returns the base result, so painting still
// happens.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Each private slot is a QtTest test; the _data slots supply the rows for the slot of the same
// name.
class QualityMetricChartWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // With an empty store there are no frames, so clicks and hovering must change nothing. Mouse
    // tracking has to be on for moves without buttons to reach the widget, which the tooltips rely
    // on.
    void emptyChartIgnoresPointing() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        QCOMPARE(chart.minimumHeight(), 180);
        QVERIFY(chart.testAttribute(Qt::WA_MouseTracking));
        QCOMPARE(chart.frameCount(), 0);
        QSignalSpy activated(&chart, &QualityMetricChartWidget::frameActivated);
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(200, 100));
        QCOMPARE(tooltipAt(chart, QPoint(200, 100)), QString());
        QCOMPARE(activated.count(), 0);
        QCOMPARE(chart.markedFrame(), std::nullopt);
    }

    // Frames 0 to 30 are stored but only 10 to 20 are measured; the x range covers just the
    // measured frames, so 10 frames share 400 px and each step is 40 px.
    void hitTestUsesOnlyTheFrameAxis() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);  // plot 400 px wide
        for (std::int64_t frame = 0; frame <= 30; ++frame) {
            const bool measured = frame >= 10 && frame <= 20;
            setFramePoint(store, measured ? pointA(frame, 30.0)  // a flat line across the middle
                                         : FramePoint{frame, std::nullopt, std::nullopt});
        }
        QCOMPARE(chart.frameCount(), 31);
        QSignalSpy activated(&chart, &QualityMetricChartWidget::frameActivated);

        // The bottom-left corner hits frame 10 although the line is at mid height: only x decides.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft, plotBottom(chart)));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(10));
        QVERIFY(markerAt(grabImage(chart), kPlotLeft));
        // A right click also marks and activates, here at the far edge: frame 20.
        QTest::mouseClick(&chart, Qt::RightButton, {}, QPoint(plotRight(chart), kPlotTop));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(20));
        // Between frames 14 (x 214) and 15 (x 254): nearest wins; a tie goes to the earlier frame.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft + 40 * 4 + 21, 60));
        // x 235 is 21 px from frame 14 and 19 px from frame 15, so 15 is nearer; x 234 below is
        // exactly halfway and goes to 14.
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(15));
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft + 40 * 4 + 20, 60));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(14));
        const QImage image = grabImage(chart);
        QVERIFY(markerAt(image, kPlotLeft + 40 * 4));
        QVERIFY(!markerAt(image, kPlotLeft + 40 * 5));

        // Outside the plot nothing is hit.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft - 2, 60));
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(200, plotBottom(chart) + 3));
        // Four activations: frames 10, 20, 15 and 14 in click order, with none from the two clicks
        // outside the plot.
        QCOMPARE(activated.count(), 4);
        QCOMPARE(activated.at(0).at(0).value<std::int64_t>(), 10);
        QCOMPARE(activated.at(3).at(0).value<std::int64_t>(), 14);

        // Clearing the store empties the chart and drops its mark.
        store.clear();
        QCOMPARE(chart.frameCount(), 0);
        QCOMPARE(chart.markedFrame(), std::nullopt);
    }

    void infinitePsnrSitsOnTheTopEdge() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        // Five frames 100 px apart, so frame 2, the infinite one, is at x 254.
        showSized(chart, 472, 234);  // plot 400 x 180
        const double values[] = {30.0, 35.0, kInfinity, 32.0, 31.0};
        for (std::int64_t frame = 0; frame < 5; ++frame) {
            FramePoint point = pointA(frame, values[frame]);
            // pointA stores psnr + 3 in the All plane; this override puts the listed value there
            // instead.
            point.a->all.psnr = values[frame];
            setFramePoint(store, point);
        }
        const QImage image = grabImage(chart);
        vexilo::test::saveScreenshot(image, QStringLiteral("quality_chart_infinite_psnr.png"));
        // Value range [30, 35] plus max(0.05 x 5, 1.0) of headroom for the infinite point.
        const auto yOf = [&](double value) {
            // With the range 30 to 36, yOf(35) is 198 - 150 = 48 and yOf(32) is 198 - 60 = 138;
            // the top value 36 maps to 18, the plot's top edge, where the infinite point is drawn.
            return static_cast<int>(std::lround(plotBottom(chart) - 180.0 * (value - 30.0) / 6.0));
        };
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 200, kPlotTop), kSeriesAColour, 20, 1));
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 100, yOf(35.0)), kSeriesAColour, 20, 1));
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 300, yOf(32.0)), kSeriesAColour, 20, 1));
        QVERIFY(colourNear(image, QPoint(kPlotLeft, plotBottom(chart)), kSeriesAColour, 20, 1));

        // x 244 is nearest frame 2 at x 254 and x 150 nearest frame 1 at x 154, whatever y is.
        // Values print with three decimals, or inf, and an absent B as N/A.
        QCOMPARE(tooltipAt(chart, QPoint(kPlotLeft + 190, 100)),
                 QStringLiteral("Frame 2\nA PSNR / All: inf\nB PSNR / All: N/A"));
        QCOMPARE(tooltipAt(chart, QPoint(kPlotLeft + 96, 170)),
                 QStringLiteral("Frame 1\nA PSNR / All: 35.000\nB PSNR / All: N/A"));
    }

    // The one pair a user asks for, and a value whose neighbours failed, have no line to show
    // them: each is a dot where the line would pass.
    void valuesWithoutNeighboursAreDots() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);  // plot 400 px wide
        // A lone frame stands at the left edge of a range one frame wide.
        setFramePoint(store, FramePoint{3, metricsWithPsnr(40.0), metricsWithPsnr(20.0)});
        QImage image = grabImage(chart);
        vexilo::test::saveScreenshot(image, QStringLiteral("quality_chart_single_pair.png"));
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 2, kPlotTop), kSeriesAColour, 20, 2));
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 2, plotBottom(chart)), kSeriesBColour, 20, 2));
        // With a single frame, any x inside the plot hits frame 3.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft + 150, 100));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(3));

        store.clear();
        // Frames 0 to 5 sit 80 px apart, with All-plane PSNRs 33, failed, 38, failed, 33, 33.
        // Frames 0 and 2 have no measured neighbour and become dots; frames 4 and 5 are joined by
        // a line.
        const FrameQualityMetrics failed = vexilo::media::makeFailedFrameQualityMetrics(
            QualityMetricStatus::MissingEncodedFrame, "frame missing");
        for (const FramePoint& point : {pointA(0, 30.0), FramePoint{1, failed, std::nullopt}, pointA(2, 35.0),
                                        FramePoint{3, failed, std::nullopt}, pointA(4, 30.0), pointA(5, 30.0)}) {
            setFramePoint(store, point);
        }
        image = grabImage(chart);
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 160, kPlotTop), kSeriesAColour, 20, 2));
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 2, plotBottom(chart)), kSeriesAColour, 20, 2));
        // x 414 lies between frame 4 (x 374) and frame 5 (x 454), on the line joining them.
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 360, plotBottom(chart)), kSeriesAColour, 20, 1));
        // Between the dots nothing joins them.
        QVERIFY(!colourNear(image, QPoint(kPlotLeft + 80, plotBottom(chart) - 90), kSeriesAColour, 40, 3));
    }

    // The kind column selects 0 PSNR, 1 SSIM, 2 MSE or 3 VMAF, and the plane column 0 Y, 1 U, 2 V
    // or 3 All. These rows show that an out-of-range plane falls back to All, an out-of-range kind
    // to MSE, and feature 6 or a negative feature to the VMAF score.
    void tooltipNamesTheChosenMetric_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("plane");
        QTest::addColumn<int>("feature");
        QTest::addColumn<QString>("expected");
        const QString frame = QStringLiteral("Frame 7\n");
        QTest::newRow("PSNR Y") << 0 << 0 << 6 << frame + "A PSNR / Y: 40.000\nB PSNR / Y: 20.000";
        QTest::newRow("PSNR V") << 0 << 2 << 6 << frame + "A PSNR / V: 42.000\nB PSNR / V: 22.000";
        QTest::newRow("SSIM U") << 1 << 1 << 6 << frame + "A SSIM / U: 0.920\nB SSIM / U: 0.920";
        QTest::newRow("MSE plane out of range") << 2 << 9 << 6 << frame + "A MSE / All: 13.000\nB MSE / All: 13.000";
        QTest::newRow("kind out of range is MSE") << 7 << 3 << 6 << frame + "A MSE / All: 13.000\nB MSE / All: 13.000";
        QTest::newRow("VMAF score") << 3 << 0 << 6 << frame + "A VMAF / All: 87.500\nB VMAF / All: 87.500";
        QTest::newRow("VMAF negative feature") << 3 << 0 << -1 << frame + "A VMAF / All: 87.500\nB VMAF / All: 87.500";
        QTest::newRow("VMAF adm2") << 3 << 0 << 0 << frame + "A VMAF / adm2: 0.970\nB VMAF / adm2: 0.970";
        // No feature with this index is in the stored metrics, so no value exists and no tooltip
        // is shown.
        QTest::newRow("VMAF missing scale2") << 3 << 0 << 4 << QString();
        QTest::newRow("VMAF scale3") << 3 << 0 << 5 << frame + "A VMAF / scale3: 0.500\nB VMAF / scale3: 0.500";
    }

    void tooltipNamesTheChosenMetric() {
        QFETCH(int, kind);
        QFETCH(int, plane);
        QFETCH(int, feature);
        QFETCH(QString, expected);
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        // Side A is built from 40 and side B from 20, which gives the Y values 40 and 20 and the V
        // values 42 and 22 in the expected text.
        setFramePoint(store, FramePoint{7, metricsWithPsnr(40.0), metricsWithPsnr(20.0)});
        chart.setMetricKind(kind);
        chart.setMetricPlane(plane);
        chart.setVmafFeature(feature);
        QCOMPARE(tooltipAt(chart, QPoint(100, 100)), expected);
    }

    void failedOrHiddenSeriesGiveNoValues() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        FrameQualityMetrics failed = vexilo::media::makeFailedFrameQualityMetrics(
            QualityMetricStatus::MissingEncodedFrame, "frame missing");
        // With both sides failed there is no value to hit, so the click neither activates nor
        // marks.
        setFramePoint(store, FramePoint{3, failed, failed});
        QSignalSpy activated(&chart, &QualityMetricChartWidget::frameActivated);
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(tooltipAt(chart, QPoint(100, 100)), QString());

        // A replacement result takes both sides, an absent side included.
        setFramePoint(store, FramePoint{3, metricsWithPsnr(40.0), std::nullopt});
        QCOMPARE(chart.frameCount(), 1);
        // A's All plane holds 40 + 3 = 43.
        QCOMPARE(tooltipAt(chart, QPoint(100, 100)), QStringLiteral("Frame 3\nA PSNR / All: 43.000\nB PSNR / All: N/A"));
        // With A hidden and B absent no series has a value left, so neither the click nor the
        // tooltip gives anything.
        chart.setSeriesAVisible(false);
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(tooltipAt(chart, QPoint(100, 100)), QString());
        QCOMPARE(activated.count(), 0);
    }

    // A is hidden and B's All-plane PSNR is 40, 20, 40 at x 54, 254, 454: a V whose lowest point
    // touches the bottom at x 254.
    void linesAreStrokedNeverFilled() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        chart.setSeriesAVisible(false);
        const double values[] = {40.0, 20.0, 40.0};
        for (std::int64_t frame = 0; frame < 3; ++frame) {
            setFramePoint(store, FramePoint{frame, metricsWithPsnr(10.0), metricsWithPsnr(values[frame] - 3.0)});
        }
        const QImage image = grabImage(chart);
        vexilo::test::saveScreenshot(image, QStringLiteral("quality_chart_series_b.png"));
        const QColor base = chart.palette().color(QPalette::Base);
        QVERIFY(colourNear(image, QPoint(kPlotLeft + 200, plotBottom(chart)), kSeriesBColour, 20, 1));
        // Inside the V, between its arms: background.
        QVERIFY(vexilo::test::sameColour(image.pixelColor(kPlotLeft + 200, kPlotTop + 40), base, 0));
        // A still has data (All PSNR 13), but hidden it must not be drawn.
        QVERIFY(!colourNear(image, QPoint(kPlotLeft + 100, plotBottom(chart) - 90), kSeriesAColour, 40, 1));
    }

    void repaintsOnlyOnChange() {
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        PaintCounter counter;
        chart.installEventFilter(&counter);
        // Lets the first paint finish so that the counter is reset only after it.
        QCoreApplication::processEvents();
        counter.paints = 0;
        // Only this call changes a value; the later calls repeat the current kind, plane, feature
        // and visibility, and must not schedule another paint.
        chart.setMetricKind(1);
        QCoreApplication::processEvents();
        chart.setMetricKind(1);
        chart.setMetricPlane(3);
        chart.setVmafFeature(6);
        chart.setSeriesAVisible(true);
        chart.setSeriesBVisible(true);
        QCoreApplication::processEvents();
        // Exactly one paint, from the change of kind.
        QCOMPARE(counter.paints, 1);
    }

    // Each end label shows its whole text: the value labels left of the plot, however many
    // digits a 10-bit MSE has, and the last frame inside the widget.
    void endLabelsAreWhole_data() {
        // The largest MSE and the last frame set how wide the value labels and the frame label
        // must be.
        QTest::addColumn<double>("highest");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<qint64>("lastFrame");
        QTest::newRow("8-bit MSE") << 42.0 << 13.0 << qint64{9};
        QTest::newRow("10-bit MSE") << 1535.861 << 12.5 << qint64{599};
        QTest::newRow("largest 10-bit MSE") << 1046529.0 << 0.25 << qint64{86399};
    }

    void endLabelsAreWhole() {
        QFETCH(double, highest);
        QFETCH(double, lowest);
        QFETCH(qint64, lastFrame);
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 472, 234);
        // Kind 2 is MSE, and the points set only the All plane's MSE, so the labels show lowest
        // and highest.
        chart.setMetricKind(2);
        setFramePoint(store, FramePoint{0, metricsWithMse(lowest), std::nullopt});
        setFramePoint(store, FramePoint{lastFrame, metricsWithMse(highest), std::nullopt});
        const QImage image = grabImage(chart);
        vexilo::test::saveScreenshot(image, QStringLiteral("quality_chart_mse_%1.png").arg(QTest::currentDataTag())
                                                .replace(QLatin1Char(' '), QLatin1Char('_')));

        // The plot's frame is the first thing drawn from the left at mid height.
        int plotLeft = 0;
        const QColor base = chart.palette().color(QPalette::Base);
        // Scans row 100 from the left past pixels within 8 of the background; the first other
        // column is the plot's frame, which moves right when the labels are wider.
        while (plotLeft < image.width() && vexilo::test::sameColour(image.pixelColor(plotLeft, 100), base, 8)) {
            ++plotLeft;
        }
        const int bottom = plotBottom(chart);
        const struct {
            QString text;
            QRect area;
        } labels[] = {
            {QString::number(highest, 'f', 3), QRect(0, kPlotTop - 7, plotLeft - 1, 16)},
            {QString::number(lowest, 'f', 3), QRect(0, bottom - 8, plotLeft - 1, 14)},
            {QString::number(lastFrame), QRect(chart.width() / 2, bottom + 8, chart.width() / 2, 14)},
        };
        for (const auto& label : labels) {
            const auto ink = inkColumns(image, label.area);
            QVERIFY2(ink.has_value(), qPrintable(label.text));
            // Text placed at a fraction of a pixel may spread its ink over one more column.
            const int shown = ink->second - ink->first + 1;
            const int whole = wholeInkWidth(chart, label.text);
            QVERIFY2(std::abs(shown - whole) <= 1,
                     qPrintable(QStringLiteral("%1: %2 of %3 columns").arg(label.text).arg(shown).arg(whole)));
            // The ink must also keep off the widget's outer columns, or the label would be cut at
            // the edge.
            QVERIFY2(ink->first > 0 && ink->second < chart.width() - 1, qPrintable(label.text));
        }
        // Hit tests follow the plot where the labels moved it.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(plotLeft + 2, 100));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(0));
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(plotRight(chart) - 2, 100));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(lastFrame));
    }

    void screenshotOfMeasuredStreams() {
        const auto reference = vexilo::test::decodeTestClip("quality_high.hevc");
        const auto encoded = vexilo::test::decodeTestClip("quality_low.hevc");
        QVERIFY(!reference.empty());
        // Both clips must decode to the same number of frames, since frames are paired by index.
        QCOMPARE(encoded.size(), reference.size());
        QualityMetricChartWidget chart;
        vexilo::application::QualityResultStore store;
        chart.setQualityResultStore(&store);
        showSized(chart, 640, 260);
        for (std::size_t index = 0; index < reference.size(); ++index) {
            // B is the reference measured against itself: identical, so its PSNR is infinite.
            setFramePoint(store, FramePoint{
                static_cast<std::int64_t>(index),
                vexilo::media::computeFrameQualityMetrics(reference[index].frame, encoded[index].frame),
                vexilo::media::computeFrameQualityMetrics(reference[index].frame, reference[index].frame)});
        }
        // The click x assumes frames 0 to 9 over the 568-pixel plot: 54 + 1136 / 9 = 180, the x of
        // frame 2.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(kPlotLeft + 2 * (640 - 72) / 9, 120));
        QCOMPARE(chart.markedFrame(), std::optional<std::int64_t>(2));
        vexilo::test::saveScreenshot(grabImage(chart), QStringLiteral("quality_chart_psnr.png"));
        // Switches to SSIM on the Y plane for the second screenshot.
        chart.setMetricKind(1);
        chart.setMetricPlane(0);
        vexilo::test::saveScreenshot(grabImage(chart), QStringLiteral("quality_chart_ssim_y.png"));
    }
};

// The class is defined in this .cpp file, so its moc output has to be included after it for
// Q_OBJECT to build.
VEXILO_QT_TEST(QualityMetricChartWidgetTest)
#include "QualityMetricChartWidgetTest.moc"
