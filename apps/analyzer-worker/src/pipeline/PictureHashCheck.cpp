#include "pipeline/PictureHashCheck.h"

#include "bit_reader.h"
#include "nal_unit.h"
#include "sei.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace vexilo::analyzer {
namespace {

constexpr std::uint32_t kDecodedPictureHashPayload = 132;
constexpr std::size_t kMd5Bytes = 16;
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kLumaOnly = 1;
constexpr int kDeepestOneByteSample = 8;

// D.3.19's CRC moves one bit of the picture's data into a 16-bit register at a time, most
// significant first; a byte at a time, what the register's upper byte feeds back over those
// eight steps depends on that byte alone.
constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::uint16_t kCrcStart = 0xFFFF;
constexpr std::array<std::uint16_t, 256> kCrcFeedback = [] {
    std::array<std::uint16_t, 256> feedback{};
    for (unsigned upper = 0; upper < feedback.size(); ++upper) {
        unsigned crc = upper << 8U;
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned msb = (crc >> 15U) & 1U;
            crc = ((crc << 1U) & 0xFFFFU) ^ (msb * kCrcPolynomial);
        }
        feedback[upper] = static_cast<std::uint16_t>(crc);
    }
    return feedback;
}();

std::uint16_t crcOfByte(std::uint16_t crc, std::uint8_t byte)
{
    const unsigned shifted = ((unsigned{crc} << 8U) & 0xFF00U) | byte;
    return static_cast<std::uint16_t>(shifted ^ kCrcFeedback[crc >> 8U]);
}

const std::uint8_t* rowOf(const SamplePlane& plane, std::size_t y) { return plane.data + y * plane.stride; }

unsigned sampleAt(const SamplePlane& plane, const std::uint8_t* row, std::size_t x)
{
    if (plane.bytes == 1) {
        return row[x];
    }
    return row[2 * x] | (unsigned{row[2 * x + 1]} << 8U);
}

PictureHash::Value bigEndian(std::uint32_t value, std::size_t bytes)
{
    PictureHash::Value out{};
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8U * (bytes - 1 - i)));
    }
    return out;
}

PictureHash::Value md5Of(const SamplePlane& plane)
{
    const std::unique_ptr<AVMD5, decltype(&av_free)> md5(av_md5_alloc(), &av_free);
    PictureHash::Value digest{};
    if (!md5) {
        throw std::bad_alloc();
    }
    av_md5_init(md5.get());
    // Two-byte samples are kept low byte first, as D.3.19 orders the picture's data.
    for (std::size_t y = 0; y < plane.rows; ++y) {
        av_md5_update(md5.get(), rowOf(plane, y), plane.width * plane.bytes);
    }
    av_md5_final(md5.get(), digest.data());
    return digest;
}

PictureHash::Value crcOf(const SamplePlane& plane)
{
    std::uint16_t crc = kCrcStart;
    for (std::size_t y = 0; y < plane.rows; ++y) {
        const std::uint8_t* row = rowOf(plane, y);
        for (std::size_t byte = 0; byte < plane.width * plane.bytes; ++byte) {
            crc = crcOfByte(crc, row[byte]);
        }
    }
    // The data ends in sixteen zero bits.
    crc = crcOfByte(crcOfByte(crc, 0), 0);
    return bigEndian(crc, kCrcBytes);
}

PictureHash::Value checksumOf(const SamplePlane& plane)
{
    std::uint32_t sum = 0;
    for (std::size_t y = 0; y < plane.rows; ++y) {
        const std::uint8_t* row = rowOf(plane, y);
        for (std::size_t x = 0; x < plane.width; ++x) {
            const auto xorMask = static_cast<std::uint32_t>((x & 0xFFU) ^ (y & 0xFFU) ^ (x >> 8U) ^ (y >> 8U));
            const unsigned sample = sampleAt(plane, row, x);
            sum += (sample & 0xFFU) ^ xorMask;
            if (plane.bytes == 2) {
                sum += (sample >> 8U) ^ xorMask;
            }
        }
    }
    return bigEndian(sum, kChecksumBytes);
}

const char* hashTypeName(PictureHashType type)
{
    switch (type) {
    case PictureHashType::Md5:
        return "MD5";
    case PictureHashType::Crc:
        return "CRC";
    case PictureHashType::Checksum:
        return "checksum";
    }
    return "unknown";
}

std::string hexOf(const PictureHash::Value& value, std::size_t bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text += kDigits[value[i] >> 4U];
        text += kDigits[value[i] & 0xFU];
    }
    return text;
}

bool sameValue(const PictureHash::Value& a, const PictureHash::Value& b, std::size_t bytes)
{
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(bytes), b.begin());
}

// x265 (3.5 at least) starts its chroma CRC again at every row of CTUs, so the value it signals
// is the CRC of the last row alone, which a correct decoding then matches there. The CTU size is
// not known here: each size H.265 allows is tried.
bool isCrcOfLastCtuRow(const SamplePlane& plane, std::size_t lumaRows, const PictureHash::Value& signalled)
{
    constexpr std::array<std::size_t, 3> kCtbSizes{16, 32, 64};
    return std::any_of(kCtbSizes.begin(), kCtbSizes.end(), [&](std::size_t ctbSize) {
        const std::size_t firstRow = ((lumaRows - 1) / ctbSize * ctbSize) >> plane.verticalShift;
        if (firstRow == 0 || firstRow >= plane.rows) {
            return false;
        }
        SamplePlane lastRow = plane;
        lastRow.data += firstRow * plane.stride;
        lastRow.rows -= firstRow;
        return sameValue(crcOf(lastRow), signalled, kCrcBytes);
    });
}

// The frame's planes as the hash reads them, one per component; empty when its format is not
// one the hash can be taken of (not planar, or samples not low byte first).
std::vector<SamplePlane> samplePlanesOf(const AVFrame& frame)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    constexpr std::uint64_t kUnhashable = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE;
    if (format == nullptr || (format->flags & kUnhashable) != 0 || frame.width <= 0 || frame.height <= 0 ||
        (format->nb_components != kLumaOnly && format->nb_components != PictureHash::kMaxComponents)) {
        return {};
    }
    const std::size_t bytes = format->comp[0].depth > kDeepestOneByteSample ? 2 : 1;
    std::vector<SamplePlane> planes;
    // The planes hold the components in the standard's order (Y, Cb, Cr or G, B, R).
    for (int component = 0; component < format->nb_components; ++component) {
        const bool chroma = component != 0;
        SamplePlane plane;
        plane.data = frame.data[component];
        plane.width = static_cast<std::size_t>(chroma ? AV_CEIL_RSHIFT(frame.width, format->log2_chroma_w) : frame.width);
        plane.rows = static_cast<std::size_t>(chroma ? AV_CEIL_RSHIFT(frame.height, format->log2_chroma_h) : frame.height);
        plane.bytes = bytes;
        plane.verticalShift = chroma ? format->log2_chroma_h : 0U;
        if (plane.data == nullptr || frame.linesize[component] < 0 ||
            static_cast<std::size_t>(frame.linesize[component]) < plane.width * bytes) {
            return {};
        }
        plane.stride = static_cast<std::size_t>(frame.linesize[component]);
        planes.push_back(plane);
    }
    return planes;
}

// The hash of the one picture the packet's NAL units start, when they carry exactly one.
std::optional<PictureHash> hashOfOnePicture(std::span<const std::uint8_t> packet,
                                            const std::vector<hevc::NalUnitSpan>& nalUnits)
{
    std::size_t pictures = 0;
    std::vector<PictureHash> hashes;
    for (const hevc::NalUnitSpan& span : nalUnits) {
        const std::span<const std::uint8_t> nal = packet.subspan(span.offset, span.size);
        const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
        if (!header || header->nuh_layer_id != 0 || nal.size() <= hevc::kNalUnitHeaderSize) {
            continue;
        }
        const std::span<const std::uint8_t> body = nal.subspan(hevc::kNalUnitHeaderSize);
        if (hevc::isVcl(header->nal_unit_type)) {
            if (hevc::firstSliceSegmentInPicFlag(nal).value_or(false)) {
                ++pictures;
            }
            continue;
        }
        if (header->nal_unit_type != hevc::PREFIX_SEI_NUT && header->nal_unit_type != hevc::SUFFIX_SEI_NUT) {
            continue;
        }
        for (const hevc::SeiMessage& message : hevc::splitSeiMessages(hevc::unescapeRbsp(body).bytes).messages) {
            if (message.payloadType != kDecodedPictureHashPayload || !message.complete) {
                continue;
            }
            if (std::optional<PictureHash> hash = parsePictureHash(message.payload)) {
                hashes.push_back(*hash);
            }
        }
    }
    if (pictures != 1 || hashes.size() != 1) {
        return std::nullopt;
    }
    return hashes.front();
}

}  // namespace

std::size_t PictureHash::valueBytes() const noexcept
{
    switch (type) {
    case PictureHashType::Md5:
        return kMd5Bytes;
    case PictureHashType::Crc:
        return kCrcBytes;
    case PictureHashType::Checksum:
        return kChecksumBytes;
    }
    return kMd5Bytes;
}

std::optional<PictureHash> parsePictureHash(std::span<const std::uint8_t> payload)
{
    if (payload.empty() || payload[0] > static_cast<std::uint8_t>(PictureHashType::Checksum)) {
        return std::nullopt;
    }
    PictureHash hash;
    hash.type = static_cast<PictureHashType>(payload[0]);
    const std::size_t valueBytes = hash.valueBytes();
    const std::size_t values = (payload.size() - 1) / valueBytes;
    hash.components = values >= PictureHash::kMaxComponents ? PictureHash::kMaxComponents : values;
    if (hash.components != kLumaOnly && hash.components != PictureHash::kMaxComponents) {
        return std::nullopt;
    }
    for (std::size_t component = 0; component < hash.components; ++component) {
        const auto value = payload.subspan(1 + component * valueBytes, valueBytes);
        std::copy(value.begin(), value.end(), hash.values[component].begin());
    }
    return hash;
}

PictureHash::Value hashOfPlane(PictureHashType type, const SamplePlane& plane)
{
    switch (type) {
    case PictureHashType::Md5:
        return md5Of(plane);
    case PictureHashType::Crc:
        return crcOf(plane);
    case PictureHashType::Checksum:
        return checksumOf(plane);
    }
    return {};
}

void PictureHashCheck::keepFramesUncropped(AVCodecContext& context) { context.apply_cropping = 0; }

void PictureHashCheck::notePacket(std::span<const std::uint8_t> packet, std::int64_t token)
{
    if (token == 0) {
        return;
    }
    const std::vector<hevc::NalUnitSpan> nalUnits = framing_.annexB()
                                                        ? hevc::splitAnnexB(packet)
                                                        : hevc::splitLengthPrefixed(packet, framing_.lengthSize).nalUnits;
    if (std::optional<PictureHash> hash = hashOfOnePicture(packet, nalUnits)) {
        expectedByToken_.insert_or_assign(token, *hash);
    }
}

int PictureHashCheck::takeFrame(const AVCodecContext& context, AVFrame& frame, std::int64_t token,
                                std::uint64_t displayIndex)
{
    if (const auto expected = expectedByToken_.find(token); token != 0 && expected != expectedByToken_.end()) {
        check(frame, expected->second, displayIndex);
        expectedByToken_.erase(expected);
    }
    // What avcodec_receive_frame does when the context's apply_cropping is set.
    return av_frame_apply_cropping(&frame, (context.flags & AV_CODEC_FLAG_UNALIGNED) != 0 ? AV_FRAME_CROP_UNALIGNED : 0);
}

void PictureHashCheck::check(const AVFrame& frame, const PictureHash& expected, std::uint64_t displayIndex)
{
    const std::vector<SamplePlane> planes = samplePlanesOf(frame);
    if (planes.size() != expected.components) {
        return;
    }
    const std::size_t bytes = expected.valueBytes();
    std::string facts;
    for (std::size_t component = 0; component < planes.size(); ++component) {
        const PictureHash::Value& signalled = expected.values[component];
        const PictureHash::Value decoded = hashOfPlane(expected.type, planes[component]);
        if (sameValue(decoded, signalled, bytes) ||
            (expected.type == PictureHashType::Crc && isCrcOfLastCtuRow(planes[component], planes[0].rows, signalled))) {
            continue;
        }
        facts += (facts.empty() ? "hashType=" + std::string(hashTypeName(expected.type)) : std::string()) +
                 "; component=" + std::to_string(component) + "; signalled=" + hexOf(signalled, bytes) +
                 "; decoded=" + hexOf(decoded, bytes);
    }
    if (!facts.empty()) {
        mismatches_.push_back(PictureHashMismatch{displayIndex, std::move(facts)});
    }
}

}  // namespace vexilo::analyzer
