#pragma once

#include "vexilo/analysis/records/PictureReferenceRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vexilo::analysis {

// A stream's blocks as its picture summaries count them, summed over the pictures whose blocks
// are known (those with a CTU count). The CUs and TUs are the units H.265 defines, the leaves
// of their trees; they are unknown when a picture with blocks has a summary written before
// those were counted.
struct PictureBlockTotals {
    std::uint64_t picturesWithBlocks = 0;
    std::uint64_t ctus = 0;
    std::optional<std::uint64_t> cus = 0;
    std::uint64_t pus = 0;
    std::optional<std::uint64_t> tus = 0;
};

[[nodiscard]] PictureBlockTotals pictureBlockTotals(const std::vector<PictureAnalysisSummary>& pictures);

}  // namespace vexilo::analysis
