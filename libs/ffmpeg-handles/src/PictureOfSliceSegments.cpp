#include "PictureOfSliceSegments.h"

#include "bit_reader.h"
#include "nal_unit.h"

#include <algorithm>

namespace vexilo::ffmpeg {
namespace {

// A read that runs out of the bytes read fails within the widest element from their end.
constexpr std::uint64_t kBitsOfACutShortRead = 64;

std::vector<std::uint8_t> rbspOf(std::span<const std::uint8_t> nal, std::size_t mostBytes)
{
    const std::span<const std::uint8_t> payload = nal.subspan(hevc::kNalUnitHeaderSize);
    return hevc::unescapeRbsp(payload.first(std::min(payload.size(), mostBytes))).bytes;
}

bool signaled(const hevc::SliceSegmentHeader& header, hevc::SignaledField field)
{
    return (header.signaled & (std::uint64_t{1} << field)) != 0;
}

// A header that does not parse where it is not cut short: a value out of range (a slice type an
// IRAP picture cannot have, a PPS id past the last) is no header of the picture. A dependent slice
// segment is read only up to its address, as the values it takes from the slice it continues are
// not at hand here; and without its parameter sets a header says nothing.
bool isBroken(const hevc::SliceHeaderParse& parse, std::uint64_t rbspBits)
{
    const hevc::SliceSegmentHeader& header = parse.header;
    if (parse.parsed || parse.missingParameterSet ||
        (header.dependent_slice_segment_flag && signaled(header, hevc::kSliceSegmentAddress))) {
        return false;
    }
    return parse.errorAt.bitPosition + kBitsOfACutShortRead < rbspBits;
}

} // namespace

void PictureOfSliceSegments::noteParameterSet(std::span<const std::uint8_t> nal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
    if (!header || header->nuh_layer_id != 0 || nal.size() <= hevc::kNalUnitHeaderSize) {
        return;
    }
    const std::vector<std::uint8_t> rbsp = rbspOf(nal, nal.size());
    if (header->nal_unit_type == hevc::SPS_NUT) {
        if (hevc::ParseResult<hevc::Sps> sps = hevc::parseSps(rbsp); sps.value) {
            const std::uint32_t id = sps.value->sps_seq_parameter_set_id;
            parameterSets_.sps[id] = std::make_shared<const hevc::Sps>(std::move(*sps.value));
        }
    } else if (header->nal_unit_type == hevc::PPS_NUT) {
        if (hevc::ParseResult<hevc::Pps> pps = hevc::parsePps(rbsp); pps.value) {
            const std::uint32_t id = pps.value->pps_pic_parameter_set_id;
            parameterSets_.pps[id] = std::make_shared<const hevc::Pps>(std::move(*pps.value));
        }
    }
}

void PictureOfSliceSegments::beginPicture(std::span<const std::uint8_t> nal)
{
    Facts first = factsOf(nal);
    const std::optional<std::uint32_t> address = first.tileScanAddress;
    picture_ = Picture{std::move(first), address};
}

bool PictureOfSliceSegments::goesOnPicture(std::span<const std::uint8_t> nal)
{
    if (!picture_) {
        return true;
    }
    const Facts slice = factsOf(nal);
    if (!canGoOn(*picture_, slice)) {
        return false;
    }
    if (slice.tileScanAddress) {
        picture_->latestTileScanAddress = slice.tileScanAddress;
    }
    return true;
}

bool PictureOfSliceSegments::canGoOn(const Picture& picture, const Facts& slice) noexcept
{
    const Facts& first = picture.first;
    const auto differ = [](const auto& a, const auto& b) { return a && b && *a != *b; };
    // nuh_temporal_id_plus1 0 is no TemporalId; FFmpeg's decoder refuses such a header anyway.
    const bool temporalIdsRead = first.nal.nuh_temporal_id_plus1 != 0 && slice.nal.nuh_temporal_id_plus1 != 0;
    return first.nal.nal_unit_type == slice.nal.nal_unit_type &&
           !(temporalIdsRead && first.nal.nuh_temporal_id_plus1 != slice.nal.nuh_temporal_id_plus1) &&
           !differ(first.ppsId, slice.ppsId) && !differ(first.picOrderCntLsb, slice.picOrderCntLsb) &&
           !slice.addressBeyondPicture && !slice.broken &&
           !(picture.latestTileScanAddress && slice.tileScanAddress &&
             *slice.tileScanAddress <= *picture.latestTileScanAddress);
}

PictureOfSliceSegments::Facts PictureOfSliceSegments::factsOf(std::span<const std::uint8_t> nal)
{
    Facts facts;
    const std::optional<hevc::NalUnitHeader> fields = hevc::nalUnitHeaderFields(nal);
    if (!fields || nal.size() <= hevc::kNalUnitHeaderSize) {
        return facts;
    }
    facts.nal = *fields;
    hevc::SliceHeaderContext context;
    context.parameterSets = &parameterSets_;
    context.layout = layout_;
    context.layoutSps = layoutSps_.get();
    context.layoutPps = layoutPps_.get();
    const std::vector<std::uint8_t> rbsp = rbspOf(nal, kSliceHeadBytes - hevc::kNalUnitHeaderSize);
    const std::uint64_t rbspBits = std::uint64_t{8} * rbsp.size();
    const hevc::SliceHeaderParse parse = hevc::parseSliceSegmentHeader(rbsp, facts.nal, context);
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
    facts.broken = isBroken(parse, rbspBits);
    return facts;
}

} // namespace vexilo::ffmpeg
