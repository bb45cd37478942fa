/*
 * Exercises ComparePicturePairModel, a table model that pairs the pictures of two streams, A and
 * B, row by row. It can also line them up against a reference YUV source and fill PSNR and winner
 * cells from an application::QualityResultStore. The helpers in the anonymous namespace build
 * picture batches, reference sources and metrics. Each slot feeds these through setPictures,
 * setReferenceYuvSource and setQualityResultStore in turn, then reads cells with rowText or data
 * and counts dataChanged, rowsInserted and modelReset with QSignalSpy. Together the slots pin the
 * 15-column layout, the row-count rules and which updates repaint rows in place instead of
 * resetting.
 */
#include "vexilo/models/ComparePicturePairModel.h"

#include "ModelTestSupport.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace vexilo;
using vexilo::test::columnTexts;
using vexilo::test::rowText;

namespace {

domain::PictureInfoBatch pictures(int count, domain::PictureId firstId, std::int32_t bitDepth = 8) {
    domain::PictureInfoBatch batch;
    for (int index = 0; index < count; ++index) {
        domain::PictureInfo info;
        info.id = firstId + index;
        info.displayIndex = index;
        info.poc = 2 * index;
        info.pictureType = index == 0 ? domain::PictureType::I : domain::PictureType::B;
        info.width = 1920;
        info.height = 1080;
        info.bitDepth = bitDepth;
        batch.push_back(info);
    }
    return batch;
}

// What a quality run reports for one pair, stored as the service stores it.
void storePair(application::QualityResultStore& store, std::int64_t frameIndex,
               const std::optional<media::FrameQualityMetrics>& metricsA,
               const std::optional<media::FrameQualityMetrics>& metricsB) {
    application::QualityPairResult result;
    result.frameIndex = frameIndex;
    result.metricsA = metricsA;
    result.metricsB = metricsB;
    // A one-element batch, so each call reaches any model following this store as a single
    // notification.
    store.store({result});
}

// The tests read frameOffset as the reference frame shown beside row 0 and matchedFrames as how
// many rows the reference can cover.
domain::ReferenceYuvSource reference(std::uint64_t frames, std::int64_t offset, domain::ReferenceYuvLayout layout) {
    domain::ReferenceYuvSource source;
    source.width = 1920;
    source.height = 1080;
    source.layout = layout;
    source.frameOffset = offset;
    source.matchedFrames = frames;
    return source;
}

// Only the Y and all-planes entries are marked Available; every other plane keeps its default
// status.
media::FrameQualityMetrics metricsWithPsnr(double psnrY, double psnrAll) {
    media::FrameQualityMetrics metrics;
    metrics.y.status = media::QualityMetricStatus::Available;
    metrics.y.psnr = psnrY;
    metrics.all.status = media::QualityMetricStatus::Available;
    metrics.all.psnr = psnrAll;
    return metrics;
}

}  // namespace

class ComparePicturePairModelTest : public QObject {
    Q_OBJECT

private slots:
    void withoutReferenceEveryMetricSaysNoRef() {
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(pictures(10, 100), pictures(5, 200));
        // Ten A pictures and five B pictures give ten rows, so the longer stream sets the row
        // count when there is no reference.
        QCOMPARE(model.rowCount(), 10);
        // Column 14 is the winner; columns 10 to 13 hold the A and B PSNR cells, as the later
        // slots show.
        QCOMPARE(model.columnCount(), 15);
        QCOMPARE(model.headerData(14, Qt::Horizontal).toString(), QStringLiteral("Winner"));
        // Column 1 is the reference frame and reads N/A when no reference is set.
        QCOMPARE(rowText(model, 0), QStringLiteral("0 | N/A | 0 | 0 | 0 | 0 | I | I | 1920 x 1080 | matched | "
                                                   "No ref | No ref | No ref | No ref | No ref"));
        // Rows past the end of B report "B missing" in the status column (column 9).
        for (int row = 5; row < 10; ++row) {
            QCOMPARE(model.data(model.index(row, 9)).toString(), QStringLiteral("B missing"));
        }
        QCOMPARE(model.pictureIdAAt(7), std::optional<domain::PictureId>(107));
        QVERIFY(!model.pictureIdBAt(7).has_value());
        QVERIFY(model.pairAt(-1) == nullptr);
        QVERIFY(model.pairAt(10) == nullptr);
        // Frame index 9 maps to row 9, and an index with no row maps to -1.
        QCOMPARE(model.rowForFrameIndex(9), 9);
        QCOMPARE(model.rowForFrameIndex(10), -1);
    }

    void referenceLongerThanTheStreams() {
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(pictures(10, 100), pictures(10, 200));
        model.setReferenceYuvSource(reference(12, 3, domain::ReferenceYuvLayout::I420));
        // A reference that matches 12 frames outgrows the 10-picture streams, so two extra rows
        // appear.
        QCOMPARE(model.rowCount(), 12);
        // Row 10 has no pictures, so only the reference frame (10 + offset 3 = 13) and the
        // reference size remain.
        QCOMPARE(rowText(model, 10), QStringLiteral("10 | 13 | N/A | N/A | N/A | N/A | N/A | N/A | Ref 1920 x 1080 | "
                                                    "unavailable | Missing | Missing | Missing | Missing | N/A"));
        // Row 11 shows reference frame 11 + 3 = 14.
        QCOMPARE(model.data(model.index(11, 1)).toString(), QStringLiteral("14"));
        QCOMPARE(model.data(model.index(0, 9)).toString(), QStringLiteral("matched"));
        // With a reference but no store, metric cells read N/A rather than "No ref".
        QCOMPARE(model.data(model.index(0, 10)).toString(), QStringLiteral("N/A"));

        model.setReferenceYuvSource(reference(8, 0, domain::ReferenceYuvLayout::I420));
        // Shrinking the reference to 8 frames drops the row count back to the streams' 10.
        QCOMPARE(model.rowCount(), 10);
        // Row 9 lies beyond the 8 matched reference frames.
        QCOMPARE(model.data(model.index(9, 9)).toString(), QStringLiteral("reference missing"));
        QCOMPARE(model.data(model.index(9, 10)).toString(), QStringLiteral("Ref missing"));
    }

    void referenceFormatAndSizes() {
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(pictures(1, 1), pictures(1, 2));
        model.setReferenceYuvSource(reference(1, 0, domain::ReferenceYuvLayout::I010));
        // An I010 reference against 8-bit pictures is a format mismatch, yet the size column stays
        // a single size because all sizes agree.
        QCOMPARE(model.data(model.index(0, 9)).toString(), QStringLiteral("reference format mismatch"));
        QCOMPARE(model.data(model.index(0, 8)).toString(), QStringLiteral("1920 x 1080"));

        auto small = pictures(1, 2);
        small.front().width = 1280;
        small.front().height = 720;
        model.setPictures(pictures(1, 1), small);
        // Once the sizes differ, the size column names each source's size.
        QCOMPARE(model.data(model.index(0, 8)).toString(), QStringLiteral("Ref 1920 x 1080 / A 1920 x 1080 / B 1280 x 720"));
        model.setReferenceYuvSource(std::nullopt);
        // Without a reference the status falls back to the A/B comparison, which reports a size
        // mismatch.
        QCOMPARE(model.data(model.index(0, 8)).toString(), QStringLiteral("A 1920 x 1080 / B 1280 x 720"));
        QCOMPARE(model.data(model.index(0, 9)).toString(), QStringLiteral("size mismatch"));
        // The third argument gives B a bit depth of 10 against A's 8.
        model.setPictures(pictures(1, 1), pictures(1, 2, 10));
        QCOMPARE(model.data(model.index(0, 9)).toString(), QStringLiteral("bit-depth mismatch"));
        model.setPictures({}, small);
        QCOMPARE(model.data(model.index(0, 9)).toString(), QStringLiteral("A missing"));
        model.setReferenceYuvSource(reference(1, 0, domain::ReferenceYuvLayout::I420));
        // With only one stream present, its size is labelled "Enc".
        QCOMPARE(model.data(model.index(0, 8)).toString(), QStringLiteral("Ref 1920 x 1080 / Enc 1280 x 720"));
    }

    void metricsTiesAndStatuses() {
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(pictures(3, 1), pictures(3, 11));
        model.setReferenceYuvSource(reference(3, 0, domain::ReferenceYuvLayout::I420));
        application::QualityResultStore store;
        model.setQualityResultStore(&store);
        // The spy starts after the store is attached, so it only counts notifications from stored
        // results.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        storePair(store, 0, metricsWithPsnr(40.0, 41.004), metricsWithPsnr(39.0, 41.000));
        QCOMPARE(changed.count(), 1);
        // One stored pair repaints one rectangle, from the row's first metric column (10) to its
        // winner column (14).
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 10));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(0, 14));
        // A's all-planes PSNR of 41.004 against B's 41.000 counts as a tie, even though Y differs
        // by 1 dB.
        QCOMPARE(rowText(model, 0).section(" | ", 10), QStringLiteral("40.00 | 41.00 | 39.00 | 41.00 | Tie"));
        storePair(store, 0, metricsWithPsnr(40.0, 41.006), metricsWithPsnr(39.0, 41.000));
        // At 41.006 against 41.000 the all-planes difference now decides for A.
        QCOMPARE(model.data(model.index(0, 14)).toString(), QStringLiteral("A"));

        const double infinity = std::numeric_limits<double>::infinity();
        storePair(store, 1, metricsWithPsnr(infinity, infinity), metricsWithPsnr(infinity, infinity));
        QCOMPARE(rowText(model, 1).section(" | ", 10), QStringLiteral("inf | inf | inf | inf | Tie"));
        storePair(store, 1, metricsWithPsnr(30, 30), metricsWithPsnr(infinity, infinity));
        // An infinite PSNR beats 30, so B wins.
        QCOMPARE(model.data(model.index(1, 14)).toString(), QStringLiteral("B"));

        auto unavailable = metricsWithPsnr(1, 1);
        unavailable.all.status = media::QualityMetricStatus::FormatMismatch;
        storePair(store, 2, metricsWithPsnr(35, 35), unavailable);
        // B's all-planes metric is unavailable, so only A can be ranked and the winner reads "A
        // only".
        QCOMPARE(rowText(model, 2).section(" | ", 10), QStringLiteral("35.00 | 35.00 | 1.00 | Format mismatch | A only"));
        storePair(store, 2, std::nullopt, std::nullopt);
        // Storing a pair with no metrics on either side empties the row's metric cells back to
        // N/A.
        QCOMPARE(rowText(model, 2).section(" | ", 10), QStringLiteral("N/A | N/A | N/A | N/A | N/A"));

        const int changesSoFar = static_cast<int>(changed.count());
        // Frame 7 has no row, so storing it neither notifies nor adds rows.
        storePair(store, 7, metricsWithPsnr(1, 1), std::nullopt);
        QCOMPARE(changed.count(), changesSoFar);
        QCOMPARE(model.rowCount(), 3);
        // A rebuild keeps reading the store; emptying the store empties every metric cell.
        model.setPictures(pictures(3, 1), pictures(3, 11));
        QCOMPARE(model.data(model.index(0, 14)).toString(), QStringLiteral("A"));
        store.clear();
        // Clearing the store sends exactly one more dataChanged.
        QCOMPARE(changed.count(), changesSoFar + 1);
        QCOMPARE(columnTexts(model, 14), QStringList({"N/A", "N/A", "N/A"}));
    }

    // A batch of stored pairs is announced as one span of rows, whatever order it names them
    // in; a model given another store stops following the first one.
    void picturesArrivingOnEitherSideKeepTheRowsInPlace() {
        // Streams that are still opening grow in batches: each batch adds rows or fills the
        // other side's rows without a reset, and ends where one whole build of the lists ends.
        const domain::PictureInfoBatch allA = pictures(12, 100);
        const domain::PictureInfoBatch allB = pictures(9, 200);
        ComparePicturePairModel grown;
        grown.setReferenceYuvSource(reference(10, 0, domain::ReferenceYuvLayout::I420));
        QSignalSpy resets(&grown, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&grown, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&grown, &QAbstractItemModel::dataChanged);
        const auto firstOf = [](const domain::PictureInfoBatch& all, std::size_t count) {
            return domain::PictureInfoBatch(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        };
        // Three growth steps: A grows first, then B catches up. A false return goes with no reset,
        // since the true return below comes with one.
        for (const auto& [countA, countB] : {std::pair{4U, 0U}, {12U, 2U}, {12U, 9U}}) {
            QVERIFY(!grown.setPictures(firstOf(allA, countA), firstOf(allB, countB)));
        }
        QCOMPARE(resets.count(), 0);
        QVERIFY(!inserted.isEmpty());
        QVERIFY(!changed.isEmpty());

        ComparePicturePairModel built;
        built.setReferenceYuvSource(reference(10, 0, domain::ReferenceYuvLayout::I420));
        built.setPictures(allA, allB);
        // The grown model must match one built in a single call, row for row.
        QCOMPARE(grown.rowCount(), built.rowCount());
        for (int row = 0; row < built.rowCount(); ++row) {
            QCOMPARE(rowText(grown, row), rowText(built, row));
        }

        QVERIFY2(grown.setPictures(pictures(3, 500), allB), "a new A stream rebuilds every row");
        QCOMPARE(resets.count(), 1);
        // After the rebuild, 3 A pictures, 9 B pictures and a 10-frame reference give 10 rows.
        QCOMPARE(grown.rowCount(), 10);
    }

    // The analysis learns a picture's POC and type after its row is made (the analyzer road's
    // frames carry no POC): the rows of the pictures it refined, on either side and anywhere in
    // the lists, show the new values in place.
    void picturesRefinedByTheirAnalysisUpdateTheirRowsInPlace() {
        domain::PictureInfoBatch a = pictures(6, 100);
        domain::PictureInfoBatch b = pictures(6, 200);
        for (domain::PictureInfo& picture : a) {
            // Clearing A's POCs makes column 4 read N/A until they are refined.
            picture.poc.reset();
        }
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(a, b);
        QCOMPARE(model.index(3, 4).data().toString(), QStringLiteral("N/A"));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        a[3].poc = 6;
        b[2].pictureType = domain::PictureType::P;
        // Changing only picture fields in rows that already exist must not reset the model.
        QVERIFY(!model.setPictures(a, b));
        QCOMPARE(resets.count(), 0);
        // The two refined pictures sit in different rows (3 and 2), which gives two notifications.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.index(3, 4).data().toString(), QStringLiteral("6"));
        QCOMPARE(model.index(2, 7).data().toString(), QStringLiteral("P"));
        QCOMPARE(model.pairAt(3)->pocA, std::optional<std::int32_t>(6));
    }

    void aStoredBatchRepaintsOneSpanOfRows() {
        ComparePicturePairModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setPictures(pictures(4, 1), pictures(4, 11));
        model.setReferenceYuvSource(reference(4, 0, domain::ReferenceYuvLayout::I420));
        application::QualityResultStore store;
        model.setQualityResultStore(&store);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Frames 2 and 1 are out of order, and frame 9 has no row.
        std::vector<application::QualityPairResult> batch(3);
        batch[0].frameIndex = 2;
        batch[1].frameIndex = 1;
        batch[2].frameIndex = 9;  // no row
        batch[0].metricsA = metricsWithPsnr(30, 30);
        store.store(std::move(batch));
        QCOMPARE(changed.count(), 1);
        // The single span runs from the lowest affected row's first metric cell to the highest
        // affected row's winner cell; frame 9 is ignored.
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 10));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, 14));
        QCOMPARE(model.data(model.index(2, 11)).toString(), QStringLiteral("30.00"));
        // The model hands out the store's own entry for a row, and a null pointer where the store
        // has none.
        QCOMPARE(model.qualityResultAt(2), store.find(2));
        QCOMPARE(model.qualityResultAt(0), nullptr);

        application::QualityResultStore other;
        model.setQualityResultStore(&other);
        // After switching stores, cells read the new, empty store.
        QCOMPARE(model.data(model.index(2, 11)).toString(), QStringLiteral("N/A"));
        const int changesSoFar = static_cast<int>(changed.count());
        storePair(store, 3, metricsWithPsnr(1, 1), std::nullopt);
        // Writes to the old store are no longer followed.
        QCOMPARE(changed.count(), changesSoFar);
    }

    void statusTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("backend") << 1 << "Backend unavailable";
        QTest::newRow("no reference") << 2 << "No ref";
        QTest::newRow("reference frame") << 3 << "Ref missing";
        QTest::newRow("encoded frame") << 4 << "Enc missing";
        QTest::newRow("format") << 5 << "Format mismatch";
        QTest::newRow("layout") << 6 << "Unsupported";
        QTest::newRow("compute") << 7 << "Error";
        // An integer beyond the named statuses still maps to "Error".
        QTest::newRow("beyond") << 200 << "Error";
    }
    void statusTexts() {
        QFETCH(int, status);
        QFETCH(QString, text);
        ComparePicturePairModel model;
        model.setPictures(pictures(1, 1), pictures(1, 2));
        model.setReferenceYuvSource(reference(1, 0, domain::ReferenceYuvLayout::I420));
        auto metrics = metricsWithPsnr(30, 30);
        // Only the Y status changes, which is why column 11 (A's all-planes PSNR) still shows
        // 30.00.
        metrics.y.status = static_cast<media::QualityMetricStatus>(status);
        application::QualityResultStore store;
        model.setQualityResultStore(&store);
        storePair(store, 0, metrics, metrics);
        QCOMPARE(model.data(model.index(0, 10)).toString(), text);
        QCOMPARE(model.data(model.index(0, 11)).toString(), QStringLiteral("30.00"));
    }
};

VEXILO_QT_TEST(ComparePicturePairModelTest)
#include "ComparePicturePairModelTest.moc"
