/*
 * Drives StreamStatisticsModel through its three inputs (stream info, batches of decoded pictures
 * and an analysis document) and reads back its two-level tree of named sections and named rows.
 * Column 0 holds each label, column 1 the value, column 2 a share of the total and column 3 an
 * availability note. The documents are either built by hand or written by the real worker into a
 * temporary cache. The last test sums what each picture's own document says and expects the
 * stream-level document to give the same totals. Every test attaches a QAbstractItemModelTester,
 * so any reset or row change that breaks the model contract also fails the test.
 */
#include "AnalyzedStreamFixture.h"

#include "vexilo/models/StreamStatisticsModel.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <optional>

using vexilo::StreamStatisticsModel;
using namespace vexilo::analysis;
using vexilo::domain::PictureInfo;
using DecodedType = vexilo::domain::PictureType;

namespace {

// The row of a section (by name) and, below it, the row of a value (by name); invalid when absent.
QModelIndex rowNamed(const StreamStatisticsModel& model, const QString& section, const QString& name = {}) {
    // Only two levels are searched. A section that matches but lacks the named child does not end
    // the search: later top-level rows with the same section name are still tried before an
    // invalid index is returned.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex sectionIndex = model.index(row, 0);
        if (sectionIndex.data().toString() != section) {
            continue;
        }
        if (name.isEmpty()) {
            return sectionIndex;
        }
        for (int child = 0; child < model.rowCount(sectionIndex); ++child) {
            const QModelIndex childIndex = model.index(child, 0, sectionIndex);
            if (childIndex.data().toString() == name) {
                return childIndex;
            }
        }
    }
    return {};
}

// An invalid row gives an invalid sibling and so an empty string. This lets a missing row compare
// equal to QString() instead of crashing the test.
QString column(const QModelIndex& row, int column) { return row.siblingAtColumn(column).data().toString(); }

// frameCount is 0, so the "frames" rows in the test start at 0 and change only as pictures are
// appended.
vexilo::domain::StreamInfo streamInfo() {
    vexilo::domain::StreamInfo info;
    info.codecName = "hevc";
    info.width = 1920;
    info.height = 1080;
    info.bitDepth = 10;
    info.pixelFormatName = "yuv420p10le";
    info.frameCount = 0;
    return info;
}

// Only the decoded type is set; the frame counts by type need nothing else.
PictureInfo picture(DecodedType type) {
    PictureInfo info;
    info.pictureType = type;
    return info;
}

// The coded height 1088 differs from the display height 1080, so the two resolution rows can be
// told apart. levelIdc 93 is shown as "3.1" (93 / 30). chromaFormatIdc 5 lies outside the known
// formats and is shown as "Unknown (5)". There is no PPS, so every PPS-based row reads N/A. The
// three P slices with QP 30, 26 and 33 give min 26, max 33 and an average of 89 / 3 ≈ 29.7.
StreamAnalysis documentWithSps() {
    StreamAnalysis document;
    document.profile = StreamProfile::Main10;
    document.width = 1920;
    document.height = 1088;
    ParameterSetInfo sps;
    sps.kind = ParameterSetKind::Sps;
    sps.levelIdc = 93;
    sps.chromaFormatIdc = 5;
    sps.sampleAdaptiveOffsetEnabled = true;
    document.parameterSets = {sps};
    // Each QP is written as std::int16_t, so the braced list deduces one element type that matches
    // SliceInfo::sliceQp.
    for (const std::int16_t qp : {std::int16_t{30}, std::int16_t{26}, std::int16_t{33}}) {
        SliceInfo slice;
        slice.type = SliceType::P;
        slice.sliceQp = qp;
        document.slices.push_back(slice);
    }
    return document;
}

}  // namespace

class StreamStatisticsModelTest : public QObject {
    Q_OBJECT

private slots:
    // Without stream info or an analysis, the model shows one placeholder row. An empty batch and
    // clearing an analysis that was never set cause no reset. A real picture does reset the model,
    // yet the placeholder stays, so pictures alone do not open a project.
    void startsWithNoProjectAndIgnoresPicturesAlone() {
        StreamStatisticsModel model;
        // The tester checks the model's invariants after every change and reports a breach as a
        // QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("No project opened"));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.appendPictures({});
        model.clearStreamAnalysis();
        QCOMPARE(resets.count(), 0);
        model.appendPictures({picture(DecodedType::I)});
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("No project opened"));
    }

    void framesCountDecodedPicturesByType() {
        StreamStatisticsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStreamInfo(streamInfo());
        QCOMPARE(column(rowNamed(model, "frames", "total"), 1), QStringLiteral("0"));
        // With zero pictures the share has no value at all: the permille role is invalid and
        // column 2 is empty, so nothing divides by zero.
        QVERIFY(!rowNamed(model, "frames", "I").data(StreamStatisticsModel::kPercentPermilleRole).isValid());
        QCOMPARE(column(rowNamed(model, "frames", "I"), 2), QString());

        model.appendPictures({picture(DecodedType::I), picture(DecodedType::P)});
        model.appendPictures({picture(DecodedType::P)});
        QCOMPARE(column(rowNamed(model, "frames", "total"), 1), QStringLiteral("3"));
        // Shares are out of 3 pictures. 1/3 is shown as "33.3%" and 2/3 as "66.7%". Types with no
        // pictures read "0.0%" once the total is nonzero.
        QCOMPARE(column(rowNamed(model, "frames", "I"), 2), QStringLiteral("33.3%"));
        QCOMPARE(column(rowNamed(model, "frames", "P"), 2), QStringLiteral("66.7%"));
        QCOMPARE(column(rowNamed(model, "frames", "B"), 2), QStringLiteral("0.0%"));
        QCOMPARE(column(rowNamed(model, "frames", "Unknown"), 2), QStringLiteral("0.0%"));
        // The permille role truncates rather than rounds: 2 × 1000 / 3 gives 666, while the text
        // shows 66.7%.
        QCOMPARE(rowNamed(model, "frames", "P").data(StreamStatisticsModel::kPercentPermilleRole).toInt(), 666);

        QCOMPARE(column(rowNamed(model, "stream", "resolution"), 1), QStringLiteral("1920 x 1080"));
        // Stream info alone leaves the analysis-only rows marked "unavailable" in column 3, and
        // the analysis index row asks the user to run the analysis.
        QCOMPARE(column(rowNamed(model, "stream", "profile"), 3), QStringLiteral("unavailable"));
        QCOMPARE(column(rowNamed(model, "bitstream index", "analysis index"), 1), QStringLiteral("Run Analyze Stream"));
        // Value cells are right-aligned and vertically centred, while the label cell gives no
        // alignment role at all.
        QCOMPARE(rowNamed(model, "stream", "codec").siblingAtColumn(1).data(Qt::TextAlignmentRole).toInt(),
                 static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!rowNamed(model, "stream", "codec").data(Qt::TextAlignmentRole).isValid());
    }

    // Only setStreamAnalysis is called here, so every row below comes from the document: the first
    // SPS, no PPS and three P slices.
    void analysisRowsReadTheFirstSpsAndPps() {
        StreamStatisticsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStreamAnalysis(documentWithSps());

        QCOMPARE(column(rowNamed(model, "stream", "profile"), 1), QStringLiteral("Main 10"));
        QCOMPARE(column(rowNamed(model, "stream", "level / tier"), 1), QStringLiteral("3.1 / N/A"));
        QCOMPARE(column(rowNamed(model, "stream", "chroma format"), 1), QStringLiteral("Unknown (5)"));
        QCOMPARE(column(rowNamed(model, "stream", "coded resolution"), 1), QStringLiteral("1920 x 1088"));
        QCOMPARE(column(rowNamed(model, "qp", "slice QP"), 1), QStringLiteral("min 26 / max 33 / avg 29.7"));
        QCOMPARE(column(rowNamed(model, "bitstream index", "P slice segments"), 2), QStringLiteral("100.0%"));
        // In the bitstream index, a slice type with no slices has no row. The frames section
        // instead keeps a "0.0%" row for every type.
        QVERIFY(!rowNamed(model, "bitstream index", "I slice segments").isValid());
        QCOMPARE(column(rowNamed(model, "coding tools", "SAO"), 1), QStringLiteral("Enabled"));
        QCOMPARE(column(rowNamed(model, "coding tools", "temporal MVP"), 3), QStringLiteral("unavailable"));
        for (const char* ppsRow : {"tiles", "tile columns", "tile rows", "WPP", "dependent slices", "output flag present"}) {
            QCOMPARE(column(rowNamed(model, "coding tools", ppsRow), 1), QStringLiteral("N/A"));
            QCOMPARE(column(rowNamed(model, "coding tools", ppsRow), 3), QStringLiteral("unavailable"));
        }
        QCOMPARE(column(rowNamed(model, "syntax bit allocation", "syntax element bit cost"), 1),
                 QStringLiteral("Requires analyzer schema extension"));

        // Each slice loses its QP but the slices stay, so the range becomes N/A while the count
        // still shows all 3 slices.
        StreamAnalysis withoutQp = documentWithSps();
        for (SliceInfo& slice : withoutQp.slices) {
            slice.sliceQp.reset();
        }
        model.setStreamAnalysis(withoutQp);
        QCOMPARE(column(rowNamed(model, "qp", "slice QP"), 1), QStringLiteral("N/A"));
        QCOMPARE(column(rowNamed(model, "qp", "slice QP"), 3), QStringLiteral("unavailable"));
        QCOMPARE(column(rowNamed(model, "qp", "slice segments with a QP"), 1), QStringLiteral("0 of 3"));

        // No stream info was ever set, so clearing the analysis brings back the single placeholder
        // row.
        model.clearStreamAnalysis();
        QCOMPARE(model.rowCount(), 1);
    }

    // A cache written before the stream-level document kept its slices: the counts come from
    // the picture summaries, and the QP range says it is not there rather than that no slice has one.
    void summariesCountSlicesOfAnOlderCache() {
        StreamAnalysis document = documentWithSps();
        document.slices.clear();
        // Two summaries with 2 and 3 slices give 5 slice segments in both sections that count
        // them.
        for (const std::uint32_t slices : {2U, 3U}) {
            PictureAnalysisSummary summary;
            summary.sliceCount = slices;
            document.pictures.push_back(summary);
        }
        // Only the last summary has block counts, so "pictures with known blocks" is "1 of 2" and
        // the CTU total is that picture's 40.
        document.pictures.back().ctuCount = 40;
        document.pictures.back().cuCount = 100;
        StreamStatisticsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStreamAnalysis(document);
        QCOMPARE(column(rowNamed(model, "bitstream index", "slice segments"), 1), QStringLiteral("5"));
        QCOMPARE(column(rowNamed(model, "structure summary", "slice segments"), 1), QStringLiteral("5"));
        QCOMPARE(column(rowNamed(model, "qp", "slice QP"), 3), QStringLiteral("unavailable"));
        QVERIFY(column(rowNamed(model, "qp", "slice QP"), 1).contains(QStringLiteral("not in this cache")));
        QCOMPARE(column(rowNamed(model, "structure summary", "pictures with known blocks"), 1),
                 QStringLiteral("1 of 2"));
        // Its summaries count the CU records, split nodes among them, but not the coding units.
        QCOMPARE(column(rowNamed(model, "structure summary", "CTUs in pictures with known blocks"), 1),
                 QStringLiteral("40"));
        for (const char* units : {"CUs in pictures with known blocks", "TUs in pictures with known blocks"}) {
            QVERIFY(column(rowNamed(model, "structure summary", units), 1).contains(QStringLiteral("not in this cache")));
            QCOMPARE(column(rowNamed(model, "structure summary", units), 3), QStringLiteral("unavailable"));
        }

        // Once the CTU count is gone, the CTU row reports itself unavailable instead of showing a
        // number.
        document.pictures.back().ctuCount.reset();
        model.setStreamAnalysis(document);
        QCOMPARE(column(rowNamed(model, "structure summary", "CTUs in pictures with known blocks"), 3),
                 QStringLiteral("unavailable"));
    }

    // The counts of a document the real worker wrote, as the test computes them from it.
    void workerDocumentCountsMatchTheDocument() {
        // The cache directory is deleted when the test returns, together with everything the
        // worker wrote.
        QTemporaryDir cache;
        const auto analyzed = vexilo::test::analyzeWithWorker(
            vexilo::test::generatedStream("bpyramid_420_8bit.mp4"), cache.path().toStdString(), "stream_index");
        // analyzeWithWorker yields either an error string or the analysed documents. QFAIL ends
        // the test at once, so the std::get below runs only on success.
        if (const auto* error = std::get_if<std::string>(&analyzed)) {
            QFAIL(error->c_str());
        }
        const StreamAnalysis& document = *std::get<vexilo::test::AnalyzedStream>(analyzed).stream;
        StreamStatisticsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStreamAnalysis(document);

        QCOMPARE(column(rowNamed(model, "bitstream index", "NAL units"), 1), QString::number(document.nalUnits.size()));
        QCOMPARE(column(rowNamed(model, "bitstream index", "SEI messages"), 1),
                 QString::number(document.seiMessages.size()));
        QCOMPARE(column(rowNamed(model, "frames", "total"), 1), QString::number(document.pictures.size()));
        // Both sides are cast to std::uint32_t, so the summary's type is matched by numeric
        // enumerator value.
        const auto countOf = [&](PictureType type) {
            return std::count_if(document.pictures.begin(), document.pictures.end(), [&](const auto& summary) {
                return static_cast<std::uint32_t>(summary.pictureType) == static_cast<std::uint32_t>(type);
            });
        };
        QCOMPARE(column(rowNamed(model, "frames", "B"), 1), QString::number(countOf(PictureType::B)));
        // The stream must contain B pictures; otherwise the B-row comparison above would pass
        // trivially with 0.
        QVERIFY(countOf(PictureType::B) > 0);
        QCOMPARE(column(rowNamed(model, "structure summary", "pictures"), 1), QString::number(document.pictures.size()));
        QCOMPARE(column(rowNamed(model, "stream", "profile"), 1), QStringLiteral("Main"));
    }

    // Each row names a reference stream, the worker's analysis mode, and whether that stream codes
    // more than one slice per picture.
    void wholeStreamSliceFiguresEqualThoseOfThePictureDocuments_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("severalSlicesPerPicture");
        QTest::newRow("several slices and dependent segments")
            << "s07_ldb_slices_ctu_dependent_segments_aud.bit" << "stream_index" << true;
        QTest::newRow("uniform tiles") << "s04_ldp_tiles_uniform_lf_across.bit" << "stream_index" << false;
        QTest::newRow("non-uniform tiles with blocks") << "s05_ldb_tiles_nonuniform_no_lf_across.bit"
                                                       << "bounded_structure" << false;
        QTest::newRow("long-term references") << "s09_ldp_long_term_ref.bit" << "stream_index" << false;
    }

    // The stream-level document alone gives what every picture's document says of its slices
    // (and of its blocks, where the run stored them).
    void wholeStreamSliceFiguresEqualThoseOfThePictureDocuments() {
        QFETCH(QString, stream);
        QFETCH(QString, mode);
        QFETCH(bool, severalSlicesPerPicture);
        QTemporaryDir cache;
        const QByteArray modeName = mode.toLatin1();
        const auto analyzed = vexilo::test::analyzeWithWorker(vexilo::test::referenceStream(qPrintable(stream)),
                                                              cache.path().toStdString(), modeName.constData());
        if (const auto* error = std::get_if<std::string>(&analyzed)) {
            QFAIL(error->c_str());
        }
        const auto& documents = std::get<vexilo::test::AnalyzedStream>(analyzed);
        // These totals are built from the per-picture documents only, as the figures the
        // stream-level document alone must reproduce.
        std::uint64_t slices = 0;
        std::uint64_t picturesWithBlocks = 0;
        std::uint64_t ctus = 0;
        std::uint64_t cus = 0;
        std::uint64_t pus = 0;
        std::uint64_t tus = 0;
        std::map<SliceType, std::uint64_t> byType;
        std::optional<std::int16_t> lowest;
        std::optional<std::int16_t> highest;
        for (const auto& picture : documents.pictures) {
            for (const SliceInfo& slice : picture->slices) {
                ++slices;
                ++byType[slice.type];
                if (slice.sliceQp) {
                    // value_or seeds each bound with the first QP seen. QPs 30 then 26 give lowest
                    // 30, then 26, and highest 30.
                    lowest = std::min(lowest.value_or(*slice.sliceQp), *slice.sliceQp);
                    highest = std::max(highest.value_or(*slice.sliceQp), *slice.sliceQp);
                }
            }
            // Pictures whose document holds no CTUs count neither as having blocks nor toward any
            // unit total.
            if (!picture->ctus.empty()) {
                ++picturesWithBlocks;
                ctus += picture->ctus.size();
                // A block counts only when its split flag is false or absent. Records true, false
                // and absent give 2 leaves, so split nodes of the coding and transform trees are
                // left out.
                const auto leaves = [](const auto& blocks) {
                    return static_cast<std::uint64_t>(std::count_if(blocks.begin(), blocks.end(), [](const auto& block) {
                        return !block.split.value_or(false);
                    }));
                };
                cus += leaves(picture->cus);
                // PUs are taken as stored, with no split filter.
                pus += picture->pus.size();
                tus += leaves(picture->tus);
            }
        }
        // Guards the test data itself: the multi-slice stream must have more slices than pictures,
        // and each other stream exactly one slice per picture.
        QVERIFY(severalSlicesPerPicture ? slices > documents.pictures.size() : slices == documents.pictures.size());
        // At least one slice must carry a QP, so that the min / max prefix checked below is
        // defined.
        QVERIFY(lowest.has_value());

        StreamStatisticsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStreamAnalysis(*documents.stream);
        QCOMPARE(column(rowNamed(model, "bitstream index", "slice segments"), 1), QString::number(slices));
        QCOMPARE(column(rowNamed(model, "structure summary", "slice segments"), 1), QString::number(slices));
        // The labels follow the model's row names. Slice types that never occur get no row and no
        // check.
        for (const auto& [type, count] : byType) {
            const QString label = type == SliceType::I ? "I" : type == SliceType::P ? "P" : type == SliceType::B ? "B"
                                                                                                                : "Unknown";
            QCOMPARE(column(rowNamed(model, "bitstream index", label + " slice segments"), 1), QString::number(count));
        }
        // Only the min and max are compared; the rest of the text, such as the average, is not
        // rebuilt here.
        QVERIFY(column(rowNamed(model, "qp", "slice QP"), 1)
                    .startsWith(QStringLiteral("min %1 / max %2 / ").arg(*lowest).arg(*highest)));
        QCOMPARE(column(rowNamed(model, "structure summary", "pictures with known blocks"), 1),
                 QStringLiteral("%1 of %2").arg(picturesWithBlocks).arg(documents.pictures.size()));
        // Streams analysed without stored blocks show "0 of N" above; their unit rows are not
        // checked.
        if (picturesWithBlocks > 0) {
            // The coding and transform units the picture documents hold, not their trees' split nodes.
            QCOMPARE(column(rowNamed(model, "structure summary", "CTUs in pictures with known blocks"), 1),
                     QString::number(ctus));
            QCOMPARE(column(rowNamed(model, "structure summary", "CUs in pictures with known blocks"), 1),
                     QString::number(cus));
            QCOMPARE(column(rowNamed(model, "structure summary", "PUs in pictures with known blocks"), 1),
                     QString::number(pus));
            QCOMPARE(column(rowNamed(model, "structure summary", "TUs in pictures with known blocks"), 1),
                     QString::number(tus));
            // Each coding unit holds at least one prediction unit, so the PU total can never be
            // below the CU total.
            QVERIFY(pus >= cus);
        }
    }
};

VEXILO_QT_TEST(StreamStatisticsModelTest)
#include "StreamStatisticsModelTest.moc"
