// The project controller on the analyzer road: the real worker program over real pipes and a
// real frame channel, its fallback to the in-process decoder, and the faults of an old run.

#include "TestMedia.h"
#include "ProjectSignalRecorder.h"
#include "ffmpeg_tools.h"
#include "stream_patch.h"

#include "vexilo/analysis/cache/CacheReader.h"
#include "vexilo/analysis/cache/SourceStamp.h"
#include "vexilo/application/AnalysisCacheLocation.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <QTemporaryDir>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

namespace vexilo::application {
namespace {

using test::ProjectSignalRecorder;

using test::testMedia;

// What the controller said, for a failure's message.
std::string said(const ProjectSignalRecorder& recorder)
{
    // Runs ProjectController on three roads and checks the signals each one gives: the real worker
    // program, a fake worker told by a script to break the protocol or wait to be cancelled, and a
    // worker path that cannot start, which makes the controller fall back to the in-process
    // decoder. Each test builds a controller from the fixture's options and attaches a
    // ProjectSignalRecorder before opening, so no signal is missed. It then opens, waits on the
    // recorder, and compares the recorded signal names, summaries, picture counts, frames or cache
    // contents. All controllers in a test share the fixture's temporary cache root. When one
    // controller is reused, the recorder is cleared between opens so each check sees only one
    // open.
    return recorder.names.join(QLatin1Char(' ')).toStdString();
}

// Whatever ended the open before, the next one starts once and goes through the worker.
void expectTheNextOpenOnTheAnalyzerRoad(ProjectController& controller, ProjectSignalRecorder& recorder)
{
    // Without this, the startedPaths count below would also include the earlier open's taskStarted
    // and could not be exactly one.
    recorder.clear();
    controller.openProject(testMedia("main_420_8bit_gop8.hevc"));
    // Waiting for analysisStarted, not for the open to end, is what shows the worker was tried
    // again; the helper then closes the project whatever state the open has reached.
    EXPECT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("analysisStarted")); }))
        << said(recorder);
    EXPECT_EQ(recorder.startedPaths.size(), 1);
    controller.closeProject();
}

// Gives each test its own temporary cache root, so analyses cached by one test cannot let another
// test's open skip its pass.
class ProjectControllerAnalyzerTest : public testing::Test {
protected:
    // Tests pass a nonexistent path or the fake worker here to force the fallback or a scripted
    // defect; the cache root is also where the cache tests later read back what the worker wrote.
    ProjectControllerOptions analyzerOptions(const QString& workerProgram = QStringLiteral(VEXILO_WORKER_EXECUTABLE))
    {
        ProjectControllerOptions options;
        options.analysisOptions.worker.workerProgram = workerProgram;
        options.analysisOptions.cacheRoot = cacheRoot_.path().toStdString();
        return options;
    }

    // Returns what waitFor reports about the open reaching an end; callers assert on it, so an
    // open that never ends fails the test instead of comparing a partial signal list.
    static bool openAndWait(ProjectController& controller, ProjectSignalRecorder& recorder,
                            const std::filesystem::path& stream)
    {
        controller.openProject(stream);
        return ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); });
    }
    // Resolves a clip name in the test media directory, so most tests can name clips as plain
    // strings.
    static bool openAndWait(ProjectController& controller, ProjectSignalRecorder& recorder, const char* clip)
    {
        return openAndWait(controller, recorder, testMedia(clip));
    }

    // What every accepted frame packet reports, in order.
    static QStringList packetSignals(int count)
    {
        // For count 2 this gives state:Analyzing, streamReady, then thumbnail, batch:1,
        // progress:1:1 and thumbnail, batch:1, progress:1:2: eight names, three per picture after
        // the first two.
        QStringList names{QStringLiteral("state:Analyzing"), QStringLiteral("streamReady")};
        for (int picture = 1; picture <= count; ++picture) {
            names += {QStringLiteral("thumbnail"), QStringLiteral("batch:1"), QStringLiteral("progress:1:%1").arg(picture)};
        }
        return names;
    }

    // Holds the cache root, which lives as long as the fixture and so outlives every controller
    // the test builds.
    QTemporaryDir cacheRoot_;
};

TEST_F(ProjectControllerAnalyzerTest, OpensThroughTheWorkerOnePictureAtATime)
{
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    // The worker's "analysisStarted" line and its first frame travel on different channels.
    QStringList expected{QStringLiteral("state:Opening"), QStringLiteral("taskStarted"), QStringLiteral("progress:0:0")};
    // The gop8 clip has 24 pictures, so this adds 2 + 3 × 24 = 74 names between the opening three
    // and the closing three.
    expected += packetSignals(24);
    expected += {QStringLiteral("analysisFinished"), QStringLiteral("state:Ready"), QStringLiteral("taskFinished")};
    // streamAnalysisLoaded is removed as well because it can come after the open has ended; it is
    // awaited separately at the end of the test.
    EXPECT_EQ(recorder.without({QStringLiteral("analysisStarted"), QStringLiteral("streamAnalysisLoaded")}), expected);
    EXPECT_EQ(recorder.names.count(QStringLiteral("analysisStarted")), 1);
    // Only its count and its place before analysisFinished are fixed, since it may arrive anywhere
    // among the frame signals.
    EXPECT_LT(recorder.names.indexOf(QStringLiteral("analysisStarted")),
              recorder.names.indexOf(QStringLiteral("analysisFinished")));
    ASSERT_EQ(recorder.summaries.size(), 1U);
    EXPECT_EQ(recorder.summaries[0].picturesDecoded, 24U);
    // The worker's own packet counts: one access unit per packet in an elementary stream.
    EXPECT_EQ(recorder.summaries[0].packetsRead, 24U);
    EXPECT_EQ(recorder.summaries[0].packetsSent, 24U);
    ASSERT_TRUE(controller.streamInfo());
    EXPECT_EQ(controller.streamInfo()->codecName, "hevc");
    EXPECT_EQ(controller.streamInfo()->frameCount, -1);
    EXPECT_EQ(controller.streamInfo()->width, 176);
    EXPECT_EQ(controller.pictureCount(), 24U);
    EXPECT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("streamAnalysisLoaded")); }));
}

// The worker sends each picture once its pass has analysed it; the open counts ahead how many
// there will be, so that its progress can say how far the pass is.
TEST_F(ProjectControllerAnalyzerTest, ProgressTellsHowManyPicturesThePassGoesThrough)
{
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    std::vector<ProjectTaskProgress> progress;
    QObject::connect(&controller, &ProjectController::taskProgress,
                     [&progress](const ProjectTaskProgress& step) { progress.push_back(step); });
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc")) << said(recorder);
    // 25 = one probing step, whose expected count is still 0, plus one step for each of the 24
    // pictures.
    ASSERT_EQ(progress.size(), 25U) << "probing, then one step per picture";
    EXPECT_EQ(progress.front().expectedPictures, 0U);
    for (const ProjectTaskProgress& step : progress) {
        // The expected count is either not yet known (0) or the true 24; any other value would
        // mean the count ahead was wrong.
        EXPECT_TRUE(step.expectedPictures == 0 || step.expectedPictures == 24U) << step.expectedPictures;
    }
    EXPECT_EQ(progress.back().decodedPictures, 24U);
    EXPECT_EQ(progress.back().expectedPictures, 24U);
}

TEST_F(ProjectControllerAnalyzerTest, FallsBackInProcessWhenTheWorkerCannotStart)
{
    // A program path that cannot be started makes the worker fail at once, before it sends any
    // frame.
    ProjectController controller(nullptr, analyzerOptions(QStringLiteral("/nonexistent/vexilo-analyzer-worker")));
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    // Removing the per-picture names leaves only the road-switching sequence, which holds whatever
    // the clip's length.
    const QStringList names = recorder.without({QStringLiteral("thumbnail"), QStringLiteral("batch:"),
                                                QStringLiteral("progress:1:")});
    ASSERT_GE(names.size(), 5);
    EXPECT_EQ(names.mid(0, 3), (QStringList{QStringLiteral("state:Opening"), QStringLiteral("taskStarted"),
                                            QStringLiteral("progress:0:0")}));
    EXPECT_TRUE(names[3].startsWith(QStringLiteral("analysisError:"))) << names[3].toStdString();
    // After the worker's error the state goes through Error and then Opening again: that is the
    // in-process reopen, and it starts no second task.
    EXPECT_EQ(names.mid(4), (QStringList{QStringLiteral("state:Error"), QStringLiteral("state:Opening"),
                                         QStringLiteral("progress:0:0"), QStringLiteral("state:Analyzing"),
                                         QStringLiteral("streamReady"), QStringLiteral("state:Ready"),
                                         QStringLiteral("taskFinished")}));
    EXPECT_EQ(recorder.startedPaths.size(), 1) << "one taskStarted per open";
    EXPECT_EQ(controller.pictureCount(), 24U);
    ASSERT_EQ(recorder.summaries.size(), 1U);
    // A nonzero packet count here can only come from the in-process decoder, since the worker
    // never started.
    EXPECT_GT(recorder.summaries[0].packetsRead, 0U) << "the in-process decoder's counts";
}

TEST_F(ProjectControllerAnalyzerTest, CloseBeforeTheFallbackReopensLeavesTheNextOpenOnTheAnalyzerRoad)
{
    ProjectController controller(nullptr, analyzerOptions(QStringLiteral("/nonexistent/vexilo-analyzer-worker")));
    ProjectSignalRecorder recorder(controller);
    controller.openProject(testMedia("main_420_8bit_gop8.hevc"));
    // Error is the moment between the worker's failure and the queued fallback reopen, so closing
    // now leaves that reopen pending.
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return controller.state() == ProjectState::Error; }));
    controller.closeProject();
    EXPECT_EQ(controller.state(), ProjectState::Empty);
    // Gives the pending fallback time to run; the state must stay Empty through it.
    QTest::qWait(50);
    EXPECT_EQ(controller.state(), ProjectState::Empty) << "the pending fallback must not reopen a closed project";

    recorder.clear();
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    // Exactly one analysisError shows that the second open tried the unstartable worker again
    // rather than going straight to the in-process decoder.
    EXPECT_TRUE(recorder.names.filter(QStringLiteral("analysisError:")).size() == 1)
        << "the next open tried the worker first: " << said(recorder);
    EXPECT_EQ(recorder.startedPaths.size(), 1);
    EXPECT_EQ(controller.state(), ProjectState::Ready);
}

TEST_F(ProjectControllerAnalyzerTest, AnOpenRightAfterACancelGetsOnlyItsOwnPictures)
{
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    controller.openProject(testMedia("client_long_640x360.hevc"));
    // The first batch means the worker is partway through the long clip, so the cancel lands
    // mid-pass.
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.batches.empty(); }));
    controller.cancelTask();
    EXPECT_EQ(controller.state(), ProjectState::Empty);
    // The cancel ends synchronously with these three names last, which is why the state can be
    // checked right after cancelTask.
    EXPECT_EQ(recorder.names.mid(recorder.names.size() - 3),
              (QStringList{QStringLiteral("state:Cancelling"), QStringLiteral("state:Empty"),
                           QStringLiteral("taskCanceled")}));

    recorder.clear();
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    // Leaves time for any late frame of the cancelled run to arrive and be wrongly taken into the
    // new open.
    QTest::qWait(200);
    EXPECT_FALSE(recorder.has(QStringLiteral("state:Error"))) << "the new open stays on the analyzer road";
    EXPECT_EQ(recorder.names.count(QStringLiteral("taskFinished")), 1);
    EXPECT_EQ(recorder.names.count(QStringLiteral("taskCanceled")), 0);
    EXPECT_EQ(controller.state(), ProjectState::Ready);
    EXPECT_EQ(controller.pictureCount(), 24U);
    for (const domain::PictureInfo& picture : controller.pictures()) {
        // The cancelled clip is 640×360 and the new one 176 wide, so any picture with another
        // width leaked in from the cancelled run.
        EXPECT_EQ(picture.width, 176) << "picture " << picture.id << " came from the cancelled run";
    }
}

// A valid stream that FFmpeg does not decode for its sample depth opens on neither road. The
// worker writes its stream-level analysis and calls no packet damaged; the in-process decoder,
// whose error ends the open, says what this build's FFmpeg does not decode.
TEST_F(ProjectControllerAnalyzerTest, AStreamFfmpegDoesNotDecodeEndsSayingWhatItDoesNotDecode)
{
    QTemporaryDir streams;
    for (const hevc::test::DeepSampleStream& deep : hevc::test::deepSampleStreams()) {
        // Names the failing stream in any failure message, since every stream goes through the
        // same checks.
        SCOPED_TRACE(deep.name);
        const std::filesystem::path path = hevc::test::writeDeepSampleStream(deep, streams.path().toStdString());
        ProjectController controller(nullptr, analyzerOptions());
        ProjectSignalRecorder recorder(controller);
        controller.openProject(path);
        ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); })) << said(recorder);
        EXPECT_EQ(controller.state(), ProjectState::Error);
        EXPECT_EQ(controller.pictureCount(), 0U);
        // The worker does not fail on these streams, so the single error must come from the
        // in-process decoder.
        EXPECT_TRUE(recorder.names.filter(QStringLiteral("analysisError:")).isEmpty()) << said(recorder);

        ASSERT_EQ(recorder.errors.size(), 1U) << said(recorder);
        const ProjectTaskError& error = recorder.errors.front();
        EXPECT_EQ(error.backendCode, AVERROR_PATCHWELCOME);
        EXPECT_TRUE(error.message.contains(QStringLiteral("not decoded by this build's FFmpeg"))) << error.message.toStdString();
        EXPECT_FALSE(error.message.contains(QStringLiteral("dimensions"))) << error.message.toStdString();
        const auto luma = hevc::test::ffmpegTracedValue(path, "bit_depth_luma_minus8");
        const auto chroma = hevc::test::ffmpegTracedValue(path, "bit_depth_chroma_minus8");
        ASSERT_TRUE(luma && chroma);
        // The traced values are the syntax elements minus 8, so a traced 4 for luma must appear as
        // bitDepthLuma=12 at the end of the detail.
        EXPECT_TRUE(error.detail.endsWith(QStringLiteral("bitDepthLuma=%1; bitDepthChroma=%2").arg(*luma + 8).arg(*chroma + 8)))
            << error.detail.toStdString();

        // Same directory that the worker derived from the cache root and the stream path, so this
        // checks what the worker itself left.
        const std::filesystem::path directory = analysisCacheDirectory(cacheRoot_.path().toStdString(), pathToQString(path));
        EXPECT_TRUE(std::holds_alternative<analysis::CacheManifest>(analysis::openAnalysisCache(directory)))
            << "the worker wrote the stream-level analysis";
    }
}

// The cancelled pass leaves the pictures it finished in the cache, but not as the source's
// analysis: the reopen analyses the stream again and every picture then has its blocks.
TEST_F(ProjectControllerAnalyzerTest, ACancelledPassKeepsWholePicturesAndTheReopenAnalysesAgain)
{
    const char* clip = "client_long_640x360.hevc";
    // The long clip's pictures; the reopen must yield all of them, however many the cancelled pass
    // kept.
    constexpr std::size_t kClipPictures = 48;
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    controller.openProject(testMedia(clip));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.batches.empty(); }));
    controller.cancelTask();
    // Reading the cache before the worker has stopped could see a picture that is still being
    // written.
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !controller.isAnalysisBusy(); })) << said(recorder);

    const std::filesystem::path directory =
        analysisCacheDirectory(cacheRoot_.path().toStdString(), pathToQString(testMedia(clip)));
    EXPECT_FALSE(analysis::readSourceStamp(directory)) << "a cancelled pass is not the source's analysis";
    const auto manifest = analysis::openAnalysisCache(directory);
    ASSERT_TRUE(std::holds_alternative<analysis::CacheManifest>(manifest)) << "the finished pictures are kept";
    const std::size_t kept = std::get<analysis::CacheManifest>(manifest).pictures.size();
    for (const analysis::ManifestPictureEntry& entry : std::get<analysis::CacheManifest>(manifest).pictures) {
        const auto picture = analysis::readCachedPicture(directory, entry);
        ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(picture)) << entry.path;
        const analysis::StreamAnalysis& document = std::get<analysis::StreamAnalysis>(picture);
        // A kept picture's CTU count matches its stored CTUs, so the cancel left no picture half
        // written.
        EXPECT_EQ(document.pictures.front().ctuCount.value_or(0), document.ctus.size()) << entry.path;
    }

    recorder.clear();
    StreamAnalysisPtr reopened;
    QObject::connect(&controller, &ProjectController::streamAnalysisLoaded,
                     [&reopened](qulonglong, StreamAnalysisPtr document) { reopened = std::move(document); });
    ASSERT_TRUE(openAndWait(controller, recorder, clip)) << said(recorder);
    EXPECT_TRUE(recorder.has(QStringLiteral("analysisStarted"))) << "the stream is analysed again";
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return reopened != nullptr; }));
    // On a busy machine the pass may have put out every picture before the cancel reached it;
    // it is cancelled all the same, and the reopen has every picture either way.
    EXPECT_LE(kept, kClipPictures);
    EXPECT_EQ(reopened->pictures.size(), kClipPictures);
    EXPECT_EQ(reopened->pictures.size(), controller.pictureCount());
    for (const analysis::PictureAnalysisSummary& summary : reopened->pictures) {
        EXPECT_GT(summary.ctuCount.value_or(0), 0U) << "every picture has its blocks";
    }
}

TEST_F(ProjectControllerAnalyzerTest, CloseDuringAnOpenEndsItAndTheNextOpenUsesTheWorkerAgain)
{
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    controller.openProject(testMedia("client_long_640x360.hevc"));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.batches.empty(); }));
    // Cleared after the first batch, so the exact list below holds only what the close produced.
    recorder.clear();
    controller.closeProject();
    // Long enough for any stray signal of the ended open to show up and break the exact
    // comparison.
    QTest::qWait(300);
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("state:Closing"), QStringLiteral("state:Empty"),
                                           QStringLiteral("taskCanceled")}));
    EXPECT_FALSE(controller.hasActiveTask());

    recorder.clear();
    ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc"));
    EXPECT_TRUE(recorder.has(QStringLiteral("analysisStarted")));
    EXPECT_FALSE(recorder.has(QStringLiteral("state:Error")));
    EXPECT_EQ(controller.pictureCount(), 24U);
}

TEST_F(ProjectControllerAnalyzerTest, AProtocolDefectFallsBackAndTheNextOpenTriesTheWorkerAgain)
{
    // Each script breaks the protocol in a different way; each gets a fresh controller, so no
    // defect affects the next case.
    for (const char* script : {"bad_frame_mid", "invalid_line_mid", "bad_frame", "repeat_sequence_end"}) {
        SCOPED_TRACE(script);
        ProjectControllerOptions options = analyzerOptions(QStringLiteral(VEXILO_FAKE_WORKER_EXECUTABLE));
        options.analysisOptions.worker.workerArguments = {QStringLiteral("--script"), QLatin1String(script)};
        ProjectController controller(nullptr, options);
        ProjectSignalRecorder recorder(controller);
        ASSERT_TRUE(openAndWait(controller, recorder, "main_420_8bit_gop8.hevc")) << said(recorder);
        // Every defect is reported once as worker.protocol_error, and the open still ends Ready
        // through the in-process decoder.
        EXPECT_EQ(recorder.names.filter(QStringLiteral("analysisError:")),
                  QStringList{QStringLiteral("analysisError:worker.protocol_error")});
        EXPECT_TRUE(recorder.has(QStringLiteral("state:Error"))) << "it left Analyzing for the fallback";
        EXPECT_EQ(controller.state(), ProjectState::Ready);
        EXPECT_EQ(controller.pictureCount(), 24U) << "the in-process decoder's pictures";
        EXPECT_EQ(recorder.startedPaths.size(), 1);
        EXPECT_FALSE(controller.isAnalysisBusy());

        controller.closeProject();
        // The same controller, still set to the fake worker, must go through the worker again: the
        // defect did not switch it off that road.
        expectTheNextOpenOnTheAnalyzerRoad(controller, recorder);
    }
}

TEST_F(ProjectControllerAnalyzerTest, ACancelledOpenLeavesTheNextOpenOnTheAnalyzerRoad)
{
    struct CancelCase {
        const char* script;
        bool duringFallback;  // cancel the decoder's reopen after a defective worker, not the worker's run
    };
    for (const CancelCase& testCase : {CancelCase{"cancelable", false}, CancelCase{"bad_frame_mid", true}}) {
        SCOPED_TRACE(testCase.script);
        ProjectControllerOptions options = analyzerOptions(QStringLiteral(VEXILO_FAKE_WORKER_EXECUTABLE));
        options.analysisOptions.worker.workerArguments = {QStringLiteral("--script"),
                                                          QLatin1String(testCase.script)};
        ProjectController controller(nullptr, options);
        ProjectSignalRecorder recorder(controller);
        // Cancelled from the event loop at the first moment the open is on the chosen road.
        bool armed = true;
        int openings = 0;
        const auto cancelSoon = [&] {
            if (std::exchange(armed, false)) {
                // A zero-time timer runs the cancel from the event loop after the signal handler
                // returns, not inside the controller's own emission.
                QTimer::singleShot(0, &controller, [&controller] { controller.cancelTask(); });
            }
        };
        QObject::connect(&controller, &ProjectController::analysisStarted, &controller, [&] {
            if (!testCase.duringFallback) {
                cancelSoon();
            }
        });
        QObject::connect(&controller, &ProjectController::stateChanged, &controller, [&](ProjectState state) {
            // The first Opening comes from openProject; the second is the fallback's reopen after
            // the defective worker, so this cancels the in-process decoder.
            if (testCase.duringFallback && state == ProjectState::Opening && ++openings == 2) {
                cancelSoon();
            }
        });
        controller.openProject(testMedia("main_420_8bit_gop8.hevc"));
        ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("taskCanceled")); }))
            << said(recorder);
        QTest::qWait(300);
        EXPECT_EQ(controller.state(), ProjectState::Empty) << said(recorder);

        expectTheNextOpenOnTheAnalyzerRoad(controller, recorder);
    }
}

// An RGB-coded stream (FFmpeg's gbrp) has no YUV planes to show: the worker's pass ends naming
// the format, and so does the in-process decoder the controller falls back to.
TEST_F(ProjectControllerAnalyzerTest, AnRgbCodedStreamOpensOnNeitherRoadAndSaysWhy)
{
    ProjectController controller(nullptr, analyzerOptions());
    ProjectSignalRecorder recorder(controller);
    QStringList analyzerDetails;
    QObject::connect(&controller, &ProjectController::analysisError, &controller,
                     [&analyzerDetails](const AnalysisTaskError& error) { analyzerDetails.append(error.detail); });
    ASSERT_TRUE(openAndWait(controller, recorder, "rgb_444_8bit.hevc")) << said(recorder);
    // The worker's error detail and the in-process decoder's message must both end with or contain
    // this same text.
    const QString refusal = QStringLiteral("Unsupported decoded display pixel format for YUV viewer: gbrp");
    EXPECT_EQ(controller.state(), ProjectState::Error);
    EXPECT_EQ(controller.pictureCount(), 0U);
    ASSERT_EQ(analyzerDetails.size(), 1) << said(recorder);
    EXPECT_TRUE(analyzerDetails.front().endsWith(refusal)) << analyzerDetails.front().toStdString();
    ASSERT_EQ(recorder.errors.size(), 1U) << said(recorder);
    // The in-process refusal carries the same backend code as an undecodable sample depth.
    EXPECT_EQ(recorder.errors.front().backendCode, AVERROR_PATCHWELCOME);
    EXPECT_TRUE(recorder.errors.front().message.contains(refusal)) << recorder.errors.front().message.toStdString();
}

// Every sample format FFmpeg decodes a stream the window opens to, the full-range 4:2:0 that
// FFmpeg calls yuvj420p and the 9-bit ones among them (4:2:0 and 4:0:0), gives the same frames on
// both roads.
TEST_F(ProjectControllerAnalyzerTest, FramesOfEverySampleFormatMatchOnBothRoads)
{
    QTemporaryDir streams;
    // Both streams are written from 8-bit clips with luma and chroma depths set to 9, giving 4:2:0
    // and 4:0:0 nine-bit streams.
    const hevc::test::DeepSampleStream nineBit{"main_420_9bit", testMedia("main_420_8bit_no_sao.hevc"), {9, 9}};
    const hevc::test::DeepSampleStream nineBitGray{"mono_400_9bit", testMedia("mono_400_8bit_no_sao.hevc"), {9, 9}};
    const std::pair<std::filesystem::path, const char*> clips[] = {
        {testMedia("project_420_12bit.hevc"), "yuv420p12le"},
        {testMedia("mono_400_8bit.hevc"), "gray"},
        {testMedia("observer_422_12bit.hevc"), "yuv422p12le"},
        {testMedia("fullrange_420_8bit.hevc"), "yuv420p"},
        {hevc::test::writeDeepSampleStream(nineBit, streams.path().toStdString()), "yuv420p9le"},
        {hevc::test::writeDeepSampleStream(nineBitGray, streams.path().toStdString()), "gray9le"},
    };
    for (const auto& [clip, pixelFormat] : clips) {
        SCOPED_TRACE(clip.filename().string());
        ProjectController analyzer(nullptr, analyzerOptions());
        ProjectSignalRecorder analyzerRecorder(analyzer);
        ASSERT_TRUE(openAndWait(analyzer, analyzerRecorder, clip));
        EXPECT_FALSE(analyzerRecorder.has(QStringLiteral("state:Error"))) << said(analyzerRecorder);

        ProjectControllerOptions inProcessOptions;
        // A controller with the worker turned off gives the reference frames that the worker's
        // frames must equal.
        inProcessOptions.useAnalyzerWorker = false;
        ProjectController inProcess(nullptr, inProcessOptions);
        ProjectSignalRecorder inProcessRecorder(inProcess);
        ASSERT_TRUE(openAndWait(inProcess, inProcessRecorder, clip));
        EXPECT_FALSE(inProcessRecorder.has(QStringLiteral("state:Error"))) << said(inProcessRecorder);

        ASSERT_GT(inProcess.pictureCount(), 0U);
        ASSERT_EQ(analyzer.pictureCount(), inProcess.pictureCount());
        for (domain::PictureId id = 0; id < static_cast<domain::PictureId>(inProcess.pictureCount()); ++id) {
            const VideoFramePtr fromWorker = analyzer.cachedFrame(id);
            const VideoFramePtr fromDecoder = inProcess.cachedFrame(id);
            ASSERT_TRUE(fromWorker && fromDecoder) << "picture " << id;
            // Checking the decoder's format name first shows which pixel format each clip was
            // decoded to, before the frames are compared.
            EXPECT_EQ(fromDecoder->pixelFormatName, pixelFormat) << "picture " << id;
            EXPECT_EQ(*fromWorker, *fromDecoder) << "picture " << id;
        }
        ASSERT_EQ(analyzerRecorder.thumbnails.size(), inProcessRecorder.thumbnails.size());
        // Thumbnails are compared as RGBA in order, so both roads must give the same number of
        // thumbnails in the same order.
        for (std::size_t i = 0; i < analyzerRecorder.thumbnails.size(); ++i) {
            EXPECT_EQ(analyzerRecorder.thumbnails[i].rgba, inProcessRecorder.thumbnails[i].rgba) << i;
        }
    }
}

TEST_F(ProjectControllerAnalyzerTest, OnDemandFramesOfAnAnalyzedStreamDecodeInProcess)
{
    ProjectControllerOptions options = analyzerOptions();
    // A one-byte frame cache keeps no frames from the pass, so selecting a picture must decode it
    // on demand.
    options.frameCacheBytes = 1;
    ProjectController controller(nullptr, options);
    ProjectSignalRecorder recorder(controller);
    ASSERT_TRUE(openAndWait(controller, recorder, "project_420_12bit.hevc"));
    ASSERT_TRUE(controller.selectPicture(3));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return !recorder.frames.empty(); }))
        << recorder.unavailableReasons.join(QLatin1Char(' ')).toStdString();
    // The on-demand frame keeps the stream's 12-bit depth and has the selected picture's index.
    EXPECT_EQ(recorder.frames[0]->bitDepth, 12);
    EXPECT_EQ(recorder.frames[0]->index, 3);
}

}  // namespace
}  // namespace vexilo::application
