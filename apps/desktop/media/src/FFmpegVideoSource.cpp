#include "vexilo/media/FFmpegVideoSource.h"

#include "FFmpegHandles.h"
#include "FFmpegInput.h"
#include "DecodeBoundary.h"
#include "DecodeDamageNotes.h"
#include "PacketIdentity.h"
#include "PictureDecodeOrder.h"
#include "vexilo/media/DecodedFrameConversion.h"
#include "vexilo/media/PathText.h"

#include "vexilo/ffmpeg_handles/DecoderPacket.h"
#include "vexilo/ffmpeg_handles/PacketUnitsLeftOut.h"
#include "vexilo/ffmpeg_handles/PacketsInDecoder.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <system_error>

namespace vexilo::media {

namespace {

namespace fs = std::filesystem;

// Sequential decode.
constexpr std::string_view kCallbackRequired = "A decoded-picture callback is required";
constexpr std::string_view kSourceNotOpen = "The FFmpeg video source is not open";
constexpr std::string_view kDecodeOnlyOnce = "Sequential decode can only be started once per open source";
constexpr std::string_view kDecoderEndedBeforeInput = "Decoder ended before the input reached EOF";
constexpr std::string_view kDecoderEofBeforeInput = "Decoder reached EOF before the input stream ended";
constexpr std::string_view kInvalidStateBeforeFlush = "Decoder entered an invalid state before flushing";

enum class ReceiveOutcome { NeedsInput = 0, EndOfStream = 1, Canceled = 2, Failed = 3 };

// The video packets given to the decoder whose answer is not known yet, in decode order: a decoder
// on frame threads answers for a packet several sends later. Each is heard of, in decode order,
// once its answer is known, which is before any of its pictures can come out.
class PacketsAwaitingAnswer {
public:
    struct Held {
        std::int64_t packetIndex = 0;
        // The picture it begins.
        std::optional<std::int64_t> decodeIndex;
        PacketPtr bytes;
        ffmpeg::NalUnitsOfPacket nalUnits;
        bool answered = false;
    };

    void hold(const AVPacket& packet, const ffmpeg::NalUnitsOfPacket& nalUnits, std::int64_t packetIndex,
              std::optional<std::int64_t> decodeIndex, bool answered)
    {
        PacketPtr bytes(av_packet_alloc());
        if (!bytes || av_packet_ref(bytes.get(), &packet) < 0) {
            throw std::bad_alloc();
        }
        held_.push_back({packetIndex, decodeIndex, std::move(bytes), nalUnits, answered});
    }

    // The packet of this index has been answered for: every packet whose answer is known and that
    // follows none still unanswered goes to `hear`.
    template <typename Hear>
    void answered(std::int64_t packetIndex, Hear&& hear)
    {
        for (Held& held : held_) {
            held.answered = held.answered || held.packetIndex == packetIndex;
        }
        while (!held_.empty() && held_.front().answered) {
            hear(held_.front());
            held_.pop_front();
        }
    }

    // The decoder has answered for everything: the rest go to `hear`.
    template <typename Hear>
    void allAnswered(Hear&& hear)
    {
        for (; !held_.empty(); held_.pop_front()) {
            hear(held_.front());
        }
    }

private:
    std::deque<Held> held_;
};

// One decode run over an opened source: the read loop, the sends, the receives and the flush.
class DecodeRun {
public:
    DecodeRun(FFmpegSourceState& state, const fs::path& path, FFmpegVideoSource::PictureCallback& onPicture,
              FFmpegVideoSource::CancelPredicate& shouldCancel, FFmpegVideoSource::PacketListener& onPacket,
              AVPacket& packet, AVFrame& frame)
        : state_(state), path_(path), onPicture_(onPicture), shouldCancel_(shouldCancel), onPacket_(onPacket),
          packet_(packet), frame_(frame), identities_(*state.codecContext),
          damage_(ffmpeg::frameThreadsOf(*state.codecContext)),
          decoderPackets_(state.framing, ffmpeg::PacketsInDecoder::kFillerDts)
    {
    }

    FFmpegDecodeSummary run() {
        summary_.canceled = !readAndDecode() || !flush();
        if (!summary_.canceled && summary_.picturesDecoded == 0) {
            throw DecodeFailure{damage_.nothingDecodedError(path_, videoPacketsGiven_)};
        }
        summary_.damage = damage_.take();
        summary_.passedOverTracks = state_.passedOverTracks;
        return summary_;
    }

private:
    bool canceled() const { return shouldCancel_ && shouldCancel_(); }

    [[noreturn]] void fail(int code, std::string_view what) const {
        throw DecodeFailure{formatFfmpegError(path_, code, what)};
    }

    // False when canceled; returns normally at end of input.
    bool readAndDecode() {
        for (;;) {
            if (canceled()) {
                return false;
            }
            av_packet_unref(&packet_);
            const int result = state_.accessUnits->read(packet_);
            if (result < 0) {
                if (!damage_.noteReadEnd(videoPacketsGiven_, *state_.formatContext,
                                         *state_.formatContext->streams[state_.streamIndex], result)) {
                    fail(result, kCannotReadPacket);
                }
                return !canceled();
            }
            const auto packetIndex = static_cast<std::int64_t>(summary_.packetsRead++);
            if (packet_.stream_index != state_.streamIndex) {
                continue;
            }
            damage_.noteVideoPacketRead(packet_);
            if (ffmpeg::holdsNoNalUnit(static_cast<std::size_t>(std::max(packet_.size, 0)), state_.framing)) {
                passOverEmptyPacket();
                continue;
            }
            const std::optional<std::int64_t> decodeIndex = notePictures();
            attachIdentity(packetIndex, decodeIndex);
            if (!sendVideoPacket(decodeIndex)) {
                return false;
            }
        }
    }

    // The picture the packet begins, if any, and what the reading of the stream's pictures left
    // out of it.
    std::optional<std::int64_t> notePictures()
    {
        const ffmpeg::NalUnitsOfPacket& nalUnits = state_.accessUnits->nalUnits();
        const ffmpeg::PacketUnitsLeftOut leftOut = ffmpeg::packetUnitsLeftOut(nalUnits);
        const PictureDecodeOrder::PacketPictures pictures = decodeOrder_.notePacket(videoPacketsGiven_, leftOut);
        damage_.noteUnitsLeftOut(videoPacketsGiven_, packet_.pos, nalUnits, leftOut, pictures.cutFrom);
        return pictures.begun;
    }

    void attachIdentity(std::int64_t packetIndex, std::optional<std::int64_t> decodeIndex) {
        PacketIdentityRecord record;
        record.packetIndex = packetIndex;
        record.decodeIndex = decodeIndex.value_or(kNoPictureBegun);
        record.pts = packet_.pts;
        record.dts = packet_.dts;
        if (!attachPacketIdentity(packet_, record)) {
            fail(AVERROR(ENOMEM), kCannotAttachIdentity);
        }
    }

    // Every picture given to the decoder counts, refused ones too: a refused packet keeps the
    // decode index of its picture, so that the pictures of the next one are not taken for its own.
    void hearOf(const PacketsAwaitingAnswer::Held& held)
    {
        const AVPacket& packet = *held.bytes;
        const bool refused = ffmpeg::holdsNoNalUnit(static_cast<std::size_t>(std::max(packet.size, 0)), state_.framing) ||
                             damage_.rejected(held.packetIndex);
        ++(refused ? summary_.packetsRejected : summary_.packetsSent);
        if (onPacket_) {
            onPacket_({held.decodeIndex,
                       {packet.data, static_cast<std::size_t>(std::max(packet.size, 0))},
                       held.nalUnits,
                       packet.pos,
                       refused});
        }
    }

    void packetAnswered(std::optional<std::int64_t> packetIndex)
    {
        if (packetIndex) {
            awaitingAnswer_.answered(*packetIndex, [this](const auto& held) { hearOf(held); });
        }
    }

    // A packet without bytes is no picture, and the decoder would answer it with EINVAL (or,
    // without data, take it for the end of the stream), one too short for a NAL unit with
    // nothing: its sample is lost, the decode goes on.
    void passOverEmptyPacket() {
        damage_.noteEmptyPacket(videoPacketsGiven_, packet_);
        awaitingAnswer_.hold(packet_, {}, videoPacketsGiven_, std::nullopt, true);
        packetAnswered(videoPacketsGiven_++);
    }

    // Sends one packet, draining the decoder while it is full; empty when canceled.
    std::optional<int> sendDraining(const AVPacket& packet) {
        for (;;) {
            if (canceled()) {
                return std::nullopt;
            }
            identities_.beforeSend(packet);
            const int result = avcodec_send_packet(state_.codecContext.get(), &packet);
            if (result != AVERROR(EAGAIN)) {
                return result;
            }
            switch (receiveDecodedFrames(false)) {
                case ReceiveOutcome::NeedsInput:
                    continue;
                case ReceiveOutcome::Canceled:
                    return std::nullopt;
                default:
                    fail(AVERROR_BUG, kDecoderEndedBeforeInput);
            }
        }
    }

    // Sends one packet to the decoder, takes its answer, hears of the stream packet it was about
    // and drains the decoder; false when canceled. A damaged packet is passed over, as the ffmpeg
    // program does; the pictures around it still decode.
    bool giveDecoder(const AVPacket& packet, std::optional<std::int64_t> answered)
    {
        const std::optional<int> sent = sendDraining(packet);
        if (!sent) {
            return false;
        }
        if (*sent < 0 && !damage_.noteAnswer(*sent)) {
            fail(*sent, kCannotSendPacket);
        }
        packetAnswered(answered);
        switch (receiveDecodedFrames(false)) {
            case ReceiveOutcome::NeedsInput:
                return true;
            case ReceiveOutcome::Canceled:
                return false;
            default:
                fail(AVERROR_BUG, kDecoderEofBeforeInput);
        }
    }

    // The decoder takes its own copy of the packet, with what goes apart from its picture; the
    // packet listener reads the stream's own bytes. A packet of which nothing of a picture reaches
    // the decoder has no answer to wait for.
    bool sendVideoPacket(std::optional<std::int64_t> decodeIndex)
    {
        const ffmpeg::NalUnitsOfPacket& nalUnits = state_.accessUnits->nalUnits();
        const std::optional<ffmpeg::DecoderPackets> decoderPackets = decoderPackets_.packetsFor(packet_, nalUnits);
        if (!decoderPackets) {
            fail(AVERROR(ENOMEM), kCannotAllocatePacket);
        }
        const DecodeDamageNotes::StreamPacket streamPacket{static_cast<std::uint64_t>(videoPacketsGiven_), packet_.pos,
                                                           static_cast<std::uint64_t>(packet_.size)};
        const bool holdsPicture = decoderPackets->picturePacket.has_value();
        awaitingAnswer_.hold(packet_, nalUnits, videoPacketsGiven_, decodeIndex, !holdsPicture);
        if (!holdsPicture) {
            packetAnswered(videoPacketsGiven_);
        }
        ++videoPacketsGiven_;
        for (std::size_t send = 0; send < decoderPackets->sends.size(); ++send) {
            const bool picture = send == decoderPackets->picturePacket;
            if (!giveDecoder(*decoderPackets->sends[send], damage_.hand(streamPacket, picture))) {
                return false;
            }
        }
        av_packet_unref(&packet_);
        return true;
    }

    // False when canceled.
    bool handFillersBeforeFlush()
    {
        const std::size_t fillers = damage_.fillersBeforeFlush();
        if (fillers == 0) {
            return true;
        }
        const PacketPtr filler = ffmpeg::makeFillerPacket(state_.framing);
        if (!filler) {
            fail(AVERROR(ENOMEM), kCannotAllocatePacket);
        }
        for (std::size_t sent = 0; sent < fillers; ++sent) {
            if (!giveDecoder(*filler, damage_.hand(std::nullopt, false))) {
                return false;
            }
        }
        return true;
    }

    // False when canceled.
    bool flush() {
        // Ends of sequence that stood among slice segments cut off a picture reach the decoder
        // before the end, as FFmpeg's own packets bring them.
        if (const AVPacket* ends = decoderPackets_.carriedEnds();
            ends != nullptr && !giveDecoder(*ends, damage_.hand(std::nullopt, false))) {
            return false;
        }
        if (!handFillersBeforeFlush()) {
            return false;
        }
        awaitingAnswer_.allAnswered([this](const auto& held) { hearOf(held); });
        for (;;) {
            const int result = avcodec_send_packet(state_.codecContext.get(), nullptr);
            if (result == AVERROR(EAGAIN)) {
                switch (receiveDecodedFrames(false)) {
                    case ReceiveOutcome::NeedsInput:
                        continue;
                    case ReceiveOutcome::Canceled:
                        return false;
                    default:
                        fail(AVERROR_BUG, kInvalidStateBeforeFlush);
                }
            }
            if (result == AVERROR_EOF) {
                return true;
            }
            if (result < 0 && !damage_.noteAnswerWhileFlushed(result)) {
                fail(result, kCannotFlush);
            }
            switch (receiveDecodedFrames(true)) {
                case ReceiveOutcome::EndOfStream:
                    return true;
                case ReceiveOutcome::Canceled:
                    return false;
                default:
                    fail(AVERROR_BUG, kPacketAfterFlush);
            }
        }
    }

    // Failures are thrown as DecodeFailure, so only the three other outcomes return.
    ReceiveOutcome receiveDecodedFrames(bool flushing) {
        for (;;) {
            if (canceled()) {
                return ReceiveOutcome::Canceled;
            }
            const int result = avcodec_receive_frame(state_.codecContext.get(), &frame_);
            if (result == AVERROR(EAGAIN)) {
                return ReceiveOutcome::NeedsInput;
            }
            if (result == AVERROR_EOF) {
                return ReceiveOutcome::EndOfStream;
            }
            if (result < 0) {
                takeReceiveDamage(result, flushing);
                continue;
            }
            identities_.afterReceive(frame_);
            if (frame_.pkt_dts == ffmpeg::PacketsInDecoder::kFillerDts) {
                // A picture a decoder on one thread loses with the packet it rejected.
                av_frame_unref(&frame_);
                continue;
            }
            FFmpegResult<FFmpegDecodedPicture> converted = convertDecodedFrame(frame_, path_, summary_.picturesDecoded);
            av_frame_unref(&frame_);
            if (!converted.ok()) {
                throw DecodeFailure{converted.error()};
            }
            if (const std::optional<std::int64_t> decodeIndex = converted.value().picture.decodeIndex) {
                if (const std::optional<std::int64_t> packetIndex = decodeOrder_.takePacketOf(*decodeIndex)) {
                    damage_.notePictureOut(*packetIndex);
                }
            }
            onPicture_(std::move(converted).value());
            ++summary_.picturesDecoded;
            if (flushing) {
                ++summary_.picturesDrained;
            }
        }
    }

    void takeReceiveDamage(int code, bool flushing)
    {
        const bool damaged = flushing ? damage_.noteAnswerWhileFlushed(code) : damage_.noteAnswer(code);
        if (!damaged || ++damagedReceives_ > kMaxDamagedReceives) {
            fail(code, kCannotReceiveFrame);
        }
    }

    FFmpegSourceState& state_;
    const fs::path& path_;
    FFmpegVideoSource::PictureCallback& onPicture_;
    FFmpegVideoSource::CancelPredicate& shouldCancel_;
    FFmpegVideoSource::PacketListener& onPacket_;
    AVPacket& packet_;
    AVFrame& frame_;
    PacketIdentityCarrier identities_;
    DecodeDamageNotes damage_;
    PictureDecodeOrder decodeOrder_;
    PacketsAwaitingAnswer awaitingAnswer_;
    ffmpeg::DecoderPacket decoderPackets_;
    FFmpegDecodeSummary summary_;
    std::int64_t videoPacketsGiven_ = 0;
    // Each damaged receive takes something out of the decoder; this only bounds one that
    // would report the same damage for ever.
    static constexpr std::uint64_t kMaxDamagedReceives = 1U << 20;
    std::uint64_t damagedReceives_ = 0;
};

}  // namespace

FFmpegVideoSource::FFmpegVideoSource(domain::StreamInfo info, std::unique_ptr<FFmpegSourceState> state)
    : streamInfo_(std::move(info)), state_(std::move(state)) {}

FFmpegVideoSource::FFmpegVideoSource(FFmpegVideoSource&&) noexcept = default;
FFmpegVideoSource& FFmpegVideoSource::operator=(FFmpegVideoSource&&) noexcept = default;
FFmpegVideoSource::~FFmpegVideoSource() = default;

FFmpegResult<FFmpegVideoSource> FFmpegVideoSource::open(const fs::path& path, DecoderThreads threads) {
    FFmpegResult<std::unique_ptr<FFmpegSourceState>> opened = openFFmpegInput(path, threads);
    if (!opened.ok()) {
        return opened.error();
    }
    std::unique_ptr<FFmpegSourceState> state = std::move(opened).value();
    domain::StreamInfo info = describeStream(path, *state);
    return FFmpegVideoSource(std::move(info), std::move(state));
}

ffmpeg::NalFraming FFmpegVideoSource::nalFraming() const noexcept {
    return state_ ? state_->framing : ffmpeg::NalFraming{};
}

FFmpegResult<FFmpegDecodeSummary> FFmpegVideoSource::decodeSequentially(PictureCallback onPicture,
                                                                        CancelPredicate shouldCancel,
                                                                        PacketListener onPacket) {
    // Moved into locals so that all three are released before this call returns.
    PictureCallback callback = std::move(onPicture);
    CancelPredicate cancel = std::move(shouldCancel);
    PacketListener packets = std::move(onPacket);
    const fs::path& path = streamInfo_.sourcePath;
    if (!callback) {
        return formatFfmpegError(path, AVERROR(EINVAL), kCallbackRequired);
    }
    if (!state_ || !state_->formatContext || !state_->codecContext) {
        return formatFfmpegError(path, AVERROR(EINVAL), kSourceNotOpen);
    }
    if (state_->decodeStarted) {
        return formatFfmpegError(path, AVERROR(EINVAL), kDecodeOnlyOnce);
    }
    state_->decodeStarted = true;
    return guardDecodeRun<FFmpegDecodeSummary>(path, [&]() -> FFmpegResult<FFmpegDecodeSummary> {
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame) {
            return formatFfmpegError(path, AVERROR(ENOMEM), kCannotAllocatePacket);
        }
        DecodeRun run(*state_, path, callback, cancel, packets, *packet, *frame);
        return run.run();
    });
}

}  // namespace vexilo::media
