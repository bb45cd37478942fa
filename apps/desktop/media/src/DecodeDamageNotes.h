#pragma once

// The damage a decode run meets, noted where it lies: the sequential source and the frame reader
// pass over the same damage alike. A decoder on frame threads answers for a packet several sends
// after it took it (PacketsInDecoder): each answer is noted against the packet it is about.

#include "vexilo/ffmpeg_handles/MisplacedSequenceEnds.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"
#include "vexilo/ffmpeg_handles/PacketsInDecoder.h"
#include "vexilo/ffmpeg_handles/TrackReading.h"
#include "vexilo/media/DecodeDamage.h"
#include "vexilo/media/FFmpegError.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexilo::media {

class DecodeDamageNotes {
public:
    using StreamPacket = ffmpeg::PacketsInDecoder::Packet;

    explicit DecodeDamageNotes(int frameThreads = 1) noexcept
        : frameThreads_(frameThreads), inDecoder_(frameThreads) { }

    // Each send to the decoder: of the stream packet `packet` (its picture, or what goes to the
    // decoder apart from it), or, without one, of parameter sets or a filler. What the decoder
    // answers from now on is about the stream packet it answers for with this send, which is
    // returned when one is due; while none is, about `packet`.
    std::optional<std::int64_t> hand(const std::optional<StreamPacket>& packet, bool picture);
    // What the decoder answered to the last send, or to a receive after it; true when the answer
    // is damage (AVERROR_INVALIDDATA), noted against the packet it is about.
    bool noteAnswer(int code);
    // The same while the decoder is flushed, when its damage is about a packet it still held.
    bool noteAnswerWhileFlushed(int code);
    // The fillers (ffmpeg::makeFillerPacket) to send before the flush, which bring out every
    // answer the decoder still owes.
    [[nodiscard]] std::size_t fillersBeforeFlush() const noexcept { return inDecoder_.fillersBeforeFlush(); }
    // Whether damage was noted against the packet of this index.
    [[nodiscard]] bool rejected(std::int64_t packetIndex) const { return rejected_.contains(packetIndex); }

    void noteEmptyPacket(std::int64_t packetIndex, const AVPacket& packet);
    // What the reading of the stream's pictures left out of the packet at `position`, whose NAL
    // units are `nalUnits`, that no decoder says a word of: slice segments cut off the picture
    // `cutFromDecodeIndex`, parameter sets that changed one it uses, the slice segments of a
    // picture whose first is lost and units whose header FFmpeg refuses (the packet's picture,
    // where none comes out of it, lost), and an end of sequence a picture other than an IRAP
    // picture follows. Noted as the packet is read, so that frame threads note them alike.
    void noteUnitsLeftOut(std::int64_t packetIndex, std::int64_t position,
                          std::span<const ffmpeg::PacketNalUnit> nalUnits, const ffmpeg::PacketUnitsLeftOut& units,
                          std::optional<std::int64_t> cutFromDecodeIndex);
    // Each packet read of the video track, empty ones too.
    void noteVideoPacketRead(const AVPacket& packet);
    // A read of the input that failed with `code` before the video packet of this index:
    // true when the input ends there, at its end or at damage now noted (a read error ends the
    // input, as the ffmpeg program ends it, and so does an end before the video track's); false
    // when the run itself failed.
    [[nodiscard]] bool noteReadEnd(std::int64_t packetIndex, AVFormatContext& input, const AVStream& video, int code);
    // A picture came out of the packet with this index.
    void notePictureOut(std::int64_t packetIndex);

    // In the order of where it lies, the same whenever a decoder on frame threads answered.
    [[nodiscard]] std::vector<DecodeDamage> damage() const;
    // The failure of a run that went through the whole input without a picture, which an open
    // must not take for an empty stream; the damage met, if any, says why.
    [[nodiscard]] FFmpegError nothingDecodedError(const std::filesystem::path& path, std::int64_t videoPackets) const;
    [[nodiscard]] std::vector<DecodeDamage> take();
    // Forgets the damage and the packets in the decoder, which has been flushed.
    void clear();

private:
    void noteEarlyEnd(const AVStream& video);
    void noteRejected(int code);
    void noteRejectedPacket(std::int64_t packetIndex, std::int64_t position, int code);
    void notePacket(DecodeDamageKind kind, std::int64_t packetIndex, std::int64_t position, int code);

    int frameThreads_;
    ffmpeg::PacketsInDecoder inDecoder_;
    // The stream packet the decoder's answers are about now; empty when unknown.
    std::optional<StreamPacket> answering_;
    ffmpeg::TrackReading trackRead_;
    ffmpeg::MisplacedSequenceEnds sequenceEnds_;
    std::vector<DecodeDamage> damage_;
    std::unordered_set<std::int64_t> rejected_;
    // The damaged packets no picture has come out of yet, by packet index.
    std::unordered_map<std::int64_t, std::size_t> awaitingPicture_;
};

} // namespace vexilo::media
