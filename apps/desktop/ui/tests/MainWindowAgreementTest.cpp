// Every view of the window says the same of a stream, as a user compares them: the statistics,
// the AI evidence and the overlay legend count the same coding, prediction and transform units;
// the pair table and the evidence give each side's POC on the analyzer road; and a damaged
// copy's pictures have the same types and errors in the picture table as in the evidence, after
// the pass and after a reopen from the cache.
#include "FlowsWindow.h"
#include "WindowPhotograph.h"

#include "vexilo/models/ComparePicturePairModel.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <array>
#include <filesystem>
#include <set>

using vexilo::test::rowTexts;
using vexilo::test::Window;
using vexilo::test::kAnalysisTimeoutMs;
using vexilo::test::kSmallBlockBudgetBytes;
using vexilo::test::setChecked;

namespace {

constexpr int kPocColumn = 4;
constexpr int kTypeColumn = 5;
constexpr int kPairAPocColumn = 4;
constexpr int kPairBPocColumn = 5;
constexpr int kPairATypeColumn = 6;
constexpr std::uint32_t kLastSliceNalType = 31;
constexpr std::uint32_t kFirstIntraRandomAccessNalType = 16;

// Units as one view counts them.
struct UnitCounts {
    qint64 cus = -1;
    qint64 pus = -1;
    qint64 tus = -1;

    friend bool operator==(const UnitCounts&, const UnitCounts&) = default;
};

QString describe(const UnitCounts& counts)
{
    return QStringLiteral("CU=%1 PU=%2 TU=%3").arg(counts.cus).arg(counts.pus).arg(counts.tus);
}

// The three numbers a pattern captures, in CU, PU, TU order; all -1 when it does not match.
UnitCounts capturedUnits(const QString& text, const QString& pattern, std::array<int, 3> groups)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    if (!match.hasMatch()) {
        return {};
    }
    return {match.captured(groups[0]).toLongLong(), match.captured(groups[1]).toLongLong(),
            match.captured(groups[2]).toLongLong()};
}

// The first line of the legend: "Overlay ready: CTU=%1 CU=%2 TU=%3 PU=%4 ...".
UnitCounts legendUnits(const vexilo::FrameViewer& viewer)
{
    return capturedUnits(viewer.overlayStatusText(), QStringLiteral("^Overlay ready: CTU=\\d+ CU=(\\d+) TU=(\\d+) PU=(\\d+) "),
                         {1, 3, 2});
}

// The Statistics tab: the counts of each category's rows added up.
UnitCounts statisticsTabUnits(const QAbstractItemModel& statistics)
{
    UnitCounts counts{0, 0, 0};
    for (int row = 0; row < statistics.rowCount(); ++row) {
        const QString category = statistics.index(row, 0).data().toString();
        const qint64 count = statistics.index(row, 2).data().toString().toLongLong();
        if (category == QStringLiteral("CU Size")) {
            counts.cus += count;
        } else if (category == QStringLiteral("PU Partition")) {
            counts.pus += count;
        } else if (category == QStringLiteral("TU Depth")) {
            counts.tus += count;
        } else if (category != QStringLiteral("CU Prediction Mode")) {
            return {};  // a message row: no statistics (yet)
        }
    }
    return counts;
}

UnitCounts evidencePictureUnits(const QString& evidence)
{
    return capturedUnits(evidence, QStringLiteral("\nanalysis summary: [^\\n]* cus=(\\d+) pus=(\\d+) tus=(\\d+)\n"),
                         {1, 2, 3});
}

UnitCounts evidenceStreamUnits(const QString& evidence)
{
    return capturedUnits(evidence,
                         QStringLiteral("\nblocks in pictures with known blocks: CTUs=\\d+ CUs=(\\d+) PUs=(\\d+) "
                                        "TUs=(\\d+)\n"),
                         {1, 2, 3});
}

// A row of the stream statistics' "structure summary" section, by name.
QString structureSummaryValue(const QAbstractItemModel& statistics, const QString& name)
{
    for (int section = 0; section < statistics.rowCount(); ++section) {
        const QModelIndex parent = statistics.index(section, 0);
        if (parent.data().toString() != QStringLiteral("structure summary")) {
            continue;
        }
        for (int row = 0; row < statistics.rowCount(parent); ++row) {
            if (statistics.index(row, 0, parent).data().toString() == name) {
                return statistics.index(row, 1, parent).data().toString();
            }
        }
    }
    return {};
}

UnitCounts streamStatisticsUnits(const QAbstractItemModel& statistics)
{
    const auto total = [&](const char* kind) {
        const QString value =
            structureSummaryValue(statistics, QStringLiteral("%1 in pictures with known blocks").arg(QLatin1String(kind)));
        bool number = false;
        const qint64 parsed = value.toLongLong(&number);
        return number ? parsed : -1;
    };
    return {total("CUs"), total("PUs"), total("TUs")};
}

QByteArray readFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where each coded slice NAL unit's payload starts and its NAL unit type.
struct SliceUnit {
    qsizetype payload = 0;
    qsizetype end = 0;
    std::uint32_t type = 0;
};

std::vector<SliceUnit> sliceUnits(const QByteArray& stream)
{
    const QByteArray startCode("\0\0\1", 3);
    std::vector<qsizetype> starts;
    for (qsizetype at = stream.indexOf(startCode); at >= 0; at = stream.indexOf(startCode, at + 3)) {
        starts.push_back(at + 3);
    }
    std::vector<SliceUnit> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        const std::uint32_t type = (static_cast<unsigned char>(stream[starts[k]]) >> 1) & 0x3F;
        if (type <= kLastSliceNalType) {
            units.push_back({starts[k], end, type});
        }
    }
    return units;
}

// A picture's line in the evidence's error list, or in its "decoded metadata" line: the type it
// gives the picture of that id.
QString evidenceTypeOf(const QString& evidence, const QString& linePattern)
{
    const QRegularExpressionMatch match = QRegularExpression(linePattern).match(evidence);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<no line>");
}

}  // namespace

class MainWindowAgreementTest : public QObject {
    Q_OBJECT

private:
    vexilo::test::CacheHomes cacheHomes_;
    QTemporaryDir scratch_;

    static void showWindow(Window& w)
    {
        w.window->resize(1600, 1000);
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    }

    // Clicks the row as a user would; the window then selects its picture and shows its analysis.
    static void clickRow(Window& w, int row)
    {
        const QModelIndex cell = w.pictureView->model()->index(row, 0);
        w.pictureView->scrollTo(cell);
        QTest::mouseClick(w.pictureView->viewport(), Qt::LeftButton, Qt::NoModifier,
                          w.pictureView->visualRect(cell).center());
    }

    // The row's picture is selected and its own document shown everywhere.
    static bool pictureAnalysisShown(const Window& w, int row)
    {
        const std::optional<vexilo::domain::PictureId> id = w.pictureTable()->pictureIdAt(row);
        return id && w.controller->selectedPictureId() == id &&
               w.label("inspectorStateLabel").startsWith(QStringLiteral("Picture ID: %1\nAnalysis ready").arg(*id));
    }

    // Opens the stream through the worker and waits until the analysis is over and every
    // picture's own document has been read (the controller reads them all after the stream's).
    static void openAndReadEveryPicture(Window& w, vexilo::application::ProjectController& controller,
                                        const std::filesystem::path& path)
    {
        bool streamLoaded = false;
        std::set<vexilo::domain::PictureId> read;
        const QMetaObject::Connection stream =
            QObject::connect(&controller, &vexilo::application::ProjectController::streamAnalysisLoaded,
                             w.window.get(), [&] { streamLoaded = true; });
        const QMetaObject::Connection pictures =
            QObject::connect(&controller, &vexilo::application::ProjectController::pictureAnalysisLoaded,
                             w.window.get(), [&](const vexilo::application::PictureAnalysisPayload& payload) {
                                 read.insert(payload.pictureId);
                             });
        const auto disconnect = qScopeGuard([&] {
            QObject::disconnect(stream);
            QObject::disconnect(pictures);
        });
        controller.openProject(path);
        const auto everyPictureRead = [&] {
            using vexilo::application::PictureAnalysisStatus;
            for (const vexilo::domain::PictureInfo& picture : controller.pictures()) {
                const PictureAnalysisStatus status = controller.pictureAnalysisStatus(picture.id);
                if (status == PictureAnalysisStatus::Pending ||
                    (status == PictureAnalysisStatus::IndexReady && !read.contains(picture.id))) {
                    return false;
                }
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(controller.state() == vexilo::application::ProjectState::Ready && streamLoaded &&
                                      !controller.isAnalysisBusy() && !controller.pictures().empty() &&
                                      everyPictureRead(),
                                  qPrintable(w.log()), kAnalysisTimeoutMs);
    }

    std::filesystem::path scratchFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(scratch_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return {};
        }
        return scratch_.filePath(name).toStdString();
    }

    static void keepEvidence(const QString& evidence, const QString& name)
    {
        QDir().mkpath(QStringLiteral(VEXILO_TEST_OUTPUT_DIR));
        QFile kept(QStringLiteral(VEXILO_TEST_OUTPUT_DIR "/%1").arg(name));
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(evidence.toUtf8()) > 0);
    }

    // The evidence and the status bar against the picture table: the same error count, each
    // counted error listed with the picture it marks and the type the table gives it, and each
    // marked picture's type in its "decoded metadata" line once it is selected.
    static void verifyEvidenceAgreesWithTheTable(Window& w, const QString& stage)
    {
        const QRegularExpression counted(QStringLiteral("^Analysis errors: (\\d+) \\| pictures marked: (\\d+)$"));
        const QRegularExpressionMatch status = counted.match(w.analysisErrorText());
        QVERIFY2(status.hasMatch(), qPrintable(w.analysisErrorText()));
        const int errors = status.captured(1).toInt();
        QVERIFY(errors > 0);
        // The evidence follows the pictures' documents on the timer that gathers arriving ones.
        const QRegularExpression countLine(QStringLiteral("\nNALs=\\d+ [^\\n]* errors=%1\n").arg(errors));
        QTRY_VERIFY2(w.aiPanel->evidenceText().contains(countLine), qPrintable(w.aiPanel->evidenceText()));
        QString evidence = w.aiPanel->evidenceText();
        keepEvidence(evidence, QStringLiteral("agreement-damaged-%1-evidence.txt").arg(stage));
        QVERIFY2(!evidence.contains(QStringLiteral("analyzer.observer_partial")), qPrintable(evidence));

        const QAbstractItemModel& table = *w.pictureView->model();
        int marked = 0;
        for (int row = 0; row < table.rowCount(); ++row) {
            const vexilo::domain::PictureId id = *w.pictureTable()->pictureIdAt(row);
            const QStringList pictureErrors = w.pictureTable()->pictureErrors(id);
            if (pictureErrors.isEmpty()) {
                continue;
            }
            ++marked;
            const QString type = table.index(row, kTypeColumn).data().toString();
            const QString named = QRegularExpression::escape(
                QStringLiteral("- picture display=%1 id=%2 type=").arg(table.index(row, 0).data().toString()).arg(id));
            QCOMPARE(evidence.count(QRegularExpression(QStringLiteral("\n%1").arg(named))), pictureErrors.size());
            QCOMPARE(evidenceTypeOf(evidence, QStringLiteral("\n%1(\\w+) ").arg(named)),
                     type == QStringLiteral("N/A") ? QStringLiteral("Unknown") : type);

            clickRow(w, row);
            QTRY_VERIFY2_WITH_TIMEOUT(pictureAnalysisShown(w, row), qPrintable(w.label("inspectorStateLabel")),
                                      kAnalysisTimeoutMs);
            evidence = w.aiPanel->evidenceText();
            const QString metadata = QRegularExpression::escape(
                QStringLiteral("\ndecoded metadata: display=%1 id=%2 type=").arg(table.index(row, 0).data().toString()).arg(id));
            QCOMPARE(evidenceTypeOf(evidence, metadata + QStringLiteral("(\\w+) ")),
                     type == QStringLiteral("N/A") ? QStringLiteral("Unknown") : type);
        }
        QVERIFY2(marked > 0, qPrintable(rowTexts(table)));
    }

    // Each row's display index, type and error texts, a line per row.
    static QStringList typesAndMarks(const Window& w)
    {
        QStringList rows;
        const QAbstractItemModel& table = *w.pictureView->model();
        for (int row = 0; row < table.rowCount(); ++row) {
            rows << QStringLiteral("%1 %2 %3")
                        .arg(table.index(row, 0).data().toString(), table.index(row, kTypeColumn).data().toString(),
                             w.pictureTable()->pictureErrors(*w.pictureTable()->pictureIdAt(row)).join(QLatin1Char('|')));
        }
        return rows;
    }

private slots:
    void initTestCase()
    {
        vexilo::test::keepSoftwareGlDriverLoaded();
        QVERIFY(cacheHomes_.isValid() && scratch_.isValid());
    }

    // Every test analyses in a cache of its own.
    void init() { QVERIFY(cacheHomes_.useNext()); }

    // Picture by picture the legend, the Statistics tab and the evidence count the same coding,
    // prediction and transform units, the units H.265 defines; the stream statistics and the
    // evidence sum those, and every coding unit has a prediction unit.
    void theStatisticsTheEvidenceAndTheLegendCountTheSameUnits()
    {
        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, *w.controller, vexilo::test::mediaPath("main_420_8bit_gop8.hevc"));
        QVERIFY(!QTest::currentTestFailed());
        for (const char* layer : {"actionCuOverlay", "actionPuOverlay", "actionTuOverlay"}) {
            setChecked(w.action(layer), true);
        }
        const auto* tab = w.window->findChild<QAbstractItemModel*>(QStringLiteral("pictureStatisticsModel"));
        const auto* statistics = w.window->findChild<QAbstractItemModel*>(QStringLiteral("streamStatisticsModel"));
        QVERIFY(tab != nullptr && statistics != nullptr);

        UnitCounts sum{0, 0, 0};
        const int rows = w.pictureView->model()->rowCount();
        QCOMPARE(rows, 24);
        for (int row = 0; row < rows; ++row) {
            clickRow(w, row);
            QTRY_VERIFY2_WITH_TIMEOUT(pictureAnalysisShown(w, row) && legendUnits(*w.viewer).cus > 0 &&
                                          statisticsTabUnits(*tab).cus > 0,
                                      qPrintable(w.viewer->overlayStatusText() + QLatin1Char('\n') +
                                                 w.label("inspectorStateLabel") + QLatin1Char('\n') + rowTexts(*tab)),
                                      kAnalysisTimeoutMs);
            const UnitCounts legend = legendUnits(*w.viewer);
            const UnitCounts inTab = statisticsTabUnits(*tab);
            const QString evidence = w.aiPanel->evidenceText();
            const UnitCounts inEvidence = evidencePictureUnits(evidence);
            const QString seen = QStringLiteral("row %1: legend %2, tab %3, evidence %4")
                                     .arg(row)
                                     .arg(describe(legend), describe(inTab), describe(inEvidence));
            QVERIFY2(legend == inTab && inTab == inEvidence, qPrintable(seen));
            QVERIFY2(legend.pus >= legend.cus, qPrintable(seen));
            sum.cus += legend.cus;
            sum.pus += legend.pus;
            sum.tus += legend.tus;
        }
        const UnitCounts inStatistics = streamStatisticsUnits(*statistics);
        const QString evidence = w.aiPanel->evidenceText();
        keepEvidence(evidence, QStringLiteral("agreement-unit-counts-evidence.txt"));
        const UnitCounts inStreamEvidence = evidenceStreamUnits(evidence);
        QVERIFY2(inStatistics == sum && inStreamEvidence == sum,
                 qPrintable(QStringLiteral("pictures %1, statistics %2, evidence %3")
                                .arg(describe(sum), describe(inStatistics), describe(inStreamEvidence))));
        QVERIFY(sum.pus >= sum.cus);
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("agreement-unit-counts.png")));
    }

    // The frames of the analyzer road carry no POC; once each stream's analysis is loaded, the
    // pair table and the evidence's pairs give both sides' POCs and the types the picture table shows.
    void thePairTableAndTheEvidenceGiveBothSidesPocsOnTheAnalyzerRoad()
    {
        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, *w.controller, vexilo::test::mediaPath("quality_low.hevc"));
        QVERIFY(!QTest::currentTestFailed());
        auto* b = w.window->findChild<vexilo::application::ProjectController*>(
            QStringLiteral("compareBProjectController"));
        QVERIFY(b != nullptr);
        openAndReadEveryPicture(w, *b, vexilo::test::mediaPath("quality_high.hevc"));
        QVERIFY(!QTest::currentTestFailed());

        const auto* pairs = w.window->findChild<vexilo::ComparePicturePairModel*>(QStringLiteral("comparePicturePairModel"));
        QVERIFY(pairs != nullptr);
        // One IDR picture and no reordering across it: each picture's POC is its display index.
        const auto everyPocShown = [&] {
            if (pairs->rowCount() != 10) {
                return false;
            }
            for (int row = 0; row < pairs->rowCount(); ++row) {
                const QString frame = pairs->index(row, 0).data().toString();
                if (pairs->index(row, kPairAPocColumn).data().toString() != frame ||
                    pairs->index(row, kPairBPocColumn).data().toString() != frame) {
                    return false;
                }
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(everyPocShown(), qPrintable(rowTexts(*pairs)), kAnalysisTimeoutMs);
        const QAbstractItemModel& table = *w.pictureView->model();
        for (int row = 0; row < pairs->rowCount(); ++row) {
            QCOMPARE(pairs->index(row, kPairAPocColumn).data().toString(), table.index(row, kPocColumn).data().toString());
            QCOMPARE(pairs->index(row, kPairATypeColumn).data().toString(), table.index(row, kTypeColumn).data().toString());
        }

        // The evidence follows the refined pictures on the timer that gathers arriving ones.
        QTRY_VERIFY2(!w.aiPanel->evidenceText().contains(QStringLiteral(" poc=N/A ")),
                     qPrintable(w.aiPanel->evidenceText()));
        const QString evidence = w.aiPanel->evidenceText();
        keepEvidence(evidence, QStringLiteral("agreement-pair-pocs-evidence.txt"));
        const QRegularExpression pairLine(
            QStringLiteral("^- frame=(\\d+) [^\\n]* A\\(id=\\d+ display=\\d+ poc=(\\S+) type=\\w+\\) "
                           "B\\(id=\\d+ display=\\d+ poc=(\\S+) type=\\w+\\) "),
            QRegularExpression::MultilineOption);
        int sampled = 0;
        for (auto match = pairLine.globalMatch(evidence); match.hasNext(); ++sampled) {
            const QRegularExpressionMatch line = match.next();
            QCOMPARE(line.captured(2), line.captured(1));
            QCOMPARE(line.captured(3), line.captured(1));
        }
        QVERIFY2(sampled >= 8, qPrintable(evidence));
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("agreement-pair-pocs.png")));
    }

    // A copy with one byte flipped in a B picture's slice data, its intra pictures' blocks left
    // for want of memory: the evidence gives the damaged pictures the types the table shows and
    // counts and lists the errors the status bar counts (the notes of blocks left out are none),
    // after the pass and again after the stream is reopened from its cache.
    void aDamagedCopyHasTheTablesTypesAndErrorsInTheEvidence()
    {
        qputenv("VEXILO_ANALYZER_TEST_BLOCK_BUDGET_BYTES", QByteArray::number(kSmallBlockBudgetBytes));
        const auto restore = qScopeGuard([] { qunsetenv("VEXILO_ANALYZER_TEST_BLOCK_BUDGET_BYTES"); });
        QByteArray stream = readFile(vexilo::test::mediaPath("main_420_8bit_gop8.hevc"));
        const std::vector<SliceUnit> units = sliceUnits(stream);
        QCOMPARE(units.size(), std::size_t{24});
        // A B picture that nothing is predicted from (a sub-layer non-reference picture), past the
        // stream's first pictures: the flipped byte damages it alone.
        const auto damaged = std::find_if(units.begin() + 3, units.end(), [](const SliceUnit& unit) {
            return unit.type < kFirstIntraRandomAccessNalType && unit.type % 2 == 0;
        });
        QVERIFY(damaged != units.end());
        const qsizetype flipped = damaged->payload + (damaged->end - damaged->payload) / 2;
        stream[flipped] = static_cast<char>(stream[flipped] ^ 0x5A);
        const std::filesystem::path path = scratchFile(QStringLiteral("flipped-b.hevc"), stream);
        QVERIFY(!path.empty());

        // Each window opens the copy, checks the evidence against its table and says what the table shows.
        const auto openAndCompare = [&path](const QString& stage) {
            Window w;
            showWindow(w);
            openAndReadEveryPicture(w, *w.controller, path);
            if (!QTest::currentTestFailed()) {
                verifyEvidenceAgreesWithTheTable(w, stage);
            }
            if (!vexilo::test::savePhotograph(*w.window, QStringLiteral("agreement-damaged-%1.png").arg(stage))) {
                QTest::qFail("the photograph was not written", __FILE__, __LINE__);
            }
            return typesAndMarks(w);
        };
        const QStringList afterThePass = openAndCompare(QStringLiteral("pass"));
        QVERIFY(!QTest::currentTestFailed());
        const QStringList afterTheReopen = openAndCompare(QStringLiteral("reopen"));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(afterTheReopen, afterThePass);
    }
};

VEXILO_QT_TEST(MainWindowAgreementTest)
#include "MainWindowAgreementTest.moc"
