/*
 * Drives one decoder through FFmpeg's send/receive API. sendPacketAndDrain sends one packet, or
 * null at the end of the stream, and calls receiveDecodedFrames whenever the send reports EAGAIN.
 * Each frame that is drained gets its packet's identity restored, and filler frames are dropped.
 * The other frames go through the picture-hash check, the observer feed and the optional sink,
 * with the caller's outputOrdinal advancing per delivered frame. ObserverAttachment remembers
 * whether registration succeeded so that a detach follows only a successful attach.
 */
#include "pipeline/DecodeLoop.h"

#include "collector/ObserverEventCollector.h"
#include "frames/PictureFrameConversion.h"
#include "pipeline/PictureHashCheck.h"

#include "vexilo/ffmpeg_handles/PacketIdentityCarrier.h"
#include "vexilo/ffmpeg_handles/PacketsInDecoder.h"
#include "vexilo/hevc_observer/observer_feed.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <utility>

namespace vexilo::analyzer {
namespace {

// Hands one received frame to the sink; false when it cannot be converted or is refused.
bool deliverFrame(const AVFrame& frame, std::uint64_t outputOrdinal, const FrameSink& frameSink)
{
    auto converted = makePictureAndFrame(frame, outputOrdinal);
    if (!converted) {
        return false;
    }
    return frameSink(converted->first, std::move(converted->second));
}

}  // namespace

int ObserverAttachment::attach(AVCodecContext* context, std::uint64_t eventMask)
{
    const int result = collector_.attach(context, eventMask);
    // Any non-negative result counts as attached, so a refused registration is never detached
    // later.
    attached_ = result >= 0;
    if (attached_) {
        // The parse of the stream's syntax then runs beside the decoding of it.
        hevc_observer::deliverOnOwnThread(context);
    }
    return result;
}

int ObserverAttachment::detachIfAttached()
{
    if (!attached_) {
        return 0;
    }
    // The flag is cleared before detaching, so a repeated call returns 0 whatever the detach
    // returned.
    attached_ = false;
    return collector_.detach();
}

bool ObserverAttachment::collectorFailed() const noexcept
{
    return collector_.failed();
}

int receiveDecodedFrames(const std::atomic<bool>& cancelRequested, AVCodecContext& context,
                         ffmpeg::PacketIdentityCarrier& identities, AVFrame& frame, const FrameSink& frameSink,
                         std::uint64_t& outputOrdinal, ObserverAttachment& observer, PictureHashCheck& pictureHashes)
{
    for (;;) {
        if (cancelRequested.load()) {
            return AVERROR_EXIT;
        }
        const int received = avcodec_receive_frame(&context, &frame);
        if (received < 0) {
            return received;
        }
        // This must come before packetTokenOf, which reads the identity restored here.
        identities.afterReceive(frame);
        const std::int64_t token = ffmpeg::packetTokenOf(frame);
        // Filler frames are passed over in the hash check under their token but take no output
        // ordinal.
        if (frame.pkt_dts == ffmpeg::PacketsInDecoder::kFillerDts) {
            pictureHashes.passOver(token);
            av_frame_unref(&frame);
            continue;
        }
        if (const int cropped = pictureHashes.takeFrame(context, frame, token, outputOrdinal); cropped < 0) {
            av_frame_unref(&frame);
            return cropped;
        }
        hevc_observer::feedFrame(&context, &frame, static_cast<std::int64_t>(outputOrdinal));
        if (frameSink && !deliverFrame(frame, outputOrdinal, frameSink)) {
            av_frame_unref(&frame);
            return AVERROR_EXTERNAL;
        }
        // The ordinal advances only after a frame reached the sink (or there was no sink), so
        // delivered frames get consecutive ordinals.
        ++outputOrdinal;
        av_frame_unref(&frame);
        if (observer.collectorFailed()) {
            return AVERROR_EXTERNAL;
        }
    }
}

int sendPacketAndDrain(const std::atomic<bool>& cancelRequested, AVCodecContext& context,
                       ffmpeg::PacketIdentityCarrier& identities, const AVPacket* packet, AVFrame& frame,
                       const FrameSink& frameSink, std::uint64_t& outputOrdinal, ObserverAttachment& observer,
                       PictureHashCheck& pictureHashes)
{
    const auto drain = [&] {
        return receiveDecodedFrames(cancelRequested, context, identities, frame, frameSink, outputOrdinal, observer,
                                    pictureHashes);
    };
    const auto send = [&] {
        if (packet != nullptr) {
            identities.beforeSend(*packet);
        }
        return avcodec_send_packet(&context, packet);
    };
    int code = send();
    // A drain ending in EAGAIN or EOF lets the send be retried; anything else, such as
    // AVERROR_EXIT on cancellation, is returned at once.
    while (code == AVERROR(EAGAIN)) {
        code = drain();
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
            return code;
        }
        code = send();
    }
    if (code < 0) {
        return code;
    }
    return drain();
}

}  // namespace vexilo::analyzer
