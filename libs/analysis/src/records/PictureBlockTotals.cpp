/*
 * Sums the block counts over the picture summaries that have a CTU count; the CU and TU totals
 * stay known only while every counted picture knows its leaf count.
 */
#include "vexilo/analysis/records/PictureBlockTotals.h"

namespace vexilo::analysis {
namespace {

// Once total or count is empty the result is empty, and it stays so for later pictures: total 5
// plus 3 gives 8, then an empty count gives nothing, and a later 4 still gives nothing.
void addKnown(std::optional<std::uint64_t>& total, const std::optional<std::uint64_t>& count)
{
    total = total && count ? std::optional(*total + *count) : std::nullopt;
}

}  // namespace

PictureBlockTotals pictureBlockTotals(const std::vector<PictureAnalysisSummary>& pictures)
{
    PictureBlockTotals totals;
    for (const PictureAnalysisSummary& picture : pictures) {
        // A picture without a CTU count adds nothing, not even to picturesWithBlocks.
        if (!picture.ctuCount) {
            continue;
        }
        ++totals.picturesWithBlocks;
        totals.ctus += *picture.ctuCount;
        addKnown(totals.cus, picture.leafCuCount);
        // Unlike CUs and TUs, a missing PU count counts as zero and never empties the total.
        totals.pus += picture.puCount.value_or(0);
        addKnown(totals.tus, picture.leafTuCount);
    }
    return totals;
}

}  // namespace vexilo::analysis
