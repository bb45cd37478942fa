#pragma once

// The decode index of each picture a decode gives the decoder, numbered as the analysis numbers
// them: the pictures in decode order, counted where the reading of the stream's pictures marks the
// first slice segment of one to go to a decoder (ffmpeg::PacketUnitsLeftOut). A packet that
// begins none (slice segments cut off a picture, parameter sets, an empty sample) takes none, so
// that the pictures after it keep the numbers the analysis gives them.

#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"

#include <cstdint>
#include <map>
#include <optional>

namespace vexilo::media {

class PictureDecodeOrder {
public:
    struct PacketPictures {
        // The picture the packet begins.
        std::optional<std::int64_t> begun;
        // The picture its slice segments cut off were cut from: the last one begun before them.
        std::optional<std::int64_t> cutFrom;
    };

    // Each video packet given to the decoder, in decode order, by its index among the video
    // packets read.
    PacketPictures notePacket(std::int64_t packetIndex, const ffmpeg::PacketUnitsLeftOut& units);
    // The packet the picture of this decode index began in, once, as the picture comes out.
    [[nodiscard]] std::optional<std::int64_t> takePacketOf(std::int64_t decodeIndex);

private:
    std::int64_t picturesBegun_ = 0;
    std::map<std::int64_t, std::int64_t> packetOfPicture_;
};

}  // namespace vexilo::media
