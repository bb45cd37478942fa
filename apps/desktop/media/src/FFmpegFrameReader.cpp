/*
 * Decodes one HEVC video stream picture by picture and hands each wanted picture to a callback.
 * `run` asks the decoder for a frame and, when it answers EAGAIN, calls `feedDecoder`, which moves
 * through the phases: Reading sends stream packets, Filling sends carried ends and fillers,
 * Flushing sends the flush, and Drained ends the run. Each stream packet is numbered and tagged
 * with an identity record before it is sent, so a decoded frame can be traced back to its packet's
 * first slice offset. `startAt` flushes the decoder, resets all counters, seeks, and queues the
 * parameter sets ahead of the entry packet. The reader stays Lost until that succeeds, and
 * `decodeOn` refuses to run while it is Lost.
 */
#include "vexilo/media/FFmpegFrameReader.h"

#include "FFmpegInput.h"
#include "DecodeBoundary.h"
#include "DecodeDamageNotes.h"
#include "PacketIdentity.h"
#include "PictureDecodeOrder.h"
#include "vexilo/media/DecodedFrameConversion.h"

#include "vexilo/ffmpeg_handles/DecoderPacket.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"
#include "vexilo/ffmpeg_handles/PacketsInDecoder.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <map>
#include <new>
#include <span>

namespace vexilo::media {

namespace {

constexpr std::string_view kCannotEnter = "Cannot enter the stream at the random-access picture";
constexpr std::string_view kCannotReadParameterSets =
    "Cannot read the parameter sets ahead of the random-access picture";
constexpr std::string_view kDecoderRefusesInput = "Decoder neither takes a packet nor puts out a picture";
constexpr std::string_view kNotStarted = "The frame reader has not started at a random-access picture";

// Labels of packets whose pictures never came out are dropped once the decoder is this many
// packets further; the decoded picture buffer holds far fewer.
constexpr std::int64_t kLabelWindow = 256;
// Each damaged receive takes something out of the decoder; this only bounds a decoder that
// would report the same damage for ever.
constexpr std::uint64_t kMaxDamagedReceives = 1U << 20;

// Filling: the input has ended, and fillers bring out the answers the decoder still owes.
enum class Phase : std::uint8_t { Reading, Filling, Flushing, Drained, Lost };

}  // namespace

// State that one reader keeps across calls. `open` fills source, identities, decoderPackets and
// damage before any other member is read, and `restartCounting` resets everything that belongs to
// a single pass through the stream.
struct FFmpegFrameReaderState {
    std::filesystem::path path;
    std::unique_ptr<FFmpegSourceState> source;
    PacketPtr packet{av_packet_alloc()};
    PacketPtr parameterSetPacket{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    // Built on the first `sendFiller` call and reused for every later filler.
    PacketPtr filler;
    std::optional<PacketIdentityCarrier> identities;
    std::optional<ffmpeg::DecoderPacket> decoderPackets;
    // Set while a read packet has been labelled but not yet fully sent, so `nextPacket` returns it
    // again instead of reading on. The parameter-set packet, when pending, goes first.
    bool packetPending = false;
    bool parameterSetsPending = false;
    // The decoder's packets for the pending packet, and of them those it has taken.
    std::optional<ffmpeg::DecoderPackets> decoderPacketsOfPending;
    // Index into `decoderPacketsOfPending->sends` of the next decoder packet to send.
    std::size_t decoderPacketsTaken = 0;
    ffmpeg::NalUnitsOfPacket parameterSetUnits;
    // The first slice segment of each packet given to the decoder, by its ordinal.
    std::map<std::int64_t, std::optional<std::uint64_t>> labels;
    // Ordinal of the next video packet read. Empty packets use up an ordinal too, so ordinals keep
    // counting every video packet of the stream.
    std::int64_t nextOrdinal = 0;
    // First slice offset of the most recent labelled packet that had one; packets without a slice
    // leave it unchanged.
    std::optional<std::uint64_t> latestSliceOffset;
    // Counts every picture received except filler pictures, whether or not the filter wants it.
    std::uint64_t outputOrdinal = 0;
    std::uint64_t damagedReceives = 0;
    DecodeDamageNotes damage;
    PictureDecodeOrder decodeOrder;
    std::size_t fillersLeft = 0;
    Phase phase = Phase::Reading;
    // Cleared by `startAt`. Only a decode from the stream start fails when no picture comes out.
    bool fromStreamStart = true;

    AVCodecContext& decoder() { return *source->codecContext; }

    [[noreturn]] void fail(int code, std::string_view what) const { throw DecodeFailure{formatFfmpegError(path, code, what)}; }

    // Callers flush the decoder first, as `startAt` does. Identities are rebuilt for the current
    // decoder, and any packets still held are dropped so the next feed reads afresh.
    void restartCounting() {
        identities.emplace(decoder());
        labels.clear();
        nextOrdinal = 0;
        latestSliceOffset.reset();
        outputOrdinal = 0;
        damagedReceives = 0;
        damage.clear();
        decodeOrder = {};
        fillersLeft = 0;
        packetPending = false;
        parameterSetsPending = false;
        decoderPacketsOfPending.reset();
        decoderPacketsTaken = 0;
        decoderPackets->restart();
        av_packet_unref(packet.get());
        av_packet_unref(parameterSetPacket.get());
    }

    // Names the packet by its first slice segment and gives it the record its pictures carry out;
    // notes what the reading of the stream's pictures left out of it.
    void label(AVPacket& video) {
        const ffmpeg::NalUnitsOfPacket& nalUnits = source->accessUnits->nalUnits();
        const ffmpeg::PacketPlaces units = ffmpeg::placesOfPacket(nalUnits, video.pos);
        // Units that reading the stream's pictures left out of this packet; decode order and
        // damage notes both take them into account.
        const ffmpeg::PacketUnitsLeftOut leftOut = ffmpeg::packetUnitsLeftOut(nalUnits);
        const PictureDecodeOrder::PacketPictures pictures = decodeOrder.notePacket(nextOrdinal, leftOut);
        damage.noteUnitsLeftOut(nextOrdinal, video.pos, nalUnits, leftOut, pictures.cutFrom);
        PacketIdentityRecord record;
        record.packetIndex = nextOrdinal;
        record.decodeIndex = pictures.begun.value_or(kNoPictureBegun);
        record.pts = video.pts;
        record.dts = video.dts;
        // Attaching the identity fails only for lack of memory, so the failure is reported as
        // ENOMEM.
        if (!attachPacketIdentity(video, record)) {
            fail(AVERROR(ENOMEM), kCannotAttachIdentity);
        }
        labels.emplace(nextOrdinal, units.firstSliceOffset);
        if (units.firstSliceOffset) {
            latestSliceOffset = units.firstSliceOffset;
        }
        // Labels older than the window are dropped. For example, with nextOrdinal 300, every label
        // below 44 is erased; the label just added is never among them.
        labels.erase(labels.begin(), labels.lower_bound(nextOrdinal - kLabelWindow));
        ++nextOrdinal;
    }

    // The packet the decoder takes next; null at the end of the input.
    AVPacket* nextPacket() {
        // After `startAt`, the parameter-set packet is sent before the entry packet it precedes.
        if (parameterSetsPending) {
            return parameterSetPacket.get();
        }
        if (packetPending) {
            return packet.get();
        }
        for (;;) {
            av_packet_unref(packet.get());
            const int read = source->accessUnits->read(*packet);
            // A read error ends the input only if the damage notes accept it as the stream's end;
            // otherwise it is a failure.
            if (read < 0) {
                if (!damage.noteReadEnd(nextOrdinal, *source->formatContext,
                                        *source->formatContext->streams[source->streamIndex], read)) {
                    fail(read, kCannotReadPacket);
                }
                return nullptr;
            }
            if (packet->stream_index != source->streamIndex) {
                continue;
            }
            damage.noteVideoPacketRead(*packet);
            // A negative size is treated as zero.
            if (ffmpeg::holdsNoNalUnit(static_cast<std::size_t>(std::max(packet->size, 0)), source->framing)) {
                // No decoder takes a packet without a NAL unit: its sample is lost, the decode goes on.
                damage.noteEmptyPacket(nextOrdinal++, *packet);
                continue;
            }
            label(*packet);
            packetPending = true;
            return packet.get();
        }
    }

    // Forgets the split of the packet that was taken and clears whichever pending flag belongs to
    // it, so the next `nextPacket` moves on.
    void packetTaken(AVPacket* taken) {
        decoderPacketsOfPending.reset();
        decoderPacketsTaken = 0;
        av_packet_unref(taken);
        (taken == parameterSetPacket.get() ? parameterSetsPending : packetPending) = false;
    }

    // One send a feed: the next packet of the input, a filler once it has ended, then the flush.
    void feedDecoder() {
        // Feeding happens only after a receive answered EAGAIN; after the flush that should never
        // happen again.
        if (phase == Phase::Flushing) {
            fail(AVERROR_BUG, kPacketAfterFlush);
        }
        if (phase == Phase::Reading) {
            if (AVPacket* next = nextPacket()) {
                sendPartOf(*next);
                return;
            }
            // The input has ended. The damage notes decide how many fillers go in before the
            // flush.
            phase = Phase::Filling;
            fillersLeft = damage.fillersBeforeFlush();
        }
        // Ends of sequence that stood among slice segments cut off a picture reach the decoder
        // before the end, as FFmpeg's own packets bring them.
        if (const AVPacket* ends = decoderPackets->carriedEnds()) {
            // Carried ends belong to no stream packet.
            damage.hand(std::nullopt, false);
            send(*ends);
            return;
        }
        if (fillersLeft > 0) {
            --fillersLeft;
            sendFiller();
            return;
        }
        const int flushed = avcodec_send_packet(&decoder(), nullptr);
        // AVERROR_EOF means the decoder is already flushed.
        if (flushed < 0 && flushed != AVERROR_EOF && !damage.noteAnswerWhileFlushed(flushed)) {
            fail(flushed, kCannotFlush);
        }
        phase = Phase::Flushing;
    }

    // The decoder takes its own copy of the packet, with what goes apart from its picture, one send
    // a feed; the packet is named by the stream's own bytes.
    void sendPartOf(AVPacket& next)
    {
        // The split is made once per packet and kept across feeds until all of its decoder packets
        // are sent.
        if (!decoderPacketsOfPending) {
            const bool parameterSets = &next == parameterSetPacket.get();
            decoderPacketsOfPending =
                decoderPackets->packetsFor(next, parameterSets ? parameterSetUnits : source->accessUnits->nalUnits());
            if (!decoderPacketsOfPending) {
                fail(AVERROR(ENOMEM), kCannotAllocatePacket);
            }
        }
        const ffmpeg::DecoderPackets& sends = *decoderPacketsOfPending;
        // A packet that splits into nothing is taken without any send. The next receive answers
        // EAGAIN again, and the next packet is fed.
        if (sends.sends.empty()) {
            packetTaken(&next);
            return;
        }
        std::optional<DecodeDamageNotes::StreamPacket> streamPacket;
        // Only stream packets carry a stream position. `label` already advanced nextOrdinal, hence
        // the minus one; the parameter-set packet carries none.
        if (&next == packet.get()) {
            streamPacket = {static_cast<std::uint64_t>(nextOrdinal - 1), next.pos,
                            static_cast<std::uint64_t>(next.size)};
        }
        // The flag marks the send that carries the packet's picture.
        damage.hand(streamPacket, decoderPacketsTaken == sends.picturePacket);
        send(*sends.sends[decoderPacketsTaken]);
        // A packet split into three decoder packets takes three feeds and is released after the
        // third.
        if (++decoderPacketsTaken == sends.sends.size()) {
            packetTaken(&next);
        }
    }

    void sendFiller()
    {
        // The filler packet is built only once.
        if (!filler && !(filler = ffmpeg::makeFillerPacket(source->framing))) {
            fail(AVERROR(ENOMEM), kCannotAllocatePacket);
        }
        damage.hand(std::nullopt, false);
        send(*filler);
    }

    // A damaged packet is passed over, as the ffmpeg program does.
    void send(const AVPacket& decoderPacket)
    {
        // Records what the identity carrier needs before the decoder takes the packet.
        identities->beforeSend(decoderPacket);
        const int sent = avcodec_send_packet(&decoder(), &decoderPacket);
        if (sent == AVERROR(EAGAIN)) {
            // The decoder has just said it wants input; a refusal now would never end.
            fail(AVERROR_BUG, kDecoderRefusesInput);
        }
        // A send error is allowed through only when the damage notes accept it as damage.
        if (sent < 0 && !damage.noteAnswer(sent)) {
            fail(sent, kCannotSendPacket);
        }
    }

    // Each received frame is unreferenced on every path, so `frame` can be used for the next
    // receive.
    void deliver(const FFmpegFrameReader::PictureFilter& wanted, const FFmpegFrameReader::PictureCallback& onPicture) {
        identities->afterReceive(*frame);
        if (frame->pkt_dts == ffmpeg::PacketsInDecoder::kFillerDts) {
            // A picture a decoder on one thread loses with the packet it rejected.
            av_frame_unref(frame.get());
            return;
        }
        DecodedPictureOrigin origin;
        // A label serves one picture and is erased once used. Pictures with no record, or whose
        // label has aged out, get no first slice offset.
        if (const std::optional<PacketIdentityRecord> record = packetIdentityOf(*frame)) {
            damage.notePictureOut(record->packetIndex);
            if (const auto found = labels.find(record->packetIndex); found != labels.end()) {
                origin.firstSliceOffset = found->second;
                labels.erase(found);
            }
        }
        // The ordinal counts pictures the filter rejects too, so ordinals number every picture
        // that came out.
        origin.outputOrdinal = outputOrdinal++;
        // With no filter, no picture is converted or delivered.
        if (!wanted || !wanted(origin)) {
            av_frame_unref(frame.get());
            return;
        }
        // The frame is released before the failure is thrown or the callback runs.
        FFmpegResult<FFmpegDecodedPicture> converted = convertDecodedFrame(*frame, path, origin.outputOrdinal);
        av_frame_unref(frame.get());
        if (!converted.ok()) {
            throw DecodeFailure{converted.error()};
        }
        onPicture(origin, std::move(converted).value());
    }

    void takeReceiveDamage(int code)
    {
        // Errors met while flushing and while reading are judged by different damage rules.
        const bool damaged = phase == Phase::Flushing ? damage.noteAnswerWhileFlushed(code) : damage.noteAnswer(code);
        // An error not accepted as damage fails at once, and so does the 1,048,577th accepted one.
        if (!damaged || ++damagedReceives > kMaxDamagedReceives) {
            fail(code, kCannotReceiveFrame);
        }
    }

    // Stop is checked before every receive, so a stop request takes effect between single decoder
    // calls.
    FFmpegFrameReader::Outcome run(const FFmpegFrameReader::PictureFilter& wanted,
                                   const FFmpegFrameReader::PictureCallback& onPicture,
                                   const FFmpegFrameReader::StopPredicate& stop) {
        for (;;) {
            if (stop && stop()) {
                return FFmpegFrameReader::Outcome::Stopped;
            }
            if (phase == Phase::Drained) {
                return FFmpegFrameReader::Outcome::EndOfStream;
            }
            const int received = avcodec_receive_frame(&decoder(), frame.get());
            if (received == 0) {
                deliver(wanted, onPicture);
            } else if (received == AVERROR_EOF) {
                phase = Phase::Drained;
                // After `startAt`, an empty result is allowed; from the stream start, it means
                // nothing decodable was found.
                if (fromStreamStart && outputOrdinal == 0) {
                    throw DecodeFailure{damage.nothingDecodedError(path, nextOrdinal)};
                }
            } else if (received == AVERROR(EAGAIN)) {
                feedDecoder();
            } else {
                takeReceiveDamage(received);
            }
        }
    }
};

FFmpegFrameReader::FFmpegFrameReader(domain::StreamInfo info, std::unique_ptr<FFmpegFrameReaderState> state)
    : streamInfo_(std::move(info)), state_(std::move(state)) {}

FFmpegFrameReader::FFmpegFrameReader(FFmpegFrameReader&&) noexcept = default;
FFmpegFrameReader& FFmpegFrameReader::operator=(FFmpegFrameReader&&) noexcept = default;
FFmpegFrameReader::~FFmpegFrameReader() = default;

// Opens the input and decoder, then sets up identities, decoder packets and damage notes in that
// order, because each later step reads the decoder set up earlier.
FFmpegResult<FFmpegFrameReader> FFmpegFrameReader::open(const std::filesystem::path& path, DecoderThreads threads) {
    FFmpegResult<std::unique_ptr<FFmpegSourceState>> opened = openFFmpegInput(path, threads);
    if (!opened.ok()) {
        return opened.error();
    }
    auto state = std::make_unique<FFmpegFrameReaderState>();
    state->path = path;
    state->source = std::move(opened).value();
    // If an allocation failed, the opened source is released along with `state`.
    if (!state->packet || !state->parameterSetPacket || !state->frame) {
        return formatFfmpegError(path, AVERROR(ENOMEM), kCannotAllocatePacket);
    }
    state->identities.emplace(state->decoder());
    state->decoderPackets.emplace(state->source->framing, ffmpeg::PacketsInDecoder::kFillerDts);
    state->damage = DecodeDamageNotes(ffmpeg::frameThreadsOf(state->decoder()));
    domain::StreamInfo info = describeStream(path, *state->source);
    return FFmpegFrameReader(std::move(info), std::move(state));
}

bool FFmpegFrameReader::readsFromStreamStart() const noexcept {
    return state_->fromStreamStart;
}

std::optional<std::uint64_t> FFmpegFrameReader::latestPacketSliceOffset() const noexcept {
    return state_->latestSliceOffset;
}

std::vector<DecodeDamage> FFmpegFrameReader::damage() const
{
    return state_->damage.damage();
}

const std::vector<PassedOverTrack>& FFmpegFrameReader::passedOverTracks() const noexcept
{
    return state_->source->passedOverTracks;
}

// The phase is Lost during the whole setup, so any early return leaves `decodeOn` refusing to run
// until a later `startAt` succeeds.
std::optional<FFmpegError> FFmpegFrameReader::startAt(const RandomAccessStart& start) {
    FFmpegFrameReaderState& state = *state_;
    // The decoder is flushed before counting restarts, so no earlier picture comes out labelled
    // against the new ordinals.
    avcodec_flush_buffers(&state.decoder());
    state.restartCounting();
    state.fromStreamStart = false;
    state.phase = Phase::Lost;
    const auto parameterSets = ffmpeg::readParameterSetPacket(state.path, start.parameterSets, state.source->framing);
    if (!parameterSets) {
        return formatFfmpegError(state.path, AVERROR(EIO), kCannotReadParameterSets);
    }
    const ffmpeg::AccessUnitStart accessUnit{start.picture.accessUnitOffset, start.picture.firstSliceOffset};
    // The seek also reads the entry packet into `state.packet`.
    if (const int code = ffmpeg::seekToAccessUnit(*state.source->accessUnits, accessUnit, *parameterSets, *state.packet);
        code < 0) {
        return formatFfmpegError(state.path, code, kCannotEnter);
    }
    // Empty parameter sets mean no parameter-set packet is sent.
    if (!parameterSets->empty()) {
        if (!ffmpeg::fillPacket(*state.parameterSetPacket, *parameterSets)) {
            return formatFfmpegError(state.path, AVERROR(EIO), kCannotReadParameterSets);
        }
        state.parameterSetUnits = ffmpeg::splitPacket(*parameterSets, state.source->framing);
        state.parameterSetsPending = true;
    }
    state.damage.noteVideoPacketRead(*state.packet);
    try {
        // `label` throws only DecodeFailure, which is returned here as the error.
        state.label(*state.packet);
    } catch (DecodeFailure& failure) {
        return std::move(failure.error);
    }
    state.packetPending = true;
    state.phase = Phase::Reading;
    return std::nullopt;
}

FFmpegResult<FFmpegFrameReader::Outcome> FFmpegFrameReader::decodeOn(const PictureFilter& wanted,
                                                                     const PictureCallback& onPicture,
                                                                     const StopPredicate& stop) {
    const std::filesystem::path& path = state_->path;
    if (state_->phase == Phase::Lost) {
        return formatFfmpegError(path, AVERROR(EINVAL), kNotStarted);
    }
    // `guardDecodeRun` turns what `run` throws into the returned result.
    return guardDecodeRun<Outcome>(path, [&] { return state_->run(wanted, onPicture, stop); });
}

}  // namespace vexilo::media
