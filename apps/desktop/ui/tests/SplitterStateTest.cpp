/*
 * Tests storedSplitterSizes against a table of saved splitter states. Some states come from a real
 * QSplitter set up with a chosen orientation, widget count, handle width, collapsibility and
 * opaque resizing. Others are written field by field to reach values no splitter writes. Each row
 * pairs a state with the sizes expected back, or with an empty optional where the state must be
 * refused. The test slot compares the result for every row, always asking with the frame viewer's
 * splitter defaults and a widget count of two.
 */
#include "MainWindowLayoutConstants.h"
#include "SplitterState.h"

#include "vexilo/test/QtTestRegistry.h"

#include <QDataStream>
#include <QSplitter>
#include <QTest>

#include <optional>

using namespace vexilo;

// Registers the optional list as a Qt meta-type, so QTest can hold it in a data column and QFETCH
// can take it back out.
Q_DECLARE_METATYPE(std::optional<QList<int>>)

namespace {

// A state as QSplitter itself writes it, for a splitter of `widgets` children made this way.
QByteArray savedBy(Qt::Orientation orientation, int widgets, int handleWidth, bool collapsible, bool opaque,
                   const QList<int>& sizes)
{
    QSplitter splitter(orientation);
    for (int widget = 0; widget < widgets; ++widget) {
        // addWidget reparents each new widget to the splitter, so they are deleted with it when
        // the function returns.
        splitter.addWidget(new QWidget);
    }
    splitter.setHandleWidth(handleWidth);
    splitter.setChildrenCollapsible(collapsible);
    splitter.setOpaqueResize(opaque);
    splitter.setSizes(sizes);
    return splitter.saveState();
}

// A state written field by field, for what no splitter writes.
QByteArray handMade(qint32 version, quint32 count, const QList<qint32>& sizes)
{
    QByteArray state;
    QDataStream stream(&state, QIODevice::WriteOnly);
    // The first three fields, then one per size; the count is written as given rather than taken
    // from sizes, so a row can claim more sizes than it carries.
    stream << qint32(0xff) << version << count;
    for (const qint32 size : sizes) {
        stream << size;
    }
    // The fields after the sizes match the accepted kind (the frame viewer's handle width,
    // vertical), so hand-made rows differ only in version, count and sizes.
    stream << false << qint32(layout::kFrameViewerSplitterHandleWidth) << true << qint32(Qt::Vertical) << true;
    return state;
}

}  // namespace

class SplitterStateTest : public QObject {
    Q_OBJECT

private slots:
    // Only the sizes of a state that a splitter like the frame viewer's wrote are taken.
    void takesOnlyTheSizesOfItsOwnKind_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<std::optional<QList<int>>>("sizes");
        // An empty optional: the expected result of every refused row.
        const std::optional<QList<int>> refused;
        const int handle = layout::kFrameViewerSplitterHandleWidth;
        QTest::newRow("own kind") << savedBy(Qt::Vertical, 2, handle, false, true, {200, 480})
                                  << std::optional<QList<int>>({200, 480});
        QTest::newRow("written field by field") << handMade(1, 2, {90, 600}) << std::optional<QList<int>>({90, 600});
        QTest::newRow("turned") << savedBy(Qt::Horizontal, 2, handle, false, true, {200, 480}) << refused;
        QTest::newRow("three widgets") << savedBy(Qt::Vertical, 3, handle, false, true, {200, 240, 240}) << refused;
        QTest::newRow("one widget") << savedBy(Qt::Vertical, 1, handle, false, true, {680}) << refused;
        QTest::newRow("thicker handle") << savedBy(Qt::Vertical, 2, 20, false, true, {200, 480}) << refused;
        QTest::newRow("the style's handle") << savedBy(Qt::Vertical, 2, -1, false, true, {200, 480}) << refused;
        QTest::newRow("collapsible") << savedBy(Qt::Vertical, 2, handle, true, true, {200, 480}) << refused;
        QTest::newRow("not opaque") << savedBy(Qt::Vertical, 2, handle, false, false, {200, 480}) << refused;
        QTest::newRow("a later version") << handMade(2, 2, {90, 600}) << refused;
        QTest::newRow("a negative version") << handMade(-1, 2, {90, 600}) << refused;
        QTest::newRow("a negative size") << handMade(1, 2, {-90, 600}) << refused;
        QTest::newRow("every size zero") << handMade(1, 2, {0, 0}) << refused;
        // The count claims far more sizes than follow, so the reader runs out of data long before
        // the count is met.
        QTest::newRow("a count of four billion") << handMade(1, 0xfffffff0U, {90, 600}) << refused;
        // QDataStream writes each qint32 in 4 bytes, so 20 bytes keep the 12-byte header and both
        // sizes and drop every field after them.
        QTest::newRow("cut short") << handMade(1, 2, {90, 600}).left(20) << refused;
        QTest::newRow("empty") << QByteArray() << refused;
        QTest::newRow("junk") << QByteArray("junk") << refused;
    }

    void takesOnlyTheSizesOfItsOwnKind()
    {
        QFETCH(QByteArray, state);
        QFETCH(std::optional<QList<int>>, sizes);
        // The two here is the widget count the state must match, which is why the three-widget and
        // one-widget rows are refused.
        QCOMPARE(storedSplitterSizes(state, layout::kFrameViewerSplitterDefaults, 2), sizes);
    }
};

VEXILO_QT_TEST(SplitterStateTest)
#include "SplitterStateTest.moc"
