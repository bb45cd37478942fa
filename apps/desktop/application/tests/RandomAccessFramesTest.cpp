// Frames that are not in the cache come from the nearest random-access picture: on the in-process
// road with the index its decode recorded, and from the index of a stream analysis the real
// worker wrote. Each frame equals the same picture of a decode from the stream's start, and the
// pictures around it are read ahead in the way the user steps.

#include "TestMedia.h"
#include "AnalyzedStreamFixture.h"
#include "ProjectSignalRecorder.h"

#include "vexilo/application/FfmpegFrameDecodeWorker.h"
#include "vexilo/application/StreamRandomAccess.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/RandomAccessIndexRecorder.h"
#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FfmpegProgramDecode.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QTemporaryDir>

#include <filesystem>
#include <mutex>
#include <thread>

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
    domain::ColourRange colourRange = domain::ColourRange::Limited;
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
    std::filesystem::path clip = testMedia(c.clip);
    if (c.garbledSlice) {
        clip = std::filesystem::path(scratch_.path().toStdString()) / c.clip;
        ASSERT_TRUE(vexilo::test::writeWithGarbledSliceHeader(testMedia(c.clip), *c.garbledSlice, clip));
    }
    const Reference reference = decodeFromTheStart(clip);
    ASSERT_FALSE(reference.frames.empty());
    const std::vector<QByteArray> ffmpegs =
        vexilo::test::ffmpegProgramPictures(clip, vexilo::test::frameSamples(reference.frames.front()).size());
    ASSERT_EQ(ffmpegs.size(), reference.frames.size());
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
        EXPECT_EQ(vexilo::test::frameSamples(*frame), ffmpegs[static_cast<std::size_t>(picture)])
            << "picture " << picture;
        EXPECT_EQ(frame->colourRange, c.colourRange) << "picture " << picture;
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
    testing::Values(
        SteppedCase{"AnnexB", "main_420_8bit_gop8.hevc", Road::InProcess, std::nullopt, 0, 0},
        SteppedCase{"Mp4BPyramid", "bpyramid_420_8bit.mp4", Road::InProcess, std::nullopt, 0, 0},
        SteppedCase{"OpenGopPyramid", "observer_open_gop_pyramid.hevc", Road::InProcess, std::nullopt, 0, 0},
        // The CRA picture of display index 8 is refused: the pictures up to the next
        // one's RASL pictures may refer to it, and every picture stays reachable.
        SteppedCase{"RefusedRandomAccessPicture", "main_420_8bit_gop8.hevc", Road::InProcess, 5, 5, 15},
        SteppedCase{"RefusedRandomAccessPictureAnalysed", "main_420_8bit_gop8.hevc", Road::Analyzer, 5, 5, 15},
        // A P picture after a CRA picture is refused: the B picture before it refers to it.
        SteppedCase{"RefusedPicture", "observer_open_gop_pyramid.hevc", Road::InProcess, 12, 11, 19},
        SteppedCase{"RefusedPictureAnalysed", "observer_open_gop_pyramid.hevc", Road::Analyzer, 12, 11, 19},
        // FFmpeg decodes it as yuvj420p, the frames say 4:2:0 at full range.
        SteppedCase{"FullRange", "fullrange_420_8bit.hevc", Road::InProcess, std::nullopt, 0, 0,
                    domain::ColourRange::Full},
        SteppedCase{"FullRangeAnalysed", "fullrange_420_8bit.hevc", Road::Analyzer, std::nullopt, 0, 0,
                    domain::ColourRange::Full}),
    [](const testing::TestParamInfo<SteppedCase>& testCase) { return std::string(testCase.param.name); });

// The file changes under the open project to a stream coded in RGB, whose frames have no YUV
// planes: the picture asked for then is said to be unavailable, and once the file is back, the
// next one is decoded again.
TEST(RandomAccessFrames, AFrameThatCannotBeDecodedEndsTheWaitAndTheNextIsDecodedAgain)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::filesystem::path original = testMedia("fullrange_420_8bit.hevc");
    const std::filesystem::path clip = std::filesystem::path(scratch.path().toStdString()) / "changing.hevc";
    std::filesystem::copy_file(original, clip);
    const Reference reference = decodeFromTheStart(original);
    ProjectControllerOptions options = inProcessWithSixFrames();
    options.useAnalyzerWorker = true;
    options.analysisOptions.worker.workerProgram = QStringLiteral(VEXILO_WORKER_EXECUTABLE);
    options.analysisOptions.cacheRoot = scratch.filePath(QStringLiteral("cache")).toStdString();
    ProjectController controller(nullptr, options);
    ProjectSignalRecorder recorder(controller);
    controller.openProject(clip);
    ASSERT_TRUE(ProjectSignalRecorder::waitFor([&] { return recorder.has(QStringLiteral("streamAnalysisLoaded")); }))
        << recorder.names.join(QLatin1Char(' ')).toStdString();
    ASSERT_FALSE(controller.cachedFrame(3));

    std::filesystem::copy_file(testMedia("rgb_444_8bit.hevc"), clip, std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(show(controller, recorder, 3));
    ASSERT_EQ(recorder.unavailableReasons.size(), 1);
    EXPECT_TRUE(recorder.unavailableReasons.front().startsWith(
        QStringLiteral("The decoded frame could not be loaded on demand. ")))
        << recorder.unavailableReasons.front().toStdString();

    std::filesystem::copy_file(original, clip, std::filesystem::copy_options::overwrite_existing);
    const VideoFramePtr frame = show(controller, recorder, 4);
    ASSERT_TRUE(frame) << recorder.unavailableReasons.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(frame->planes, reference.frames[4].planes);
}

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

// What a frame decoder running on a thread of the test's says, by request.
class FrameDecoderReplies {
public:
    explicit FrameDecoderReplies(FfmpegFrameDecodeWorker& decoder)
    {
        QObject::connect(&decoder, &FfmpegFrameDecodeWorker::frameReady,
                         [this](qulonglong request, domain::PictureId, const VideoFramePtr& frame) {
                             const std::lock_guard lock(mutex_);
                             frames_[request] = frame;
                         });
        QObject::connect(&decoder, &FfmpegFrameDecodeWorker::unavailable,
                         [this](qulonglong request, domain::PictureId, const QString& reason) {
                             const std::lock_guard lock(mutex_);
                             reasons_[request] = reason;
                         });
    }

    // The frame of the request, once it came or the decoder said why not; empty then.
    VideoFramePtr waitForFrame(std::uint64_t request, QString& reason) const
    {
        ProjectSignalRecorder::waitFor([&] {
            const std::lock_guard lock(mutex_);
            return frames_.contains(request) || reasons_.contains(request);
        });
        const std::lock_guard lock(mutex_);
        reason = reasons_.value(request);
        return frames_.value(request);
    }

private:
    mutable std::mutex mutex_;
    QHash<std::uint64_t, VideoFramePtr> frames_;
    QHash<std::uint64_t, QString> reasons_;
};

// The first pictures in display order that an index names, all of them: the last of them.
std::int64_t lastOfThePicturesNamedFromTheFirst(const media::RandomAccessIndex& index)
{
    std::int64_t last = -1;
    while (index.decodePositionOf(last + 1)) {
        ++last;
    }
    return last;
}

// The decoder's counts once it has served every request, reading ahead included.
FrameDecodeCounts countsOnceServed(const FfmpegFrameDecodeWorker& decoder)
{
    FrameDecodeCounts counts;
    EXPECT_TRUE(ProjectSignalRecorder::waitFor([&] {
        counts = decoder.counts();
        return !counts.userRequestInHand;
    }));
    return counts;
}

// While an in-process open runs, the frame decoder has the index of the pictures decoded so far;
// each time it shares a larger one. Reading ahead stops where the index ends, and a picture past
// it, once a larger index names it, is decoded however far the decoder had gone.
TEST(RandomAccessFrames, APictureBeyondAPartialIndexIsFoundOnceALargerIndexNamesIt)
{
    const std::filesystem::path clip = testMedia("long_64x64_30000.hevc");
    // The picture next to the end of what it names lies well into its group of pictures: by the
    // time the decoder puts it out, its frame threads have read past the end of the index.
    constexpr std::size_t kPartialIndexPictures = 100;
    constexpr std::size_t kLargerIndexPictures = 16 * kPartialIndexPictures;
    constexpr std::uint64_t kFrameBytes64x64 = 64 * 64 * 3 / 2;
    const Reference partial = decodeFromTheStart(clip, kPartialIndexPictures);
    const Reference larger = decodeFromTheStart(clip, kLargerIndexPictures);
    const std::int64_t lastNamed = lastOfThePicturesNamedFromTheFirst(*partial.index);
    const std::int64_t nearTheEnd = lastNamed - 1;
    const std::int64_t beyond = lastNamed + 2;
    ASSERT_GT(nearTheEnd, 0);
    ASSERT_FALSE(partial.index->decodePositionOf(beyond));
    ASSERT_LT(static_cast<std::size_t>(beyond), larger.frames.size());

    registerProjectMetaTypes();
    FfmpegFrameDecodeWorker decoder(clip, std::make_shared<VideoFrameCache>(12 * kFrameBytes64x64), partial.index);
    const FrameDecoderReplies replies(decoder);
    std::thread decoding([&decoder] { decoder.run(); });
    QString reason;
    // The first frame tells the decoder how many fit in the cache; then, stepping forward next to
    // the end of what the index names, the pictures beyond it are read ahead.
    decoder.request(FrameRequest{1, 0, 0, true, 1});
    ASSERT_TRUE(replies.waitForFrame(1, reason)) << reason.toStdString();
    const FrameDecodeCounts atTheFirst = countsOnceServed(decoder);
    decoder.request(FrameRequest{2, static_cast<domain::PictureId>(nearTheEnd), nearTheEnd, true, 1});
    const VideoFramePtr shown = replies.waitForFrame(2, reason);
    // A read-ahead that went on would pass the picture asked for next.
    const FrameDecodeCounts nearTheEndServed = countsOnceServed(decoder);
    decoder.setRandomAccessIndex(larger.index);
    decoder.request(FrameRequest{3, static_cast<domain::PictureId>(beyond), beyond, true, 1});
    const VideoFramePtr shownBeyond = replies.waitForFrame(3, reason);
    const FrameDecodeCounts counts = countsOnceServed(decoder);
    decoder.stop();
    decoding.join();

    // The decoder's frame threads read past the end of the index while it decodes the picture
    // shown; reading ahead goes on from there all the same.
    EXPECT_EQ(nearTheEndServed.randomAccessStarts, atTheFirst.randomAccessStarts + 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->planes, larger.frames[static_cast<std::size_t>(nearTheEnd)].planes);
    ASSERT_TRUE(shownBeyond) << reason.toStdString();
    EXPECT_EQ(shownBeyond->planes, larger.frames[static_cast<std::size_t>(beyond)].planes);
    EXPECT_LT(counts.picturesDecoded, kLargerIndexPictures) << "no read-ahead went on to the end of the stream";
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
