// Frames that are not in the cache come from the nearest random-access picture: on the in-process
// road with the index its decode recorded, and from the index of a stream analysis the real
// worker wrote. Each frame equals the same picture of a decode from the stream's start, and the
// pictures around it are read ahead in the way the user steps.

#include "TestMedia.h"
#include "AnalyzedStreamFixture.h"
#include "ProjectSignalRecorder.h"

#include "vexilo/application/StreamRandomAccess.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/RandomAccessIndexRecorder.h"
#include "vexilo/test/DamagedStream.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

namespace vexilo::application {
namespace {

using test::ProjectSignalRecorder;

constexpr std::uint64_t kFrameBytes176x144 = 38016;
// Six frames: a window of two pictures on each side of the selected one.
constexpr std::uint64_t kSixFrames = 6 * kFrameBytes176x144;
constexpr std::uint8_t kFirstRandomAccessType = 16;
constexpr std::uint8_t kLastRandomAccessType = 21;

using test::testMedia;

// A decode from the start, by display index, with the index it recorded on the way.
struct Reference {
    std::vector<domain::VideoFrame> frames;
    std::shared_ptr<const media::RandomAccessIndex> index;
};

// Stopped once the index lists `indexedPictures` pictures when given: the index an in-process
// open shares part way, and the frames put out by then.
Reference decodeFromTheStart(const std::filesystem::path& clip, std::optional<std::size_t> indexedPictures = {})
{
    Reference reference;
    auto source = media::FFmpegVideoSource::open(clip);
    EXPECT_TRUE(source.ok());
    if (!source.ok()) {
        return reference;
    }
    media::RandomAccessIndexRecorder recorder(source.value().nalFraming());
    const auto outcome = source.value().decodeSequentially(
        [&](media::FFmpegDecodedPicture picture) {
            recorder.notePictureOutput(picture.picture.decodeIndex.value_or(-1), picture.picture.displayIndex);
            reference.frames.push_back(std::move(picture.frame));
        },
        [&] { return indexedPictures && recorder.index().size() >= *indexedPictures; },
        [&](const media::GivenVideoPacket& packet) { recorder.notePacket(packet); });
    EXPECT_TRUE(outcome.ok());
    reference.index = recorder.snapshot();
    return reference;
}

// A damaged copy of the clip, its `slice`-th coded slice refused by the decoder.
std::filesystem::path damagedCopy(const std::filesystem::path& clip, std::size_t slice, const QTemporaryDir& scratch)
{
    QFile original(QString::fromStdString(clip.string()));
    if (!original.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = original.readAll();
    const std::vector<std::uint8_t> damaged =
        vexilo::test::withGarbledSliceHeader({bytes.begin(), bytes.end()}, slice);
    const std::filesystem::path copy = std::filesystem::path(scratch.path().toStdString()) / clip.filename();
    QFile file(QString::fromStdString(copy.string()));
    if (damaged.empty() || !file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(damaged.data()), static_cast<qint64>(damaged.size())) !=
            static_cast<qint64>(damaged.size())) {
        return {};
    }
    return copy;
}

ProjectControllerOptions inProcessWithSixFrames()
{
    ProjectControllerOptions options;
    options.frameCacheBytes = kSixFrames;
    options.useAnalyzerWorker = false;
    return options;
}

// Selects the picture and waits for its frame, from the cache or decoded, or for word that it is
// not to be had.
VideoFramePtr show(ProjectController& controller, ProjectSignalRecorder& recorder, domain::PictureId picture)
{
    recorder.frames.clear();
    recorder.unavailableReasons.clear();
    if (!controller.selectPicture(picture) || !ProjectSignalRecorder::waitFor([&] {
            return !recorder.frames.empty() || !recorder.unavailableReasons.isEmpty();
        })) {
        return {};
    }
    return recorder.frames.empty() ? VideoFramePtr{} : recorder.frames.back();
}

enum class Road : std::uint8_t { InProcess, Analyzer };

struct SteppedCase {
    const char* name;
    const char* clip;
    Road road = Road::InProcess;
    // The coded slice whose header is garbled into a packet the decoder refuses, if any.
    std::optional<std::size_t> garbledSlice;
    // The pictures that may refer to the lost one, which FFmpeg makes up differently from one
    // decode to the next: they are shown, not compared.
    std::int64_t firstMadeUp = 0;
    std::int64_t firstTrue = 0;
};

class SteppedClips : public testing::TestWithParam<SteppedCase> {
protected:
    ProjectControllerOptions options() const
    {
        ProjectControllerOptions options = inProcessWithSixFrames();
        if (GetParam().road == Road::Analyzer) {
            options.useAnalyzerWorker = true;
            options.analysisOptions.worker.workerProgram = QStringLiteral(VEXILO_WORKER_EXECUTABLE);
            options.analysisOptions.cacheRoot = scratch_.path().toStdString();
        }
        return options;
    }

    // Opens the clip on the case's road and waits until stepping has its random-access index.
    void open(ProjectController& controller, ProjectSignalRecorder& recorder, const std::filesystem::path& clip) const
    {
        controller.openProject(clip);
        ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); }));
        if (GetParam().road == Road::Analyzer) {
            ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("streamAnalysisLoaded")); }))
                << recorder.names.join(QLatin1Char(' ')).toStdString();
        }
    }

    QTemporaryDir scratch_;
};

TEST_P(SteppedClips, EveryFrameIsThePictureOfADecodeFromTheStartAndEveryDecodeStartsAtARandomAccessPicture)
{
    const SteppedCase& c = GetParam();
    const std::filesystem::path clip = c.garbledSlice ? damagedCopy(testMedia(c.clip), *c.garbledSlice, scratch_)
                                                      : testMedia(c.clip);
    ASSERT_FALSE(clip.empty());
    const Reference reference = decodeFromTheStart(clip);
    const auto last = static_cast<domain::PictureId>(reference.frames.size()) - 1;
    ProjectController controller(nullptr, options());
    ProjectSignalRecorder recorder(controller);
    open(controller, recorder, clip);
    ASSERT_EQ(controller.pictureCount(), reference.frames.size());
    ASSERT_FALSE(controller.cachedFrame(0)) << "the cache holds the last pictures only";

    // Forward from the start, back across the cache's reach, a jump near the end and back again,
    // and forward through the pictures between.
    std::vector<domain::PictureId> steps;
    for (domain::PictureId picture = 0; picture <= 9; ++picture) {
        steps.push_back(picture);
    }
    for (domain::PictureId picture = 8; picture >= 0; --picture) {
        steps.push_back(picture);
    }
    for (domain::PictureId picture = last - 1; picture >= last - 8; --picture) {
        steps.push_back(picture);
    }
    steps.push_back(3);
    for (domain::PictureId picture = 10; picture < last - 8; ++picture) {
        steps.push_back(picture);
    }
    for (const domain::PictureId picture : steps) {
        const VideoFramePtr frame = show(controller, recorder, picture);
        ASSERT_TRUE(frame) << "picture " << picture << ": " << recorder.unavailableReasons.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(frame->index, picture);
        if (picture >= c.firstMadeUp && picture < c.firstTrue) {
            continue;
        }
        domain::VideoFrame expected = reference.frames[static_cast<std::size_t>(picture)];
        expected.index = picture;
        EXPECT_EQ(*frame, expected) << "picture " << picture;
    }

    const FrameDecodeCounts counts = controller.frameDecodeCounts();
    EXPECT_EQ(counts.streamStarts, 0U) << "the open recorded where every decode can start";
    EXPECT_GT(counts.randomAccessStarts, 2U);
    for (const RandomAccessStartRecord& start : counts.recentStarts) {
        EXPECT_GE(start.nalUnitType, kFirstRandomAccessType);
        EXPECT_LE(start.nalUnitType, kLastRandomAccessType);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomAccessFrames, SteppedClips,
    testing::Values(SteppedCase{"AnnexB", "main_420_8bit_gop8.hevc", Road::InProcess, std::nullopt, 0, 0},
                    SteppedCase{"Mp4BPyramid", "bpyramid_420_8bit.mp4", Road::InProcess, std::nullopt, 0, 0},
                    SteppedCase{"OpenGopPyramid", "observer_open_gop_pyramid.hevc", Road::InProcess, std::nullopt, 0, 0},
                    // The CRA picture of display index 8 is refused: the pictures up to the next
                    // one's RASL pictures may refer to it, and every picture stays reachable.
                    SteppedCase{"RefusedRandomAccessPicture", "main_420_8bit_gop8.hevc", Road::InProcess, 5, 5, 15},
                    SteppedCase{"RefusedRandomAccessPictureAnalysed", "main_420_8bit_gop8.hevc", Road::Analyzer, 5, 5, 15},
                    // A P picture after a CRA picture is refused: the B picture before it refers to it.
                    SteppedCase{"RefusedPicture", "observer_open_gop_pyramid.hevc", Road::InProcess, 12, 11, 19},
                    SteppedCase{"RefusedPictureAnalysed", "observer_open_gop_pyramid.hevc", Road::Analyzer, 12, 11, 19}),
    [](const testing::TestParamInfo<SteppedCase>& info) { return std::string(info.param.name); });

TEST(RandomAccessFrames, ThePicturesBeyondTheOneShownAreReadAheadInTheWayTheUserSteps)
{
    const std::filesystem::path clip = testMedia("main_420_8bit_gop8.hevc");
    ProjectController controller(nullptr, inProcessWithSixFrames());
    ProjectSignalRecorder recorder(controller);
    controller.openProject(clip);
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.hasEnded(); }));

    ASSERT_TRUE(show(controller, recorder, 5));
    ASSERT_TRUE(show(controller, recorder, 6));
    EXPECT_TRUE(ProjectSignalRecorder::waitFor([&] { return controller.cachedFrame(7) && controller.cachedFrame(8); }))
        << "two ahead of a step forward";
    ASSERT_TRUE(show(controller, recorder, 13));
    ASSERT_TRUE(show(controller, recorder, 12));
    ASSERT_TRUE(show(controller, recorder, 11));
    EXPECT_TRUE(ProjectSignalRecorder::waitFor([&] { return controller.cachedFrame(10) && controller.cachedFrame(9); }))
        << "two ahead of a step back, once the nearer one is used up";
    recorder.clear();
    ASSERT_TRUE(controller.selectPicture(10));
    EXPECT_EQ(recorder.names, (QStringList{QStringLiteral("selected:10"), QStringLiteral("frameReady")}))
        << "a step onto a picture read ahead shows it at once";
}

// The worker's analysis of a clip, and the index a decode from its start records.
class AnalysedClips : public testing::TestWithParam<const char*> {};

TEST_P(AnalysedClips, AStreamAnalysisGivesThePicturesAndStartsADecodeRecords)
{
    const std::filesystem::path clip = testMedia(GetParam());
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    auto analysed = vexilo::test::analyzeWithWorker(clip, scratch.path().toStdString(), "stream_index");
    ASSERT_TRUE(std::holds_alternative<vexilo::test::AnalyzedStream>(analysed)) << std::get<std::string>(analysed);
    const auto fromDocument = makeRandomAccessIndex(*std::get<vexilo::test::AnalyzedStream>(analysed).stream);
    const auto recorded = decodeFromTheStart(clip).index;
    const bool elementary = clip.extension() == ".hevc";

    ASSERT_EQ(fromDocument->size(), recorded->size());
    ASSERT_EQ(fromDocument->randomAccessPictureCount(), recorded->randomAccessPictureCount());
    for (std::size_t position = 0; position < recorded->size(); ++position) {
        const media::IndexedPicture& expected = recorded->at(position);
        const media::IndexedPicture& listed = fromDocument->at(position);
        EXPECT_EQ(listed.firstSliceOffset, expected.firstSliceOffset) << position;
        EXPECT_EQ(listed.nalUnitType, expected.nalUnitType) << position;
        EXPECT_EQ(listed.displayIndex, expected.displayIndex) << position;
        // A container's samples are found by their slices; only an elementary stream is entered
        // where its access unit begins.
        if (elementary) {
            EXPECT_EQ(listed.accessUnitOffset, expected.accessUnitOffset) << position;
        }
        if (!expected.displayIndex) {
            continue;
        }
        const auto plannedFromDocument = fromDocument->startFor(*expected.displayIndex);
        const auto plannedFromDecode = recorded->startFor(*expected.displayIndex);
        ASSERT_TRUE(plannedFromDocument && plannedFromDecode) << position;
        EXPECT_EQ(plannedFromDocument->decodePosition, plannedFromDecode->decodePosition) << position;
        EXPECT_EQ(plannedFromDocument->firstOutputDisplayIndex, plannedFromDecode->firstOutputDisplayIndex) << position;
        EXPECT_EQ(plannedFromDocument->parameterSets, plannedFromDecode->parameterSets) << position;
    }
}

INSTANTIATE_TEST_SUITE_P(StreamRandomAccess, AnalysedClips,
                         testing::Values("main_420_8bit_gop8.hevc", "main_420_8bit_gop8.mp4",
                                         "observer_open_gop_pyramid.hevc"));

}  // namespace
}  // namespace vexilo::application
