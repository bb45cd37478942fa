/*
 * Splits a packet into NAL units by its framing, either Annex B start codes or length prefixes. It
 * records each unit's header fields in a PacketNalUnit. asSplit clears the marks that later stages
 * put on the units.
 */
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include "nal_unit.h"

namespace vexilo::ffmpeg {

bool PacketNalUnit::isSlice() const noexcept
{
    // An unparsed header leaves type at its default, so hasHeader is required.
    return hasHeader && hevc::isVcl(type);
}

bool PacketNalUnit::isParameterSet() const noexcept
{
    return baseLayer() && (type == hevc::VPS_NUT || type == hevc::SPS_NUT || type == hevc::PPS_NUT);
}

bool PacketNalUnit::isEndOfSequenceOrBitstream() const noexcept
{
    return baseLayer() && (type == hevc::EOS_NUT || type == hevc::EOB_NUT);
}

PacketNalUnit nalUnitAt(std::span<const std::uint8_t> packet, std::size_t framedBegin, std::size_t begin,
                        std::size_t end)
{
    // framedBegin is where the start code or length prefix begins; begin and end bound the NAL
    // unit itself.
    PacketNalUnit unit{framedBegin, begin, end};
    const std::span<const std::uint8_t> nal = unit.bytesIn(packet);
    // If the header fields do not parse, the unit keeps hasHeader false and its default fields.
    if (const std::optional<hevc::NalUnitHeader> header = hevc::nalUnitHeaderFields(nal)) {
        unit.hasHeader = true;
        unit.type = static_cast<std::uint8_t>(header->nal_unit_type);
        unit.layerId = static_cast<std::uint8_t>(header->nuh_layer_id);
        unit.temporalIdPlus1 = static_cast<std::uint8_t>(header->nuh_temporal_id_plus1);
        // This is the top bit of the first byte, forbidden_zero_bit, kept so a damaged header can
        // be recognised.
        unit.forbiddenZeroBit = (nal[0] & 0x80U) != 0;
        // The flag is read only for VCL units; an unreadable flag counts as false.
        unit.firstSliceSegmentInPic =
            hevc::isVcl(header->nal_unit_type) && hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
    }
    return unit;
}

NalUnitsOfPacket asSplit(NalUnitsOfPacket units)
{
    for (PacketNalUnit& unit : units) {
        // Only these marks are reset; the offsets and header fields stay.
        unit.leftOut = SliceLeftOut::No;
        unit.changesPicturesParameterSet = false;
    }
    return units;
}

bool holdsNoNalUnit(std::size_t packetSize, NalFraming framing) noexcept
{
    // An empty packet holds no unit, nor does a length-prefixed packet shorter than one length
    // field read.
    return packetSize == 0 || (!framing.annexB() && packetSize < hevc::kShortestLengthFieldRead);
}

NalUnitsOfPacket splitPacket(std::span<const std::uint8_t> packet, NalFraming framing)
{
    std::vector<hevc::NalUnitSpan> spans;
    if (framing.annexB()) {
        spans = hevc::splitAnnexB(packet);
    } else if (hevc::LengthPrefixedSplit split = hevc::splitLengthPrefixed(packet, framing.lengthSize); split.complete) {
        spans = std::move(split.nalUnits);
    }
    NalUnitsOfPacket units;
    units.reserve(spans.size());
    for (const hevc::NalUnitSpan& span : spans) {
        const auto begin = static_cast<std::size_t>(span.offset);
        // With lengthSize 4 and a unit at offset 4, framedBegin is 0.
        const std::size_t framingBytes = framing.annexB() ? span.startCodeLength : framing.lengthSize;
        units.push_back(nalUnitAt(packet, begin - framingBytes, begin, begin + static_cast<std::size_t>(span.size)));
    }
    return units;
}

} // namespace vexilo::ffmpeg
