/*
 * Checks PictureTableModel through its public calls only: appending rows, per-picture status
 * texts, summary refinements, clearing, error marks and blocks-on-demand flags. Each slot builds
 * its own model, keeps the object returned by vexilo::test::watch alive for its whole scope, and
 * uses QSignalSpy to count rowsInserted, dataChanged or modelReset. The helpers build a P picture
 * of 1920 x 1080 at 8 bits and a summary that repeats it, so a summary differs from its row only
 * where a slot changes a field. Row strings are compared whole, with the Analysis text in column
 * 7.
 */
#include "vexilo/models/PictureTableModel.h"

#include "ModelTestSupport.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QBrush>
#include <QSignalSpy>
#include <QTest>

using namespace vexilo;
using vexilo::test::rowText;

namespace {

// decodeIndex copies displayIndex, so picture(1, 0) shows "0 | 0" in its first two columns. Fields
// left at their defaults, such as pts, show as N/A.
domain::PictureInfo picture(domain::PictureId id, std::int64_t displayIndex) {
    domain::PictureInfo info;
    info.id = id;
    info.displayIndex = displayIndex;
    info.decodeIndex = displayIndex;
    info.pictureType = domain::PictureType::P;
    info.width = 1920;
    info.height = 1080;
    info.bitDepth = 8;
    return info;
}

// Repeats every field that picture() sets, so passing summaryOf(info) for an existing row is
// expected to emit no dataChanged at all.
analysis::PictureAnalysisSummary summaryOf(const domain::PictureInfo& info) {
    analysis::PictureAnalysisSummary summary;
    summary.pictureId = static_cast<std::uint64_t>(info.id);
    summary.decodeIndex = info.decodeIndex;
    summary.pictureType = analysis::PictureType::P;
    summary.width = 1920;
    summary.height = 1080;
    summary.bitDepth = 8;
    return summary;
}

}  // namespace

// QTest runs each private slot as its own test function. No state is shared between slots because
// each slot makes its own model.
class PictureTableModelTest : public QObject {
    Q_OBJECT

private slots:
    // Appending an empty list inserts nothing. The second append starts at row 2, which the spy's
    // first-row argument confirms.
    void appendAndShowCells() {
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.appendPictures({});
        QCOMPARE(inserted.count(), 0);
        auto odd = picture(3, 2);
        odd.height = 0;
        // The model is expected to show N/A for this type value and, because the height is 0, for
        // the size as well. pts -5 is still printed as-is.
        odd.pictureType = static_cast<domain::PictureType>(4);
        odd.pts = -5;
        model.appendPictures({picture(1, 0), picture(2, 1)});
        model.appendPictures({odd});
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 2);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(rowText(model, 0), QStringLiteral("0 | 0 | N/A | N/A | N/A | P | 1920 x 1080 | N/A"));
        QCOMPARE(rowText(model, 2), QStringLiteral("2 | 2 | -5 | N/A | N/A | N/A | N/A | N/A"));
        QCOMPARE(model.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Analysis"));
        QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
        // A valid parent has no columns, so the model stays a flat table. pictureIdAt is empty for
        // -1 and for 3, the row count.
        QCOMPARE(model.columnCount(model.index(0, 0)), 0);
        QCOMPARE(model.pictureIdAt(1), std::optional<domain::PictureId>(2));
        QVERIFY(!model.pictureIdAt(-1).has_value());
        QVERIFY(!model.pictureIdAt(3).has_value());
    }

    // A status given before its picture has a row is kept and shows up once the row is appended.
    // Setting that same text again still emits exactly one DisplayRole change, confined to cell
    // (1, 7).
    void statusTextsWaitForTheirRow() {
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setAnalysisStatus(9, "loaded %1 <b>");
        QCOMPARE(changed.count(), 0);
        model.appendPictures({picture(8, 0), picture(9, 1)});
        // The text is shown verbatim: "%1" is not substituted and "<b>" is not treated as markup.
        QCOMPARE(model.data(model.index(1, 7)).toString(), QStringLiteral("loaded %1 <b>"));
        model.setAnalysisStatus(9, "loaded %1 <b>");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 7));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 7));
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
    }

    // An identical summary changes nothing. In a changed summary, an Unknown type or an empty
    // width does not overwrite what the row already shows, while a new poc does.
    void summariesRefineRows() {
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        const auto first = picture(1, 0);
        model.appendPictures({first});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.updatePicture(summaryOf(first));
        QCOMPARE(changed.count(), 0);

        auto summary = summaryOf(first);
        summary.poc = 16;
        summary.pictureType = analysis::PictureType::Unknown;
        summary.width.reset();
        model.updatePicture(summary);
        QCOMPARE(changed.count(), 1);
        // The change spans columns 1 through 6 even though only the poc column text moves, from
        // N/A to 16.
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 1));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(0, 6));
        QCOMPARE(rowText(model, 0), QStringLiteral("0 | 0 | N/A | N/A | 16 | P | 1920 x 1080 | N/A"));

        // Bit depth is not part of the row text, yet changing it still counts as one more
        // dataChanged.
        summary.bitDepth = 10;
        model.updatePicture(summary);
        QCOMPARE(changed.count(), 2);

        // A summary without a pictureId, or with an id that has no row (42), is ignored and emits
        // nothing.
        summary.pictureId.reset();
        summary.poc = 99;
        model.updatePicture(summary);
        auto stranger = summaryOf(picture(42, 5));
        model.updatePicture(stranger);
        QCOMPARE(changed.count(), 2);
    }

    // Clearing an empty model emits no modelReset, but it still drops the status set for id 1.
    // That is why row 0 later reads N/A.
    void clearForgetsStatusTexts() {
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setAnalysisStatus(1, "ready");
        model.clear();
        QCOMPARE(resets.count(), 0);
        model.appendPictures({picture(1, 0)});
        QCOMPARE(model.data(model.index(0, 7)).toString(), QStringLiteral("N/A"));
        model.clear();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        model.appendPictures({picture(1, 0)});
        // Updating an existing picture after the clear refines its row instead of adding another
        // one.
        model.updatePicture(summaryOf(picture(1, 0)));
        QCOMPARE(model.rowCount(), 1);
    }

    // Forgetting the statuses tells every row's "Analysis" cell at once and keeps the rows; a
    // status told afterwards shows again.
    void clearingTheStatusesTellsEveryAnalysisCellOnce() {
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // With no statuses and no rows, clearing emits nothing.
        model.clearAnalysisStatuses();
        model.setAnalysisStatus(1, "Analysis ready");
        model.clearAnalysisStatuses();
        model.appendPictures({picture(1, 0), picture(2, 1), picture(3, 2)});
        QCOMPARE(model.data(model.index(0, 7)).toString(), QStringLiteral("N/A"));
        model.setAnalysisStatus(1, "Analysis ready");
        model.setAnalysisStatus(3, "Analysis ready");
        changed.clear();
        // A single change covers rows 0 to 2 of column 7, including row 1, which never had a
        // status.
        model.clearAnalysisStatuses();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 7));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, 7));
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(model.data(model.index(row, 7)).toString(), QStringLiteral("N/A"));
        }
        // Clearing again with nothing left to forget emits no further change.
        model.clearAnalysisStatuses();
        QCOMPARE(changed.count(), 1);
        model.setAnalysisStatus(2, "Loading picture analysis");
        QCOMPARE(model.data(model.index(1, 7)).toString(), QStringLiteral("Loading picture analysis"));
    }

    // A marked row is tinted in every cell, counts its errors in the "Analysis" cell and lists
    // them in its tooltip; a picture marked before its row arrives is marked when it does.
    void picturesWithErrorsAreMarkedUntilTheMarksAreCleared() {
        // A picture marked failed before its row exists is marked as soon as the row is appended,
        // and reads "failed; N/A".
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        model.markPictureFailed(5);
        model.appendPictures({picture(4, 0), picture(5, 1), picture(6, 2)});
        model.setAnalysisStatus(6, "ready");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // An empty error list on an unmarked picture emits nothing. The real list emits one change
        // across columns 0 to 7 of row 2.
        model.markPictureErrors(6, {});
        QCOMPARE(changed.count(), 0);
        model.markPictureErrors(6, {"analyzer.picture_incomplete: CTUs missing", "analyzer.picture_rejected: bad"});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(2, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, 7));
        // An empty list does not take a mark away: a later payload may simply not carry them.
        model.markPictureErrors(6, {});
        QCOMPARE(changed.count(), 1);

        QCOMPARE(model.data(model.index(0, 7)).toString(), QStringLiteral("N/A"));
        QCOMPARE(model.data(model.index(1, 7)).toString(), QStringLiteral("failed; N/A"));
        // The error count comes before the status, joined by "; ". The tooltip lists the error
        // strings one per line, in the order they were given.
        QCOMPARE(model.data(model.index(2, 7)).toString(), QStringLiteral("2 error(s); ready"));
        QVERIFY(!model.data(model.index(0, 3), Qt::BackgroundRole).isValid());
        for (int column = 0; column < model.columnCount(); ++column) {
            QCOMPARE(model.data(model.index(2, column), Qt::BackgroundRole).value<QBrush>().color().red(), 255);
        }
        QCOMPARE(model.data(model.index(2, 0), Qt::ToolTipRole).toString(),
                 QStringLiteral("analyzer.picture_incomplete: CTUs missing\nanalyzer.picture_rejected: bad"));
        QVERIFY(model.data(model.index(1, 4), Qt::ToolTipRole).toString().contains("could not reconstruct"));
        // Both the failed picture (5) and the picture with errors (6) count as marked, while 4
        // does not.
        QCOMPARE(model.markedPictureCount(), 2);
        QCOMPARE(model.pictureErrorCount(), 2);
        QVERIFY(model.isPictureMarked(5) && !model.isPictureMarked(4));

        // Removing the marks leaves the status texts, so row 2 falls back to "ready" and the tint
        // is gone.
        model.clearPictureMarks();
        QCOMPARE(model.markedPictureCount(), 0);
        QCOMPARE(model.data(model.index(2, 7)).toString(), QStringLiteral("ready"));
        QVERIFY(!model.data(model.index(1, 1), Qt::BackgroundRole).isValid());
        // clear() also drops marks, so a picture marked just before it is not counted afterwards.
        model.markPictureFailed(4);
        model.clear();
        QCOMPARE(model.markedPictureCount(), 0);
    }

    // A picture whose blocks come on demand says so in its "Analysis" cell and tooltip, untinted
    // and uncounted, beside any error mark it also has; a payload with its blocks takes it away.
    void picturesWhoseBlocksComeOnDemandAreNeitherTintedNorCounted() {
        // The on-demand flag can be set before the row exists. Setting it again to true, or to
        // false on a picture that never had it, emits nothing.
        PictureTableModel model;
        const auto tester = vexilo::test::watch(&model);
        model.setBlocksOnDemand(5, true);
        model.appendPictures({picture(4, 0), picture(5, 1), picture(6, 2)});
        model.setAnalysisStatus(5, "Analysis ready");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setBlocksOnDemand(5, true);
        model.setBlocksOnDemand(4, false);
        QCOMPARE(changed.count(), 0);

        // The flag adds its own prefix and tooltip but no background, and leaves both the marked
        // count and the error count at 0.
        QCOMPARE(model.data(model.index(1, 7)).toString(), QStringLiteral("blocks analysed on demand; Analysis ready"));
        QVERIFY(model.data(model.index(1, 2), Qt::ToolTipRole).toString().contains("analysed when it is selected"));
        QVERIFY(!model.data(model.index(1, 2), Qt::BackgroundRole).isValid());
        QVERIFY(!model.data(model.index(0, 2), Qt::ToolTipRole).isValid());
        QVERIFY(model.hasBlocksOnDemand(5) && !model.isPictureMarked(5));
        QCOMPARE(model.markedPictureCount(), 0);
        QCOMPARE(model.pictureErrorCount(), 0);

        // When a picture also has errors, the error count comes first, then the on-demand note,
        // then the status. The tooltip puts the error line first, followed by one more line.
        model.setBlocksOnDemand(6, true);
        model.markPictureErrors(6, {"analyzer.picture_rejected: bad"});
        QCOMPARE(model.data(model.index(2, 7)).toString(), QStringLiteral("1 error(s); blocks analysed on demand; N/A"));
        const QStringList tip = model.data(model.index(2, 0), Qt::ToolTipRole).toString().split('\n');
        QCOMPARE(tip.size(), 2);
        QCOMPARE(tip.front(), QStringLiteral("analyzer.picture_rejected: bad"));
        QCOMPARE(model.markedPictureCount(), 1);

        changed.clear();
        // Turning the flag off emits one change starting at column 0 of row 1.
        model.setBlocksOnDemand(5, false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
        QCOMPARE(model.data(model.index(1, 7)).toString(), QStringLiteral("Analysis ready"));
        // clearPictureMarks also drops the on-demand flags, which brings row 2 back to plain
        // "N/A".
        model.clearPictureMarks();
        QVERIFY(!model.hasBlocksOnDemand(6));
        QCOMPARE(model.data(model.index(2, 7)).toString(), QStringLiteral("N/A"));
    }
};

// The moc include that follows supplies the meta-object code for the Q_OBJECT class defined in
// this .cpp file.
VEXILO_QT_TEST(PictureTableModelTest)
#include "PictureTableModelTest.moc"
