// The pass spreads its work over the cores it may use (the decoder's frame threads, pictures
// read back beside the one being made, checksums beside the writer): what it writes must not
// depend on how many there are, for a clean stream and for a damaged one, whose rejected
// packets a threaded decoder would be quick to name wrongly.
#include "PipelineTestSupport.h"
#include "pipeline/AnalysisPipeline.h"

#include "vexilo/test/FrameThreadPacketCheck.h"
#include "vexilo/test/OneCorePin.h"

#include "damaged_copies.h"
#include "stream_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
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
                      [code](const analysis::AnalysisErrorInfo& error) { return error.code == code; }));
}

// What the pass on one core recorded of the decoder's work.
struct PassFindings {
    std::size_t rejectedPackets = 0;
    std::size_t pictureHashMismatches = 0;
};

// FFmpeg's frame threads conceal damage in other samples than one thread does: of a damaged
// stream only the pictures' number is the same.
enum class SamePictures : bool { Number, Samples };

PassFindings expectSamePass(const std::filesystem::path& clip, SamePictures same = SamePictures::Samples)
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
    EXPECT_TRUE(oneCore.result.succeeded) << oneCore.result.code << ": " << oneCore.result.detail;
    EXPECT_EQ(everyCore.frames.size(), oneCore.frames.size());
    EXPECT_TRUE(same == SamePictures::Number || everyCore.frames == oneCore.frames)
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
            errorsOfCode(scratch / "one-core", "analyzer.picture_hash_mismatch")};
}

class PipelineCores : public ::testing::TestWithParam<const char*> {};

TEST_P(PipelineCores, OneCoreAndEveryCoreWriteTheSameCacheForACleanAndADamagedStream)
{
    const std::filesystem::path clip = testing::testMedia(GetParam());
    {
        SCOPED_TRACE("clean");
        EXPECT_EQ(expectSamePass(clip).rejectedPackets, 0U);
    }
    for (const auto& [name, damage] : {std::pair{"damaged within", &damagedWithinCopy},
                                       std::pair{"damaged at the end", &damagedAtTheEndCopy},
                                       std::pair{"first slice flag cleared near the end",
                                                 &firstSliceFlagClearedNearTheEndCopy}}) {
        SCOPED_TRACE(name);
        testing::ScratchDirectory scratch;
        const std::filesystem::path damaged = scratch / "damaged.hevc";
        const Bytes bytes = damage(fileBytes(clip));
        std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_GT(expectSamePass(damaged, SamePictures::Number).rejectedPackets, 0U);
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

INSTANTIATE_TEST_SUITE_P(Clips, PipelineCores,
                         ::testing::Values("observer_open_gop_pyramid.hevc", "main_420_8bit_gop8.hevc"),
                         testing::clipTestName);

}  // namespace
}  // namespace vexilo::analyzer
