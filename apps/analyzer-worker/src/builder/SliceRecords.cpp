/*
 * Turns observer events about slices, and the records that hang off each slice, into entries of
 * the analysis document. handleSlice registers each slice in slicesByIdentity_ with its position
 * in document_.slices. The reference-set, reference-list, DPB and reference-state handlers look up
 * their parent through sliceOf and fail when it is absent, so a slice's event must come before
 * those of its children. Each record's stable id is derived from its parent's id, its kind and a
 * per-kind key. When claimIdentity refuses that id, the event is dropped but the build goes on.
 * Picture output events fill summaries found by picture identity, and lifecycle updates find them
 * by display index.
 */
#include "builder/BuilderCodes.h"
#include "builder/BuilderValues.h"
#include "builder/DocumentBuilder.h"

namespace vexilo::analyzer {
namespace {

namespace codes = builder_codes;

// Inclusive bounds handed to optionalInRange for the header fields and entry indices below.
constexpr std::uint8_t kMaxRpsEntryIndex = 31;
constexpr std::uint8_t kMaxDpbSlot = 31;
constexpr std::uint8_t kMaxReferenceListIndex = 15;
constexpr std::uint16_t kMaxPpsId = 63;
constexpr std::int16_t kMinSliceQp = -48;
constexpr std::int16_t kMaxSliceQp = 51;

// Any overlap counts: with a multi-bit `bit` argument this is true when at least one of those bits
// is set, not all of them.
constexpr bool hasBit(std::uint64_t mask, std::uint64_t bit) noexcept
{
    return (mask & bit) != 0;
}

// Keeps bits 0 to 7 only, so 0x1234 becomes 0x34 before any range check.
std::uint8_t lowByte(std::uint32_t value) noexcept
{
    return static_cast<std::uint8_t>(value & 0xFFu);
}

}  // namespace

// Adds one SliceInfo per accepted slice event, copying only the fields whose presence bit is set.
bool DocumentBuilder::handleSlice(const ObserverEventRecord& record)
{
    const auto nal = nalByIdentity_.find(record.nalIdentity);
    // Both identities must be nonzero and the NAL unit must already be indexed, so the NAL unit's
    // event has to precede its slices.
    if (record.sliceIdentity == 0 || record.nalIdentity == 0 || nal == nalByIdentity_.end()) {
        return fail(codes::kSliceIdentity, codes::kSliceIdentityMessage);
    }
    // The key is the observer's slice identity under the parent NAL unit's stable id.
    const analysis::StableId id = deriveStableId(nal->second, ObjectKind::Slice, record.sliceIdentity);
    // A refused identity skips the event but still returns true, so the build continues.
    if (!claimIdentity(id, "slices")) {
        return true;
    }
    const VexiloObserverSliceEvent& event = record.payload.slice;
    // Mask B gates the picture-level fields and mask A the header syntax fields; a field whose bit
    // is clear keeps its default in SliceInfo.
    const std::uint64_t a = event.presentMaskA;
    const std::uint64_t b = event.presentMaskB;
    analysis::SliceInfo slice;
    slice.id = id;
    slice.parentNalUnitId = nal->second;
    slice.parseStatus = parseStatusOf(event.parseStatus);
    slice.parserErrorCode = optionalNegative(event.parserErrorCode);
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_PICTURE_IDENTITY)) {
        slice.pictureId = record.pictureIdentity;
        // Picture identities count from 1 while decode indices count from 0: identity 1 gives
        // decode index 0.
        slice.decodeIndex = static_cast<std::int64_t>(record.pictureIdentity - 1);
    }
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_SLICE_TYPE)) slice.type = sliceTypeOf(event.sliceType);
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_FIRST_CTU_ADDRESS)) slice.firstCtuAddress = event.firstCtuAddress;
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_POC)) slice.poc = event.poc;
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_SLICE_QP))
        slice.sliceQp = optionalInRange<std::int16_t>(low16(event.sliceQp), kMinSliceQp, kMaxSliceQp);
    if (hasBit(b, VEXILO_OBSERVER_SLICE_B_TILE_ID)) slice.tileId = event.tileId;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_FIRST_SLICE_SEGMENT_IN_PIC))
        slice.firstSliceSegmentInPic = event.firstSliceSegmentInPic != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_NO_OUTPUT_OF_PRIOR_PICS))
        slice.noOutputOfPriorPics = event.noOutputOfPriorPics != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_PPS_ID))
        slice.ppsId = optionalInRange<std::uint16_t>(event.ppsId & 0xFFFFu, std::uint16_t{0}, kMaxPpsId);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_DEPENDENT_SLICE_SEGMENT))
        slice.dependentSliceSegment = event.dependentSliceSegment != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SLICE_SEGMENT_ADDRESS)) slice.sliceSegmentAddress = event.sliceSegmentAddress;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SIGNALED_SLICE_TYPE)) slice.signaledType = sliceTypeOf(event.signaledSliceType);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SLICE_PIC_OUTPUT)) slice.slicePicOutput = event.slicePicOutput != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SLICE_PIC_ORDER_CNT_LSB)) slice.slicePicOrderCntLsb = event.slicePicOrderCntLsb;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_SPS))
        slice.shortTermRefPicSetSps = event.shortTermRefPicSetSps != 0;
    // A negative index is treated as absent, and only a non-negative one is cast to unsigned.
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SHORT_TERM_REF_PIC_SET_IDX) && event.shortTermRefPicSetIdx >= 0)
        slice.shortTermRefPicSetIdx = static_cast<std::uint32_t>(event.shortTermRefPicSetIdx);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_ACTIVE_OVERRIDE))
        slice.numRefIdxActiveOverride = event.numRefIdxActiveOverride != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L0_ACTIVE))
        slice.numRefIdxL0Active = optionalInRange<std::uint8_t>(lowByte(event.numRefIdxL0Active), std::uint8_t{0},
                                                                kMaxReferenceListIndex);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_NUM_REF_IDX_L1_ACTIVE))
        slice.numRefIdxL1Active = optionalInRange<std::uint8_t>(lowByte(event.numRefIdxL1Active), std::uint8_t{0},
                                                                kMaxReferenceListIndex);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L0))
        slice.refPicListModificationL0 = event.refPicListModificationL0 != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_REF_PIC_LIST_MODIFICATION_L1))
        slice.refPicListModificationL1 = event.refPicListModificationL1 != 0;
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_SLICE_QP_DELTA)) slice.sliceQpDelta = low16(event.sliceQpDelta);
    if (hasBit(a, VEXILO_OBSERVER_SLICE_A_NUM_ENTRY_POINT_OFFSETS)) slice.numEntryPointOffsets = event.numEntryPointOffsets;
    // Called only when the picture identity bit was set; ppsId may still be empty here.
    if (slice.pictureId) {
        notePictureFormat(*slice.pictureId, slice.ppsId);
    }
    // Runs for every slice, including one whose ppsId was absent or out of range.
    takeActiveSpsOfSlice(slice.ppsId);
    // size() is taken before push_back, so it equals the index the slice will occupy;
    // handleReferenceState indexes document_.slices with it. emplace leaves an existing entry for
    // the same identity unchanged.
    slicesByIdentity_.emplace(record.sliceIdentity, SliceEntry{document_.slices.size(), id});
    document_.slices.push_back(std::move(slice));
    return true;
}

bool DocumentBuilder::handleShortTermRps(const ObserverEventRecord& record)
{
    const SliceEntry* slice = sliceOf(record.sliceIdentity);
    if (slice == nullptr) {
        return fail(codes::kRpsIdentity, codes::kShortTermRpsIdentityMessage);
    }
    const VexiloObserverShortTermRpsEvent& event = record.payload.shortTermRps;
    // The raw entryIndex goes into the id key, while the stored field is range-checked separately,
    // so an out-of-range index still gets a distinct id.
    const analysis::StableId id = deriveStableId(slice->id, ObjectKind::ShortTermRpsEntry, event.entryIndex);
    if (!claimIdentity(id, "shortTermReferencePictures")) {
        return true;
    }
    analysis::ShortTermReferencePictureEntry entry;
    entry.id = id;
    entry.parentSliceId = slice->id;
    // Checked against 0 to 31.
    entry.entryIndex = optionalInRange<std::uint8_t>(event.entryIndex, std::uint8_t{0}, kMaxRpsEntryIndex);
    entry.deltaPoc = event.deltaPoc;
    entry.poc = event.poc;
    entry.used = event.used != 0;
    entry.negative = event.negative != 0;
    entry.deltaPocOrigin = valueOriginOf(event.deltaPocOrigin);
    entry.usedOrigin = valueOriginOf(event.usedOrigin);
    document_.shortTermReferencePictures.push_back(std::move(entry));
    return true;
}

bool DocumentBuilder::handleLongTermRps(const ObserverEventRecord& record)
{
    const SliceEntry* slice = sliceOf(record.sliceIdentity);
    if (slice == nullptr) {
        return fail(codes::kRpsIdentity, codes::kLongTermRpsIdentityMessage);
    }
    const VexiloObserverLongTermRpsEvent& event = record.payload.longTermRps;
    const analysis::StableId id = deriveStableId(slice->id, ObjectKind::LongTermRpsEntry, event.entryIndex);
    if (!claimIdentity(id, "longTermReferencePictures")) {
        return true;
    }
    analysis::LongTermReferencePictureEntry entry;
    entry.id = id;
    entry.parentSliceId = slice->id;
    entry.entryIndex = optionalInRange<std::uint8_t>(event.entryIndex, std::uint8_t{0}, kMaxRpsEntryIndex);
    entry.pocLsb = event.pocLsb;
    entry.poc = event.poc;
    entry.used = event.used != 0;
    entry.deltaPocMsbPresent = event.deltaPocMsbPresent != 0;
    // The MSB cycle is copied only when its presence flag is set, so the field otherwise stays
    // empty.
    if (event.deltaPocMsbPresent != 0) {
        entry.deltaPocMsbCycle = event.deltaPocMsbCycle;
    }
    entry.origin = valueOriginOf(event.origin);
    document_.longTermReferencePictures.push_back(std::move(entry));
    return true;
}

bool DocumentBuilder::handleReferenceList(const ObserverEventRecord& record)
{
    const SliceEntry* slice = sliceOf(record.sliceIdentity);
    if (slice == nullptr) {
        return fail(codes::kRplIdentity, codes::kRplIdentityMessage);
    }
    const VexiloObserverReferenceListEvent& event = record.payload.referenceList;
    // List number in the high 32 bits and index in the low ones: list 1, index 2 gives
    // 0x0000000100000002.
    const std::uint64_t key = (std::uint64_t{event.list} << 32) | event.listIndex;
    const analysis::StableId id = deriveStableId(slice->id, ObjectKind::ReferenceListEntry, key);
    if (!claimIdentity(id, "referencePictures")) {
        return true;
    }
    analysis::ReferencePictureEntry entry;
    entry.id = id;
    entry.parentSliceId = slice->id;
    entry.list = referenceListOf(event.list);
    entry.listIndex = optionalInRange<std::uint8_t>(event.listIndex, std::uint8_t{0}, kMaxReferenceListIndex);
    // A target of 0 leaves targetPictureId empty.
    if (event.targetPictureId != 0) {
        entry.targetPictureId = event.targetPictureId;
    }
    entry.poc = event.poc;
    entry.longTerm = event.longTerm != 0;
    entry.status = referenceStatusOf(event.status);
    // Origin is always Derived for these entries, unlike the RPS entries, which take it from the
    // event.
    entry.origin = analysis::ValueOrigin::Derived;
    document_.referencePictures.push_back(std::move(entry));
    return true;
}

bool DocumentBuilder::handleDpbEntry(const ObserverEventRecord& record)
{
    const SliceEntry* slice = sliceOf(record.sliceIdentity);
    if (slice == nullptr) {
        return fail(codes::kDpbIdentity, codes::kDpbIdentityMessage);
    }
    const VexiloObserverDpbEntryEvent& event = record.payload.dpbEntry;
    // Keyed by slot, so each slot of a slice's snapshot gets its own id.
    const analysis::StableId id = deriveStableId(slice->id, ObjectKind::DpbSnapshotEntry, event.slot);
    if (!claimIdentity(id, "dpbSnapshotEntries")) {
        return true;
    }
    analysis::DpbSnapshotEntry entry;
    entry.id = id;
    entry.parentSliceId = slice->id;
    entry.slot = optionalInRange<std::uint8_t>(event.slot, std::uint8_t{0}, kMaxDpbSlot);
    if (event.pictureId != 0) {
        entry.pictureId = event.pictureId;
    }
    // The event's POC is narrowed to 32 bits.
    entry.poc = static_cast<std::int32_t>(event.poc);
    // Each flag is one bit of frameFlags, tested independently of the others.
    entry.output = hasBit(event.frameFlags, VEXILO_OBSERVER_DPB_OUTPUT);
    entry.shortTermReference = hasBit(event.frameFlags, VEXILO_OBSERVER_DPB_SHORT_TERM_REFERENCE);
    entry.longTermReference = hasBit(event.frameFlags, VEXILO_OBSERVER_DPB_LONG_TERM_REFERENCE);
    entry.frameFlag3 = hasBit(event.frameFlags, VEXILO_OBSERVER_DPB_FRAME_FLAG_3);
    entry.frameFlag4 = hasBit(event.frameFlags, VEXILO_OBSERVER_DPB_FRAME_FLAG_4);
    entry.status = referenceStatusOf(event.status);
    entry.origin = analysis::ValueOrigin::Derived;
    document_.dpbSnapshotEntries.push_back(std::move(entry));
    return true;
}

bool DocumentBuilder::handleReferenceState(const ObserverEventRecord& record)
{
    const SliceEntry* entry = sliceOf(record.sliceIdentity);
    if (entry == nullptr) {
        return fail(codes::kReferenceStateIdentity, codes::kReferenceStateIdentityMessage);
    }
    const VexiloObserverReferenceStateEvent& event = record.payload.referenceState;
    // Updates the slice already stored at its recorded position instead of adding a record; a
    // later event for the same slice overwrites these counts.
    analysis::SliceInfo& slice = document_.slices[entry->position];
    slice.referenceStateStatus = parseStatusOf(event.status);
    slice.referenceStateErrorCode = optionalNegative(event.errorCode);
    slice.shortTermRpsCount = event.shortTermRpsCount;
    slice.longTermRpsCount = event.longTermRpsCount;
    slice.refPicListL0Count = event.refPicListL0Count;
    slice.refPicListL1Count = event.refPicListL1Count;
    slice.dpbEntryCount = event.dpbEntryCount;
    return true;
}

bool DocumentBuilder::handlePictureOutput(const ObserverEventRecord& record)
{
    // Picture identity 0 and a negative display index are rejected before any lookup.
    if (record.pictureIdentity == 0 || record.displayIndex < 0) {
        return fail(codes::kPictureIdentity, codes::kPictureIdentityMessage);
    }
    analysis::PictureAnalysisSummary* picture = pictureOf(record.pictureIdentity);
    if (picture == nullptr) {
        return fail(codes::kPictureIdentity, codes::kPictureNotIndexedMessage);
    }
    const VexiloObserverPictureOutputEvent& event = record.payload.pictureOutput;
    picture->displayIndex = record.displayIndex;
    // A negative decode index is stored as empty.
    picture->decodeIndex = event.decodeIndex >= 0 ? std::optional<std::int64_t>(event.decodeIndex) : std::nullopt;
    picture->pts = optionalTimestamp(record.pts);
    picture->dts = optionalTimestamp(record.dts);
    picture->poc = event.poc;
    picture->pictureType = pictureTypeOf(record.pictureType);
    // Width and height are overwritten only when optionalDimension yields a value, so dimensions
    // known from earlier events survive.
    if (const auto width = optionalDimension(record.width)) picture->width = width;
    if (const auto height = optionalDimension(record.height)) picture->height = height;
    return true;
}

bool DocumentBuilder::handlePictureLifecycleUpdate(const ObserverEventRecord& record)
{
    // Fails when no picture is indexed under this display index.
    const auto found = picturesByDisplayIndex_.find(record.displayIndex);
    if (found == picturesByDisplayIndex_.end()) {
        return fail(codes::kPictureOutputOrder, codes::kPictureOutputOrderMessage);
    }
    analysis::PictureAnalysisSummary& picture = document_.pictures[found->second];
    // Timestamps and picture type are always replaced, even with empty values, unlike width and
    // height.
    picture.pts = optionalTimestamp(record.pts);
    picture.dts = optionalTimestamp(record.dts);
    picture.pictureType = pictureTypeOf(record.pictureType);
    if (const auto width = optionalDimension(record.width)) picture.width = width;
    if (const auto height = optionalDimension(record.height)) picture.height = height;
    return true;
}

}  // namespace vexilo::analyzer
