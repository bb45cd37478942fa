// H.265 lets only an IRAP picture follow an end of sequence or of bitstream (7.4.2.4.4). Where
// another picture follows one (damage, or streams spliced carelessly), FFmpeg's decoder ends the
// sequence there all the same: the pictures after it find none of the pictures before it as
// references and are decoded from pictures it generates. Both programs read the stream's units
// for such an end, in the order the track gives its packets, with the reading of where pictures
// begin carried on them.
#pragma once

#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexilo::ffmpeg {

// Where an end that a picture other than an IRAP picture follows lies.
struct MisplacedSequenceEnd {
    std::uint64_t packetIndex = 0;
    // The end's NAL unit header in the file; absent where the packet's position is unknown.
    std::optional<std::int64_t> byteOffset;
    std::uint8_t nalUnitType = 0;
    // The NAL unit type of the picture that follows it.
    std::uint8_t followingPictureType = 0;
};

// The words both programs record such an end in, each under its own code, and where it lies:
// "packetIndex=5; byteOffset=11852; nalUnitType=36; followingPictureNalUnitType=1".
inline constexpr std::string_view kMisplacedSequenceEndMessage =
    "An end of sequence or bitstream is followed by a picture that is not an IRAP picture; the pictures after it "
    "lost the pictures they are predicted from";
[[nodiscard]] std::string misplacedSequenceEndDetail(const MisplacedSequenceEnd& end);

class MisplacedSequenceEnds {
public:
    // The units of the track's next packet (`position` is AVPacket::pos, -1 when unknown): the end
    // before the picture this packet begins, where that picture is not IRAP.
    [[nodiscard]] std::optional<MisplacedSequenceEnd> notePacket(std::span<const PacketNalUnit> units,
                                                                 std::uint64_t packetIndex, std::int64_t position);
    // The stream is read from elsewhere.
    void restart() noexcept { pendingEnd_.reset(); }

private:
    // The first end read since the last picture began.
    std::optional<MisplacedSequenceEnd> pendingEnd_;
};

} // namespace vexilo::ffmpeg
