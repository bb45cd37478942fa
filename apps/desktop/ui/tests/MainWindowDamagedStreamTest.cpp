// Damaged streams opened through the real worker, as a user meets them: the status bar counts
// the errors the analysis holds, the picture table marks the pictures they concern, and the log
// lists them. A stream cut in the middle, one with a packet FFmpeg rejects, one FFmpeg decodes
// unlike its decoded picture hash and one using a tool FFmpeg lacks must not end in a plain
// "Analysis ready".
#include "FlowsWindow.h"
#include "WindowPhotograph.h"

#include "StatusMessageBar.h"
#include "StatusNoteLabel.h"
#include "damaged_copies.h"
#include "stream_patch.h"
#include "vexilo/test/QtTestRegistry.h"
#include "vexilo/test/ReferenceStreamManifest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolTip>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>

using vexilo::test::Window;
using vexilo::test::kAnalysisTimeoutMs;
using vexilo::test::streamStatisticsValue;

namespace {

// The least room between the status bar's message and a note, or two notes, that reads as a gap.
constexpr int kApart = 4;
// The most the bar's layout leaves between two items it packs side by side.
constexpr int kMostItemSpacing = 8;

// The picture whose decoded picture hash a test changes.
constexpr std::size_t kChangedHashPicture = 1;

constexpr int kAnalysisColumn = 7;
constexpr std::uint32_t kLastSliceNalType = 31;

// Payload start and end of every coded slice NAL unit.
QList<QPair<qsizetype, qsizetype>> sliceNalUnits(const QByteArray& stream)
{
    QList<qsizetype> starts;
    for (qsizetype at = stream.indexOf(QByteArray("\0\0\1", 3)); at >= 0;
         at = stream.indexOf(QByteArray("\0\0\1", 3), at + 3)) {
        starts << at + 3;
    }
    QList<QPair<qsizetype, qsizetype>> units;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        if (((static_cast<unsigned char>(stream[starts[k]]) >> 1) & 0x3F) <= kLastSliceNalType) {
            units.append({starts[k], end});
        }
    }
    return units;
}

QByteArray readFile(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readMedia(const char* name) { return readFile(vexilo::test::mediaPath(name)); }

// The stream with one of its NAL units rewritten or added by `patch`.
template <typename Patch>
QByteArray patchedStream(const std::filesystem::path& path, Patch patch)
{
    const QByteArray stream = readFile(path);
    const vexilo::hevc::test::StreamBytes patched =
        patch(std::span(reinterpret_cast<const std::uint8_t*>(stream.constData()), static_cast<std::size_t>(stream.size())));
    return {reinterpret_cast<const char*>(patched.data()), static_cast<qsizetype>(patched.size())};
}

template <typename Patch>
QByteArray patchedReference(const char* name, Patch patch)
{
    return patchedStream(vexilo::test::referenceStreamsDir() / name, patch);
}

// Beside the shared table's damaged copies: the stream whose PPS changes, under the id in use,
// between the slice segments of its seventh picture, which H.265 does not allow; the slice
// segments after it are cut off that picture.
constexpr auto kPpsChangedInsidePicture = "PpsChangedInsidePicture";
constexpr std::size_t kPpsChangedPicture = 6;

// A 1080p picture of 64x64 CTUs.
constexpr int kWholePictureCtus = 30 * 17;

bool isMarkedRed(const QColor& colour) { return colour.red() > 230 && colour.green() < 225 && colour.blue() < 225; }

}  // namespace

class MainWindowDamagedStreamTest : public QObject {
    Q_OBJECT

private:
    vexilo::test::CacheHomes cacheHomes_;
    QTemporaryDir scratch_;

    std::filesystem::path writeScratch(const QString& name, const QByteArray& bytes) const
    {
        const QString path = scratch_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return {};
        }
        return path.toStdString();
    }

    static void showWindow(Window& w)
    {
        w.window->resize(1600, 1000);
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    }

    // Clicks the row as a user would; the window then selects its picture and analyses it.
    static void clickRow(Window& w, int row)
    {
        w.pictureView->scrollTo(w.pictureView->model()->index(row, 0));
        const QRect cell = w.pictureView->visualRect(w.pictureView->model()->index(row, 0));
        QTest::mouseClick(w.pictureView->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    // The colour the table paints at the right end of a row's "Decode Index" cell, where no
    // text reaches.
    static QColor rowColour(const Window& w, const QImage& table, int row)
    {
        const QRect cell = w.pictureView->visualRect(w.pictureView->model()->index(row, 1));
        return table.pixelColor(cell.right() - 3, cell.center().y());
    }

    // Every picture the analysis cache holds a document for has had it read, and no read is
    // under way.
    static bool everyPictureDocumentIsRead(const Window& w, const std::set<vexilo::domain::PictureId>& read)
    {
        using vexilo::application::PictureAnalysisStatus;
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            const vexilo::domain::PictureId id = *w.pictureTable()->pictureIdAt(row);
            const PictureAnalysisStatus status = w.controller->pictureAnalysisStatus(id);
            if (status == PictureAnalysisStatus::Pending ||
                (status == PictureAnalysisStatus::IndexReady && !read.contains(id))) {
                return false;
            }
        }
        return true;
    }

    // Opens the stream and waits until the analysis is over and every picture's own document
    // has been read.
    static void openAndReadEveryPicture(Window& w, const std::filesystem::path& path)
    {
        std::set<vexilo::domain::PictureId> picturesRead;
        bool streamLoaded = false;
        // Only these two are taken down after: the window's own connections to the controller stay.
        const QMetaObject::Connection streams = QObject::connect(
            w.controller, &vexilo::application::ProjectController::streamAnalysisLoaded, w.window.get(), [&] {
                streamLoaded = true;
                picturesRead.clear();
            });
        const QMetaObject::Connection pictures =
            QObject::connect(w.controller, &vexilo::application::ProjectController::pictureAnalysisLoaded,
                             w.window.get(), [&](const vexilo::application::PictureAnalysisPayload& payload) {
                                 picturesRead.insert(payload.pictureId);
                             });
        QVERIFY(w.open(path));
        QTRY_VERIFY2_WITH_TIMEOUT(streamLoaded && !w.controller->isAnalysisBusy() &&
                                      everyPictureDocumentIsRead(w, picturesRead),
                                  qPrintable(w.log()), kAnalysisTimeoutMs);
        QObject::disconnect(streams);
        QObject::disconnect(pictures);
    }

    static std::optional<int> firstMarkedRow(const Window& w)
    {
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            if (w.pictureTable()->isPictureMarked(*w.pictureTable()->pictureIdAt(row))) {
                return row;
            }
        }
        return std::nullopt;
    }

    // The marked rows in red and the others not, with no row selected over them. The table shows
    // only a few rows, so the first marked one is brought to its top: a row cut by the viewport's
    // edge would not be compared.
    static void verifyMarkedRowsArePaintedRed(Window& w, const QString& photograph)
    {
        w.pictureView->clearSelection();
        w.pictureView->setCurrentIndex({});
        const std::optional<int> firstMarked = firstMarkedRow(w);
        QVERIFY(firstMarked.has_value());
        w.pictureView->scrollTo(w.pictureView->model()->index(*firstMarked, 0), QAbstractItemView::PositionAtTop);
        QTest::qWait(50);
        const QImage table = w.pictureView->viewport()->grab().toImage();
        int marked = 0;
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            const auto id = w.pictureTable()->pictureIdAt(row);
            const bool isMarked = id && w.pictureTable()->isPictureMarked(*id);
            const QRect cell = w.pictureView->visualRect(w.pictureView->model()->index(row, 1));
            if (!w.pictureView->viewport()->rect().contains(cell)) {
                continue;
            }
            marked += isMarked ? 1 : 0;
            QVERIFY2(isMarkedRed(rowColour(w, table, row)) == isMarked,
                     qPrintable(QStringLiteral("row %1 %2").arg(row).arg(rowColour(w, table, row).name())));
        }
        QVERIFY(marked > 0);
        QVERIFY(vexilo::test::savePhotograph(*w.window, photograph));
    }

    // Cut short at the end of a word, with an ellipsis; a text is cut inside a word only where its
    // first word does not fit.
    static bool isShortenedAtAWord(const QString& shown, const QString& whole)
    {
        if (shown == whole) {
            return true;
        }
        const QString kept = shown.chopped(1);
        return shown.endsWith(QChar(0x2026)) && !kept.isEmpty() && kept.size() < whole.size() &&
               whole.startsWith(kept) &&
               (!whole.at(kept.size()).isLetterOrNumber() || !kept.contains(QLatin1Char(' ')));
    }

    // What a user reads on pausing the pointer over the message.
    static QString messageToolTip(vexilo::StatusMessageBar& bar)
    {
        const QPoint inside = bar.messageRect().center();
        QHelpEvent hover(QEvent::ToolTip, inside, bar.mapToGlobal(inside));
        QApplication::sendEvent(&bar, &hover);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    // The status bar's message and its notes lie apart, side by side, each showing what fits of
    // its text, shortened at a word with an ellipsis, and the whole text in its tooltip.
    static void verifyStatusBarReads(Window& w, qsizetype notesShown, const QString& photograph)
    {
        auto* bar = qobject_cast<vexilo::StatusMessageBar*>(w.window->statusBar());
        QVERIFY(bar != nullptr);
        QCOMPARE(w.window->width(), 1280);
        const auto visibleNotes = [bar] {
            QList<vexilo::StatusNoteLabel*> notes = bar->findChildren<vexilo::StatusNoteLabel*>();
            notes.removeIf([](const vexilo::StatusNoteLabel* note) { return !note->isVisible(); });
            std::sort(notes.begin(), notes.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
            return notes;
        };
        const auto messageEnd = [bar] {
            return bar->messageRect().left() + bar->fontMetrics().horizontalAdvance(bar->shownMessage());
        };
        // The bar lays its notes out once the events of the last change of its message and notes are
        // handled: side by side at its right end, each as wide as the bar fitted it.
        const auto laidOut = [&] {
            const QList<vexilo::StatusNoteLabel*> notes = visibleNotes();
            const auto fitted = [](const QWidget* note) { return note->width() == note->maximumWidth(); };
            const auto packedAtTheEnd = [&] {
                return itemsEnd(*bar) - (notes.back()->x() + notes.back()->width()) <= kMostItemSpacing;
            };
            return notes.size() == notesShown && std::all_of(notes.begin(), notes.end(), fitted) &&
                   (notes.isEmpty() || packedAtTheEnd());
        };
        QTRY_VERIFY(laidOut());
        QVERIFY2(isShortenedAtAWord(bar->shownMessage(), bar->currentMessage()), qPrintable(bar->shownMessage()));
        if (bar->shownMessage() != bar->currentMessage()) {
            QCOMPARE(messageToolTip(*bar), bar->currentMessage());
        }
        int taken = messageEnd();
        for (const vexilo::StatusNoteLabel* note : visibleNotes()) {
            QVERIFY2(note->x() >= taken + kApart,
                     qPrintable(QStringLiteral("%1 at x=%2 beside what reaches x=%3: \"%4\"")
                                    .arg(note->objectName())
                                    .arg(note->x())
                                    .arg(taken)
                                    .arg(bar->shownMessage())));
            taken = note->x() + note->contentsRect().left() + note->fontMetrics().horizontalAdvance(note->shownText());
            const QString shown = note->shownText();
            QVERIFY2(isShortenedAtAWord(shown, note->text()), qPrintable(shown));
            QVERIFY2(shown == note->text() || note->toolTip().startsWith(note->text()), qPrintable(note->toolTip()));
            // Cut short, it still says something.
            QVERIFY2(shown == note->text() || shown.size() > 20, qPrintable(shown));
        }
        QVERIFY(vexilo::test::savePhotograph(*w.window, photograph));
    }

    // The damaged copy of that name, from the shared table or the one beside it.
    std::filesystem::path writeCopy(const QString& name) const
    {
        if (name == QLatin1String(kPpsChangedInsidePicture)) {
            return writeScratch(name + QStringLiteral(".hevc"),
                                patchedStream(vexilo::test::mediaPath("wavefront_slices.hevc"), [](auto stream) {
                                    return vexilo::hevc::test::withPpsBetweenSliceSegments(
                                        stream, vexilo::hevc::test::PpsBetweenSlices::Changed, kPpsChangedPicture);
                                }));
        }
        const auto copies = vexilo::hevc::test::damagedCopies();
        const auto damaged = std::find_if(copies.begin(), copies.end(),
                                          [&](const auto& each) { return QLatin1String(each.name) == name; });
        return damaged != copies.end() ? vexilo::hevc::test::writeDamagedCopy(*damaged, VEXILO_TEST_MEDIA_DIR,
                                                                              scratch_.path().toStdString())
                                       : std::filesystem::path();
    }

    // Opens the copy on the in-process road, as an open whose worker crashed falls back to it.
    static void openWithoutTheWorker(Window& w, const std::filesystem::path& path)
    {
        QObject::connect(w.controller, &vexilo::application::ProjectController::analysisStarted, w.window.get(),
                         [] { vexilo::test::killAnalyzerWorkers(); });
        QVERIFY(w.open(path));
    }

    // Each row's display and decode index.
    static QStringList decodeIndexes(const Window& w)
    {
        constexpr int kDecodeIndexColumn = 1;
        QStringList rows;
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            rows << QStringLiteral("%1|%2").arg(
                w.pictureView->model()->index(row, 0).data().toString(),
                w.pictureView->model()->index(row, kDecodeIndexColumn).data().toString());
        }
        return rows;
    }

    // What the status bar says of the damage it places, ahead of the count of errors.
    static QString placedDamageWords(const Window& w)
    {
        const QString said = w.analysisErrorText();
        return said.left(said.indexOf(QStringLiteral(" | Analysis errors: ")));
    }

    // Where the items packed at the bar's right end stop: at the size grip, where the window has one.
    static int itemsEnd(const QStatusBar& bar)
    {
        const auto* grip = bar.findChild<QSizeGrip*>(QString(), Qt::FindDirectChildrenOnly);
        return grip != nullptr && grip->isVisible() ? grip->x() : bar.contentsRect().right();
    }

    // A note that repeats the message beside it: the bar says each thing once.
    static QString repeatedWords(const QStatusBar& bar)
    {
        for (const vexilo::StatusNoteLabel* note : bar.findChildren<vexilo::StatusNoteLabel*>()) {
            if (note->isVisible() && !note->text().isEmpty() && note->text() == bar.currentMessage()) {
                return note->text();
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        vexilo::test::keepSoftwareGlDriverLoaded();
        QVERIFY(cacheHomes_.isValid() && scratch_.isValid());
    }

    void init() { QVERIFY(cacheHomes_.useNext()); }

    // Files without an HEVC stream in them, opened through the real worker: a raw YUV file under
    // an HEVC name and an empty file each say their own cause, in the status bar and again when
    // the decoder's reopen fails on them, never that the worker is unavailable, and no analysis
    // is said to have finished. The bar says each thing once, at the window's own size.
    void aFileWithoutAnHevcStreamSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("decoderError");
        QTest::newRow("raw YUV") << readMedia("quality_reference_176x144.yuv") << true
                                 << QStringLiteral("Not an HEVC stream, the Analyzer Worker refused the input: FFmpeg "
                                                   "could not probe the HEVC input")
                                 << QStringLiteral("Cannot read HEVC stream information");
        QTest::newRow("empty") << QByteArray() << true
                               << QStringLiteral("The file is empty: there is no stream to open")
                               << QStringLiteral("The input file is empty");
        // A VPS cut off after its NAL unit header: the worker's pass fails.
        QTest::newRow("six bytes") << QByteArray("\0\0\1\x40\x01\x0c", 6) << true
                                   << QStringLiteral("Analysis failed (FFmpeg failed while decoding the HEVC input), "
                                                     "and the file could not be opened without it")
                                   << QStringLiteral("HEVC stream information has no valid coded dimensions");
        // Neither the worker nor the decoder opens it: the notice no longer says that the open
        // goes on without analysis.
        QTest::newRow("not there") << QByteArray() << false
                                   << QStringLiteral(
                                          "Analysis failed (Input must be an absolute, readable local file), "
                                          "and the file could not be opened without it")
                                   << QStringLiteral("No such file or directory");
    }

    void aFileWithoutAnHevcStreamSaysWhy()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, written);
        QFETCH(QString, notice);
        QFETCH(QString, decoderError);
        const std::filesystem::path path =
            written ? writeScratch(QStringLiteral("no-stream.hevc"), bytes)
                    : std::filesystem::path(scratch_.filePath(QStringLiteral("not-there.hevc")).toStdString());
        QVERIFY(!path.empty());

        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        int taskErrors = 0;
        QStringList repeated;
        const auto noteRepeats = [&] {
            if (const QString words = repeatedWords(*w.window->statusBar()); !words.isEmpty()) {
                repeated << words;
            }
        };
        // The notes change ahead of the message that goes with them.
        QObject::connect(w.window->statusBar(), &QStatusBar::messageChanged, w.window.get(), noteRepeats);
        QObject::connect(w.controller, &vexilo::application::ProjectController::taskError, w.window.get(), [&] {
            ++taskErrors;
            noteRepeats();
        });
        w.controller->openProject(path);
        QTRY_VERIFY2_WITH_TIMEOUT(taskErrors > 0 && !w.controller->hasActiveTask(), qPrintable(w.log()),
                                  kAnalysisTimeoutMs);
        QCOMPARE(taskErrors, 1);
        QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join(QLatin1Char('\n'))));
        const auto* label = w.window->findChild<QLabel*>(QStringLiteral("analyzerFallbackLabel"));
        QVERIFY(label != nullptr && label->isVisible());
        QCOMPARE(label->text(), notice);
        QVERIFY2(w.label("taskStateLabel").contains(decoderError), qPrintable(w.label("taskStateLabel")));
        // The status bar says what the decoder found, in its own words.
        QCOMPARE(QStringLiteral("Error: %1").arg(w.window->statusBar()->currentMessage()), w.label("taskStateLabel"));
        QVERIFY2(!w.log().contains(QStringLiteral("Analysis finished")), qPrintable(w.log()));
        QVERIFY2(!w.log().contains(QStringLiteral("unavailable")), qPrintable(w.log()));
        // Only a file FFmpeg takes for an HEVC stream gets as far as its pictures' size.
        QVERIFY2(decoderError.contains(QStringLiteral("coded dimensions")) ||
                     !w.log().contains(QStringLiteral("coded dimensions")),
                 qPrintable(w.log()));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        verifyStatusBarReads(w, 1, QStringLiteral("no-hevc-stream-%1.png").arg(tag));
    }

    // A real HEVC stream under a name Vexilo does not open (the reference streams are ".bit"),
    // after an open of an empty file failed: the task label, the status bar and the log say that
    // the file type is not opened and name the types that are, and nothing blames the stream, the
    // worker or FFmpeg, none of which ran, nor names a class. What the bar said of the empty file
    // is gone.
    void aFileOfATypeVexiloDoesNotOpenNamesTheTypesItOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("HM stream") << QStringLiteral("hm.bit") << QStringLiteral(".bit files");
        QTest::newRow("no extension") << QStringLiteral("stream") << QStringLiteral("files without an extension");
    }

    void aFileOfATypeVexiloDoesNotOpenNamesTheTypesItOpens()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        const std::filesystem::path path =
            writeScratch(name, readFile(vexilo::test::referenceStreamsDir() / "s01_ra_gop8_cra_rasl_vui.bit"));
        const std::filesystem::path empty = writeScratch(QStringLiteral("empty.hevc"), {});
        QVERIFY(!path.empty() && !empty.empty());
        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        w.controller->openProject(empty);
        // The window has heard the open's end: its own decode, after the worker's, failed too.
        QTRY_VERIFY_WITH_TIMEOUT(w.controller->state() == vexilo::application::ProjectState::Error &&
                                     !w.controller->hasActiveTask() &&
                                     w.label("taskStateLabel").startsWith(QStringLiteral("Error: ")),
                                 kAnalysisTimeoutMs);
        const auto* fallback = w.window->findChild<QLabel*>(QStringLiteral("analyzerFallbackLabel"));
        QVERIFY(fallback != nullptr && fallback->isVisible());
        const qsizetype logBefore = w.log().size();

        w.controller->openProject(path);
        const QString refusal = QStringLiteral("Vexilo does not open %1; it opens HEVC streams in .hevc, .h265, .mp4, "
                                               ".m4v, and .mov files")
                                    .arg(type);
        QCOMPARE(w.label("taskStateLabel"), QStringLiteral("Error: %1").arg(refusal));
        // The refusal alone: which part of the program refused is for the log.
        const QString status = w.window->statusBar()->currentMessage();
        QCOMPARE(status, refusal);
        QVERIFY(!fallback->isVisible());
        const QString logged = w.log().mid(logBefore);
        QVERIFY2(logged.startsWith(QStringLiteral("\nOpen: %1\n").arg(refusal)), qPrintable(logged));
        // Refused on the spot: nothing was started that could speak later.
        QVERIFY(!w.controller->hasActiveTask() && !w.controller->isAnalysisBusy());
        for (const QString& shown : {status, logged}) {
            for (const char* blame :
                 {"FFmpeg", "Not an HEVC stream", "Analyzer Worker", "Started HEVC task", "ProjectController"}) {
                QVERIFY2(!shown.contains(QLatin1String(blame)), qPrintable(shown));
            }
        }
        QCOMPARE(w.controller->state(), vexilo::application::ProjectState::Error);
        QVERIFY(w.action("actionOpenHevc")->isEnabled());
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        verifyStatusBarReads(w, 0, QStringLiteral("unopened-file-type-%1.png").arg(tag));
    }

    // The last picture of a 1080p stream cut inside its slice: once the user reaches it and its
    // structure is analysed, the window counts the error and marks the row with its CTU counts.
    void aStreamCutInsideItsLastSliceMarksThatPicture()
    {
        QByteArray stream = readMedia("viewer_1080p_420_8bit.hevc");
        const auto units = sliceNalUnits(stream);
        QCOMPARE(units.size(), 3);
        stream.truncate(units.last().first + (units.last().second - units.last().first) * 8 / 10);
        const std::filesystem::path path = writeScratch(QStringLiteral("cut.hevc"), stream);
        QVERIFY(!path.empty());

        Window w;
        showWindow(w);
        QVERIFY(w.open(path));
        QVERIFY(w.frameShownFor(0));
        const int last = w.pictureView->model()->rowCount() - 1;
        QCOMPARE(last, 2);
        const vexilo::domain::PictureId lastId = *w.pictureTable()->pictureIdAt(last);
        // Nothing in the stream's own document says anything is wrong yet.
        QTRY_VERIFY_WITH_TIMEOUT(!w.controller->isAnalysisBusy(), kAnalysisTimeoutMs);

        clickRow(w, last);
        QTRY_VERIFY2_WITH_TIMEOUT(w.pictureTable()->isPictureMarked(lastId), qPrintable(w.log()), kAnalysisTimeoutMs);
        const QString cell = w.pictureView->model()->index(last, kAnalysisColumn).data().toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-9]\\d* error\\(s\\); ")).match(cell).hasMatch(), qPrintable(cell));
        const QString tooltip = w.pictureView->model()->index(last, 0).data(Qt::ToolTipRole).toString();
        // The detail names the picture by the table's Picture ID too, beside the labelled decode index.
        QVERIFY2(QRegularExpression(QStringLiteral("^analyzer\\.picture_incomplete: The picture's slices do not cover "
                                                   "it; some of its CTUs are missing \\(pictureId=%1; "
                                                   "decodeIndex=2; ctus=\\d+; expectedCtus=510; brokenOffCtus=1\\)$")
                                        .arg(lastId),
                                    QRegularExpression::MultilineOption)
                     .match(tooltip)
                     .hasMatch(),
                 qPrintable(tooltip));
        QTRY_VERIFY2(QRegularExpression(QStringLiteral("^Analysis errors: [1-9]\\d* \\| pictures marked: 1$"))
                         .match(w.analysisErrorText())
                         .hasMatch(),
                     qPrintable(w.analysisErrorText()));
        QVERIFY2(QRegularExpression(QStringLiteral("analyzer\\.picture_incomplete for Picture ID %1: [^\\n]*\\n"
                                                   "pictureId=%1; decodeIndex=2; ")
                                        .arg(lastId))
                     .match(w.log())
                     .hasMatch(),
                 qPrintable(w.log()));
        QVERIFY2(w.label("inspectorStateLabel").contains(QStringLiteral("\nErrors: ")),
                 qPrintable(w.label("inspectorStateLabel")));
        // One count of the damaged picture's CTUs: the log's, the overlay legend's, and its share
        // of the stream statistics beside the two whole pictures before it.
        const QRegularExpressionMatch logged =
            QRegularExpression(QStringLiteral("decodeIndex=2; ctus=(\\d+); expectedCtus=510")).match(w.log());
        QVERIFY2(logged.hasMatch(), qPrintable(w.log()));
        const int ctus = logged.captured(1).toInt();
        QVERIFY(ctus > 0 && ctus < kWholePictureCtus);
        QTRY_VERIFY2(w.viewer->overlayStatusText().startsWith(QStringLiteral("Overlay ready: CTU=%1 ").arg(ctus)),
                     qPrintable(w.viewer->overlayStatusText()));
        QCOMPARE(streamStatisticsValue(w, QStringLiteral("CTUs in pictures with known blocks")),
                 QString::number(2 * kWholePictureCtus + ctus));
        for (int row = 0; row < last; ++row) {
            QVERIFY(!w.pictureTable()->isPictureMarked(*w.pictureTable()->pictureIdAt(row)));
        }
        verifyMarkedRowsArePaintedRed(w, QStringLiteral("damaged-stream-cut-last-picture.png"));
    }

    // A slice header the syntax parser refuses while FFmpeg still decodes its picture: every
    // row gets the decode index the stream gives it, and the row of that picture is marked with
    // the refusal once its own document is read. The clean stream marks no row at all.
    void aPictureWhoseSliceHeaderWasRefusedKeepsItsRowAndIsMarked()
    {
        const QByteArray clean = readFile(vexilo::test::referenceStreamsDir() / "s20_ldb_amp_tmvp_off.bit");
        const auto units = sliceNalUnits(clean);
        QCOMPARE(units.size(), 6);
        QByteArray damaged = clean;
        // A bit FFmpeg reads past but that leaves the header misaligned for the syntax parser.
        damaged[units[1].first + 4] = static_cast<char>(damaged[units[1].first + 4] ^ 0x10);
        const std::filesystem::path cleanPath = writeScratch(QStringLiteral("clean.hevc"), clean);
        const std::filesystem::path damagedPath = writeScratch(QStringLiteral("refused-header.hevc"), damaged);
        QVERIFY(!cleanPath.empty() && !damagedPath.empty());

        {
            Window w;
            showWindow(w);
            openAndReadEveryPicture(w, cleanPath);
            QCOMPARE(w.pictureView->model()->rowCount(), 6);
            QCOMPARE(w.pictureTable()->markedPictureCount(), 0);
            QCOMPARE(w.analysisErrorText(), QString());
        }

        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, damagedPath);
        // FFmpeg puts out all six pictures, in the decode order of the reference decoder.
        QCOMPARE(w.pictureView->model()->rowCount(), 6);
        constexpr int kDecodeIndexColumn = 1;
        for (int row = 0; row < 6; ++row) {
            QCOMPARE(w.pictureView->model()->index(row, kDecodeIndexColumn).data().toString(), QString::number(row));
        }
        constexpr int kRefusedRow = 1;
        const vexilo::domain::PictureId refused = *w.pictureTable()->pictureIdAt(kRefusedRow);
        QVERIFY(w.pictureTable()->isPictureMarked(refused));
        QVERIFY(!w.pictureTable()->isPictureMarked(*w.pictureTable()->pictureIdAt(0)));
        const QString tooltip = w.pictureView->model()->index(kRefusedRow, 0).data(Qt::ToolTipRole).toString();
        QVERIFY2(tooltip.contains(QStringLiteral("analyzer.syntax_structure_rejected: Slice segment header refused: ")),
                 qPrintable(tooltip));
        QVERIFY2(tooltip.contains(QStringLiteral("pictureId=%1; decodeIndex=1").arg(refused)), qPrintable(tooltip));
        QVERIFY2(w.log().contains(QStringLiteral("analyzer.syntax_structure_rejected for Picture ID %1: ").arg(refused)),
                 qPrintable(w.log()));
        verifyMarkedRowsArePaintedRed(w, QStringLiteral("damaged-stream-refused-slice-header.png"));
    }

    // The same damaged copy opened twice: through the worker's pass, then from the cache that pass
    // wrote. The picture table reads the same both times, types and error marks included.
    void aDamagedPictureReadsTheSameAfterThePassAndAfterAReopen()
    {
        QByteArray damaged = readFile(vexilo::test::referenceStreamsDir() / "s20_ldb_amp_tmvp_off.bit");
        const auto units = sliceNalUnits(damaged);
        QCOMPARE(units.size(), 6);
        damaged[units[1].first + 4] = static_cast<char>(damaged[units[1].first + 4] ^ 0x10);
        const std::filesystem::path path = writeScratch(QStringLiteral("reopened.hevc"), damaged);
        QVERIFY(!path.empty());

        QString rowsAfterThePass;
        QString errorsAfterThePass;
        {
            Window w;
            showWindow(w);
            openAndReadEveryPicture(w, path);
            rowsAfterThePass = vexilo::test::rowTexts(*w.pictureTable());
            errorsAfterThePass = w.analysisErrorText();
            QVERIFY(w.pictureTable()->markedPictureCount() > 0);
        }
        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, path);
        QVERIFY2(!w.log().contains(QStringLiteral("Analysis started")), qPrintable(w.log()));
        QCOMPARE(vexilo::test::rowTexts(*w.pictureTable()), rowsAfterThePass);
        QCOMPARE(w.analysisErrorText(), errorsAfterThePass);
    }

    // A slice header garbled into nonsense: FFmpeg rejects its packet and the pictures predicted
    // from the lost picture are decoded from one it made up. The stream's document already says
    // so when it arrives: the rejected packet is counted and those pictures are marked. Each of
    // them names the lost picture in its own document, and the status bar counts that once per
    // picture, however often the document is read.
    void aRejectedPacketIsCountedAndThePicturesPredictedFromTheLostOneAreMarked()
    {
        QByteArray stream = readMedia("main_420_8bit_gop8.hevc");
        const auto units = sliceNalUnits(stream);
        QVERIFY(units.size() > 8);
        const auto [begin, end] = units[5];
        for (qsizetype at = begin + 2; at < std::min(end, begin + 24); ++at) {
            stream[at] = '\xFF';
        }
        const std::filesystem::path path = writeScratch(QStringLiteral("garbled.hevc"), stream);
        QVERIFY(!path.empty());

        // Outlive the window, whose controller reports to them until it is gone.
        QString countOnArrival;
        int markedOnArrival = 0;
        std::set<vexilo::domain::PictureId> picturesRead;
        Window w;
        showWindow(w);
        // Connected after the window: its status bar has taken the stream's document in, and no
        // picture's own document has arrived yet. The controller reads every picture's document
        // after the stream's, the selected one first.
        QObject::connect(w.controller, &vexilo::application::ProjectController::streamAnalysisLoaded, w.window.get(),
                         [&] {
                             if (countOnArrival.isEmpty()) {
                                 countOnArrival = w.analysisErrorText();
                                 markedOnArrival = w.pictureTable()->markedPictureCount();
                             }
                             picturesRead.clear();
                         });
        QObject::connect(w.controller, &vexilo::application::ProjectController::pictureAnalysisLoaded, w.window.get(),
                         [&](const vexilo::application::PictureAnalysisPayload& payload) {
                             picturesRead.insert(payload.pictureId);
                         });
        QVERIFY(w.open(path));
        QTRY_VERIFY_WITH_TIMEOUT(!countOnArrival.isEmpty(), kAnalysisTimeoutMs);
        QVERIFY2(w.log().contains(QStringLiteral("decoded 23 picture(s) from 24 packet(s)")), qPrintable(w.log()));
        QVERIFY2(w.log().contains(QStringLiteral("analyzer.packet_rejected: FFmpeg rejected a damaged packet; decoding "
                                                 "went on past it\npacketIndex=5; ")),
                 qPrintable(w.log()));
        // The decoder put out no picture for that packet: no row can be marked for it, so the
        // status bar says first that a picture was lost, and where in the stream it was.
        const QRegularExpressionMatch droppedRecord =
            QRegularExpression(QStringLiteral("analyzer\\.picture_dropped: FFmpeg put out no picture for a packet it "
                                              "rejected; that picture is missing from the stream's pictures\n"
                                              "packetIndex=5; byteOffset=(\\d+)"))
                .match(w.log());
        QVERIFY2(droppedRecord.hasMatch(), qPrintable(w.log()));
        const QString lost =
            QStringLiteral("1 picture lost to damage (packet 5, byte %1) | ").arg(droppedRecord.captured(1));
        // The rejected packet and the slice header the syntax parser refused; the dropped picture
        // is the packet's damage, not one more.
        constexpr int kStreamErrors = 2;
        const int marked = markedOnArrival;
        QVERIFY(marked >= 1);
        QCOMPARE(countOnArrival,
                 lost + QStringLiteral("Analysis errors: %1 | pictures marked: %2").arg(kStreamErrors).arg(marked));

        // The user goes to a marked picture: its own document names the missing reference.
        const std::optional<int> markedRow = firstMarkedRow(w);
        QVERIFY(markedRow.has_value());
        QCOMPARE(w.pictureView->model()->index(*markedRow, kAnalysisColumn).data().toString().left(8),
                 QStringLiteral("failed; "));
        clickRow(w, *markedRow);
        QTRY_VERIFY2_WITH_TIMEOUT(w.pictureView->model()
                                      ->index(*markedRow, 0)
                                      .data(Qt::ToolTipRole)
                                      .toString()
                                      .contains(QStringLiteral("missingReferencePocs=8")),
                                  qPrintable(w.log()), kAnalysisTimeoutMs);
        QVERIFY(w.pictureView->model()
                    ->index(*markedRow, kAnalysisColumn)
                    .data()
                    .toString()
                    .contains(QStringLiteral(" error(s); ")));
        QVERIFY2(w.log().contains(QStringLiteral("analyzer.picture_reference_missing for Picture ID ")),
                 qPrintable(w.log()));

        // The count settles once every picture's own document is read; the clicked one was read
        // twice, by the click and by the controller's pass over all of them.
        QTRY_VERIFY2_WITH_TIMEOUT(!w.controller->isAnalysisBusy() && everyPictureDocumentIsRead(w, picturesRead),
                                  qPrintable(w.log()), kAnalysisTimeoutMs);
        QCOMPARE(
            w.analysisErrorText(),
            lost + QStringLiteral("Analysis errors: %1 | pictures marked: %2").arg(kStreamErrors + marked).arg(marked));
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            const QString tooltip = w.pictureView->model()->index(row, 0).data(Qt::ToolTipRole).toString();
            const bool isMarked = w.pictureTable()->isPictureMarked(*w.pictureTable()->pictureIdAt(row));
            QVERIFY2(tooltip.count(QStringLiteral("analyzer.picture_reference_missing: ")) == (isMarked ? 1 : 0),
                     qPrintable(QStringLiteral("row %1: %2").arg(row).arg(tooltip)));
        }
        verifyMarkedRowsArePaintedRed(w, QStringLiteral("damaged-stream-rejected-packet.png"));
    }

    // Without the worker's analysis (here its worker crashed) the window says what damage the
    // in-process decode passed over, and where: an empty sample costs its picture, a read error or
    // an input that ends before the samples its container lists the rest of the file. A track
    // FFmpeg passed over is a caution, on either road, in the same words. On either road, slice
    // segments cut off their picture are said in words of their own, never as a picture lost, and
    // the picture they were cut from is counted once however often it was cut; a PPS changed
    // between a picture's slice segments is counted beside the slice segments it cut off.
    void eitherRoadCountsAndLogsTheDamageItPassedOver_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("inProcess");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<QString>("cautioned");
        const QString passedOver =
            QStringLiteral("Caution, not an analysis error: %1.track_passed_over: FFmpeg passed over an earlier HEVC "
                           "track of the file and opened another\nstreamIndex=0; openedStreamIndex=1; reason=every "
                           "sample of it is empty (0 bytes)");
        QTest::newRow("zero-size sample")
            << QStringLiteral("ZeroSizeSample") << true << 21
            << QStringLiteral("decoder.empty_packet: The file gave a video packet without a NAL unit (a zero-size "
                              "sample, or one too short for a length field); decoding went on past it\npacketIndex=5; "
                              "byteOffset=6742; ffmpegCode=0")
            << QStringLiteral(
                   "1 picture lost to damage (packet 5, byte 6742) | Analysis errors: 1 | pictures marked: 0")
            << QString();
        QTest::newRow("read error") << QStringLiteral("SampleSizeReadError") << true << 7
                                    << QStringLiteral("decoder.read_failed: FFmpeg could not read the file past this "
                                                      "point; the pictures before it are shown\npacketIndex=7; "
                                                      "byteOffset=13512; ffmpegCode=-12")
                                    << QStringLiteral("Analysis errors: 1 | pictures marked: 0") << QString();
        QTest::newRow("early end") << QStringLiteral("ZeroSamplesPerChunk") << true << 1
                                   << QStringLiteral(
                                          "decoder.input_ended_early: FFmpeg stopped reading the input before "
                                          "its end; the pictures read before are shown\npacketIndex=1; "
                                          "byteOffset=2239; ffmpegCode=-541478725")
                                   << QStringLiteral("Input ended early (packet 1, byte 2239) | Analysis errors: 1 | "
                                                     "pictures marked: 0")
                                   << QString();
        QTest::newRow("early end, worker")
            << QStringLiteral("ZeroSamplesPerChunk") << false << 1
            << QStringLiteral(
                   "analyzer.input_ended_early: FFmpeg stopped reading the input before its end; the pictures "
                   "read before are analysed\npacketIndex=1; byteOffset=2239; ffmpegCode=-541478725")
            << QStringLiteral("Input ended early (packet 1, byte 2239) | Analysis errors: 1 | pictures marked: 0")
            << QString();
        // Slice segments cut off their picture by an access unit delimiter cost no picture: the
        // picture they were cut from is listed, incomplete, and marked.
        const QString cutOff = QStringLiteral("%1.slices_cut_off: Slice segments were cut off their picture and not "
                                              "decoded; the picture they belong to is incomplete\n%2");
        const QString changedPps =
            QStringLiteral("%1.parameter_set_changed_in_picture: A parameter set between the slice segments of a "
                           "picture changed one the picture uses; the picture's slice segments after it were not "
                           "decoded\n%2");
        for (const bool inProcess : {true, false}) {
            const char* road = inProcess ? "decoder" : "analyzer";
            const auto tag = [&](const char* name) { return QByteArray(name) + (inProcess ? "" : ", worker"); };
            QTest::newRow(tag("slices cut off"))
                << QStringLiteral("DelimiterInsidePicture") << inProcess << 8
                << cutOff.arg(QLatin1String(road),
                              QStringLiteral("packetIndex=4; byteOffset=10948; cutOffSlices=2; cutFromDecodeIndex=3"))
                << QStringLiteral("1 picture incomplete: slices cut off (packet 4, byte 10948) | Analysis errors: 2 | "
                                  "pictures marked: 1")
                << QString();
            QTest::newRow(tag("slices cut off twice in one picture"))
                << QStringLiteral("TwoDelimitersInsidePicture") << inProcess << 8
                << cutOff.arg(QLatin1String(road),
                              QStringLiteral("packetIndex=5; byteOffset=11211; cutOffSlices=1; cutFromDecodeIndex=3"))
                << QStringLiteral("1 picture incomplete: slices cut off (packets 4, 5) | Analysis errors: 3 | "
                                  "pictures marked: 1")
                << QString();
            // The worker's analysis also finds the picture after it, which the changed PPS governs,
            // unlike its slice segments.
            QTest::newRow(tag("PPS changed inside a picture"))
                << QString::fromLatin1(kPpsChangedInsidePicture) << inProcess << 8
                << changedPps.arg(QLatin1String(road),
                                  QStringLiteral("packetIndex=7; byteOffset=14444; nalUnitType=34"))
                << QStringLiteral("1 picture incomplete: slices cut off (packet 7, byte 14454) | Analysis errors: %1 | "
                                  "pictures marked: %2")
                       .arg(inProcess ? 3 : 7)
                       .arg(inProcess ? 1 : 2)
                << QString();
        }
        QTest::newRow("passed-over track")
            << QStringLiteral("FirstOfTwoTracksEmpty") << true << 22 << passedOver.arg(QStringLiteral("decoder"))
            << QString() << QStringLiteral("Cautions: 1");
        QTest::newRow("passed-over track, worker")
            << QStringLiteral("FirstOfTwoTracksEmpty") << false << 22 << passedOver.arg(QStringLiteral("analyzer"))
            << QString() << QStringLiteral("Cautions: 1");
    }

    void eitherRoadCountsAndLogsTheDamageItPassedOver()
    {
        QFETCH(QString, copy);
        QFETCH(bool, inProcess);
        QFETCH(int, pictures);
        QFETCH(QString, logged);
        QFETCH(QString, counted);
        QFETCH(QString, cautioned);
        const std::filesystem::path path = writeCopy(copy);
        QVERIFY(!path.empty());
        // At the window's own size, where the message and the notes beside it are short of room.
        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        if (inProcess) {
            openWithoutTheWorker(w, path);
        } else {
            QVERIFY(w.open(path));
        }
        QCOMPARE(w.pictureView->model()->rowCount(), pictures);
        QTRY_VERIFY2_WITH_TIMEOUT(w.log().contains(logged), qPrintable(w.log()), kAnalysisTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.analysisErrorText(), counted, kAnalysisTimeoutMs);
        QCOMPARE(w.analysisCautionText(), cautioned);
        // Beside the note of the worker's fall back, on the in-process road.
        verifyStatusBarReads(
            w, inProcess ? 2 : 1,
            QStringLiteral("%1-damage-%2.png").arg(QLatin1String(inProcess ? "in-process" : "worker"), copy));
    }

    // Damage reads alike on the in-process road and through the worker: the same words for slice
    // segments cut off their picture, and every row with the decode index the analysis gives it,
    // which a packet of slice segments cut off a picture, or an empty sample, does not take. (The
    // worker's analysis may find more in the pictures after a changed PPS, which the in-process
    // decode does not parse; it records an empty sample, which the in-process decode tells as a
    // picture lost, as an empty packet alone.)
    void bothRoadsTellTheDamageAlike_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("wordsAlike");
        QTest::addColumn<bool>("decodeIndexesAlike");
        for (const char* copy : {"DelimiterInsidePicture", "TwoDelimitersInsidePicture", kPpsChangedInsidePicture,
                                 "FirstSliceFlagClearedHeaderBreaksBeforePoc", "SmallerSampleSizes",
                                 "TemporalIdPlusOneZero", "ZeroSizeSample"}) {
            QTest::newRow(copy) << QString::fromLatin1(copy) << true << true;
        }
        // The RASL pictures FFmpeg passes over behind the end take decode indexes on the in-process
        // road, and none in the analysis.
        for (const char* copy : {"EndOfSequenceBeforeTrailingPicture", "SeiThenEndInsidePictureBeforeCra"}) {
            QTest::newRow(copy) << QString::fromLatin1(copy) << true << false;
        }
    }

    void bothRoadsTellTheDamageAlike()
    {
        QFETCH(QString, copy);
        QFETCH(bool, wordsAlike);
        QFETCH(bool, decodeIndexesAlike);
        const std::filesystem::path path = writeCopy(copy);
        QVERIFY(!path.empty());
        QString saidInProcess;
        QStringList rowsInProcess;
        {
            Window w;
            showWindow(w);
            openWithoutTheWorker(w, path);
            QTRY_VERIFY_WITH_TIMEOUT(!w.analysisErrorText().isEmpty(), kAnalysisTimeoutMs);
            saidInProcess = placedDamageWords(w);
            rowsInProcess = decodeIndexes(w);
            QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("in-process-alike-%1.png").arg(copy)));
        }
        // A cache of its own: the worker's pass, not a reuse of what the crashed one left.
        QVERIFY(cacheHomes_.useNext());
        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, path);
        if (wordsAlike) {
            QTRY_COMPARE_WITH_TIMEOUT(placedDamageWords(w), saidInProcess, kAnalysisTimeoutMs);
        }
        if (decodeIndexesAlike) {
            QCOMPARE(decodeIndexes(w), rowsInProcess);
        }
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("worker-alike-%1.png").arg(copy)));
    }

    // The stream's damage that leaves no row to mark is named first, in its own words and where
    // it lies: lost pictures, pictures whose slice segments were cut off, an input that ended
    // early; the status bar's tooltip names every place. The window is fed the stream's document
    // as its controller hands it over, with every kind at once.
    void theStatusBarSaysWhereTheStreamIsDamaged_data()
    {
        // "code packetIndex byteOffset", and the decode index of the picture slice segments were
        // cut from where the record names one.
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("said");
        const QString count = QStringLiteral(" | Analysis errors: %1 | pictures marked: 0");
        QTest::newRow("slices cut off")
            << QStringList{QStringLiteral("analyzer.slices_cut_off 1 1069")}
            << QStringLiteral("1 picture incomplete: slices cut off (packet 1, byte 1069)") + count.arg(1);
        QTest::newRow("slices cut off twice")
            << QStringList{QStringLiteral("analyzer.slices_cut_off 1 1069"),
                           QStringLiteral("analyzer.slices_cut_off 5 8210")}
            << QStringLiteral("2 pictures incomplete: slices cut off (packets 1, 5)") + count.arg(2);
        QTest::newRow("end of sequence before a picture that is not IRAP")
            << QStringList{QStringLiteral("analyzer.sequence_end_before_non_irap_picture 5 11852")}
            << QStringLiteral("1 end of sequence before a picture that is not IRAP (packet 5, byte 11852)") +
                   count.arg(1);
        QTest::newRow("one picture cut twice")
            << QStringList{QStringLiteral("analyzer.slices_cut_off 4 10948 3"),
                           QStringLiteral("analyzer.slices_cut_off 5 12001 3")}
            << QStringLiteral("1 picture incomplete: slices cut off (packets 4, 5)") + count.arg(2);
        // The rejected packet is the error counted for the picture it cost.
        QTest::newRow("every kind") << QStringList{QStringLiteral("analyzer.input_ended_early 9 20480"),
                                                   QStringLiteral("analyzer.slices_cut_off 1 1069"),
                                                   QStringLiteral("analyzer.packet_rejected 3 5012"),
                                                   QStringLiteral("analyzer.picture_dropped 3 5012")}
                                    << QStringLiteral("1 picture lost to damage (packet 3, byte 5012) | 1 picture "
                                                      "incomplete: slices cut off (packet 1, byte 1069) | Input ended "
                                                      "early (packet 9, byte 20480)") +
                                           count.arg(3);
    }

    void theStatusBarSaysWhereTheStreamIsDamaged()
    {
        QFETCH(QStringList, records);
        QFETCH(QString, said);
        vexilo::analysis::StreamAnalysis stream;
        QStringList places;
        for (const QString& record : records) {
            const QStringList fields = record.split(QLatin1Char(' '));
            vexilo::analysis::AnalysisErrorInfo error;
            error.id = {1, static_cast<std::uint64_t>(stream.errors.size() + 1)};
            error.code = fields[0].toStdString();
            error.message = "damage";
            error.detail = QStringLiteral("packetIndex=%1; byteOffset=%2").arg(fields[1], fields[2]).toStdString();
            if (fields.size() > 3) {
                error.detail += "; cutFromDecodeIndex=" + fields[3].toStdString();
            }
            error.errorFlag = true;
            error.errorValue = fields[1].toULongLong();
            stream.errors.push_back(error);
            places << QStringLiteral("packet %1, byte %2").arg(fields[1], fields[2]);
        }
        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        QVERIFY(QMetaObject::invokeMethod(
            w.window.get(), "onStreamAnalysisLoaded", Q_ARG(qulonglong, 1),
            Q_ARG(vexilo::application::StreamAnalysisPtr,
                  std::make_shared<const vexilo::analysis::StreamAnalysis>(std::move(stream)))));
        QCOMPARE(w.analysisErrorText(), said);
        const QString tooltip = w.window->findChild<QLabel*>(QStringLiteral("analysisErrorLabel"))->toolTip();
        for (const QString& place : places) {
            QVERIFY2(tooltip.contains(place), qPrintable(tooltip));
        }
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        verifyStatusBarReads(w, 1, QStringLiteral("stream-damage-%1.png").arg(tag));
    }

    // A picture FFmpeg decodes unlike the decoded picture hash its stream carries (here: the
    // hash was changed) is marked and named in the log; its neighbours are not. The hash covers
    // the conformance window cropped off the pictures shown.
    void aPictureUnlikeItsDecodedPictureHashIsMarked()
    {
        constexpr std::size_t kChangedPicture = 2;
        const std::filesystem::path path = writeScratch(
            QStringLiteral("changed-hash.hevc"),
            patchedReference("s26_ldp_ctu32_mincu16_confwin_checksum.bit", [](auto stream) {
                return vexilo::hevc::test::withPictureHashChanged(stream, kChangedPicture);
            }));
        QVERIFY(!path.empty());

        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, path);
        constexpr int kDecodeIndexColumn = 1;
        std::optional<vexilo::domain::PictureId> changed;
        int changedRow = -1;
        for (int row = 0; row < w.pictureView->model()->rowCount(); ++row) {
            const bool isChanged =
                w.pictureView->model()->index(row, kDecodeIndexColumn).data().toString() == QString::number(kChangedPicture);
            const vexilo::domain::PictureId id = *w.pictureTable()->pictureIdAt(row);
            QCOMPARE(w.pictureTable()->isPictureMarked(id), isChanged);
            if (isChanged) {
                changed = id;
                changedRow = row;
                const QString tooltip = w.pictureView->model()->index(row, 0).data(Qt::ToolTipRole).toString();
                QVERIFY2(tooltip.contains(QStringLiteral("analyzer.picture_hash_mismatch: The decoded picture does not "
                                                         "match the decoded picture hash the stream carries for it")),
                         qPrintable(tooltip));
                QVERIFY2(tooltip.contains(QStringLiteral("decodeIndex=2; hashType=checksum; component=0; signaled=")),
                         qPrintable(tooltip));
            }
        }
        QVERIFY(changed.has_value());
        QCOMPARE(w.analysisErrorText(), QStringLiteral("Analysis errors: 1 | pictures marked: 1"));
        QVERIFY2(w.log().contains(QStringLiteral("analyzer.picture_hash_mismatch for Picture ID %1: ").arg(*changed)),
                 qPrintable(w.log()));
        clickRow(w, changedRow);
        QVERIFY(w.frameShownFor(changedRow));
        QTRY_VERIFY2_WITH_TIMEOUT(w.label("inspectorStateLabel").contains(QStringLiteral("\nErrors: 1 (see the log)")),
                                  qPrintable(w.label("inspectorStateLabel")), kAnalysisTimeoutMs);
        verifyMarkedRowsArePaintedRed(w, QStringLiteral("decoded-picture-hash-mismatch.png"));
    }

    // FFmpeg says it does not implement a tool the stream uses, and the stream's hashes confirm
    // every picture it decoded: the log says so once, for the stream, as a caution, and the
    // status bar counts it as one, not as an analysis error. No picture is marked.
    void aToolFFmpegLacksIsACautionWhereTheHashesConfirmEveryPicture()
    {
        const std::filesystem::path path =
            writeScratch(QStringLiteral("high-precision-offsets.hevc"),
                         patchedReference("s30_444_12_intra_rext.bit", [](auto stream) {
                             return vexilo::hevc::test::withHighPrecisionOffsets(stream);
                         }));
        QVERIFY(!path.empty());

        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, path);
        QCOMPARE(w.pictureTable()->markedPictureCount(), 0);
        QCOMPARE(w.analysisErrorText(), QString());
        QCOMPARE(w.analysisCautionText(), QStringLiteral("Cautions: 1"));
        const QString said =
            QStringLiteral("Caution, not an analysis error: analyzer.decoder_tool_unimplemented: FFmpeg does not "
                           "implement a tool this stream uses, but the stream's decoded picture hashes confirmed every "
                           "picture it decoded\nffmpeg=high_precision_offsets_enabled_flag not yet implemented; "
                           "picturesConfirmedByHash=4");
        QCOMPARE(w.log().count(said), 1);
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("decoder-tool-unimplemented-confirmed.png")));
    }

    // The same stream with one picture's hash changed: that picture is marked with its mismatch,
    // and the tool FFmpeg lacks stays an error of the stream.
    void aToolFFmpegLacksStaysAnErrorWhereAPictureDiffersFromItsHash()
    {
        const std::filesystem::path path =
            writeScratch(QStringLiteral("high-precision-offsets-changed-hash.hevc"),
                         patchedReference("s30_444_12_intra_rext.bit", [](auto stream) {
                             return vexilo::hevc::test::withPictureHashChanged(
                                 vexilo::hevc::test::withHighPrecisionOffsets(stream), kChangedHashPicture);
                         }));
        QVERIFY(!path.empty());

        Window w;
        showWindow(w);
        openAndReadEveryPicture(w, path);
        QCOMPARE(w.pictureTable()->markedPictureCount(), 1);
        QCOMPARE(w.analysisErrorText(), QStringLiteral("Analysis errors: 2 | pictures marked: 1"));
        QCOMPARE(w.analysisCautionText(), QString());
        const QString said = QStringLiteral("analyzer.decoder_tool_unimplemented: FFmpeg does not implement a tool "
                                            "this stream uses; the pictures it decodes may differ from the standard's\n"
                                            "ffmpeg=high_precision_offsets_enabled_flag not yet implemented");
        QCOMPARE(w.log().count(said), 1);
        QVERIFY2(!w.log().contains(QStringLiteral("Caution")), qPrintable(w.log()));
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("decoder-tool-unimplemented-mismatch.png")));
    }
};

VEXILO_QT_TEST(MainWindowDamagedStreamTest)
#include "MainWindowDamagedStreamTest.moc"
