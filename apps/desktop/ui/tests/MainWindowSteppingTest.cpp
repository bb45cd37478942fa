// Stepping through a stream longer than the frame cache, as a user does it in the picture table:
// forward and back across the cache's reach and a jump far ahead, each picture shown as ffmpeg
// decodes it, and every decode the window waited for started at a random-access picture.
#include "FlowsWindow.h"
#include "WindowPhotograph.h"

#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FfmpegProgramDecode.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSize>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <vector>

using vexilo::application::FrameDecodeCounts;
using vexilo::test::Window;

namespace {

constexpr int kClipWidth = 176;
constexpr int kClipHeight = 144;
constexpr qsizetype kLumaBytes = qsizetype{kClipWidth} * kClipHeight;
constexpr qsizetype kFrameBytes = kLumaBytes * 3 / 2;
// Six frames of 176 x 144: two pictures on each side of the selected one.
constexpr qsizetype kSixFrames = 6 * kFrameBytes;
// The window's own first size. Every change on screen has the software renderer compose the
// whole window again, so a larger window makes each of these long tests longer.
constexpr QSize kWindowSize(1280, 800);
constexpr int kFrameTimeoutMs = 30000;
constexpr int kPassTimeoutMs = 120000;
constexpr int kToolTimeoutMs = 60000;
constexpr std::uint8_t kFirstRandomAccessType = 16;
constexpr std::uint8_t kLastRandomAccessType = 21;

QByteArray runTool(const QString& program, const QStringList& arguments, bool standardError = false)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitCode() != 0) {
        return {};
    }
    return standardError ? tool.readAllStandardError() : tool.readAllStandardOutput();
}

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The first pictures (all of them when `count` is 0) as the ffmpeg program decodes them on one
// thread, in display order, 4:2:0 8-bit.
std::vector<QByteArray> ffmpegPictures(const std::filesystem::path& clip, QSize size = {kClipWidth, kClipHeight},
                                       int count = 0)
{
    return vexilo::test::ffmpegProgramPictures(clip, qsizetype{size.width()} * size.height() * 3 / 2, count);
}

// ffprobe's key-frame flag of every picture, in display order.
std::vector<bool> ffprobeKeyFrames(const std::filesystem::path& clip)
{
    const QByteArray flags = runTool(QStringLiteral("ffprobe"),
                                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                      QStringLiteral("v"), QStringLiteral("-show_entries"),
                                      QStringLiteral("frame=key_frame"), QStringLiteral("-of"),
                                      QStringLiteral("csv=p=0"), pathText(clip)});
    std::vector<bool> keys;
    for (const QByteArray& line : flags.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            keys.push_back(line.trimmed().startsWith("1"));
        }
    }
    return keys;
}

// The NAL unit types ffmpeg's header trace finds in the stream.
QByteArray tracedNalUnitTypes(const std::filesystem::path& clip)
{
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-i"), pathText(clip), QStringLiteral("-c"),
                    QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"),
                    QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                   true);
}

bool hasRaslPictures(const std::filesystem::path& clip)
{
    const QByteArray trace = tracedNalUnitTypes(clip);
    return trace.contains("nal_unit_type") &&
           (trace.contains("001000 = 8") || trace.contains("001001 = 9"));
}

vexilo::domain::VideoPlane planeOf(const QByteArray& picture, std::uint8_t index, qsizetype offset, int width, int height)
{
    vexilo::domain::VideoPlane plane;
    plane.planeIndex = index;
    plane.width = width;
    plane.height = height;
    plane.stride = width;
    plane.samples.assign(picture.begin() + offset, picture.begin() + offset + qsizetype{width} * height);
    return plane;
}

// ffmpeg's samples in a frame described as the shown one is, as the viewer displays them.
QImage displayedAsTheViewerShowsIt(const QByteArray& picture, const vexilo::domain::VideoFrame& described)
{
    auto frame = std::make_shared<vexilo::domain::VideoFrame>(described);
    const int width = described.width;
    const int height = described.height;
    const qsizetype luma = qsizetype{width} * height;
    frame->planes = {planeOf(picture, 0, 0, width, height), planeOf(picture, 1, luma, width / 2, height / 2),
                     planeOf(picture, 2, luma + luma / 4, width / 2, height / 2)};
    vexilo::FrameViewer reference;
    reference.setFrame(frame, described.index);
    return reference.displayImage();
}

}  // namespace

class MainWindowSteppingTest : public QObject {
    Q_OBJECT

private:
    vexilo::test::CacheHomes cacheHomes_;

    // The frames the window was handed to show, by picture: an open still going on may push them
    // out of the frame cache at once.
    QHash<vexilo::domain::PictureId, vexilo::application::VideoFramePtr> framesShown_;

    // Waits until the viewer shows the row's picture, and says whether it is ffmpeg's; an empty
    // picture of ffmpeg's is one not to compare.
    bool showsFfmpegsPicture(Window& w, int row, const std::vector<QByteArray>& pictures, QString& why) const
    {
        const vexilo::domain::PictureId picture = row;
        if (!QTest::qWaitFor([&] { return w.viewer->hasFrame() && w.viewer->displayIndex() == row; },
                             kFrameTimeoutMs)) {
            why = QStringLiteral("row %1 was not shown: %2").arg(row).arg(w.label("frameViewerStateLabel"));
            return false;
        }
        const vexilo::application::VideoFramePtr shown = framesShown_.value(picture);
        if (!shown || static_cast<std::size_t>(row) >= pictures.size()) {
            why = QStringLiteral("row %1 has no frame to compare").arg(row);
            return false;
        }
        const QByteArray& ffmpegs = pictures[static_cast<std::size_t>(row)];
        if (!ffmpegs.isEmpty() && w.viewer->displayImage() != displayedAsTheViewerShowsIt(ffmpegs, *shown)) {
            why = QStringLiteral("row %1 differs from ffmpeg's picture").arg(row);
            return false;
        }
        return true;
    }

    bool step(Window& w, Qt::Key key, const std::vector<QByteArray>& pictures, QString& why) const
    {
        const int next = w.currentRow() + (key == Qt::Key_Down ? 1 : -1);
        w.pictureView->setFocus();
        QTest::keyClick(w.pictureView, key);
        return showsFfmpegsPicture(w, next, pictures, why);
    }

    bool jumpTo(Window& w, int row, const std::vector<QByteArray>& pictures, QString& why) const
    {
        w.pictureView->setCurrentIndex(w.pictureView->model()->index(row, 0));
        return showsFfmpegsPicture(w, row, pictures, why);
    }

    struct ShownPicture {
        int row = 0;
        vexilo::application::VideoFramePtr frame;
    };

    // Jumps to the row and waits until the viewer shows its picture; the frame it was handed is
    // kept, to be held against ffmpeg's picture later.
    bool showRow(Window& w, int row, std::vector<ShownPicture>& shown, QString& why) const
    {
        w.pictureView->setCurrentIndex(w.pictureView->model()->index(row, 0));
        const vexilo::domain::PictureId picture = row;
        const auto showsIt = [&] {
            return w.viewer->hasFrame() && w.viewer->displayIndex() == row && framesShown_.contains(picture);
        };
        if (!QTest::qWaitFor(showsIt, kFrameTimeoutMs)) {
            why = QStringLiteral("row %1 was not shown: %2").arg(row).arg(w.label("frameViewerStateLabel"));
            return false;
        }
        shown.push_back({row, framesShown_.value(picture)});
        return true;
    }

    // Where the analysis cache would go is a file: the worker's analysis cannot start, and the
    // window opens the stream with its own decoder.
    void useAnUnwritableAnalysisCache()
    {
        const QString blocked = QStringLiteral("%1/blocked-%2").arg(cacheHomes_.root()).arg(cacheHomes_.used());
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        qputenv("XDG_CACHE_HOME", blocked.toLocal8Bit());
    }

    void showWindow(Window& w)
    {
        framesShown_.clear();
        QObject::connect(w.controller, &vexilo::application::ProjectController::selectedFrameReady, w.window.get(),
                         [this](const vexilo::application::VideoFramePtr& frame) { framesShown_.insert(frame->index, frame); });
        w.window->resize(kWindowSize);
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    }

    // The frame decoder's counts once it has done all the user asked of it, reading ahead included.
    static bool countsOnceTheUsersDecodesEnded(const Window& w, FrameDecodeCounts& counts)
    {
        return QTest::qWaitFor(
            [&] {
                counts = w.controller->frameDecodeCounts();
                return !counts.userRequestInHand;
            },
            kPassTimeoutMs);
    }

    // What the strip's thumbnails cost is decoded behind the user's selections, and is not theirs.
    static std::uint64_t decodedForTheUser(const FrameDecodeCounts& counts)
    {
        return counts.picturesDecoded - counts.picturesDecodedInBackground;
    }

    // The last of the pictures the controller's random-access index names from the first on.
    static std::int64_t lastNamedPicture(const Window& w)
    {
        const auto& index = w.controller->randomAccessIndex();
        std::int64_t last = -1;
        while (index && index->decodePositionOf(last + 1)) {
            ++last;
        }
        return last;
    }

private slots:
    void initTestCase()
    {
        vexilo::test::keepSoftwareGlDriverLoaded();
        QVERIFY(cacheHomes_.isValid());
        qputenv("VEXILO_DESKTOP_TEST_FRAME_CACHE_BYTES", QByteArray::number(kSixFrames));
    }

    void cleanupTestCase() { qunsetenv("VEXILO_DESKTOP_TEST_FRAME_CACHE_BYTES"); }

    void init() { QVERIFY(cacheHomes_.useNext()); }

    void everyStepShowsFfmpegsPictureAndEveryDecodeStartsAtARandomAccessPicture_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("openGop");
        QTest::newRow("Annex-B") << QStringLiteral("main_420_8bit_gop8.hevc") << false;
        QTest::newRow("MP4 with B-frames") << QStringLiteral("bpyramid_420_8bit.mp4") << false;
        QTest::newRow("open GOP with RASL pictures") << QStringLiteral("observer_open_gop_pyramid.hevc") << true;
        QTest::newRow("full range") << QStringLiteral("fullrange_420_8bit.hevc") << false;
    }

    void everyStepShowsFfmpegsPictureAndEveryDecodeStartsAtARandomAccessPicture()
    {
        QFETCH(QString, stream);
        QFETCH(bool, openGop);
        const std::filesystem::path clip = vexilo::test::mediaPath(stream.toLatin1().constData());
        if (openGop) {
            QVERIFY2(hasRaslPictures(clip), "the stream has CRA pictures with RASL pictures");
        }
        const std::vector<QByteArray> pictures = ffmpegPictures(clip);
        const std::vector<bool> keyFrames = ffprobeKeyFrames(clip);
        QVERIFY(pictures.size() > 20);

        Window w;
        showWindow(w);
        QSignalSpy streamAnalyses(w.controller, &vexilo::application::ProjectController::streamAnalysisLoaded);
        QVERIFY(w.open(clip));
        QTRY_VERIFY_WITH_TIMEOUT(streamAnalyses.count() > 0, kPassTimeoutMs);
        const int last = w.pictureView->model()->rowCount() - 1;
        QCOMPARE(static_cast<std::size_t>(last + 1), pictures.size());
        int cached = 0;
        for (int row = 0; row <= last; ++row) {
            cached += w.controller->cachedFrame(row) ? 1 : 0;
        }
        QVERIFY2(cached <= 6, "the cache holds six of the stream's pictures");

        // The window selects the first picture as it opens, maybe before the stream's analysis
        // tells where decodes can start; the steps below come after it.
        const vexilo::application::FrameDecodeCounts atOpen = w.controller->frameDecodeCounts();
        QString why;
        QVERIFY2(jumpTo(w, 0, pictures, why), qPrintable(why));
        for (int i = 0; i < 10; ++i) {
            QVERIFY2(step(w, Qt::Key_Down, pictures, why), qPrintable(why));
        }
        for (int i = 0; i < 10; ++i) {
            QVERIFY2(step(w, Qt::Key_Up, pictures, why), qPrintable(why));
        }
        QVERIFY2(jumpTo(w, last - 1, pictures, why), qPrintable(why));
        for (int i = 0; i < 8; ++i) {
            QVERIFY2(step(w, Qt::Key_Up, pictures, why), qPrintable(why));
        }
        QVERIFY2(jumpTo(w, last / 2, pictures, why), qPrintable(why));

        const vexilo::application::FrameDecodeCounts counts = w.controller->frameDecodeCounts();
        QCOMPARE(counts.streamStarts, atOpen.streamStarts);
        QVERIFY(counts.randomAccessStarts >= atOpen.randomAccessStarts + 3);
        for (const vexilo::application::RandomAccessStartRecord& start : counts.recentStarts) {
            QVERIFY2(start.nalUnitType >= kFirstRandomAccessType && start.nalUnitType <= kLastRandomAccessType,
                     qPrintable(QString::number(start.nalUnitType)));
            if (start.displayIndex) {
                QVERIFY2(static_cast<std::size_t>(*start.displayIndex) < keyFrames.size() &&
                             keyFrames[static_cast<std::size_t>(*start.displayIndex)],
                         qPrintable(QStringLiteral("a start at picture %1, which ffprobe calls no key frame")
                                        .arg(*start.displayIndex)));
            }
        }
        const QString name = QString::fromStdString(clip.stem().string());
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("stepping-random-access-%1.png").arg(name)));
    }

    void everyPictureAroundARefusedPacketIsShownAfterLeavingTheFrameCache_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<int>("garbledSlice");
        QTest::addColumn<bool>("analysed");
        // The pictures that may refer to the lost one, which FFmpeg makes up differently from one
        // decode to the next: they are shown, not compared.
        QTest::addColumn<int>("firstMadeUp");
        QTest::addColumn<int>("firstTrue");
        const QString gop8 = QStringLiteral("main_420_8bit_gop8.hevc");
        const QString openGop = QStringLiteral("observer_open_gop_pyramid.hevc");
        QTest::newRow("refused CRA picture, analysed") << gop8 << 5 << true << 5 << 15;
        QTest::newRow("refused CRA picture, in-process") << gop8 << 5 << false << 5 << 15;
        QTest::newRow("refused P picture, analysed") << openGop << 12 << true << 11 << 19;
        QTest::newRow("refused P picture, in-process") << openGop << 12 << false << 11 << 19;
    }

    // A stream damaged in one slice, opened through the worker or, where the analysis cache
    // cannot be written, with the window's own decoder: stepping down every row and back up again
    // across the cache's reach shows each picture, as ffmpeg decodes it on one thread where it
    // does not refer to the lost picture.
    void everyPictureAroundARefusedPacketIsShownAfterLeavingTheFrameCache()
    {
        QFETCH(QString, stream);
        QFETCH(int, garbledSlice);
        QFETCH(bool, analysed);
        QFETCH(int, firstMadeUp);
        QFETCH(int, firstTrue);
        QTemporaryDir scratch;
        const std::filesystem::path clip = scratch.filePath(stream).toStdString();
        QVERIFY(vexilo::test::writeWithGarbledSliceHeader(vexilo::test::mediaPath(stream.toLatin1().constData()),
                                                          static_cast<std::size_t>(garbledSlice), clip));
        std::vector<QByteArray> pictures = ffmpegPictures(clip);
        QVERIFY(static_cast<std::size_t>(firstTrue) < pictures.size());
        std::fill(pictures.begin() + firstMadeUp, pictures.begin() + firstTrue, QByteArray());
        if (!analysed) {
            useAnUnwritableAnalysisCache();
        }

        Window w;
        showWindow(w);
        QSignalSpy streamAnalyses(w.controller, &vexilo::application::ProjectController::streamAnalysisLoaded);
        QVERIFY(w.open(clip));
        if (analysed) {
            QTRY_VERIFY_WITH_TIMEOUT(streamAnalyses.count() > 0, kPassTimeoutMs);
        } else {
            QVERIFY(w.window->findChild<QLabel*>(QStringLiteral("analyzerFallbackLabel"))->isVisible());
        }
        const int last = w.pictureView->model()->rowCount() - 1;
        QCOMPARE(static_cast<std::size_t>(last + 1), pictures.size());

        QString why;
        // The window selects the first picture as it opens, maybe before it knows where decodes
        // can start; the steps below come after it, from the last picture up and down again.
        QVERIFY(w.frameShownFor(0));
        const std::uint64_t streamStartsAtOpen = w.controller->frameDecodeCounts().streamStarts;
        QVERIFY2(jumpTo(w, last, pictures, why), qPrintable(why));
        for (int row = last - 1; row >= 0; --row) {
            QVERIFY2(step(w, Qt::Key_Up, pictures, why), qPrintable(why));
        }
        for (int row = 1; row <= last; ++row) {
            QVERIFY2(step(w, Qt::Key_Down, pictures, why), qPrintable(why));
        }
        QCOMPARE(w.controller->frameDecodeCounts().streamStarts, streamStartsAtOpen);
        QVERIFY(vexilo::test::savePhotograph(
            *w.window, QStringLiteral("stepping-refused-packet-%1-%2.png")
                           .arg(QString::fromStdString(clip.stem().string()), analysed ? QStringLiteral("analysed")
                                                                                      : QStringLiteral("in-process"))));
    }

    // The analysis cache cannot be written, so the window decodes the stream itself, and shares
    // with its frame decoder the index of the pictures seen so far, each time twice as large. While
    // the open goes on, the user selects a picture next to the end of each index shared: reading
    // ahead stops where the index ends, as what the frame decoder decodes for that selection alone
    // (from the end of the earlier one's reading ahead to the end of its own) shows. Once a larger
    // index has come, the user jumps past that end, and at last back to every picture selected,
    // long gone from the frame cache. However far the open has come when the test reaches an
    // index, the larger ones that follow until the open ends give it its rounds; the pictures
    // shown are held against ffmpeg's afterwards.
    void aPictureBeyondAPartialIndexIsShownAfterLeavingTheFrameCache()
    {
        useAnUnwritableAnalysisCache();
        const std::filesystem::path clip = vexilo::test::mediaPath("long_64x64_30000.hevc");
        constexpr qsizetype kPictureBytes = 64 * 64 * 3 / 2;
        // The stream has a random-access picture every 60 pictures.
        constexpr std::uint64_t kMostDecodedForOnePicture = 3 * 60;
        // Eight frames: the open's own decode pushes the pictures the user selects out of the
        // cache soon after, and three are read ahead.
        constexpr qsizetype kEightFrames = 8 * kPictureBytes;
        constexpr int kPicturesPushedOut = 16;
        // Two pictures around the ends of three indexes.
        constexpr std::size_t kSelectionsWhileOpening = 6;
        qputenv("VEXILO_DESKTOP_TEST_FRAME_CACHE_BYTES", QByteArray::number(kEightFrames));
        Window w;
        qputenv("VEXILO_DESKTOP_TEST_FRAME_CACHE_BYTES", QByteArray::number(kSixFrames));
        showWindow(w);
        w.controller->openProject(clip);
        using vexilo::application::ProjectState;
        const auto opening = [&w] { return w.controller->state() != ProjectState::Ready; };
        // The analyzer's road fails at once, and the window opens the stream itself.
        QTRY_VERIFY_WITH_TIMEOUT(w.controller->state() == ProjectState::Analyzing && w.controller->hasActiveTask(),
                                 kPassTimeoutMs);
        QString why;
        std::vector<ShownPicture> shown;
        QTRY_VERIFY_WITH_TIMEOUT(lastNamedPicture(w) >= 0, kPassTimeoutMs);
        for (std::int64_t lastNamed = lastNamedPicture(w); opening() && shown.size() < kSelectionsWhileOpening;) {
            QTRY_VERIFY_WITH_TIMEOUT(w.pictureView->model()->rowCount() > lastNamed + kPicturesPushedOut,
                                     kPassTimeoutMs);
            FrameDecodeCounts before;
            QVERIFY2(countsOnceTheUsersDecodesEnded(w, before), "the earlier selection's reading ahead stopped");
            QVERIFY2(showRow(w, static_cast<int>(lastNamed) - 1, shown, why), qPrintable(why));
            FrameDecodeCounts after;
            QVERIFY2(countsOnceTheUsersDecodesEnded(w, after) &&
                         decodedForTheUser(after) - decodedForTheUser(before) < kMostDecodedForOnePicture,
                     "reading ahead stopped where the index ended");
            QTRY_VERIFY_WITH_TIMEOUT(lastNamedPicture(w) > lastNamed || !opening(), kPassTimeoutMs);
            QVERIFY2(showRow(w, static_cast<int>(lastNamed) + 2, shown, why), qPrintable(why));
            lastNamed = lastNamedPicture(w);
        }
        QVERIFY2(shown.size() >= 4, "the user went past the ends of two indexes while the open ran");
        QVERIFY(!w.controller->cachedFrame(static_cast<vexilo::domain::PictureId>(shown.front().row)));
        const std::size_t selectedWhileOpening = shown.size();
        for (std::size_t selection = 0; selection < selectedWhileOpening; ++selection) {
            QVERIFY2(showRow(w, shown[selection].row, shown, why), qPrintable(why));
        }
        QVERIFY(vexilo::test::savePhotograph(*w.window, QStringLiteral("stepping-beyond-a-partial-index.png")));

        std::set<int> rows;
        for (const ShownPicture& each : shown) {
            rows.insert(each.row);
        }
        const std::map<int, QByteArray> ffmpegs = vexilo::test::ffmpegProgramPicturesAt(clip, kPictureBytes, rows);
        QCOMPARE(ffmpegs.size(), rows.size());
        for (const ShownPicture& each : shown) {
            QVERIFY2(vexilo::test::frameSamples(*each.frame) == ffmpegs.at(each.row),
                     qPrintable(QStringLiteral("row %1 differs from ffmpeg's picture").arg(each.row)));
        }
    }
};

VEXILO_QT_TEST(MainWindowSteppingTest)
#include "MainWindowSteppingTest.moc"
