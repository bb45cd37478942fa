/*
 * Numbers the pictures handed to the decoder in decode order and remembers which video packet
 * began each, so that a decoded picture can be traced back to its packet. notePacket must be
 * called once per video packet in decode order, and takePacketOf once per picture as it comes out;
 * the second call removes the entry.
 */
#include "PictureDecodeOrder.h"

namespace vexilo::media {
namespace {

// Pictures that never came out are forgotten once this many more have begun; the decoded picture
// buffer holds far fewer.
constexpr std::int64_t kPicturesRemembered = 256;

}  // namespace

PictureDecodeOrder::PacketPictures PictureDecodeOrder::notePacket(std::int64_t packetIndex,
                                                                  const ffmpeg::PacketUnitsLeftOut& units)
{
    PacketPictures pictures;
    const auto beforeCut = static_cast<std::int64_t>(units.picturesBegunBeforeCutOff);
    // Example: 5 pictures begun before and none begun earlier in this packet gives cutFrom 4; with
    // nothing begun yet there is no picture to cut from.
    if (!units.cutOffSlices.empty() && picturesBegun_ + beforeCut > 0) {
        pictures.cutFrom = picturesBegun_ + beforeCut - 1;
    }
    if (units.picturesBegun > 0) {
        pictures.begun = picturesBegun_;
        // Only the first picture of the packet is mapped, and entries more than 256 behind are
        // dropped: at 300 begun, keys below 44 go.
        packetOfPicture_.emplace(picturesBegun_, packetIndex);
        picturesBegun_ += static_cast<std::int64_t>(units.picturesBegun);
        packetOfPicture_.erase(packetOfPicture_.begin(),
                               packetOfPicture_.lower_bound(picturesBegun_ - kPicturesRemembered));
    }
    return pictures;
}

std::optional<std::int64_t> PictureDecodeOrder::takePacketOf(std::int64_t decodeIndex)
{
    const auto found = packetOfPicture_.find(decodeIndex);
    if (found == packetOfPicture_.end()) {
        return std::nullopt;
    }
    const std::int64_t packet = found->second;
    packetOfPicture_.erase(found);
    return packet;
}

}  // namespace vexilo::media
