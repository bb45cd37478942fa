/*
 * Exercises the picture strip widget through its public setters, synthetic mouse and wheel events
 * and grabbed renders, checking pixels at positions computed by local helpers that mirror the
 * widget's layout. Solid-colour thumbnails and small hand-built stream analyses feed both strip
 * modes, thumbnails and reference hierarchy, so each probed pixel has a known expected colour.
 * Signal spies record which pictures get activated and which thumbnails are asked for. Some tests
 * answer those requests at once through a connected lambda that restores the thumbnail. Every test
 * builds its own widget, so no state carries from one test to the next.
 */
#include "ViewTestSupport.h"

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/test/QtTestRegistry.h"
#include "vexilo/views/PictureStripWidget.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using vexilo::PictureStripWidget;
using vexilo::application::PictureThumbnail;
using vexilo::domain::PictureId;
using vexilo::test::colourNear;
using vexilo::test::grabImage;
using vexilo::test::showSized;
using vexilo::test::sameColour;
using StripMode = vexilo::PictureStripWidget::StripMode;
namespace analysis = vexilo::analysis;

namespace {

// Base of the synthetic ids: the picture at display position i gets the id kFirstPictureId + i
// from the helpers below, so adding this offset turns a position back into its id.
constexpr PictureId kFirstPictureId = 1000;
const QColor kYellow(255, 230, 80);
const QColor kL0Red(220, 64, 64);
const QColor kL1Blue(74, 132, 230);
// Ten clearly distinct colours. addSolidTiles takes position % 10, so tile 12 reuses the colour of
// tile 2.
const QColor kTileColours[] = {QColor(250, 20, 20), QColor(20, 250, 20), QColor(20, 20, 250), QColor(250, 250, 20),
                               QColor(20, 250, 250), QColor(250, 20, 250), QColor(130, 60, 10), QColor(10, 60, 130),
                               QColor(60, 130, 10), QColor(200, 200, 200)};

PictureThumbnail solidThumbnail(PictureId id, std::uint64_t displayIndex, const QColor& colour, int width = 120,
                                int height = 68) {
    // The pixel buffer starts empty and is filled with width * height RGBA quads of 4 bytes each.
    // A default 120 by 68 thumbnail therefore carries 32640 bytes, the size the budget tests call
    // kImageBytes.
    PictureThumbnail thumbnail{id, displayIndex, width, height, {}};
    for (int pixel = 0; pixel < width * height; ++pixel) {
        thumbnail.rgba.insert(thumbnail.rgba.end(), {static_cast<std::uint8_t>(colour.red()),
                                                     static_cast<std::uint8_t>(colour.green()),
                                                     static_cast<std::uint8_t>(colour.blue()), 255});
    }
    return thumbnail;
}

// The documented layout, so that tests can point at tiles, nodes and the timeline.
int barTop(const QWidget& widget) { return std::max(widget.height() - 15, 0); }
// The bar ends before the position label, which is as wide as the stream's largest position.
QRect timelineBar(const PictureStripWidget& strip) {
    const auto count = static_cast<qsizetype>(strip.tileCount());
    // The label is measured with the count in both places, so six and seven tiles give labels of
    // equal width and the same bar. With no tiles there is no label, and the bar runs the full
    // width less 14 px on each side.
    const int labelRoom =
        count == 0 ? 0 : strip.fontMetrics().horizontalAdvance(QStringLiteral("Timeline %1 / %1").arg(count)) + 10;
    // At height 156 the bar starts at y 141 and is 8 px tall. The width is clamped, so a very
    // narrow strip yields an empty rect rather than a negative width.
    return QRect(14, barTop(strip), std::max(strip.width() - 28 - labelRoom, 0), 8);
}
QRect tileRect(const PictureStripWidget& strip, int position) {
    // Tile height is the room above the bar less 30, raised to at least 88 but never more than the
    // room less 16. At height 156 the bar is at 141, giving 111. At height 110 the bar is at 95,
    // so 88 is cut back to 79.
    const int height = std::min(std::max(barTop(strip) - 30, 88), barTop(strip) - 16);
    // Tiles step 128 px, a 120 px tile plus an 8 px gap, from an 8 px left margin, and shift left
    // by the scroll offset. At offset 0, tile 2 spans x 264 to 383.
    return QRect(position * 128 - strip.scrollOffset() + 8, 8, 120, std::max(height, 1));
}
// The image area is inset 3 px on three sides and 19 px at the bottom, which leaves room for the
// caption strip.
QRect imageRect(const PictureStripWidget& strip, int position) { return tileRect(strip, position).adjusted(3, 3, -3, -19); }
QRect nodeRect(const PictureStripWidget& strip, int position) {
    // Nodes step 114 px, are 96 px wide, and sit a third of the spare height down from y 12. At
    // height 230 the bar is at 215, so y = (185 - 44) / 3 + 12 = 59.
    return QRect(position * 114 - strip.scrollOffset() + 8, (std::max(barTop(strip) - 30, 44) - 44) / 3 + 12, 96, 44);
}
// The probe lands 57 px right of and 20 px below the image's top-left corner. At offset 0, tile k
// is probed at (68 + 128k, 31).
QPoint imageProbe(const PictureStripWidget& strip, int position) {
    // Above the display-index caption, which is drawn over the lower part of the image.
    return imageRect(strip, position).topLeft() + QPoint(57, 20);
}

// A point on the arc drawn between two nodes on the given lane, t in [0, 1].
QPoint arcPoint(const QRect& from, const QRect& to, int lane, double t) {
    // Arcs leave and enter at the horizontal centre of each node's top edge. QRectF is used so
    // that the centre of a 96 px node is exactly x + 48.
    const QPointF start(QRectF(from).center().x(), from.top());
    const QPointF end(QRectF(to).center().x(), to.top());
    // Longer arcs rise higher, by one tenth of their horizontal span, capped at 30 px. Nodes 8 and
    // 0 are 912 px apart, so their lift is 30.
    const double lift = std::min(std::abs(end.x() - start.x()) / 10.0, 30.0);
    // Each lane lowers the peak by a further 9 px, cycling every four lanes, and the peak stays at
    // least 4 px from the top. For nodes at y 59 on lane 0 with lift 30, the peak is 59 - 12 - 30
    // = 17.
    const double peakY = std::max(std::min(from.top(), to.top()) - 12.0 - 9 * (lane % 4) - lift, 4.0);
    const double s = 1.0 - t;
    // The start and end x double as the two inner control points, so x moves monotonically from
    // start to end without overshooting.
    const double x = s * s * s * start.x() + 3 * s * s * t * start.x() + 3 * s * t * t * end.x() + t * t * t * end.x();
    // Both inner control points share peakY, so their weights 3s²t + 3st² reduce to 3st. Both
    // endpoints use start.y because nodes in one row share a top. At t = 0.5 this gives 0.25 *
    // start.y + 0.75 * peakY.
    const double y = (s * s * s + t * t * t) * start.y() + 3 * s * t * peakY;
    return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// Samples four points clear of both ends, where the arc has left the node outlines, and needs each
// to be within 40 of the colour. A single miss means no arc on that lane.
bool arcDrawn(const QImage& image, const QRect& from, const QRect& to, int lane, const QColor& colour) {
    for (const double t : {0.15, 0.3, 0.7, 0.85}) {
        if (!colourNear(image, arcPoint(from, to, lane, t), colour, 40)) {
            return false;
        }
    }
    return true;
}

// One reference that a test picture makes. The tests expect list 1 drawn in kL0Red and list 2 in
// kL1Blue. The target may be named by picture id, by POC, by both or by neither.
struct TestReference {
    int sourcePicture;
    std::uint8_t list;
    std::optional<int> targetPicture;  // by picture id
    std::optional<std::int32_t> poc;   // by POC
    analysis::ReferenceStatus status = analysis::ReferenceStatus::Available;
};

// One slice per picture; picture i has POC pocs[i] and the id kFirstPictureId + i.
analysis::StreamAnalysis documentOf(const std::vector<int>& pictures, const std::vector<std::int32_t>& pocs,
                                    const std::vector<TestReference>& references) {
    analysis::StreamAnalysis document;
    for (const int picture : pictures) {
        const auto id = static_cast<std::uint64_t>(kFirstPictureId + picture);
        // The picture summary and its slice share the key picture + 1, and a reference's
        // parentSliceId below uses the same key to tie it to its source picture. pocs must hold an
        // entry for every picture index passed in.
        const auto key = static_cast<std::uint64_t>(picture + 1);
        analysis::PictureAnalysisSummary summary;
        summary.id = {2, key};
        summary.pictureId = id;
        summary.poc = pocs[static_cast<std::size_t>(picture)];
        document.pictures.push_back(summary);
        analysis::SliceInfo slice;
        slice.id = {1, key};
        slice.pictureId = id;
        slice.poc = summary.poc;
        document.slices.push_back(slice);
    }
    std::uint64_t entry = 1;
    for (const TestReference& reference : references) {
        analysis::ReferencePictureEntry record;
        record.id = {3, entry++};
        record.parentSliceId = {1, static_cast<std::uint64_t>(reference.sourcePicture + 1)};
        record.list = static_cast<analysis::ReferenceList>(reference.list);
        // entry has already been advanced by the id above, so the first record gets listIndex 2,
        // the second 3 and the third 0.
        record.listIndex = static_cast<std::uint8_t>(entry % 4);
        if (reference.targetPicture) {
            record.targetPictureId = static_cast<std::uint64_t>(kFirstPictureId + *reference.targetPicture);
        }
        record.poc = reference.poc;
        record.status = reference.status;
        document.referencePictures.push_back(record);
    }
    return document;
}

// Returns the indices 0 to count - 1 that documentOf expects. A zero or negative count gives an
// empty list.
std::vector<int> picturesUpTo(int count) {
    std::vector<int> pictures;
    for (int picture = 0; picture < count; ++picture) {
        pictures.push_back(picture);
    }
    return pictures;
}

// Tile k gets id kFirstPictureId + k and display index k, so ids, display order and screen
// positions all agree.
void addSolidTiles(PictureStripWidget& strip, int count) {
    for (int position = 0; position < count; ++position) {
        strip.setThumbnail(solidThumbnail(kFirstPictureId + position, static_cast<std::uint64_t>(position),
                                          kTileColours[position % 10]));
    }
}

// Each call sends `times` separate events with a purely vertical angle delta at (50, 50). In these
// tests, negative deltas scroll towards later tiles. The expected offsets imply that each event
// moves 64 px, whatever its size.
void wheel(PictureStripWidget& strip, int delta, int times) {
    for (int step = 0; step < times; ++step) {
        QWheelEvent event(QPointF(50, 50), strip.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&strip, &event);
    }
}

// Reads the first argument of each emission in emission order, so the comparisons check both
// duplicates and order.
std::vector<PictureId> activatedIds(const QSignalSpy& spy) {
    std::vector<PictureId> ids;
    for (const QList<QVariant>& arguments : spy) {
        ids.push_back(arguments.at(0).value<PictureId>());
    }
    return ids;
}

// A shown strip in hierarchy mode with `tiles` pictures, the one at `current` current.
void showHierarchy(PictureStripWidget& strip, int width, int tiles, int current) {
    // The 230 px height leaves room above the nodes for arcs. The mode is set after the tiles are
    // added, and the current picture is set last.
    showSized(strip, width, 230);
    addSolidTiles(strip, tiles);
    strip.setStripMode(StripMode::ReferenceHierarchy);
    strip.setCurrentPicture(kFirstPictureId + current);
}

}  // namespace

// Qt Test runs each private slot as one test, and a slot ending in _data feeds its namesake one
// row at a time.
class PictureStripWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // A fresh strip has no tiles, so both the timeline and the tile area must show only
    // background. Wheel events and clicks must neither scroll nor activate anything.
    void startsEmptyAndIgnoresPointing() {
        PictureStripWidget strip;
        showSized(strip, 600, 156);
        QCOMPARE(strip.objectName(), QStringLiteral("pictureStrip"));
        QCOMPARE(strip.minimumHeight(), 96);
        QCOMPARE(strip.sizeHint(), QSize(520, 156));
        QCOMPARE(strip.focusPolicy(), Qt::StrongFocus);
        QVERIFY(strip.hasMouseTracking());
        QCOMPARE(strip.stripMode(), StripMode::Thumbnails);

        const QImage image = grabImage(strip);
        // The expected fill is the palette's Base colour with its value divided by 1.08.
        const QColor background = strip.palette().color(QPalette::Base).darker(108);
        // No timeline without tiles.
        QVERIFY(sameColour(image.pixelColor(timelineBar(strip).center()), background, 0));
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 0)), background, 0));

        QSignalSpy activated(&strip, &PictureStripWidget::pictureActivated);
        // Three notches on an empty strip leave the offset at 0, because there is no content to
        // scroll through.
        wheel(strip, -120, 3);
        QCOMPARE(strip.scrollOffset(), 0);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, imageProbe(strip, 0));
        QTest::mouseClick(&strip, Qt::LeftButton, {}, timelineBar(strip).center());
        QCOMPARE(activated.count(), 0);
    }

    // Tiles inserted out of order must appear sorted by display index. A replaced image keeps its
    // slot, and a changed display index moves the tile.
    void showsTilesInDisplayOrder() {
        PictureStripWidget strip;
        showSized(strip, 700, 156);
        // Thumbnails arrive in decode order.
        for (const int displayIndex : {0, 4, 2, 1, 3}) {
            strip.setThumbnail(solidThumbnail(kFirstPictureId + displayIndex, static_cast<std::uint64_t>(displayIndex),
                                              kTileColours[displayIndex]));
        }
        QCOMPARE(strip.tileCount(), std::size_t{5});
        QImage image = grabImage(strip);
        for (int position = 0; position < 5; ++position) {
            QVERIFY2(sameColour(image.pixelColor(imageProbe(strip, position)), kTileColours[position], 2),
                     qPrintable(QStringLiteral("tile %1").arg(position)));
        }
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_solid_tiles.png"));

        // A new image for a known picture stays in its place.
        strip.setThumbnail(solidThumbnail(kFirstPictureId + 2, 2, kTileColours[7]));
        image = grabImage(strip);
        QCOMPARE(strip.tileCount(), std::size_t{5});
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 2)), kTileColours[7], 2));
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 3)), kTileColours[3], 2));

        // A picture whose display index changes moves to its sorted place.
        strip.setThumbnail(solidThumbnail(kFirstPictureId, 9, kTileColours[0]));
        image = grabImage(strip);
        // With picture 0 now at display index 9, the other four shift left one slot and it becomes
        // last. Slot 0 shows tile colour 1, and slot 4 shows colour 0.
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 0)), kTileColours[1], 2));
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 4)), kTileColours[0], 2));
    }

    // Each row breaks the match between width * height * 4 and the byte count, either through the
    // sizes or by trimming bytes from a 120 by 68 buffer.
    void ignoresMalformedThumbnails_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("missingBytes");
        QTest::newRow("zero height") << 120 << 0 << 0;
        QTest::newRow("zero width") << 0 << 68 << 0;
        QTest::newRow("negative width") << -120 << 68 << 0;
        QTest::newRow("one byte short") << 120 << 68 << 1;
        QTest::newRow("no bytes") << 120 << 68 << 120 * 68 * 4;
    }

    void ignoresMalformedThumbnails() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, missingBytes);
        PictureStripWidget strip;
        showSized(strip, 400, 156);
        strip.setThumbnail(solidThumbnail(kFirstPictureId, 0, kTileColours[0]));

        PictureThumbnail malformed = solidThumbnail(kFirstPictureId, 0, kTileColours[1]);
        malformed.width = width;
        malformed.height = height;
        // A missingBytes of 32640 empties the buffer entirely.
        malformed.rgba.resize(malformed.rgba.size() - static_cast<std::size_t>(missingBytes));
        strip.setThumbnail(malformed);
        // The second call uses a new id, which shows that a malformed image neither replaces an
        // existing tile nor creates a new one.
        malformed.pictureId = kFirstPictureId + 1;
        strip.setThumbnail(malformed);

        QCOMPARE(strip.tileCount(), std::size_t{1});
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 0)), kTileColours[0], 2));
    }

    void marksTheCurrentTileAndTimeline() {
        PictureStripWidget strip;
        showSized(strip, 700, 156);
        QSignalSpy activated(&strip, &PictureStripWidget::pictureActivated);
        strip.setThumbnail(solidThumbnail(kFirstPictureId, 0, kTileColours[0]));
        strip.setCurrentPicture(kFirstPictureId);
        const QRect bar = timelineBar(strip);
        QImage image = grabImage(strip);
        // A single current tile: the knob sits on the bar's left edge.
        QVERIFY(colourNear(image, QPoint(bar.left(), bar.top() + 4), kYellow, 10, 0));

        addSolidTiles(strip, 5);
        strip.setCurrentPicture(kFirstPictureId + 2);
        image = grabImage(strip);
        // The current tile is framed in yellow. A point 30 px down the image's left edge is yellow
        // on tile 2 and not on tile 1.
        QVERIFY(colourNear(image, imageRect(strip, 2).topLeft() + QPoint(0, 30), kYellow, 10, 0));
        QVERIFY(!colourNear(image, imageRect(strip, 1).topLeft() + QPoint(0, 30), kYellow, 40, 1));
        // The current tile's corner pixel is expected to be a blue blended over the background at
        // the helper's 120, within a tolerance of 3.
        QVERIFY(colourNear(image, QRectF(tileRect(strip, 2)).topLeft().toPoint() + QPoint(1, 1),
                           vexilo::test::blended(strip.palette().color(QPalette::Base).darker(108),
                                                 QColor(54, 117, 210), 120),
                           3, 0));
        // The knob moves along the bar by position / (count - 1). Tile 2 of 5 gives 2 / 4 = 0.5,
        // the bar's midpoint.
        const int knobX = bar.left() + static_cast<int>(std::lround(bar.width() * 0.5));
        QVERIFY(colourNear(image, QPoint(knobX, bar.top() + 4), kYellow, 10, 0));
        // A point 12 px right of the knob centre is already past the knob, so the yellow belongs
        // to the knob and not to a bar fill.
        QVERIFY(!colourNear(image, QPoint(knobX + 12, bar.top() + 4), kYellow, 40, 0));
        // Setting the current picture from code emits no activation.
        QCOMPARE(activated.count(), 0);

        // Clearing the current picture removes the knob as well.
        strip.setCurrentPicture(std::nullopt);
        image = grabImage(strip);
        QVERIFY(!colourNear(image, QPoint(knobX, bar.top() + 4), kYellow, 40, 1));
    }

    void clicksAndDragsActivatePictures() {
        PictureStripWidget strip;
        showSized(strip, 700, 156);
        addSolidTiles(strip, 5);
        QSignalSpy activated(&strip, &PictureStripWidget::pictureActivated);

        // A click on a tile that is not current activates it. The second click, on the now current
        // tile, activates it again, so clicks are not filtered by the current picture.
        QTest::mouseClick(&strip, Qt::LeftButton, {}, imageProbe(strip, 1));
        strip.setCurrentPicture(kFirstPictureId + 1);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, imageProbe(strip, 1));
        QCOMPARE(activatedIds(activated), (std::vector<PictureId>{kFirstPictureId + 1, kFirstPictureId + 1}));

        // Dragging across three tiles activates each once; wandering inside one, once.
        activated.clear();
        QTest::mousePress(&strip, Qt::LeftButton, {}, imageProbe(strip, 0));
        // At offset 0 the probe runs from x 68 to 324 in 8 px steps, crossing tiles 0, 1 and 2,
        // which start at 8, 136 and 264. Tile 0, where the press landed, must appear only once.
        for (int x = imageProbe(strip, 0).x(); x <= imageProbe(strip, 2).x(); x += 8) {
            QTest::mouseMove(&strip, QPoint(x, imageProbe(strip, 0).y()));
        }
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, imageProbe(strip, 2));
        QCOMPARE(activatedIds(activated),
                 (std::vector<PictureId>{kFirstPictureId, kFirstPictureId + 1, kFirstPictureId + 2}));

        activated.clear();
        QTest::mousePress(&strip, Qt::LeftButton, {}, imageProbe(strip, 3));
        for (const int dx : {10, -20, 15, -5, 30}) {
            QTest::mouseMove(&strip, imageProbe(strip, 3) + QPoint(dx, 0));
        }
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, imageProbe(strip, 3));
        QCOMPARE(activated.count(), 1);

        // Hovering and other buttons do nothing.
        activated.clear();
        QTest::mouseMove(&strip, imageProbe(strip, 4));
        QTest::mouseMove(&strip, imageProbe(strip, 0));
        QTest::mouseClick(&strip, Qt::RightButton, {}, imageProbe(strip, 2));
        // Tile 4 ends at x 639 and tile 5 starts at 648, so x 643 falls in the gap between them.
        QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(tileRect(strip, 4).right() + 4, 40));
        QCOMPARE(activated.count(), 0);
    }

    void thePositionLabelLeavesTheCaptionsOfAShortStripUncovered() {
        // Short enough that the tiles keep their least height and reach down to the timeline.
        constexpr int kShortHeight = 110;
        // Each strip is held in a unique_ptr because a QObject can be neither copied nor moved out
        // of the lambda.
        const auto stripOf = [](int tiles) {
            auto strip = std::make_unique<PictureStripWidget>();
            showSized(*strip, 700, kShortHeight);
            addSolidTiles(*strip, tiles);
            // The first picture keeps the knob on the bar's left edge whatever the count.
            strip->setCurrentPicture(kFirstPictureId);
            return strip;
        };
        // Both strips show the same six tiles; only the label's count differs, "6" against "7".
        const auto six = stripOf(6);
        const auto seven = stripOf(7);
        const QImage sixImage = grabImage(*six);
        const QImage sevenImage = grabImage(*seven);
        QCOMPARE(sixImage.size(), sevenImage.size());
        const QRect bar = timelineBar(*six);
        // Equal bars confirm that "6 / 6" and "7 / 7" measure the same, so any differing pixel
        // must come from the label's digits.
        QCOMPARE(timelineBar(*seven), bar);
        int labelPixels = 0;
        for (int y = 0; y < sixImage.height(); ++y) {
            for (int x = 0; x < sixImage.width(); ++x) {
                // The seventh tile would start at x 776, beyond the 700 px width. Both renders
                // therefore show the same six tiles, with the knob at the same place.
                if (sixImage.pixel(x, y) == sevenImage.pixel(x, y)) {
                    continue;
                }
                ++labelPixels;
                // Each differing pixel must lie right of the bar, within 8 px of its centre line,
                // and outside every tile. At height 110 the tiles end at y 87 and the bar starts
                // at 95.
                QVERIFY2(x > bar.right() && std::abs(y - bar.center().y()) <= 8,
                         qPrintable(QStringLiteral("label pixel at %1,%2").arg(x).arg(y)));
                for (int position = 0; position < 6; ++position) {
                    QVERIFY(!tileRect(*six, position).contains(x, y));
                }
            }
        }
        QVERIFY(labelPixels > 0);
        vexilo::test::saveScreenshot(sixImage, QStringLiteral("picture_strip_short_timeline_label.png"));
    }

    void scrubbingTheTimelineWalksEveryPicture() {
        PictureStripWidget strip;
        showSized(strip, 700, 156);
        addSolidTiles(strip, 7);
        QSignalSpy activated(&strip, &PictureStripWidget::pictureActivated);
        const QRect bar = timelineBar(strip);
        const int y = bar.top() + 4;

        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(bar.left(), y));
        // The sweep runs 10 px past the bar's right end, where the last picture must stay the
        // target. It steps 3 px so that every picture's stretch of the bar is passed over.
        for (int x = bar.left(); x <= bar.right() + 10; x += 3) {
            QTest::mouseMove(&strip, QPoint(x, bar.top() - 6));  // the hit band reaches 7 px above the bar
        }
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(bar.right() + 10, y));
        std::vector<PictureId> expected;
        for (int position = 0; position < 7; ++position) {
            expected.push_back(kFirstPictureId + position);
        }
        QCOMPARE(activatedIds(activated), expected);

        // A press on the bar activates the picture under it; moving back re-activates.
        activated.clear();
        // A press at the right end activates the last picture at once. The move to the left end
        // activates the first picture before the release.
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(bar.right(), y));
        QTest::mouseMove(&strip, QPoint(bar.left(), y));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(bar.left(), y));
        QCOMPARE(activatedIds(activated), (std::vector<PictureId>{kFirstPictureId + 6, kFirstPictureId}));
    }

    void scrollOffsetStaysWithinTheContent() {
        PictureStripWidget strip;
        showSized(strip, 600, 156);
        addSolidTiles(strip, 10);
        QSignalSpy activated(&strip, &PictureStripWidget::pictureActivated);
        // One notch moves 64 px, half of a 128 px tile step.
        wheel(strip, -120, 1);
        QCOMPARE(strip.scrollOffset(), 64);
        // Thirty small steps overshoot the end and stop at the clamp.
        wheel(strip, -1, 30);
        // The content is 10 tiles at 128 px plus the 8 px margin, 1288 px in all, so the largest
        // offset in a 600 px view is 688.
        QCOMPARE(strip.scrollOffset(), 10 * 128 + 8 - 600);
        QCOMPARE(strip.maximumScrollOffset(), 688);
        // Hierarchy nodes step 114 px, so the content shrinks to 1148 px and the mode switch
        // clamps the offset from 688 down to 548.
        strip.setStripMode(StripMode::ReferenceHierarchy);
        QCOMPARE(strip.scrollOffset(), 10 * 114 + 8 - 600);
        // One event of 480, four notches' worth, still moves only 64 px.
        wheel(strip, 480, 1);
        QCOMPARE(strip.scrollOffset(), 548 - 64);
        // Twenty steps back overshoot zero and clamp to it.
        wheel(strip, 120, 20);
        QCOMPARE(strip.scrollOffset(), 0);

        // Tiles under a scrolled view are still found where they are drawn.
        strip.setStripMode(StripMode::Thumbnails);
        // Back in thumbnails mode, three notches give offset 192. imageProbe subtracts that
        // offset, so the click lands on tile 3 as drawn, at x 260.
        wheel(strip, -120, 3);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, imageProbe(strip, 3));
        QCOMPARE(activatedIds(activated), (std::vector<PictureId>{kFirstPictureId + 3}));
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 3)), kTileColours[3], 2));
    }

    void keepsTheCurrentPictureInView() {
        PictureStripWidget strip;
        showSized(strip, 600, 156);
        addSolidTiles(strip, 10);
        strip.setCurrentPicture(kFirstPictureId + 9);
        // Scrolling forward to tile 9 puts its right edge (1279) plus the 8 px margin at the
        // view's right: 1279 + 8 - 600 = 687.
        QCOMPARE(strip.scrollOffset(), 9 * 128 + 8 + 119 - 600 + 8);
        strip.setCurrentPicture(kFirstPictureId + 1);
        // Scrolling back to tile 1 aligns its left edge, 136, with the 8 px margin: 136 - 8 = 128.
        QCOMPARE(strip.scrollOffset(), 128);
        strip.setCurrentPicture(kFirstPictureId);
        QCOMPARE(strip.scrollOffset(), 0);
        strip.setCurrentPicture(kFirstPictureId + 5);
        // From offset 0, tile 5 (648 to 767) is only partly visible, so the view moves just enough
        // to show its right edge plus the margin: 175.
        QCOMPARE(strip.scrollOffset(), 5 * 128 + 8 + 119 - 600 + 8);
        // A 1400 px view holds all 1288 px of content, so the offset clamps to 0.
        strip.resize(1400, 156);
        QCOMPARE(strip.scrollOffset(), 0);

        // clear drops the tiles, resets the scroll and forgets the current picture.
        strip.clear();
        QCOMPARE(strip.tileCount(), std::size_t{0});
        QCOMPARE(strip.scrollOffset(), 0);
        QCOMPARE(strip.currentPicture(), std::nullopt);
    }

    // The lanes this test expects follow each reference's index in the list modulo four: index 0
    // on lane 0, index 2 on lane 2, index 6 on lane 2 and index 12 on lane 0.
    void drawsTheReferenceHierarchyOfABPyramid() {
        PictureStripWidget strip;
        showHierarchy(strip, 1100, 9, 4);
        const std::vector<std::int32_t> pocs{0, 1, 2, 3, 4, 5, 6, 7, 8};
        // Decode order 0 8 4 2 1 3 6 5 7; the second half names its targets by POC only.
        const std::vector<TestReference> references{
            {8, 1, 0, 0},       {4, 1, 0, 0},       {4, 2, 8, 8},       {2, 1, 0, 0},
            {2, 2, 4, 4},       {1, 1, 0, 0},       {1, 2, 2, 2},       {3, 1, 2, 2},
            {3, 2, {}, 4},      {6, 1, {}, 4},      {6, 2, {}, 8},      {5, 1, {}, 4},
            {5, 2, {}, 6},      {7, 1, {}, 6},      {7, 2, {}, 8},
        };
        // Pictures 0 to 8 have POC equal to their index, so references named by POC resolve to the
        // same tiles as references named by id.
        strip.setAnalysis(documentOf(picturesUpTo(9), pocs, references));
        const QImage image = grabImage(strip);
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_b_pyramid_hierarchy.png"));

        const QRect node8 = nodeRect(strip, 8);
        // Arcs run from the referring node to its target. Picture 8's list 1 edge to picture 0 is
        // red, and picture 4's list 2 edge to picture 8 is blue.
        QVERIFY(arcDrawn(image, node8, nodeRect(strip, 0), 0, kL0Red));
        QVERIFY(arcDrawn(image, nodeRect(strip, 4), node8, 2, kL1Blue));
        // Index 6 is picture 1's list 2 reference to picture 2, named by id. Index 12 is picture
        // 5's list 2 reference to POC 6, named by POC only.
        QVERIFY(arcDrawn(image, nodeRect(strip, 1), nodeRect(strip, 2), 6 % 4, kL1Blue));
        QVERIFY(arcDrawn(image, nodeRect(strip, 5), nodeRect(strip, 6), 12 % 4, kL1Blue));
        // The current node is filled and outlined as current.
        QVERIFY(colourNear(image, nodeRect(strip, 4).topLeft() + QPoint(1, 22), kYellow, 10, 1));
        QVERIFY(!colourNear(image, nodeRect(strip, 3).topLeft() + QPoint(1, 22), kYellow, 40, 1));
    }

    void parallelEdgesUseFourLanes() {
        PictureStripWidget strip;
        showHierarchy(strip, 700, 2, 1);
        const std::vector<std::int32_t> pocs{0, 16};
        strip.setAnalysis(documentOf({0, 1}, pocs, {{1, 1, 0, 0}}));
        const QRect from = nodeRect(strip, 1);
        const QRect to = nodeRect(strip, 0);
        QImage image = grabImage(strip);
        // A single reference draws on lane 0 only, so lane 1 between the same nodes stays empty.
        QVERIFY(arcDrawn(image, from, to, 0, kL0Red));
        QVERIFY(!arcDrawn(image, from, to, 1, kL0Red));

        // Loading the same picture again replaces its edges rather than adding to them.
        strip.setAnalysis(documentOf({0, 1}, pocs, {{1, 1, 0, 0}}));
        image = grabImage(strip);
        QVERIFY(!arcDrawn(image, from, to, 1, kL0Red));

        // Five identical references fill lanes 0 to 3, with the fifth wrapping back to lane 0.
        strip.setAnalysis(documentOf({0, 1}, pocs, std::vector<TestReference>(5, TestReference{1, 1, 0, 0})));
        image = grabImage(strip);
        for (const int lane : {0, 1, 2, 3}) {
            QVERIFY2(arcDrawn(image, from, to, lane, kL0Red), qPrintable(QStringLiteral("lane %1").arg(lane)));
        }

        // clearAnalysis removes the arcs while the tiles remain.
        strip.clearAnalysis();
        image = grabImage(strip);
        QVERIFY(!arcDrawn(image, from, to, 0, kL0Red));
    }

    void boxesReferencesOutsideTheStrip() {
        PictureStripWidget strip;
        showHierarchy(strip, 700, 2, 1);
        // An L1 reference with neither target id nor POC, and one to a POC no tile has.
        strip.setAnalysis(documentOf({0, 1}, {0, 8}, {{1, 2, {}, {}}, {1, 1, {}, 40}}));
        const QImage image = grabImage(strip);
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_external_references.png"));

        const QRect node = nodeRect(strip, 1);
        const QColor background = strip.palette().color(QPalette::Base).darker(108);
        // Boxes stack below and to the right of the source node, one per unresolved reference,
        // each 158 by 22 px and 26 px apart, in reference order. The list 2 reference with no
        // target comes first, then the list 1 reference to POC 40.
        const QRect firstBox(node.right() + 12, node.bottom() + 8, 158, 22);
        const QRect secondBox = firstBox.translated(0, 26);
        // Each box is probed 4 px inside its right edge and 3 px down, and must show its list's
        // colour blended over the background at the helper's 42.
        QVERIFY(colourNear(image, firstBox.topRight() + QPoint(-4, 3), vexilo::test::blended(background, kL1Blue, 42),
                           3, 0));
        QVERIFY(colourNear(image, secondBox.topRight() + QPoint(-4, 3), vexilo::test::blended(background, kL0Red, 42),
                           3, 0));
        QVERIFY(!arcDrawn(image, node, nodeRect(strip, 0), 0, kL0Red));
    }

    void keepsThumbnailsWithinTheByteBudget() {
        constexpr std::int64_t kImageBytes = 120 * 68 * 4;
        PictureStripWidget strip;
        showSized(strip, 260, 156);  // tiles 0 and 1 in view
        // Room for exactly three 120 by 68 images.
        strip.setThumbnailByteBudget(3 * kImageBytes);
        // Picture 2 is listed as a B picture before its thumbnail arrives, so its tile has a type
        // to fall back on once its image is let go.
        vexilo::domain::PictureInfo bPicture;
        bPicture.id = kFirstPictureId + 2;
        bPicture.displayIndex = 2;
        bPicture.pictureType = vexilo::domain::PictureType::B;
        strip.addPictures({bPicture});
        addSolidTiles(strip, 3);
        (void)grabImage(strip);  // tiles 0 and 1 are shown, tile 2 is not
        strip.setThumbnail(solidThumbnail(kFirstPictureId + 3, 3, kTileColours[3]));
        // The total stays at exactly three images after the fourth arrives, and the tile whose
        // image was let go keeps its place.
        QCOMPARE(strip.thumbnailBytes(), 3 * kImageBytes);
        QCOMPARE(strip.tileCount(), std::size_t{4});

        QImage image = grabImage(strip);
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 0)), kTileColours[0], 2));
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 1)), kTileColours[1], 2));
        // Four notches scroll 256 px, bringing tiles 2 and 3 into view.
        wheel(strip, -120, 4);
        image = grabImage(strip);
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_thumbnail_let_go.png"));
        // Let go first, tile 2 shows its picture type instead; tile 3 kept its image.
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 2) + QPoint(-40, 0)), QColor(72, 112, 200), 2));
        QVERIFY(sameColour(image.pixelColor(imageProbe(strip, 3)), kTileColours[3], 2));

        // A zero budget lets every image go but keeps all four tiles.
        strip.setThumbnailByteBudget(0);
        QCOMPARE(strip.thumbnailBytes(), 0);
        QCOMPARE(strip.tileCount(), std::size_t{4});
    }

    // A tile whose thumbnail was let go asks for it once it is painted, once per loss, and the
    // answer shows where the user scrolled to, without the scroll jumping back to the current tile.
    void aTileWithoutItsThumbnailAsksForItOnceWhenInView() {
        PictureStripWidget strip;
        showSized(strip, 260, 156);  // tiles 0 and 1 in view
        addSolidTiles(strip, 6);
        strip.setCurrentPicture(kFirstPictureId);
        QSignalSpy wanted(&strip, &PictureStripWidget::thumbnailWanted);
        // Dropping the budget to zero and then restoring the default lets all six images go, so
        // every tile starts without a thumbnail.
        strip.setThumbnailByteBudget(0);
        strip.setThumbnailByteBudget(vexilo::kDefaultPictureStripThumbnailBudgetBytes);
        (void)grabImage(strip);
        // Only tiles 0 and 1 fit in a 260 px view, since tile 2 starts at 264, so exactly two
        // requests arrive, each carrying an id and a display index. The check polls rather than
        // assuming the requests arrive during the grab.
        QTRY_COMPARE(wanted.count(), 2);
        QCOMPARE(wanted.at(0).at(0).value<PictureId>(), kFirstPictureId);
        QCOMPARE(wanted.at(1).at(1).toLongLong(), 1);
        (void)grabImage(strip);
        // A second paint after a short wait must not repeat the requests.
        QTest::qWait(20);
        QCOMPARE(wanted.count(), 2);

        // Four notches scroll 256 px, so tiles 2 and 3 come into view and ask for their images.
        wheel(strip, -120, 4);
        const int scrolled = strip.scrollOffset();
        QVERIFY(scrolled > 0);
        (void)grabImage(strip);
        QTRY_VERIFY(wanted.count() > 2);
        const auto asked = wanted.last().at(0).value<PictureId>();
        const auto displayIndex = static_cast<int>(wanted.last().at(1).toLongLong());
        QCOMPARE(asked, kFirstPictureId + displayIndex);
        strip.restoreThumbnail(solidThumbnail(asked, static_cast<std::uint64_t>(displayIndex), kTileColours[9]));
        strip.restoreThumbnail(solidThumbnail(kFirstPictureId + 40, 40, kTileColours[9]));
        // restoreThumbnail leaves the scroll where the user put it, even though the current
        // picture is tile 0, now out of view.
        QCOMPARE(strip.scrollOffset(), scrolled);
        QCOMPARE(strip.tileCount(), std::size_t{6});  // a restore adds no tile
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, displayIndex)), kTileColours[9], 2));

        // Let go again, it asks again; answered at once within a budget too small for even one
        // image, each tile in view asks once, not at every paint the answers cause.
        QObject::connect(&strip, &PictureStripWidget::thumbnailWanted, &strip,
                         [&strip](PictureId pictureId, qint64 index) {
                             strip.restoreThumbnail(solidThumbnail(pictureId, static_cast<std::uint64_t>(index),
                                                                   kTileColours[8]));
                         });
        const qsizetype before = wanted.count();
        strip.setThumbnailByteBudget(0);
        (void)grabImage(strip);
        QTRY_VERIFY(wanted.count() > before);
        QTest::qWait(100);
        (void)grabImage(strip);
        QTest::qWait(100);
        // With a zero budget, each restored image is let go again at once, so the lambda's answers
        // would loop if a tile asked at every paint. With tiles 2 and 3 in view, the count must
        // stay at most 3.
        QVERIFY2(wanted.count() - before <= 3, qPrintable(QString::number(wanted.count() - before)));
        QCOMPARE(strip.thumbnailBytes(), 0);
    }

    // Tiles whose thumbnails the answers for others pushed out ask again once they come back
    // into view.
    void aTilePushedOutByAnotherTilesThumbnailAsksAgainInView()
    {
        constexpr std::int64_t kImageBytes = 120 * 68 * 4;
        PictureStripWidget strip;
        showSized(strip, 260, 156); // tiles 0 and 1 in view
        addSolidTiles(strip, 6);
        (void)grabImage(strip);
        // With six images held, a budget of two keeps the images of tiles 0 and 1, the last ones
        // painted, and lets the other four go.
        strip.setThumbnailByteBudget(2 * kImageBytes); // tiles 0 and 1, shown last, keep theirs
        QSignalSpy wanted(&strip, &PictureStripWidget::thumbnailWanted);
        QObject::connect(
            &strip, &PictureStripWidget::thumbnailWanted, &strip, [&strip](PictureId pictureId, qint64 index) {
                strip.restoreThumbnail(solidThumbnail(pictureId, static_cast<std::uint64_t>(index), kTileColours[8]));
            });
        // Offset 256 shows tiles 2 and 3. Both ask, and the lambda restores both images, whose
        // bytes push out the images of tiles 0 and 1.
        wheel(strip, -120, 4); // tiles 2 and 3 in view: theirs push out those of 0 and 1
        (void)grabImage(strip);
        QTRY_COMPARE(wanted.count(), 2);
        // Back at offset 0, tiles 0 and 1 ask again, because a tile asks once per loss and not
        // once in its lifetime. The third request is tile 0's.
        wheel(strip, 120, 4);
        (void)grabImage(strip);
        QTRY_COMPARE(wanted.count(), 4);
        QCOMPARE(wanted.at(2).at(0).value<PictureId>(), kFirstPictureId);
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 0)), kTileColours[8], 2));
    }

    // A listed picture has its tile at once, drawn as its picture type, which a later listing of
    // the same picture updates without a second tile; its thumbnail, when it comes, fills it.
    void listedPicturesHaveTheirTilesBeforeTheirThumbnails() {
        using vexilo::domain::PictureType;
        // 600 tiles at 128 px make 76808 px of content, far beyond the 260 px view.
        constexpr int kListed = 600;
        PictureStripWidget strip;
        showSized(strip, 260, 156);  // tiles 0 and 1 in view
        vexilo::domain::PictureInfoBatch listed;
        for (int position = 0; position < kListed; ++position) {
            vexilo::domain::PictureInfo picture;
            picture.id = kFirstPictureId + position;
            picture.displayIndex = position;
            // Only picture 0 has a type; every other picture is listed with PictureType::None.
            picture.pictureType = position == 0 ? PictureType::I : PictureType::None;
            listed.push_back(picture);
        }
        strip.addPictures(listed);
        QCOMPARE(strip.tileCount(), std::size_t{kListed});
        const QColor kI(196, 84, 60);
        const QColor kP(64, 150, 96);
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 0) + QPoint(-40, 0)), kI, 2));

        // Listing picture 1 again with type P updates its existing tile rather than adding one.
        vexilo::domain::PictureInfo typed = listed[1];
        typed.pictureType = PictureType::P;
        strip.addPictures({typed});
        QCOMPARE(strip.tileCount(), std::size_t{kListed});
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 1) + QPoint(-40, 0)), kP, 2));

        strip.setThumbnail(solidThumbnail(kFirstPictureId + 1, 1, kTileColours[4]));
        QCOMPARE(strip.tileCount(), std::size_t{kListed});
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 1)), kTileColours[4], 2));
        // Making the last listed picture current scrolls to it, although no thumbnail has arrived
        // for it.
        strip.setCurrentPicture(kFirstPictureId + kListed - 1);
        QVERIFY2(strip.scrollOffset() > 0, "the last listed picture is reached before its thumbnail");
    }

    // Ids need not count the pictures from zero: an id that arrives long before its neighbours,
    // one below zero and one far beyond the rest keep their type and their place.
    void picturesOfAnyIdKeepTheirTypeAndPlace() {
        using vexilo::domain::PictureType;
        constexpr int kOrdinals = 5000;
        constexpr PictureId kHugeId = 5'000'000'000'000;
        struct Picture {
            PictureId id;
            std::int64_t displayIndex;
            PictureType type;
        };
        // Picture 9000 comes first with display index 0, although its id is far above those that
        // follow.
        std::vector<Picture> pictures = {{9000, 0, PictureType::I}};
        for (int ordinal = 0; ordinal < kOrdinals; ++ordinal) {
            // Ordinals 0 to 4999 take display indices 10 to 5009, which leaves 1 to 9 free for the
            // late arrivals.
            pictures.push_back({ordinal, 10 + ordinal, PictureType::B});
        }
        // These arrive after 5000 others yet take display indices 1, 2 and 3. Their ids show that
        // ids need not be small or near the picture count.
        pictures.insert(pictures.end(), {{12000, 1, PictureType::P}, {-5, 2, PictureType::P}, {kHugeId, 3, PictureType::I}});

        PictureStripWidget strip;
        showSized(strip, 600, 156);
        strip.setThumbnailByteBudget(0);  // every tile shows its type
        for (const Picture& picture : pictures) {
            vexilo::domain::PictureInfo info;
            info.id = picture.id;
            info.displayIndex = picture.displayIndex;
            info.pictureType = picture.type;
            strip.addPictures({info});
            strip.setThumbnail(
                solidThumbnail(picture.id, static_cast<std::uint64_t>(picture.displayIndex), kTileColours[0]));
        }
        QCOMPARE(strip.tileCount(), pictures.size());
        const QColor kI(196, 84, 60);
        const QColor kP(64, 150, 96);
        const QColor kB(72, 112, 200);
        QImage image = grabImage(strip);
        int position = 0;
        // Sorted by display index, the first five tiles are 9000 (I), 12000 (P), -5 (P), kHugeId
        // (I) and ordinal 0 (B).
        for (const QColor& expected : {kI, kP, kP, kI, kB}) {
            QVERIFY2(sameColour(image.pixelColor(imageProbe(strip, position) + QPoint(-40, 0)), expected, 2),
                     qPrintable(QStringLiteral("tile %1").arg(position)));
            ++position;
        }

        // Ordinal k sits at position 4 + k, after the four early pictures, so id 4000 is at
        // position 4004. Its right edge plus the margin is aligned with the view's right edge, as
        // in the in-view test.
        strip.setCurrentPicture(4000);
        QCOMPARE(strip.scrollOffset(), (4 + 4000) * 128 + 8 + 119 - 600 + 8);
        // kHugeId is at position 3, behind the view, so its left edge at 392 is aligned with the
        // margin: 392 - 8 = 384.
        strip.setCurrentPicture(kHugeId);
        QCOMPARE(strip.scrollOffset(), 3 * 128);
        strip.setCurrentPicture(9000);
        QCOMPARE(strip.scrollOffset(), 0);

        strip.clear();
        vexilo::domain::PictureInfo again;
        again.id = 9000;
        again.pictureType = PictureType::P;
        strip.addPictures({again});
        strip.setThumbnail(solidThumbnail(9000, 0, kTileColours[0]));
        QVERIFY(sameColour(grabImage(strip).pixelColor(imageProbe(strip, 0) + QPoint(-40, 0)), kP, 2));
    }

    void screenshotsOfADecodedStream() {
        const auto pictures = vexilo::test::decodeTestClip("main_420_8bit_gop8.hevc");
        QVERIFY(!pictures.empty());
        PictureStripWidget strip;
        showSized(strip, 1100, 156);
        for (const auto& picture : pictures) {
            strip.setThumbnail(vexilo::test::thumbnailOf(picture));
        }
        QCOMPARE(strip.tileCount(), pictures.size());
        strip.setCurrentPicture(pictures[3].picture.id);
        QImage image = grabImage(strip);
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_thumbnails.png"));
        // The first picture of the clip is not the background.
        QVERIFY(!sameColour(image.pixelColor(imageProbe(strip, 0)),
                            strip.palette().color(QPalette::Base).darker(108), 8));

        // The clip's pyramid (GOP of 8, three B pictures) over its first nine pictures.
        std::vector<std::int32_t> pocs;
        // One POC per decoded picture. documentOf reads pocs for indices 0 to 9, so the clip must
        // yield at least ten pictures.
        for (std::size_t index = 0; index < pictures.size(); ++index) {
            pocs.push_back(static_cast<std::int32_t>(index));
        }
        // The last reference, from picture 9 to POC 3, is marked Unavailable.
        std::vector<TestReference> references{{4, 1, 0, 0}, {4, 2, 8, 8}, {2, 1, 0, 0}, {2, 2, 4, 4},
                                              {6, 1, 4, 4}, {6, 2, 8, 8}, {1, 1, 0, 0}, {3, 2, 4, 4},
                                              {8, 1, 0, 0}, {9, 1, {}, 3, analysis::ReferenceStatus::Unavailable}};
        analysis::StreamAnalysis document = documentOf(picturesUpTo(10), pocs, references);
        // documentOf assigns the ids kFirstPictureId + index. These loops swap each one for the id
        // of the decoded picture at that index, so the analysis names the tiles set above.
        for (auto& summary : document.pictures) {
            summary.pictureId = static_cast<std::uint64_t>(pictures[summary.pictureId.value() - kFirstPictureId].picture.id);
        }
        for (auto& slice : document.slices) {
            slice.pictureId = static_cast<std::uint64_t>(pictures[slice.pictureId.value() - kFirstPictureId].picture.id);
        }
        for (auto& reference : document.referencePictures) {
            if (reference.targetPictureId) {
                reference.targetPictureId =
                    static_cast<std::uint64_t>(pictures[*reference.targetPictureId - kFirstPictureId].picture.id);
            }
        }
        // The mode is switched and the strip made 240 px tall before the analysis is set, which
        // gives the hierarchy room above its nodes.
        strip.setStripMode(StripMode::ReferenceHierarchy);
        strip.resize(1100, 240);
        strip.setAnalysis(document);
        image = grabImage(strip);
        vexilo::test::saveScreenshot(image, QStringLiteral("picture_strip_reference_hierarchy.png"));
    }
};

VEXILO_QT_TEST(PictureStripWidgetTest)
#include "PictureStripWidgetTest.moc"
