// The NAL units of one packet of the decoded track, found once, where the packet is read, and
// read by every stage after it (the access-unit joiner, the decoder's copy, the picture hash
// check, the check of what FFmpeg's decoder passes over, the random-access index): so that no
// two stages can disagree on where a unit begins or what it is.
#pragma once

#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

// Where the stream's one reading of its access units (AccessUnitReader) puts a slice segment that
// no decoder is given.
enum class SliceLeftOut : std::uint8_t {
    // Decoded into its picture.
    No,
    // Cut off the picture before it, by an access unit delimiter or end of sequence, a parameter
    // set that changed one the picture uses, or its own broken header: that picture is incomplete.
    CutOffItsPicture,
    // Of a picture whose first slice segment is lost: its header is another picture's than the one
    // before it, or FFmpeg refuses the NAL unit header of the picture's first. That picture is lost.
    OfLostPicture,
};

struct PacketNalUnit {
    // Byte offsets in the packet: where its start code (or length field) begins, where its NAL
    // unit header begins, and one past its last byte. Zero bytes before a start code's
    // start_code_prefix_one_3bytes are the unit's before, as in FFmpeg's own packets.
    std::size_t framedBegin = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    // nal_unit_header() as it stands, valid or not, as FFmpeg's parser reads it to cut packets.
    std::uint8_t type = 0;
    std::uint8_t layerId = 0;
    std::uint8_t temporalIdPlus1 = 0;
    bool forbiddenZeroBit = false;
    // A unit too short for its two header bytes carries no header at all.
    bool hasHeader = false;
    // first_slice_segment_in_pic_flag of a slice segment: the first bit after the header.
    bool firstSliceSegmentInPic = false;
    // What the reading of the stream's pictures says of it.
    SliceLeftOut leftOut = SliceLeftOut::No;
    // A parameter set between the slice segments of a picture that changed one the picture uses:
    // it acts only on what comes after the picture.
    bool changesPicturesParameterSet = false;

    [[nodiscard]] std::size_t size() const noexcept { return end - begin; }
    [[nodiscard]] std::span<const std::uint8_t> bytesIn(std::span<const std::uint8_t> packet) const noexcept
    {
        return packet.subspan(begin, end - begin);
    }
    [[nodiscard]] std::span<const std::uint8_t> framedBytesIn(std::span<const std::uint8_t> packet) const noexcept
    {
        return packet.subspan(framedBegin, end - framedBegin);
    }
    // What FFmpeg's decoder takes: a header with forbidden_zero_bit 0 and nuh_temporal_id_plus1
    // not 0; it passes over any other unit without a word.
    [[nodiscard]] bool headerValid() const noexcept { return hasHeader && !forbiddenZeroBit && temporalIdPlus1 != 0; }
    [[nodiscard]] bool baseLayer() const noexcept { return hasHeader && layerId == 0; }
    [[nodiscard]] bool isSlice() const noexcept;
    [[nodiscard]] bool baseLayerSlice() const noexcept { return baseLayer() && isSlice(); }
    // A base-layer slice segment that begins its picture.
    [[nodiscard]] bool beginsPicture() const noexcept { return baseLayerSlice() && firstSliceSegmentInPic; }
    [[nodiscard]] bool leftOutOfPictures() const noexcept { return leftOut != SliceLeftOut::No; }
    // The first slice segment of a picture a decoder is given.
    [[nodiscard]] bool beginsDecodedPicture() const noexcept { return beginsPicture() && !leftOutOfPictures(); }
    [[nodiscard]] bool isParameterSet() const noexcept;
    [[nodiscard]] bool isEndOfSequenceOrBitstream() const noexcept;

    friend bool operator==(const PacketNalUnit&, const PacketNalUnit&) = default;
};

using NalUnitsOfPacket = std::vector<PacketNalUnit>;

// The packet's units as its framing cuts them (hevc::splitAnnexB's reading of start codes, or
// the lengths). A packet whose lengths do not fit it has none: FFmpeg's decoder refuses it whole
// and takes none of its units, so it goes to the decoder as it is, and no stage reads it.
[[nodiscard]] NalUnitsOfPacket splitPacket(std::span<const std::uint8_t> packet, NalFraming framing);

// A packet no decoder reads a NAL unit of: a zero-size sample, or a sample too short for a length
// field, which FFmpeg's decoder passes over without a word. The picture its sample carried is
// lost; it is never sent.
[[nodiscard]] bool holdsNoNalUnit(std::size_t packetSize, NalFraming framing) noexcept;

// The units as the split of their bytes alone gives them, without what the reading of the
// stream's pictures marks on them.
[[nodiscard]] NalUnitsOfPacket asSplit(NalUnitsOfPacket units);

// The unit whose header begins at `begin`, framed from `framedBegin`, up to `end`: its header
// fields read from those bytes.
[[nodiscard]] PacketNalUnit nalUnitAt(std::span<const std::uint8_t> packet, std::size_t framedBegin, std::size_t begin,
                                      std::size_t end);

} // namespace vexilo::ffmpeg
