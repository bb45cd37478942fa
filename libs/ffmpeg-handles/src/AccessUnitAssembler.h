// Cuts the packets of an Annex-B stream at the boundaries of its access units, as H.265 7.4.2.4.4
// sets them for every layer: an access unit holds one picture of the base layer (nuh_layer_id 0)
// and begins at the first slice segment of that picture (first_slice_segment_in_pic_flag), or at
// the first base-layer access unit delimiter, parameter set, prefix SEI or reserved or
// unspecified prefix NAL unit after the last slice segment (of any layer) before it; an access
// unit delimiter begins one whatever follows it. An end of sequence after the access unit's
// slice segments ends it, or the end of bitstream right after it does; one out of place stays in
// the access unit it lies in. FFmpeg's HEVC parser ends a packet at the first of those prefix
// units after any slice, so a prefix SEI between the slice segments of one picture leaves the
// picture's later slices in a packet of their own, which a decoder on frame threads takes for a
// new picture and drops. Where the stream is damaged (slice segments without the one that
// begins their picture, a NAL unit header FFmpeg's decoder refuses) the cuts fall where FFmpeg's
// parser puts them, so that the decoder puts out the pictures it puts out of FFmpeg's packets.
// Start codes are found across the packets' ends. An access unit begins at the
// start_code_prefix_one_3bytes of its first NAL unit: zero bytes before it go with the access
// unit before, as they do in FFmpeg's packets, so that a packet that already is one whole access
// unit goes on as it came, without a copy.
#pragma once

#include "StreamedNalUnitHeads.h"
#include "vexilo/ffmpeg_handles/FFmpegHandles.h"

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
    // Moves the next whole access unit into `packet`; false when none is whole yet.
    [[nodiscard]] bool takeReady(AVPacket& packet);
    // Forgets everything held, for input read from elsewhere.
    void clear() noexcept;

private:
    // The bytes of a demuxed packet from `begin` on, not yet in an access unit. Only the first
    // held packet may have given its first bytes to an access unit already.
    struct Held {
        PacketPtr packet;
        std::size_t begin = 0;

        [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(packet->size) - begin; }
    };

    // The first slice segment of the base layer in the access unit being read: its packet gives
    // the access unit its timestamps, and its type the key flag.
    struct BaseLayerSlice {
        std::uint64_t begin = 0;
        bool randomAccessPoint = false;
    };

    // After an end of sequence only an end of bitstream joins the access unit; after that, nothing.
    enum class Ending : std::uint8_t { None, EndOfSequence, EndOfBitstream };

    [[nodiscard]] int takeFoundNalUnits();
    [[nodiscard]] int takeNalUnit(const NalUnitHead& nal);
    [[nodiscard]] bool accessUnitEndedBefore(bool endOfBitstream) const noexcept;
    void takeEnding(Ending ending) noexcept;
    [[nodiscard]] int takeFirstSliceOfBaseLayerPicture(const NalUnitHead& nal, const hevc::NalUnitHeader& header);
    [[nodiscard]] int takeOtherBaseLayerSlice(const NalUnitHead& nal, const hevc::NalUnitHeader& header);
    [[nodiscard]] int takeAccessUnitDelimiter(const NalUnitHead& nal);
    // `baseLayer`: the header of a base-layer slice segment; none for another layer's.
    void takeVclNalUnit(const NalUnitHead& nal, const std::optional<hevc::NalUnitHeader>& baseLayer);
    [[nodiscard]] int endAccessUnitAt(std::uint64_t position);
    void forgetAccessUnitRead() noexcept;
    [[nodiscard]] int cutEverythingHeld();
    [[nodiscard]] int cutAt(std::uint64_t position);
    [[nodiscard]] PacketPtr joined(std::size_t pieces, std::size_t lastPieceEnd, std::size_t firstSlicePiece);
    void dropJoined(std::size_t pieces, std::size_t lastPieceEnd);

    std::uint64_t largestAccessUnitBytes_;
    // Positions count the bytes appended since the assembler was made or cleared.
    std::deque<Held> held_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t appendedBytes_ = 0;
    StreamedNalUnitHeads nalUnits_;
    std::vector<NalUnitHead> found_;
    // The access unit being read holds the slice segment that begins its base-layer picture.
    // Until it does, nothing ends it: FFmpeg's parser joins slice segments whose picture lost
    // its first one to the next picture, whose decoder passes over them there.
    bool pictureBegun_ = false;
    // Where the next access unit begins if the next slice segment begins a base-layer picture:
    // the first base-layer prefix unit after the last VCL NAL unit.
    std::optional<std::uint64_t> nextAccessUnitCandidate_;
    std::optional<BaseLayerSlice> firstBaseLayerSlice_;
    // The latest base-layer slice segment of the access unit being read.
    std::optional<hevc::NalUnitHeader> lastBaseLayerSlice_;
    Ending ending_ = Ending::None;
    std::deque<PacketPtr> ready_;
};

} // namespace vexilo::ffmpeg
