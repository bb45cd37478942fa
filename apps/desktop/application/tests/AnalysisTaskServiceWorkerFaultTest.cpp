// The task service against workers that misbehave on purpose: a forged stream-document path,
// a finish without one, a crash while idle.

#include "TaskServiceRecorder.h"
#include "TestMedia.h"
#include "vexilo/application/AnalysisCacheLocation.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace vexilo::application {
namespace {

using test::TaskServiceRecorder;

class AnalysisTaskServiceWorkerFaultTest : public ::testing::Test {
protected:
    // The temporary directory as a filesystem path, so cache roots and test files can be joined to
    // it.
    std::filesystem::path rootPath() const { return pathFromQString(root_.path()); }

    // Builds options for a given worker program and argument list, with the cache root in the
    // test's own temporary directory.
    AnalysisTaskServiceOptions options(const char* program, QStringList arguments) const
    {
        AnalysisTaskServiceOptions result;
        result.worker.workerProgram = QString::fromLatin1(program);
        result.worker.workerArguments = std::move(arguments);
        result.cacheRoot = rootPath() / "cache-root";
        return result;
    }

    QTemporaryDir root_;
};

TEST_F(AnalysisTaskServiceWorkerFaultTest, AForgedStreamDocumentPathNeverBecomesWhatClearingDeletes)
{
    // A home directory holding a file to keep stands for user data next to a path the worker
    // claims as its stream document.
    const std::filesystem::path home = rootPath() / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / "notes.txt") << "keep me";
    const QString forged = pathToQString(home / "stream.vxmeta");

    AnalysisTaskService service(nullptr, options(VEXILO_FORGING_WORKER_EXECUTABLE,
                                                 {QStringLiteral("--metadata-path"), forged}));
    TaskServiceRecorder recorder(service);
    service.startAnalysis(QStringLiteral("/streams/clip.hevc"), false);
    // The directory is read right after the start, before the worker says anything, so the check
    // after the finish shows that the worker's claimed path did not replace it.
    const std::filesystem::path computed = service.cacheDirectory();
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.has("analysisFinished"); }));
    EXPECT_EQ(service.cacheDirectory(), computed);
    // The load reads the computed directory, where this worker wrote nothing.
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.errors.empty(); }));
    // The load reads the computed directory, where this worker wrote nothing, so it reports an I/O
    // error instead of opening the forged file.
    EXPECT_EQ(recorder.errors[0].code, "analysis_cache.io_error");

    service.clearCache();
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.has("cacheCleared"); }));
    // The clear removes only the computed directory; the forged path's directory and its file
    // survive.
    EXPECT_FALSE(std::filesystem::exists(computed));
    EXPECT_TRUE(std::filesystem::exists(home / "notes.txt"));
    service.shutdown();
}

TEST_F(AnalysisTaskServiceWorkerFaultTest, AFinishWithoutAStreamDocumentIsAnErrorBeforeTheFinish)
{
    // With no script, this fake worker ends its run without sending a metadata path.
    AnalysisTaskService service(nullptr, options(VEXILO_FAKE_WORKER_EXECUTABLE, {}));
    TaskServiceRecorder recorder(service);
    service.startAnalysis(QStringLiteral("/streams/clip.hevc"), false);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.has("analysisFinished"); }));
    ASSERT_EQ(recorder.errors.size(), 1U);
    EXPECT_EQ(recorder.errors[0].code, "analyzer.metadata_missing");
    EXPECT_EQ(recorder.errors[0].message, "Analyzer Worker finished without analysis cache");
    EXPECT_EQ(recorder.errors[0].detail,
              "analysisFinished did not include metadataPath; Repository load was not started");
    // The missing-cache error is emitted before analysisFinished, and no stream load is started in
    // between.
    const std::vector<QString> order{"analysisStarted", "analysisError", "analysisFinished"};
    EXPECT_EQ(recorder.distinctOrder(), order);
    // The three frames the fake worker sends still pass through to the recorder even though the
    // run fails.
    EXPECT_EQ(recorder.frames.size(), 3U) << "frames pass through as decodedFrameReceived";
    EXPECT_FALSE(service.isBusy());
    service.shutdown();
}

TEST_F(AnalysisTaskServiceWorkerFaultTest, AWorkerCrashWhileIdleIsStillReported)
{
    AnalysisTaskService service(nullptr, options(VEXILO_FAKE_WORKER_EXECUTABLE,
                                                 {QStringLiteral("--script"), QStringLiteral("crash")}));
    TaskServiceRecorder recorder(service);
    service.startAnalysis(QStringLiteral("/streams/clip.hevc"), false);
    ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.errors.empty(); }));
    EXPECT_FALSE(recorder.errors[0].code.isEmpty());
    // A worker that dies while idle still leaves a recorded error with a code and ends the pending
    // analysis, so the service is not busy afterwards.
    EXPECT_FALSE(service.isBusy()) << "the pending analysis ends with the worker";
    service.shutdown();
}

TEST_F(AnalysisTaskServiceWorkerFaultTest, AProtocolDefectEndsTheRunningAnalysisOnceAndTheNextOneRuns)
{
    // Mid-run the defect is the last thing the worker says; at the end it comes with the end line.
    for (const char* script : {"bad_frame_mid", "invalid_line_mid", "bad_frame", "repeat_sequence_end"}) {
        SCOPED_TRACE(script);
        AnalysisTaskService service(nullptr, options(VEXILO_FAKE_WORKER_EXECUTABLE,
                                                     {QStringLiteral("--script"), QLatin1String(script)}));
        TaskServiceRecorder recorder(service);
        service.startAnalysis(QStringLiteral("/streams/clip.hevc"), false);
        ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.errors.empty(); }));
        // The fixed wait gives the killed worker's exit time to arrive; it must not add a second
        // report on top of the protocol error.
        QTest::qWait(300);  // the killed worker's end must not add a second report
        ASSERT_EQ(recorder.errors.size(), 1U) << recorder.firstErrorText().toStdString();
        EXPECT_EQ(recorder.errors[0].code, "worker.protocol_error");
        EXPECT_FALSE(recorder.errors[0].pictureId);
        EXPECT_FALSE(service.isBusy());
        EXPECT_FALSE(recorder.has(QStringLiteral("analysisFinished")));

        service.startAnalysis(QStringLiteral("/streams/clip.hevc"), false);
        // Two task ids on one recorder show that the second start launched a new worker after the
        // first one was killed.
        EXPECT_TRUE(TaskServiceRecorder::waitFor([&] { return recorder.taskIds.size() == 2; }))
            << "the next analysis starts a new worker";
        service.shutdown();
    }
}

// The first error of a run tells the user what to do: a worker that could not run, an input
// in which FFmpeg finds no HEVC stream, a file of a type the worker does not open, an empty file,
// and a run that failed on its way are told apart, the worker's refusal of an input never as a
// worker that is unavailable.
TEST_F(AnalysisTaskServiceWorkerFaultTest, TheFirstErrorOfARunIsToldApartByItsCause)
{
    // Raw YUV data under an .hevc name, an empty .hevc file, and valid HEVC under a .bit name each
    // test a different cause, so the cause cannot be judged from the extension alone.
    const std::filesystem::path rawYuv = rootPath() / "raw.hevc";
    std::filesystem::copy_file(test::testMedia("quality_reference_176x144.yuv"), rawYuv);
    const std::filesystem::path empty = rootPath() / "empty.hevc";
    std::ofstream(empty).flush();
    const std::filesystem::path otherType = rootPath() / "stream.bit";
    std::filesystem::copy_file(test::testMedia("main_420_8bit_gop8.hevc"), otherType);
    struct Case {
        const char* name;
        const char* program;
        QStringList arguments;
        std::filesystem::path input;
        AnalysisFailureCause cause;
    };
    // Each case pairs a worker program and input with the cause expected from its first error; the
    // first two cases fail before any input is read, so both report WorkerUnavailable.
    const Case cases[] = {
        {"missing worker", "/nonexistent/vexilo-analyzer-worker", {}, rawYuv, AnalysisFailureCause::WorkerUnavailable},
        {"crashed worker", VEXILO_FAKE_WORKER_EXECUTABLE, {QStringLiteral("--script"), QStringLiteral("crash")}, rawYuv,
         AnalysisFailureCause::WorkerUnavailable},
        {"raw YUV", VEXILO_WORKER_EXECUTABLE, {}, rawYuv, AnalysisFailureCause::InputNotHevc},
        {"empty file", VEXILO_WORKER_EXECUTABLE, {}, empty, AnalysisFailureCause::InputEmpty},
        {"type not opened", VEXILO_WORKER_EXECUTABLE, {}, otherType, AnalysisFailureCause::InputTypeNotOpened},
        {"finish without a cache", VEXILO_FAKE_WORKER_EXECUTABLE, {}, rawYuv, AnalysisFailureCause::AnalysisFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisTaskService service(nullptr, options(c.program, c.arguments));
        TaskServiceRecorder recorder(service);
        service.startAnalysis(pathToQString(c.input), false);
        ASSERT_TRUE(TaskServiceRecorder::waitFor([&] { return !recorder.errors.empty(); }));
        // Only the first error is classified, so any later errors from the same run do not affect
        // the cause.
        EXPECT_EQ(analysisFailureCauseOf(recorder.errors[0]), c.cause) << recorder.firstErrorText().toStdString();
        service.shutdown();
    }
}

}  // namespace
}  // namespace vexilo::application
