// The project controller over the damaged copies of the test files, on both roads: each open
// lists every picture `ffmpeg -threads 1` decodes of a copy, with a thumbnail each, and a copy
// that gives no picture ends the open with an error. A frame the cache no longer holds is decoded
// again, as ffmpeg decodes it.

#include "ProjectSignalRecorder.h"
#include "damaged_copies.h"
#include "ffmpeg_tools.h"

#include "vexilo/test/FfmpegProgramDecode.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

namespace vexilo::application {
namespace {

using test::ProjectSignalRecorder;

// Too small for any frame: every picture shown is decoded again.
constexpr std::uint64_t kNoFrameFits = 1;

enum class Road : std::uint8_t { InProcess, Analyzer };

struct RoadCase {
    const char* name;
    Road road;
};
void PrintTo(const RoadCase& road, std::ostream* out)
{
    *out << road.name;
}

const auto kBothRoads = testing::Values(RoadCase{"InProcess", Road::InProcess}, RoadCase{"Analyzer", Road::Analyzer});

ProjectControllerOptions optionsFor(Road road, const QTemporaryDir& cacheRoot)
{
    ProjectControllerOptions options;
    options.frameCacheBytes = kNoFrameFits;
    options.useAnalyzerWorker = road == Road::Analyzer;
    options.analysisOptions.worker.workerProgram = QStringLiteral(VEXILO_WORKER_EXECUTABLE);
    options.analysisOptions.cacheRoot = cacheRoot.path().toStdString();
    return options;
}

// What the controller said, for a failure's message.
std::string said(const ProjectSignalRecorder& recorder)
{
    return recorder.names.join(QLatin1Char(' ')).toStdString();
}

void openAndWait(ProjectController& controller, const ProjectSignalRecorder& recorder,
                 const std::filesystem::path& path)
{
    controller.openProject(path);
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); })) << said(recorder);
}

// Never Ready and empty: the open says that the file gave no picture.
void expectNoPictureError(const ProjectController& controller, const ProjectSignalRecorder& recorder)
{
    EXPECT_EQ(controller.state(), ProjectState::Error) << said(recorder);
    ASSERT_EQ(recorder.errors.size(), 1U) << said(recorder);
    EXPECT_TRUE(recorder.errors[0].detail.startsWith(QStringLiteral("No picture could be decoded")))
        << recorder.errors[0].detail.toStdString();
}

class DamagedCopiesOpened : public testing::TestWithParam<std::tuple<hevc::test::DamagedCopy, RoadCase>> {
protected:
    QTemporaryDir scratch_;
};

TEST_P(DamagedCopiesOpened, ListEveryPictureFfmpegDecodesOnOneThreadOrEndWithAnError)
{
    const hevc::test::DamagedCopy& copy = std::get<0>(GetParam());
    const std::filesystem::path path =
        hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch_.path().toStdString());
    const std::optional<std::size_t> expected = hevc::test::expectedPictureCount(copy, path);
    ASSERT_TRUE(expected);
    ProjectController controller(nullptr, optionsFor(std::get<1>(GetParam()).road, scratch_));
    ProjectSignalRecorder recorder(controller);
    openAndWait(controller, recorder, path);
    if (*expected == 0) {
        expectNoPictureError(controller, recorder);
        return;
    }
    ASSERT_EQ(controller.state(), ProjectState::Ready) << said(recorder);
    // On the analyzer road the worker itself opens the copy; a fall back to the in-process
    // decoder would hide what the worker made of it.
    EXPECT_EQ(said(recorder).find("analysisError"), std::string::npos) << said(recorder);
    EXPECT_EQ(controller.pictureCount(), *expected);
    EXPECT_EQ(recorder.thumbnails.size(), *expected);

    // The last picture that is ffmpeg's, decoded again from the random-access picture before it.
    // A copy whose first picture is lost with the one after it that FFmpeg's packets lose has none:
    // every picture refers to one of them.
    const std::size_t alike = hevc::test::picturesAlikeWithFfmpeg(copy, *expected - copy.intactPicturesFfmpegLoses);
    if (alike == 0) {
        EXPECT_GT(copy.intactPicturesFfmpegLoses, 0U);
        return;
    }
    ASSERT_TRUE(controller.selectPicture(controller.pictures().at(alike - 1).id));
    ASSERT_TRUE(ProjectSignalRecorder::waitFor(
        [&] { return !recorder.frames.empty() || !recorder.unavailableReasons.isEmpty(); }));
    ASSERT_FALSE(recorder.frames.empty()) << recorder.unavailableReasons.join(QLatin1Char(' ')).toStdString();
    const QByteArray shown = vexilo::test::frameSamples(*recorder.frames.back());
    const std::vector<QByteArray> ffmpegPictures = vexilo::test::ffmpegRawPictures(
        path, shown.size(), {QStringLiteral("-map"), QString::fromStdString(hevc::test::ffmpegVideoMap(copy))});
    ASSERT_EQ(ffmpegPictures.size() + copy.intactPicturesFfmpegLoses, *expected);
    EXPECT_EQ(shown, ffmpegPictures.at(alike - 1));
}

INSTANTIATE_TEST_SUITE_P(BothRoads, DamagedCopiesOpened,
                         testing::Combine(testing::ValuesIn(hevc::test::damagedCopies()), kBothRoads),
                         [](const auto& testCase) {
                             return std::string(std::get<0>(testCase.param).name) + std::get<1>(testCase.param).name;
                         });

// A fragmented file cut inside its first sample: it opens, but no picture decodes of it.
class CutFileOpened : public testing::TestWithParam<RoadCase> { };

TEST_P(CutFileOpened, EndsWithAnError)
{
    constexpr std::uintmax_t kInsideTheFirstSample = 4000;
    const QTemporaryDir scratch;
    const std::filesystem::path path = scratch.filePath(QStringLiteral("cut.mp4")).toStdString();
    std::filesystem::copy_file(std::filesystem::path(VEXILO_TEST_MEDIA_DIR) / "main_420_8bit_gop8_fragmented.mp4",
                               path);
    std::filesystem::resize_file(path, kInsideTheFirstSample);
    ASSERT_EQ(hevc::test::ffmpegOneThreadPictureCount(path), 0U);
    ProjectController controller(nullptr, optionsFor(GetParam().road, scratch));
    ProjectSignalRecorder recorder(controller);
    openAndWait(controller, recorder, path);
    expectNoPictureError(controller, recorder);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, CutFileOpened, kBothRoads,
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A file whose first HEVC track FFmpeg cannot read opens on its second: the in-process open lists
// that track's pictures and tells which track it passed over.
TEST(TwoTrackFileOpened, TellsWhichTrackTheInProcessDecodePassedOver)
{
    const QTemporaryDir scratch;
    const hevc::test::DamagedCopy copy{"FirstOfTwoTracksEmpty", "main_420_8bit_gop8.mp4",
                                       hevc::test::DamageKind::FirstOfTwoTracksEmpty, false};
    const std::filesystem::path path =
        hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch.path().toStdString());
    ProjectController controller(nullptr, optionsFor(Road::InProcess, scratch));
    ProjectSignalRecorder recorder(controller);
    openAndWait(controller, recorder, path);
    ASSERT_EQ(recorder.summaries.size(), 1U) << said(recorder);
    ASSERT_EQ(recorder.summaries[0].passedOverTracks.size(), 1U);
    EXPECT_EQ(passedOverTrackLogText(recorder.summaries[0].passedOverTracks[0]),
              QStringLiteral("decoder.track_passed_over: FFmpeg passed over an earlier HEVC track of the file and "
                             "opened another\nstreamIndex=0; openedStreamIndex=1; reason=every sample of it is empty "
                             "(0 bytes)"));
    EXPECT_GT(controller.pictureCount(), 0U);
}

// A reopen takes the pictures and the damage from the cache's analysis: its thumbnail decode,
// which meets the same rejected packet or passes over the same track, tells none of its own, or
// the window would count it twice.
TEST(DamagedCopyReopened, TellsTheDamageOnlyThroughTheCachedAnalysis)
{
    for (const hevc::test::DamagedCopy& copy : hevc::test::damagedCopies()) {
        if (copy.kind != hevc::test::DamageKind::HugeSample &&
            copy.kind != hevc::test::DamageKind::FirstOfTwoTracksEmpty) {
            continue;
        }
        SCOPED_TRACE(copy.name);
        const QTemporaryDir scratch;
        const std::filesystem::path path =
            hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch.path().toStdString());
        ProjectController controller(nullptr, optionsFor(Road::Analyzer, scratch));
        ProjectSignalRecorder recorder(controller);
        openAndWait(controller, recorder, path);
        ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] {
            return recorder.has(QStringLiteral("streamAnalysisLoaded"));
        })) << said(recorder);
        controller.closeProject();
        recorder.clear();
        openAndWait(controller, recorder, path);
        EXPECT_FALSE(recorder.has(QStringLiteral("analysisStarted"))) << said(recorder);
        ASSERT_EQ(recorder.summaries.size(), 1U) << said(recorder);
        EXPECT_TRUE(recorder.summaries[0].damage.empty());
        EXPECT_TRUE(recorder.summaries[0].passedOverTracks.empty());
    }
}

} // namespace
} // namespace vexilo::application
