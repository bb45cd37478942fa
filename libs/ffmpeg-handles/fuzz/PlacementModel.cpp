/*
 * Decides from headers alone which picture each later slice segment belongs to, independent of the
 * placement under test. takeParameterSet() parses base-layer VPS, SPS and PPS units, keeps them by
 * id in sets_ and their raw payloads in payloads_, and reports a set with new bytes whose id the
 * current picture uses; the first such change snapshots sets_ into setsBeforeChange.
 * beginPicture() reads the first slice segment and resolves its PPS, SPS and VPS ids.
 * judgeLaterSlice() reads a later slice segment with the snapshot, if any, and the latest
 * independent header, and judge() compares its facts with the first's. Calls follow stream order.
 */
#include "PlacementModel.h"

#include "bit_reader.h"
#include "nal_unit.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace vexilo::ffmpeg::fuzz {
namespace {

bool signaled(const hevc::SliceSegmentHeader& header, hevc::SignaledField field)
{
    // Tests bit `field` of the mask of fields the header parse reached.
    return ((header.signaled >> field) & 1U) != 0;
}

template <typename Value>
bool bothKnownAndDiffer(const std::optional<Value>& a, const std::optional<Value>& b)
{
    // A value absent on either side counts as no disagreement.
    return a && b && *a != *b;
}

std::optional<std::size_t> kindOfSet(std::uint32_t nalUnitType)
{
    // The kind indexes payloads_ and selects the parser: 0 VPS, 1 SPS, 2 PPS.
    switch (nalUnitType) {
    case hevc::VPS_NUT:
        return 0;
    case hevc::SPS_NUT:
        return 1;
    case hevc::PPS_NUT:
        return 2;
    default:
        return std::nullopt;
    }
}

// A set that parses: its id, and how to keep it among the sets.
struct ParsedSet {
    std::uint32_t id = 0;
    std::function<void(hevc::ParameterSetStore&)> keepIn;
};

template <typename Set, std::size_t Count>
std::optional<ParsedSet> parsedSet(hevc::ParseResult<Set> parsed, std::uint32_t Set::*idField,
                                   std::array<std::shared_ptr<const Set>, Count> hevc::ParameterSetStore::*kept)
{
    // A set that fails to parse is neither stored nor compared.
    if (!parsed.value) {
        return std::nullopt;
    }
    // Shared ownership lets the stored closure, the store and any snapshot of the store hold the
    // same parsed set.
    auto set = std::make_shared<const Set>(std::move(*parsed.value));
    const std::uint32_t id = (*set).*idField;
    return ParsedSet{id, [set, id, kept](hevc::ParameterSetStore& sets) { (sets.*kept)[id] = set; }};
}

std::optional<ParsedSet> parseSet(std::size_t kind, std::span<const std::uint8_t> rbsp)
{
    switch (kind) {
    case 0:
        return parsedSet(hevc::parseVps(rbsp), &hevc::Vps::vps_video_parameter_set_id, &hevc::ParameterSetStore::vps);
    case 1:
        return parsedSet(hevc::parseSps(rbsp), &hevc::Sps::sps_seq_parameter_set_id, &hevc::ParameterSetStore::sps);
    // Reached only for kind 2, since kinds come from kindOfSet.
    default:
        return parsedSet(hevc::parsePps(rbsp), &hevc::Pps::pps_pic_parameter_set_id, &hevc::ParameterSetStore::pps);
    }
}

bool refusedByFfmpeg(std::span<const std::uint8_t> nal)
{
    // Header fields may be read even when this parse refuses them, so a refused unit can still be
    // modeled.
    return !hevc::parseNalUnitHeader(nal).has_value();
}

} // namespace

bool PlacementModel::takeParameterSet(std::span<const std::uint8_t> nal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
    const std::optional<std::size_t> kind = header ? kindOfSet(header->nal_unit_type) : std::nullopt;
    // Enhancement-layer sets and units with no payload after the header are not taken.
    if (!kind || header->nuh_layer_id != 0 || nal.size() <= hevc::kNalUnitHeaderSize) {
        return false;
    }
    const std::span<const std::uint8_t> payload = nal.subspan(hevc::kNalUnitHeaderSize);
    // Parsing uses the unescaped RBSP, while payloads_ keeps and compares the escaped bytes.
    const std::optional<ParsedSet> parsed = parseSet(*kind, hevc::unescapeRbsp(payload).bytes);
    if (!parsed) {
        return false;
    }
    std::vector<std::vector<std::uint8_t>>& payloads = payloads_[*kind];
    // Grows the table to reach the id; a new id finds an empty entry, e.g. id 5 on an empty table
    // gives six entries.
    payloads.resize(std::max<std::size_t>(payloads.size(), parsed->id + 1U));
    std::vector<std::uint8_t>& before = payloads[parsed->id];
    // A picture's first slice segment read without a set of the id it names is changed by the
    // first set of that id as much as by other bytes.
    const bool otherBytes = !std::equal(before.begin(), before.end(), payload.begin(), payload.end());
    const bool changesPicture = otherBytes && pictureUses(header->nal_unit_type, parsed->id);
    // The snapshot is taken before the new set is stored, and only at the first change, so later
    // slice segments keep reading the sets the picture began with.
    if (changesPicture && !picture_->setsBeforeChange) {
        picture_->setsBeforeChange = sets_;
    }
    // The bytes and the set are stored whether or not anything changed.
    before.assign(payload.begin(), payload.end());
    parsed->keepIn(sets_);
    return changesPicture;
}

bool PlacementModel::pictureUses(std::uint32_t nalUnitType, std::uint32_t id) const
{
    if (!picture_) {
        return false;
    }
    const SetsInUse& sets = picture_->sets;
    switch (nalUnitType) {
    case hevc::VPS_NUT:
        return sets.vps == id;
    case hevc::SPS_NUT:
        return sets.sps == id;
    default:
        return sets.pps == id;
    }
}

PlacementModel::SetsInUse PlacementModel::setsUsedBy(const HeaderFacts& first) const
{
    SetsInUse used;
    used.pps = first.ppsId;
    // Without a PPS id or a kept PPS of that id, the SPS and VPS stay unknown, and no set change
    // can match them.
    if (!used.pps || !sets_.pps[*used.pps]) {
        return used;
    }
    used.sps = sets_.pps[*used.pps]->pps_seq_parameter_set_id;
    if (const std::shared_ptr<const hevc::Sps>& sps = sets_.sps[*used.sps]) {
        used.vps = sps->sps_video_parameter_set_id;
    }
    return used;
}

void PlacementModel::beginPicture(std::span<const std::uint8_t> nal)
{
    Picture picture;
    picture.first = factsOf(nal, sets_, nullptr);
    // A refused first slice segment still begins the picture; later verdicts carry it as
    // pictureLost.
    picture.lost = refusedByFfmpeg(nal);
    picture.sets = setsUsedBy(picture.first);
    picture.latestTileScanAddress = picture.first.tileScanAddress;
    picture.latestIndependent = picture.first.independent;
    picture_ = std::move(picture);
}

Verdict PlacementModel::judgeLaterSlice(std::span<const std::uint8_t> nal)
{
    if (!picture_) {
        // No picture begun yields the default verdict, OtherPicture.
        return {};
    }
    Picture& picture = *picture_;
    const HeaderFacts slice =
        factsOf(nal, picture.setsBeforeChange ? *picture.setsBeforeChange : sets_,
                picture.latestIndependent ? &*picture.latestIndependent : nullptr);
    const Verdict verdict{judge(picture, slice), picture.setsBeforeChange.has_value(), picture.lost};
    // Only a fitting slice segment with no set change advances the latest address and independent
    // header; fields it leaves unsaid keep their previous values.
    if (verdict.goesOn()) {
        picture.latestTileScanAddress = slice.tileScanAddress.has_value() ? slice.tileScanAddress
                                                                          : picture.latestTileScanAddress;
        picture.latestIndependent = slice.independent.has_value() ? slice.independent : picture.latestIndependent;
    }
    return verdict;
}

// nuh_temporal_id_plus1 0 gives no TemporalId to hold against another.
Judgement PlacementModel::judge(const Picture& picture, const HeaderFacts& slice)
{
    const HeaderFacts& first = picture.first;
    // A TemporalId is compared only when both headers give a nonzero value.
    const bool temporalIdsKnown = first.nal.nuh_temporal_id_plus1 != 0 && slice.nal.nuh_temporal_id_plus1 != 0;
    // Addresses must strictly increase: latest 4 and a new address of 4 means another picture.
    const bool addressGoesBack = picture.latestTileScanAddress && slice.tileScanAddress &&
                                 *slice.tileScanAddress <= *picture.latestTileScanAddress;
    const bool anotherPictures =
        first.nal.nal_unit_type != slice.nal.nal_unit_type ||
        (temporalIdsKnown && first.nal.nuh_temporal_id_plus1 != slice.nal.nuh_temporal_id_plus1) ||
        bothKnownAndDiffer(first.ppsId, slice.ppsId) || bothKnownAndDiffer(first.pocLsb, slice.pocLsb) ||
        slice.beyondPicture || addressGoesBack;
    // A broken header that never reached its POC cannot be placed, so it counts as another
    // picture's.
    if (anotherPictures || (slice.broken && !slice.pocLsb)) {
        return Judgement::OtherPicture;
    }
    return slice.broken ? Judgement::BrokenAfterPoc : Judgement::Fits;
}

PlacementModel::HeaderFacts PlacementModel::factsOf(std::span<const std::uint8_t> nal,
                                                    const hevc::ParameterSetStore& sets,
                                                    const hevc::SliceSegmentHeader* independent) const
{
    HeaderFacts facts;
    facts.nal = hevc::nalUnitHeaderFields(nal).value_or(hevc::NalUnitHeader{});
    // Clamping keeps a unit shorter than its header from reading past its end.
    const std::span<const std::uint8_t> payload = nal.subspan(std::min(nal.size(), hevc::kNalUnitHeaderSize));
    hevc::SliceHeaderContext context;
    context.parameterSets = &sets;
    context.independentSlice = independent;
    const hevc::SliceHeaderParse parse =
        hevc::parseSliceSegmentHeader(hevc::unescapeRbsp(payload).bytes, facts.nal, context);
    const hevc::SliceSegmentHeader& header = parse.header;
    if (signaled(header, hevc::kSlicePicParameterSetId)) {
        facts.ppsId = header.slice_pic_parameter_set_id;
    }
    if (signaled(header, hevc::kSlicePicOrderCntLsb)) {
        facts.pocLsb = header.slice_pic_order_cnt_lsb;
    }
    // Both addresses need the SPS the header parse found; the first slice segment always sits at
    // tile-scan address 0.
    if (header.first_slice_segment_in_pic_flag && parse.sps) {
        facts.tileScanAddress = 0;
    } else if (signaled(header, hevc::kSliceSegmentAddress) && parse.sps) {
        facts.beyondPicture = header.slice_segment_address >= parse.sps->PicSizeInCtbsY;
        if (!facts.beyondPicture) {
            facts.tileScanAddress = header.CtbAddrInTs;
        }
    }
    // A dependent slice segment with no independent header to continue is not counted as broken.
    const bool continuesUnread = header.dependent_slice_segment_flag && independent == nullptr;
    facts.broken = !parse.parsed && !parse.missingParameterSet && !continuesUnread;
    // Only a fully parsed independent header can serve later dependent slice segments.
    if (parse.parsed && !header.dependent_slice_segment_flag) {
        facts.independent = header;
    }
    return facts;
}

} // namespace vexilo::ffmpeg::fuzz
