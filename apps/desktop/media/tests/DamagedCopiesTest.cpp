// Both of the desktop's decoders over the damaged copies of the test files: each gives every
// picture `ffmpeg -threads 1` decodes of a copy, notes the damage where it lies, and ends a copy
// that gives no picture with an error; on one thread and on many alike, for every test stream.

#include "TestSupport.h"
#include "damaged_copies.h"
#include "ffmpeg_tools.h"
#include "stream_patch.h"
#include "test_streams.h"
#include "vexilo/media/FFmpegFrameReader.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/QualityPairAnalysis.h"
#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FfmpegProgramDecode.h"
#include "vexilo/test/FrameThreadPacketCheck.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::media {

void PrintTo(const DecodeDamage& damage, std::ostream* out)
{
    *out << "{kind " << static_cast<int>(damage.kind) << ", packetIndex " << damage.packetIndex << ", position "
         << damage.position << ", ffmpegCode " << damage.ffmpegCode << ", pictureDropped " << damage.pictureDropped
         << ", cutOffSlices " << damage.cutOffSlices << ", cutFromDecodeIndex "
         << damage.cutFromDecodeIndex.value_or(-1) << ", nalUnitType " << static_cast<int>(damage.nalUnitType) << "}";
}

namespace {

namespace fs = std::filesystem;
using hevc::test::DamagedCopy;

// What one decoder made of a copy.
struct Decoded {
    std::vector<QByteArray> pictures;
    std::vector<DecodeDamage> damage;
    std::vector<PassedOverTrack> passedOverTracks;
    std::optional<FFmpegError> error;
};

// Each decoder's whole decode of a file; `afterEachPicture` runs on the decoding thread.
using AfterEachPicture = std::function<void()>;

Decoded decodeSequentially(const fs::path& path, DecoderThreads threads = DecoderThreads::Single,
                           const AfterEachPicture& afterEachPicture = {})
{
    Decoded decoded;
    auto source = FFmpegVideoSource::open(path, threads);
    if (!source.ok()) {
        decoded.error = source.error();
        return decoded;
    }
    auto summary = source.value().decodeSequentially(
        [&](FFmpegDecodedPicture picture) {
            decoded.pictures.push_back(vexilo::test::frameSamples(picture.frame));
            if (afterEachPicture) {
                afterEachPicture();
            }
        },
        {});
    if (!summary.ok()) {
        decoded.error = summary.error();
        return decoded;
    }
    decoded.damage = summary.value().damage;
    decoded.passedOverTracks = summary.value().passedOverTracks;
    return decoded;
}

// The random-access reader (on frame threads unless told), from the stream's start to its end.
Decoded readToTheEnd(const fs::path& path, DecoderThreads threads = DecoderThreads::Automatic,
                     const AfterEachPicture& afterEachPicture = {})
{
    Decoded decoded;
    auto reader = FFmpegFrameReader::open(path, threads);
    if (!reader.ok()) {
        decoded.error = reader.error();
        return decoded;
    }
    auto outcome = reader.value().decodeOn([](const DecodedPictureOrigin&) { return true; },
                                           [&](const DecodedPictureOrigin&, FFmpegDecodedPicture picture) {
                                               decoded.pictures.push_back(vexilo::test::frameSamples(picture.frame));
                                               if (afterEachPicture) {
                                                   afterEachPicture();
                                               }
                                           },
                                           {});
    decoded.damage = reader.value().damage();
    decoded.passedOverTracks = reader.value().passedOverTracks();
    if (!outcome.ok()) {
        decoded.error = outcome.error();
    }
    return decoded;
}

// Where FFmpeg's own packets begin, by `entry`: "packet=pos" for each video packet in decode order,
// "frame=pkt_pos" for the packet of each picture put out, in output order.
std::vector<std::int64_t> ffprobePositions(const fs::path& path, const std::string& entry = "packet=pos")
{
    std::istringstream lines(test::runCommand("ffprobe -v quiet -select_streams v:0 -show_entries " + entry +
                                              " -of csv=p=0 " + test::shellQuoted(path)));
    std::vector<std::int64_t> positions;
    for (std::string line; std::getline(lines, line);) {
        // A frame with side data ends its line with a comma and a line of its own.
        if (!line.empty()) {
            positions.push_back(std::stoll(line));
        }
    }
    return positions;
}

// The damage a copy holds where a decoder must note it: the packet in decode order.
struct ExpectedDamage {
    const char* copy;
    DecodeDamageKind kind;
    std::int64_t packetIndex;
};

constexpr ExpectedDamage kNotedDamage[] = {
    {"ZeroSizeSample", DecodeDamageKind::EmptyPacket, 5},
    // FFmpeg's decoder passes over a sample too short for a length field without a word.
    {"SamplesShorterThanALengthField", DecodeDamageKind::EmptyPacket, 5},
    // FFmpeg's decoder refuses the sample whose last NAL unit length runs past it.
    {"SmallerSampleSize", DecodeDamageKind::RejectedPacket, 5},
    {"SampleSizeReadError", DecodeDamageKind::ReadError, 7},
    // The demuxer gives the chunk's first sample only: the input ends behind it.
    {"ZeroSamplesPerChunk", DecodeDamageKind::ReadError, 1},
};

class DamagedCopies : public testing::TestWithParam<DamagedCopy> { };

TEST_P(DamagedCopies, EachDecoderGivesThePicturesOfFfmpegOnOneThreadAndNotesWhereTheDamageLies)
{
    const DamagedCopy& copy = GetParam();
    const test::ScratchDirectory scratch;
    const fs::path path = hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch.path());
    const std::optional<std::size_t> expected = hevc::test::expectedPictureCount(copy, path);
    ASSERT_TRUE(expected);
    const ExpectedDamage* noted =
        std::find_if(std::begin(kNotedDamage), std::end(kNotedDamage),
                     [&](const ExpectedDamage& damage) { return std::string_view(damage.copy) == copy.name; });

    for (const auto& [road, decoded] :
         {std::pair{"sequential", decodeSequentially(path)}, std::pair{"random access", readToTheEnd(path)}}) {
        SCOPED_TRACE(road);
        if (*expected == 0) {
            ASSERT_TRUE(decoded.error);
            EXPECT_NE(decoded.error->detail.find("No picture could be decoded from the HEVC stream"), std::string::npos)
                << decoded.error->detail;
            continue;
        }
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.pictures.size(), *expected);
        if (decoded.pictures.empty()) {
            continue;
        }
        const std::vector<QByteArray> ffmpegPictures = vexilo::test::ffmpegRawPictures(
            path, decoded.pictures.front().size(),
            {QStringLiteral("-map"), QString::fromStdString(hevc::test::ffmpegVideoMap(copy))});
        const std::size_t alike = hevc::test::picturesAlikeWithFfmpeg(copy, ffmpegPictures.size());
        ASSERT_GE(decoded.pictures.size(), alike);
        EXPECT_TRUE(std::equal(ffmpegPictures.begin(), ffmpegPictures.begin() + static_cast<std::ptrdiff_t>(alike),
                               decoded.pictures.begin()))
            << "the samples differ from ffmpeg's";
        if (noted != std::end(kNotedDamage)) {
            const auto found = std::find_if(decoded.damage.begin(), decoded.damage.end(),
                                            [&](const DecodeDamage& damage) { return damage.kind == noted->kind; });
            ASSERT_NE(found, decoded.damage.end());
            EXPECT_EQ(found->packetIndex, noted->packetIndex);
            EXPECT_EQ(found->position,
                      ffprobePositions(test::mediaPath(copy.clip)).at(static_cast<std::size_t>(noted->packetIndex)));
        }
    }
}

// A full-stream quality run measures every picture a damaged copy gives against ffmpeg's own
// decode of it, and finds each one equal.
TEST(DamagedCopiesQuality, EveryPictureOfACopyWithAnEmptySampleOrAReadErrorIsMeasured)
{
    for (const DamagedCopy& copy : hevc::test::damagedCopies()) {
        if (copy.kind != hevc::test::DamageKind::ZeroSizeSample &&
            copy.kind != hevc::test::DamageKind::SampleSizeReadError) {
            continue;
        }
        SCOPED_TRACE(copy.name);
        const test::ScratchDirectory scratch;
        const fs::path path = hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch.path());
        QualityAnalysisInput input;
        input.reference.path = scratch.file("reference.yuv");
        test::runCommand("ffmpeg -v quiet -nostdin -threads 1 -i " + test::shellQuoted(path) +
                         " -vsync passthrough -f rawvideo " + test::shellQuoted(input.reference.path));
        input.reference.width = 176;
        input.reference.height = 144;
        input.reference.layout = domain::ReferenceYuvLayout::I420;
        const std::size_t pictures = *hevc::test::ffmpegOneThreadPictureCount(path);
        for (std::size_t frame = 0; frame < pictures; ++frame) {
            QualityPairRequest request;
            request.frameIndex = static_cast<std::int64_t>(frame);
            request.referenceFrameIndex = request.frameIndex;
            request.pictureIdA = frame;
            input.requests.push_back(request);
        }
        input.mode = QualityFrameSourceMode::FullStreamDecode;
        input.streamAPath = path;
        std::map<std::int64_t, QualityPairResult> results;
        analyzeQualityPairs(input, nullptr,
                            [&](QualityPairResult result) { results[result.frameIndex] = std::move(result); });
        ASSERT_EQ(results.size(), pictures);
        for (const auto& [frame, result] : results) {
            ASSERT_TRUE(result.metricsA) << frame;
            EXPECT_EQ(result.metricsA->all.status, QualityMetricStatus::Available)
                << frame << result.metricsA->all.message;
            EXPECT_EQ(result.metricsA->all.mse, 0.0) << frame;
        }
    }
}

// FFmpeg sizes its automatic thread count by the processors it counts; eight frame threads for
// the decoders opened while this is held.
struct EightFrameThreads {
    static constexpr int kProcessors = 7; // FFmpeg runs one thread more than it counts
    EightFrameThreads() { av_cpu_force_count(kProcessors); }
    ~EightFrameThreads() { av_cpu_force_count(0); }
};

// A decoder on frame threads answers for a packet only several packets after it took it: both
// decoders, on any thread count, still name the packet and byte FFmpeg refused, where one thread
// names them, and put out the pictures one thread puts out.
TEST(FrameThreadedDamage, IsNamedWhereItLiesAsOnOneThread)
{
    constexpr std::size_t kDamagedPicture = 40;
    const test::ScratchDirectory scratch;
    const fs::path path = scratch.file("damaged.hevc");
    ASSERT_TRUE(
        vexilo::test::writeWithGarbledSliceHeader(test::mediaPath("project_70_pictures.hevc"), kDamagedPicture, path));
    const Decoded oneThread = decodeSequentially(path);
    ASSERT_FALSE(oneThread.error) << oneThread.error->message;
    ASSERT_EQ(oneThread.damage.size(), 1U);
    EXPECT_EQ(oneThread.damage[0].packetIndex, static_cast<std::int64_t>(kDamagedPicture));
    EXPECT_EQ(oneThread.damage[0].position, ffprobePositions(path).at(kDamagedPicture));
    EXPECT_TRUE(oneThread.damage[0].pictureDropped);

    const auto eightThreads = [](auto decode) {
        const EightFrameThreads threads;
        return decode();
    };
    const std::pair<const char*, Decoded> roads[] = {
        {"sequential, automatic threads", decodeSequentially(path, DecoderThreads::Automatic)},
        {"sequential, eight threads",
         eightThreads([&] { return decodeSequentially(path, DecoderThreads::Automatic); })},
        {"random access, one thread", readToTheEnd(path, DecoderThreads::Single)},
        {"random access, automatic threads", readToTheEnd(path)},
        {"random access, eight threads", eightThreads([&] { return readToTheEnd(path); })},
    };
    for (const auto& [road, decoded] : roads) {
        SCOPED_TRACE(road);
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.damage, oneThread.damage);
        EXPECT_TRUE(decoded.pictures == oneThread.pictures) << "the pictures differ from one thread's";
    }
}

// FFmpeg may take as much memory as before once the test ends.
struct FfmpegMemoryGivenBack {
    ~FfmpegMemoryGivenBack() { av_max_alloc(std::numeric_limits<int>::max()); }
};

// Memory running out while FFmpeg reads the file fails the run: neither decoder takes it for the
// end of the input and gives the pictures read before as the whole stream.
TEST(ReadFailures, MemoryRunningOutEndsTheDecodeWithItsError)
{
    constexpr std::size_t kPicturesBeforeTheShortage = 3;
    constexpr std::size_t kMostBytesFfmpegTakes = 128;
    const fs::path path = test::mediaPath("main_420_8bit_gop8.mp4");
    using Decode = Decoded (*)(const fs::path&, DecoderThreads, const AfterEachPicture&);
    for (const auto& [road, decode] :
         {std::pair<const char*, Decode>{"sequential", &decodeSequentially}, {"random access", &readToTheEnd}}) {
        SCOPED_TRACE(road);
        const FfmpegMemoryGivenBack givenBack;
        std::size_t pictures = 0;
        const Decoded decoded = decode(path, DecoderThreads::Single, [&] {
            if (++pictures == kPicturesBeforeTheShortage) {
                // Less than any sample of the clip takes, more than a decoder takes for a picture
                // it puts out.
                av_max_alloc(kMostBytesFfmpegTakes);
            }
        });
        ASSERT_TRUE(decoded.error) << decoded.pictures.size() << " pictures";
        EXPECT_EQ(decoded.error->code, AVERROR(ENOMEM));
        EXPECT_NE(decoded.error->detail.find("Cannot read the next HEVC input packet"), std::string::npos)
            << decoded.error->detail;
    }
}

// A file whose first HEVC track FFmpeg cannot read (every sample of it empty) is decoded from its
// second, as ffmpeg decodes that track, and each decoder says which track it passed over and why.
TEST(PassedOverTracks, AreNamedWithWhyWhenALaterTrackIsDecoded)
{
    const test::ScratchDirectory scratch;
    const hevc::test::DamagedCopy copy{"FirstOfTwoTracksEmpty", "main_420_8bit_gop8.mp4",
                                       hevc::test::DamageKind::FirstOfTwoTracksEmpty, false};
    const fs::path path = hevc::test::writeDamagedCopy(copy, VEXILO_TEST_MEDIA_DIR, scratch.path());
    const std::vector<PassedOverTrack> passedOver{{0, 1, "every sample of it is empty (0 bytes)"}};
    for (const auto& [road, decoded] :
         {std::pair{"sequential", decodeSequentially(path)}, std::pair{"random access", readToTheEnd(path)}}) {
        SCOPED_TRACE(road);
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.passedOverTracks, passedOver);
        ASSERT_FALSE(decoded.pictures.empty());
        const std::vector<QByteArray> ffmpegPictures = vexilo::test::ffmpegRawPictures(
            path, decoded.pictures.front().size(), {QStringLiteral("-map"), QStringLiteral("0:v:1")});
        EXPECT_TRUE(decoded.pictures == ffmpegPictures) << "the samples differ from ffmpeg's of the second track";
    }
}

// A stream that repeats its parameter sets at each random-access picture, its first SPS lost: the
// next lies beyond what FFmpeg's probe reads, which then finds no picture size. Both decoders open
// it and give the pictures from that SPS on, as ffmpeg does.
TEST(LostFirstSps, IsDecodedFromTheNextOneAsFfmpegDecodesIt)
{
    constexpr std::size_t kPictureBytes = 64 * 64 * 3 / 2;
    const test::ScratchDirectory scratch;
    const fs::path whole = scratch.file("whole.hevc");
    test::runCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 140 -c:v libx265 "
                     "-x265-params keyint=130:min-keyint=130:scenecut=0:repeat-headers=1:log-level=none -f hevc " +
                     test::shellQuoted(whole));
    const fs::path path = scratch.file("lost-first-sps.hevc");
    test::writeFileBytes(path, hevc::test::withoutFirstSps(test::readFileBytes(whole)));
    ASSERT_EQ(test::runCommand("ffprobe -v quiet -probesize 4194304 -analyzeduration 5000000 -show_entries "
                               "stream=width -of csv=p=0 " +
                               test::shellQuoted(path)),
              "0\n")
        << "the probe finds the picture size";
    // ffmpeg fails a run that loses more than two thirds of its packets, as this one does.
    const std::vector<QByteArray> ffmpegPictures =
        vexilo::test::ffmpegRawPictures(path, kPictureBytes, {QStringLiteral("-max_error_rate"), QStringLiteral("1")});
    ASSERT_FALSE(ffmpegPictures.empty());
    for (const auto& [road, decoded] :
         {std::pair{"sequential", decodeSequentially(path)}, std::pair{"random access", readToTheEnd(path)}}) {
        SCOPED_TRACE(road);
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_TRUE(decoded.pictures == ffmpegPictures) << decoded.pictures.size() << " pictures unlike ffmpeg's";
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopDecoders, DamagedCopies, testing::ValuesIn(hevc::test::damagedCopies()),
                         test::CaseName());

// How many of the roads' first pictures (in output order) must be the same sample for sample; the
// others in number only: FFmpeg makes up what it could not decode of a picture, a picture in place
// of a lost one, and motion predicted from them, from what its buffers held, which differs with its
// threads.
constexpr std::size_t kEveryPictureAlike = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNumberAlike = 0;

// What a road that failed said: its code and message (the detail names the run's own counts).
std::optional<std::pair<std::int32_t, std::string>> errorSaid(const Decoded& decoded)
{
    if (!decoded.error) {
        return std::nullopt;
    }
    return std::pair{decoded.error->code, decoded.error->message};
}

// Both decoders, on one thread and on the threads FFmpeg picks, over every test stream and the
// damaged copies: the same pictures, sample for sample, and the same damage, where it lies. A
// stream whose PPS and prefix SEI repeat between its slice segments (as H.265 lets them) decodes
// whole on every road. What the sequential decoder gives on one thread, which the open shows, is
// returned.
Decoded expectTheSameOnEveryRoad(const fs::path& path, std::size_t picturesAlike = kEveryPictureAlike)
{
    const Decoded oneThread = decodeSequentially(path, DecoderThreads::Single);
    const struct {
        const char* road;
        Decoded decoded;
    } roads[] = {{"sequential, FFmpeg's threads", decodeSequentially(path, DecoderThreads::Automatic)},
                 {"random access, one thread", readToTheEnd(path, DecoderThreads::Single)},
                 {"random access, FFmpeg's threads", readToTheEnd(path, DecoderThreads::Automatic)}};
    for (const auto& [road, decoded] : roads) {
        SCOPED_TRACE(road);
        EXPECT_EQ(errorSaid(decoded), errorSaid(oneThread));
        EXPECT_EQ(decoded.pictures.size(), oneThread.pictures.size());
        const auto differs = std::mismatch(decoded.pictures.begin(), decoded.pictures.end(), oneThread.pictures.begin(),
                                           oneThread.pictures.end());
        const auto differing = static_cast<std::size_t>(differs.first - decoded.pictures.begin());
        EXPECT_TRUE(differing >= picturesAlike || differs.first == decoded.pictures.end() ||
                    differs.second == oneThread.pictures.end())
            << "the samples of picture " << differing << " (output order) differ";
        EXPECT_EQ(decoded.damage, oneThread.damage);
    }
    return oneThread;
}

class DecoderThreadsEveryStream : public testing::TestWithParam<fs::path> { };

// An intact stream decodes, and on frame threads where FFmpeg picks them: a road that refuses it
// or gives no picture fails it, and so does one thread held against one thread.
TEST_P(DecoderThreadsEveryStream, GiveThePicturesAndDamageOfOneThread)
{
    const test::ScratchDirectory scratch;
    const vexilo::test::FrameThreadPackets before = vexilo::test::frameThreadPacketsSoFar();
    const Decoded decoded = expectTheSameOnEveryRoad(hevc::test::openableCopy(GetParam(), scratch.path()));
    ASSERT_FALSE(decoded.error) << decoded.error->message;
    EXPECT_FALSE(decoded.pictures.empty());
    EXPECT_GT(vexilo::test::frameThreadPacketsSoFar().sent, before.sent) << "no road decoded on frame threads";
}

// The reference encoder's streams raised to sample depths this build's FFmpeg does not decode:
// every road ends with the error that says so.
constexpr std::string_view kNotDecodedByThisBuild = "not decoded by this build's FFmpeg";

class DecoderThreadsRefusedDepths : public testing::TestWithParam<hevc::test::DeepSampleStream> { };

TEST_P(DecoderThreadsRefusedDepths, EndWithTheSameErrorOnEveryRoad)
{
    const test::ScratchDirectory scratch;
    const Decoded decoded = expectTheSameOnEveryRoad(hevc::test::writeDeepSampleStream(GetParam(), scratch.path()));
    ASSERT_TRUE(decoded.error) << decoded.pictures.size() << " pictures";
    EXPECT_EQ(decoded.error->code, AVERROR_PATCHWELCOME);
    EXPECT_NE(decoded.error->message.find(kNotDecodedByThisBuild), std::string::npos) << decoded.error->message;
}

class DecoderThreadsDamagedCopy : public testing::TestWithParam<DamagedCopy> { };

TEST_P(DecoderThreadsDamagedCopy, GiveThePicturesAndDamageOfOneThread)
{
    const test::ScratchDirectory scratch;
    expectTheSameOnEveryRoad(hevc::test::writeDamagedCopy(GetParam(), VEXILO_TEST_MEDIA_DIR, scratch.path()),
                             GetParam().picturesBeforeTheDamage);
}

// Long slice segment headers and units between the slice segments of a picture, as H.265 allows
// them: every road decodes the stream whole, to the pictures of the stream without them, and
// finds no damage.
class DecoderThreadsLegalSliceVariant : public testing::TestWithParam<hevc::test::LegalSliceVariant> { };

TEST_P(DecoderThreadsLegalSliceVariant, DecodesWholeOnEveryRoad)
{
    const test::ScratchDirectory scratch;
    const Decoded decoded =
        expectTheSameOnEveryRoad(hevc::test::writeLegalSliceVariant(GetParam(), VEXILO_TEST_MEDIA_DIR, scratch.path()));
    EXPECT_TRUE(decoded.damage.empty());
    ASSERT_FALSE(decoded.pictures.empty());
    EXPECT_TRUE(decoded.pictures == vexilo::test::ffmpegRawPictures(test::mediaPath(GetParam().clip),
                                                                   decoded.pictures.front().size(), {}))
        << "the pictures of ffmpeg -threads 1 of the stream without them";
}

INSTANTIATE_TEST_SUITE_P(Variants, DecoderThreadsLegalSliceVariant,
                         testing::ValuesIn(hevc::test::legalSliceVariants()), test::CaseName());

// A PPS with the id in use and other content between the slice segments of a picture, which H.265
// does not allow: on every road, on one thread and many alike, every picture is decoded (FFmpeg's
// own packets lose the one after it) with the same damage, and those decoded before it are
// ffmpeg -threads 1's on every road.
TEST(DecoderThreads, APpsChangedBetweenSliceSegmentsDecodesAsFfmpegOnOneThreadOnEveryRoad)
{
    constexpr qsizetype kPictureBytes = 320 * 240 * 3 / 2;
    const test::ScratchDirectory scratch;
    const fs::path source = test::mediaPath("wavefront_slices.hevc");
    const fs::path changed = scratch.path() / "changed.hevc";
    ASSERT_TRUE(vexilo::test::writeDamagedCopy(source, changed, [](std::vector<std::uint8_t> stream) {
        // The seventh of eight pictures in decoding order: the six before it are the first six shown.
        return hevc::test::withPpsBetweenSliceSegments(stream, hevc::test::PpsBetweenSlices::Changed, 6);
    }));
    const Decoded decoded = expectTheSameOnEveryRoad(changed, kNumberAlike);
    const Decoded onFrameThreads = readToTheEnd(changed, DecoderThreads::Automatic);
    const std::vector<QByteArray> ffmpegPictures = vexilo::test::ffmpegRawPictures(changed, kPictureBytes, {});
    EXPECT_EQ(decoded.pictures.size(), decodeSequentially(source).pictures.size());
    const std::vector<std::uint8_t> bytes = test::readFileBytes(changed);
    const std::vector<std::uint8_t> untouched = test::readFileBytes(source);
    const auto changedAt = std::mismatch(bytes.begin(), bytes.end(), untouched.begin(), untouched.end()).first - bytes.begin();
    const std::vector<std::int64_t> positions = ffprobePositions(changed, "frame=pkt_pos");
    ASSERT_EQ(positions.size(), ffmpegPictures.size());
    // The changed picture is the one decoded last before the PPS; those decoded before it are
    // compared.
    std::int64_t changedPicture = 0;
    for (const std::int64_t position : positions) {
        changedPicture = position < changedAt ? std::max(changedPicture, position) : changedPicture;
    }
    std::size_t compared = 0;
    for (std::size_t display = 0; display < std::min(positions.size(), decoded.pictures.size()); ++display) {
        if (positions[display] < changedPicture) {
            EXPECT_TRUE(decoded.pictures[display] == ffmpegPictures[display]) << "picture " << display;
            EXPECT_TRUE(onFrameThreads.pictures.at(display) == ffmpegPictures[display]) << "picture " << display;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6U);
}

std::string streamName(const testing::TestParamInfo<fs::path>& stream)
{
    std::string name = stream.param.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(GeneratedClips, DecoderThreadsEveryStream,
                         testing::ValuesIn(hevc::test::generatedTestClips(VEXILO_TEST_MEDIA_DIR)), streamName);
INSTANTIATE_TEST_SUITE_P(ReferenceStreams, DecoderThreadsEveryStream,
                         testing::ValuesIn(hevc::test::referenceTestStreams()), streamName);
INSTANTIATE_TEST_SUITE_P(ReferenceStreams, DecoderThreadsRefusedDepths,
                         testing::ValuesIn(hevc::test::deepSampleStreams()), test::CaseName());
INSTANTIATE_TEST_SUITE_P(DamagedCopies, DecoderThreadsDamagedCopy, testing::ValuesIn(hevc::test::damagedCopies()),
                         test::CaseName());

} // namespace
} // namespace vexilo::media
