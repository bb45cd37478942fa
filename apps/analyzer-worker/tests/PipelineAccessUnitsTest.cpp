// Every NAL unit and SEI message belongs to the picture of the access unit it lies in, as a
// picture's analysis reads back from the cache: each picture shows its own decoded picture hash,
// the one the reference decoder checked for it, and no other's. The hashes of pictures that are
// decoded and never put out (pic_output_flag 0) stay with those pictures, and those of RASL
// pictures skipped at a random-access start with no picture at all.
#include "PipelineTestSupport.h"
#include "pipeline/AnalysisPipeline.h"
#include "vexilo/analysis/cache/PicturePayloadAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::ScratchDirectory;

constexpr std::uint32_t kDecodedPictureHash = 132;
constexpr std::uint32_t kBufferingPeriod = 0;
constexpr std::uint32_t kPicTiming = 1;

struct AnalysedStream {
    analysis::StreamAnalysis stream;
    // Each picture's analysis as the desktop receives it: its own records and what the stream
    // shares with every picture.
    std::vector<analysis::StreamAnalysis> pictures;
};

AnalysedStream analyse(const std::string& file)
{
    ScratchDirectory scratch;
    CancelRequest cancel;
    const AnalyzerRunResult result = analyzeHevcToMetadata(testing::referenceStreams() / file, scratch / "cache",
                                                           cancel, AnalysisMode::BoundedStructure, 0, {});
    EXPECT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    AnalysedStream analysed;
    auto stream = testing::readCachedStreamOnly(scratch / "cache");
    if (!std::holds_alternative<analysis::StreamAnalysis>(stream)) {
        ADD_FAILURE() << std::get<std::string>(stream);
        return analysed;
    }
    analysed.stream = std::move(std::get<analysis::StreamAnalysis>(stream));
    const analysis::PicturePayloadAssembler assembler(analysed.stream);
    testing::forEachCachedPicture(scratch / "cache", [&](const analysis::StreamAnalysis& picture) {
        analysed.pictures.push_back(assembler.assemble(picture));
    });
    return analysed;
}

// The three MD5 sums of a decoded picture hash message, as the reference decoder prints them.
std::string md5Text(const analysis::SeiMessageInfo& message)
{
    std::string text;
    for (const analysis::SyntaxElementInfo& entry : message.syntaxElements) {
        if (entry.name.rfind("picture_md5[", 0) != 0) {
            continue;
        }
        if (!text.empty() && entry.name.ends_with("[0]")) {
            text += ',';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(entry.value));
        text += hex;
    }
    return text;
}

// The MD5 sums the reference decoder checked, one per picture it decoded, in decode order.
std::vector<std::string> referenceDecoderHashes(const std::string& file)
{
    std::filesystem::path log = testing::referenceStreams() / file;
    log.replace_extension(".hmdec.txt");
    static const std::regex checked(R"(\[MD5:([0-9a-f]{32},[0-9a-f]{32},[0-9a-f]{32}),\(OK\)\])");
    std::ifstream lines(log);
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);) {
        if (std::smatch match; std::regex_search(line, match, checked)) {
            hashes.push_back(match[1]);
        }
    }
    return hashes;
}

bool belongsTo(const std::optional<std::uint64_t>& recordPicture, std::uint64_t picture)
{
    return !recordPicture || *recordPicture == picture;
}

template <typename Keep>
std::vector<const analysis::SeiMessageInfo*> messagesOf(const analysis::StreamAnalysis& document, Keep keep)
{
    std::vector<const analysis::SeiMessageInfo*> messages;
    for (const analysis::SeiMessageInfo& message : document.seiMessages) {
        if (keep(message)) {
            messages.push_back(&message);
        }
    }
    return messages;
}

std::vector<const analysis::SeiMessageInfo*> messagesOfType(const analysis::StreamAnalysis& document,
                                                            std::uint32_t payloadType)
{
    return messagesOf(document,
                      [&](const analysis::SeiMessageInfo& message) { return message.payloadType == payloadType; });
}

std::uint64_t pictureIdOf(const analysis::StreamAnalysis& picture)
{
    return picture.pictures.empty() ? 0 : picture.pictures.front().pictureId.value_or(0);
}

struct HashCase {
    const char* file;
    std::size_t hashesOfUndecodedPictures;
};

void PrintTo(const HashCase& c, std::ostream* os)
{
    *os << c.file;
}

class PictureHashes : public ::testing::TestWithParam<HashCase> { };

TEST_P(PictureHashes, EachPictureShowsTheHashOfItsOwnAccessUnit)
{
    const HashCase& c = GetParam();
    const AnalysedStream analysed = analyse(c.file);
    ASSERT_FALSE(analysed.pictures.empty());
    for (const analysis::StreamAnalysis& picture : analysed.pictures) {
        const std::uint64_t shown = pictureIdOf(picture);
        const auto hashes = messagesOf(picture, [&](const analysis::SeiMessageInfo& message) {
            return message.payloadType == kDecodedPictureHash && belongsTo(message.pictureId, shown);
        });
        EXPECT_EQ(hashes.size(), 1u) << "picture " << shown;
    }

    // Every decoded picture, put out or not, holds the hash the reference decoder checked for it.
    std::map<std::uint64_t, std::string> hashOfDecodedPicture;
    std::size_t hashesOfUndecodedPictures = 0;
    for (const analysis::SeiMessageInfo* message : messagesOfType(analysed.stream, kDecodedPictureHash)) {
        ASSERT_TRUE(message->pictureId.has_value());
        if (*message->pictureId == analysis::kUndecodedPictureId) {
            ++hashesOfUndecodedPictures;
        } else {
            EXPECT_TRUE(hashOfDecodedPicture.emplace(*message->pictureId, md5Text(*message)).second);
        }
    }
    std::vector<std::string> inDecodeOrder;
    for (const auto& [pictureId, hash] : hashOfDecodedPicture) {
        inDecodeOrder.push_back(hash);
    }
    EXPECT_EQ(inDecodeOrder, referenceDecoderHashes(c.file));
    EXPECT_EQ(hashesOfUndecodedPictures, c.hashesOfUndecodedPictures);
}

INSTANTIATE_TEST_SUITE_P(ReferenceStreams, PictureHashes,
                         ::testing::Values(HashCase{"s01_ra_gop8_cra_rasl_vui.bit", 0},
                                           HashCase{"s02_ra_starts_with_cra_rasl_skipped.bit", 7},
                                           HashCase{"s03_ra_idr_radl.bit", 0},
                                           HashCase{"s07_ldb_slices_ctu_dependent_segments_aud.bit", 0},
                                           HashCase{"s11_ldb_output_flag_extra_sh_bits.bit", 0}),
                         [](const ::testing::TestParamInfo<HashCase>& test) {
                             return testing::clipTestName({test.param.file, test.index});
                         });

TEST(AccessUnitDelimiters, EachPictureShowsTheDelimiterThatOpensItsAccessUnit)
{
    const AnalysedStream analysed = analyse("s07_ldb_slices_ctu_dependent_segments_aud.bit");
    ASSERT_EQ(analysed.pictures.size(), 6u);
    for (const analysis::StreamAnalysis& picture : analysed.pictures) {
        const std::uint64_t shown = pictureIdOf(picture);
        std::vector<const analysis::NalUnitInfo*> units;
        for (const analysis::NalUnitInfo& unit : picture.nalUnits) {
            if (unit.pictureId == shown) {
                units.push_back(&unit);
            }
        }
        ASSERT_FALSE(units.empty());
        EXPECT_EQ(units.front()->kind, analysis::NalUnitKind::Aud) << "picture " << shown;
        EXPECT_EQ(std::count_if(units.begin(), units.end(),
                                [](const auto* unit) { return unit->kind == analysis::NalUnitKind::Aud; }),
                  1)
            << "picture " << shown;
    }
}

std::optional<std::int64_t> fieldOf(const analysis::SeiMessageInfo& message, const std::string& name)
{
    for (const analysis::SyntaxElementInfo& entry : message.syntaxElements) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// With the HRD parameters of the SPS, the buffering periods and picture timing are read whole:
// the times they give put the pictures out in POC order, one picture interval apart, which only
// fields read at their right lengths and places can do.
TEST(HrdSei, PictureTimingPutsThePicturesOutInPocOrder)
{
    const AnalysedStream analysed = analyse("s01_ra_gop8_cra_rasl_vui.bit");
    const auto bufferingPeriods = messagesOfType(analysed.stream, kBufferingPeriod);
    const auto pictureTimings = messagesOfType(analysed.stream, kPicTiming);
    ASSERT_EQ(bufferingPeriods.size(), 2u);
    ASSERT_EQ(pictureTimings.size(), 12u);
    for (const analysis::SeiMessageInfo& message : analysed.stream.seiMessages) {
        EXPECT_FALSE(fieldOf(message, std::string(analysis::kSeiUnreadHrdFieldsEntry)).has_value());
    }
    for (const analysis::SeiMessageInfo* period : bufferingPeriods) {
        EXPECT_EQ(fieldOf(*period, "bp_seq_parameter_set_id"), 0);
        EXPECT_TRUE(fieldOf(*period, "nal_initial_cpb_removal_delay[0]").has_value());
        EXPECT_TRUE(fieldOf(*period, "vcl_initial_cpb_removal_offset[0]").has_value());
    }

    std::map<std::uint64_t, std::int32_t> pocOfPicture;
    for (const analysis::SliceInfo& slice : analysed.stream.slices) {
        pocOfPicture[slice.pictureId.value_or(0)] = slice.poc.value_or(0);
    }
    std::set<std::uint64_t> picturesStartingAPeriod;
    for (const analysis::SeiMessageInfo* period : bufferingPeriods) {
        picturesStartingAPeriod.insert(period->pictureId.value_or(0));
    }
    // Timing messages come in decode order; removal counts from the last buffering period's picture.
    std::int64_t periodRemoval = 0;
    std::optional<std::int64_t> outputLessPoc;
    for (const analysis::SeiMessageInfo* timing : pictureTimings) {
        const std::uint64_t picture = timing->pictureId.value_or(0);
        const std::int64_t delay = fieldOf(*timing, "au_cpb_removal_delay_minus1").value_or(-100) + 1;
        const bool firstPicture = timing == pictureTimings.front();
        const std::int64_t removal = firstPicture ? 0 : periodRemoval + delay;
        if (picturesStartingAPeriod.contains(picture)) {
            periodRemoval = removal;
        }
        const std::int64_t output = removal + fieldOf(*timing, "pic_dpb_output_delay").value_or(-100);
        const std::int64_t lessPoc = output - pocOfPicture.at(picture);
        EXPECT_EQ(lessPoc, outputLessPoc.value_or(lessPoc)) << "picture " << picture;
        outputLessPoc = lessPoc;
    }
}

} // namespace
} // namespace vexilo::analyzer
