/*
 * Builds the statistics table for one picture from a stream analysis document. rebuildStatistics
 * follows parent ids from the picture's summaries down to their CTUs, CUs, PUs and TUs. It counts
 * leaf blocks into keyed buckets by CU size, CU prediction mode, PU partition and TU depth; each
 * bucket keeps a block count, a summed luma area and a partial flag. The keys are then turned into
 * names, rows with the same name are merged, and appendCategoryRows adds each category's rows with
 * area percentages. setRows replaces every row inside a model reset, and showMessage stands in a
 * single explanatory row.
 */
#include "vexilo/models/PictureStatisticsModel.h"

#include "vexilo/models/BlockInfoModel.h"
#include "TableModelSupport.h"
#include "vexilo/models/DisplayFormat.h"

#include "vexilo/analysis/StableIdTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vexilo {
namespace {

using analysis::StableId;
using display::decimalText;

// The data switch picks columns 0 to 4 by number and sends every other column to the status text,
// so this count, kHeaders and that switch must stay in step.
constexpr int kColumnCount = 6;
const std::array<QString, kColumnCount> kHeaders{QStringLiteral("Category"), QStringLiteral("Item"),
                                                 QStringLiteral("Count"),    QStringLiteral("Area"),
                                                 QStringLiteral("Percent"),  QStringLiteral("Status")};
const QString kMessageCategory = QStringLiteral("Statistics");
const QString kUnavailable = QStringLiteral("unavailable");
const QString kUnknownKey = QStringLiteral("Unknown");

// count includes every block that was added; area sums only blocks that have a luma area; partial
// is set once any added block lacked an area, was not parsed, or had an unknown depth.
struct StatisticsBucket {
    std::uint64_t count = 0;
    std::uint64_t area = 0;
    bool partial = false;
};

// A category's rows in display order, each under its item text.
using NamedBuckets = std::vector<std::pair<QString, StatisticsBucket>>;
using IdSet = analysis::StableIdTable<analysis::NoValue>;

// A rect in any other unit, or with a zero side, still counts as a block but adds no area and
// marks its bucket partial.
bool hasLumaArea(const analysis::BlockRect& bounds) {
    return bounds.unit == analysis::kBlockRectUnitLumaSample && bounds.width != 0 && bounds.height != 0;
}

// A block's luma size, ordered from the smallest block to the largest: by area, then width (as
// texts, 16x16 would come before 8x8). A block without a luma area has no size and comes last.
struct BlockSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] bool known() const { return width != 0; }
    [[nodiscard]] auto order() const {
        // The leading !known() puts unknown sizes after all known ones. Example: 8x32 (area 256)
        // comes after 16x8 (area 128), and 8x16 comes before 16x8 because at equal area the
        // smaller width wins.
        return std::tuple(!known(), std::uint64_t{width} * height, width, height);
    }
    friend bool operator<(const BlockSize& left, const BlockSize& right) { return left.order() < right.order(); }
};

BlockSize blockSizeOf(const analysis::BlockRect& bounds) {
    // Every block without a luma area maps to the same {0,0} key, so they share one "Unknown"
    // bucket.
    return hasLumaArea(bounds) ? BlockSize{bounds.width, bounds.height} : BlockSize{};
}

QString blockSizeKey(BlockSize size) {
    if (!size.known()) {
        return kUnknownKey;
    }
    return QStringLiteral("%1x%2").arg(decimalText(size.width), decimalText(size.height));
}

void addBlock(StatisticsBucket& bucket, const analysis::BlockRect& bounds, bool parsed, bool depthKnown) {
    // The count rises for every block, even when no area can be added.
    ++bucket.count;
    if (hasLumaArea(bounds)) {
        bucket.area += static_cast<std::uint64_t>(bounds.width) * static_cast<std::uint64_t>(bounds.height);
        // Example: a parsed 8x8 block with known depth adds 64 and leaves the flag as it was; the
        // same block unparsed adds 64 but sets partial.
        bucket.partial = bucket.partial || !parsed || !depthKnown;
    } else {
        bucket.partial = true;
    }
}

// Blocks counted under a small key, named once per key at the end: a dense 4K picture has a
// million blocks, and formatting and comparing a text key for each cost more than the rest
// of the statistics.
template <typename Key>
class KeyedBuckets {
public:
    // buckets_ is a std::map, so keys stay in their own order (BlockSize order for sizes) until
    // named() runs. Only TU depth passes depthKnown; every other caller keeps the default.
    void add(const Key& key, const analysis::BlockRect& bounds, bool parsed, bool depthKnown = true) {
        addBlock(buckets_[key], bounds, parsed, depthKnown);
    }

    [[nodiscard]] bool empty() const { return buckets_.empty(); }

    // In the order of the keys; keys that name alike ("Unknown") share the row of the first.
    template <typename NameOf>
    [[nodiscard]] NamedBuckets named(NameOf nameOf) const {
        NamedBuckets named;
        for (const auto& [key, bucket] : buckets_) {
            QString name = nameOf(key);
            // Rows are merged by name. Example: two prediction modes that both name "Unknown" add
            // their counts and areas into one row, placed where the first of them fell in key
            // order.
            auto row = std::find_if(named.begin(), named.end(), [&name](const auto& entry) { return entry.first == name; });
            if (row == named.end()) {
                row = named.insert(named.end(), {std::move(name), StatisticsBucket{}});
            }
            StatisticsBucket& into = row->second;
            into.count += bucket.count;
            into.area += bucket.area;
            into.partial = into.partial || bucket.partial;
        }
        return named;
    }

    // In the text order of the names, case-sensitive by UTF-16 code units: "Inter" before "Intra".
    template <typename NameOf>
    [[nodiscard]] NamedBuckets namedInTextOrder(NameOf nameOf) const {
        NamedBuckets rows = named(nameOf);
        // After the merge in named() every name is unique, so std::sort having no stable order
        // cannot change the result.
        std::sort(rows.begin(), rows.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
        return rows;
    }

private:
    std::map<Key, StatisticsBucket> buckets_;
};

QString predictionKey(analysis::PredictionMode mode) {
    switch (mode) {
    case analysis::PredictionMode::Intra:
        return QStringLiteral("Intra");
    case analysis::PredictionMode::Inter:
        return QStringLiteral("Inter");
    case analysis::PredictionMode::Skip:
        return QStringLiteral("Skip");
    default:
        return kUnknownKey;
    }
}

analysis::PredictionMode countedPredictionMode(const analysis::CuInfo& cu) {
    // A set skip flag overrides the stored mode; an absent skip flag counts as not skipped.
    return cu.skip.value_or(false) ? analysis::PredictionMode::Skip : cu.predictionMode;
}

void appendCategoryRows(std::vector<PictureStatisticsRow>& rows, const QString& category, const NamedBuckets& buckets) {
    // Percentages are shares of this category's summed area, not of the picture. Example: areas
    // 192 and 64 give 75.0% and 25.0%; when every area is 0 each row shows the not-available text.
    std::uint64_t total = 0;
    for (const auto& [key, bucket] : buckets) {
        total += bucket.area;
    }
    for (const auto& [key, bucket] : buckets) {
        const QString percent =
            total == 0 ? display::kNotAvailableText
                       : QStringLiteral("%1%").arg(static_cast<double>(bucket.area) * 100.0 / static_cast<double>(total),
                                                   0, 'f', 1);
        rows.push_back({category, key, bucket.count, bucket.area, percent,
                        bucket.partial ? QStringLiteral("partial") : QStringLiteral("derived")});
    }
}

bool isParsed(analysis::BlockParseStatus status) {
    return status == analysis::BlockParseStatus::Parsed;
}

}  // namespace

PictureStatisticsModel::PictureStatisticsModel(QObject* parent) : QAbstractTableModel(parent) {}

int PictureStatisticsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PictureStatisticsModel::columnCount(const QModelIndex& /*parent*/) const {
    return kColumnCount;
}

QVariant PictureStatisticsModel::data(const QModelIndex& index, int role) const {
    // When displayedRow yields no row for this index and role, nothing is returned.
    const std::optional<std::size_t> row = displayedRow(index, role, rows_.size(), kColumnCount);
    if (!row.has_value()) {
        return {};
    }
    const PictureStatisticsRow& statistics = rows_[*row];
    switch (index.column()) {
    case 0:
        return statistics.category;
    case 1:
        return statistics.item;
    case 2:
        return decimalText(statistics.count);
    case 3:
        // An area of 0 means no block in the row had a luma area, so it is shown as not available
        // rather than as 0.
        return statistics.area == 0 ? display::kNotAvailableText : decimalText(statistics.area);
    case 4:
        return statistics.percent;
    default:
        return statistics.status;
    }
}

QVariant PictureStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return horizontalHeader(kHeaders, section, orientation, role);
}

void PictureStatisticsModel::setRows(std::vector<PictureStatisticsRow> rows) {
    // Every change replaces the whole table, so views get a reset instead of row-level signals.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void PictureStatisticsModel::clear() {
    setRows({});
}

void PictureStatisticsModel::showMessage(const QString& item, const QString& status) {
    // The message row has count 0 and area 0, so the count column shows "0" and the area column
    // shows the not-available text.
    setRows({{kMessageCategory, item, 0, 0, display::kNotAvailableText, status}});
}

void PictureStatisticsModel::rebuildStatistics(const analysis::StreamAnalysis& analysis,
                                               domain::PictureId pictureId) {
    // Every summary whose pictureId matches is collected, since more than one summary can belong
    // to the same picture.
    IdSet summaryIds;
    for (const auto& summary : analysis.pictures) {
        if (summary.pictureId.has_value() && *summary.pictureId == static_cast<std::uint64_t>(pictureId)) {
            summaryIds.insert(summary.id, {});
        }
    }
    if (summaryIds.size() == 0) {
        showMessage(QStringLiteral("No picture analysis summary"), kUnavailable);
        return;
    }
    IdSet ctuIds;
    ctuIds.reserve(analysis.ctus.size());
    for (const auto& ctu : analysis.ctus) {
        if (summaryIds.contains(ctu.parentPictureSummaryId)) {
            ctuIds.insert(ctu.id, {});
        }
    }
    IdSet cuIds;
    cuIds.reserve(analysis.cus.size());
    KeyedBuckets<BlockSize> cuSizes;
    KeyedBuckets<analysis::PredictionMode> cuModes;
    // Every CU under the picture's CTUs goes into cuIds, inner ones as well, so PUs and TUs whose
    // parent is an inner CU are still found. Only leaf CUs are counted in the size and mode
    // buckets.
    for (const auto& cu : analysis.cus) {
        if (!ctuIds.contains(cu.parentCtuId)) {
            continue;
        }
        cuIds.insert(cu.id, {});
        if (!analysis::isLeafUnit(cu)) {
            continue;
        }
        cuSizes.add(blockSizeOf(cu.bounds), cu.bounds, isParsed(cu.parseStatus));
        cuModes.add(countedPredictionMode(cu), cu.bounds, isParsed(cu.parseStatus));
    }
    // A pair key sorts by block size first, then by partition code, which sets the order of the PU
    // rows.
    KeyedBuckets<std::pair<BlockSize, std::uint8_t>> puPartitions;
    for (const auto& pu : analysis.pus) {
        if (cuIds.contains(pu.parentCuId)) {
            puPartitions.add({blockSizeOf(pu.bounds), display::codeOf(pu.partitionMode)}, pu.bounds,
                             isParsed(pu.parseStatus));
        }
    }
    KeyedBuckets<std::optional<std::uint8_t>> tuDepths;
    for (const auto& tu : analysis.tus) {
        if (cuIds.contains(tu.parentCuId) && analysis::isLeafUnit(tu)) {
            // A TU without a depth is keyed by nullopt and, through depthKnown, makes its bucket
            // partial even when its area is known.
            tuDepths.add(tu.depth, tu.bounds, isParsed(tu.parseStatus), tu.depth.has_value());
        }
    }
    // This message appears only when all four categories are empty; otherwise empty categories
    // simply add no rows.
    if (cuSizes.empty() && cuModes.empty() && puPartitions.empty() && tuDepths.empty()) {
        showMessage(QStringLiteral("No CU/PU/TU data for this picture"), kUnavailable);
        return;
    }
    // Sizes and partitions keep their key order (smallest block first); prediction modes and
    // depths are sorted by their names.
    const auto sizeName = [](BlockSize size) { return blockSizeKey(size); };
    const auto partitionName = [](const std::pair<BlockSize, std::uint8_t>& key) {
        return QStringLiteral("%1 %2").arg(blockSizeKey(key.first), blockinfo::partModeLabel(key.second));
    };
    const auto depthName = [](const std::optional<std::uint8_t>& depth) {
        return depth.has_value() ? QStringLiteral("Depth %1").arg(decimalText(*depth)) : kUnknownKey;
    };
    std::vector<PictureStatisticsRow> rows;
    // The categories appear in this fixed order, each holding its own percentages.
    appendCategoryRows(rows, QStringLiteral("CU Size"), cuSizes.named(sizeName));
    appendCategoryRows(rows, QStringLiteral("CU Prediction Mode"), cuModes.namedInTextOrder(predictionKey));
    appendCategoryRows(rows, QStringLiteral("PU Partition"), puPartitions.named(partitionName));
    appendCategoryRows(rows, QStringLiteral("TU Depth"), tuDepths.namedInTextOrder(depthName));
    setRows(std::move(rows));
}

}  // namespace vexilo
