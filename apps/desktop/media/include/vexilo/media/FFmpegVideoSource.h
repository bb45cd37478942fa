#pragma once

#include "vexilo/domain/StreamInfo.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"
#include "vexilo/media/DecodeDamage.h"
#include "vexilo/media/FFmpegDecodedPicture.h"
#include "vexilo/media/FFmpegError.h"
#include "vexilo/media/PassedOverTrack.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::media {

// How many threads the HEVC decoder runs: one, or as many as FFmpeg chooses for the machine
// (frame and slice threads). Either way the same pictures come out in the same order.
enum class DecoderThreads : std::uint8_t { Single, Automatic };

struct FFmpegDecodeSummary {
    bool canceled = false;
    std::uint64_t packetsRead = 0;      // of every stream
    std::uint64_t packetsSent = 0;      // video packets the decoder accepted
    std::uint64_t packetsRejected = 0;  // damaged video packets passed over, empty ones too; decoding went on
    std::uint64_t picturesDecoded = 0;  // pictures handed to the callback
    std::uint64_t picturesDrained = 0;  // of those, received after the end-of-stream flush was accepted
    std::vector<DecodeDamage> damage;   // in the order the run met it
    // The HEVC tracks ahead of the decoded one that FFmpeg passed over when it opened the file.
    std::vector<PassedOverTrack> passedOverTracks;
};

// A video packet as the decoder took or refused it.
struct GivenVideoPacket {
    // The picture it begins, as its pictures carry it (refused ones count too); none for a packet
    // that begins no picture.
    std::optional<std::int64_t> decodeIndex;
    std::span<const std::uint8_t> data;
    std::span<const ffmpeg::PacketNalUnit> nalUnits; // of `data`, as it was split where it was read
    std::int64_t position = -1;  // in the file; -1 when unknown
    bool refused = false;        // as damaged data
};

// Checks that a path names a local file of a supported HEVC input kind; empty on success.
[[nodiscard]] std::optional<FFmpegError> validateInputPath(const std::filesystem::path& path);

struct FFmpegSourceState;

// The in-process HEVC decoder: opened once, decoded once from the first packet to the
// end-of-stream flush. Belongs to the thread that opened it.
class FFmpegVideoSource {
public:
    using PictureCallback = std::function<void(FFmpegDecodedPicture)>;
    using CancelPredicate = std::function<bool()>;
    // Each video packet once the decoder has taken or refused it, before any of its pictures
    // can come out.
    using PacketListener = std::function<void(const GivenVideoPacket& packet)>;

    [[nodiscard]] static FFmpegResult<FFmpegVideoSource> open(const std::filesystem::path& path,
                                                              DecoderThreads threads = DecoderThreads::Single);

    FFmpegVideoSource(FFmpegVideoSource&&) noexcept;
    FFmpegVideoSource& operator=(FFmpegVideoSource&&) noexcept;
    FFmpegVideoSource(const FFmpegVideoSource&) = delete;
    FFmpegVideoSource& operator=(const FFmpegVideoSource&) = delete;
    ~FFmpegVideoSource();

    [[nodiscard]] const domain::StreamInfo& streamInfo() const noexcept { return streamInfo_; }
    // How the stream's packets frame their NAL units.
    [[nodiscard]] ffmpeg::NalFraming nalFraming() const noexcept;

    // Decodes the whole stream on the calling thread, handing each output picture to
    // `onPicture` in output order. `shouldCancel` and `onPacket` may be empty. Allowed once per
    // source; a canceled run is a success with `canceled` set. Damage costs only what it lies in
    // (the summary says where); a run that ends without a single picture is an error.
    [[nodiscard]] FFmpegResult<FFmpegDecodeSummary> decodeSequentially(PictureCallback onPicture,
                                                                       CancelPredicate shouldCancel,
                                                                       PacketListener onPacket = {});

private:
    FFmpegVideoSource(domain::StreamInfo info, std::unique_ptr<FFmpegSourceState> state);

    domain::StreamInfo streamInfo_;
    std::unique_ptr<FFmpegSourceState> state_;
};

}  // namespace vexilo::media
