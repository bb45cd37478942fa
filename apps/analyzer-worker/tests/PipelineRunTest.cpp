/*
 * Runs analyzeHevcToMetadata end to end on real clips and checks what it reports and what it
 * caches. A refused input must fail with a fixed code and message, a detail of the form path=...;
 * ffmpegCode=...; description=..., a pictureCount of -1 and no manifest.json. A successful run
 * must deliver frames to the sink in display order and report probe values and counts that agree
 * with the document read back from the cache. Further cases show how sink refusal, cancellation,
 * an RGB-coded clip and an unwritable cache end a run, and what a small event capacity or a
 * 30,000-picture stream keeps.
 */
#include "PipelineTestSupport.h"
#include "pipeline/AnalysisPipeline.h"
#include "pipeline/PipelineSupport.h"
#include "vexilo/test/OneCorePin.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::ScratchDirectory;
using testing::testMedia;

// A 176x144, 8-bit 4:2:0 clip with B-frames and 24 pictures. The sink-stop cases use kClipPictures
// - 1 (display index 23) as its last picture.
constexpr char kClip[] = "main_420_8bit_gop8.hevc";
constexpr std::uint64_t kClipPictures = 24;

// Converts a path with path::string, which is the form the expected detail strings compare
// against.
std::string pathText(const std::filesystem::path& path)
{
    return path.string();
}

// Each call gets its own CancelRequest, which is never set, so only the sink or the input can end
// the run early. By default there is no sink and the mode is StreamIndex.
AnalyzerRunResult analyze(const std::filesystem::path& input, const std::filesystem::path& cacheRoot,
                          FrameSink sink = {}, AnalysisMode mode = AnalysisMode::StreamIndex)
{
    CancelRequest cancel;
    return analyzeHevcToMetadata(input, cacheRoot, cancel, mode, 0, std::move(sink));
}

// A cache counts as written only when manifest.json exists at its root. Every failing case must
// leave none.
bool cacheWritten(const std::filesystem::path& cacheRoot)
{
    return std::filesystem::exists(cacheRoot / "manifest.json");
}

// Inputs the pipeline must refuse before it decodes anything.
struct RefusedInputCase {
    const char* name;
    // Makes the input path inside the case's scratch directory, creating a file or folder there if
    // the case needs one.
    std::function<std::filesystem::path(const ScratchDirectory&)> input;
    const char* code;
    const char* message;
    // Checks the FFmpeg code and the exact detail, which differ by how the input was refused.
    std::function<void(const AnalyzerRunResult&, const std::filesystem::path&)> checkCodeAndDetail;
};

// The detail must be exactly path=<input>; ffmpegCode=<code> followed by tail. For example, a
// missing absent.hevc with code 0 gives path=.../absent.hevc; ffmpegCode=0; description=file read
// failed. An empty tail means the detail has no description part.
void expectDetail(const AnalyzerRunResult& result, const std::filesystem::path& input, const std::string& tail)
{
    EXPECT_EQ(result.detail, "path=" + pathText(input) + "; ffmpegCode=" + std::to_string(result.ffmpegCode) + tail);
}

// The ofstream is a temporary, so it is flushed and closed before the path is returned.
std::filesystem::path writeFile(const ScratchDirectory& scratch, const std::string& name, const std::string& text)
{
    std::ofstream(scratch / name, std::ios::binary) << text;
    return scratch / name;
}

void PrintTo(const RefusedInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipelineRefusedInput : public ::testing::TestWithParam<RefusedInputCase> {};

TEST_P(PipelineRefusedInput, FailsWithCodeMessageAndDetail)
{
    const RefusedInputCase& c = GetParam();
    ScratchDirectory scratch;
    const std::filesystem::path input = c.input(scratch);
    // The cache root exists before the run, so the check at the end tests only whether the run
    // wrote a manifest there.
    std::filesystem::create_directory(scratch / "cache");
    const AnalyzerRunResult result = analyze(input, scratch / "cache");
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(result.canceled);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    c.checkCodeAndDetail(result, input);
    // A refused run reports -1 as its picture count, not 0.
    EXPECT_EQ(result.pictureCount, -1);
    EXPECT_FALSE(cacheWritten(scratch / "cache"));
}

// Hashing fails before FFmpeg is called, so the code is 0 and the description is fixed text.
const auto hashFailed = [](const AnalyzerRunResult& result, const std::filesystem::path& input) {
    EXPECT_EQ(result.ffmpegCode, 0);
    expectDetail(result, input, "; description=file read failed");
};

constexpr char kPlainText[] = "just some words\n";

// An FFmpeg refusal carries a negative code, and the description must be ffmpegErrorText of that
// code.
const auto describedByFfmpeg = [](const AnalyzerRunResult& result, const std::filesystem::path& input) {
    EXPECT_LT(result.ffmpegCode, 0);
    expectDetail(result, input, "; description=" + ffmpegErrorText(result.ffmpegCode));
};

INSTANTIATE_TEST_SUITE_P(
    Inputs, PipelineRefusedInput,
    ::testing::Values(
        RefusedInputCase{"MissingFile", [](const ScratchDirectory& s) { return s / "absent.hevc"; },
                         "analyzer.hash_failed", "Could not hash the HEVC input", hashFailed},
        RefusedInputCase{"Directory",
                         [](const ScratchDirectory& s) {
                             // A directory named like a stream must fail at hashing, just as a
                             // missing file does.
                             std::filesystem::create_directory(s / "folder.hevc");
                             return s / "folder.hevc";
                         },
                         "analyzer.hash_failed", "Could not hash the HEVC input", hashFailed},
        RefusedInputCase{"H264Track", [](const ScratchDirectory&) { return testMedia("h264_only.mp4"); },
                         "analyzer.unsupported_codec", "Input did not resolve to FFmpeg's HEVC decoder",
                         [](const AnalyzerRunResult& result, const std::filesystem::path& input) {
                             // The H.264 track's stream index, and no description.
                             EXPECT_EQ(result.ffmpegCode, 0);
                             // An empty tail: this detail ends right after ffmpegCode=0.
                             expectDetail(result, input, "");
                         }},
        RefusedInputCase{"NoVideoTrack", [](const ScratchDirectory&) { return testMedia("audio_only.mp4"); },
                         "analyzer.unsupported_codec", "Input did not resolve to FFmpeg's HEVC decoder",
                         describedByFfmpeg},
        // Text given a stream's name passes the open by its name and fails the probe; text
        // without one is refused by every demuxer at once.
        RefusedInputCase{"TextNamedAsStream",
                         [](const ScratchDirectory& s) { return writeFile(s, "notes.hevc", kPlainText); },
                         "analyzer.probe_failed", "FFmpeg could not probe the HEVC input", describedByFfmpeg},
        RefusedInputCase{"Text", [](const ScratchDirectory& s) { return writeFile(s, "notes.txt", kPlainText); },
                         "analyzer.open_failed", "FFmpeg could not open the HEVC input", describedByFfmpeg}),
    [](const ::testing::TestParamInfo<RefusedInputCase>& testCase) { return std::string(testCase.param.name); });

TEST(PipelineRun, SucceedsWithProbeValuesCountsAndACacheThatReadsBack)
{
    ScratchDirectory scratch;
    std::vector<std::uint64_t> ordinals;
    const AnalyzerRunResult result =
        analyze(testMedia(kClip), scratch.path(), [&ordinals](domain::PictureInfo picture, domain::VideoFrame frame) {
            // A frame's index must equal its picture's display index. Collecting these indices
            // checks that frames arrive in display order.
            EXPECT_EQ(picture.displayIndex, frame.index);
            ordinals.push_back(static_cast<std::uint64_t>(picture.displayIndex));
            return true;
        });
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    EXPECT_FALSE(result.canceled);
    EXPECT_TRUE(result.code.empty());
    EXPECT_EQ(result.inputPath, testMedia(kClip));
    EXPECT_EQ(result.codecName, "hevc");
    EXPECT_EQ(result.width, 176);
    EXPECT_EQ(result.height, 144);
    EXPECT_EQ(result.bitDepth, 8);
    EXPECT_EQ(result.pixelFormat, "yuv420p");
    EXPECT_EQ(result.metadataPath, scratch.path() / "stream.vxmeta");
    EXPECT_EQ(result.decodedPictureCount, kClipPictures);
    EXPECT_EQ(result.pictureCount, static_cast<std::int64_t>(result.decodedPictureCount));
    // More NAL units than slices shows that units other than slices are counted too.
    EXPECT_GT(result.nalUnitCount, kClipPictures);
    EXPECT_EQ(result.sliceCount, kClipPictures);
    // A StreamIndex pass keeps no CTUs.
    EXPECT_EQ(result.ctuCount, 0u);

    std::vector<std::uint64_t> expectedOrdinals(kClipPictures);
    std::iota(expectedOrdinals.begin(), expectedOrdinals.end(), 0u);
    // The sink saw display indices 0 to 23 once each, in order.
    EXPECT_EQ(ordinals, expectedOrdinals);

    const auto cached = testing::readCachedStream(scratch.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_EQ(document.pictures.size(), result.decodedPictureCount);
    EXPECT_EQ(document.nalUnits.size(), result.nalUnitCount);
    EXPECT_EQ(document.parameterSets.size(), result.parameterSetCount);
    EXPECT_EQ(document.seiMessages.size(), result.seiMessageCount);
    // The document names its source by the SHA-256 fingerprint of the input file.
    EXPECT_EQ(document.sourceFingerprint, sha256FileFingerprint(testMedia(kClip)));
    EXPECT_TRUE(document.errors.empty());
}

// The output ordinal counts every picture whether or not anyone receives it, so the document
// names the same pictures with and without a frame sink.
TEST(PipelineRun, WithoutFrameSinkTheDocumentIsTheSame)
{
    ScratchDirectory withSink;
    ScratchDirectory withoutSink;
    ASSERT_TRUE(analyze(testMedia(kClip), withSink.path(), [](domain::PictureInfo, domain::VideoFrame) {
                    return true;
                }).succeeded);
    ASSERT_TRUE(analyze(testMedia(kClip), withoutSink.path()).succeeded);
    const auto first = testing::readCachedStream(withSink.path());
    const auto second = testing::readCachedStream(withoutSink.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(first));
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(second));
    // The two cached documents must be equal as a whole, not only in their picture counts.
    EXPECT_EQ(std::get<analysis::StreamAnalysis>(first), std::get<analysis::StreamAnalysis>(second));
}

// One coded video sequence of a stream made of several, and what each of its pictures is.
struct SequenceFormat {
    const char* clip;
    std::size_t pictures;
    std::uint8_t bitDepth;
    domain::ChromaFormat chromaFormat;
    std::uint32_t width;
    std::uint32_t height;
};

// Two sequences of different sample depths, chroma formats and sizes, one behind the other: each
// picture's summary and frame tell its own sequence's, in either order, whatever the decoder
// says of the stream at its end.
TEST(PipelineRun, EachPictureOfSequencesOfDifferentFormatsTellsItsOwn)
{
    constexpr SequenceFormat kMain10{"main10_420_10bit.hevc", 12, 10, domain::ChromaFormat::Yuv420, 176, 144};
    constexpr SequenceFormat kRext444{"rext_444_8bit.hevc", 8, 8, domain::ChromaFormat::Yuv444, 128, 96};
    // Both orders are run, so the test does not depend on which format the decoder meets first.
    for (const auto& [first, second] : {std::pair{kMain10, kRext444}, std::pair{kRext444, kMain10}}) {
        SCOPED_TRACE(std::string(first.clip) + " then " + second.clip);
        ScratchDirectory scratch;
        std::vector<std::uint8_t> stream = testing::readStreamBytes(testMedia(first.clip));
        const std::vector<std::uint8_t> behind = testing::readStreamBytes(testMedia(second.clip));
        // The second clip's bytes are appended right after the first's, joining them into one raw
        // stream with a second coded video sequence.
        stream.insert(stream.end(), behind.begin(), behind.end());
        std::vector<std::pair<domain::PictureInfo, domain::VideoFrame>> frames;
        const AnalyzerRunResult result =
            analyze(testing::writeStreamBytes(scratch, "joined", stream), scratch / "cache",
                    [&frames](domain::PictureInfo picture, domain::VideoFrame frame) {
                        frames.emplace_back(std::move(picture), std::move(frame));
                        return true;
                    });
        ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
        const auto cached = testing::readCachedStream(scratch / "cache");
        ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
        const std::vector<analysis::PictureAnalysisSummary> summaries =
            testing::outputPictures(std::get<analysis::StreamAnalysis>(cached));
        ASSERT_EQ(summaries.size(), first.pictures + second.pictures);
        ASSERT_EQ(frames.size(), summaries.size());
        for (std::size_t display = 0; display < summaries.size(); ++display) {
            SCOPED_TRACE("displayIndex=" + std::to_string(display));
            // With Main10 first, display indices 0 to 11 must be 10-bit 4:2:0 at 176x144, and
            // indices 12 to 19 must be 8-bit 4:4:4 at 128x96.
            const SequenceFormat& own = display < first.pictures ? first : second;
            const auto& [picture, frame] = frames[display];
            EXPECT_EQ(summaries[display].bitDepth, own.bitDepth);
            EXPECT_EQ(summaries[display].width, own.width);
            EXPECT_EQ(summaries[display].height, own.height);
            EXPECT_EQ(picture.bitDepth, own.bitDepth);
            EXPECT_EQ(frame.bitDepth, own.bitDepth);
            EXPECT_EQ(frame.chromaFormat, own.chromaFormat);
            // Only the frame's width is checked, against the sequence's width cast to int32.
            EXPECT_EQ(frame.width, static_cast<std::int32_t>(own.width));
        }
    }
}

struct ModeCase {
    const char* name;
    AnalysisMode mode;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipelineModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PipelineModes, EveryModeAnalysesTheStream)
{
    ScratchDirectory scratch;
    CancelRequest cancel;
    // Passes 1 where the other tests pass 0.
    const AnalyzerRunResult result =
        analyzeHevcToMetadata(testMedia(kClip), scratch.path(), cancel, GetParam().mode, 1, {});
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    EXPECT_EQ(result.decodedPictureCount, kClipPictures);
    EXPECT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(testing::readCachedStream(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(Modes, PipelineModes,
                         ::testing::Values(ModeCase{"StreamIndex", AnalysisMode::StreamIndex},
                                           ModeCase{"PictureStructure", AnalysisMode::PictureStructure},
                                           ModeCase{"BoundedStructure", AnalysisMode::BoundedStructure},
                                           ModeCase{"Unknown", static_cast<AnalysisMode>(7)}),
                         [](const ::testing::TestParamInfo<ModeCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// A frame sink that refuses, or cancels, at one output picture. The clip has B-frames, so its
// last picture only leaves the decoder while it is flushed.
struct SinkStopCase {
    const char* name;
    std::uint64_t atPicture;
    bool cancel;
    const char* code;
    const char* message;
};

void PrintTo(const SinkStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipelineSinkStop : public ::testing::TestWithParam<SinkStopCase> {};

TEST_P(PipelineSinkStop, EndsTheRunWithoutACache)
{
    const SinkStopCase& c = GetParam();
    ScratchDirectory scratch;
    CancelRequest cancel;
    std::uint64_t delivered = 0;
    const AnalyzerRunResult result = analyzeHevcToMetadata(
        testMedia(kClip), scratch.path(), cancel, AnalysisMode::StreamIndex, 0,
        [&](domain::PictureInfo picture, domain::VideoFrame) {
            ++delivered;
            // Every picture other than the chosen one is accepted.
            if (static_cast<std::uint64_t>(picture.displayIndex) != c.atPicture) {
                return true;
            }
            if (c.cancel) {
                // Setting the flag and still returning true means the stop comes from the pipeline
                // seeing the cancel request, not from the sink refusing.
                cancel.requested.store(true);
                return true;
            }
            // Returning false is a refusal, which the run reports as an FFmpeg-coded failure.
            return false;
        });
    // Exactly atPicture + 1 deliveries show that no picture reaches the sink after the stop.
    EXPECT_EQ(delivered, c.atPicture + 1);
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(cacheWritten(scratch.path()));
    if (c.cancel) {
        EXPECT_TRUE(result.canceled);
        EXPECT_TRUE(result.code.empty());
        EXPECT_TRUE(result.detail.empty());
        return;
    }
    EXPECT_FALSE(result.canceled);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    // A sink refusal is reported as AVERROR_EXTERNAL, described by FFmpeg's own text for that
    // code.
    EXPECT_EQ(result.ffmpegCode, AVERROR_EXTERNAL);
    expectDetail(result, testMedia(kClip), "; description=" + ffmpegErrorText(AVERROR_EXTERNAL));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PipelineSinkStop,
    ::testing::Values(SinkStopCase{"RefusesFirstPicture", 0, false, "analyzer.decode_failed",
                                   "FFmpeg failed while decoding the HEVC input"},
                      SinkStopCase{"RefusesWhileFlushing", kClipPictures - 1, false, "analyzer.flush_failed",
                                   "FFmpeg failed while flushing the HEVC decoder"},
                      SinkStopCase{"CancelsAtFirstPicture", 0, true, "", ""},
                      SinkStopCase{"CancelsWhileFlushing", kClipPictures - 1, true, "", ""}),
    [](const ::testing::TestParamInfo<SinkStopCase>& testCase) { return std::string(testCase.param.name); });

// FFmpeg decodes a stream coded in RGB (4:4:4, matrix_coeffs 0) to planar GBR, which has no YUV
// planes to send: the run ends naming the format, not as a fault of the decoder.
TEST(PipelineRun, AnRgbCodedStreamWhoseFramesAreWantedEndsTheRunNamingItsFormat)
{
    ScratchDirectory scratch;
    CancelRequest cancel;
    std::uint64_t delivered = 0;
    const std::filesystem::path clip = testMedia("rgb_444_8bit.hevc");
    const AnalyzerRunResult result =
        analyzeHevcToMetadata(clip, scratch.path(), cancel, AnalysisMode::StreamIndex, 0,
                              [&delivered](domain::PictureInfo, domain::VideoFrame) { return ++delivered > 0; });
    EXPECT_EQ(delivered, 0U);
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(cacheWritten(scratch.path()));
    // On frame threads the first picture may come out only once the input has ended.
    EXPECT_TRUE(result.code == "analyzer.decode_failed" || result.code == "analyzer.flush_failed") << result.code;
    EXPECT_EQ(result.ffmpegCode, AVERROR_EXTERNAL);
    // The description names the decoded pixel format, gbrp, rather than an FFmpeg error text.
    expectDetail(result, clip, "; description=Unsupported decoded display pixel format for YUV viewer: gbrp");
}

// The cache writer's refusal is reported with its own message as the description.
TEST(PipelineRun, CacheThatCannotBeWrittenFailsTheRun)
{
    ScratchDirectory scratch;
    // A regular file sits where the cache root should be a directory, so the writer cannot create
    // the cache there.
    const std::filesystem::path notADirectory = writeFile(scratch, "occupied", "a file where the cache should go");
    const AnalyzerRunResult result = analyze(testMedia(kClip), notADirectory);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.code, "analyzer.metadata_write_failed");
    EXPECT_EQ(result.message, "Could not write Vexilo analysis cache");
    EXPECT_EQ(result.ffmpegCode, 0);
    const std::string prefix = "path=" + pathText(testMedia(kClip)) + "; ffmpegCode=0; description=";
    // Only the fixed prefix is checked. Anything after it is the cache writer's own message, which
    // only has to be non-empty.
    ASSERT_TRUE(result.detail.starts_with(prefix)) << result.detail;
    EXPECT_GT(result.detail.size(), prefix.size());
}

TEST(PipelineRun, CancelledBeforeTheCallReadsNothing)
{
    ScratchDirectory scratch;
    CancelRequest cancel;
    // The flag is set before the call, so the run ends before the missing input is ever opened.
    cancel.requested = true;
    bool sinkCalled = false;
    // A missing input proves the file was not even hashed.
    const AnalyzerRunResult result = analyzeHevcToMetadata(
        scratch / "absent.hevc", scratch.path(), cancel, AnalysisMode::StreamIndex, 0,
        [&sinkCalled](domain::PictureInfo, domain::VideoFrame) { return sinkCalled = true; });
    EXPECT_TRUE(result.canceled);
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.code.empty());
    EXPECT_FALSE(sinkCalled);
}

// With room for only a few block events the first pictures keep all their blocks and the
// rest none; decoding, frames and every stream-level record go on to the end.
TEST(PipelineRun, SmallEventCapacityKeepsWholePicturesAndEverySummary)
{
    // The event capacity is held at 3000 for the whole test, which is room for the blocks of only
    // some of the 30 pictures.
    const testing::ScopedEnvironment capacity(kEventCapacityVariable, "3000");
    ScratchDirectory scratch;
    std::uint64_t delivered = 0;
    const AnalyzerRunResult result = analyze(testMedia("observer_open_gop_pyramid.hevc"), scratch.path(),
                                             [&delivered](domain::PictureInfo, domain::VideoFrame) {
                                                 ++delivered;
                                                 return true;
                                             },
                                             AnalysisMode::BoundedStructure);
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    EXPECT_EQ(delivered, 30u);
    EXPECT_EQ(result.pictureCount, 30);
    EXPECT_GT(result.picturesWithBlocks, 0u);
    EXPECT_LT(result.picturesWithBlocks, 30u);
    const auto cached = testing::readCachedStream(scratch.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    EXPECT_EQ(document.pictures.size(), 30u);
    ASSERT_FALSE(document.errors.empty());
    // The partial-blocks record must be the last error in the stream's document.
    EXPECT_EQ(document.errors.back().code, "analyzer.observer_partial");

    // Pictures with blocks come first in decode order, each with a CTU for every CTB.
    std::vector<analysis::PictureAnalysisSummary> byDecodeOrder = document.pictures;
    // Pictures with no decodeIndex sort as -1, which puts them first.
    std::sort(byDecodeOrder.begin(), byDecodeOrder.end(), [](const auto& a, const auto& b) {
        return a.decodeIndex.value_or(-1) < b.decodeIndex.value_or(-1);
    });
    // The first picture in decode order has blocks, because picturesWithBlocks is above 0, so its
    // CTU count gives the CTBs per picture.
    const std::uint64_t ctbs = byDecodeOrder.front().ctuCount.value_or(0);
    ASSERT_GT(ctbs, 0u);
    for (std::size_t i = 0; i < byDecodeOrder.size(); ++i) {
        // For example, with 5 pictures with blocks, decode indices 0 to 4 must have a full CTU
        // count and Complete, and indices 5 to 29 must have 0 and Partial.
        const bool withBlocks = i < result.picturesWithBlocks;
        EXPECT_EQ(byDecodeOrder[i].ctuCount.value_or(0), withBlocks ? ctbs : 0u) << "decode index " << i;
        EXPECT_EQ(byDecodeOrder[i].completeness, withBlocks ? analysis::PictureCompleteness::Complete
                                                            : analysis::PictureCompleteness::Partial);
    }
}

// Stream-level records have no count bound: a long stream keeps every picture, slice and
// NAL unit however many there are.
TEST(PipelineRun, ALongStreamKeepsEveryPictureSummary)
{
    constexpr std::size_t kPictures = 30000;
    // Two cores keep the pass on its threads; on every core, handing 30,000 tiny pictures from
    // thread to thread costs more than the pass itself.
    const vexilo::test::CorePin twoCores(2);
    // The scratch directory is memory-backed, so writing 30,000 picture records does not go
    // through a disk.
    ScratchDirectory scratch(testing::memoryBackedTemporaryDirectory());
    std::size_t delivered = 0;
    const AnalyzerRunResult result = analyze(testMedia("long_64x64_30000.hevc"), scratch.path(),
                                             [&delivered](domain::PictureInfo, domain::VideoFrame) {
                                                 ++delivered;
                                                 return true;
                                             });
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    EXPECT_EQ(delivered, kPictures);
    EXPECT_EQ(result.pictureCount, static_cast<std::int64_t>(kPictures));
    EXPECT_EQ(result.sliceCount, kPictures);
    // One slice NAL unit per picture, plus at least three other units.
    EXPECT_GE(result.nalUnitCount, kPictures + 3);
    const auto cached = testing::readCachedStreamOnly(scratch.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(cached)) << std::get<std::string>(cached);
    const auto& document = std::get<analysis::StreamAnalysis>(cached);
    ASSERT_EQ(document.pictures.size(), kPictures);
    // Each decode index marks its own slot. If all 30,000 slots end up marked, the indices run
    // from 0 to 29,999 with none repeated and none missing.
    std::vector<bool> decodeIndices(kPictures, false);
    for (const analysis::PictureAnalysisSummary& picture : document.pictures) {
        const std::int64_t index = picture.decodeIndex.value_or(-1);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, static_cast<std::int64_t>(kPictures));
        decodeIndices[static_cast<std::size_t>(index)] = true;
    }
    EXPECT_EQ(std::count(decodeIndices.begin(), decodeIndices.end(), true), static_cast<std::ptrdiff_t>(kPictures));
    EXPECT_TRUE(document.errors.empty());
}

}  // namespace
}  // namespace vexilo::analyzer
