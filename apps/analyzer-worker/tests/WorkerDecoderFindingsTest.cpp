// What FFmpeg's decoding of a stream shows that its syntax does not, through the real worker as
// the desktop asks for an open's pass: a picture whose decoded samples differ from the decoded
// picture hash the stream carries for it is marked with an error of its own, and a tool FFmpeg
// says it does not implement is an error of the stream, or a caution where the stream's hashes
// confirmed every picture.
#include "PipelineTestSupport.h"
#include "WorkerAnalysisRun.h"
#include "pipeline/FfmpegLogCapture.h"
#include "stream_patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::readStreamBytes;
using testing::ScratchDirectory;
using testing::writeStreamBytes;

constexpr char kPictureHashMismatch[] = "analyzer.picture_hash_mismatch";
constexpr char kDecoderToolUnimplemented[] = "analyzer.decoder_tool_unimplemented";

// The pass the desktop asks for when a stream is opened; its cache must read back whole.
analysis::StreamAnalysis analysedStream(const std::filesystem::path& input, const ScratchDirectory& cache)
{
    const testing::WorkerTask task = testing::analyzeThroughWorker(input, cache.path(), "bounded_structure");
    EXPECT_EQ(task.end.value("type").toString().toStdString(), "analysisFinished") << testing::textOf(task.end);
    auto document = testing::readCachedStream(cache.path());
    if (const auto* error = std::get_if<std::string>(&document)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<analysis::StreamAnalysis>(std::move(document));
}

struct MarkedPicture {
    std::int64_t decodeIndex = -1;
    std::string detail;
};

// The pictures whose own documents carry an error with the code.
std::vector<MarkedPicture> picturesMarkedWith(const std::filesystem::path& cache, const std::string& code)
{
    std::vector<MarkedPicture> marked;
    testing::forEachCachedPicture(cache, [&](const analysis::StreamAnalysis& picture) {
        for (const analysis::AnalysisErrorInfo& error : picture.errors) {
            if (error.code == code && error.relatedObjectId && !picture.pictures.empty()) {
                marked.push_back({picture.pictures.front().decodeIndex.value_or(-1), error.detail});
            }
        }
    });
    return marked;
}

std::vector<std::string> streamErrorDetails(const analysis::StreamAnalysis& document, const std::string& code)
{
    std::vector<std::string> details;
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        if (error.code == code && !error.relatedObjectId) {
            details.push_back(error.detail);
        }
    }
    return details;
}

// A reference stream whose every picture carries its hash, with the hash of one picture changed.
struct ChangedHash {
    const char* name;
    const char* file;
    const char* hashType;
    // Which picture's hash, in decode order.
    std::size_t picture;
};

class WorkerPictureHash : public ::testing::TestWithParam<ChangedHash> {};

// Each kind of hash, on a random-access stream whose decode order is not its output order and
// on one whose pictures have a conformance window the hash reaches over.
TEST_P(WorkerPictureHash, OnlyThePictureWhoseHashDiffersIsMarked)
{
    const ChangedHash& stream = GetParam();
    const ScratchDirectory inputs;
    const ScratchDirectory cache;
    const std::filesystem::path input = writeStreamBytes(
        inputs, stream.name,
        hevc::test::withPictureHashChanged(readStreamBytes(testing::referenceStreams() / stream.file), stream.picture));

    const analysis::StreamAnalysis document = analysedStream(input, cache);

    const std::vector<MarkedPicture> marked = picturesMarkedWith(cache.path(), kPictureHashMismatch);
    ASSERT_EQ(marked.size(), 1U);
    EXPECT_EQ(marked.front().decodeIndex, static_cast<std::int64_t>(stream.picture));
    EXPECT_NE(marked.front().detail.find(std::string("hashType=") + stream.hashType + "; component=0;"),
              std::string::npos)
        << marked.front().detail;
    EXPECT_TRUE(streamErrorDetails(document, kDecoderToolUnimplemented).empty());
}

INSTANTIATE_TEST_SUITE_P(HashTypes, WorkerPictureHash,
                         ::testing::Values(ChangedHash{"md5_random_access", "s01_ra_gop8_cra_rasl_vui.bit", "MD5", 3},
                                           ChangedHash{"crc_intra", "s25_ai_ctu16_crc_hash.bit", "CRC", 1},
                                           ChangedHash{"checksum_cropped", "s26_ldp_ctu32_mincu16_confwin_checksum.bit",
                                                       "checksum", 2}),
                         [](const ::testing::TestParamInfo<ChangedHash>& hash) { return std::string(hash.param.name); });

struct StreamRecord {
    std::string detail;
    std::string message;
    bool errorFlag = true;
    std::uint8_t severity = 0;
    bool operator==(const StreamRecord&) const = default;
};

std::vector<StreamRecord> streamRecords(const analysis::StreamAnalysis& document, const std::string& code)
{
    std::vector<StreamRecord> records;
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        if (error.code == code && !error.relatedObjectId) {
            records.push_back({error.detail, error.message, error.errorFlag, error.severity});
        }
    }
    return records;
}

constexpr char kHighPrecisionOffsetsSaid[] = "ffmpeg=high_precision_offsets_enabled_flag not yet implemented";

// FFmpeg says so for every SPS it reads, on each frame thread: the stream gets one record. Its
// pictures, which use no weighted prediction, all match their hashes, so the record is a
// caution that says so, not an error.
TEST(WorkerDecoderTools, AToolFFmpegLacksIsACautionOnceWhereTheHashesConfirmEveryPicture)
{
    const ScratchDirectory inputs;
    const ScratchDirectory cache;
    const std::filesystem::path input =
        writeStreamBytes(inputs, "high_precision_offsets",
                         hevc::test::withHighPrecisionOffsets(
                             readStreamBytes(testing::referenceStreams() / "s30_444_12_intra_rext.bit")));

    const analysis::StreamAnalysis document = analysedStream(input, cache);

    const std::vector<StreamRecord> caution{{std::string(kHighPrecisionOffsetsSaid) + "; picturesConfirmedByHash=4",
                                             "FFmpeg does not implement a tool this stream uses, but the stream's "
                                             "decoded picture hashes confirmed every picture it decoded",
                                             false, 1}};
    EXPECT_EQ(streamRecords(document, kDecoderToolUnimplemented), caution);
    EXPECT_TRUE(picturesMarkedWith(cache.path(), kPictureHashMismatch).empty());
}

// Where one picture differs from its hash, that picture carries the mismatch, and what FFmpeg
// lacks stays an error of the stream.
TEST(WorkerDecoderTools, AToolFFmpegLacksStaysAnErrorWhereAPictureDiffersFromItsHash)
{
    const ScratchDirectory inputs;
    const ScratchDirectory cache;
    constexpr std::size_t kChangedPicture = 1;
    const std::filesystem::path input = writeStreamBytes(
        inputs, "high_precision_offsets_changed_hash",
        hevc::test::withPictureHashChanged(hevc::test::withHighPrecisionOffsets(readStreamBytes(
                                               testing::referenceStreams() / "s30_444_12_intra_rext.bit")),
                                           kChangedPicture));

    const analysis::StreamAnalysis document = analysedStream(input, cache);

    const std::vector<StreamRecord> error{{kHighPrecisionOffsetsSaid,
                                           "FFmpeg does not implement a tool this stream uses; the pictures it decodes "
                                           "may differ from the standard's",
                                           true, 2}};
    EXPECT_EQ(streamRecords(document, kDecoderToolUnimplemented), error);
    const std::vector<MarkedPicture> marked = picturesMarkedWith(cache.path(), kPictureHashMismatch);
    ASSERT_EQ(marked.size(), 1U);
    EXPECT_EQ(marked.front().decodeIndex, static_cast<std::int64_t>(kChangedPicture));
}

TEST(FfmpegLogCapture, OnlyLinesThatSayAToolIsMissingAreTaken)
{
    struct Line {
        const char* text;
        bool notImplemented;
    };
    for (const Line& line : {
             Line{"high_precision_offsets_enabled_flag not yet implemented", true},
             Line{"Multi-layer HEVC coding is not implemented. Update your FFmpeg version to the newest one from Git.",
                  true},
             Line{"Large chroma QP offsets. Patch welcome", true},
             Line{"cb_qp_offset_list not tested yet.", false},
             Line{"Could not find ref with POC 3", false},
             Line{"PPS id out of range: 70", false},
         }) {
        EXPECT_EQ(saysNotImplemented(line.text), line.notImplemented) << line.text;
    }
}

}  // namespace
}  // namespace vexilo::analyzer
