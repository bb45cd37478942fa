/*
 * Keeps the decoder's state between pictures. beginPicture, called for each picture's first slice
 * segment, derives the POC, decides whether a RASL picture is skipped, applies the reference
 * picture set to the 32 DPB slots, runs output and removal, and then inserts the current picture.
 * The reference pictures the current picture uses are kept in three Curr subsets, which rpsTarget
 * and buildRefPicLists read for the later slice segments of that picture. finishCurrentPicture
 * clears those subsets and marks the previous picture short-term when the next picture, an end of
 * sequence or a flush comes. bump collects output one lowest-POC picture at a time, and takeOutput
 * hands it out. resumeAt must be called before the first picture.
 */
#include "decoding_process.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace vexilo::hevc {

namespace {
// rpsTarget indexes currSubsets_ with an RpsSubset value cast to an index, so these positions must
// agree with that enum's order.
enum CurrSubsetIndex : std::size_t { kStCurrBefore = 0, kStCurrAfter = 1, kLtCurr = 2 };

// Saturates instead of wrapping. For example, INT32_MAX + 5 computed in 64 bits comes back as
// INT32_MAX.
std::int32_t clampToPoc(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
} // namespace

PictureStart DecodingProcess::beginPicture(const SliceSegmentHeader& header, const Sps& sps)
{
    // This must come first, so that the previous picture is marked short-term and the RPS below
    // can match it.
    finishCurrentPicture();
    PictureStart start;
    const std::uint32_t nalType = header.nal.nal_unit_type;
    start.NoRaslOutputFlag = noteIrapAssociation(nalType);
    // picOrderCntOf changes no state, so a skipped picture leaves prevTid0PicOrderCnt_ and the
    // resumed POC untouched.
    if (skipsRaslPicture(nalType, picOrderCntOf(header, sps, start.NoRaslOutputFlag))) {
        // A skipped picture uses up an identity only while skippedPicturesTakeIdentities_ holds.
        // resumeAt sets it, and any IRAP picture after the stream's first picture clears it.
        if (skippedPicturesTakeIdentities_) {
            ++decodedPictures_;
        }
        return start; // not decodable: its references precede the IRAP picture in decoding order
    }
    start.decoded = true;
    start.PicOrderCntVal = decodePicOrderCnt(header, sps, start.NoRaslOutputFlag);
    // The value is captured before it is cleared, because the output step below still needs it.
    const bool firstPictureInStream = firstPicture_;
    firstPicture_ = false;
    firstPictureAfterEndOfSequence_ = false;
    // Emptying the markings before the RPS means that none of this picture's RPS entries can
    // match. Every used entry becomes a generated picture.
    if (isIrap(nalType) && start.NoRaslOutputFlag) {
        for (DpbPicture& picture : dpb_) {
            picture.marking = ReferenceMarking::Unused;
        }
    }
    decodeReferencePictureSet(header, sps, start);
    // Only the stream's first decoded picture skips this step. Nothing has been inserted into the
    // DPB before it, because skipped and unread pictures never insert.
    if (!(isIrap(nalType) && start.NoRaslOutputFlag && firstPictureInStream)) {
        outputAndRemoval(header, sps, isIrap(nalType) && start.NoRaslOutputFlag);
    }
    // Pre-increment, so the first identity is 1; 0 stays reserved for generated pictures.
    start.pictureIdentity = ++decodedPictures_;
    // Insertion comes after output and removal, so the fullness test in outputAndRemoval does not
    // count the current picture.
    insertCurrentPicture(header, sps, start.pictureIdentity, start.PicOrderCntVal);
    return start;
}

void DecodingProcess::endOfSequence()
{
    // The current picture is first marked short-term and then, with every other picture, unused.
    // Pictures still waiting for output stay in the DPB.
    finishCurrentPicture();
    for (DpbPicture& picture : dpb_) {
        picture.marking = ReferenceMarking::Unused;
    }
    firstPictureAfterEndOfSequence_ = true;
    // Resetting the threshold lets the next IRAP picture set a new RASL skipping point.
    maxRandomAccessPoc_ = kNoRandomAccessPoint;
}

// The RASL pictures skipped are those FFmpeg's decoder skips, so that the pictures analysed are
// the pictures it puts out: from the first IRAP picture of the stream or after an end of
// sequence, if that is a CRA or BLA picture, the RASL pictures up to its POC, until a RASL
// picture that may be referenced comes after it. Where that IRAP picture was lost (a damaged
// stream), the RASL pictures after it are decoded from what the decoder has, as the RASL pictures
// of an IDR picture are.
bool DecodingProcess::skipsRaslPicture(std::uint32_t nalUnitType, std::int32_t picOrderCnt)
{
    // The threshold is set only by the first IRAP picture after a reset; later IRAP pictures leave
    // it alone.
    if (isIrap(nalUnitType) && maxRandomAccessPoc_ == kNoRandomAccessPoint) {
        if (isIdr(nalUnitType)) {
            // After an IDR picture, a RASL picture is skipped only if its POC equals the int32
            // minimum.
            maxRandomAccessPoc_ = std::numeric_limits<std::int32_t>::min();
        } else {
            // Example: a CRA at POC 16 makes a RASL picture at POC 12 skipped and one at POC 20
            // decoded.
            maxRandomAccessPoc_ = picOrderCnt;
        }
    }
    if (!isRasl(nalUnitType)) {
        return false;
    }
    if (picOrderCnt <= maxRandomAccessPoc_) {
        return true;
    }
    // A RASL_R picture above the threshold may be referenced, so from here on later RASL pictures
    // are decoded, not skipped.
    if (nalUnitType == RASL_R) {
        maxRandomAccessPoc_ = std::numeric_limits<std::int32_t>::min();
    }
    return false;
}

bool DecodingProcess::noteIrapAssociation(std::uint32_t nalUnitType)
{
    if (!isIrap(nalUnitType)) {
        return false;
    }
    // A CRA picture in the middle of a stream gets false; an IDR or BLA picture, or the first
    // picture overall or after an end of sequence, gets true.
    const bool NoRaslOutputFlag =
        isIdr(nalUnitType) || isBla(nalUnitType) || firstPicture_ || firstPictureAfterEndOfSequence_;
    // firstPicture_ is cleared only when a picture is decoded, so an IRAP picture that is skipped
    // or unread before it leaves the flag alone.
    if (!firstPicture_) {
        skippedPicturesTakeIdentities_ = false;
    }
    return NoRaslOutputFlag;
}

std::uint64_t DecodingProcess::reserveUnreadPicture(std::uint32_t nalUnitType)
{
    // The IRAP bookkeeping runs as it would for a readable picture, but the POC and the DPB are
    // left unchanged.
    noteIrapAssociation(nalUnitType);
    return ++decodedPictures_;
}

void DecodingProcess::finishCurrentPicture()
{
    // This does nothing when no picture is current, for example on the second endOfSequence in a
    // row.
    if (!currentSlot_) {
        return;
    }
    DpbPicture& picture = dpb_[*currentSlot_];
    picture.current = false;
    // 8.1.3: a decoded picture is a short-term reference until an RPS says otherwise.
    picture.marking = ReferenceMarking::ShortTerm;
    currentSlot_.reset();
    // After this, rpsTarget returns null for every subset until the next picture fills them.
    for (auto& subset : currSubsets_) {
        subset.clear();
    }
}

std::int32_t DecodingProcess::decodePicOrderCnt(const SliceSegmentHeader& header, const Sps& sps, bool NoRaslOutputFlag)
{
    const std::int32_t poc = picOrderCntOf(header, sps, NoRaslOutputFlag);
    // The resumed POC is used by one decoded picture only, the first after resumeAt.
    resumedPicOrderCnt_.reset();
    const std::uint32_t nalType = header.nal.nal_unit_type;
    // Only TemporalId 0 pictures that are not RASL, RADL or sub-layer non-reference become the
    // base for the next POC's MSB (8.3.1).
    if (header.nal.TemporalId() == 0 && !isRasl(nalType) && !isRadl(nalType) && !isSubLayerNonReference(nalType)) {
        prevTid0PicOrderCnt_ = poc;
    }
    return poc;
}

std::int32_t DecodingProcess::picOrderCntOf(const SliceSegmentHeader& header, const Sps& sps,
                                            bool NoRaslOutputFlag) const
{
    const std::uint32_t nalType = header.nal.nal_unit_type;
    const auto maxLsb = static_cast<std::int64_t>(sps.MaxPicOrderCntLsb);
    const auto lsb = static_cast<std::int64_t>(isIdr(nalType) ? 0U : header.slice_pic_order_cnt_lsb);
    std::int64_t msb = 0;
    // The masks rely on MaxPicOrderCntLsb being a power of two. Example: resumed POC 37 with
    // maxLsb 16 has LSB 5, so an IRAP picture with lsb 5 gets msb 32 and POC 37.
    if (resumedPicOrderCnt_ && isIrap(nalType) && (*resumedPicOrderCnt_ & (maxLsb - 1)) == lsb) {
        msb = static_cast<std::int64_t>(*resumedPicOrderCnt_) - lsb;
    } else if (!(isIrap(nalType) && NoRaslOutputFlag)) {
        const std::int64_t prevLsb = static_cast<std::int64_t>(prevTid0PicOrderCnt_) & (maxLsb - 1);
        const std::int64_t prevMsb = static_cast<std::int64_t>(prevTid0PicOrderCnt_) - prevLsb;
        // Example with maxLsb 16 and prevTid0 POC 30 (prevLsb 14, prevMsb 16): lsb 2 gives a
        // difference of 12, which is at least 8, so msb is 32 and the POC is 34.
        if (lsb < prevLsb && (prevLsb - lsb) >= maxLsb / 2) {
            msb = prevMsb + maxLsb;
        } else if (lsb > prevLsb && (lsb - prevLsb) > maxLsb / 2) {
            msb = prevMsb - maxLsb;
        } else {
            msb = prevMsb;
        }
    }
    return clampToPoc(msb + lsb);
}

void DecodingProcess::decodeReferencePictureSet(const SliceSegmentHeader& header, const Sps& sps, PictureStart& start)
{
    // The three steps share `kept`. A slot claimed by a long-term entry cannot be matched as
    // short-term, and each short-term match claims its slot, so two entries cannot share one.
    SlotFlags kept{};
    // Long-term entries first: a picture they name stops being a short-term candidate.
    const std::vector<LongTermCandidate> longTerm = matchLongTermEntries(header, sps, start, kept);
    const std::vector<ShortTermCandidate> shortTerm = matchShortTermEntries(header.stRps, start, kept);
    markReferencePictures(kept, longTerm);
    fillCurrSubsets(shortTerm, longTerm, start);
}

std::optional<std::uint32_t>
DecodingProcess::findReference(const std::function<bool(std::uint32_t slot, const DpbPicture&)>& matches) const
{
    // The lowest occupied slot that satisfies `matches` wins; empty slots are never passed to it.
    for (std::uint32_t slot = 0; slot < kDpbSlots; ++slot) {
        if (dpb_[slot].occupied && matches(slot, dpb_[slot])) {
            return slot;
        }
    }
    return std::nullopt;
}

std::vector<DecodingProcess::LongTermCandidate> DecodingProcess::matchLongTermEntries(const SliceSegmentHeader& header,
                                                                                      const Sps& sps,
                                                                                      PictureStart& start,
                                                                                      SlotFlags& kept)
{
    const std::int64_t poc = start.PicOrderCntVal;
    const auto maxLsb = static_cast<std::int64_t>(sps.MaxPicOrderCntLsb);
    std::vector<LongTermCandidate> candidates;
    for (const LongTermRefPic& lt : header.longTerm) {
        std::int64_t pocLt = lt.PocLsbLt;
        if (lt.delta_poc_msb_present_flag) {
            // Example: current POC 37, maxLsb 16, cycle 1 and PocLsbLt 3 give 3 + 37 − 16 − 5 =
            // 19.
            pocLt += poc - static_cast<std::int64_t>(lt.DeltaPocMsbCycleLt) * maxLsb - (poc & (maxLsb - 1));
        }
        LongTermCandidate candidate{pocLt, lt.UsedByCurrPicLt, std::nullopt};
        candidate.slot = findReference([&](std::uint32_t, const DpbPicture& picture) {
            // Without an MSB, only the LSBs of the DPB POCs are compared. Any marking but Unused
            // matches, so a short-term picture can be made long-term here.
            const std::int64_t value =
                lt.delta_poc_msb_present_flag ? picture.PicOrderCntVal : (picture.PicOrderCntVal & (maxLsb - 1));
            return picture.marking != ReferenceMarking::Unused && value == pocLt;
        });
        if (candidate.slot) {
            kept[*candidate.slot] = true;
        }
        LongTermRpsEntry entry;
        entry.pocLsb = lt.PocLsbLt;
        // When no picture matches and no MSB was sent, this POC is only the LSB value.
        entry.poc = clampToPoc(candidate.slot ? dpb_[*candidate.slot].PicOrderCntVal : pocLt);
        entry.used = lt.UsedByCurrPicLt;
        entry.delta_poc_msb_present_flag = lt.delta_poc_msb_present_flag;
        entry.delta_poc_msb_cycle_lt = lt.delta_poc_msb_cycle_lt;
        entry.fromSps = lt.fromSps;
        start.longTerm.push_back(entry);
        candidates.push_back(candidate);
    }
    return candidates;
}

std::vector<DecodingProcess::ShortTermCandidate>
DecodingProcess::matchShortTermEntries(const ShortTermRefPicSet& st, PictureStart& start, SlotFlags& kept)
{
    std::vector<ShortTermCandidate> candidates;
    // Every entry goes into `start.shortTerm`, used or not; only used entries later reach the Curr
    // subsets.
    const auto addShortTerm = [&](std::int32_t deltaPoc, bool used, bool negative) {
        const std::int32_t entryPoc = clampToPoc(static_cast<std::int64_t>(start.PicOrderCntVal) + deltaPoc);
        ShortTermCandidate candidate{entryPoc, used, negative, std::nullopt};
        candidate.slot = findReference([&](std::uint32_t slot, const DpbPicture& picture) {
            return !kept[slot] && picture.marking == ReferenceMarking::ShortTerm && picture.PicOrderCntVal == entryPoc;
        });
        if (candidate.slot) {
            kept[*candidate.slot] = true;
        }
        candidates.push_back(candidate);
        start.shortTerm.push_back({deltaPoc, entryPoc, used, negative});
    };
    // S0 entries come first and are flagged negative; fillCurrSubsets sends those to StCurrBefore.
    for (std::uint32_t i = 0; i < st.NumNegativePics; ++i) {
        addShortTerm(st.DeltaPocS0[i], st.UsedByCurrPicS0[i], true);
    }
    for (std::uint32_t i = 0; i < st.NumPositivePics; ++i) {
        addShortTerm(st.DeltaPocS1[i], st.UsedByCurrPicS1[i], false);
    }
    return candidates;
}

void DecodingProcess::markReferencePictures(const SlotFlags& kept, const std::vector<LongTermCandidate>& longTerm)
{
    // No slot is current at this point, so each picture the RPS did not claim becomes unused.
    for (std::uint32_t slot = 0; slot < kDpbSlots; ++slot) {
        if (!kept[slot]) {
            dpb_[slot].marking = ReferenceMarking::Unused;
        }
    }
    for (const LongTermCandidate& candidate : longTerm) {
        if (candidate.slot) {
            // Long-term marking is applied after the reset above, so a matched short-term picture
            // becomes long-term.
            dpb_[*candidate.slot].marking = ReferenceMarking::LongTerm;
        }
    }
    // This frees only unused pictures that no longer wait for output.
    emptyUnneeded();
}

// 8.3.3: pictures the current picture needs but the DPB lacks are generated.
void DecodingProcess::fillCurrSubsets(const std::vector<ShortTermCandidate>& shortTerm,
                                      const std::vector<LongTermCandidate>& longTerm, PictureStart& start)
{
    for (const ShortTermCandidate& candidate : shortTerm) {
        if (!candidate.used) {
            continue;
        }
        ReferenceTarget target{candidate.slot, candidate.poc, false, false, false};
        if (!candidate.slot) {
            target = generateMissingPicture(candidate.poc, false, start.missingReference);
        }
        currSubsets_[candidate.before ? kStCurrBefore : kStCurrAfter].push_back(target);
    }
    for (const LongTermCandidate& candidate : longTerm) {
        if (!candidate.used) {
            continue;
        }
        // A matched long-term picture's own POC replaces pocLt, which may hold only LSBs.
        ReferenceTarget target{candidate.slot, clampToPoc(candidate.poc), true, false, false};
        if (candidate.slot) {
            target.poc = dpb_[*candidate.slot].PicOrderCntVal;
        } else {
            target = generateMissingPicture(clampToPoc(candidate.poc), true, start.missingReference);
        }
        currSubsets_[kLtCurr].push_back(target);
    }
}

ReferenceTarget DecodingProcess::generateMissingPicture(std::int32_t poc, bool longTerm, bool& missing)
{
    // The missing flag is set even when no slot is free to hold a generated picture.
    missing = true;
    ReferenceTarget target{std::nullopt, poc, longTerm, true, false};
    const std::optional<std::uint32_t> slot = freeSlot();
    if (!slot) {
        return target; // the DPB is full of a corrupt stream's pictures; the entry stays empty
    }
    DpbPicture& picture = dpb_[*slot];
    // A generated picture keeps identity 0 and neededForOutput false, so it is never output, and
    // it is freed once marked unused.
    picture = DpbPicture{};
    picture.occupied = true;
    picture.PicOrderCntVal = poc;
    picture.marking = longTerm ? ReferenceMarking::LongTerm : ReferenceMarking::ShortTerm;
    picture.generated = true;
    target.slot = slot;
    return target;
}

void DecodingProcess::outputAndRemoval(const SliceSegmentHeader& header, const Sps& sps, bool irapWithNoRaslOutput)
{
    if (irapWithNoRaslOutput) {
        // C.5.2.2: a CRA picture always discards; otherwise no_output_of_prior_pics_flag decides.
        const bool NoOutputOfPriorPicsFlag = header.nal.nal_unit_type == CRA_NUT || header.no_output_of_prior_pics_flag;
        if (!NoOutputOfPriorPicsFlag) {
            // Each bump outputs the lowest waiting POC, so the prior pictures come out in POC
            // order before the DPB is emptied.
            while (std::any_of(dpb_.begin(), dpb_.end(),
                               [](const DpbPicture& p) { return p.occupied && p.neededForOutput; })) {
                bump();
            }
        }
        dpb_ = {};
        return;
    }
    emptyUnneeded();
    // Fullness counts here, since the current picture is not yet inserted (C.5.2.2).
    while (bumpingNeeded(sps, true)) {
        const bool anyWaiting =
            std::any_of(dpb_.begin(), dpb_.end(), [](const DpbPicture& p) { return p.occupied && p.neededForOutput; });
        if (!anyWaiting) {
            break; // a full DPB of reference pictures cannot be relieved by output
        }
        bump();
    }
}

void DecodingProcess::insertCurrentPicture(const SliceSegmentHeader& header, const Sps& sps,
                                           std::uint64_t pictureIdentity, std::int32_t poc)
{
    std::optional<std::uint32_t> slot = freeSlot();
    if (!slot) {
        // Only a corrupt stream gets here; the oldest non-current picture makes room.
        slot = 0;
    }
    const bool PicOutputFlag = header.pic_output_flag;
    // PicLatencyCount is raised only for pictures that were waiting before the current picture
    // arrived; the current picture starts at 0 (C.5.2.3).
    for (DpbPicture& picture : dpb_) {
        if (picture.occupied && picture.neededForOutput) {
            ++picture.PicLatencyCount;
        }
    }
    DpbPicture& picture = dpb_[*slot];
    picture = DpbPicture{};
    picture.occupied = true;
    picture.pictureIdentity = pictureIdentity;
    picture.PicOrderCntVal = poc;
    picture.neededForOutput = PicOutputFlag;
    picture.current = true;
    currentSlot_ = slot;
    currentPictureTarget_ = ReferenceTarget{slot, poc, false, false, true};
    // The fullness test is left out after insertion; only reordering and latency can force output
    // here.
    while (bumpingNeeded(sps, false)) {
        bump();
    }
}

bool DecodingProcess::bumpingNeeded(const Sps& sps, bool includeFullness) const
{
    // Only the highest sub-layer's limits are used.
    const SubLayerOrdering& ordering = sps.highestSubLayer();
    std::uint32_t waiting = 0;
    std::uint32_t occupied = 0;
    bool latencyReached = false;
    // Example: max_num_reorder_pics 2 and max_latency_increase_plus1 3 give 4, so a waiting
    // picture counted 4 times forces a bump. A value of 0 for plus1 turns the latency test off.
    const std::uint64_t SpsMaxLatencyPictures =
        static_cast<std::uint64_t>(ordering.max_num_reorder_pics) + ordering.max_latency_increase_plus1 - 1U;
    for (const DpbPicture& picture : dpb_) {
        if (!picture.occupied) {
            continue;
        }
        ++occupied;
        if (picture.neededForOutput) {
            ++waiting;
            latencyReached = latencyReached || (ordering.max_latency_increase_plus1 != 0 &&
                                                picture.PicLatencyCount >= SpsMaxLatencyPictures);
        }
    }
    // Returning false when nothing waits lets the callers' bump loops end.
    if (waiting == 0) {
        return false;
    }
    return waiting > ordering.max_num_reorder_pics || latencyReached ||
           (includeFullness && occupied >= ordering.max_dec_pic_buffering_minus1 + 1U);
}

void DecodingProcess::bump()
{
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t slot = 0; slot < kDpbSlots; ++slot) {
        const DpbPicture& picture = dpb_[slot];
        if (picture.occupied && picture.neededForOutput &&
            (!chosen || picture.PicOrderCntVal < dpb_[*chosen].PicOrderCntVal)) {
            chosen = slot;
        }
    }
    if (!chosen) {
        return;
    }
    DpbPicture& picture = dpb_[*chosen];
    output_.push_back({picture.pictureIdentity, picture.PicOrderCntVal});
    picture.neededForOutput = false;
    // The slot is freed only when the picture is no longer needed as a reference and is not the
    // current picture.
    if (picture.marking == ReferenceMarking::Unused && !picture.current) {
        picture = DpbPicture{};
    }
}

std::optional<std::uint32_t> DecodingProcess::freeSlot()
{
    for (std::uint32_t slot = 0; slot < kDpbSlots; ++slot) {
        if (!dpb_[slot].occupied) {
            return slot;
        }
    }
    return std::nullopt;
}

void DecodingProcess::emptyUnneeded()
{
    for (DpbPicture& picture : dpb_) {
        if (picture.occupied && !picture.current && !picture.neededForOutput &&
            picture.marking == ReferenceMarking::Unused) {
            picture = DpbPicture{};
        }
    }
}

const ReferenceTarget* DecodingProcess::rpsTarget(RpsSubset subset, std::uint32_t index) const
{
    if (subset == RpsSubset::CurrentPicture) {
        // The current picture's target is available only between beginPicture and the next
        // finishCurrentPicture.
        return currentSlot_ ? &currentPictureTarget_ : nullptr;
    }
    const auto& list = currSubsets_[static_cast<std::size_t>(subset)];
    // An index past the subset's end gives null, which buildRefPicLists treats as an unresolved
    // entry.
    return index < list.size() ? &list[index] : nullptr;
}

SliceReferenceLists DecodingProcess::buildRefPicLists(const SliceSegmentHeader& header, const Pps& pps) const
{
    SliceReferenceLists result;
    for (unsigned listX = 0; listX < 2; ++listX) {
        const RefPicListInputs inputs = header.refPicListInputs(listX, pps);
        // A list with no active references stays empty and does not affect validity.
        if (inputs.num_ref_idx_active == 0) {
            continue;
        }
        const std::vector<RefPicListSource> sources = composeRefPicList(listX, inputs);
        if (sources.empty()) {
            result.valid = false;
            continue;
        }
        for (const RefPicListSource& source : sources) {
            const ReferenceTarget* target = rpsTarget(source.subset, source.index);
            if (target == nullptr) {
                result.valid = false;
                // An empty target keeps the later entries at their list positions.
                result.lists[listX].push_back(ReferenceTarget{});
                continue;
            }
            result.lists[listX].push_back(*target);
        }
    }
    return result;
}

void DecodingProcess::resumeAt(std::uint64_t picturesBefore, std::int32_t picOrderCnt,
                               bool skippedPicturesTakeIdentities)
{
    // The next identity handed out is picturesBefore + 1.
    decodedPictures_ = picturesBefore;
    resumedPicOrderCnt_ = picOrderCnt;
    skippedPicturesTakeIdentities_ = skippedPicturesTakeIdentities;
    // The first IRAP picture after the resume sets the RASL skipping point afresh.
    maxRandomAccessPoc_ = kNoRandomAccessPoint;
}

void DecodingProcess::flush()
{
    finishCurrentPicture();
    // Every waiting picture is output in POC order before the DPB is cleared.
    while (std::any_of(dpb_.begin(), dpb_.end(), [](const DpbPicture& p) { return p.occupied && p.neededForOutput; })) {
        bump();
    }
    dpb_ = {};
    // The next IRAP picture then gets NoRaslOutputFlag and skips output and removal, as at stream
    // start.
    firstPicture_ = true;
    maxRandomAccessPoc_ = kNoRandomAccessPoint;
}

std::vector<OutputPicture> DecodingProcess::takeOutput()
{
    std::vector<OutputPicture> taken;
    // The swap leaves output_ empty for the pictures output after this call.
    taken.swap(output_);
    return taken;
}

} // namespace vexilo::hevc
