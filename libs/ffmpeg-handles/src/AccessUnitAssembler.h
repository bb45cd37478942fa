// Cuts the packets of an Annex-B stream at the boundaries of its access units, as H.265
// defines them: a new access unit begins at the first slice segment of a picture
// (first_slice_segment_in_pic_flag), together with the access unit delimiter, parameter sets,
// prefix SEI and reserved prefix NAL units right before it; an end of sequence or of bitstream
// ends one. FFmpeg's HEVC parser ends a packet at the first of those prefix units after any
// slice, so a prefix SEI between the slice segments of one picture leaves the picture's later
// slices in a packet of their own, which a decoder on frame threads takes for a new picture and
// drops. A packet that already is one whole access unit goes on as it came, without a copy.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

// Far beyond the coded size of any picture of the highest level; only a stream that never
// begins a new picture reaches it, and its bytes then go on in pieces of this size.
inline constexpr std::uint64_t kLargestAccessUnitBytes = 256ULL << 20U;

class AccessUnitAssembler {
public:
    explicit AccessUnitAssembler(std::uint64_t largestAccessUnitBytes = kLargestAccessUnitBytes) noexcept
        : largestAccessUnitBytes_(largestAccessUnitBytes)
    {
    }

    // Takes the packet's bytes over (the packet is left blank); 0, or AVERROR(ENOMEM).
    [[nodiscard]] int append(AVPacket& packet);
    // The end of the input: what is still held is the stream's last access unit.
    [[nodiscard]] int finish();
    // Moves the next whole access unit into `packet`; false when none is whole yet.
    [[nodiscard]] bool takeReady(AVPacket& packet);
    // Forgets everything held, for input read from elsewhere.
    void clear() noexcept;

private:
    // Bytes of a demuxed packet that belong to one access unit; the packets they come from are
    // shared by the pieces they are cut into.
    struct Piece {
        std::shared_ptr<AVPacket> packet;
        std::size_t begin = 0;
        std::size_t end = 0;

        [[nodiscard]] std::size_t size() const noexcept { return end - begin; }
    };

    // Positions count the bytes appended since the assembler was made or cleared.
    struct NalUnitPlace {
        std::uint64_t begin = 0;  // its start code
        std::uint64_t end = 0;
    };

    [[nodiscard]] int takeNalUnit(std::span<const std::uint8_t> nal, const NalUnitPlace& place);
    [[nodiscard]] int cutAt(std::uint64_t position);
    [[nodiscard]] static PacketPtr joined(const std::vector<Piece>& pieces);

    std::uint64_t largestAccessUnitBytes_;
    std::deque<Piece> held_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t appendedBytes_ = 0;
    // The access unit being read has a slice segment of the base layer.
    bool pictureBegun_ = false;
    // Where the next access unit begins if the next slice segment begins a picture: the first
    // prefix unit after the last slice segment.
    std::optional<std::uint64_t> nextAccessUnitCandidate_;
    std::deque<PacketPtr> ready_;
};

} // namespace vexilo::ffmpeg
