#pragma once

#include "builder/DecoderFindings.h"

#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace vexilo::analyzer {

// The three kinds of decoded_picture_hash (H.265 D.3.19), by hash_type.
enum class PictureHashType : std::uint8_t { Md5 = 0, Crc = 1, Checksum = 2 };

// What a decoded_picture_hash SEI message says of its picture: one value per colour component
// (one component for 4:0:0), MD5 digests in 16 bytes, CRCs in 2 and checksums in 4, big-endian.
struct PictureHash {
    static constexpr std::size_t kMaxComponents = 3;
    static constexpr std::size_t kMaxValueBytes = 16;
    using Value = std::array<std::uint8_t, kMaxValueBytes>;

    PictureHashType type = PictureHashType::Md5;
    std::size_t components = 0;
    std::array<Value, kMaxComponents> values{};

    [[nodiscard]] std::size_t valueBytes() const noexcept;
};

// The hash a decoded_picture_hash payload carries; empty for an unknown hash_type or a payload
// whose size fits neither one nor three components.
[[nodiscard]] std::optional<PictureHash> parsePictureHash(std::span<const std::uint8_t> payload);

// The decoded picture's samples, plane by plane: `rows` rows of `width` samples of `bytes`
// bytes each (1, or 2 in the host's order), `stride` bytes apart.
struct SamplePlane {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::size_t width = 0;
    std::size_t rows = 0;
    std::size_t bytes = 1;
    // log2 of the rows of luma per row of this plane.
    unsigned verticalShift = 0;
};

// The hash of one component's samples as D.3.19 computes it, big-endian in valueBytes().
[[nodiscard]] PictureHash::Value hashOfPlane(PictureHashType type, const SamplePlane& plane);

// Checks the pictures FFmpeg decodes against the decoded_picture_hash SEI of their access
// units, where the stream carries it: the hash is taken of the decoded picture, conformance
// window included, so the decoder hands its frames over uncropped and they are cropped here,
// after the check, as the decoder would have cropped them.
class PictureHashCheck {
public:
    // Tells the decoder to leave its frames uncropped; before avcodec_open2.
    static void keepFramesUncropped(AVCodecContext& context);

    explicit PictureHashCheck(ffmpeg::NalFraming framing) : framing_(framing) {}

    // Notes the hash the packet carries for its picture, under the packet's token. A packet
    // that starts no picture or several, or carries no hash or several, leaves nothing to check.
    void notePacket(std::span<const std::uint8_t> packet, std::int64_t token);

    // Checks a frame straight from the decoder against its packet's hash, then crops it as the
    // decoder would have; a negative FFmpeg code when the cropping fails.
    [[nodiscard]] int takeFrame(const AVCodecContext& context, AVFrame& frame, std::int64_t token,
                                std::uint64_t displayIndex);

    [[nodiscard]] const std::vector<PictureHashMismatch>& mismatches() const noexcept { return mismatches_; }

private:
    void check(const AVFrame& frame, const PictureHash& expected, std::uint64_t displayIndex);

    ffmpeg::NalFraming framing_;
    std::unordered_map<std::int64_t, PictureHash> expectedByToken_;
    std::vector<PictureHashMismatch> mismatches_;
};

}  // namespace vexilo::analyzer
