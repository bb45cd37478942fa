// Cuts the packets of an Annex-B stream at the boundaries of its access units, as the access-unit
// rule (vexilo/ffmpeg_handles/AccessUnitRule.h) places them, and lists the NAL units of each:
// the stream's one split into NAL units, which every stage after reads. FFmpeg's HEVC parser ends
// a packet at the first prefix unit after any slice, so a prefix SEI or a repeated parameter set
// between the slice segments of one picture leaves the picture's later slices in a packet of
// their own, which a decoder on frame threads takes for a new picture and drops. Where the stream
// is damaged the cuts fall where FFmpeg's parser puts them (an access unit delimiter, an end of
// sequence, a slice segment whose picture lost its first one), and, where the slice headers say a
// slice segment cannot be the picture's, there too: damage costs the damaged picture, never the
// intact one beside it.
// Start codes are found across the packets' ends. An access unit begins at the
// start_code_prefix_one_3bytes of its first NAL unit: zero bytes before it go with the access
// unit before, as they do in FFmpeg's packets, so that a packet that already is one whole access
// unit goes on as it came, without a copy. A unit is placed once it is whole, when the next start
// code (or the end) is found.
#pragma once

#include "SlicePlacement.h"
#include "StreamedNalUnitHeads.h"
#include "vexilo/ffmpeg_handles/AccessUnitRule.h"
#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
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
    // Moves the next whole access unit into `packet` and its NAL units into `units`; false when
    // none is whole yet.
    [[nodiscard]] bool takeReady(AVPacket& packet, NalUnitsOfPacket& units);
    // Forgets everything held, for input read from elsewhere.
    void clear() noexcept;
    // A parameter set the stream carried before where it is read from (after clear()): slice
    // segments are placed as if it had been read there.
    void noteParameterSet(std::span<const std::uint8_t> nal) { placement_.noteParameterSet(nal); }

private:
    // The bytes of a demuxed packet from `begin` on, not yet in an access unit. Only the first
    // held packet may have given its first bytes to an access unit already.
    struct Held {
        PacketPtr packet;
        std::size_t begin = 0;

        [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(packet->size) - begin; }
    };

    // A NAL unit not yet in an access unit, in positions counted from the first byte appended.
    struct HeldUnit {
        std::uint64_t index = 0; // as the rule counts units
        std::uint64_t begin = 0; // its start_code_prefix_one_3bytes
        std::uint64_t end = 0; // one past its last nonzero byte
        PacketNalUnit fields; // header fields; its offsets are filled when it is cut
    };

    struct Ready {
        PacketPtr packet;
        NalUnitsOfPacket units;
    };

    [[nodiscard]] int takeFoundNalUnits();
    [[nodiscard]] int completePendingUnit(std::uint64_t nextBegin);
    // Reads what the unit says of the picture being read and marks where it goes; whether it may
    // stay in the access unit being read (false for a slice segment cut off its picture).
    [[nodiscard]] bool placeUnit(HeldUnit& unit, AccessUnitRole role);
    [[nodiscard]] bool placeLaterSlice(HeldUnit& unit, std::size_t size,
                                       const PictureOfSliceSegments::NalUnitPrefix& prefix);
    void markChangedParameterSet();
    [[nodiscard]] PictureOfSliceSegments::NalUnitPrefix heldPrefix(std::uint64_t begin, std::uint64_t end);
    [[nodiscard]] std::vector<std::uint8_t> heldBytes(std::uint64_t begin, std::uint64_t end) const;
    [[nodiscard]] std::uint8_t heldByte(std::uint64_t position) const;
    [[nodiscard]] std::uint64_t lastNonzeroEnd(std::uint64_t begin, std::uint64_t end) const;
    [[nodiscard]] int cutBeforeUnit(std::uint64_t index);
    [[nodiscard]] int cutEverythingHeld();
    [[nodiscard]] int cutAt(std::uint64_t position);
    [[nodiscard]] NalUnitsOfPacket takeUnitsBefore(std::uint64_t accessUnitBegin, std::uint64_t position);
    [[nodiscard]] PacketPtr joined(std::size_t pieces, std::size_t lastPieceEnd, std::size_t firstSlicePiece);
    void dropJoined(std::size_t pieces, std::size_t lastPieceEnd);

    std::uint64_t largestAccessUnitBytes_;
    // Positions count the bytes appended since the assembler was made or cleared.
    std::deque<Held> held_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t appendedBytes_ = 0;
    StreamedNalUnitHeads nalUnits_;
    std::vector<NalUnitHead> found_;
    // The unit whose end is not known yet: it ends where the next one begins.
    std::optional<NalUnitHead> pending_;
    std::uint64_t unitsSeen_ = 0;
    std::deque<HeldUnit> units_;
    AccessUnitRule rule_;
    SlicePlacement placement_;
    // How the slice segments of the access unit being read are left out, when it holds those
    // cut off a picture.
    SliceLeftOut cutOffKind_ = SliceLeftOut::OfLostPicture;
    // A parameter set that changed one the picture being read uses, until a later slice segment
    // of the picture shows it stood between the picture's slice segments.
    std::optional<std::uint64_t> changedParameterSet_;
    // The bytes a prefix read gives, kept until the next read.
    std::vector<std::uint8_t> prefixBytes_;
    std::deque<Ready> ready_;
};

} // namespace vexilo::ffmpeg
