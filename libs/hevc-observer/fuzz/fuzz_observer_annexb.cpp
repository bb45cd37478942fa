// Arbitrary bytes as an Annex-B stream through the observer's public entry points: the
// registration, the packet feed, frames and the flush, delivered on the feeding thread or, when
// the first byte's top bit is set, on the observer's own. The bytes are fed cut in two, each
// piece placed as a container's sample is (SlicePlacement::placeSample), or, when the first
// byte's next bit is set, in the access units the reader cuts of them (AccessUnitAssembler);
// either way each packet comes with the slice segments the reading leaves out, and the observer
// must end its picture before each: none of them that does not begin a picture is any picture's.
// Two targets run it. fuzz_observer_annexb bounds the inputs to half a kilobyte, and its seeds
// are short streams cut from the reference set, each with its parameter sets and the first bytes
// of several pictures. fuzz_observer_annexb_pictures takes whole access units, and its seeds are
// the first pictures of the reference streams whose slice data crosses CTU rows, wavefront
// substreams, tiles and slice segments. Each reads its bound from its own .options file.
#include <vexilo/hevc_observer/observer_abi.h>
#include <vexilo/hevc_observer/observer_feed.h>
#include <vexilo/ffmpeg_handles/NalUnitsOfPacket.h>
#include <vexilo/ffmpeg_handles/PacketIdentityCarrier.h>

#include "AccessUnitAssembler.h"
#include "SlicePlacement.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace {

using vexilo::ffmpeg::NalUnitsOfPacket;
using vexilo::ffmpeg::PacketNalUnit;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// What the observer delivered of the stream's NAL units and slice segments, read once it is
// cleared.
struct Delivered {
    std::uint64_t checksum = 0;
    // Where each NAL unit's header lies in the input, by its identity.
    std::map<std::uint64_t, std::int64_t> nalUnitOffsets;
    // The picture each slice segment that does not begin one went to, by its NAL unit's identity.
    std::map<std::uint64_t, std::uint64_t> laterSlicePictures;
};

// Each event is copied whole, so that the sanitizers check every byte it claims to hold in one
// call: a loop over its bytes cost more than the parse that made the event.
thread_local std::array<std::uint8_t, 4096> eventCopy;

std::uint64_t readWhole(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t lastBytes = 0;
    while (size != 0) {
        const std::size_t chunk = std::min(size, eventCopy.size());
        std::memcpy(eventCopy.data(), bytes, chunk);
        lastBytes += eventCopy[chunk - 1];
        bytes += chunk;
        size -= chunk;
    }
    return lastBytes;
}

void note(Delivered& delivered, const VexiloObserverEventHeader* event)
{
    if (event->kind == VEXILO_OBSERVER_EVENT_NAL_UNIT) {
        const auto* nal = reinterpret_cast<const VexiloObserverNalUnitEvent*>(event);
        if (nal->byteLocationKnown != 0) {
            delivered.nalUnitOffsets[nal->nalIdentity] = nal->byteOffset;
        }
    } else if (event->kind == VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER) {
        const auto* slice = reinterpret_cast<const VexiloObserverSliceEvent*>(event);
        if (slice->firstSliceSegmentInPic == 0) {
            delivered.laterSlicePictures[slice->nalIdentity] = slice->pictureIdentity;
        }
    }
}

int touchEvent(void* opaque, std::uint64_t /*flags*/, const VexiloObserverEventHeader* event)
{
    std::uint64_t sum = readWhole(reinterpret_cast<const std::uint8_t*>(event), event->size);
    if (event->kind == VEXILO_OBSERVER_EVENT_SEI_MESSAGE) {
        const auto* sei = reinterpret_cast<const VexiloObserverSeiMessageEvent*>(event);
        sum += readWhole(sei->payload, sei->payloadBytesLength);
    }
    auto& delivered = *static_cast<Delivered*>(opaque);
    delivered.checksum += sum;
    note(delivered, event);
    return 0;
}

// The packets fed, with the slice segments the reading left out of each.
class Feed {
public:
    explicit Feed(AVCodecContext* context) : context_(context) {}

    void packet(AVPacket& packet, const NalUnitsOfPacket& units)
    {
        std::vector<std::uint64_t> leftOut;
        for (const PacketNalUnit& unit : units) {
            if (unit.baseLayerSlice() && unit.leftOutOfPictures()) {
                leftOut.push_back(unit.begin);
                const std::int64_t offset = packet.pos + static_cast<std::int64_t>(unit.begin);
                leftOutOffsets_.insert(offset);
                if (!unit.firstSliceSegmentInPic) {
                    leftOutLaterSlices_.insert(offset);
                }
            }
        }
        packet.pts = packet.pos;
        packet.dts = packet.pos;
        vexilo::ffmpeg::attachPacketToken(
            packet, vexilo::hevc_observer::feedPacket(context_, &packet, packet.pos, leftOut));
    }

    // Every slice segment left out was reported where it lies, and the picture ended before each
    // that does not begin a picture: it went to none.
    void check(const Delivered& delivered) const
    {
        std::map<std::int64_t, std::uint64_t> nalIdentityAt;
        for (const auto& [identity, offset] : delivered.nalUnitOffsets) {
            nalIdentityAt[offset] = identity;
        }
        for (const std::int64_t offset : leftOutOffsets_) {
            ::check(nalIdentityAt.count(offset) == 1, "every slice segment left out is reported");
        }
        for (const std::int64_t offset : leftOutLaterSlices_) {
            const auto slice = delivered.laterSlicePictures.find(nalIdentityAt[offset]);
            ::check(slice == delivered.laterSlicePictures.end() || slice->second == 0,
                    "a later slice segment left out goes to no picture");
        }
    }

private:
    AVCodecContext* context_;
    std::set<std::int64_t> leftOutOffsets_;
    std::set<std::int64_t> leftOutLaterSlices_;
};

// The stream cut in two at `cut`, each piece placed as a container's sample.
void feedAsSamples(Feed& feed, AVPacket* packet, std::span<const std::uint8_t> stream, std::size_t cut)
{
    vexilo::ffmpeg::SlicePlacement placement;
    for (const std::span<const std::uint8_t> piece : {stream.first(cut), stream.subspan(cut)}) {
        packet->data = const_cast<std::uint8_t*>(piece.data());
        packet->size = static_cast<int>(piece.size());
        packet->pos = piece.data() - stream.data();
        NalUnitsOfPacket units = vexilo::ffmpeg::splitPacket(piece, vexilo::ffmpeg::NalFraming{});
        placement.placeSample(units, piece);
        feed.packet(*packet, units);
    }
}

// The stream demuxed in two pieces cut at `cut`, fed in the access units the reader cuts.
void feedAsAccessUnits(Feed& feed, AVPacket* packet, std::span<const std::uint8_t> stream, std::size_t cut)
{
    vexilo::ffmpeg::AccessUnitAssembler assembler;
    NalUnitsOfPacket units;
    const auto feedReady = [&] {
        while (assembler.takeReady(*packet, units)) {
            feed.packet(*packet, units);
        }
    };
    for (const std::span<const std::uint8_t> piece : {stream.first(cut), stream.subspan(cut)}) {
        av_packet_unref(packet);
        if (piece.empty() || av_new_packet(packet, static_cast<int>(piece.size())) < 0) {
            continue;
        }
        std::memcpy(packet->data, piece.data(), piece.size());
        packet->pos = piece.data() - stream.data();
        ::check(assembler.append(*packet) == 0, "the assembler takes the piece");
        feedReady();
    }
    ::check(assembler.finish() == 0, "the assembler finishes");
    feedReady();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AVCodecContext* context = avcodec_alloc_context3(nullptr);
    static AVPacket* packet = av_packet_alloc();
    static AVFrame* frame = av_frame_alloc();
    if (context == nullptr || packet == nullptr || frame == nullptr || size > (1U << 20)) {
        return 0;
    }
    Delivered delivered;
    VexiloObserverRegistration registration{};
    registration.size = VEXILO_OBSERVER_REGISTRATION_SIZE;
    registration.abiVersion = VEXILO_OBSERVER_ABI_VERSION;
    registration.eventMask = VEXILO_OBSERVER_EVENT_MASK_ALL;
    registration.callback = &touchEvent;
    registration.opaque = &delivered;
    if (av_vexilo_set_observer(context, &registration) != 0) {
        return 0;
    }
    if (size != 0 && (data[0] & 0x80U) != 0) {
        vexilo::hevc_observer::deliverOnOwnThread(context);
    }
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    Feed feed(context);
    if (size != 0 && (data[0] & 0x40U) != 0) {
        feedAsAccessUnits(feed, packet, {data, size}, cut);
    } else {
        feedAsSamples(feed, packet, {data, size}, cut);
    }
    for (std::int64_t displayIndex = 0; displayIndex < 4; ++displayIndex) {
        av_buffer_unref(&frame->opaque_ref);
        if (displayIndex % 3 != 0 && packet->opaque_ref != nullptr) {
            frame->opaque_ref = av_buffer_ref(packet->opaque_ref); // the last packet's token
        }
        vexilo::hevc_observer::feedFrame(context, frame, displayIndex);
    }
    vexilo::hevc_observer::feedFlush(context);
    av_vexilo_clear_observer(context);
    feed.check(delivered);
    av_buffer_unref(&frame->opaque_ref);
    av_packet_unref(packet); // drops the token, and the data where the packet owns it
    return 0;
}
