#include "PictureOfSliceSegments.h"

#include "bit_reader.h"
#include "nal_unit.h"

#include <algorithm>

namespace vexilo::ffmpeg {
namespace {

// Most slice segment headers are read from this many bytes; a longer one is read from four
// times as many, and so on up to its whole NAL unit.
constexpr std::size_t kFirstHeaderRead = 96;
constexpr std::size_t kHeaderReadGrowth = 4;

bool signaled(const hevc::SliceSegmentHeader& header, hevc::SignaledField field)
{
    return (header.signaled & (std::uint64_t{1} << field)) != 0;
}

// A dependent slice segment takes values from the slice segment it continues; where that one
// was not read, its header says nothing.
bool isBroken(const hevc::SliceHeaderParse& parse, const hevc::SliceSegmentHeader* independent)
{
    const hevc::SliceSegmentHeader& header = parse.header;
    const bool continuesUnread = header.dependent_slice_segment_flag && independent == nullptr;
    return !parse.parsed && !parse.missingParameterSet && !continuesUnread;
}

// Where a parameter set's kind is kept: 0 VPS, 1 SPS, 2 PPS.
std::optional<std::size_t> setKindIndex(std::uint32_t nalUnitType)
{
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

// Keeps a parameter set that parses, under the id it gives itself (FFmpeg takes no other).
template <typename Set, std::size_t Count, typename IdOf>
std::optional<std::uint32_t> keepParsed(hevc::ParseResult<Set> parsed, IdOf idOf,
                                        std::array<std::shared_ptr<const Set>, Count>& kept)
{
    if (!parsed.value) {
        return std::nullopt;
    }
    const std::uint32_t id = idOf(*parsed.value);
    kept[id] = std::make_shared<const Set>(std::move(*parsed.value));
    return id;
}

std::optional<std::uint32_t> parameterSetId(std::uint32_t nalUnitType, std::span<const std::uint8_t> rbsp,
                                            hevc::ParameterSetStore& store)
{
    switch (nalUnitType) {
    case hevc::VPS_NUT:
        return keepParsed(hevc::parseVps(rbsp), [](const hevc::Vps& vps) { return vps.vps_video_parameter_set_id; },
                          store.vps);
    case hevc::SPS_NUT:
        return keepParsed(hevc::parseSps(rbsp), [](const hevc::Sps& sps) { return sps.sps_seq_parameter_set_id; },
                          store.sps);
    case hevc::PPS_NUT:
        return keepParsed(hevc::parsePps(rbsp), [](const hevc::Pps& pps) { return pps.pps_pic_parameter_set_id; },
                          store.pps);
    default:
        return std::nullopt;
    }
}

} // namespace

PictureOfSliceSegments::NalUnitPrefix PictureOfSliceSegments::prefixOf(std::span<const std::uint8_t> nal)
{
    return [nal](std::size_t count) { return nal.first(std::min(count, nal.size())); };
}

bool PictureOfSliceSegments::noteParameterSet(std::span<const std::uint8_t> nal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
    if (!header || header->nuh_layer_id != 0 || nal.size() <= hevc::kNalUnitHeaderSize) {
        return false;
    }
    const std::optional<std::size_t> kind = setKindIndex(header->nal_unit_type);
    if (!kind) {
        return false;
    }
    const std::span<const std::uint8_t> payload = nal.subspan(hevc::kNalUnitHeaderSize);
    // The sets in force for the picture stay as they were for reading its later slice segments.
    const std::optional<hevc::ParameterSetStore> before =
        picture_ && !picture_->setsBeforeChange ? std::optional(parameterSets_) : std::nullopt;
    const std::optional<std::uint32_t> id =
        parameterSetId(header->nal_unit_type, hevc::unescapeRbsp(payload).bytes, parameterSets_);
    if (!id) {
        return false;
    }
    SetBytes& sets = setBytes_[*kind];
    if (sets.size() <= *id) {
        sets.resize(*id + 1U);
    }
    // The first set of an id changes a picture that uses it as much as other bytes do: its first
    // slice segment was read without it, and FFmpeg refuses the later ones as it refused that one.
    const bool changed = !std::equal(sets[*id].begin(), sets[*id].end(), payload.begin(), payload.end());
    sets[*id].assign(payload.begin(), payload.end());
    if (changed && usedByPicture(header->nal_unit_type, *id)) {
        if (before) {
            picture_->setsBeforeChange = std::move(*before);
        }
        return true;
    }
    return false;
}

bool PictureOfSliceSegments::usedByPicture(std::uint32_t nalUnitType, std::uint32_t id) const noexcept
{
    if (!picture_) {
        return false;
    }
    const UsedParameterSets& used = picture_->parameterSets;
    switch (nalUnitType) {
    case hevc::VPS_NUT:
        return used.vpsId == id;
    case hevc::SPS_NUT:
        return used.spsId == id;
    default:
        return used.ppsId == id;
    }
}

PictureOfSliceSegments::UsedParameterSets PictureOfSliceSegments::parameterSetsUsedBy(const Facts& first) const
{
    UsedParameterSets used;
    used.ppsId = first.ppsId;
    const std::shared_ptr<const hevc::Pps>& pps = first.ppsId ? parameterSets_.pps[*first.ppsId] : nullptr;
    if (pps) {
        used.spsId = pps->pps_seq_parameter_set_id;
        if (const std::shared_ptr<const hevc::Sps>& sps = parameterSets_.sps[*used.spsId]) {
            used.vpsId = sps->sps_video_parameter_set_id;
        }
    }
    return used;
}

void PictureOfSliceSegments::beginPicture(std::size_t nalSize, const NalUnitPrefix& prefix)
{
    Facts first = factsOf(nalSize, prefix, nullptr, &parameterSets_);
    Picture picture;
    picture.latestTileScanAddress = first.tileScanAddress;
    picture.independent = first.independent;
    picture.parameterSets = parameterSetsUsedBy(first);
    picture.first = std::move(first);
    picture_ = std::move(picture);
}

// What the header says of its picture counts before a parameter set that changed between: one
// that stood between two pictures changed nothing of the picture before it.
PictureOfSliceSegments::Fit PictureOfSliceSegments::fitOf(std::size_t nalSize, const NalUnitPrefix& prefix)
{
    if (!picture_) {
        return Fit::GoesOn;
    }
    const Facts slice = factsOf(nalSize, prefix, picture_->independent ? &*picture_->independent : nullptr,
                                picture_->setsBeforeChange ? &*picture_->setsBeforeChange : &parameterSets_);
    const Fit fit = fitOn(*picture_, slice);
    if (fit != Fit::OtherPicture && picture_->setsBeforeChange) {
        return Fit::ParameterSetChanged;
    }
    if (fit == Fit::GoesOn) {
        if (slice.tileScanAddress) {
            picture_->latestTileScanAddress = slice.tileScanAddress;
        }
        if (slice.independent) {
            picture_->independent = slice.independent;
        }
    }
    return fit;
}

// What a header says of another picture counts before its being broken: a damaged first slice
// segment read as a later one breaks where a later one's fields do not fit it, often past the
// values that tell its picture. A header that breaks before its slice_pic_order_cnt_lsb (or
// carries none: an IDR picture's, a dependent slice segment's) says nothing of the picture it
// belongs to; it is taken for the first slice segment of a picture whose flag was lost, so that
// the picture before it, which may be whole, is not called incomplete: the loss is recorded where
// it lies either way.
PictureOfSliceSegments::Fit PictureOfSliceSegments::fitOn(const Picture& picture, const Facts& slice) noexcept
{
    const Facts& first = picture.first;
    const auto differ = [](const auto& a, const auto& b) { return a && b && *a != *b; };
    // nuh_temporal_id_plus1 0 is no TemporalId; FFmpeg's decoder refuses such a header anyway.
    const bool temporalIdsRead = first.nal.nuh_temporal_id_plus1 != 0 && slice.nal.nuh_temporal_id_plus1 != 0;
    const bool samePicture =
        first.nal.nal_unit_type == slice.nal.nal_unit_type &&
        !(temporalIdsRead && first.nal.nuh_temporal_id_plus1 != slice.nal.nuh_temporal_id_plus1) &&
        !differ(first.ppsId, slice.ppsId) && !differ(first.picOrderCntLsb, slice.picOrderCntLsb) &&
        !slice.addressBeyondPicture &&
        !(picture.latestTileScanAddress && slice.tileScanAddress &&
          *slice.tileScanAddress <= *picture.latestTileScanAddress);
    if (!samePicture || (slice.broken && !slice.picOrderCntLsb)) {
        return Fit::OtherPicture;
    }
    return slice.broken ? Fit::Broken : Fit::GoesOn;
}

// The header is read from the unit's first bytes, and from more of them while it goes on past
// them: what it says is what its whole NAL unit says.
hevc::SliceHeaderParse PictureOfSliceSegments::parseWholeHeader(std::size_t nalSize, const NalUnitPrefix& prefix,
                                                                const hevc::NalUnitHeader& nal,
                                                                const hevc::SliceHeaderContext& context) const
{
    std::size_t count = std::min(nalSize, kFirstHeaderRead);
    for (;;) {
        const std::span<const std::uint8_t> bytes = prefix(count);
        const std::vector<std::uint8_t> rbsp = hevc::unescapeRbsp(bytes.subspan(hevc::kNalUnitHeaderSize)).bytes;
        hevc::SliceHeaderParse parse = hevc::parseSliceSegmentHeader(rbsp, nal, context);
        if (parse.parsed || !parse.ranOutOfData || count >= nalSize) {
            return parse;
        }
        count = nalSize / kHeaderReadGrowth > count ? count * kHeaderReadGrowth : nalSize;
    }
}

PictureOfSliceSegments::Facts PictureOfSliceSegments::factsOf(std::size_t nalSize, const NalUnitPrefix& prefix,
                                                              const hevc::SliceSegmentHeader* independent,
                                                              const hevc::ParameterSetStore* parameterSets)
{
    // A unit of nothing but its NAL unit header still says its type and TemporalId; its slice
    // segment header, which has no bit to read, is broken.
    Facts facts;
    const std::optional<hevc::NalUnitHeader> fields = hevc::nalUnitHeaderFields(prefix(hevc::kNalUnitHeaderSize));
    if (!fields) {
        return facts;
    }
    facts.nal = *fields;
    hevc::SliceHeaderContext context;
    context.parameterSets = parameterSets;
    context.independentSlice = independent;
    context.layout = layout_;
    context.layoutSps = layoutSps_.get();
    context.layoutPps = layoutPps_.get();
    const hevc::SliceHeaderParse parse = parseWholeHeader(nalSize, prefix, facts.nal, context);
    if (parse.sps && parse.pps && parse.layout) {
        layout_ = parse.layout;
        layoutSps_ = parse.sps;
        layoutPps_ = parse.pps;
    }
    const hevc::SliceSegmentHeader& header = parse.header;
    if (signaled(header, hevc::kSlicePicParameterSetId)) {
        facts.ppsId = header.slice_pic_parameter_set_id;
    }
    if (!header.first_slice_segment_in_pic_flag && signaled(header, hevc::kSliceSegmentAddress) && parse.sps) {
        facts.addressBeyondPicture = header.slice_segment_address >= parse.sps->PicSizeInCtbsY;
        if (!facts.addressBeyondPicture) {
            facts.tileScanAddress = header.CtbAddrInTs;
        }
    } else if (header.first_slice_segment_in_pic_flag && parse.sps) {
        facts.tileScanAddress = 0;
    }
    if (signaled(header, hevc::kSlicePicOrderCntLsb)) {
        facts.picOrderCntLsb = header.slice_pic_order_cnt_lsb;
    }
    facts.broken = isBroken(parse, independent);
    if (parse.parsed && !header.dependent_slice_segment_flag) {
        facts.independent = header;
    }
    return facts;
}

} // namespace vexilo::ffmpeg
