// The pass spreads its work over the cores it may use (the decoder's frame threads, pictures
// read back beside the one being made, checksums beside the writer): what it writes must not
// depend on how many there are, for a clean stream and for a damaged one, whose rejected
// packets a threaded decoder would be quick to name wrongly.
#include "PipelineTestSupport.h"
#include "pipeline/AnalysisPipeline.h"

#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FrameThreadPacketCheck.h"
#include "vexilo/test/OneCorePin.h"

#include "damaged_copies.h"
#include "stream_patch.h"
#include "test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::analyzer {
namespace {

using Bytes = std::vector<char>;
using CacheFiles = std::map<std::string, Bytes>;

Bytes fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every file of the cache directory but the stamp (which holds the time the source was read)
// and the writer's lock file, by path within the directory.
CacheFiles cacheFiles(const std::filesystem::path& directory)
{
    CacheFiles files;
    if (!std::filesystem::exists(directory)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.starts_with(".") && name != "source.stamp") {
            files.emplace(std::filesystem::relative(entry.path(), directory).string(), fileBytes(entry.path()));
        }
    }
    return files;
}

struct Pass {
    AnalyzerRunResult result;
    std::vector<domain::VideoFrame> frames;
    CacheFiles files;
};

Pass runPass(const std::filesystem::path& clip, const std::filesystem::path& cacheRoot)
{
    Pass pass;
    CancelRequest cancel;
    pass.result = analyzeHevcToMetadata(clip, cacheRoot, cancel, AnalysisMode::BoundedStructure, 0,
                                        [&pass](domain::PictureInfo, domain::VideoFrame frame) {
                                            pass.frames.push_back(std::move(frame));
                                            return true;
                                        });
    pass.files = cacheFiles(cacheRoot);
    return pass;
}

// The slice NAL units of an Annex-B stream, as [begin, end) byte ranges of their payloads.
std::vector<std::pair<std::size_t, std::size_t>> sliceNalUnitSpans(const Bytes& stream)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 3 < stream.size(); ++at) {
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1) {
            starts.push_back(at + 3);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> slices;
    for (std::size_t index = 0; index < starts.size(); ++index) {
        const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 3 : stream.size();
        const auto nalType = (static_cast<unsigned char>(stream[starts[index]]) >> 1U) & 0x3FU;
        if (nalType < 32 && end > starts[index] + 24) {
            slices.emplace_back(starts[index], end);
        }
    }
    return slices;
}

// A copy of the stream with one slice header garbled, one slice's data flipped and one slice
// cut short: packets the decoder rejects, at places a threaded decoder reports late.
Bytes damagedWithinCopy(Bytes stream)
{
    const auto slices = sliceNalUnitSpans(stream);
    EXPECT_GT(slices.size(), 20U);
    const auto [garbled, garbledEnd] = slices[5];
    std::fill(stream.begin() + static_cast<std::ptrdiff_t>(garbled + 2),
              stream.begin() + static_cast<std::ptrdiff_t>(garbled + 24), static_cast<char>(0xFF));
    const auto [flipped, flippedEnd] = slices[11];
    for (std::size_t at = flipped + 16; at < flippedEnd; at += 7) {
        stream[at] = static_cast<char>(stream[at] ^ 0x5A);
    }
    const auto [cut, cutEnd] = slices[17];
    stream.erase(stream.begin() + static_cast<std::ptrdiff_t>((cut + cutEnd) / 2),
                 stream.begin() + static_cast<std::ptrdiff_t>(cutEnd));
    return stream;
}

// A copy whose last slices are damaged, the last one cut off as in a file copied in part: damage
// that a threaded decoder reports only while it is flushed.
Bytes damagedAtTheEndCopy(Bytes stream)
{
    const auto slices = sliceNalUnitSpans(stream);
    EXPECT_GT(slices.size(), 3U);
    const auto [garbled, garbledEnd] = slices[slices.size() - 3];
    std::fill(stream.begin() + static_cast<std::ptrdiff_t>(garbled + 2),
              stream.begin() + static_cast<std::ptrdiff_t>(garbled + 24), static_cast<char>(0xFF));
    const auto [last, lastEnd] = slices.back();
    stream.resize(last + (lastEnd - last) / 3);
    return stream;
}

// A copy with first_slice_segment_in_pic_flag cleared in one of its last pictures: the decoder
// rejects that packet after it took out the picture it puts out next, which a decoder on one
// thread loses, and which a frame thread would put out when handed a filler.
Bytes firstSliceFlagClearedNearTheEndCopy(Bytes stream)
{
    constexpr std::size_t kPicturesFromTheEnd = 7;
    // The clips have one slice segment a picture.
    const std::size_t picture = sliceNalUnitSpans(stream).size() - kPicturesFromTheEnd;
    const hevc::test::FileBytes cleared =
        hevc::test::withFirstSliceFlagCleared(hevc::test::FileBytes(stream.begin(), stream.end()), picture);
    return {cleared.begin(), cleared.end()};
}

// The stream document's error records of `code` (of any code when it is empty).
std::size_t errorsOfCode(const std::filesystem::path& cacheRoot, std::string_view code)
{
    const auto stream = testing::readCachedStreamOnly(cacheRoot);
    const auto* document = std::get_if<analysis::StreamAnalysis>(&stream);
    if (document == nullptr) {
        ADD_FAILURE() << std::get<std::string>(stream);
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(document->errors.begin(), document->errors.end(),
                      [code](const analysis::AnalysisErrorInfo& error) { return code.empty() || error.code == code; }));
}

// What the pass on one core recorded of the decoder's work, and the frames it sent.
struct PassFindings {
    std::size_t rejectedPackets = 0;
    std::size_t pictureHashMismatches = 0;
    std::size_t records = 0;
    std::vector<domain::VideoFrame> frames;
};

// A frame's samples as FFmpeg's frame holds them: plane after plane, rows without padding.
QByteArray packedSamples(const domain::VideoFrame& frame)
{
    QByteArray samples;
    for (const domain::VideoPlane& plane : frame.planes) {
        const qsizetype rowBytes = static_cast<qsizetype>(plane.width) * plane.bytesPerSample;
        const QByteArray bytes(reinterpret_cast<const char*>(plane.samples.data()),
                               static_cast<qsizetype>(plane.samples.size()));
        for (qsizetype row = 0; row < plane.height; ++row) {
            samples.append(bytes.mid(row * plane.stride, rowBytes));
        }
    }
    return samples;
}

// How many of a damaged stream's first pictures (in output order) are the same sample for sample;
// the others are the same in number. Where FFmpeg made up what a picture lacks, or predicted from a
// picture it generated in place of a lost one, it used what its buffers held before, which differs
// between its frame threads and one thread.
constexpr std::size_t kEveryPictureAlike = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kNumberAlike = 0;

PassFindings expectSamePass(const std::filesystem::path& clip, std::size_t picturesAlike = kEveryPictureAlike)
{
    testing::ScratchDirectory scratch;
    const vexilo::test::FrameThreadPackets before = vexilo::test::frameThreadPacketsSoFar();
    const Pass everyCore = runPass(clip, scratch / "every-core");
    EXPECT_GT(vexilo::test::frameThreadPacketsSoFar().sent, before.sent) << "the decoder ran on frame threads";
    const Pass oneCore = [&] {
        const vexilo::test::OneCorePin pin;
        return runPass(clip, scratch / "one-core");
    }();
    EXPECT_TRUE(everyCore.result.succeeded) << everyCore.result.code << ": " << everyCore.result.detail;
    EXPECT_EQ(oneCore.result.code, everyCore.result.code) << oneCore.result.detail;
    EXPECT_EQ(everyCore.frames.size(), oneCore.frames.size());
    const std::size_t alike = std::min({picturesAlike, everyCore.frames.size(), oneCore.frames.size()});
    EXPECT_TRUE(std::equal(everyCore.frames.begin(), everyCore.frames.begin() + static_cast<std::ptrdiff_t>(alike),
                           oneCore.frames.begin()))
        << "the pictures of the decoder's frame threads and of one thread";
    EXPECT_FALSE(everyCore.files.empty());
    std::vector<std::string> differing;
    for (const auto& [path, bytes] : everyCore.files) {
        const auto other = oneCore.files.find(path);
        if (other == oneCore.files.end() || other->second != bytes) {
            differing.push_back(path);
        }
    }
    EXPECT_EQ(everyCore.files.size(), oneCore.files.size());
    EXPECT_EQ(differing, std::vector<std::string>{});
    return {errorsOfCode(scratch / "one-core", "analyzer.packet_rejected"),
            errorsOfCode(scratch / "one-core", "analyzer.picture_hash_mismatch"), errorsOfCode(scratch / "one-core", ""),
            oneCore.frames};
}

class PipelineCores : public ::testing::TestWithParam<const char*> {};

TEST_P(PipelineCores, OneCoreAndEveryCoreWriteTheSameCacheForACleanAndADamagedStream)
{
    const std::filesystem::path clip = testing::testMedia(GetParam());
    {
        SCOPED_TRACE("clean");
        EXPECT_EQ(expectSamePass(clip).rejectedPackets, 0U);
    }
    // FFmpeg conceals what it could not decode of a picture with what its buffers held before,
    // which differs with its frame threads: of slice data damaged, only the pictures are the same.
    const struct {
        const char* name;
        Bytes (*damage)(Bytes);
        std::size_t same;
    } damages[] = {
        {"damaged within", &damagedWithinCopy, kNumberAlike},
        {"damaged at the end", &damagedAtTheEndCopy, kNumberAlike},
        {"first slice flag cleared near the end", &firstSliceFlagClearedNearTheEndCopy, kEveryPictureAlike}};
    for (const auto& [name, damage, same] : damages) {
        SCOPED_TRACE(name);
        testing::ScratchDirectory scratch;
        const std::filesystem::path damaged = scratch / "damaged.hevc";
        const Bytes bytes = damage(fileBytes(clip));
        std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_GT(expectSamePass(damaged, same).rejectedPackets, 0U);
    }
}

// FFmpeg's own packets of these streams end in the middle of their pictures, where a decoder on
// frame threads drops the slices that follow; the pass's whole access units keep them, and the
// decoder on frame threads takes them with the SEI ahead of the first slice segment (the check
// linked into this program fails the test otherwise), to pictures its MD5 hashes confirm.
TEST(PipelineCores, OneCoreAndEveryCoreWriteTheSameCacheForStreamsWithSeiBetweenSlices)
{
    for (const hevc::test::SeiBetweenSlicesStream& stream : hevc::test::seiBetweenSlicesStreams()) {
        SCOPED_TRACE(stream.name);
        testing::ScratchDirectory scratch;
        const PassFindings findings = expectSamePass(hevc::test::writeSeiBetweenSlicesStream(stream, scratch.path()));
        EXPECT_EQ(findings.rejectedPackets, 0U);
        EXPECT_EQ(findings.pictureHashMismatches, 0U);
    }
}

// Long slice segment headers and units between the slice segments of a picture, as H.265 allows
// them: one core and every core write the same cache and frames, with no record of damage (the
// worker's end-to-end test holds the frames to ffmpeg's of the stream without them).
class PipelineCoresLegalSliceVariant : public ::testing::TestWithParam<hevc::test::LegalSliceVariant> {};

TEST_P(PipelineCoresLegalSliceVariant, DecodesWholeOnOneCoreAndOnEvery)
{
    testing::ScratchDirectory scratch;
    const PassFindings findings =
        expectSamePass(hevc::test::writeLegalSliceVariant(GetParam(), testing::testMedia(""), scratch.path()));
    EXPECT_FALSE(findings.frames.empty());
    EXPECT_EQ(findings.records, 0U) << "no record of damage";
}

INSTANTIATE_TEST_SUITE_P(Variants, PipelineCoresLegalSliceVariant, ::testing::ValuesIn(hevc::test::legalSliceVariants()),
                         [](const ::testing::TestParamInfo<hevc::test::LegalSliceVariant>& variant) {
                             return std::string(variant.param.name);
                         });

// Every picture's structure is analysed over the cache the pass wrote of a stream whose PPS and
// prefix SEI repeat between its slice segments (where the decoder runs on one thread up to the
// picture).
TEST(PipelineCores, EveryPictureStructureOfAStreamWithItsPpsAndSeiBetweenSliceSegmentsIsAnalysed)
{
    testing::ScratchDirectory scratch;
    const std::filesystem::path repeated =
        hevc::test::writeLegalSliceVariant(hevc::test::legalSliceVariants().front(), testing::testMedia(""),
                                           scratch.path());
    ASSERT_TRUE(runPass(repeated, scratch / "repeated").result.succeeded);
    std::vector<std::uint64_t> pictures;
    testing::forEachCachedPicture(scratch / "repeated", [&](const analysis::StreamAnalysis& document) {
        pictures.push_back(document.pictures.front().pictureId.value_or(0));
    });
    ASSERT_FALSE(pictures.empty());
    for (const std::uint64_t picture : pictures) {
        CancelRequest cancel;
        const AnalyzerRunResult structure =
            analyzeHevcToMetadata(repeated, scratch / "repeated", cancel, AnalysisMode::PictureStructure, picture, {});
        EXPECT_TRUE(structure.succeeded) << "picture " << picture << ": " << structure.code << ": " << structure.detail;
    }
}

// A PPS with the id in use and other content between the slice segments of a picture, which H.265
// does not allow: it is recorded at its NAL unit's byte, the slice segments after it are recorded as
// cut off their picture (no picture is lost, where FFmpeg's own packets lose the next one), the
// pictures decoded before it are FFmpeg's on one thread, and one core and every core write the
// same cache and frames.
TEST(PipelineCores, APpsChangedBetweenSliceSegmentsIsSaidWhereItLiesAndCutsItsPictureAsFfmpegDoes)
{
    // The seventh of eight pictures in decoding order: the six before it are the first six shown.
    constexpr std::int64_t kChangedPicture = 6;
    const std::filesystem::path source = testing::testMedia("wavefront_slices.hevc");
    testing::ScratchDirectory scratch;
    const std::filesystem::path changed = scratch / "changed.hevc";
    ASSERT_TRUE(vexilo::test::writeDamagedCopy(source, changed, [](std::vector<std::uint8_t> stream) {
        return hevc::test::withPpsBetweenSliceSegments(stream, hevc::test::PpsBetweenSlices::Changed, kChangedPicture);
    }));
    // What FFmpeg makes up of the CTUs it did not decode, and of motion predicted from them, comes
    // from its buffers and differs with its threads; the pictures before it do not.
    const PassFindings oneCore = expectSamePass(changed, kNumberAlike);
    EXPECT_EQ(oneCore.rejectedPackets, 0U);
    const Pass everyCore = runPass(changed, scratch / "cache");
    EXPECT_EQ(errorsOfCode(scratch / "cache", "analyzer.picture_dropped"), 0U);
    EXPECT_EQ(errorsOfCode(scratch / "cache", "analyzer.slices_cut_off"), 1U);
    const auto stream = testing::readCachedStreamOnly(scratch / "cache");
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(stream));
    const analysis::StreamAnalysis& document = std::get<analysis::StreamAnalysis>(stream);
    const auto said = std::find_if(document.errors.begin(), document.errors.end(), [](const auto& error) {
        return error.code == "analyzer.parameter_set_changed_in_picture";
    });
    ASSERT_NE(said, document.errors.end());
    const std::vector<std::uint8_t> bytes = testing::readStreamBytes(changed);
    const std::vector<std::uint8_t> untouched = testing::readStreamBytes(source);
    // The changed PPS is the first unit where the copy parts from its source, in or right after
    // the start code it was given.
    constexpr std::array<std::uint8_t, 3> kStartCodePrefix{0, 0, 1};
    const auto parted = std::mismatch(bytes.begin(), bytes.end(), untouched.begin(), untouched.end()).first;
    const auto nalHeader =
        std::search(parted - kStartCodePrefix.size() - 1, bytes.end(), kStartCodePrefix.begin(), kStartCodePrefix.end()) +
        kStartCodePrefix.size();
    EXPECT_NE(said->detail.find("byteOffset=" + std::to_string(nalHeader - bytes.begin()) + ";"), std::string::npos)
        << said->detail;
    const std::optional<std::vector<QByteArray>> ffmpegFrames = testing::ffmpegOutputSamples(changed);
    ASSERT_TRUE(ffmpegFrames.has_value());
    ASSERT_EQ(everyCore.frames.size(), runPass(source, scratch / "source").frames.size()) << "no picture is lost";
    std::size_t compared = 0;
    for (const analysis::PictureAnalysisSummary& picture : document.pictures) {
        const auto display = static_cast<std::size_t>(picture.displayIndex.value_or(-1));
        if (picture.decodeIndex.value_or(kChangedPicture) < kChangedPicture && display < ffmpegFrames->size()) {
            EXPECT_EQ(packedSamples(oneCore.frames.at(display)), (*ffmpegFrames)[display]) << "picture " << display;
            EXPECT_EQ(everyCore.frames.at(display), oneCore.frames.at(display)) << "picture " << display;
            ++compared;
        }
    }
    EXPECT_EQ(compared, static_cast<std::size_t>(kChangedPicture));
}

// Every kind of stream the tests use, intact and with the damage every road is held against: the
// pass on one core and on every core writes the same cache and sends the same frames, sample for
// sample. (A copy from which nothing decodes fails alike on both.)
class PipelineCoresEveryStream : public ::testing::TestWithParam<std::string> { };

TEST_P(PipelineCoresEveryStream, OneCoreAndEveryCoreWriteTheSameCacheAndFrames)
{
    expectSamePass(GetParam());
}

class PipelineCoresDamagedCopy : public ::testing::TestWithParam<hevc::test::DamagedCopy> { };

TEST_P(PipelineCoresDamagedCopy, OneCoreAndEveryCoreWriteTheSameCacheAndFrames)
{
    testing::ScratchDirectory scratch;
    const std::filesystem::path copy = hevc::test::writeDamagedCopy(GetParam(), testing::testMedia(""), scratch.path());
    if (hevc::test::expectedPictureCount(GetParam(), copy) == 0U) {
        const Pass everyCore = runPass(copy, scratch / "every-core");
        const vexilo::test::OneCorePin pin;
        EXPECT_EQ(runPass(copy, scratch / "one-core").result.code, everyCore.result.code);
        return;
    }
    expectSamePass(copy, GetParam().picturesBeforeTheDamage);
}

std::vector<std::string> asStrings(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> strings;
    for (const std::filesystem::path& path : paths) {
        strings.push_back(path.string());
    }
    return strings;
}

std::string streamTestName(const ::testing::TestParamInfo<std::string>& stream)
{
    std::string name = std::filesystem::path(stream.param).filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(GeneratedClips, PipelineCoresEveryStream,
                         ::testing::ValuesIn(asStrings(hevc::test::generatedTestClips(testing::testMedia("")))),
                         streamTestName);
INSTANTIATE_TEST_SUITE_P(ReferenceStreams, PipelineCoresEveryStream,
                         ::testing::ValuesIn(asStrings(hevc::test::referenceTestStreams())), streamTestName);
INSTANTIATE_TEST_SUITE_P(DamagedCopies, PipelineCoresDamagedCopy, ::testing::ValuesIn(hevc::test::damagedCopies()),
                         [](const ::testing::TestParamInfo<hevc::test::DamagedCopy>& copy) {
                             return std::string(copy.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Clips, PipelineCores,
                         ::testing::Values("observer_open_gop_pyramid.hevc", "main_420_8bit_gop8.hevc"),
                         testing::clipTestName);

}  // namespace
}  // namespace vexilo::analyzer
