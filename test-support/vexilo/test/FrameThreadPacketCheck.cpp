// Linked into the test programs whose code gives packets to FFmpeg's HEVC decoder (see
// FrameThreadPacketCheck.h). The program's own definition of avcodec_send_packet is the one
// every call finds first; it looks at the packet and hands the call on to libavcodec's.

#include "vexilo/test/FrameThreadPacketCheck.h"

#include "nal_unit.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace vexilo::test {
namespace {

using SendPacket = int (*)(AVCodecContext*, const AVPacket*);

std::atomic<std::uint64_t> sentToFrameThreads{0};
std::atomic<std::uint64_t> sentWithUnitsParsedAfterSetup{0};

SendPacket libavcodecSendPacket()
{
    static const auto next = reinterpret_cast<SendPacket>(::dlsym(RTLD_NEXT, "avcodec_send_packet"));
    return next;
}

bool parsedIntoSharedContext(std::uint32_t nalUnitType)
{
    return nalUnitType == hevc::PREFIX_SEI_NUT || nalUnitType == hevc::VPS_NUT || nalUnitType == hevc::SPS_NUT ||
           nalUnitType == hevc::PPS_NUT;
}

bool endsSequence(std::uint32_t nalUnitType)
{
    return nalUnitType == hevc::EOS_NUT || nalUnitType == hevc::EOB_NUT;
}

// Read as the decoder reads the packet: framed as the context's extradata says, units of higher
// layers and headers it refuses passed over. Besides units the decoder parses after a frame
// thread's setup, an end of sequence or bitstream among the units before the first slice
// segment, behind another, ends the sequence once more in the next frame thread.
bool hasUnitsParsedAfterSetup(const AVCodecContext& decoder, const AVPacket& packet)
{
    const std::span<const std::uint8_t> extradata =
        decoder.extradata != nullptr && decoder.extradata_size > 0
            ? std::span<const std::uint8_t>(decoder.extradata, static_cast<std::size_t>(decoder.extradata_size))
            : std::span<const std::uint8_t>();
    const ffmpeg::NalFraming framing = ffmpeg::nalFramingOf(extradata);
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
    const std::vector<hevc::NalUnitSpan> units =
        framing.annexB() ? hevc::splitAnnexB(data) : hevc::splitLengthPrefixed(data, framing.lengthSize).nalUnits;
    bool sliceRead = false;
    bool otherUnitRead = false;
    for (const hevc::NalUnitSpan& unit : units) {
        const std::span<const std::uint8_t> nal = data.subspan(unit.offset, unit.size);
        const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
        if (!header || header->nuh_layer_id != 0) {
            continue;
        }
        if (!sliceRead && endsSequence(header->nal_unit_type) && otherUnitRead) {
            return true;
        }
        otherUnitRead = otherUnitRead || !endsSequence(header->nal_unit_type);
        if (hevc::isVcl(header->nal_unit_type)) {
            const bool beginsPicture = hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
            if (sliceRead && beginsPicture) {
                return false;
            }
            // Slice segments that lost their picture's first one leave the next frame thread a
            // broken context.
            if (!sliceRead && !beginsPicture) {
                return true;
            }
            sliceRead = true;
        } else if (sliceRead && parsedIntoSharedContext(header->nal_unit_type)) {
            return true;
        }
    }
    return false;
}

void check(const AVCodecContext& decoder, const AVPacket& packet)
{
    ++sentToFrameThreads;
    if (hasUnitsParsedAfterSetup(decoder, packet)) {
        ++sentWithUnitsParsedAfterSetup;
        ADD_FAILURE() << "a decoder on frame threads was given a packet of " << packet.size << " bytes (position "
                      << packet.pos
                      << ") with a prefix SEI or parameter set after its first slice segment, an end of "
                         "sequence or bitstream behind another unit before it, or slice segments without "
                         "their picture's first";
    }
}

}  // namespace

FrameThreadPackets frameThreadPacketsSoFar() noexcept
{
    return {sentToFrameThreads.load(), sentWithUnitsParsedAfterSetup.load()};
}

}  // namespace vexilo::test

extern "C" int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt)
{
    if (avctx != nullptr && avpkt != nullptr && avpkt->data != nullptr && avpkt->size > 0 &&
        avctx->codec_id == AV_CODEC_ID_HEVC && (avctx->active_thread_type & FF_THREAD_FRAME) != 0) {
        vexilo::test::check(*avctx, *avpkt);
    }
    return vexilo::test::libavcodecSendPacket()(avctx, avpkt);
}
