/*
 * Tracks end-of-sequence and end-of-bitstream NAL units across packets. It reports one when the
 * next picture to begin is not an IRAP picture. pendingEnd_ carries an end from one packet to the
 * next, so notePacket must see packets in stream order.
 */
#include "vexilo/ffmpeg_handles/MisplacedSequenceEnds.h"

#include "nal_unit.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"

#include <utility>

namespace vexilo::ffmpeg {

std::string misplacedSequenceEndDetail(const MisplacedSequenceEnd& end)
{
    return packetPlaceDetail(end.packetIndex, end.byteOffset) + "; nalUnitType=" + std::to_string(end.nalUnitType) +
           "; followingPictureNalUnitType=" + std::to_string(end.followingPictureType);
}

std::optional<MisplacedSequenceEnd> MisplacedSequenceEnds::notePacket(std::span<const PacketNalUnit> units,
                                                                      std::uint64_t packetIndex, std::int64_t position)
{
    std::optional<MisplacedSequenceEnd> misplaced;
    for (const PacketNalUnit& unit : units) {
        // While an end is pending, later ends before the next picture are ignored.
        if (unit.isEndOfSequenceOrBitstream() && !pendingEnd_) {
            pendingEnd_ = MisplacedSequenceEnd{
                packetIndex, position >= 0 ? std::optional(position + static_cast<std::int64_t>(unit.begin)) : std::nullopt,
                unit.type};
        } else if (unit.beginsDecodedPicture()) {
            // Any picture start clears the pending end, whether or not it is reported.
            std::optional<MisplacedSequenceEnd> end = std::exchange(pendingEnd_, std::nullopt);
            if (end && !hevc::isIrap(unit.type)) {
                end->followingPictureType = unit.type;
                misplaced = end;
            }
        }
    }
    // At most one end is returned per packet; if several qualify, the last one is returned.
    return misplaced;
}

} // namespace vexilo::ffmpeg
