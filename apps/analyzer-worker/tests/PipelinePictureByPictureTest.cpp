// A "bounded_structure" pass makes each picture's document on its own, so its block budget holds
// for one picture at a time: a clean stream keeps every picture's blocks however long it is, and
// only a picture too large for the budget by itself goes without them, marked as such.
#include "PipelineTestSupport.h"
#include "collector/ObserverEventCollector.h"
#include "pipeline/AnalysisPipeline.h"
#include "pipeline/PipelineSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::ScratchDirectory;

// The error code a picture's own document carries when its blocks did not fit the budget. The
// first test expects the stream's document to hold none of it, and the second expects each picture
// that lost its blocks to hold exactly this one code.
constexpr const char* kPartialCode = "analyzer.observer_partial";

// What one cached picture document gives the tests to compare. Its fields are filled in
// declaration order by the aggregate initializer in cachedPictures, so adding or reordering fields
// means changing that initializer too.
struct CachedPicture {
    analysis::PictureAnalysisSummary summary;
    // The size that documentBytesOfBlocks reckons from the picture's CTU, CU, PU and TU counts.
    // The tests set their budgets in this same measure.
    std::uint64_t documentBytes = 0;
    std::size_t ctus = 0;
    std::vector<std::string> errorCodes;
    // The coding and transform units the document holds: the leaves of its CU and TU records.
    std::uint64_t leafCus = 0;
    std::uint64_t pus = 0;
    std::uint64_t leafTus = 0;
};

// Counts only the records for which analysis::isLeafUnit holds, so the split nodes of a CU or TU
// tree are left out. It works on any range of records that isLeafUnit accepts.
template <typename Blocks>
std::uint64_t leavesOf(const Blocks& blocks)
{
    return static_cast<std::uint64_t>(std::count_if(blocks.begin(), blocks.end(), [](const auto& block) {
        return analysis::isLeafUnit(block);
    }));
}

// Builds one entry per cached picture document, in the order forEachCachedPicture visits them. The
// tests compare two runs index by index, so both must be visited in the same order. ASSERT_EQ
// inside the lambda returns only from the lambda: a document with other than one picture records a
// failure and is skipped, and the test goes on.
std::vector<CachedPicture> cachedPictures(const std::filesystem::path& cacheRoot)
{
    std::vector<CachedPicture> pictures;
    testing::forEachCachedPicture(cacheRoot, [&](const analysis::StreamAnalysis& document) {
        ASSERT_EQ(document.pictures.size(), 1U);
        CachedPicture picture{document.pictures.front(),
                              documentBytesOfBlocks({document.ctus.size(), document.cus.size(), document.pus.size(),
                                                     document.tus.size()}),
                              document.ctus.size(),
                              {},
                              leavesOf(document.cus),
                              document.pus.size(),
                              leavesOf(document.tus)};
        for (const analysis::AnalysisErrorInfo& error : document.errors) {
            picture.errorCodes.push_back(error.code);
        }
        pictures.push_back(std::move(picture));
    });
    return pictures;
}

// The environment object lives until the pass returns, holding kBlockBudgetVariable at the
// budget's decimal text, or at an empty string when no budget is given. For example, a budget of
// 4096 sets "4096". budgetText is a named local so that the pointer from c_str stays valid while
// the variable is set.
AnalyzerRunResult runPass(const std::filesystem::path& clip, const std::filesystem::path& cacheRoot,
                          std::optional<std::uint64_t> budget = std::nullopt)
{
    const std::string budgetText = budget ? std::to_string(*budget) : std::string();
    const testing::ScopedEnvironment environment(kBlockBudgetVariable, budget ? budgetText.c_str() : "");
    CancelRequest cancel;
    return analyzeHevcToMetadata(clip, cacheRoot, cancel, AnalysisMode::BoundedStructure, 0, {});
}

// Gives an empty list after recording a failure when the cache does not read back as a
// StreamAnalysis. A caller counting a code then sees zero, and the recorded failure is what flags
// the problem.
std::vector<std::string> streamErrorCodes(const std::filesystem::path& cacheRoot)
{
    const auto stream = testing::readCachedStream(cacheRoot);
    if (const auto* reason = std::get_if<std::string>(&stream)) {
        ADD_FAILURE() << *reason;
        return {};
    }
    std::vector<std::string> codes;
    for (const analysis::AnalysisErrorInfo& error : std::get<analysis::StreamAnalysis>(stream).errors) {
        codes.push_back(error.code);
    }
    return codes;
}

// The size of the largest picture document, or 0 when there are no pictures.
std::uint64_t largestDocumentBytes(const std::vector<CachedPicture>& pictures)
{
    std::uint64_t largest = 0;
    for (const CachedPicture& picture : pictures) {
        largest = std::max(largest, picture.documentBytes);
    }
    return largest;
}

// The sum of all picture documents' sizes: what a budget held for the whole stream at once would
// need.
std::uint64_t totalDocumentBytes(const std::vector<CachedPicture>& pictures)
{
    std::uint64_t total = 0;
    for (const CachedPicture& picture : pictures) {
        total += picture.documentBytes;
    }
    return total;
}

TEST(PipelinePictureByPicture, AStreamLongerThanTheBudgetKeepsEveryPicturesBlocks)
{
    const std::filesystem::path clip = testing::testMedia("client_long_640x360.hevc");
    ScratchDirectory unbounded;
    ASSERT_TRUE(runPass(clip, unbounded.path()).succeeded);
    const std::vector<CachedPicture> whole = cachedPictures(unbounded.path());
    // Room for the largest picture with its storage and tables, far from room for the stream.
    const std::uint64_t budget = 2 * largestDocumentBytes(whole);
    ASSERT_LT(budget, totalDocumentBytes(whole) / 4) << "the stream's blocks outgrow the budget many times";

    ScratchDirectory bounded;
    const AnalyzerRunResult result = runPass(clip, bounded.path(), budget);
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    EXPECT_EQ(result.picturesWithBlocks, static_cast<std::uint64_t>(result.pictureCount));
    const std::vector<CachedPicture> pictures = cachedPictures(bounded.path());
    ASSERT_EQ(pictures.size(), whole.size());
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        SCOPED_TRACE(index);
        // Equal summaries and CTU counts at each index show the bounded pass changed no picture's
        // document.
        EXPECT_EQ(pictures[index].summary, whole[index].summary);
        EXPECT_EQ(pictures[index].ctus, whole[index].ctus);
        EXPECT_EQ(pictures[index].summary.completeness, analysis::PictureCompleteness::Complete);
        EXPECT_TRUE(pictures[index].errorCodes.empty());
    }
    const std::vector<std::string> codes = streamErrorCodes(bounded.path());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kPartialCode), 0);
}

TEST(PipelinePictureByPicture, OnlyAPictureLargerThanTheBudgetByItselfGoesWithoutBlocks)
{
    // One intra picture, the rest predicted from it: the intra picture is by far the largest.
    const std::filesystem::path clip = testing::testMedia("oracle_csv_qp.hevc");
    ScratchDirectory unbounded;
    ASSERT_TRUE(runPass(clip, unbounded.path()).succeeded);
    const std::vector<CachedPicture> whole = cachedPictures(unbounded.path());
    ASSERT_GT(whole.size(), 2U);
    // The largest picture's blocks alone fill this budget before their storage is counted.
    const std::uint64_t budget = largestDocumentBytes(whole);

    ScratchDirectory bounded;
    const AnalyzerRunResult result = runPass(clip, bounded.path(), budget);
    ASSERT_TRUE(result.succeeded) << result.code << ": " << result.detail;
    // Exactly one picture loses its blocks. This holds only if no other picture ties with the
    // largest size, because a tie would also take the branch below.
    EXPECT_EQ(result.picturesWithBlocks, whole.size() - 1);
    const std::vector<CachedPicture> pictures = cachedPictures(bounded.path());
    ASSERT_EQ(pictures.size(), whole.size());
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        SCOPED_TRACE(index);
        const CachedPicture& picture = pictures[index];
        // The picture whose unbounded size equals the budget must come out with no CTU records and
        // with no ctuCount at all, rather than a count of zero.
        if (whole[index].documentBytes == budget) {
            EXPECT_EQ(picture.ctus, 0U);
            EXPECT_FALSE(picture.summary.ctuCount);
            EXPECT_EQ(picture.summary.completeness, analysis::PictureCompleteness::Partial);
            EXPECT_EQ(picture.errorCodes, std::vector<std::string>{kPartialCode}) << "the picture says why";
        } else {
            EXPECT_EQ(picture.summary, whole[index].summary);
            EXPECT_EQ(picture.ctus, whole[index].ctus);
            EXPECT_TRUE(picture.errorCodes.empty());
        }
    }
}

// The stream's document tells every picture's units without its blocks: its summaries count the
// coding and transform units that the picture's own document holds, beside the CU and TU records
// with their trees' split nodes.
TEST(PipelinePictureByPicture, TheStreamsSummariesCountTheUnitsOfEachPicturesDocument)
{
    ScratchDirectory cache;
    ASSERT_TRUE(runPass(testing::testMedia("main_420_8bit_gop8.hevc"), cache.path()).succeeded);
    const auto stream = testing::readCachedStream(cache.path());
    ASSERT_TRUE(std::holds_alternative<analysis::StreamAnalysis>(stream)) << std::get<std::string>(stream);
    const std::vector<analysis::PictureAnalysisSummary>& summaries = std::get<analysis::StreamAnalysis>(stream).pictures;
    const std::vector<CachedPicture> pictures = cachedPictures(cache.path());
    ASSERT_EQ(pictures.size(), summaries.size());
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        SCOPED_TRACE(index);
        const CachedPicture& picture = pictures[index];
        // The stream's summary of each picture must match the summary in that picture's own
        // document.
        EXPECT_EQ(summaries[index], picture.summary);
        EXPECT_EQ(picture.summary.leafCuCount, picture.leafCus);
        EXPECT_EQ(picture.summary.leafTuCount, picture.leafTus);
        EXPECT_GT(picture.summary.cuCount.value_or(0), picture.leafCus) << "a 64x64 CTU splits at least once";
        EXPECT_GE(picture.pus, picture.leafCus) << "every coding unit has a prediction unit";
    }
}

}  // namespace
}  // namespace vexilo::analyzer
