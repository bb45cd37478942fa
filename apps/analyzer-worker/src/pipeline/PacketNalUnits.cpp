#include "pipeline/PacketNalUnits.h"

namespace vexilo::analyzer {

std::vector<hevc::NalUnitSpan> nalUnitsOf(std::span<const std::uint8_t> packet, ffmpeg::NalFraming framing)
{
    return framing.annexB() ? hevc::splitAnnexB(packet)
                            : hevc::splitLengthPrefixed(packet, framing.lengthSize).nalUnits;
}

NalUnitsFfmpegSkips nalUnitsFfmpegSkips(std::span<const std::uint8_t> packet, ffmpeg::NalFraming framing)
{
    NalUnitsFfmpegSkips skips;
    for (const hevc::NalUnitSpan& unit : nalUnitsOf(packet, framing)) {
        const std::span<const std::uint8_t> nal = packet.subspan(unit.offset, unit.size);
        // A unit too short for a header says nothing of one.
        if (nal.size() < hevc::kNalUnitHeaderSize || hevc::parseNalUnitHeader(nal)) {
            continue;
        }
        skips.any = true;
        const std::uint32_t nalUnitType = (nal[0] >> 1U) & 0x3FU;
        skips.firstSliceSegment = skips.firstSliceSegment ||
                                  (hevc::isVcl(nalUnitType) && hevc::firstSliceSegmentInPicFlag(nal).value_or(false));
    }
    return skips;
}

}  // namespace vexilo::analyzer
