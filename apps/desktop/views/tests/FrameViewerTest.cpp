/*
 * Qt tests that drive a FrameViewer widget in a real window and check what it paints and signals.
 * Each slot builds a fresh viewer through showViewer and gives it a picture from flat YUV samples
 * or packed RGBA bytes. Some slots also give it an analysis document from DocumentBuilder and
 * switch its seven overlay layers through setLayers. The slot then grabs the framebuffer and reads
 * pixels found by mapping picture samples through imageTargetRect and displayScale. QSignalSpy
 * records the frame, view, block-info, selection and heat-map signals that zooming, panning,
 * hovering, clicking and dragging emit. The overlay tests share SampleDocument, a 4 x 4 grid of
 * 64-sample CTUs in which the CTU at (128, 128) is split into four CUs carrying QP, TU, PU and
 * motion-vector records.
 */
#include "ViewerTestSupport.h"
#include "vexilo/media/SampleConversion.h"
#include "vexilo/test/QtTestRegistry.h"
#include "vexilo/views/FrameViewer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using vexilo::FrameViewer;
using vexilo::analysis::StableId;
using vexilo::test::DocumentBuilder;
using vexilo::test::idOf;

namespace {

// The picture id given both to the frames (through share) and to every DocumentBuilder, so the
// analysis belongs to the shown picture; hover reports return it as "7".
constexpr std::int64_t kPictureId = 7;
// What limited-range black (Y 16, U and V 128) is shown as; overlay colours are compared after
// blending over it.
const QColor kBlack(0, 0, 0);
// The CTU outline colour, the same as the CTU row of drawsEachOutlineLayerInItsColour_data.
const QColor kCtuOutline(255, 210, 64, 220);
// Sample row 63 borders the CTU edge at y = 64, and x = 100 lies 36 samples from the vertical
// edges at 64 and 128, so only the horizontal outline covers it.
const QPointF kCtuEdge(100, 63);

// Every block the overlay tests draw, in a 256 x 256 black picture.
struct SampleDocument {
    // Seeded with kPictureId; the tests hand its document to the viewer through builder.share().
    DocumentBuilder builder{kPictureId};
    // The CTU at (128, 128), kept by the constructor's loop; all CUs below belong to it.
    StableId ctu;
    // QP 30 over the whole 64 x 64 CTU and parent of the four 32 x 32 CUs, so on the QP map its
    // fill lies under theirs.
    StableId rootCu;
    // Top-left quarter with QP 51, the top of the range -48..51, so the QP map paints it at hue 0
    // (red).
    StableId cuQp51;
    // Top-right quarter with QP -48, the bottom of the range, painted at hue 240 (blue).
    StableId cuQpLow;
    // Bottom-left quarter without a QP, painted in the unknown grey (120, 120, 120, 105) and
    // counted by qpUnknownCount.
    StableId cuQpUnknown;
    // Bottom-right quarter, holding interPu and through it the long motion vector.
    StableId cuInter;
    // A 16 x 16 TU in the top-left corner of cuQp51; hovering at (130, 131) reports it, and
    // selecting cuQp51 outlines it too.
    StableId tu;
    // Fills cuInter, so its centre (176, 176) is where the vector starts.
    StableId interPu;
    // Fills cuQpLow; its centre (176, 144) is where the zero vector's circle is drawn.
    StableId zeroPu;
    // Given to the builder as 400, which the overlay reports as a delta of (100, 0) samples, so
    // its tip lies at (276, 176).
    StableId vector;
    // A vector of zero length, drawn as a small circle rather than an arrow.
    StableId zeroVector;

    // Lays out all 16 CTUs so the status line counts CTU=16, then builds the blocks of the one at
    // (128, 128).
    SampleDocument()
    {
        // y and x each run 0, 64, 128, 192: four rows and four columns of 64-sample CTUs covering
        // 256 x 256.
        for (int y = 0; y < 256; y += 64) {
            for (int x = 0; x < 256; x += 64) {
                // y / 16 gives 0, 4, 8, 12 and x / 64 gives 0..3, so the ids run 100..115 without
                // repeats; the CTU at (128, 128) gets 100 + 8 + 2 = 110.
                const StableId id = builder.ctu(100 + static_cast<std::uint64_t>(y / 16 + x / 64), x, y);
                // Only this CTU's id is kept; the CUs below are placed in it.
                if (x == 128 && y == 128) {
                    ctu = id;
                }
            }
        }
        // No parent CU argument: the root hangs directly under the CTU, while the four CUs after
        // it pass rootCu; the five together give CU=5.
        rootCu = builder.cu(200, ctu, DocumentBuilder::rect(128, 128, 64, 64), 30);
        cuQp51 = builder.cu(201, ctu, DocumentBuilder::rect(128, 128, 32, 32), 51, rootCu);
        cuQpLow = builder.cu(202, ctu, DocumentBuilder::rect(160, 128, 32, 32), -48, rootCu);
        cuQpUnknown = builder.cu(203, ctu, DocumentBuilder::rect(128, 160, 32, 32), std::nullopt, rootCu);
        cuInter = builder.cu(204, ctu, DocumentBuilder::rect(160, 160, 32, 32), 30, rootCu);
        // The TU's parent is cuQp51, and its 16 x 16 rectangle spans samples 128..144 in both
        // directions.
        tu = builder.tu(301, cuQp51, DocumentBuilder::rect(128, 128, 16, 16));
        interPu = builder.pu(401, cuInter, DocumentBuilder::rect(160, 160, 32, 32));
        zeroPu = builder.pu(402, cuQpLow, DocumentBuilder::rect(160, 128, 32, 32));
        // From the PU centre (176, 176) 100 samples to the right, beyond the blocks at x = 256.
        vector = builder.motionVector(501, interPu, 400, 0);
        // Same quarter-sample units as the long vector, here zero in both directions.
        zeroVector = builder.motionVector(502, zeroPu, 0, 0);
    }
};

// Wider than the 256 x 256 block grid, so that a strip of the picture has no block.
vexilo::domain::VideoFramePtr blackFrame(int width = 320, int height = 256)
{
    // 8-bit samples with Y 16 and U, V 128, shown as black; the frame carries kPictureId so
    // analyses built with it match.
    return vexilo::test::share(vexilo::test::makeFlatYuvFrame(width, height, 8, 16, 128, 128), kPictureId);
}

// A 4:4:4 picture in four quadrants: three flat colours (top-left, top-right, bottom-left) and,
// bottom right, columns alternating one sample wide between black and white.
struct QuadrantColour {
    // 8-bit Y, U and V values of one flat quadrant, written into all three full-size 4:4:4 planes.
    std::uint32_t y;
    std::uint32_t u;
    std::uint32_t v;
};
// Indexed by quadrant number: 0 top-left, 1 top-right, 2 bottom-left; the bottom-right quadrant
// has no entry because it is striped.
constexpr std::array<QuadrantColour, 3> kFlatQuadrants{{{81, 90, 240}, {145, 54, 34}, {41, 240, 110}}};

// Starts from a flat black 4:4:4 frame and overwrites every sample with its quadrant's value.
vexilo::domain::VideoFramePtr quadrantFrame(int width, int height)
{
    vexilo::domain::VideoFrame frame =
        vexilo::test::makeFlatYuvFrame(width, height, 8, 16, 128, 128, vexilo::domain::ChromaFormat::Yuv444);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1; in 1920 x 1080, sample (1000, 600)
            // gives 2 + 1 = 3, the striped quadrant.
            const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            // One row-major index serves all three planes because 4:4:4 gives each plane the
            // picture's width and height.
            const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            // Only luma changes here: even columns 16, odd columns 235, with chroma left at 128,
            // so the stripes are black and white and average to mid grey when scaled down.
            if (quadrant == 3) {
                frame.planes[0].samples[at] = x % 2 == 0 ? 16 : 235;
                continue;
            }
            const QuadrantColour& colour = kFlatQuadrants[static_cast<std::size_t>(quadrant)];
            frame.planes[0].samples[at] = static_cast<std::uint8_t>(colour.y);
            frame.planes[1].samples[at] = static_cast<std::uint8_t>(colour.u);
            frame.planes[2].samples[at] = static_cast<std::uint8_t>(colour.v);
        }
    }
    // Shared with kPictureId like blackFrame.
    return vexilo::test::share(std::move(frame), kPictureId);
}

// Value-initialised, so all seven entries are false.
std::array<bool, 7> allLayersOff() { return {}; }

// Array order is CTU, CU, TU, PU, QP map, motion vectors, quality heat map; legendFollowsTheLayers
// indexes the same array with OverlayKind values.
void setLayers(FrameViewer& viewer, const std::array<bool, 7>& layers)
{
    viewer.setCtuOverlayEnabled(layers[0]);
    viewer.setCuOverlayEnabled(layers[1]);
    viewer.setTuOverlayEnabled(layers[2]);
    viewer.setPuOverlayEnabled(layers[3]);
    viewer.setQpMapOverlayEnabled(layers[4]);
    viewer.setMotionVectorOverlayEnabled(layers[5]);
    viewer.setQualityHeatmapOverlayEnabled(layers[6]);
}

// Marks the metrics Available; cells left at their default status or set to FormatMismatch are
// drawn grey and reported as N/A.
vexilo::media::PlaneQualityMetrics availableMetrics(double psnr, double ssim, double mse)
{
    vexilo::media::PlaneQualityMetrics metrics;
    metrics.status = vexilo::media::QualityMetricStatus::Available;
    metrics.psnr = psnr;
    metrics.ssim = ssim;
    metrics.mse = mse;
    return metrics;
}

// Every cell is 64 x 64, and the metrics go into allMetrics, which the heat map reads unless
// another plane is chosen (PlaneY then finds nothing and reports N/A).
vexilo::media::RegionQualityMetrics heatCell(int x, int y, vexilo::media::PlaneQualityMetrics all)
{
    vexilo::media::RegionQualityMetrics cell;
    cell.x = x;
    cell.y = y;
    cell.width = 64;
    cell.height = 64;
    cell.allMetrics = std::move(all);
    return cell;
}

}  // namespace

// Each private slot is one Qt test; slots ending in _data supply rows to the slot of the same
// name, which runs once per row.
class FrameViewerTest : public QObject {
    Q_OBJECT

private:
    // Replaced by every showViewer call, which destroys the previous test's viewer and its window.
    std::unique_ptr<FrameViewer> viewer_;

    // The default 800 x 600 puts the widget centre at (400, 300), which the zoomed tests use to
    // place samples.
    FrameViewer& showViewer(QSize size = QSize(800, 600))
    {
        viewer_ = std::make_unique<FrameViewer>();
        viewer_->resize(size);
        viewer_->show();
        // Pixel grabs from a window that never appeared would mean nothing, so the whole run stops
        // instead.
        if (!QTest::qWaitForWindowExposed(viewer_.get())) {
            qFatal("frame viewer window was not exposed");
        }
        return *viewer_;
    }

    // The grabbed pixel over an image sample.
    static QColor pixelAtSample(FrameViewer& viewer, const QImage& grabbed, QPointF sample)
    {
        // Maps the sample's centre through the current transform; at scale 0.5, sample (8, 16)
        // lands 4.25 and 8.25 pixels from the target's top-left corner.
        const QPointF point = viewer.imageTargetRect().topLeft() + (sample + QPointF(0.5, 0.5)) * viewer.displayScale();
        // floor keeps points left of or above the widget on the correct pixel, where a plain cast
        // would round toward zero.
        return grabbed.pixelColor(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y())));
    }

    // The widget point over the top-left corner of a sample, at actual size.
    static QPoint pointAtSample(FrameViewer& viewer, QPointF sample)
    {
        // Same mapping as pixelAtSample without the half-sample offset; the tests use it for mouse
        // positions and for shaft and row coordinates.
        const QPointF point = viewer.imageTargetRect().topLeft() + sample * viewer.displayScale();
        return {static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))};
    }

    // Moves are sent straight to the widget: the first synthetic move into a fresh window is not
    // always delivered by the platform.
    static void moveMouse(FrameViewer& viewer, QPointF point, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // The button argument is Qt::NoButton because a move changes no button; buttons carries
        // Qt::LeftButton while a drag is held.
        QMouseEvent move(QEvent::MouseMove, point, viewer.mapToGlobal(point), Qt::NoButton, buttons, Qt::NoModifier);
        // sendEvent delivers synchronously, so the spies have counted any signal by the time this
        // returns.
        QApplication::sendEvent(&viewer, &move);
    }

    // Frame first, then analysis, view mode and layers; the 3 passed to setFrame comes back as the
    // third field of block reports.
    FrameViewer& showSampleDocument(const SampleDocument& sample, const std::array<bool, 7>& layers)
    {
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 3);
        viewer.setAnalysis(sample.builder.share());
        // The tests using this helper give sample positions at the actual-size scale, and the pan
        // tests reset to it with ActualSize.
        viewer.showActualSize();
        setLayers(viewer, layers);
        return viewer;
    }

    // One square CU at (corner, corner) in the CTU at the origin, its dashed outline alone.
    FrameViewer& showOneCuOutline(int corner, int size)
    {
        // A builder of its own with just one CTU at the origin, so only this CU's outline can
        // appear.
        DocumentBuilder builder{kPictureId};
        const StableId ctu = builder.ctu(100, 0, 0);
        builder.cu(200, ctu, DocumentBuilder::rect(corner, corner, size, size), 30);
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 3);
        // The view is left as set by setFrame; callers choose actual size or a custom zoom
        // themselves.
        viewer.setAnalysis(builder.share());
        std::array<bool, 7> layers = allLayersOff();
        // Index 1 is the CU layer.
        layers[1] = true;
        setLayers(viewer, layers);
        return viewer;
    }

    // The sample document with its CTU outlines alone; a CTU edge crosses kCtuEdge.
    FrameViewer& showCtuOutlines(const SampleDocument& sample)
    {
        // Index 0 is the CTU layer.
        std::array<bool, 7> layers = allLayersOff();
        layers[0] = true;
        return showSampleDocument(sample, layers);
    }

private slots:
    // Runs once before the first test slot, ahead of any viewer.
    void initTestCase() { vexilo::test::keepOpenGlDriverLoaded(); }

    // Checks the viewer's state before any frame is set: its name, status text, minimum size,
    // focus policy and overlay text.
    void startsWithNoProjectOpened()
    {
        FrameViewer& viewer = showViewer();
        QCOMPARE(viewer.objectName(), QStringLiteral("frameViewer"));
        QCOMPARE(viewer.statusMessage(), QStringLiteral("No project opened"));
        QVERIFY(!viewer.hasFrame());
        QCOMPARE(viewer.minimumSize(), QSize(480, 270));
        QCOMPARE(viewer.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(viewer.overlayStatusText(), QStringLiteral("Overlay inactive: no picture selected"));
        // The text is painted where the picture would be.
        const QImage grabbed = viewer.grabFramebuffer();
        // Scans row 300 from x 300 to 500 for any pixel that differs from the corner background at
        // (5, 5); the status text painted in the middle must produce one.
        bool anyText = false;
        const QColor background = grabbed.pixelColor(5, 5);
        for (int x = 300; x < 500 && !anyText; ++x) {
            anyText = grabbed.pixelColor(x, 300) != background;
        }
        QVERIFY(anyText);
    }

    // A 64 x 32 picture with its left half at Y 16 and right half at Y 235 must show pure black
    // and pure white, the limited range 16..235 expanded to 0..255.
    void showsLimitedRangeBlackAndWhite()
    {
        FrameViewer& viewer = showViewer();
        // Attached before setFrame, so the first frame's availability change is counted.
        QSignalSpy available(&viewer, &FrameViewer::frameAvailabilityChanged);
        vexilo::domain::VideoFrame frame = vexilo::test::makeFlatYuvFrame(64, 32, 8, 16, 128, 128);
        for (int y = 0; y < 32; ++y) {
            // Row y starts at y * 64; from column 32 the next 32 samples become 235, the right
            // half.
            std::fill_n(frame.planes[0].samples.begin() + y * 64 + 32, 32, std::uint8_t{235});
        }
        viewer.setFrame(vexilo::test::share(frame), 0);
        // Exactly one availability signal, carrying true.
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.at(0).at(0).toBool(), true);
        setLayers(viewer, allLayersOff());
        const QImage grabbed = viewer.grabFramebuffer();
        // (8, 16) and (56, 16) are centres of the left and right halves.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {8, 16}), QColor(0, 0, 0));
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {56, 16}), QColor(255, 255, 255));
        // displayImage holds the converted picture at sample resolution and opaque: column 63 is
        // the last white one.
        QCOMPARE(viewer.displayImage().pixelColor(0, 0), QColor(0, 0, 0, 255));
        QCOMPARE(viewer.displayImage().pixelColor(63, 0), QColor(255, 255, 255, 255));
    }

    // The matrix follows the picture size: 720 x 576 gets BT.601, while one row more (577) already
    // switches to BT.709, as does 1080p.
    void choosesTheMatrixByFrameSizeWhenUnspecified_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("bt709");
        QTest::newRow("1920x1080") << 1920 << 1080 << true;
        QTest::newRow("720x576") << 720 << 576 << false;
        QTest::newRow("720x577") << 720 << 577 << true;
    }

    void choosesTheMatrixByFrameSizeWhenUnspecified()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, bt709);
        FrameViewer& viewer = showViewer();
        setLayers(viewer, allLayersOff());
        // Y 81, U 90, V 240 with no matrix named in the frame.
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(width, height, 8, 81, 90, 240)), 0);
        // Both conversions use the same 8-bit settings and differ only in their coefficients.
        const auto colour709 = vexilo::media::yuvToRgbExact(81, 90, 240, {8, false, vexilo::media::kBt709Coefficients});
        const auto colour601 = vexilo::media::yuvToRgbExact(81, 90, 240, {8, false, vexilo::media::kBt601Coefficients});
        // Without a difference between the two colours the comparison below could not tell the
        // matrices apart.
        QVERIFY(colour709 != colour601);
        const auto& expected = bt709 ? colour709 : colour601;
        const QColor shown = pixelAtSample(viewer, viewer.grabFramebuffer(), {width / 2.0, height / 2.0});
        // An exact QCOMPARE: the shown pixel must equal the reference conversion.
        QCOMPARE(shown, QColor(expected[0], expected[1], expected[2]));
    }

    // Each row gives one flat frame and the grey each single component shows: 8-bit values pass
    // unchanged, so Y 16 stays 16 without range expansion; higher depths are scaled to 8 bits.
    void scalesGreyComponentsOfEachBitDepth_data()
    {
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("v");
        QTest::addColumn<QList<int>>("greys");
        QTest::newRow("8-bit") << 8 << 200 << 16 << 255 << QList<int>{200, 16, 255};
        // 1023 becomes 255, 512 / 4 = 128 and 4 / 4 = 1.
        QTest::newRow("10-bit") << 10 << 1023 << 512 << 4 << QList<int>{255, 128, 1};
        // 4095 becomes 255, 2048 / 16 = 128 and 0 stays 0.
        QTest::newRow("12-bit") << 12 << 4095 << 2048 << 0 << QList<int>{255, 128, 0};
    }

    void scalesGreyComponentsOfEachBitDepth()
    {
        QFETCH(int, bitDepth);
        QFETCH(int, y);
        QFETCH(int, u);
        QFETCH(int, v);
        QFETCH(QList<int>, greys);
        FrameViewer& viewer = showViewer();
        setLayers(viewer, allLayersOff());
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(
                            64, 64, bitDepth, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(u),
                            static_cast<std::uint32_t>(v))),
                        0);
        // Member-function pointers in the order of the greys list: Y, U, V.
        const std::array<void (FrameViewer::*)(), 3> components{
            &FrameViewer::showLumaComponent, &FrameViewer::showUComponent, &FrameViewer::showVComponent};
        for (std::size_t component = 0; component < components.size(); ++component) {
            (viewer.*components[component])();
            const int grey = greys[static_cast<qsizetype>(component)];
            QCOMPARE(pixelAtSample(viewer, viewer.grabFramebuffer(), {32, 32}), QColor(grey, grey, grey));
        }
        // Returning to combined components must keep the frame.
        viewer.showCombinedComponents();
        QVERIFY(viewer.hasFrame());
    }

    // A picture larger than the viewer is shown smaller: each flat region keeps its colour up to
    // a few pixels from its edge, and a pattern finer than a pixel shows as its average grey.
    void fittedLargePictureKeepsColoursInPlace_data()
    {
        // The row names give the fitted scale: 800 / 1920 ≈ 0.42 and 480 / 2560 = 270 / 1440 =
        // 0.1875.
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("viewerSize");
        QTest::newRow("1080p at 0.42") << QSize(1920, 1080) << QSize(800, 600);
        QTest::newRow("1440p at 0.19") << QSize(2560, 1440) << QSize(480, 270);
    }

    void fittedLargePictureKeepsColoursInPlace()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, viewerSize);
        FrameViewer& viewer = showViewer(viewerSize);
        setLayers(viewer, allLayersOff());
        viewer.setFrame(quadrantFrame(pictureSize.width(), pictureSize.height()), 0);
        // Below half a sample per pixel the one-sample stripes are finer than a pixel, which the
        // grey check needs.
        QVERIFY(viewer.displayScale() < 0.5);
        const QImage grabbed = viewer.grabFramebuffer();
        const double halfWidth = pictureSize.width() / 2.0;
        const double halfHeight = pictureSize.height() / 2.0;
        // Far enough from an edge that the nearest other region lies six pixels away.
        const double margin = 6.0 / viewer.displayScale();
        for (std::size_t quadrant = 0; quadrant < kFlatQuadrants.size(); ++quadrant) {
            const QuadrantColour& colour = kFlatQuadrants[quadrant];
            // Both picture sizes have more than 576 rows, so the viewer uses BT.709 here, as in
            // choosesTheMatrixByFrameSizeWhenUnspecified.
            const auto rgb = vexilo::media::yuvToRgbExact(colour.y, colour.u, colour.v,
                                                          {8, false, vexilo::media::kBt709Coefficients});
            const QColor expected(rgb[0], rgb[1], rgb[2]);
            // Even quadrant numbers lie on the left and numbers below 2 on top, matching
            // quadrantFrame.
            const double left = quadrant % 2 == 0 ? 0.0 : halfWidth;
            const double top = quadrant < 2 ? 0.0 : halfHeight;
            // The four inner corners inset by the margin, plus the quadrant's centre.
            for (const QPointF corner : {QPointF(margin, margin), QPointF(halfWidth - margin, margin),
                                         QPointF(margin, halfHeight - margin),
                                         QPointF(halfWidth - margin, halfHeight - margin),
                                         QPointF(halfWidth / 2, halfHeight / 2)}) {
                VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, QPointF(left, top) + corner), expected);
            }
        }
        // A quarter of the way into the striped quadrant from its left and halfway down; in 1920 x
        // 1080 that is sample (1200, 810).
        const QPoint fineStart = pointAtSample(viewer, {halfWidth * 1.25, halfHeight * 1.5});
        // 24 pixels span about 58 samples at 0.42 and 128 at 0.1875, all inside the striped
        // quadrant.
        for (int x = fineStart.x(); x < fineStart.x() + 24; ++x) {
            const QColor fine = grabbed.pixelColor(x, fineStart.y());
            // Black and white average to about 128; each pixel may differ by up to 12.
            QVERIFY2(vexilo::test::closeTo(fine, QColor(128, 128, 128), 12),
                     qPrintable(QStringLiteral("x %1: ").arg(x) + vexilo::test::describe(fine)));
        }
        vexilo::test::saveScreenshot(grabbed, QStringLiteral("frame-viewer-fitted-%1x%2.png")
                                                  .arg(pictureSize.width())
                                                  .arg(pictureSize.height()));
    }

    // Faults 0 to 3 break the packed frame, 4 to 9 the planar one; a negative stride gets the same
    // message as a short plane buffer.
    void refusesUnusableFramesWithTheirReason_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("size") << 0 << "Frame dimensions must be positive";
        QTest::newRow("packed format") << 1 << "Unsupported display pixel format: bgra";
        QTest::newRow("packed stride") << 2 << "Frame stride is smaller than one RGBA row";
        QTest::newRow("packed buffer") << 3 << "Frame buffer is smaller than its dimensions and stride require";
        QTest::newRow("two planes") << 4 << "YUV frame must contain Y, U and V planes";
        QTest::newRow("plane size") << 5 << "YUV plane dimensions must be positive";
        QTest::newRow("plane stride") << 6 << "YUV plane stride is smaller than one sample row";
        QTest::newRow("plane buffer") << 7 << "YUV plane buffer is smaller than dimensions require";
        QTest::newRow("negative stride") << 8 << "YUV plane buffer is smaller than dimensions require";
        QTest::newRow("missing plane") << 9 << "YUV frame is missing one or more planes";
    }

    void refusesUnusableFramesWithTheirReason()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        // A valid 16 x 8 RGBA frame: the stride of 64 bytes is 16 pixels of 4 bytes, and the
        // buffer holds 64 * 8 = 512 bytes.
        vexilo::domain::VideoFrame packed;
        packed.width = 16;
        packed.height = 8;
        packed.pixelFormatName = "rgba8";
        packed.packedStride = 64;
        packed.packedData.assign(64 * 8, 0xFF);
        // A valid planar frame, shown first and copied for the planar faults.
        const vexilo::domain::VideoFrame valid = vexilo::test::makeFlatYuvFrame(16, 8, 8, 16, 128, 128);
        vexilo::domain::VideoFrame planar = valid;
        // The packed faults break packed, the rest break the copy planar, so each row breaks
        // exactly one thing.
        vexilo::domain::VideoFrame* frame = fault <= 3 ? &packed : &planar;
        switch (fault) {
        case 0: packed.height = 0; break;
        case 1: packed.pixelFormatName = "bgra"; break;
        // 60 bytes is one pixel short of the 64 a 16-pixel RGBA row needs.
        case 2: packed.packedStride = 60; break;
        // One byte short of stride times height.
        case 3: packed.packedData.resize(64 * 8 - 1); break;
        case 4: planar.planes.pop_back(); break;
        // Zero bytes per sample is reported as a plane dimension that is not positive.
        case 5: planar.planes[1].bytesPerSample = 0; break;
        // 15 is smaller than the 16 samples of a luma row.
        case 6: planar.planes[0].stride = 15; break;
        case 7: planar.planes[2].samples.pop_back(); break;
        case 8: planar.planes[0].stride = -16; break;
        // Two planes claiming index 1 leave plane 2 missing.
        case 9: planar.planes[2].planeIndex = 1; break;
        default: break;
        }
        FrameViewer& viewer = showViewer();
        // The refused frame must replace a shown one, so the availability signal below is a change
        // from true to false.
        viewer.setFrame(vexilo::test::share(valid), 0);
        QVERIFY(viewer.hasFrame());
        // Spies attached after the valid frame count only what the refusal emits: one availability
        // change and one view-transform change.
        QSignalSpy available(&viewer, &FrameViewer::frameAvailabilityChanged);
        QSignalSpy transform(&viewer, &FrameViewer::viewTransformChanged);
        viewer.setFrame(vexilo::test::share(*frame), 0);
        QVERIFY(!viewer.hasFrame());
        QCOMPARE(viewer.statusMessage(), message);
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.at(0).at(0).toBool(), false);
        QCOMPARE(transform.count(), 1);
    }

    // A 4 x 2 RGBA frame with a 20-byte stride, 16 bytes of pixels plus 4 of padding, every pixel
    // (10, 200, 30, 255).
    void showsPackedFramesWithoutConversion()
    {
        FrameViewer& viewer = showViewer();
        setLayers(viewer, allLayersOff());
        vexilo::domain::VideoFrame packed;
        packed.width = 4;
        packed.height = 2;
        packed.pixelFormatName = "rgba8";
        packed.packedStride = 20;
        packed.packedData.assign(40, 0);
        for (std::size_t pixel = 0; pixel < 8; ++pixel) {
            // Row times the 20-byte stride plus column times 4 bytes; pixel 7 starts at 20 + 12 =
            // 32.
            const std::size_t at = (pixel / 4) * 20 + (pixel % 4) * 4;
            packed.packedData[at] = 10;
            packed.packedData[at + 1] = 200;
            packed.packedData[at + 2] = 30;
            packed.packedData[at + 3] = 255;
        }
        viewer.setFrame(vexilo::test::share(packed), 0);
        QVERIFY(viewer.hasFrame());
        // The last pixel of the second row: read correctly only if the padding is skipped.
        QCOMPARE(viewer.displayImage().pixelColor(3, 1), QColor(10, 200, 30));
        QCOMPARE(pixelAtSample(viewer, viewer.grabFramebuffer(), {2, 1}), QColor(10, 200, 30));
    }

    // The image handed out (to the wipe view) outlives a packed frame whose memory the viewer's
    // image wraps, and shares a converted frame's pixels rather than copying them.
    void theDisplayImageOutlivesAPackedFrameAndSharesAConvertedOne()
    {
        FrameViewer& viewer = showViewer();
        vexilo::domain::VideoFrame packed;
        packed.width = 2;
        packed.height = 1;
        packed.pixelFormatName = "rgba8";
        packed.packedStride = 8;
        packed.packedData = {10, 200, 30, 255, 10, 200, 30, 255};
        viewer.setFrame(vexilo::test::share(packed), 0);
        // Taken while the packed frame is shown; it must still read the packed pixels after the
        // viewer moves on to another frame.
        const QImage handedOut = viewer.displayImage();
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(16, 8, 8, 16, 128, 128)), 1);
        QCOMPARE(handedOut.pixelColor(1, 0), QColor(10, 200, 30));

        const QImage first = viewer.displayImage();
        // Two calls return the same pixel memory, so the converted image is shared rather than
        // copied per call.
        QCOMPARE(viewer.displayImage().constBits(), first.constBits());
        QCOMPARE(first.pixelColor(0, 0), QColor(0, 0, 0, 255));
    }

    // Without a frame, zooming changes nothing and emits no signal.
    void zoomsFromTheFittedScaleAndClamps()
    {
        FrameViewer& viewer = showViewer();
        QSignalSpy transform(&viewer, &FrameViewer::viewTransformChanged);
        viewer.fitToWindow();
        viewer.zoomIn();
        QCOMPARE(transform.count(), 0);

        // Fitting 1600 x 1200 into 800 x 600 gives 800 / 1600 = 600 / 1200 = 0.5.
        viewer.setFrame(blackFrame(1600, 1200), 0);
        const double fitted = viewer.displayScale();
        QCOMPARE(fitted, 0.5);
        viewer.zoomIn();
        QCOMPARE(viewer.viewMode(), FrameViewer::CustomZoom);
        // The zoom factor starts from the fitted scale times the device pixel ratio, and each step
        // multiplies it by 1.25.
        QCOMPARE(viewer.zoomFactor(), 0.5 * viewer.devicePixelRatioF() * 1.25);
        // 1.25 to the 40th power is far beyond the range, so the factor stops at the upper clamp
        // of 64.
        for (int step = 0; step < 40; ++step) {
            viewer.zoomIn();
        }
        QCOMPARE(viewer.zoomFactor(), 64.0);
        // Likewise 80 steps down stop at the lower clamp of 0.01.
        for (int step = 0; step < 80; ++step) {
            viewer.zoomOut();
        }
        QCOMPARE(viewer.zoomFactor(), 0.01);

        // An angle delta of 120 is one wheel notch up, one zoom step: 0.01 * 1.25 = 0.0125.
        QWheelEvent wheel(QPointF(100, 100), viewer.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&viewer, &wheel);
        QCOMPARE(viewer.zoomFactor(), 0.0125);

        transform.clear();
        // setViewTransform clamps 100 to 64, keeps the pan as given and emits nothing, while
        // showActualSize and fitToWindow below emit one signal each.
        viewer.setViewTransform(FrameViewer::CustomZoom, 100.0, QPointF(5, 6));
        QCOMPARE(viewer.zoomFactor(), 64.0);
        QCOMPARE(viewer.panOffset(), QPointF(5, 6));
        QCOMPARE(transform.count(), 0);
        viewer.showActualSize();
        QCOMPARE(viewer.zoomFactor(), 1.0);
        // Actual size also resets the pan.
        QCOMPARE(viewer.panOffset(), QPointF());
        viewer.fitToWindow();
        QCOMPARE(viewer.viewMode(), FrameViewer::FitToWindow);
        QCOMPARE(transform.count(), 2);
    }

    // A heat map set for a frame survives clearFrame but is dropped by the next setFrame; the
    // status text counts its cells as Quality=1.
    void clearFrameKeepsTheHeatmapAndSetFrameDropsIt()
    {
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 0);
        viewer.setQualityHeatmap({heatCell(0, 0, availableMetrics(30, 0.9, 10))}, QStringLiteral("A quality"));
        QVERIFY(viewer.overlayStatusText().endsWith(QStringLiteral("Quality=1")));
        QSignalSpy available(&viewer, &FrameViewer::frameAvailabilityChanged);
        // The text given to clearFrame becomes the status message, and the frame's availability
        // changes once.
        viewer.clearFrame(QStringLiteral("Decoding"));
        QCOMPARE(viewer.statusMessage(), QStringLiteral("Decoding"));
        QCOMPARE(available.count(), 1);
        QCOMPARE(viewer.qualityHeatmapCells().size(), std::size_t{1});
        viewer.setFrame(blackFrame(), 0);
        QVERIFY(viewer.qualityHeatmapCells().empty());
        // With no analysis and no heat map left, the layers on by default each name their remedy.
        QCOMPARE(viewer.overlayStatusText(),
                 QStringLiteral("Overlay data unavailable: run Tools > Analyze Stream first; for the quality heat map, "
                                "attach a reference YUV, then run Tools > Quality Detect"));
    }

    // Each sample lies on one layer's edge in SampleDocument: CU (130, 128) on cuQp51's top edge,
    // TU (129, 128) on the TU's top edge, PU (160, 178) on interPu's left edge; each colour has
    // alpha 220.
    void drawsEachOutlineLayerInItsColour_data()
    {
        QTest::addColumn<int>("layer");
        QTest::addColumn<QPointF>("sample");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("CTU") << 0 << QPointF(100, 63) << QColor(255, 210, 64, 220);
        QTest::newRow("CU") << 1 << QPointF(130, 128) << QColor(48, 170, 255, 220);
        QTest::newRow("TU") << 2 << QPointF(129, 128) << QColor(170, 96, 255, 220);
        QTest::newRow("PU") << 3 << QPointF(160, 178) << QColor(64, 230, 128, 220);
    }

    void drawsEachOutlineLayerInItsColour()
    {
        QFETCH(int, layer);
        QFETCH(QPointF, sample);
        QFETCH(QColor, colour);
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        // Only the layer under test is on, so the shared edges of CU and TU at y = 128 show only
        // that layer's colour.
        layers[static_cast<std::size_t>(layer)] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        const QImage grabbed = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, sample), vexilo::test::blended(colour, kBlack));
        // Inside cuQp51 below the TU's bottom edge at 144 and away from x = 128 and 160, a point
        // no outline touches.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, QPointF(136, 150)), kBlack);
    }

    // Pans in both directions: the outline must follow the picture, not stay at the old widget
    // pixels.
    void outlinesMoveWithThePan()
    {
        SampleDocument document;
        FrameViewer& viewer = showCtuOutlines(document);
        const QColor ctu = vexilo::test::blended(kCtuOutline, kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), kCtuEdge), ctu);
        for (const QPointF pan : {QPointF(37, -21), QPointF(-80, 44)}) {
            viewer.setViewTransform(FrameViewer::ActualSize, 1.0, pan);
            const QImage grabbed = viewer.grabFramebuffer();
            // The sample at the edge keeps the outline colour under each pan, and (100, 70), six
            // samples below it, stays black.
            VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {100, 63}), ctu);
            VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {100, 70}), kBlack);
        }
    }

    // A dashed outline's pattern runs on around the corner: a CU outline of pen width 2 dashes
    // 8 pixels on and 4 off, so its right edge, 64 pixels into the pattern, starts 4 pixels
    // into a dash and breaks after them.
    void dashedOutlinesRunOnAroundTheCorner()
    {
        FrameViewer& viewer = showOneCuOutline(0, 64);
        // The checks below count the pattern in samples: top edge 0..8 on, 8..12 off, 12..20 on;
        // the right edge starts 64 mod 12 = 4 into a dash, so y 0..4 on, 4..8 off, 8..16 on.
        viewer.showActualSize();
        const QImage grabbed = viewer.grabFramebuffer();
        const QColor dash = vexilo::test::blended(QColor(48, 170, 255, 220), kBlack);
        // Top edge, from the left corner: on, off, on.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {2, 0}), dash);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {9, 0}), kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {13, 0}), dash);
        // Right edge, from the top: the rest of the dash, a gap, the next dash.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {63, 2}), dash);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {63, 5}), kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {63, 10}), dash);
    }

    // A zoom step draws the layer anew at the new scale: the outlines land on the new edges and
    // nothing of the previous scale's outlines is left, rows that held them included (at twice
    // the scale, the old edge rows fall half-way into the CTUs).
    void zoomStepsRedrawOutlinesWithoutTheOldOnes()
    {
        SampleDocument document;
        FrameViewer& viewer = showCtuOutlines(document);
        const QColor ctu = vexilo::test::blended(kCtuOutline, kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), kCtuEdge), ctu);
        // Up, down, then back to an earlier scale, so each new scale follows a different one.
        for (const double zoom : {2.0, 1.5, 2.0}) {
            viewer.setViewTransform(FrameViewer::CustomZoom, zoom, QPointF());
            const QImage grabbed = viewer.grabFramebuffer();
            // 63.8 lies a fifth of a sample above the edge at 64, inside the pen at zoom 1.5 and
            // 2.
            VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {100, 63.8}), ctu);
            // x runs 8, 15, 22, …; points within 4 samples of a vertical CTU edge are skipped,
            // e.g. 127, where remainder(127, 64) = -1.
            for (double x = 8; x < 250; x += 7) {
                if (std::abs(std::remainder(x, 64.0)) < 4.0) {
                    continue;
                }
                // At zoom 2 the previous scale's edge at 64 falls on sample 32; after 1.5, the
                // edges at 64 and 128 fall near samples 42.7 and 85.3.
                for (const double y : {32.0, 42.5, 85.0}) {
                    VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {x, y}), kBlack);
                }
            }
        }
    }

    // Picture and layer live in textures between paints: every change must reach the screen,
    // whether the new image has the old size (updated in place) or not (texture remade).
    void repaintsFollowEveryChangeOfPictureAndLayers()
    {
        SampleDocument document;
        // No layers at first, so the CTU edge sample is black.
        FrameViewer& viewer = showSampleDocument(document, allLayersOff());
        const QColor white(255, 255, 255);
        const QColor ctu = vexilo::test::blended(kCtuOutline, kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), kCtuEdge), kBlack);

        // A white frame of the same 320 x 256 size, the texture updated in place.
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(320, 256, 8, 235, 128, 128), kPictureId), 3);
        viewer.showActualSize();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), {100, 63}), white);
        // U is 128 everywhere, so the U component shows grey 128.
        viewer.showUComponent();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), {100, 63}), QColor(128, 128, 128));
        viewer.showCombinedComponents();

        // The layer switched on over the white picture blends the outline over white.
        viewer.setCtuOverlayEnabled(true);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), {100, 63}),
                              vexilo::test::blended(kCtuOutline, white));
        viewer.setFrame(blackFrame(), 3);
        viewer.setAnalysis(document.builder.share());
        viewer.showActualSize();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), {100, 63}), ctu);
        // Switching the layer off again must return the edge sample to black.
        viewer.setCtuOverlayEnabled(false);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), {100, 63}), kBlack);

        // A smaller picture: the old texture's size must not linger.
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(64, 32, 8, 235, 128, 128), kPictureId), 3);
        // The picture is now 64 x 32; the sample just past it must show the background, not the
        // old texture.
        viewer.showActualSize();
        const QImage small = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, small, {63, 31}), white);
        // Sample (64, 16) is just right of the picture; it must match the background at widget
        // pixel (2, 2).
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, small, {64, 16}), small.pixelColor(2, 2));
    }

    // A widget moved into another window gets a new GL context: the picture and its layer
    // are drawn again from fresh textures.
    void keepsDrawingAfterMovingToAnotherWindow()
    {
        // Starts with CTU outlines in the viewer's own window, then moves the viewer into a larger
        // one.
        SampleDocument document;
        FrameViewer& viewer = showCtuOutlines(document);
        const QColor ctu = vexilo::test::blended(kCtuOutline, kBlack);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, viewer.grabFramebuffer(), kCtuEdge), ctu);

        QWidget window;
        window.resize(900, 700);
        viewer.setParent(&window);
        // The viewer's 800 x 600 fits inside the 900 x 700 window at its origin.
        viewer.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage grabbed = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {100, 63}), ctu);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {100, 70}), kBlack);
        // Detached before window goes out of scope, since a QWidget deletes its children and
        // viewer_ still owns the viewer.
        viewer.setParent(nullptr);
    }

    // QP map: hue runs from 240 at QP -48 to 0 at QP 51; the root's QP 30 gives (1 - 78 / 99) *
    // 240 ≈ 51 degrees.
    void paintsQpHuesAndUnknownQpGrey()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[4] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        const QImage grabbed = viewer.grabFramebuffer();
        // The root CU (QP 30) lies under its children: their fills are blended over it.
        const QColor root = vexilo::test::blended(QColor::fromHsvF((1.0F - 78.0F / 99.0F) * 240.0F / 360.0F, 0.85F,
                                                                    0.95F, 0.42F),
                                                  kBlack);
        // QP 51 at hue 0, the same saturation, value and alpha as the root's fill.
        const QColor red = QColor::fromHsvF(0.0F, 0.85F, 0.95F, 0.42F);
        const QColor blue = QColor::fromHsvF(240.0F / 360.0F, 0.85F, 0.95F, 0.42F);
        // Each child's fill is checked blended over the root's blended fill, as painted in order.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {144, 144}), vexilo::test::blended(red, root));
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {176, 144}), vexilo::test::blended(blue, root));
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {144, 176}),
                              vexilo::test::blended(QColor(120, 120, 120, 105), root));
        // 16 CTUs, 5 CUs, 1 TU, 2 PUs, and one QP block per CU, including the one without QP.
        QVERIFY(viewer.overlayStatusText().startsWith(QStringLiteral("Overlay ready: CTU=16 CU=5 TU=1 PU=2 QP blocks=5")));
        // Four CUs have a QP; cuQpUnknown does not.
        QCOMPARE(viewer.overlays().qpKnownCount(), 4U);
        QCOMPARE(viewer.overlays().qpUnknownCount(), 1U);
        vexilo::test::saveScreenshot(grabbed, QStringLiteral("frame-viewer-qp-map.png"));
    }

    // Cells at (0, 128) with perfect metrics, at (64, 128) with poor ones, and at (128, 0) with
    // failed metrics.
    void paintsHeatmapCellsByMetric()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[6] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        vexilo::media::RegionQualityMetrics failed = heatCell(128, 0, {});
        // A failed status is drawn in the same grey as an unknown QP.
        failed.allMetrics.status = vexilo::media::QualityMetricStatus::FormatMismatch;
        viewer.setQualityHeatmap({heatCell(0, 128, availableMetrics(std::numeric_limits<double>::infinity(), 1.0, 0.0)),
                                  heatCell(64, 128, availableMetrics(20.0, 0.5, 100.0)), failed},
                                 QStringLiteral("A quality"));
        QImage grabbed = viewer.grabFramebuffer();
        // An infinite PSNR gets its own colour, distinct from the gradient's green end used for
        // SSIM 1 below.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {32, 160}), vexilo::test::blended(QColor(0, 210, 90, 125), kBlack));
        // PSNR 20 lands on the gradient's red end.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {96, 160}),
                              vexilo::test::blended(QColor::fromRgbF(1.0F, 0.0F, 0.08F, 0.48F), kBlack));
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {160, 32}), vexilo::test::blended(QColor(120, 120, 120, 105), kBlack));

        // SSIM 1 is the best value and lands on the green end.
        viewer.setQualityHeatmapMetricKind(FrameViewer::Ssim);
        grabbed = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {32, 160}),
                              vexilo::test::blended(QColor::fromRgbF(0.0F, 1.0F, 0.08F, 0.48F), kBlack));
        // MSE runs the other way: 100 is red and 0 is green.
        viewer.setQualityHeatmapMetricKind(FrameViewer::Mse);
        grabbed = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {96, 160}),
                              vexilo::test::blended(QColor::fromRgbF(1.0F, 0.0F, 0.08F, 0.48F), kBlack));
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {32, 160}),
                              vexilo::test::blended(QColor::fromRgbF(0.0F, 1.0F, 0.08F, 0.48F), kBlack));
    }

    void drawsAMotionVectorArrowAndAZeroVectorCircle()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[5] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        const QImage grabbed = viewer.grabFramebuffer();
        // A vector of the default list is drawn in this red; an L1 vector is drawn blue in
        // longArrowsAtThePicturesEdgesReachTheWidgetsEdges.
        const QColor red = vexilo::test::blended(QColor(255, 80, 80, 230), kBlack);
        // The shaft from (176, 176) to (276, 176), and nothing beside it.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {230, 176}), red);
        // Four samples above the shaft is black, so the shaft is thinner than that.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {230, 172}), kBlack);
        // Sample 284 is past the tip at 276 but still on the 320-wide picture: the arrow stops at
        // its tip.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {284, 176}), kBlack);
        // The head: two strokes back from the tip, 8 pixels long at this scale.
        const double spread = 0.45 * 8.0;
        // Four samples back from the tip, each stroke lies about 1.8 samples off the shaft, above
        // and below.
        QVERIFY(pixelAtSample(viewer, grabbed, {276 - 4, 176 - spread / 2}).red() > 100);
        QVERIFY(pixelAtSample(viewer, grabbed, {276 - 4, 176 + spread / 2 - 1}).red() > 100);
        // The zero vector at (176, 144): a circle of radius 2, nearly empty in the middle (the
        // pen, 1 to 3 pixels from the centre, covers a fifth of the pixels there).
        QVERIFY(pixelAtSample(viewer, grabbed, {176, 142}).red() > 100);
        QVERIFY(pixelAtSample(viewer, grabbed, {176, 144}).red() < 60);
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {176, 147}), kBlack);
        // Both vectors are listed, the zero one included; the first has the delta (100, 0) built
        // from 400.
        QCOMPARE(viewer.overlays().motionVectors().size(), std::size_t{2});
        QCOMPARE(viewer.overlays().motionVectors()[0].delta, QPointF(100, 0));
    }

    // The layer is drawn antialiased: along a slanting arrow the pixels at its edges take part of
    // its colour, between the black picture and the full colour, at actual size and zoomed in.
    // Without antialiasing every pixel is one or the other, and the shaft steps like a staircase.
    void slantingArrowsAreAntialiased_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::newRow("actual size") << 1.0;
        QTest::newRow("four times") << 4.0;
    }

    void slantingArrowsAreAntialiased()
    {
        QFETCH(double, zoom);
        DocumentBuilder builder{kPictureId};
        // A CTU at (64, 64) whose CU and PU fill (64..96, 64..96), so the PU centre is (80, 80).
        const StableId ctu = builder.ctu(100, 64, 64);
        const StableId cu = builder.cu(200, ctu, DocumentBuilder::rect(64, 64, 32, 32), std::nullopt);
        const StableId pu = builder.pu(300, cu, DocumentBuilder::rect(64, 64, 32, 32));
        // From the PU centre (80, 80) to (120, 105), and a steeper one of L1 down to (95, 120).
        builder.motionVector(400, pu, 160, 100);
        builder.motionVector(401, pu, 60, 160, vexilo::analysis::ReferenceList::L1);
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 3);
        viewer.setAnalysis(builder.share());
        // The arrows' middle at the widget's centre; the picture's centre is (160, 128).
        viewer.setViewTransform(FrameViewer::CustomZoom, zoom, QPointF(60, 28) * zoom);
        // The pan above moves sample (100, 100), near the arrows' middle, to the widget centre: 60
        // and 28 samples from the picture centre (160, 128), times the zoom in pixels.
        std::array<bool, 7> layers = allLayersOff();
        layers[5] = true;
        setLayers(viewer, layers);
        // Grabbed with the motion-vector layer alone; this image is measured, while the screenshot
        // below adds the other layers.
        const QImage grabbed = viewer.grabFramebuffer();
        // For a person to look at: the arrows over dashed CU and PU outlines and a grey QP block.
        setLayers(viewer, {false, true, false, true, true, true, false});
        // The file name carries the zoom so both rows keep their own screenshot.
        vexilo::test::saveScreenshot(viewer.grabFramebuffer(),
                                     QStringLiteral("frame-viewer-antialiased-zoom-%1.png").arg(zoom));

        // The fully covered red: blended over black, as the shaft's centre pixels appear.
        const int fullRed = vexilo::test::blended(QColor(255, 80, 80, 230), kBlack).red();
        const QPoint from = pointAtSample(viewer, {80, 80});
        const QPoint to = pointAtSample(viewer, {120, 105});
        int columns = 0;
        int softColumns = 0;
        // The shaft's first half, well before the head: each column of pixels across it.
        for (int x = from.x() + 2; x < (from.x() + to.x()) / 2; ++x) {
            // The shaft's y at the column centre, by its slope 25 / 40 = 0.625 from the tail.
            const double lineY = from.y() + (x + 0.5 - from.x()) * (to.y() - from.y()) / (to.x() - from.x());
            bool soft = false;
            // Nine rows around the shaft: an antialiased edge lies within them.
            for (int y = static_cast<int>(lineY) - 4; y <= static_cast<int>(lineY) + 4; ++y) {
                const int red = grabbed.pixelColor(x, y).red();
                // Partial coverage: more than 20 away from both black and full red.
                soft = soft || (red > 20 && red < fullRed - 20);
            }
            ++columns;
            softColumns += soft ? 1 : 0;
        }
        // At zoom 1 the half shaft is about 20 pixels, less 2 skipped at the tail, about 18
        // columns; at zoom 4 about 78.
        QVERIFY(columns >= 10);
        // At least nine in ten columns must show a partly covered pixel.
        QVERIFY2(softColumns * 10 >= columns * 9, qPrintable(QStringLiteral("%1 of %2").arg(softColumns).arg(columns)));
    }

    // At a scale where edges and dash ends fall between pixels, those pixels take the share of
    // the outline's colour that the pen covers, as the painter's antialiasing would give them.
    void dashedOutlinesBetweenPixelsAreAntialiased()
    {
        // A 32 x 32 CU at (16, 16); zoom 1.3 with a fractional pan puts its edges and dash ends
        // between pixels.
        FrameViewer& viewer = showOneCuOutline(16, 32);
        viewer.setViewTransform(FrameViewer::CustomZoom, 1.3, QPointF(0.45, 0.2));
        const QImage grabbed = viewer.grabFramebuffer();
        vexilo::test::saveScreenshot(grabbed, QStringLiteral("frame-viewer-antialiased-dashes-zoom-1.3.png"));

        // The top edge's pen, two pixels wide, covers one row whole and parts of the two beside it.
        const QRectF target = viewer.imageTargetRect();
        // The top edge at sample 16 in widget coordinates; the pixel row containing it is the
        // middle one.
        const double edgeY = target.top() + 16 * viewer.displayScale();
        const int middle = static_cast<int>(std::floor(edgeY));
        // Full dash blue, the pen over black completely.
        const int fullBlue = vexilo::test::blended(QColor(48, 170, 255, 220), kBlack).blue();
        // A pixel partly covered by the pen: blue more than 20 away from both black and full blue.
        const auto partly = [&](int x, int y) {
            const int blue = grabbed.pixelColor(x, y).blue();
            return blue > 20 && blue < fullBlue - 20;
        };
        int dashEnds = 0;
        int sides = 0;
        // Samples 18 to 46 along the top edge, 28 samples or about 36 pixels at 1.3.
        for (int x = static_cast<int>(target.left() + 18 * viewer.displayScale());
             x < static_cast<int>(target.left() + 46 * viewer.displayScale()); ++x) {
            // On the middle row a partly covered pixel can only be a dash end.
            dashEnds += partly(x, middle) ? 1 : 0;
            // Above and below the middle row both partly covered: the pen's sides fall between
            // pixels there.
            sides += partly(x, middle - 1) && partly(x, middle + 1) ? 1 : 0;
        }
        // 36 pixels of a pattern 8 on and 4 off: at least five dash ends between pixels.
        QVERIFY2(dashEnds >= 5, qPrintable(QString::number(dashEnds)));
        // The sides must be partial in at least a third of the 36 columns.
        QVERIFY2(sides >= 12, qPrintable(QString::number(sides)));
    }

    // Zoomed in, the layer covers the widget and an arrow runs off its left side: the part in
    // view is drawn up to the widget's edge, the rest is cut there.
    void arrowsLeavingTheViewAreCutAtItsEdge()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[5] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        // Sample (240, 176) at the widget's centre, eight pixels a sample: the shaft from sample
        // 176 to 276 spans widget x -112 to 688 on row 300.
        viewer.setViewTransform(FrameViewer::CustomZoom, 8.0, QPointF(-640, -384));
        // Unpanned, the picture centre (160, 128) sits at the widget centre (400, 300); sample 240
        // is 80 samples right, 640 pixels at zoom 8, and 176 is 48 down, 384 pixels, so the pan of
        // (-640, -384) brings it back.
        QCOMPARE(pointAtSample(viewer, {240, 176}), QPoint(400, 300));
        const QImage grabbed = viewer.grabFramebuffer();
        const QColor red = vexilo::test::blended(QColor(255, 80, 80, 230), kBlack);
        // The first two columns, the centre and a point before the tip at x 688.
        for (const int x : {0, 1, 400, 680}) {
            VEXILO_COMPARE_COLOUR(grabbed.pixelColor(x, 300), red);
        }
        // Four rows above the shaft at the left edge are black.
        VEXILO_COMPARE_COLOUR(grabbed.pixelColor(0, 296), kBlack);
        // x 720 is past the tip at 688.
        VEXILO_COMPARE_COLOUR(grabbed.pixelColor(720, 300), kBlack);
        // What lies off the left must not wrap round to the end of the rows above.
        VEXILO_COMPARE_COLOUR(grabbed.pixelColor(790, 298), kBlack);
        VEXILO_COMPARE_COLOUR(grabbed.pixelColor(790, 299), kBlack);
    }

    // Fitted, a tall picture leaves wide bands of widget beside it; arrows from blocks at its
    // edges run across them to the widget's edges, also once the picture is panned, as their
    // white highlight does.
    void longArrowsAtThePicturesEdgesReachTheWidgetsEdges()
    {
        DocumentBuilder builder{kPictureId};
        // One CTU of size 256 at the origin, covering the 160 x 256 picture.
        const StableId ctu = builder.ctu(100, 0, 0, 256);
        const StableId rightCu = builder.cu(200, ctu, DocumentBuilder::rect(128, 96, 32, 32), std::nullopt);
        const StableId leftCu = builder.cu(201, ctu, DocumentBuilder::rect(0, 160, 32, 32), std::nullopt);
        // From (144, 112) 200 samples right, and from (16, 176) 200 samples left in L1.
        const StableId rightVector = builder.motionVector(400, builder.pu(300, rightCu, DocumentBuilder::rect(128, 96, 32, 32)), 800, 0);
        builder.motionVector(401, builder.pu(301, leftCu, DocumentBuilder::rect(0, 160, 32, 32)), -800, 0,
                             vexilo::analysis::ReferenceList::L1);
        FrameViewer& viewer = showViewer();
        // A tall 160 x 256 picture; fitted in 800 x 600 it leaves background bands left and right.
        viewer.setFrame(blackFrame(160, 256), 3);
        viewer.setAnalysis(builder.share());
        std::array<bool, 7> layers = allLayersOff();
        layers[5] = true;
        setLayers(viewer, layers);
        const QColor red(255, 80, 80, 230);
        const QColor blue(80, 160, 255, 230);
        // The background beside the picture, against which arrows outside it are blended.
        const QColor window = viewer.palette().color(QPalette::Window);
        // Fitted, unpanned and panned 60 pixels either way; the arrows must reach the widget's
        // edges in every case.
        for (const double pan : {0.0, -60.0, 60.0}) {
            viewer.setViewTransform(FrameViewer::FitToWindow, 1.0, QPointF(pan, 0.0));
            const QImage grabbed = viewer.grabFramebuffer();
            // Over the picture an arrow blends with its black, beside it with the background.
            const auto shown = [&](const QColor& arrow, int x) {
                // A pixel whose centre lies over the picture blends the arrow with black, any
                // other pixel with the background.
                return vexilo::test::blended(arrow, viewer.imageTargetRect().contains(x + 0.5, 300.0) ? kBlack : window);
            };
            const int rightRow = pointAtSample(viewer, {144, 112}).y();
            const int leftRow = pointAtSample(viewer, {16, 176}).y();
            // Beyond the picture by more than the layer's least margin of 96 pixels.
            const int farRight = pointAtSample(viewer, {160, 0}).x() + 100;
            const int farLeft = pointAtSample(viewer, {0, 0}).x() - 100;
            // Over the picture at sample 150, just past the layer's margin, near the widget's
            // right edge and at its last column.
            for (const int x : {pointAtSample(viewer, {150, 0}).x(), farRight, 780, 799}) {
                VEXILO_COMPARE_COLOUR(grabbed.pixelColor(x, rightRow), shown(red, x));
            }
            // The mirror points for the leftward L1 vector, down to column 0.
            for (const int x : {pointAtSample(viewer, {10, 0}).x(), farLeft, 20, 0}) {
                VEXILO_COMPARE_COLOUR(grabbed.pixelColor(x, leftRow), shown(blue, x));
            }
            // Five rows above the shaft near the right edge stays background.
            VEXILO_COMPARE_COLOUR(grabbed.pixelColor(790, rightRow - 5), window);
            if (pan == 0.0) {
                vexilo::test::saveScreenshot(grabbed, QStringLiteral("frame-viewer-fit-long-arrows.png"));
            }
        }
        // Selecting the vector draws its white highlight, which must also reach column 799.
        viewer.setSelectedObject(rightVector);
        const QImage highlighted = viewer.grabFramebuffer();
        VEXILO_COMPARE_COLOUR(highlighted.pixelColor(799, pointAtSample(viewer, {144, 112}).y()), QColor(255, 255, 255));
    }

    // The legend's status text and its box in the top-left corner follow which layers are on and
    // what data exists.
    void legendFollowsTheLayers()
    {
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 0);
        viewer.showActualSize();
        const QString noStreamAnalysis = QStringLiteral("Overlay data unavailable: run Tools > Analyze Stream first");
        const QString noPictureStructure = QStringLiteral(
            "Overlay data unavailable for enabled layers on this picture: run Tools > Analyze Current Picture Structure");
        const QString qualityRemedy = QStringLiteral("attach a reference YUV, then run Tools > Quality Detect");
        // The CTU outlines and the heat map are on at the start; each lacking layer names its remedy.
        QCOMPARE(viewer.overlayStatusText(), noStreamAnalysis + QStringLiteral("; for the quality heat map, ") + qualityRemedy);
        QImage grabbed = viewer.grabFramebuffer();
        // The legend box at (14, 14) is black with alpha 145 over the background.
        VEXILO_COMPARE_COLOUR(grabbed.pixelColor(14, 14), vexilo::test::blended(QColor(0, 0, 0, 145), viewer.palette().color(QPalette::Window)));
        std::array<bool, 7> ctuOnly = allLayersOff();
        // Indexed by OverlayKind, the same order as setLayers' array.
        ctuOnly[static_cast<std::size_t>(vexilo::OverlayKind::Ctu)] = true;
        setLayers(viewer, ctuOnly);
        QCOMPARE(viewer.overlayStatusText(), noStreamAnalysis);
        // An analysis with another id and no structure for this picture changes the message to the
        // per-picture one.
        vexilo::analysis::StreamAnalysis other;
        other.id = idOf(9);
        viewer.setAnalysis(std::make_shared<const vexilo::analysis::StreamAnalysis>(other));
        QCOMPARE(viewer.overlayStatusText(), noPictureStructure);
        // No analysis of the stream gives the heat map its data: alone, it names only its own remedy.
        std::array<bool, 7> heatmapOnly = allLayersOff();
        heatmapOnly[static_cast<std::size_t>(vexilo::OverlayKind::QualityHeatmap)] = true;
        setLayers(viewer, heatmapOnly);
        QCOMPARE(viewer.overlayStatusText(), QStringLiteral("Overlay data unavailable for the quality heat map: ") + qualityRemedy);
        // Removing the analysis leaves the heat map's message unchanged, since the heat map does
        // not take its data from it.
        viewer.setAnalysis(nullptr);
        QCOMPARE(viewer.overlayStatusText(), QStringLiteral("Overlay data unavailable for the quality heat map: ") + qualityRemedy);
        vexilo::test::saveScreenshot(viewer.grabFramebuffer(), QStringLiteral("frame-viewer-heatmap-without-quality.png"));
        setLayers(viewer, allLayersOff());
        QCOMPARE(viewer.overlayStatusText(), QStringLiteral("Overlay inactive: all layers disabled"));
        grabbed = viewer.grabFramebuffer();
        // With every layer off no legend is drawn: the corner shows the plain background.
        QCOMPARE(grabbed.pixelColor(14, 14), viewer.palette().color(QPalette::Window));

        // A viewer that shows no analysis draws no structure whatever its switches say: with the
        // CTU outlines on it draws no legend either.
        viewer.setStructureOverlaysShown(false);
        setLayers(viewer, ctuOnly);
        QCOMPARE(viewer.overlayStatusText(), QStringLiteral("Overlay inactive: all layers disabled"));
        QCOMPARE(viewer.grabFramebuffer().pixelColor(14, 14), viewer.palette().color(QPalette::Window));
    }

    void selectingACuOutlinesItsFamily()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[0] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        // Indices into overlays().records(), mapped to object ids below.
        const auto highlighted = viewer.overlays().recordsHighlightedBy(document.rootCu);
        std::vector<StableId> ids;
        for (const std::uint32_t index : highlighted) {
            ids.push_back(viewer.overlays().records()[index].objectId);
        }
        // Itself as CU and QP block, its four child CUs twice each; TUs and PUs hang below the children.
        QCOMPARE(ids.size(), std::size_t{10});
        // Selecting the QP 51 CU draws white outlines over it and its TU.
        viewer.setSelectedObject(document.cuQp51);
        const QImage grabbed = viewer.grabFramebuffer();
        // Row 127 is just above the CU's top edge at 128, still under the white outline.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {140, 127}), QColor(255, 255, 255));
        // Its TU (related id = the CU) at (128..144, 128..144) is outlined too.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {143, 135}), QColor(255, 255, 255));
    }

    // Hovering reports blocks per sample, a click without movement locks one, Escape clears the
    // lock and hover reports resume.
    void hoverLockAndEscape()
    {
        SampleDocument document;
        FrameViewer& viewer = showSampleDocument(document, allLayersOff());
        QSignalSpy available(&viewer, &FrameViewer::blockInfoAvailable);
        QSignalSpy cleared(&viewer, &FrameViewer::blockInfoCleared);
        QSignalSpy selected(&viewer, &FrameViewer::analysisObjectSelected);
        // Inside cuQp51 and its TU; the report's fields are kind, picture id, the value passed to
        // setFrame, position, CTU, CU, PU and TU.
        moveMouse(viewer, pointAtSample(viewer, {130, 131}));
        QCOMPARE(available.count(), 1);
        QList<QVariant> report = available.takeFirst();
        QCOMPARE(report.at(0).toString(), QStringLiteral("Hover HEVC block"));
        QCOMPARE(report.at(1).toString(), QStringLiteral("7"));
        QCOMPARE(report.at(2).toString(), QStringLiteral("3"));
        QCOMPARE(report.at(3).toString(), QStringLiteral("x=130 y=131 unit=luma-sample"));
        QCOMPARE(report.at(4).value<StableId>(), document.ctu);
        QCOMPARE(report.at(5).value<StableId>(), document.cuQp51);
        // cuQp51 has no PU, so the PU field is an empty id.
        QCOMPARE(report.at(6).value<StableId>(), StableId{});
        QCOMPARE(report.at(7).value<StableId>(), document.tu);

        // The same sample again says nothing; the next sample of the same block does.
        moveMouse(viewer, pointAtSample(viewer, {130.5, 131.5}));
        // (130.5, 131.5) floors to the same sample (130, 131), so nothing new is reported.
        QCOMPARE(available.count(), 0);
        moveMouse(viewer, pointAtSample(viewer, {131, 131}));
        QCOMPARE(available.count(), 1);
        available.clear();

        // The press alone chooses nothing; the release without movement locks.
        QTest::mousePress(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {170, 170}));
        // Pressing alone selects nothing; the release below completes the click.
        QCOMPARE(selected.count(), 0);
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {170, 170}));
        QCOMPARE(selected.count(), 1);
        // Sample (170, 170) lies in cuInter, and the selection names its PU.
        QCOMPARE(selected.at(0).at(0).value<StableId>(), document.interPu);
        // Locking emits one report, marked Locked.
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("Locked HEVC block"));
        moveMouse(viewer, pointAtSample(viewer, {10, 10}));
        // While locked, moving elsewhere emits no further report and clears nothing.
        QCOMPARE(available.count(), 1);
        QCOMPARE(cleared.count(), 0);

        QTest::keyClick(&viewer, Qt::Key_Escape);
        // Escape clears the lock with a message pointing back to hovering.
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(cleared.at(0).at(0).toString(),
                 QStringLiteral("Block lock cleared; move the mouse over the frame to inspect"));
        moveMouse(viewer, pointAtSample(viewer, {10, 11}));
        // After the lock is cleared, hovering reports again.
        QCOMPARE(available.count(), 2);
        QCOMPARE(available.at(1).at(0).toString(), QStringLiteral("Hover HEVC block"));

        // Off the image the report clears.
        moveMouse(viewer, QPoint(5, 5));
        // Widget point (5, 5) is off the picture, so the report is cleared with its own message.
        QCOMPARE(cleared.count(), 2);
        QCOMPARE(cleared.at(1).at(0).toString(), QStringLiteral("Move the mouse over the frame to inspect block info"));
    }

    void equalBlocksGoToTheEarlierOne()
    {
        DocumentBuilder builder(kPictureId);
        const StableId ctu = builder.ctu(1, 0, 0);
        // Two CUs with the same rectangle and no QP; hovering must resolve to the one added first.
        const StableId first = builder.cu(10, ctu, DocumentBuilder::rect(0, 0, 32, 32));
        builder.cu(11, ctu, DocumentBuilder::rect(0, 0, 32, 32));
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 0);
        viewer.setAnalysis(builder.share());
        viewer.showActualSize();
        QSignalSpy available(&viewer, &FrameViewer::blockInfoAvailable);
        moveMouse(viewer, pointAtSample(viewer, {5, 5}));
        QCOMPARE(available.count(), 1);
        // Field 5 is the CU field: id 10, not 11.
        QCOMPARE(available.at(0).at(5).value<StableId>(), first);
    }

    void fallbackCellAtThePictureCorner()
    {
        FrameViewer& viewer = showViewer();
        // A 1920 x 1080 frame with id 42 and no analysis, so hovering falls back to a grid of
        // cells.
        viewer.setFrame(vexilo::test::share(vexilo::test::makeFlatYuvFrame(1920, 1080, 8, 16, 128, 128), 42), 5);
        // At actual size the picture centre (960, 540) sits at (400, 300); the pan moves sample
        // (1900, 1070) to widget (340, 330).
        viewer.setViewTransform(FrameViewer::ActualSize, 1.0, QPointF(-1000, -500));
        QSignalSpy unavailable(&viewer, &FrameViewer::blockInfoUnavailable);
        moveMouse(viewer, pointAtSample(viewer, {1900, 1070}));
        QCOMPARE(unavailable.count(), 1);
        const QList<QVariant> report = unavailable.at(0);
        QCOMPARE(report.at(0).toString(), QStringLiteral("Hover fallback grid cell"));
        QCOMPARE(report.at(1).toString(), QStringLiteral("42"));
        QCOMPARE(report.at(2).toString(), QStringLiteral("5"));
        QCOMPARE(report.at(3).toString(), QStringLiteral("x=1900 y=1070 unit=luma-sample"));
        // 1900 / 64 = 29 and 1070 / 64 = 16 give cell (1856, 1024); its height is cut to 1080 -
        // 1024 = 56 rows at the picture's bottom edge.
        QCOMPARE(report.at(4).toString(), QStringLiteral("x=1856 y=1024 w=64 h=56 cell=64x64 fallback"));

        // A click without movement locks the cell.
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {1900, 1070}));
        // One hover report and one locked report.
        QCOMPARE(unavailable.count(), 2);
        QCOMPARE(unavailable.at(1).at(0).toString(), QStringLiteral("Locked fallback grid cell"));
        const QImage grabbed = viewer.grabFramebuffer();
        // The locked cell is tinted white with alpha 36.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {1860, 1060}), vexilo::test::blended(QColor(255, 255, 255, 36), kBlack));
    }

    // A left drag pans by its full movement and reports no block along the way.
    void dragPansTheView()
    {
        FrameViewer& viewer = showViewer();
        viewer.setFrame(blackFrame(), 0);
        viewer.showActualSize();
        QSignalSpy transform(&viewer, &FrameViewer::viewTransformChanged);
        QSignalSpy unavailable(&viewer, &FrameViewer::blockInfoUnavailable);
        const QPoint start = pointAtSample(viewer, {100, 100});
        QTest::mousePress(&viewer, Qt::LeftButton, {}, start);
        moveMouse(viewer, start + QPoint(30, 0), Qt::LeftButton);
        moveMouse(viewer, start + QPoint(50, 20), Qt::LeftButton);
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, start + QPoint(50, 20));
        QCOMPARE(viewer.panOffset(), QPointF(50, 20));
        // One view-transform signal per move during the drag.
        QCOMPARE(transform.count(), 2);
        // No fallback cell is reported while dragging, though no analysis is set.
        QCOMPARE(unavailable.count(), 0);
        // The cursor returns to the arrow once the drag ends.
        QCOMPARE(viewer.cursor().shape(), Qt::ArrowCursor);
    }

    // Zoomed in over an analysed picture every point is a block and a heat-map cell: a drag must
    // still pan, and only a click chooses.
    void dragPansAZoomedAnalysedPictureAndAClickStillChooses()
    {
        SampleDocument document;
        FrameViewer& viewer = showSampleDocument(document, allLayersOff());
        viewer.setQualityHeatmapOverlayEnabled(true);
        // The cell (192..256, 128..192) contains sample (240, 176), so a click there lands on the
        // heat map.
        viewer.setQualityHeatmap({heatCell(192, 128, availableMetrics(35, 0.9, 3))}, QStringLiteral("A quality"));
        // The same transform as arrowsLeavingTheViewAreCutAtItsEdge: sample (240, 176) at the
        // widget centre.
        viewer.setViewTransform(FrameViewer::CustomZoom, 8.0, QPointF(-640, -384));
        QSignalSpy selected(&viewer, &FrameViewer::analysisObjectSelected);
        QSignalSpy available(&viewer, &FrameViewer::blockInfoAvailable);
        QSignalSpy heatmap(&viewer, &FrameViewer::qualityHeatmapBlockSelected);
        const QPoint start = pointAtSample(viewer, {240, 176});
        const QImage before = viewer.grabFramebuffer();

        QTest::mousePress(&viewer, Qt::LeftButton, {}, start);
        // The first move goes exactly the start-drag distance, the threshold at which the press
        // turns into a drag.
        moveMouse(viewer, start + QPoint(QApplication::startDragDistance(), 0), Qt::LeftButton);
        moveMouse(viewer, start + QPoint(48, 32), Qt::LeftButton);
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, start + QPoint(48, 32));
        // The pan grows by the drag's (48, 32).
        QCOMPARE(viewer.panOffset(), QPointF(-640 + 48, -384 + 32));
        QCOMPARE(pointAtSample(viewer, {240, 176}), start + QPoint(48, 32));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(available.count(), 0);
        QCOMPARE(heatmap.count(), 0);
        const QImage after = viewer.grabFramebuffer();
        // The picture moved with the drag: the colour under sample (240, 176) is now found 48 and
        // 32 pixels on.
        QCOMPARE(after.pixelColor(start + QPoint(48, 32)), before.pixelColor(start));
        vexilo::test::saveScreenshot(after, QStringLiteral("frame-viewer-zoom8-panned.png"));

        // Without movement the press is a click: the heat map takes it, then, switched off, the block.
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, start);
        // With the heat map on, the click reports the cell and selects no block.
        QCOMPARE(heatmap.count(), 1);
        QCOMPARE(selected.count(), 0);
        viewer.setQualityHeatmapOverlayEnabled(false);
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, start);
        // With the heat map off, the same click locks the block under it.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("Locked HEVC block"));
    }

    void clickSelectsAMotionVector()
    {
        SampleDocument document;
        std::array<bool, 7> layers = allLayersOff();
        layers[5] = true;
        FrameViewer& viewer = showSampleDocument(document, layers);
        QSignalSpy selected(&viewer, &FrameViewer::analysisObjectSelected);
        QSignalSpy available(&viewer, &FrameViewer::blockInfoAvailable);
        // Right of x = 256 no block holds the point, but the arrow passes 2 pixels above it.
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {266, 178}));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).value<StableId>(), document.vector);
        // No block lies under the point, so no block report follows the selection.
        QCOMPARE(available.count(), 0);
        const QImage grabbed = viewer.grabFramebuffer();
        // The selected vector is highlighted white along its shaft.
        VEXILO_COMPARE_COLOUR(pixelAtSample(viewer, grabbed, {262, 176}), QColor(255, 255, 255));
    }

    // Clicks on heat-map cells only report their summaries; none selects an analysis object.
    void heatmapClickReportsTheCellWithoutLocking()
    {
        SampleDocument document;
        FrameViewer& viewer = showSampleDocument(document, allLayersOff());
        viewer.setQualityHeatmapOverlayEnabled(true);
        // Left at its default status, so it shows N/A.
        vexilo::media::RegionQualityMetrics failed = heatCell(64, 0, {});
        viewer.setQualityHeatmap({heatCell(0, 0, availableMetrics(35.1234, 0.9, 3.0)), failed,
                                  heatCell(128, 0, availableMetrics(std::numeric_limits<double>::infinity(), 1, 0))},
                                 QStringLiteral("A quality"));
        QSignalSpy summary(&viewer, &FrameViewer::qualityHeatmapBlockSelected);
        QSignalSpy selected(&viewer, &FrameViewer::analysisObjectSelected);
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {10, 10}));
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {70, 10}));
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {130, 10}));
        QCOMPARE(summary.count(), 3);
        // 35.1234 is shown with three decimals; the heat map's label leads the text.
        QCOMPARE(summary.at(0).at(0).toString(), QStringLiteral("A quality block  x=0 y=0 size=64x64  All PSNR=35.123"));
        QCOMPARE(summary.at(1).at(0).toString(), QStringLiteral("A quality block  x=64 y=0 size=64x64  All PSNR=N/A"));
        // An infinite PSNR is written "inf".
        QCOMPARE(summary.at(2).at(0).toString(), QStringLiteral("A quality block  x=128 y=0 size=64x64  All PSNR=inf"));
        QCOMPARE(selected.count(), 0);
        // With an empty label the summary starts with "Quality block".
        viewer.setQualityHeatmap({heatCell(0, 0, availableMetrics(35, 0.9, 3))}, QString());
        // The cell holds only allMetrics, so on the Y plane its PSNR is N/A.
        viewer.setQualityHeatmapMetricPlane(FrameViewer::PlaneY);
        QTest::mouseClick(&viewer, Qt::LeftButton, {}, pointAtSample(viewer, {10, 10}));
        QCOMPARE(summary.at(3).at(0).toString(), QStringLiteral("Quality block  x=0 y=0 size=64x64  Y PSNR=N/A"));
    }
};

// Registers FrameViewerTest with the test registry; the .moc include after it supplies the
// meta-object code that Q_OBJECT needs in a .cpp file.
VEXILO_QT_TEST(FrameViewerTest)
#include "FrameViewerTest.moc"
