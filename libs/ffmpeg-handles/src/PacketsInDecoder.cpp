/*
 * Keeps packets handed to the decoder in the FIFO held_, so each answer is matched with the packet
 * handed answeredLater_ packets earlier. Filler packets take a place in the queue but are never
 * returned.
 */
#include "vexilo/ffmpeg_handles/PacketsInDecoder.h"

#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include <array>
#include <vector>

namespace vexilo::ffmpeg {

std::optional<PacketsInDecoder::Packet> PacketsInDecoder::hand(const Packet& packet)
{
    held_.push_back(packet);
    // With answeredLater_ 2, the first two calls return nothing, and the third returns the first
    // packet.
    if (held_.size() <= answeredLater_) {
        return std::nullopt;
    }
    const Packet answered = held_.front();
    held_.pop_front();
    return answered.filler ? std::nullopt : std::optional<Packet>(answered);
}

std::optional<PacketsInDecoder::Packet> PacketsInDecoder::damagedWhileFlushed()
{
    // Drains from the front and returns the first non-filler packet; fillers before it are
    // discarded.
    while (!held_.empty()) {
        const Packet held = held_.front();
        held_.pop_front();
        if (!held.filler) {
            return held;
        }
    }
    return std::nullopt;
}

int frameThreadsOf(const AVCodecContext& decoder) noexcept
{
    // Only active frame threading with more than one thread counts; otherwise the result is 1.
    return (decoder.active_thread_type & FF_THREAD_FRAME) != 0 && decoder.thread_count > 1 ? decoder.thread_count : 1;
}

// An access unit delimiter NAL unit: type 35, temporal id 0, pic_type 0.
PacketPtr makeFillerPacket(NalFraming framing)
{
    constexpr std::array<std::uint8_t, 3> kDelimiter{0x46, 0x01, 0x10};
    std::vector<std::uint8_t> bytes;
    if (framing.annexB()) {
        bytes = {0x00, 0x00, 0x00, 0x01};
    } else {
        // Writes the delimiter's size big-endian into lengthSize bytes, for example 00 00 00 03
        // for 4 or 00 03 for 2.
        for (unsigned byte = framing.lengthSize; byte-- > 0;) {
            bytes.push_back(static_cast<std::uint8_t>((kDelimiter.size() >> (8 * byte)) & 0xFFU));
        }
    }
    bytes.insert(bytes.end(), kDelimiter.begin(), kDelimiter.end());
    PacketPtr filler(av_packet_alloc());
    // Returns null when allocation or filling fails.
    if (!filler || !fillPacket(*filler, bytes)) {
        return nullptr;
    }
    // kFillerDts is what marks this packet as filler.
    filler->dts = PacketsInDecoder::kFillerDts;
    return filler;
}

}  // namespace vexilo::ffmpeg
