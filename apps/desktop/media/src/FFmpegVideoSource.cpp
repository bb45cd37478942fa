#include "vexilo/media/FFmpegVideoSource.h"

#include "FFmpegHandles.h"
#include "FFmpegInput.h"
#include "DecodeBoundary.h"
#include "DecodeDamageNotes.h"
#include "PacketIdentity.h"
#include "vexilo/media/DecodedFrameConversion.h"
#include "vexilo/media/PathText.h"

#include "vexilo/ffmpeg_handles/DecoderPacket.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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


// One decode run over an opened source: the read loop, the sends, the receives and the flush.
class DecodeRun {
public:
    DecodeRun(FFmpegSourceState& state, const fs::path& path, FFmpegVideoSource::PictureCallback& onPicture,
              FFmpegVideoSource::CancelPredicate& shouldCancel, FFmpegVideoSource::PacketListener& onPacket,
              AVPacket& packet, AVFrame& frame)
        : state_(state), path_(path), onPicture_(onPicture), shouldCancel_(shouldCancel), onPacket_(onPacket),
          packet_(packet), frame_(frame), identities_(*state.codecContext) {}

    FFmpegDecodeSummary run() {
        summary_.canceled = !readAndDecode() || !flush();
        if (!summary_.canceled && summary_.picturesDecoded == 0) {
            throw DecodeFailure{damage_.nothingDecodedError(path_, videoPacketsGiven_)};
        }
        summary_.damage = damage_.take();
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
                // A read error ends the input where it happened, as the ffmpeg program ends it.
                if (result != AVERROR_EOF) {
                    damage_.noteReadError(videoPacketsGiven_, *state_.formatContext, result);
                }
                return !canceled();
            }
            const auto packetIndex = static_cast<std::int64_t>(summary_.packetsRead++);
            if (packet_.stream_index != state_.streamIndex) {
                continue;
            }
            if (packet_.size == 0) {
                passOverEmptyPacket();
                continue;
            }
            attachIdentity(packetIndex);
            if (!sendVideoPacket()) {
                return false;
            }
        }
    }

    void attachIdentity(std::int64_t packetIndex) {
        PacketIdentityRecord record;
        record.packetIndex = packetIndex;
        record.decodeIndex = videoPacketsGiven_;
        record.pts = packet_.pts;
        record.dts = packet_.dts;
        if (!attachPacketIdentity(packet_, record)) {
            fail(AVERROR(ENOMEM), kCannotAttachIdentity);
        }
    }

    // Every video packet given to the decoder counts, refused ones too: a refused packet keeps its
    // own decode index, so that the pictures of the next one are not taken for its own.
    void notePacketGiven(bool refused) {
        if (onPacket_) {
            onPacket_({videoPacketsGiven_, {packet_.data, static_cast<std::size_t>(std::max(packet_.size, 0))},
                       state_.accessUnits->nalUnits(),
                       packet_.pos, refused});
        }
        ++videoPacketsGiven_;
    }

    // A packet without bytes is no picture, and the decoder would answer it with EINVAL (or,
    // without data, take it for the end of the stream): its sample is lost, the decode goes on.
    void passOverEmptyPacket() {
        damage_.noteEmptyPacket(videoPacketsGiven_, packet_);
        ++summary_.packetsRejected;
        notePacketGiven(true);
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

    bool sendVideoPacket() {
        // The decoder takes its own copy where its frame threads need one, with what goes apart
        // from its picture; the packet listener reads the stream's own bytes. The packet's answer
        // is that of its picture.
        const std::optional<ffmpeg::DecoderPackets> decoderPackets =
            decoderPackets_.packetsFor(packet_, state_.accessUnits->nalUnits());
        if (!decoderPackets) {
            fail(AVERROR(ENOMEM), kCannotAllocatePacket);
        }
        int result = 0;
        for (std::size_t send = 0; send < decoderPackets->sends.size(); ++send) {
            const std::optional<int> sent = sendDraining(*decoderPackets->sends[send]);
            if (!sent) {
                return false;
            }
            if (send == decoderPackets->picturePacket) {
                result = *sent;
            }
        }
        if (result == AVERROR_INVALIDDATA) {
            // A damaged packet is passed over, as the ffmpeg program does; the pictures
            // around it still decode.
            damage_.noteRejectedPacket(videoPacketsGiven_, packet_, result);
            ++summary_.packetsRejected;
        } else if (result < 0) {
            fail(result, kCannotSendPacket);
        } else {
            ++summary_.packetsSent;
        }
        notePacketGiven(result < 0);
        av_packet_unref(&packet_);
        switch (receiveDecodedFrames(false)) {
            case ReceiveOutcome::NeedsInput:
                return true;
            case ReceiveOutcome::Canceled:
                return false;
            default:
                fail(AVERROR_BUG, kDecoderEofBeforeInput);
        }
    }

    // False when canceled.
    bool flush() {
        // Ends of sequence that stood among slice segments cut off a picture reach the decoder
        // before the end, as FFmpeg's own packets bring them.
        if (const AVPacket* ends = decoderPackets_.carriedEnds(); ends != nullptr && !sendDraining(*ends)) {
            return false;
        }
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
            if (result < 0) {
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
            if (result == AVERROR_INVALIDDATA && damagedReceives_ < kMaxDamagedReceives) {
                ++damagedReceives_;
                ++summary_.packetsRejected;
                continue;
            }
            if (result < 0) {
                fail(result, kCannotReceiveFrame);
            }
            identities_.afterReceive(frame_);
            FFmpegResult<FFmpegDecodedPicture> converted = convertDecodedFrame(frame_, path_, summary_.picturesDecoded);
            av_frame_unref(&frame_);
            if (!converted.ok()) {
                throw DecodeFailure{converted.error()};
            }
            if (const std::optional<std::int64_t> decodeIndex = converted.value().picture.decodeIndex) {
                damage_.notePictureOut(*decodeIndex);
            }
            onPicture_(std::move(converted).value());
            ++summary_.picturesDecoded;
            if (flushing) {
                ++summary_.picturesDrained;
            }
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
