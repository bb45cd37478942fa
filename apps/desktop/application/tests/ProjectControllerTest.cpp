// The project controller on its in-process road: real files, real FFmpeg decoding on real
// decode threads, every signal in the order a window sees it.

#include "TestMedia.h"
#include "ProjectSignalRecorder.h"

#include "vexilo/application/FfmpegDecodeWorker.h"
#include "vexilo/application/FfmpegFrameDecodeWorker.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <memory>
#include <thread>

namespace vexilo::application {
namespace {

using test::ProjectSignalRecorder;

constexpr std::uint64_t kSeventyPictures = 70;

using test::testMedia;

// Builds the options every test here starts from: the analyzer worker is switched off, so opening
// and decoding run in this process on decode threads, and only the frame cache size varies between
// tests.
ProjectControllerOptions inProcessOptions(std::uint64_t cacheBytes = kDefaultFrameCacheBytes)
{
    ProjectControllerOptions options;
    options.frameCacheBytes = cacheBytes;
    options.useAnalyzerWorker = false;
    return options;
}

// Batches that only the picture count ends: no machine, however loaded, reaches an hour.
ProjectControllerOptions countedBatchOptions()
{
    // Starts from the in-process options so the cache keeps its default size and only the batch
    // interval differs.
    ProjectControllerOptions options = inProcessOptions();
    // With an hour-long interval, only the picture count closes a batch, which is why the
    // 70-picture clip comes back as 1, 32, 32 and 5.
    options.decodeBatchInterval = std::chrono::hours(1);
    return options;
}

// What ffprobe counts in the same file: packets read and frames decoded.
std::pair<std::uint64_t, std::uint64_t> ffprobeCounts(const std::filesystem::path& path)
{
    // Runs the external ffprobe tool, so the counts it returns come from a second decoder rather
    // than from the controller under test.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                 QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_packets,nb_read_frames"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), QString::fromStdString(path.string())});
    // Waits up to 30 seconds and does not check the result; whatever ffprobe printed by then is
    // what gets parsed.
    probe.waitForFinished(30000);
    const QStringList fields = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
    // Anything but exactly two comma-separated fields, such as no output at all, yields zero
    // counts, and the comparisons against the controller's summary then fail.
    if (fields.size() != 2) {
        return {0, 0};
    }
    // The first CSV field is read as the frame count and the second as the packet count, so the
    // pair comes back as packets then frames, the order in which the caller unpacks it.
    return {fields[1].toULongLong(), fields[0].toULongLong()};
}

// The signal names one decode reports for the given batch sizes, thumbnails included.
QStringList expectedDecodeSignals(const std::vector<int>& batchSizes)
{
    // Every decode begins with these five names, with progress moving from 0:0 to 1:0 once the
    // stream is ready and before any picture is reported.
    QStringList names{QStringLiteral("taskStarted"), QStringLiteral("progress:0:0"), QStringLiteral("state:Analyzing"),
                      QStringLiteral("streamReady"), QStringLiteral("progress:1:0")};
    // Running total of reported pictures. For {1, 32, 32, 5} the progress names read 1:1, 1:33,
    // 1:65 and 1:70, giving 5 + 70 thumbnails + 8 = 83 names.
    int total = 0;
    for (const int size : batchSizes) {
        // Each batch's pictures emit their thumbnails before the batch itself and its progress
        // step.
        for (int i = 0; i < size; ++i) {
            names.append(QStringLiteral("thumbnail"));
        }
        total += size;
        names.append(QStringLiteral("batch:%1").arg(size));
        names.append(QStringLiteral("progress:1:%1").arg(total));
    }
    return names;
}

bool openAndWait(ProjectController& controller, ProjectSignalRecorder& recorder, const char* clip)
{
    // The path comes from the shared test media folder, so a clip name that is not there still
    // starts an open, which is what the failed-open test relies on.
    controller.openProject(testMedia(clip));
    // Returns false only if the recorder never sees the task end within waitFor's limit. A failed
    // open still counts as ended.
    return ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); });
}

TEST(ProjectControllerTest, InProcessOpenReportsBatchesAndTheDecoderCounts)
{
    ProjectController controller(nullptr, countedBatchOptions());
    EXPECT_EQ(controller.objectName(), QStringLiteral("projectController"));
    EXPECT_TRUE(ProjectController::isBackendAvailable());
    ProjectSignalRecorder recorder(controller);
    // Uses the options that end batches only by count, so the batch sizes below do not depend on
    // how fast the machine decodes.
    ASSERT_TRUE(openAndWait(controller, recorder, "project_70_pictures.hevc"));

    // The first picture is reported alone, then 32 at a time, then the rest.
    std::vector<int> sizes;
    for (const PictureInfoBatch& batch : recorder.batches) {
        sizes.push_back(static_cast<int>(batch.size()));
    }
    EXPECT_EQ(sizes, (std::vector<int>{1, 32, 32, 5}));
    QStringList expected{QStringLiteral("state:Opening")};
    expected += expectedDecodeSignals({1, 32, 32, 5});
    expected += QStringList{QStringLiteral("state:Ready"), QStringLiteral("taskFinished")};
    EXPECT_EQ(recorder.names, expected);
    EXPECT_EQ(controller.state(), ProjectState::Ready);
    EXPECT_FALSE(controller.hasActiveTask());
    ASSERT_EQ(controller.pictureCount(), kSeventyPictures);
    ASSERT_TRUE(controller.streamInfo());
    EXPECT_EQ(controller.streamInfo()->width, 64);
    // Exactly one task started, and it started on the path that was opened.
    EXPECT_EQ(recorder.startedPaths, QStringList{QString::fromStdString(testMedia("project_70_pictures.hevc").string())});

    // Checks the decoder's summary against an independent count of the same file: every packet
    // read was also sent, and ffprobe counts seventy frames.
    const auto [packets, frames] = ffprobeCounts(testMedia("project_70_pictures.hevc"));
    ASSERT_EQ(recorder.summaries.size(), 1U);
    EXPECT_EQ(recorder.summaries[0].packetsRead, packets);
    EXPECT_EQ(recorder.summaries[0].packetsSent, packets);
    EXPECT_EQ(recorder.summaries[0].picturesDecoded, frames);
    EXPECT_EQ(frames, kSeventyPictures);

    // Thumbnails arrive in display order 0 to 69. Each holds 32640 RGBA bytes, which is 8160
    // pixels at 4 bytes per pixel.
    for (std::size_t i = 0; i < recorder.thumbnails.size(); ++i) {
        EXPECT_EQ(recorder.thumbnails[i].displayIndex, i);
        EXPECT_EQ(recorder.thumbnails[i].rgba.size(), 32640U);
    }
    // With the default cache, even the last picture is still cached when the open ends.
    EXPECT_TRUE(controller.cachedFrame(69));
}

TEST(ProjectControllerTest, PicturesSlowerThanTheBatchIntervalAreReportedWithoutWaitingForACount)
{
    // Every picture takes longer than an interval of nothing, so each one ends its batch; the
    // default interval does the same for a stream decoded slower than one picture per 50 ms.
    EXPECT_EQ(ProjectControllerOptions{}.decodeBatchInterval, std::chrono::milliseconds(50));
    ProjectControllerOptions options = inProcessOptions();
    // A zero interval has already passed by the time any picture finishes, so each picture closes
    // its own batch.
    options.decodeBatchInterval = std::chrono::milliseconds(0);
    ProjectController controller(nullptr, options);
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "project_70_pictures.hevc"));

    // Seventy batches of one picture each, so the expected sequence holds 5 + 70 × 3 names before
    // Ready.
    const std::vector<int> onePictureEach(kSeventyPictures, 1);
    QStringList expected{QStringLiteral("state:Opening")};
    expected += expectedDecodeSignals(onePictureEach);
    expected += QStringList{QStringLiteral("state:Ready"), QStringLiteral("taskFinished")};
    EXPECT_EQ(recorder.names, expected);
    EXPECT_EQ(controller.pictureCount(), kSeventyPictures);
}

TEST(ProjectControllerTest, RefusesOpensItCannotTakeAndClosesToEmpty)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    // An empty path is refused at once, before any task starts. The error is recoverable and the
    // state stays Empty.
    controller.openProject({});
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, QStringLiteral("invalid_source_path"));
    EXPECT_EQ(recorder.errors[0].message, QStringLiteral("No HEVC source path was provided"));
    EXPECT_EQ(recorder.errors[0].source, QStringLiteral("Open"));
    EXPECT_TRUE(recorder.errors[0].recoverable);
    EXPECT_EQ(controller.state(), ProjectState::Empty);

    recorder.clear();
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    // A second open while a project is Ready is refused with invalid_project_state and leaves the
    // loaded project as it was. The error count is 1 because the recorder was cleared after the
    // first refusal.
    controller.openProject(testMedia("main_420_8bit_gop8.hevc"));
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, QStringLiteral("invalid_project_state"));
    EXPECT_EQ(recorder.errors[0].message, QStringLiteral("A project task is already active"));
    EXPECT_EQ(recorder.errors[0].detail, QStringLiteral("Close or cancel the current project first."));
    EXPECT_EQ(controller.state(), ProjectState::Ready);

    // Makes a selection first, so the close below has one to clear and emits selectionCleared
    // between Closing and Empty.
    ASSERT_TRUE(controller.selectPicture(2));
    recorder.clear();
    controller.closeProject();
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("state:Closing"), QStringLiteral("selectionCleared"),
                                           QStringLiteral("state:Empty")}));
    EXPECT_EQ(controller.pictureCount(), 0U);
    EXPECT_FALSE(controller.cachedFrame(0));

    recorder.clear();
    // After a close, the same controller opens a project again and reaches Ready.
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    EXPECT_EQ(controller.state(), ProjectState::Ready);
}

TEST(ProjectControllerTest, AFailedOpenEndsInError)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    // The open still ends, so the wait succeeds, but no streamReady or batch is ever emitted. The
    // task stops after its first progress and the error is not recoverable.
    ASSERT_TRUE(openAndWait(controller, recorder, "no_such_clip.hevc"));
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, QStringLiteral("ffmpeg_error"));
    EXPECT_EQ(recorder.errors[0].source, QStringLiteral("FFmpeg"));
    EXPECT_TRUE(recorder.errors[0].message.startsWith(QStringLiteral("FFmpeg backend failed for '")));
    EXPECT_FALSE(recorder.errors[0].recoverable);
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("state:Opening"), QStringLiteral("taskStarted"),
                                           QStringLiteral("progress:0:0"), QStringLiteral("state:Error"),
                                           QStringLiteral("taskError:ffmpeg_error")}));
    EXPECT_EQ(controller.state(), ProjectState::Error);
}

TEST(ProjectControllerTest, CancelDuringAnOpenEndsEmptyAndTheNextOpenGetsOnlyItsOwnPictures)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    // The long clip is still decoding when the first batch arrives, so the cancel lands
    // mid-decode.
    controller.openProject(testMedia("client_long_640x360.hevc"));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.batches.empty(); }));
    // Marks where the names emitted from the cancel onwards begin.
    const auto cancelAt = recorder.names.size();
    controller.cancelTask();
    // The state changes synchronously inside cancelTask, before the decode thread has stopped.
    EXPECT_EQ(controller.state(), ProjectState::Cancelling);
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("taskCanceled")); }));
    const QStringList afterCancel = recorder.names.mid(cancelAt);
    EXPECT_EQ(afterCancel, (QStringList{QStringLiteral("state:Cancelling"), QStringLiteral("state:Empty"),
                                        QStringLiteral("taskCanceled")}))
        << "no batch, thumbnail or progress once cancelling: " << afterCancel.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(controller.pictureCount(), 0U);

    recorder.clear();
    // Reopening right after a cancel must not pick up stray batches from the canceled task. The 50
    // ms wait gives any late ones a chance to arrive before the count of 70 is checked.
    ASSERT_TRUE(openAndWait(controller, recorder, "project_70_pictures.hevc"));
    QTest::qWait(50);
    EXPECT_EQ(controller.pictureCount(), kSeventyPictures);
    std::uint64_t reported = 0;
    for (const PictureInfoBatch& batch : recorder.batches) {
        reported += batch.size();
    }
    EXPECT_EQ(reported, kSeventyPictures);
    EXPECT_EQ(recorder.startedPaths.size(), 1);
}

TEST(ProjectControllerTest, CloseBeforeTheDecodeThreadStartsEndsWithOneCancel)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    // openProject and closeProject run with no event loop in between, so no taskStarted or
    // progress is recorded. Only one taskCanceled follows, and the 100 ms wait shows nothing
    // arrives later.
    controller.openProject(testMedia("client_long_640x360.hevc"));
    controller.closeProject();
    QTest::qWait(100);
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("state:Opening"), QStringLiteral("state:Closing"),
                                           QStringLiteral("state:Empty"), QStringLiteral("taskCanceled")}));
    EXPECT_FALSE(controller.hasActiveTask());
}

TEST(ProjectControllerTest, CloseDuringDecodingWaitsAndEndsEmpty)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    controller.openProject(testMedia("client_long_640x360.hevc"));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.batches.empty(); }));
    // closeProject returns only after the task has ended: the state is already Empty and
    // taskCanceled has already been emitted when it returns.
    controller.closeProject();
    EXPECT_EQ(controller.state(), ProjectState::Empty);
    EXPECT_EQ(recorder.names.count(QStringLiteral("taskCanceled")), 1);
    EXPECT_EQ(recorder.names.mid(recorder.names.size() - 3),
              (QStringList{QStringLiteral("state:Closing"), QStringLiteral("state:Empty"), QStringLiteral("taskCanceled")}));
    const auto closedAt = recorder.names.size();
    QTest::qWait(100);
    EXPECT_EQ(recorder.names.size(), closedAt) << "late events of the closed task are dropped";
}

TEST(ProjectControllerTest, OnDemandFrameAfterEvictionIsByteIdentical)
{
    ProjectController reference(nullptr, inProcessOptions());
    ProjectSignalRecorder referenceRecorder(reference);
    // A controller with the default cache supplies the reference bytes of picture 5, decoded
    // during the open.
    ASSERT_TRUE(openAndWait(reference, referenceRecorder, "main_420_8bit_gop8.hevc"));
    const VideoFramePtr cached = reference.cachedFrame(5);
    ASSERT_TRUE(cached);

    // Room for two frames of 176 x 144: picture 5 is long gone when the decode ends.
    ProjectController controller(nullptr, inProcessOptions(2 * 38016));
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    ASSERT_FALSE(controller.cachedFrame(5));
    recorder.clear();
    // Selecting an evicted picture returns true at once. The frame arrives later through
    // frameReady, and it must equal the reference frame byte for byte.
    ASSERT_TRUE(controller.selectPicture(5));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.frames.empty(); }));
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("selected:5"), QStringLiteral("frameReady")}));
    EXPECT_EQ(*recorder.frames[0], *cached);
    EXPECT_TRUE(controller.cachedFrame(5)) << "an on-demand frame joins the cache";

    recorder.clear();
    EXPECT_TRUE(controller.selectPicture(5));
    EXPECT_TRUE(recorder.names.isEmpty()) << "selecting the selected picture again emits nothing";
    // An index past the stream's end is refused with false.
    EXPECT_FALSE(controller.selectPicture(1000));
    controller.clearPictureSelection();
    EXPECT_EQ(recorder.names, QStringList{QStringLiteral("selectionCleared")});
}

TEST(ProjectControllerTest, ShutdownAndDestructionJoinRunningFrameThreads)
{
    for (const bool explicitShutdown : {true, false}) {
        // A one-byte cache keeps picture 47 out of the cache, so selecting it is expected to start
        // the frame decode thread that the next line looks for.
        auto controller = std::make_unique<ProjectController>(nullptr, inProcessOptions(1));
        ProjectSignalRecorder recorder(*controller);
        ASSERT_TRUE(openAndWait(*controller, recorder, "client_long_640x360.hevc"));
        ASSERT_TRUE(controller->selectPicture(47));
        ASSERT_TRUE(controller->findChild<QThread*>(QStringLiteral("ffmpegFrameDecodeThread")));
        if (explicitShutdown) {
            // After shutdown the frame thread is gone and the state is Empty. A second shutdown is
            // allowed, and a later open is ignored.
            controller->shutdown();
            EXPECT_EQ(controller->state(), ProjectState::Empty);
            EXPECT_FALSE(controller->findChild<QThread*>(QStringLiteral("ffmpegFrameDecodeThread")));
            controller->shutdown();
            controller->openProject(testMedia("client_long_640x360.hevc"));
            EXPECT_EQ(controller->state(), ProjectState::Empty) << "no open while shutting down";
        }
        // On the pass without an explicit shutdown, the destructor itself must join the running
        // frame thread. The short wait then lets any queued events run after the object is gone.
        controller.reset();
        QTest::qWait(20);
    }
}

TEST(ProjectControllerTest, TwelveBitAndMonochromeStreamsDecodeInProcess)
{
    struct Case {
        const char* clip;
        std::int32_t bitDepth;
        std::uint64_t pictures;
    };
    // The pictures field is both the expected picture count and the expected number of thumbnails
    // for that clip.
    for (const Case& c : {Case{"project_420_12bit.hevc", 12, 6}, Case{"observer_422_12bit.hevc", 12, 6},
                          Case{"mono_400_8bit.hevc", 8, 8}}) {
        ProjectController controller(nullptr, inProcessOptions());
        ProjectSignalRecorder recorder(controller);
        ASSERT_TRUE(openAndWait(controller, recorder, c.clip)) << c.clip;
        ASSERT_EQ(recorder.summaries.size(), 1U) << c.clip << " " << recorder.names.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(controller.pictureCount(), c.pictures) << c.clip;
        EXPECT_EQ(recorder.thumbnails.size(), c.pictures) << c.clip;
        const VideoFramePtr frame = controller.cachedFrame(0);
        ASSERT_TRUE(frame) << c.clip;
        EXPECT_EQ(frame->bitDepth, c.bitDepth) << c.clip;
        // Even the monochrome clip is expected to give a frame with three planes.
        ASSERT_EQ(frame->planes.size(), 3U) << c.clip;
    }
}

TEST(ProjectControllerTest, MonochromeThumbnailsAreGrey)
{
    ProjectController controller(nullptr, inProcessOptions());
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "mono_400_8bit.hevc"));
    ASSERT_FALSE(recorder.thumbnails.empty());
    const std::vector<std::uint8_t>& rgba = recorder.thumbnails[0].rgba;
    // Steps through the thumbnail 4 bytes at a time and requires red, green and blue to match. The
    // fourth byte of each pixel is not checked.
    for (std::size_t pixel = 0; pixel < rgba.size(); pixel += 4) {
        ASSERT_EQ(rgba[pixel], rgba[pixel + 1]) << pixel;
        ASSERT_EQ(rgba[pixel + 1], rgba[pixel + 2]) << pixel;
    }
}

TEST(FfmpegDecodeWorkerTest, CanceledBeforeItRunsReportsStartedThenCanceled)
{
    registerProjectMetaTypes();
    auto shared = std::make_shared<DecodeTaskSharedState>();
    // The cancel is set before run() is called, so the worker is expected to stop before decoding
    // any picture.
    shared->cancelRequested = true;
    FfmpegDecodeWorker worker(9, testMedia("main_420_8bit_gop8.hevc"), shared, std::make_shared<VideoFrameCache>(0));
    QStringList names;
    QObject::connect(&worker, &FfmpegDecodeWorker::started, [&] { names.append(QStringLiteral("started")); });
    QObject::connect(&worker, &FfmpegDecodeWorker::progress, [&] { names.append(QStringLiteral("progress")); });
    QObject::connect(&worker, &FfmpegDecodeWorker::canceled, [&](qulonglong id) {
        names.append(QStringLiteral("canceled:%1").arg(id));
    });
    // Runs the worker directly on the test thread, so run() has returned before the recorded names
    // are checked. No progress is expected, only started and then the cancel with the task id 9
    // given at construction.
    worker.run();
    EXPECT_EQ(names, (QStringList{QStringLiteral("started"), QStringLiteral("canceled:9")}));
    EXPECT_EQ(shared->terminalKind, DecodeTerminalKind::Canceled);
    EXPECT_EQ(shared->summary.picturesDecoded, 0U);
}

TEST(FfmpegFrameDecodeWorkerTest, ReportsAPictureBeyondTheEnd)
{
    registerProjectMetaTypes();
    FfmpegFrameDecodeWorker worker(testMedia("main_420_8bit_gop8.hevc"), std::make_shared<VideoFrameCache>(0));
    QStringList reasons;
    std::atomic<bool> told{false};
    QObject::connect(&worker, &FfmpegFrameDecodeWorker::unavailable,
                     [&](qulonglong, domain::PictureId, const QString& reason) {
                         reasons.append(reason);
                         told = true;
                     });
    // Queues a request for display index 1000 in an 8-picture clip before the worker runs.
    worker.request(FrameRequest{4, 1000, 1000, true, 1});
    // The worker runs on its own thread until stop() is called, so it must be stopped and then
    // joined before the test ends.
    std::thread decoding([&worker] { worker.run(); });
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return told.load(); }));
    worker.stop();
    decoding.join();
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Decoded display index 1000 was not found")});
    // With no index to seek by, the worker decoded from the stream's start exactly once before
    // reporting the picture as missing.
    EXPECT_EQ(worker.counts().streamStarts, 1U) << "no index: from the stream's start";
}

}  // namespace
}  // namespace vexilo::application
