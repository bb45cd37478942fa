/*
 * Turns each parameter-set event into an entry of document_.parameterSets and attaches VPS
 * layer-set events to their VPS. handleParameterSet first makes sure the event sits in a NAL unit
 * of the matching type, creating a synthetic one and an extradata issue otherwise. It then records
 * format and SEI HRD context, derives a stable id, and fills the fields common to every kind
 * before the VPS, SPS or PPS-specific parts. handleVpsLayerSet must run after the VPS it belongs
 * to has been stored from the same NAL unit, since it searches the stored entries for its owner.
 */
#include "builder/BuilderCodes.h"
#include "builder/BuilderValues.h"
#include "builder/DocumentBuilder.h"
#include "builder/ParameterSetSyntax.h"

#include <algorithm>

namespace vexilo::analyzer {
namespace {

namespace codes = builder_codes;
using analysis::ParameterSetKind;
using Event = VexiloObserverParameterSetEvent;

constexpr std::uint32_t kVpsNalUnitType = 32;
// PPS ids may go up to 63; VPS and SPS ids share the lower bound of 15 below.
constexpr std::uint16_t kMaxPpsId = 63;
constexpr std::uint16_t kMaxVpsSpsId = 15;
constexpr std::uint8_t kMinLog2CtuSize = 4;
constexpr std::uint8_t kMaxLog2CtuSize = 6;
constexpr std::uint8_t kMaxProfileIdc = 31;
constexpr std::uint8_t kMaxProfileSpace = 3;
constexpr std::uint8_t kMaxChromaFormatIdc = 3;
constexpr std::uint8_t kMaxSubLayers = 7;
constexpr std::uint8_t kMaxVpsLayers = 64;
constexpr std::uint8_t kMaxLayerId = 63;
constexpr std::uint16_t kMaxVpsLayerSets = 1024;
constexpr std::uint16_t kMaxTileCount = 65535;
// Cap on how many layer sets handleVpsLayerSet keeps per VPS; sets past this count are dropped
// with an issue.
constexpr std::size_t kMaxExplicitLayerSets = 1023;

bool hasFlag(const Event& event, std::uint32_t bit)
{
    return (event.flags & bit) != 0;
}

// Narrows a 32-bit event value to a byte through optionalInRange with inclusive bounds low and
// high.
std::optional<std::uint8_t> byteInRange(std::uint32_t value, std::uint8_t low, std::uint8_t high)
{
    return optionalInRange<std::uint8_t>(value, low, high);
}

// The general entry always reports profile and level as present, since the general
// profile_tier_level part has no presence flags. Only the low 16 bits of the constraint flags and
// their presence mask are kept.
analysis::ProfileTierLevelInfo generalProfileTierLevel(const Event& event)
{
    analysis::ProfileTierLevelInfo entry;
    entry.profilePresentFlag = true;
    entry.levelPresentFlag = true;
    entry.profileSpace = byteInRange(event.generalProfileSpace, 0, kMaxProfileSpace);
    entry.tierFlag = event.generalTierFlag != 0;
    entry.profileIdc = byteInRange(event.profileIdc, 0, kMaxProfileIdc);
    entry.profileCompatibilityFlags = event.generalProfileCompatibilityFlags;
    analysis::setProfileConstraintFlags(entry, static_cast<std::uint16_t>(event.generalConstraintFlags & 0xFFFFu),
                                        static_cast<std::uint16_t>(event.generalConstraintPresence & 0xFFFFu));
    // Unlike the record-level levelIdc, which requires at least 1, this entry accepts 0.
    entry.levelIdc = byteInRange(event.levelIdc, 0, 255);
    return entry;
}

// Bit i of the sub-layer presence masks says whether sub-layer i carried profile or level data.
// Fields of an absent part keep their defaults.
analysis::ProfileTierLevelInfo subLayerProfileTierLevel(const Event& event, std::size_t i)
{
    analysis::ProfileTierLevelInfo entry;
    entry.subLayerId = static_cast<std::uint8_t>(i);
    entry.profilePresentFlag = ((event.subLayerProfilePresentMask >> i) & 1u) != 0;
    entry.levelPresentFlag = ((event.subLayerLevelPresentMask >> i) & 1u) != 0;
    if (entry.profilePresentFlag) {
        entry.profileSpace = byteInRange(event.subLayerProfileSpace[i], 0, kMaxProfileSpace);
        entry.tierFlag = event.subLayerTierFlag[i] != 0;
        entry.profileIdc = byteInRange(event.subLayerProfileIdc[i], 0, kMaxProfileIdc);
        entry.profileCompatibilityFlags = event.subLayerProfileCompatibilityFlags[i];
        analysis::setProfileConstraintFlags(
            entry, static_cast<std::uint16_t>(event.subLayerConstraintFlags[i] & 0xFFFFu),
            static_cast<std::uint16_t>(event.subLayerConstraintPresence[i] & 0xFFFFu));
    }
    if (entry.levelPresentFlag) {
        entry.levelIdc = byteInRange(event.subLayerLevelIdc[i], 0, 255);
    }
    return entry;
}

// Writes the general entry, then one entry per lower sub-layer, maxSubLayers minus 1 in all. For
// example, maxSubLayers 3 gives the general entry plus sub-layers 0 and 1. An empty maxSubLayers
// gives the general entry only.
void fillProfileTierLevels(const Event& event, analysis::ParameterSetInfo& record)
{
    record.profileTierLevels.push_back(generalProfileTierLevel(event));
    const std::size_t subLayers = record.maxSubLayers.value_or(0);
    for (std::size_t i = 0; i + 1 < subLayers; ++i) {
        record.profileTierLevels.push_back(subLayerProfileTierLevel(event, i));
    }
}

// With ordering info present, every sub-layer gets an entry. Otherwise only the highest one does:
// maxSubLayers 3 visits index 2 alone.
void fillVpsSubLayerOrdering(const Event& event, analysis::ParameterSetInfo& record)
{
    const std::size_t subLayers = record.maxSubLayers.value_or(0);
    if (subLayers == 0) {
        return;
    }
    const bool orderingPresent = event.vpsSubLayerOrderingInfoPresent != 0;
    for (std::size_t i = orderingPresent ? 0 : subLayers - 1; i < subLayers; ++i) {
        const std::uint32_t buffering = event.vpsMaxDecPicBufferingPlus1[i];
        // A buffering value of 0 cannot be decoded from its plus-one form, so that index is left
        // out instead of wrapping to a huge minus-one value.
        if (buffering == 0) {
            continue;
        }
        record.vpsSubLayerOrdering.push_back(analysis::VpsSubLayerOrderingInfo{
            static_cast<std::uint8_t>(i), buffering - 1, event.vpsMaxNumReorderPics[i],
            event.vpsMaxLatencyIncreasePlus1[i]});
    }
}

void fillVpsDetail(const Event& event, analysis::ParameterSetInfo& record)
{
    record.vpsBaseLayerInternal = hasFlag(event, VEXILO_OBSERVER_PS_VPS_BASE_LAYER_INTERNAL);
    record.vpsBaseLayerAvailable = hasFlag(event, VEXILO_OBSERVER_PS_VPS_BASE_LAYER_AVAILABLE);
    record.vpsMaxLayers = byteInRange(event.vpsLayerCount, 1, kMaxVpsLayers);
    record.vpsSubLayerOrderingInfoPresent = event.vpsSubLayerOrderingInfoPresent != 0;
    fillVpsSubLayerOrdering(event, record);
    record.vpsMaxLayerId = byteInRange(event.vpsMaxLayerId, 0, kMaxLayerId);
    record.vpsNumLayerSets = optionalInRange<std::uint16_t>(event.vpsNumLayerSets, std::uint16_t{1}, kMaxVpsLayerSets);
    const bool timing = event.vpsTimingInfoPresent != 0;
    record.vpsTimingInfoPresent = timing;
    if (timing) {
        record.vpsNumUnitsInTick = event.vpsNumUnitsInTick;
        record.vpsTimeScale = event.vpsTimeScale;
        const bool proportional = event.vpsPocProportionalToTiming != 0;
        record.vpsPocProportionalToTiming = proportional;
        if (proportional) {
            record.vpsNumTicksPocDiffOne = event.vpsNumTicksPocDiffOneMinus1;
        }
        // vps_num_hrd_parameters lives inside the timing information.
        record.vpsNumHrdParameters = event.vpsNumHrdParameters;
    }
    record.vpsExtension = event.vpsExtension != 0;
}

// Chooses the upper id bound by kind: 63 for a PPS, 15 for a VPS or SPS.
std::optional<std::uint16_t> parameterSetIdOf(ParameterSetKind kind, std::uint32_t id)
{
    const std::uint16_t highest = kind == ParameterSetKind::Pps ? kMaxPpsId : kMaxVpsSpsId;
    return optionalInRange<std::uint16_t>(id, std::uint16_t{0}, highest);
}

// A VPS refers to no other parameter set, and the sentinel means the event carried no reference.
// Otherwise the reference is a VPS or SPS id, so it is bounded by 15.
std::optional<std::uint16_t> referencedIdOf(ParameterSetKind kind, std::uint32_t id)
{
    if (kind == ParameterSetKind::Vps || id == VEXILO_OBSERVER_NO_PARAMETER_SET_ID) {
        return std::nullopt;
    }
    return optionalInRange<std::uint16_t>(id, std::uint16_t{0}, kMaxVpsSpsId);
}

}  // namespace

bool DocumentBuilder::handleParameterSet(const ObserverEventRecord& record)
{
    const Event& event = record.payload.parameterSet;
    // Maps the event kind onto an HEVC NAL unit type by its distance from the VPS event kind. The
    // VPS kind gives 32, the next kind 33, the one after 34.
    const std::uint32_t expectedNalType = kVpsNalUnitType + (record.kind - VEXILO_OBSERVER_EVENT_VPS);
    // Parameter sets that arrive outside a matching NAL unit, as when taken from extradata, get a
    // synthetic NAL unit keyed by kind and id. This keeps the parent id used below valid.
    if (!currentNal_ || currentNal_->nalUnitType != expectedNalType) {
        ensureSyntheticNal(composeKey32(event.parameterSetKind, event.parameterSetId), expectedNalType,
                           event.contentHash);
        issues_.appendAnalyzerIssue(codes::kExtradataParameterSet, codes::kExtradataParameterSetMessage,
                                    "parameterSetKind=" + std::to_string(event.parameterSetKind) +
                                        "; parameterSetId=" + std::to_string(event.parameterSetId));
    }
    noteParameterSetFormat(event);
    // Runs before the identity claim, so an SPS whose entry is skipped as a repeat still replaces
    // the HRD context stored under its id.
    noteSeiHrdContext(event);
    // Kind in the high 32 bits and id in the low 32 bits, so an SPS and a PPS with the same id
    // give different keys.
    const std::uint64_t key = (std::uint64_t{event.parameterSetKind} << 32) | event.parameterSetId;
    const analysis::StableId id =
        deriveStableId(currentNal_->id, ObjectKind::ParameterSet, key, nextChildOfCurrentNal());
    // An id already claimed means this parameter set was recorded before. The event is still
    // reported as handled, and no second entry is added.
    if (!claimIdentity(id, "parameterSets")) {
        return true;
    }
    analysis::ParameterSetInfo ps;
    ps.id = id;
    ps.parentNalUnitId = currentNal_->id;
    ps.kind = parameterSetKindOf(event.parameterSetKind);
    ps.parameterSetId = parameterSetIdOf(ps.kind, event.parameterSetId);
    ps.profile = profileOf(event.profileIdc, event.bitDepthLuma);
    ps.width = optionalDimension(event.width);
    ps.height = optionalDimension(event.height);
    ps.bitDepth = optionalBitDepth(event.bitDepthLuma);
    ps.log2CtuSize = byteInRange(event.log2CtuSize, kMinLog2CtuSize, kMaxLog2CtuSize);
    // Record-level profile and level require at least 1, unlike the profile_tier_level entries,
    // which accept 0.
    ps.profileIdc = byteInRange(event.profileIdc, 1, kMaxProfileIdc);
    ps.levelIdc = byteInRange(event.levelIdc, 1, 255);
    ps.chromaBitDepth = optionalBitDepth(event.bitDepthChroma);
    ps.contentHash = fnv1a64Fingerprint(event.contentHash);
    ps.referencedParameterSetId = referencedIdOf(ps.kind, event.referencedParameterSetId);
    ps.maxSubLayers = byteInRange(event.maxSubLayers, 1, kMaxSubLayers);

    const bool isVps = ps.kind == ParameterSetKind::Vps;
    const bool isSps = ps.kind == ParameterSetKind::Sps;
    const bool isPps = ps.kind == ParameterSetKind::Pps;
    if (isSps) {
        ps.chromaFormatIdc = byteInRange(event.chromaFormatIdc, 0, kMaxChromaFormatIdc);
        ps.numShortTermRefPicSets = event.numShortTermRefPicSets;
        ps.sampleAdaptiveOffsetEnabled = hasFlag(event, VEXILO_OBSERVER_PS_SAMPLE_ADAPTIVE_OFFSET_ENABLED);
        ps.temporalMvpEnabled = hasFlag(event, VEXILO_OBSERVER_PS_TEMPORAL_MVP_ENABLED);
    }
    if (isVps || isSps) {
        ps.temporalIdNesting = hasFlag(event, VEXILO_OBSERVER_PS_TEMPORAL_ID_NESTING);
    }
    if (isPps) {
        ps.tilesEnabled = hasFlag(event, VEXILO_OBSERVER_PS_TILES_ENABLED);
        ps.entropyCodingSyncEnabled = hasFlag(event, VEXILO_OBSERVER_PS_ENTROPY_CODING_SYNC_ENABLED);
        ps.numTileColumns = optionalInRange<std::uint16_t>(event.numTileColumns, std::uint16_t{1}, kMaxTileCount);
        ps.numTileRows = optionalInRange<std::uint16_t>(event.numTileRows, std::uint16_t{1}, kMaxTileCount);
        ps.dependentSliceSegmentsEnabled = hasFlag(event, VEXILO_OBSERVER_PS_DEPENDENT_SLICE_SEGMENTS_ENABLED);
        ps.outputFlagPresent = hasFlag(event, VEXILO_OBSERVER_PS_OUTPUT_FLAG_PRESENT);
        // PPS syntax elements are written here, and SPS ones only after the profile tier levels,
        // both into ps.syntaxElements.
        appendPpsSyntaxElements(event, ps.syntaxElements);
    }
    if (isVps) {
        fillVpsDetail(event, ps);
    }
    if (isVps || isSps) {
        fillProfileTierLevels(event, ps);
    }
    if (isSps) {
        appendSpsSyntaxElements(event, ps.syntaxElements);
    }
    document_.parameterSets.push_back(std::move(ps));
    return true;
}

bool DocumentBuilder::handleVpsLayerSet(const ObserverEventRecord& record)
{
    const VexiloObserverVpsLayerSetEvent& event = record.payload.vpsLayerSet;
    // A layer set needs a current NAL unit and an index and highest layer id inside the observer's
    // limits. Otherwise handling fails rather than dropping the set.
    if (!currentNal_ || event.layerSetIndex < VEXILO_OBSERVER_LAYER_SET_INDEX_MIN ||
        event.layerSetIndex > VEXILO_OBSERVER_LAYER_SET_INDEX_MAX || event.maxLayerId > VEXILO_OBSERVER_LAYER_ID_MAX) {
        return fail(codes::kVpsLayerSetIdentity, codes::kVpsLayerSetIdentityMessage);
    }
    // Searches from the back so the most recently stored VPS with this id in the current NAL unit
    // owns the set.
    const auto owner = std::find_if(document_.parameterSets.rbegin(), document_.parameterSets.rend(),
                                    [&](const analysis::ParameterSetInfo& ps) {
                                        return ps.kind == ParameterSetKind::Vps &&
                                               ps.parentNalUnitId == currentNal_->id && ps.parameterSetId &&
                                               *ps.parameterSetId == event.vpsId;
                                    });
    if (owner == document_.parameterSets.rend()) {
        return fail(codes::kVpsLayerSetParent, codes::kVpsLayerSetParentMessage);
    }
    const auto layerSetId = static_cast<std::uint16_t>(event.layerSetIndex);
    const bool repeated = std::any_of(owner->vpsLayerSets.begin(), owner->vpsLayerSets.end(),
                                      [&](const analysis::VpsLayerSetInfo& set) { return set.layerSetId == layerSetId; });
    // vpsNumLayerSets counts sets from index 0, so a count of 4 allows indices 0 to 3.
    const bool beyondCount = owner->vpsNumLayerSets && layerSetId >= *owner->vpsNumLayerSets;
    // Rejects masks that include a layer above vpsMaxLayerId. With a maximum of 2, any bit from 3
    // upward is set when the mask shifted right by 3 is nonzero. The test is skipped at the
    // maximum of 63, which keeps the shift below 64.
    const bool beyondMaxLayer = owner->vpsMaxLayerId && *owner->vpsMaxLayerId < kMaxLayerId &&
                                (event.includedLayerMask >> (*owner->vpsMaxLayerId + 1)) != 0;
    // A repeated, out-of-count, over-range or over-cap set is dropped with an issue but still
    // counts as handled.
    if (repeated || beyondCount || beyondMaxLayer || owner->vpsLayerSets.size() >= kMaxExplicitLayerSets) {
        issues_.appendAnalyzerIssue(codes::kVpsLayerSetDropped, codes::kVpsLayerSetDroppedMessage,
                                    "layerSetId=" + std::to_string(layerSetId));
        return true;
    }
    owner->vpsLayerSets.push_back(analysis::VpsLayerSetInfo{layerSetId, event.includedLayerMask});
    return true;
}

}  // namespace vexilo::analyzer
