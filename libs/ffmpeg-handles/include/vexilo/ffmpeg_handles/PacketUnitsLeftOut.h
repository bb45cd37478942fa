// What becomes of the NAL units of a packet of the decoded track that no decoder decodes, as the
// reading of the stream's pictures marked them (SliceLeftOut, changesPicturesParameterSet) and as
// FFmpeg's decoder passes them over without a word; and the pictures the packet begins, which both
// programs number in decode order alike. Both programs record the same of it, in the same words.
#pragma once

#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::ffmpeg {

// A parameter set between the slice segments of a picture that changed one the picture uses.
struct ChangedParameterSet {
    // Where in the packet its NAL unit header begins.
    std::uint64_t offset = 0;
    std::uint8_t nalUnitType = 0;
};

struct PacketUnitsLeftOut {
    // NAL units whose header FFmpeg refuses (forbidden_zero_bit set, or nuh_temporal_id_plus1 0),
    // or slice segments of a picture whose first slice segment is lost: damage that costs the
    // packet.
    bool damaged = false;
    // With a refused header, the picture it begins, where the reading of the stream's pictures
    // began one at it and lost it: that picture is never put out.
    bool refusedPictureStart = false;
    // Where in the packet (the NAL unit header) each slice segment cut off its picture begins.
    std::vector<std::uint64_t> cutOffSlices;
    // Each parameter set that changed one the picture being read uses, between its slice segments.
    std::vector<ChangedParameterSet> changedParameterSets;
    // Where every slice segment no decoder is given begins, for the observer.
    std::vector<std::uint64_t> slicesLeftOut;
    // The pictures the packet begins that a decoder is given, and how many of them come before
    // its first slice segment cut off a picture: the slice segments cut off belong to the last
    // picture begun before them.
    std::size_t picturesBegun = 0;
    std::size_t picturesBegunBeforeCutOff = 0;
};

[[nodiscard]] PacketUnitsLeftOut packetUnitsLeftOut(std::span<const PacketNalUnit> units);

// The words both programs record slice segments cut off their picture and a changed parameter set
// in, each under its own code.
inline constexpr std::string_view kSlicesCutOffMessage =
    "Slice segments were cut off their picture and not decoded; the picture they belong to is incomplete";
inline constexpr std::string_view kPictureSlicesCutOffMessage =
    "Slice segments of this picture were cut off it and not decoded; some of its CTUs are missing";
inline constexpr std::string_view kParameterSetChangedMessage =
    "A parameter set between the slice segments of a picture changed one the picture uses; the picture's slice "
    "segments after it were not decoded";
// Names the picture a record of slice segments cut off was cut from, by its decode index.
inline constexpr std::string_view kCutFromDecodeIndexField = "cutFromDecodeIndex=";

// Where a record of damage lies, as every record names it: "packetIndex=4; byteOffset=10948" (the
// packet among the video packets read, -1 where the demuxer did not know the byte).
[[nodiscard]] std::string packetPlaceDetail(std::uint64_t packetIndex, std::optional<std::int64_t> byteOffset);

// "packetIndex=4; byteOffset=10948; cutOffSlices=2", at the first of the packet's slice segments
// cut off; with the picture they were cut from, "; cutFromDecodeIndex=3" behind it.
[[nodiscard]] std::string cutOffSlicesDetail(std::uint64_t packetIndex, std::optional<std::int64_t> firstSliceOffset,
                                             std::size_t slices,
                                             std::optional<std::int64_t> cutFromDecodeIndex = std::nullopt);

} // namespace vexilo::ffmpeg
