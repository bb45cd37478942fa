// A picture is said to be dropped only where the decoder lost one it would have put out: not for
// pictures that come out later than their order count says, nor for pictures of a coded video
// sequence that a decoder may empty without output when the next one begins, however long the
// stream; a picture really lost is still named, once. On one core and on the decoder's frame
// threads alike.
#include "PipelineTestSupport.h"
#include "pipeline/AnalysisPipeline.h"

#include "vexilo/test/FrameThreadPacketCheck.h"
#include "vexilo/test/OneCorePin.h"

#include "damaged_copies.h"
#include "stream_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace vexilo::analyzer {
namespace {

using hevc::test::EndOfSequencePlace;
using hevc::test::FileBytes;

struct DroppedPicturesCase {
    const char* name;
    const char* clip;
    FileBytes (*change)(FileBytes clip);
    // The packets whose pictures the records say were dropped.
    std::vector<std::uint64_t> droppedPackets;
};

void PrintTo(const DroppedPicturesCase& droppedCase, std::ostream* out)
{
    *out << droppedCase.name;
}

std::filesystem::path writeInput(const DroppedPicturesCase& droppedCase, const std::filesystem::path& directory)
{
    const std::filesystem::path clip = testing::testMedia(droppedCase.clip);
    const FileBytes changed = droppedCase.change(testing::readStreamBytes(clip));
    const std::filesystem::path path = directory / ("input" + clip.extension().string());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
    return path;
}

// The packets the stream's "analyzer.picture_dropped" records name, in ascending order.
std::vector<std::uint64_t> droppedPacketsOf(const std::filesystem::path& input, const std::filesystem::path& cacheRoot)
{
    CancelRequest cancel;
    const AnalyzerRunResult result = analyzeHevcToMetadata(input, cacheRoot, cancel, AnalysisMode::StreamIndex, 0, {});
    EXPECT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    const auto cached = testing::readCachedStreamOnly(cacheRoot);
    const auto* document = std::get_if<analysis::StreamAnalysis>(&cached);
    if (document == nullptr) {
        ADD_FAILURE() << std::get<std::string>(cached);
        return {};
    }
    std::vector<std::uint64_t> packets;
    for (const analysis::AnalysisErrorInfo& error : document->errors) {
        if (error.code == "analyzer.picture_dropped") {
            packets.push_back(error.errorValue.value_or(~std::uint64_t{0}));
        }
    }
    std::sort(packets.begin(), packets.end());
    return packets;
}

class PipelineDroppedPictures : public ::testing::TestWithParam<DroppedPicturesCase> { };

TEST_P(PipelineDroppedPictures, AreThePicturesTheDecoderLostOnOneCoreAndOnFrameThreads)
{
    const DroppedPicturesCase& droppedCase = GetParam();
    testing::ScratchDirectory scratch;
    const std::filesystem::path input = writeInput(droppedCase, scratch.path());
    const vexilo::test::FrameThreadPackets before = vexilo::test::frameThreadPacketsSoFar();
    EXPECT_EQ(droppedPacketsOf(input, scratch / "every-core"), droppedCase.droppedPackets) << "on frame threads";
    EXPECT_GT(vexilo::test::frameThreadPacketsSoFar().sent, before.sent) << "the decoder ran on frame threads";
    const vexilo::test::OneCorePin pin;
    EXPECT_EQ(droppedPacketsOf(input, scratch / "one-core"), droppedCase.droppedPackets) << "on one core";
}

// An SPS that says no picture is put out after a later one: B pictures then come out in decoding
// order, after pictures of higher order counts handed over before them.
FileBytes withNoReordering(FileBytes stream)
{
    return hevc::test::withReorderOf(stream, 0);
}

// Fifteen pictures held back for reordering in sequences of eight: a decoder empties most of each
// sequence without output when the next one begins.
FileBytes withFifteenReorderedAndAnEndOfSequenceBeforeEveryCra(FileBytes stream)
{
    return hevc::test::withEndOfSequenceBeforeIraps(hevc::test::withReorderOf(stream, 15));
}

FileBytes withSamplesEndingWithAnEndOfSequence(FileBytes mp4)
{
    return hevc::test::withEndsOfSequenceAtIrapSamples(std::move(mp4), EndOfSequencePlace::EndOfSampleBefore);
}

// The second NAL unit of the sample, behind a CRA picture: the RASL pictures after it, which no
// IRAP picture now comes before, are skipped.
FileBytes withAnEndOfSequenceBehindEveryCraPicture(FileBytes mp4)
{
    return hevc::test::withEndsOfSequenceAtIrapSamples(std::move(mp4), EndOfSequencePlace::BehindFirstUnit);
}

// The damaged copy: the sixth picture no longer says where it begins, and is lost.
FileBytes withTheSixthPictureStartCleared(FileBytes stream)
{
    return hevc::test::withFirstSliceFlagCleared(std::move(stream), 5);
}

// FFmpeg's own packet of such a picture would join it to the picture before, whose decoder then
// loses the picture it puts out next (of packet 14); the access units cut it off, and only the
// damaged picture, of packet 17, is lost.
FileBytes withTheEighteenthPictureStartCleared(FileBytes stream)
{
    return hevc::test::withFirstSliceFlagCleared(std::move(stream), 17);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PipelineDroppedPictures,
    ::testing::Values(
        DroppedPicturesCase{"BPicturesUnderAReorderOfZero", "client_long_640x360.hevc", withNoReordering, {}},
        DroppedPicturesCase{"AnEndOfSequenceBeforeEveryCra",
                            "cra_every_8_pictures.hevc",
                            withFifteenReorderedAndAnEndOfSequenceBeforeEveryCra,
                            {}},
        DroppedPicturesCase{
            "SamplesEndingWithAnEndOfSequence", "main_420_8bit_gop8.mp4", withSamplesEndingWithAnEndOfSequence, {}},
        DroppedPicturesCase{"AnEndOfSequenceBehindTheCraPictureOfASample",
                            "bpyramid_420_8bit.mp4",
                            withAnEndOfSequenceBehindEveryCraPicture,
                            {}},
        DroppedPicturesCase{"APictureLost", "main_420_8bit_gop8.hevc", withTheSixthPictureStartCleared, {5}},
        DroppedPicturesCase{"OnlyTheDamagedPictureLostWhereFfmpegsPacketsLoseTheOneBefore",
                            "main_420_8bit_gop8.hevc",
                            withTheEighteenthPictureStartCleared,
                            {17}}),
    [](const ::testing::TestParamInfo<DroppedPicturesCase>& droppedCase) {
        return std::string(droppedCase.param.name);
    });

}  // namespace
}  // namespace vexilo::analyzer
