#pragma once

#include "builder/DecoderFindings.h"
#include "builder/StreamAnalysisBuilder.h"

#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// The encoder a stream names in itself, where its hashes depart from D.3.19 in a known way.
enum class HashingEncoder : std::uint8_t { Other, X265 };

// The encoder a user_data_unregistered SEI payload (payload type 5) names, when it is one whose
// hashes are known to depart from D.3.19.
[[nodiscard]] std::optional<HashingEncoder> encoderNamedBy(std::span<const std::uint8_t> userDataUnregistered);

// What a decoded frame is against the hash signaled for it.
struct HashComparison {
    enum class Outcome : std::uint8_t { Unchecked, Matches, Differs };
    Outcome outcome = Outcome::Unchecked;
    // When it differs: "hashType=...", then each component that differs with the signaled and
    // decoded values.
    std::string facts;
};
[[nodiscard]] HashComparison compareWithHash(const AVFrame& frame, const PictureHash& expected, HashingEncoder encoder);

// Checks the pictures FFmpeg decodes against the decoded_picture_hash SEI of their access
// units, where the stream carries it: the hash is taken of the decoded picture, conformance
// window included, so the decoder hands its frames over uncropped and they are cropped here,
// after the check, as the decoder would have cropped them.
//
// A picture's hash waits for its frame only while the decoder may still output it: the decoder
// finishes a coded video sequence before it outputs the next one's, and of the pictures it holds
// outputs the one of the lowest PicOrderCntVal first, so once a frame is out, no picture handed
// over before it is still to come but those of its sequence with a higher PicOrderCntVal. Pictures
// the decoder never outputs (pic_output_flag 0, RASL pictures it skips) are never waited for. A
// picture that was waited for and never came (passed by a later one, still awaited at the end of
// the stream, or waited for longer than any decoder holds a picture) is one the decoder dropped,
// unless a later sequence may have emptied it from the picture buffer without output: its packet
// is kept among picturesNotPutOut().
class PictureHashCheck {
public:
    // Tells the decoder to leave its frames uncropped; before avcodec_open2.
    static void keepFramesUncropped(AVCodecContext& context);

    // `extradata` is the decoder's, whose parameter sets the stream's pictures may use.
    explicit PictureHashCheck(std::span<const std::uint8_t> extradata);
    ~PictureHashCheck();
    PictureHashCheck(const PictureHashCheck&) = delete;
    PictureHashCheck& operator=(const PictureHashCheck&) = delete;

    // Notes what the packet says of the pictures to come (parameter sets, the encoder, the end
    // of a sequence) and the hash it carries for its picture, under the packet's token. A
    // packet that starts no picture or several, or carries no hash or several in its suffix
    // SEI, leaves nothing to check; payload type 132 in a prefix SEI is reserved and ignored.
    // `units` are the packet's NAL units, as it was split where it was read.
    void notePacket(std::span<const std::uint8_t> packet, std::span<const ffmpeg::PacketNalUnit> units,
                    std::int64_t token, std::optional<PacketPlace> place = {});
    // Only the encoder the packet names: for a run that enters the stream after the access
    // unit where the encoder says so.
    void noteEncoderOf(std::span<const std::uint8_t> packet, std::span<const ffmpeg::PacketNalUnit> units);

    // Checks a frame straight from the decoder against its packet's hash, then crops it as the
    // decoder would have; a negative FFmpeg code when the cropping fails.
    [[nodiscard]] int takeFrame(const AVCodecContext& context, AVFrame& frame, std::int64_t token,
                                std::uint64_t displayIndex);
    // A frame the pass does not put out (one a decoder on one thread would have lost).
    void passOver(std::int64_t token);
    // The decoder was flushed: the pictures still awaited will not come.
    void endOfStream();

    // The packets, where notePacket was told them, of the pictures the decoder did not put out.
    [[nodiscard]] const std::vector<PacketPlace>& picturesNotPutOut() const noexcept { return picturesNotPutOut_; }

    [[nodiscard]] const std::vector<PictureHashMismatch>& mismatches() const noexcept { return mismatches_; }
    // The pictures the decoder put out whose hashes matched them.
    [[nodiscard]] std::uint64_t picturesConfirmed() const noexcept { return picturesConfirmed_; }
    // Whether the decoder put out pictures and the stream's hash matched every one of them.
    [[nodiscard]] bool confirmedEveryPicture() const noexcept
    {
        return picturesTaken_ != 0 && picturesConfirmed_ == picturesTaken_;
    }
    // The pictures whose frames may still come: bounded by the decoder's picture buffer and threads.
    [[nodiscard]] std::size_t picturesAwaited() const noexcept { return awaited_.size(); }

private:
    // Where a picture stands in the decoder's output order.
    struct OutputPlace {
        std::uint64_t sequence = 0;
        std::int32_t picOrderCnt = 0;
    };
    struct AwaitedPicture {
        OutputPlace place;
        std::optional<PictureHash> hash;
        std::optional<PacketPlace> packet;
    };
    class PictureOrder;

    void noteEncoder(std::span<const std::uint8_t> userDataUnregistered);
    void noteSuffixSei(std::span<const std::uint8_t> rbsp, std::vector<PictureHash>& hashes) const;
    void forgetPicturesPassedBy(std::int64_t token, const OutputPlace& output);
    // Notes the picture as not put out, unless the decoder may have emptied it without output.
    void noteLost(const AwaitedPicture& picture);
    void noteNotPutOut(const AwaitedPicture& picture);
    void check(const AVFrame& frame, const PictureHash& expected, std::uint64_t displayIndex);

    std::unique_ptr<PictureOrder> order_;
    HashingEncoder encoder_ = HashingEncoder::Other;
    // By token, which follows the order the packets were handed to the decoder in.
    std::map<std::int64_t, AwaitedPicture> awaited_;
    std::vector<PictureHashMismatch> mismatches_;
    std::vector<PacketPlace> picturesNotPutOut_;
    std::uint64_t picturesTaken_ = 0;
    std::uint64_t picturesConfirmed_ = 0;
};

}  // namespace vexilo::analyzer
