/*
 * Decodes a media file with a real decoder while an observer records every event the decoder
 * emits. EventRecorder supplies the callback and the registration whose opaque pointer leads back
 * to it, and the callback keeps a byte copy of each event. decodeWithObserver opens the file,
 * picks the best video stream and sets up the decoder, optionally with frame threads. The observer
 * must be registered before avcodec_open2, and extradata is fed once the decoder is open. Each
 * container packet is then fed to the observer before it is split into the decoder's packets,
 * frames are drained back into the observer, and the run ends with a decoder flush, feedFlush and
 * clearing the observer.
 */
#include "test_support.h"

#include <vexilo/ffmpeg_handles/DecoderPacket.h>
#include <vexilo/ffmpeg_handles/NalFraming.h>
#include <vexilo/ffmpeg_handles/PacketIdentityCarrier.h>
#include <vexilo/hevc_observer/observer_feed.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fstream>
#include <span>
#include <iterator>
#include <cstdio>
#include <sstream>

namespace vexilo::hevc::test {

// The event is copied as `event->size` bytes, so the record stays valid after the callback
// returns. The flags are ignored, and OK is returned for every event, so the recorder never asks
// the session to stop.
int EventRecorder::callback(void* opaque, std::uint64_t /*flags*/, const VexiloObserverEventHeader* event)
{
    auto* recorder = static_cast<EventRecorder*>(opaque);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
    recorder->events.emplace_back(bytes, bytes + event->size);
    return VEXILO_OBSERVER_RESULT_OK;
}

// The opaque pointer is this recorder, so the recorder has to stay alive for as long as the
// decoder may still call back through this registration.
VexiloObserverRegistration EventRecorder::registration(std::uint64_t mask)
{
    VexiloObserverRegistration record{};
    record.size = VEXILO_OBSERVER_REGISTRATION_SIZE;
    record.abiVersion = VEXILO_OBSERVER_ABI_VERSION;
    record.eventMask = mask;
    record.callback = &EventRecorder::callback;
    record.opaque = this;
    return record;
}

namespace {
// Pulls frames until avcodec_receive_frame fails and returns that code: EAGAIN while more input is
// needed, or end-of-stream after the flush. `framesReturned` is post-incremented, so frames are
// numbered from 0 in the order the decoder hands them back.
int drain(AVCodecContext* codec, AVFrame* frame, ffmpeg::PacketIdentityCarrier& carrier, DecodeRun& run)
{
    for (;;) {
        const int result = avcodec_receive_frame(codec, frame);
        if (result < 0) {
            return result;
        }
        carrier.afterReceive(*frame);
        vexilo::hevc_observer::feedFrame(codec, frame, run.framesReturned++);
        // The frame is unreferenced so the same AVFrame can be reused by the next receive.
        av_frame_unref(frame);
    }
}
} // namespace

// Any setup failure returns early with `error` set. `opened` becomes true only once the decoder is
// open and the extradata has been fed.
DecodeRun decodeWithObserver(const std::filesystem::path& path, EventRecorder& recorder, std::uint64_t mask,
                             int frameThreads, Delivery delivery)
{
    DecodeRun run;
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, path.string().c_str(), nullptr, nullptr) < 0) {
        run.error = "open failed";
        return run;
    }
    ffmpeg::FormatContextPtr format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        run.error = "probe failed";
        return run;
    }
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
        run.error = "no video stream";
        return run;
    }
    ffmpeg::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar);
    // Frame threading is switched on only when more than one thread is asked for; otherwise the
    // codec's defaults stay.
    if (frameThreads > 1) {
        codec->thread_count = frameThreads;
        codec->thread_type = FF_THREAD_FRAME;
    }
    ffmpeg::enablePacketIdentityPassThrough(*codec);
    const VexiloObserverRegistration registration = recorder.registration(mask);
    // The `||` short-circuits, so avcodec_open2 is never attempted when registering the observer
    // fails.
    if (av_vexilo_set_observer(codec.get(), &registration) < 0 || avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        run.error = "decoder setup failed";
        return run;
    }
    if (delivery == Delivery::OnOwnThread) {
        vexilo::hevc_observer::deliverOnOwnThread(codec.get());
    }
    vexilo::hevc_observer::feedExtradata(codec.get());
    run.opened = true;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    ffmpeg::PacketIdentityCarrier carrier(*codec);
    const ffmpeg::NalFraming framing = ffmpeg::nalFramingOf(*format->streams[streamIndex]->codecpar);
    ffmpeg::DecoderPacket decoderPacketsOf(framing);
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            // The observer sees the whole container packet, and the token it returns is attached
            // to the packet so that it reaches the frames decoded from it.
            ffmpeg::attachPacketToken(*packet,
                                      vexilo::hevc_observer::feedPacket(codec.get(), packet.get(), packet->pos));
            const ffmpeg::NalUnitsOfPacket units =
                ffmpeg::splitPacket({packet->data, static_cast<std::size_t>(std::max(packet->size, 0))}, framing);
            // One container packet may become several decoder packets. An empty result means
            // allocation failed.
            const std::optional<ffmpeg::DecoderPackets> decoderPackets = decoderPacketsOf.packetsFor(*packet, units);
            if (!decoderPackets) {
                run.error = "no memory for the decoder's packet";
                return run;
            }
            for (const AVPacket* decoderPacket : decoderPackets->sends) {
                carrier.beforeSend(*decoderPacket);
                int result = avcodec_send_packet(codec.get(), decoderPacket);
                // EAGAIN means the decoder is full: frames are drained to make room and the same
                // packet is sent again, with beforeSend repeated before each attempt.
                while (result == AVERROR(EAGAIN)) {
                    drain(codec.get(), frame.get(), carrier, run);
                    carrier.beforeSend(*decoderPacket);
                    result = avcodec_send_packet(codec.get(), decoderPacket);
                }
                drain(codec.get(), frame.get(), carrier, run);
            }
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, so the following drain collects the
    // frames it still holds.
    avcodec_send_packet(codec.get(), nullptr);
    drain(codec.get(), frame.get(), carrier, run);
    vexilo::hevc_observer::feedFlush(codec.get());
    av_vexilo_clear_observer(codec.get());
    return run;
}

} // namespace vexilo::hevc::test
