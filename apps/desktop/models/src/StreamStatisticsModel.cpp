/*
 * Presents a read-only tree of stream statistics drawn from three sources: the decoded stream
 * info, the decoded pictures, and an optional analysis document. setStreamInfo, appendPictures,
 * setStreamAnalysis and clearStreamAnalysis each change their source inside a model reset and call
 * rebuild. rebuild discards the node tree and builds every section again from a Sources view.
 * setStreamAnalysis counts AnalysisFacts once per document so that rebuilds do not rescan it. Each
 * node owns its children and keeps a raw parent pointer and its row; index and parent hand nodes
 * to Qt as internal pointers, which no longer hold after a reset.
 */
#include "vexilo/models/StreamStatisticsModel.h"

#include "vexilo/models/DisplayFormat.h"

#include "vexilo/analysis/records/PictureBlockTotals.h"
#include "vexilo/media/SampleFormatText.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vexilo {

struct StreamStatisticsModel::StatisticsNode {
    // parent is null only for the root; row is this node's position among its parent's children,
    // which parent() reports for a parent's index.
    StatisticsNode* parent = nullptr;
    int row = 0;
    QString name;
    QString value;
    QString percentText;
    QString status;
    // percent keeps the numeric share for the permille role; percentText holds the same value as
    // display text, empty when there is no share.
    std::optional<double> percent;
    std::vector<std::unique_ptr<StatisticsNode>> children;

    StatisticsNode* add(const QString& childName, const QString& childValue, const QString& childStatus,
                        std::optional<double> childPercent = std::nullopt) {
        auto child = std::make_unique<StatisticsNode>();
        child->parent = this;
        // The row is taken before the push, so it equals the child's index in children.
        child->row = static_cast<int>(children.size());
        child->name = childName;
        child->value = childValue;
        child->status = childStatus;
        child->percent = childPercent;
        if (childPercent.has_value()) {
            // One decimal place. Example: a share of 33.333 shows as "33.3%".
            child->percentText = QStringLiteral("%1%").arg(*childPercent, 0, 'f', 1);
        }
        children.push_back(std::move(child));
        return children.back().get();
    }
};

struct StreamStatisticsModel::AnalysisFacts {
    // Kinds and slice types are keyed by their display text, so codes that share a text share a
    // count and the rows come out in text order.
    std::map<QString, std::uint64_t> nalUnitsByKind;
    std::map<QString, std::uint64_t> parameterSetsByKind;
    std::map<QString, std::uint64_t> slicesByType;
    // Slots for I, P, B and every other picture type, in the order of kPictureTypeLabels.
    std::array<std::uint64_t, 4> picturesByType{};
    // The first SPS and the first PPS of the document; later ones are counted by kind but not
    // shown.
    std::optional<std::size_t> spsIndex;
    std::optional<std::size_t> ppsIndex;
    // Minimum, maximum, sum and count cover only slices that carry a QP.
    std::optional<std::int16_t> minimumSliceQp;
    std::optional<std::int16_t> maximumSliceQp;
    double sliceQpSum = 0.0;
    std::uint64_t sliceQpCount = 0;
    // Slice segments of the whole stream: the document's slice records when it holds them,
    // else what its picture summaries count (a cache written before the stream-level document
    // kept its slices).
    std::uint64_t sliceSegments = 0;
    bool sliceRecordsHeld = false;
    // Block structure is known for some pictures only; its sizes are summed over those.
    analysis::PictureBlockTotals blocks;
};

namespace {

using analysis::ParameterSetInfo;
using analysis::StreamAnalysis;
using display::codeOf;
using display::decimalText;
using Facts = StreamStatisticsModel::AnalysisFacts;
using Node = StreamStatisticsModel::StatisticsNode;

const QString kNoProjectText = QStringLiteral("No project opened");
const QString kNotAvailable = QStringLiteral("N/A");
const QString kDecoded = QStringLiteral("decoded");
const QString kAnalysis = QStringLiteral("analysis");
const QString kUnavailable = QStringLiteral("unavailable");
const QString kFuture = QStringLiteral("future");
const QString kRunAnalyzeStream = QStringLiteral("Run Analyze Stream");
const QString kSliceSegments = QStringLiteral("slice segments");
const QString kSliceQp = QStringLiteral("slice QP");
const QString kNotInThisCache = QStringLiteral("not in this cache: run Analyze Stream again");

// The header texts must match the four columns data() returns.
constexpr std::array<const char*, StreamStatisticsModel::kColumnCount> kHeaders{"name", "value", "%", "status"};
constexpr std::array<const char*, 4> kPictureTypeLabels{"I", "P", "B", "Unknown"};

// Index into the I, P, B, other counters of a picture type code.
std::size_t pictureTypeSlot(std::uint32_t code) {
    // Example: code 2 (P) goes to slot 1; 0 or any code above 3 goes to slot 3.
    return code >= 1 && code <= 3 ? code - 1 : 3;
}

QString orNotAvailable(const std::string& text) {
    return text.empty() ? kNotAvailable : QString::fromStdString(text);
}

QString sizeText(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    if (!width || !height || *width < 1 || *height < 1) {
        return kNotAvailable;
    }
    return QStringLiteral("%1 x %2").arg(*width).arg(*height);
}

QString enabledText(const std::optional<bool>& flag) {
    if (!flag.has_value()) {
        return kNotAvailable;
    }
    return *flag ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
}

QString levelText(const std::optional<std::uint8_t>& levelIdc) {
    if (!levelIdc.has_value()) {
        return kNotAvailable;
    }
    // level_idc is thirty times the level. Example: 93 gives 93 / 30 = 3 and (93 % 30) / 3 = 1, so
    // "3.1"; 120 gives "4.0".
    return QStringLiteral("%1.%2").arg(*levelIdc / 30).arg((*levelIdc % 30) / 3);
}

QString chromaFormatText(const std::optional<std::uint8_t>& chromaFormatIdc) {
    if (!chromaFormatIdc.has_value()) {
        return kNotAvailable;
    }
    static constexpr std::array<const char*, 4> kFormats{"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    // Values 0 to 3 index the table; any other value is shown with its number.
    if (*chromaFormatIdc < kFormats.size()) {
        return QString::fromLatin1(kFormats[*chromaFormatIdc]);
    }
    return QStringLiteral("Unknown (%1)").arg(*chromaFormatIdc);
}

QString documentProfileText(analysis::StreamProfile profile) {
    const auto code = codeOf(profile);
    // Only profile codes 1 and 2 are named; any other code shows as not available.
    return code == 1 || code == 2 ? display::profileText(code) : kNotAvailable;
}

std::optional<double> shareOf(std::uint64_t count, std::uint64_t total) {
    // A zero total yields no share, so rows show no percent instead of dividing by zero.
    if (total == 0) {
        return std::nullopt;
    }
    return static_cast<double>(count) * 100.0 / static_cast<double>(total);
}

std::unique_ptr<Facts> factsOf(const StreamAnalysis& document) {
    auto facts = std::make_unique<Facts>();
    for (const auto& nalUnit : document.nalUnits) {
        ++facts->nalUnitsByKind[display::nalUnitKindText(codeOf(nalUnit.kind))];
    }
    for (std::size_t index = 0; index < document.parameterSets.size(); ++index) {
        const ParameterSetInfo& parameterSet = document.parameterSets[index];
        ++facts->parameterSetsByKind[display::parameterSetKindText(codeOf(parameterSet.kind))];
        if (parameterSet.kind == analysis::ParameterSetKind::Sps && !facts->spsIndex) {
            facts->spsIndex = index;
        }
        if (parameterSet.kind == analysis::ParameterSetKind::Pps && !facts->ppsIndex) {
            facts->ppsIndex = index;
        }
    }
    for (const auto& slice : document.slices) {
        ++facts->slicesByType[display::sliceTypeText(codeOf(slice.type))];
        if (slice.sliceQp.has_value()) {
            const std::int16_t qp = *slice.sliceQp;
            // The first QP seeds both minimum and maximum through value_or. Example: QPs 30, 27
            // and 35 give min 27, max 35, sum 92 and count 3.
            facts->minimumSliceQp = std::min(facts->minimumSliceQp.value_or(qp), qp);
            facts->maximumSliceQp = std::max(facts->maximumSliceQp.value_or(qp), qp);
            facts->sliceQpSum += qp;
            ++facts->sliceQpCount;
        }
    }
    std::uint64_t summarisedSlices = 0;
    for (const auto& picture : document.pictures) {
        ++facts->picturesByType[pictureTypeSlot(codeOf(picture.pictureType))];
        // A summary without a slice count adds 0.
        summarisedSlices += picture.sliceCount.value_or(0);
    }
    facts->blocks = analysis::pictureBlockTotals(document.pictures);
    facts->sliceRecordsHeld = !document.slices.empty();
    // Example: no slice records and summaries counting 4 and 5 slices give 9 segments, with
    // sliceRecordsHeld false.
    facts->sliceSegments = facts->sliceRecordsHeld ? document.slices.size() : summarisedSlices;
    return facts;
}

// The rows that every build draws from: what is held, and how it was counted.
struct Sources {
    const std::optional<domain::StreamInfo>& streamInfo;
    std::uint64_t decodedPictureCount;
    const std::array<std::uint64_t, 4>& decodedTypeCounts;
    const StreamAnalysis* analysis;
    const Facts* facts;

    [[nodiscard]] const QString& analysisStatus() const { return analysis != nullptr ? kAnalysis : kUnavailable; }
    [[nodiscard]] const ParameterSetInfo* sps() const {
        return facts != nullptr && facts->spsIndex ? &analysis->parameterSets[*facts->spsIndex] : nullptr;
    }
    [[nodiscard]] const ParameterSetInfo* pps() const {
        return facts != nullptr && facts->ppsIndex ? &analysis->parameterSets[*facts->ppsIndex] : nullptr;
    }
};

void addStreamSection(Node& root, const Sources& sources) {
    // The section is always marked decoded, even when only analysis rows follow.
    Node* section = root.add(QStringLiteral("stream"), {}, kDecoded);
    if (sources.streamInfo.has_value()) {
        const domain::StreamInfo& info = *sources.streamInfo;
        section->add(QStringLiteral("stream type"), QStringLiteral("HEVC/H.265"), kDecoded);
        section->add(QStringLiteral("codec"), orNotAvailable(info.codecName), kDecoded);
        section->add(QStringLiteral("resolution"), sizeText(info.width, info.height), kDecoded);
        section->add(QStringLiteral("bitdepth"), info.bitDepth >= 1 ? QString::number(info.bitDepth) : kNotAvailable,
                     kDecoded);
        section->add(QStringLiteral("pixel format"),
                     info.pixelFormatName.empty() ? kNotAvailable
                                                  : media::pixelFormatText(info.pixelFormatName, info.colourRange),
                     kDecoded);
    }
    if (sources.analysis == nullptr) {
        // Without a document, the three rows the analysis would fill are still listed, marked
        // unavailable.
        for (const char* name : {"profile", "level / tier", "chroma format"}) {
            section->add(QString::fromLatin1(name), kNotAvailable, kUnavailable);
        }
    } else {
        section->add(QStringLiteral("profile"), documentProfileText(sources.analysis->profile), kAnalysis);
        // SPS rows appear only when the document holds an SPS. Tier and compatibility are always
        // shown as not available.
        if (const ParameterSetInfo* sps = sources.sps()) {
            const StreamAnalysis& document = *sources.analysis;
            section->add(QStringLiteral("profile idc"), display::formatOptionalUInt8(sps->profileIdc), kAnalysis);
            section->add(QStringLiteral("level / tier"),
                         QStringLiteral("%1 / %2").arg(levelText(sps->levelIdc), kNotAvailable), kAnalysis);
            section->add(QStringLiteral("compatibility"), kNotAvailable, kUnavailable);
            section->add(QStringLiteral("chroma format"), chromaFormatText(sps->chromaFormatIdc), kAnalysis);
            section->add(QStringLiteral("chroma bitdepth"), display::formatOptionalUInt8(sps->chromaBitDepth),
                         kAnalysis);
            section->add(QStringLiteral("coded resolution"), sizeText(document.width, document.height), kAnalysis);
            section->add(QStringLiteral("max sub layers"), display::formatOptionalUInt8(sps->maxSubLayers), kAnalysis);
        }
    }
    // These three rows are always present and always unavailable.
    for (const char* name : {"frame rate", "declared bitrate", "duration"}) {
        section->add(QString::fromLatin1(name), kNotAvailable, kUnavailable);
    }
}

void addFramesSection(Node& root, const Sources& sources) {
    Node* section = root.add(QStringLiteral("frames"), {}, kDecoded);
    std::uint64_t total = 0;
    std::array<std::uint64_t, 4> counts{};
    // Decoded pictures take precedence, then the analysis summaries, then the container's frame
    // count. Example: no decoded pictures and no document but a frameCount of 250 give a total of
    // 250 with every type count 0, so each share is 0.0%.
    if (sources.decodedPictureCount > 0) {
        total = sources.decodedPictureCount;
        counts = sources.decodedTypeCounts;
    } else if (sources.analysis != nullptr) {
        total = sources.analysis->pictures.size();
        counts = sources.facts->picturesByType;
    }
    if (total == 0 && sources.streamInfo.has_value() && sources.streamInfo->frameCount > 0) {
        total = static_cast<std::uint64_t>(sources.streamInfo->frameCount);
    }
    section->add(QStringLiteral("total"), decimalText(total), kDecoded);
    // Four rows, I, P, B and Unknown, each with its share of the total.
    for (std::size_t slot = 0; slot < kPictureTypeLabels.size(); ++slot) {
        section->add(QString::fromLatin1(kPictureTypeLabels[slot]), decimalText(counts[slot]), kDecoded,
                     shareOf(counts[slot], total));
    }
}

void addLabelCounts(Node& section, const std::map<QString, std::uint64_t>& counts, const QString& nameFormat,
                    std::optional<std::uint64_t> shareTotal = std::nullopt) {
    // QString's ordering is by UTF-16 code units, case-sensitive: the order the rows need.
    for (const auto& [label, count] : counts) {
        // Only callers that pass a total get shares; here that is the slice-type rows, taken
        // against the number of slice records.
        const std::optional<double> share = shareTotal ? shareOf(count, *shareTotal) : std::nullopt;
        section.add(nameFormat.arg(label), decimalText(count), kAnalysis, share);
    }
}

void addBitstreamIndexSection(Node& root, const Sources& sources) {
    Node* section = root.add(QStringLiteral("bitstream index"), {}, sources.analysisStatus());
    if (sources.analysis == nullptr) {
        section->add(QStringLiteral("analysis index"), kRunAnalyzeStream, kUnavailable);
        return;
    }
    const StreamAnalysis& document = *sources.analysis;
    const Facts& facts = *sources.facts;
    section->add(QStringLiteral("NAL units"), decimalText(document.nalUnits.size()), kAnalysis);
    addLabelCounts(*section, facts.nalUnitsByKind, QStringLiteral("%1"));
    section->add(QStringLiteral("parameter sets"), decimalText(document.parameterSets.size()), kAnalysis);
    addLabelCounts(*section, facts.parameterSetsByKind, QStringLiteral("%1"));
    section->add(QStringLiteral("SEI messages"), decimalText(document.seiMessages.size()), kAnalysis);
    // This total may come from the summaries, while the per-type rows below exist only when slice
    // records are held.
    section->add(kSliceSegments, decimalText(facts.sliceSegments), kAnalysis);
    addLabelCounts(*section, facts.slicesByType, QStringLiteral("%1 slice segments"), document.slices.size());
}

void addQpSection(Node& root, const Sources& sources) {
    Node* section = root.add(QStringLiteral("qp"), {}, sources.analysisStatus());
    if (sources.analysis == nullptr) {
        section->add(kSliceQp, kNotAvailable, kUnavailable);
        return;
    }
    const Facts& facts = *sources.facts;
    // Summaries report slices but no records carry QPs, so no QP figure can be given; with zero
    // segments it goes on and shows "0 of 0".
    if (!facts.sliceRecordsHeld && facts.sliceSegments > 0) {
        section->add(kSliceQp, kNotInThisCache, kUnavailable);
        return;
    }
    section->add(QStringLiteral("slice segments with a QP"),
                 QStringLiteral("%1 of %2").arg(decimalText(facts.sliceQpCount), decimalText(facts.sliceSegments)),
                 kAnalysis);
    if (facts.sliceQpCount == 0) {
        section->add(kSliceQp, kNotAvailable, kUnavailable);
        return;
    }
    // sliceQpCount is above zero here, so min and max were set in factsOf and the average never
    // divides by zero.
    const double average = facts.sliceQpSum / static_cast<double>(facts.sliceQpCount);
    section->add(kSliceQp,
                 QStringLiteral("min %1 / max %2 / avg %3")
                     .arg(QString::number(*facts.minimumSliceQp), QString::number(*facts.maximumSliceQp),
                          QString::number(average, 'f', 1)),
                 kAnalysis);
}

// One coding-tool row: "N/A" without its parameter set, its status from the field's presence.
template <typename Value>
void addToolRow(Node& section, const char* name, const ParameterSetInfo* parameterSet,
                std::optional<Value> ParameterSetInfo::*field, QString (*format)(const std::optional<Value>&)) {
    if (parameterSet == nullptr) {
        section.add(QString::fromLatin1(name), kNotAvailable, kUnavailable);
        return;
    }
    // A member pointer reads the named optional field from whichever parameter set the row takes.
    const std::optional<Value>& value = parameterSet->*field;
    section.add(QString::fromLatin1(name), format(value), value.has_value() ? kAnalysis : kUnavailable);
}

// These wrappers give addToolRow a function of exactly the pointer type its format parameter takes
// for each field's type.
QString countText(const std::optional<std::uint32_t>& value) { return display::formatOptionalUInt32(value); }
QString countText16(const std::optional<std::uint16_t>& value) { return display::formatOptionalUInt16(value); }

void addCodingToolsSection(Node& root, const Sources& sources) {
    Node* section = root.add(QStringLiteral("coding tools"), {}, sources.analysisStatus());
    if (sources.analysis == nullptr) {
        section->add(QStringLiteral("tools"), kRunAnalyzeStream, kUnavailable);
        return;
    }
    const ParameterSetInfo* sps = sources.sps();
    const ParameterSetInfo* pps = sources.pps();
    // SAO, temporal MVP and short-term RPS rows read the SPS; the rest read the PPS, so a missing
    // PPS leaves only its own rows as not available.
    addToolRow(*section, "SAO", sps, &ParameterSetInfo::sampleAdaptiveOffsetEnabled, enabledText);
    addToolRow(*section, "temporal MVP", sps, &ParameterSetInfo::temporalMvpEnabled, enabledText);
    addToolRow(*section, "short-term RPS", sps, &ParameterSetInfo::numShortTermRefPicSets, countText);
    addToolRow(*section, "tiles", pps, &ParameterSetInfo::tilesEnabled, enabledText);
    addToolRow(*section, "tile columns", pps, &ParameterSetInfo::numTileColumns, countText16);
    addToolRow(*section, "tile rows", pps, &ParameterSetInfo::numTileRows, countText16);
    addToolRow(*section, "WPP", pps, &ParameterSetInfo::entropyCodingSyncEnabled, enabledText);
    addToolRow(*section, "dependent slices", pps, &ParameterSetInfo::dependentSliceSegmentsEnabled, enabledText);
    addToolRow(*section, "output flag present", pps, &ParameterSetInfo::outputFlagPresent, enabledText);
}

void addStructureSummarySection(Node& root, const Sources& sources) {
    Node* section = root.add(QStringLiteral("structure summary"), {}, sources.analysisStatus());
    if (sources.analysis == nullptr) {
        section->add(QStringLiteral("summary"), kRunAnalyzeStream, kUnavailable);
        return;
    }
    const Facts& facts = *sources.facts;
    const std::uint64_t pictures = sources.analysis->pictures.size();
    section->add(QStringLiteral("pictures"), decimalText(pictures), kAnalysis);
    section->add(kSliceSegments, decimalText(facts.sliceSegments), kAnalysis);
    const analysis::PictureBlockTotals& blocks = facts.blocks;
    // Block totals cover only pictures whose block structure is known, so the count of such
    // pictures is shown beside them.
    section->add(QStringLiteral("pictures with known blocks"),
                 QStringLiteral("%1 of %2").arg(decimalText(blocks.picturesWithBlocks), decimalText(pictures)),
                 kAnalysis);
    // The CUs and TUs are the units H.265 defines, as the picture statistics and the overlay
    // count them, which a cache written before the summaries counted them does not tell.
    const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
        {"CTUs", blocks.ctus}, {"CUs", blocks.cus}, {"PUs", blocks.pus}, {"TUs", blocks.tus}};
    for (const auto& [kind, total] : sizes) {
        const QString name = QStringLiteral("%1 in pictures with known blocks").arg(QLatin1String(kind));
        // No picture with known blocks shows not available; known blocks without this total mean
        // the cache lacks it; otherwise the total is shown.
        if (blocks.picturesWithBlocks == 0) {
            section->add(name, kNotAvailable, kUnavailable);
        } else if (!total) {
            section->add(name, kNotInThisCache, kUnavailable);
        } else {
            section->add(name, decimalText(*total), kAnalysis);
        }
    }
}

void addSyntaxBitAllocationSection(Node& root) {
    // A fixed section; it shows the same two rows whatever the sources hold.
    Node* section = root.add(QStringLiteral("syntax bit allocation"), {}, kUnavailable);
    section->add(QStringLiteral("distribution avg bits per frame"), kNotAvailable, kUnavailable);
    section->add(QStringLiteral("syntax element bit cost"), QStringLiteral("Requires analyzer schema extension"),
                 kFuture);
}

}  // namespace

StreamStatisticsModel::StreamStatisticsModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<StatisticsNode>()) {
    // clear() builds the placeholder tree so a fresh model never shows an empty root.
    clear();
}

StreamStatisticsModel::~StreamStatisticsModel() = default;

void StreamStatisticsModel::clear() {
    beginResetModel();
    streamInfo_.reset();
    pictures_.clear();
    decodedTypeCounts_ = {};
    analysis_.reset();
    analysisFacts_.reset();
    // The tree is replaced rather than emptied, and the placeholder row has an empty value and
    // status.
    root_ = std::make_unique<StatisticsNode>();
    root_->add(kNoProjectText, {}, {});
    endResetModel();
}

void StreamStatisticsModel::setStreamInfo(const domain::StreamInfo& streamInfo) {
    beginResetModel();
    // A new stream drops the pictures and the analysis of the previous one.
    streamInfo_ = streamInfo;
    pictures_.clear();
    decodedTypeCounts_ = {};
    analysis_.reset();
    analysisFacts_.reset();
    rebuild();
    endResetModel();
}

void StreamStatisticsModel::appendPictures(const std::vector<domain::PictureInfo>& pictures) {
    if (pictures.empty()) {
        return;
    }
    beginResetModel();
    for (const domain::PictureInfo& picture : pictures) {
        // Type counts are added up as batches arrive rather than recounted on each rebuild.
        ++decodedTypeCounts_[pictureTypeSlot(codeOf(picture.pictureType))];
    }
    pictures_.insert(pictures_.end(), pictures.begin(), pictures.end());
    rebuild();
    endResetModel();
}

void StreamStatisticsModel::setStreamAnalysis(analysis::StreamAnalysis analysis) {
    // Wraps the document in a shared pointer and goes through the overload below.
    setStreamAnalysis(std::make_shared<const analysis::StreamAnalysis>(std::move(analysis)));
}

void StreamStatisticsModel::setStreamAnalysis(std::shared_ptr<const analysis::StreamAnalysis> analysis) {
    if (!analysis) {
        // A null document becomes an empty one, so analysis_ is set afterwards and the sections
        // show an empty analysis instead of the "Run Analyze Stream" rows.
        analysis = std::make_shared<const analysis::StreamAnalysis>();
    }
    beginResetModel();
    analysis_ = std::move(analysis);
    // Facts are counted once here; each rebuild reuses them until the document changes.
    analysisFacts_ = factsOf(*analysis_);
    rebuild();
    endResetModel();
}

void StreamStatisticsModel::clearStreamAnalysis() {
    // With no document there is nothing to drop, so no reset is sent.
    if (!analysis_) {
        return;
    }
    beginResetModel();
    analysis_.reset();
    analysisFacts_.reset();
    rebuild();
    endResetModel();
}

void StreamStatisticsModel::rebuild() {
    root_ = std::make_unique<StatisticsNode>();
    // Only when neither the stream info nor a document is present does the placeholder stand
    // alone.
    if (!streamInfo_.has_value() && !analysis_) {
        root_->add(kNoProjectText, {}, {});
        return;
    }
    // Sections are added in this fixed order, so their row numbers under the root stay the same.
    const Sources sources{streamInfo_, pictures_.size(), decodedTypeCounts_,
                          analysis_.get(), analysisFacts_.get()};
    addStreamSection(*root_, sources);
    addFramesSection(*root_, sources);
    addBitstreamIndexSection(*root_, sources);
    addQpSection(*root_, sources);
    addCodingToolsSection(*root_, sources);
    addStructureSummarySection(*root_, sources);
    addSyntaxBitAllocationSection(*root_);
}

StreamStatisticsModel::StatisticsNode* StreamStatisticsModel::nodeOf(const QModelIndex& index) const {
    // An invalid index stands for the root; a valid one carries a node of the current tree.
    return index.isValid() ? static_cast<StatisticsNode*>(index.internalPointer()) : root_.get();
}

QModelIndex StreamStatisticsModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) {
        return {};
    }
    const StatisticsNode* parentNode = nodeOf(parent);
    // A row beyond the parent's children yields an invalid index.
    if (parentNode == nullptr || static_cast<std::size_t>(row) >= parentNode->children.size()) {
        return {};
    }
    return createIndex(row, column, parentNode->children[static_cast<std::size_t>(row)].get());
}

QModelIndex StreamStatisticsModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) {
        return {};
    }
    const StatisticsNode* node = nodeOf(index);
    // Top-level sections have the root as parent, which Qt expects as an invalid index.
    if (node == nullptr || node->parent == nullptr || node->parent == root_.get()) {
        return {};
    }
    // A parent index always uses column 0, the column that carries children.
    return createIndex(node->parent->row, 0, node->parent);
}

int StreamStatisticsModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, as Qt's tree views expect.
    if (parent.column() > 0) {
        return 0;
    }
    const StatisticsNode* node = nodeOf(parent);
    return node != nullptr ? static_cast<int>(node->children.size()) : 0;
}

int StreamStatisticsModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant StreamStatisticsModel::data(const QModelIndex& index, int role) const {
    // The root itself is never shown, so an invalid index gets no data.
    const StatisticsNode* node = index.isValid() ? nodeOf(index) : nullptr;
    if (node == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0: return node->name;
        case 1: return node->value;
        case 2: return node->percentText;
        case 3: return node->status;
        default: return {};
        }
    case Qt::TextAlignmentRole:
        // Only the value column is right-aligned.
        return index.column() == 1 ? QVariant(static_cast<int>(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case kPercentPermilleRole:
        // Tenths of a percent, cut toward zero. Example: 33.35% gives 333.
        return node->percent.has_value() ? QVariant(static_cast<int>(*node->percent * 10.0)) : QVariant();
    default:
        return {};
    }
}

QVariant StreamStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers are given; vertical headers and other roles get nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) {
        return {};
    }
    return QString::fromLatin1(kHeaders[static_cast<std::size_t>(section)]);
}

}  // namespace vexilo
