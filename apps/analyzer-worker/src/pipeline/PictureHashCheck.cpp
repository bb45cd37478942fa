#include "pipeline/PictureHashCheck.h"

#include "pipeline/PipelineSupport.h"

#include "bit_reader.h"
#include "decoding_process.h"
#include "nal_unit.h"
#include "parameter_sets.h"
#include "sei.h"
#include "slice_header.h"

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
#include <string_view>

namespace vexilo::analyzer {
namespace {

constexpr std::uint32_t kDecodedPictureHashPayload = 132;
constexpr std::uint32_t kUserDataUnregisteredPayload = 5;
// uuid_iso_iec_11578, ahead of the user data.
constexpr std::size_t kUserDataUuidBytes = 16;
// How x265 begins the text it writes of itself into every stream it encodes with its info SEI.
constexpr std::string_view kX265InfoText = "x265 (build";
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

bool followsEncodersHabit(HashingEncoder encoder, PictureHashType type, std::size_t component)
{
    constexpr std::size_t kLuma = 0;
    return encoder == HashingEncoder::X265 && type == PictureHashType::Crc && component != kLuma;
}

// x265 (3.5 at least) starts its chroma CRC again at every row of CTUs, so the value it signals
// for a chroma component is the CRC of the last row alone, which a correct decoding then matches
// there. Its luma CRC covers the whole picture, and no other encoder is known to do this. The
// CTU size is not known here: each size H.265 allows is tried.
bool isCrcOfLastCtuRow(const SamplePlane& plane, std::size_t lumaRows, const PictureHash::Value& signaled)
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
        return sameValue(crcOf(lastRow), signaled, kCrcBytes);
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

// The NAL units of the decoder's extradata: start codes, or the arrays of an hvcC record.
std::vector<hevc::NalUnitSpan> nalUnitsOfExtradata(std::span<const std::uint8_t> extradata)
{
    if (!hevc::isHvcCRecord(extradata)) {
        return hevc::splitAnnexB(extradata);
    }
    std::vector<hevc::NalUnitSpan> units;
    if (const std::optional<hevc::HevcDecoderConfigurationRecord> record = hevc::parseHvcC(extradata)) {
        units.assign(record->nalUnits.begin(), record->nalUnits.end());
    }
    return units;
}

// A NAL unit of the base layer, with its header, as a packet or the extradata holds it.
struct BaseLayerNalUnit {
    hevc::NalUnitHeader header;
    std::span<const std::uint8_t> bytes;
    // The first slice segment of a picture the decoder is given, as the reading of the stream's
    // pictures marks it.
    bool beginsDecodedPicture = false;
    // A slice segment the reading cut off the picture it was of.
    bool cutOffItsPicture = false;
};

// The base-layer units of a packet, as the packet was split where it was read.
std::vector<BaseLayerNalUnit> baseLayerNalUnits(std::span<const std::uint8_t> packet,
                                                std::span<const ffmpeg::PacketNalUnit> units)
{
    std::vector<BaseLayerNalUnit> baseLayer;
    for (const ffmpeg::PacketNalUnit& unit : units) {
        if (unit.headerValid() && unit.baseLayer()) {
            baseLayer.push_back({{unit.type, unit.layerId, unit.temporalIdPlus1},
                                 unit.bytesIn(packet),
                                 unit.beginsDecodedPicture(),
                                 unit.leftOut == ffmpeg::SliceLeftOut::CutOffItsPicture});
        }
    }
    return baseLayer;
}

std::vector<BaseLayerNalUnit> baseLayerNalUnits(std::span<const std::uint8_t> bytes,
                                                const std::vector<hevc::NalUnitSpan>& units)
{
    std::vector<BaseLayerNalUnit> baseLayer;
    for (const hevc::NalUnitSpan& unit : units) {
        const std::span<const std::uint8_t> nal = bytes.subspan(unit.offset, unit.size);
        if (const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
            header && header->nuh_layer_id == 0) {
            baseLayer.push_back({*header, nal});
        }
    }
    return baseLayer;
}

bool hasPayload(std::span<const std::uint8_t> nal)
{
    return nal.size() > hevc::kNalUnitHeaderSize;
}

std::vector<std::uint8_t> rbspOf(std::span<const std::uint8_t> nal)
{
    return hevc::unescapeRbsp(nal.subspan(hevc::kNalUnitHeaderSize)).bytes;
}

// Whether a sequence that begins with an IDR or BLA picture of this SPS keeps the pictures of the
// one before it (C.5.2.2): not where the picture format or the DPB's size changes.
bool keepsFormatAndBuffer(const hevc::Sps& sps, const hevc::Sps& before)
{
    return sps.pic_width_in_luma_samples == before.pic_width_in_luma_samples &&
           sps.pic_height_in_luma_samples == before.pic_height_in_luma_samples &&
           sps.chroma_format_idc == before.chroma_format_idc &&
           sps.separate_colour_plane_flag == before.separate_colour_plane_flag &&
           sps.bit_depth_luma_minus8 == before.bit_depth_luma_minus8 &&
           sps.bit_depth_chroma_minus8 == before.bit_depth_chroma_minus8 &&
           sps.highestSubLayer().max_dec_pic_buffering_minus1 == before.highestSubLayer().max_dec_pic_buffering_minus1;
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

// The order in which the decoder outputs pictures, as the stream's own parameter sets, slice
// segment headers and end-of-sequence NAL units give it (8.1.3, 8.3.1, C.5.2). The decoder puts
// out every picture of a coded video sequence before any of the next one's, unless the next one
// empties them from its picture buffer without output.
class PictureHashCheck::PictureOrder {
public:
    void noteParameterSet(std::uint32_t nalUnitType, std::span<const std::uint8_t> rbsp)
    {
        if (nalUnitType == hevc::SPS_NUT) {
            if (hevc::ParseResult<hevc::Sps> sps = hevc::parseSps(rbsp); sps.value) {
                const std::uint32_t id = sps.value->sps_seq_parameter_set_id;
                parameterSets_.sps[id] = std::make_shared<const hevc::Sps>(std::move(*sps.value));
            }
        } else if (nalUnitType == hevc::PPS_NUT) {
            if (hevc::ParseResult<hevc::Pps> pps = hevc::parsePps(rbsp); pps.value) {
                const std::uint32_t id = pps.value->pps_pic_parameter_set_id;
                parameterSets_.pps[id] = std::make_shared<const hevc::Pps>(std::move(*pps.value));
            }
        }
    }

    void endOfSequence()
    {
        decoding_.endOfSequence();
        sequenceEnded_ = true;
        irapSinceSequenceEnd_ = false;
    }

    // Slice segments cut off their picture behind an end of sequence: the end stood inside that
    // picture, where H.265 lets none stand.
    void noteCutOffSlice() noexcept { endInsidePicture_ = endInsidePicture_ || sequenceEnded_; }

    // The place of the picture a first slice segment begins; empty when the decoder will not
    // output it, or when its header cannot be read (nor, then, its place known).
    std::optional<OutputPlace> beginPicture(std::span<const std::uint8_t> rbsp, const hevc::NalUnitHeader& nal)
    {
        hevc::SliceHeaderContext context;
        context.parameterSets = &parameterSets_;
        context.layout = layout_;
        context.layoutSps = layoutSps_.get();
        context.layoutPps = layoutPps_.get();
        const hevc::SliceHeaderParse parse = hevc::parseSliceSegmentHeader(rbsp, nal, context);
        const bool irap = hevc::isIrap(nal.nal_unit_type);
        // FFmpeg skips a RASL picture that no IRAP picture came before since the stream's start or
        // an end of sequence, as it skips those of a CRA picture that begins decoding.
        const bool raslSkipped = hevc::isRasl(nal.nal_unit_type) && !irapSinceSequenceEnd_;
        irapSinceSequenceEnd_ = irapSinceSequenceEnd_ || irap;
        if (!parse.parsed || !parse.sps) {
            // Without its parameter sets no decoder makes anything of the picture; with them, the
            // decoder may still decode a header this parser refuses, and it takes its place. An
            // IRAP picture may still begin a sequence in the decoder, which asks what it may of
            // the pictures before.
            if (!parse.missingParameterSet) {
                decoding_.reserveUnreadPicture(nal.nal_unit_type);
            }
            if (irap) {
                beginSequence(true);
            }
            return std::nullopt;
        }
        layout_ = parse.layout;
        layoutSps_ = parse.sps;
        layoutPps_ = parse.pps;
        const hevc::PictureStart start = decoding_.beginPicture(parse.header, *parse.sps);
        const bool irapBeginsSequence = irap && start.NoRaslOutputFlag;
        if (irapBeginsSequence || sequenceEnded_) {
            beginSequence(irapBeginsSequence && emptiesEarlierPictures(parse.header, *parse.sps));
        }
        previousSps_ = parse.sps;
        if (!start.decoded || !parse.header.pic_output_flag || raslSkipped) {
            return std::nullopt;
        }
        return OutputPlace{sequence_, start.PicOrderCntVal};
    }

    // Whether a sequence that began after the picture's may have emptied it from the picture
    // buffer without putting it out, as far as the packets noted tell.
    [[nodiscard]] bool mayHaveEmptied(const OutputPlace& place) const noexcept
    {
        return place.sequence < lastEmptyingSequence_;
    }

private:
    // What a sequence begun after an end inside a picture empties without output is no picture
    // of a sequence that ended as H.265 ends one, and is told as lost.
    void beginSequence(bool emptiesEarlier)
    {
        ++sequence_;
        if (emptiesEarlier && !endInsidePicture_) {
            lastEmptyingSequence_ = sequence_;
        }
        sequenceEnded_ = false;
        endInsidePicture_ = false;
    }

    // C.5.2.2: a CRA picture that begins a sequence empties the picture buffer without output,
    // and an IDR or BLA picture may, where it asks to or changes the picture format or the
    // buffer's size.
    [[nodiscard]] bool emptiesEarlierPictures(const hevc::SliceSegmentHeader& header, const hevc::Sps& sps) const
    {
        return header.nal.nal_unit_type == hevc::CRA_NUT || header.no_output_of_prior_pics_flag ||
               (previousSps_ && !keepsFormatAndBuffer(sps, *previousSps_));
    }

    hevc::ParameterSetStore parameterSets_;
    std::shared_ptr<const hevc::PictureLayout> layout_;
    std::shared_ptr<const hevc::Sps> layoutSps_;
    std::shared_ptr<const hevc::Pps> layoutPps_;
    std::shared_ptr<const hevc::Sps> previousSps_;
    hevc::DecodingProcess decoding_;
    // Coded video sequences as the decoder counts them: an IRAP picture that begins one, and the
    // picture after an end of sequence.
    std::uint64_t sequence_ = 0;
    std::uint64_t lastEmptyingSequence_ = 0;
    bool sequenceEnded_ = false;
    bool endInsidePicture_ = false;
    bool irapSinceSequenceEnd_ = false;
};

std::optional<HashingEncoder> encoderNamedBy(std::span<const std::uint8_t> userDataUnregistered)
{
    if (userDataUnregistered.size() < kUserDataUuidBytes + kX265InfoText.size()) {
        return std::nullopt;
    }
    const auto text = userDataUnregistered.subspan(kUserDataUuidBytes, kX265InfoText.size());
    if (!std::equal(text.begin(), text.end(), kX265InfoText.begin(), kX265InfoText.end(),
                    [](std::uint8_t byte, char expected) { return byte == static_cast<std::uint8_t>(expected); })) {
        return std::nullopt;
    }
    return HashingEncoder::X265;
}

HashComparison compareWithHash(const AVFrame& frame, const PictureHash& expected, HashingEncoder encoder)
{
    const std::vector<SamplePlane> planes = samplePlanesOf(frame);
    if (planes.size() != expected.components) {
        return {};
    }
    const std::size_t bytes = expected.valueBytes();
    HashComparison comparison{HashComparison::Outcome::Matches, {}};
    for (std::size_t component = 0; component < planes.size(); ++component) {
        const PictureHash::Value& signaled = expected.values[component];
        const PictureHash::Value decoded = hashOfPlane(expected.type, planes[component]);
        if (sameValue(decoded, signaled, bytes) ||
            (followsEncodersHabit(encoder, expected.type, component) &&
             isCrcOfLastCtuRow(planes[component], planes[0].rows, signaled))) {
            continue;
        }
        comparison.outcome = HashComparison::Outcome::Differs;
        comparison.facts += (comparison.facts.empty() ? "hashType=" + std::string(hashTypeName(expected.type))
                                                      : std::string()) +
                            "; component=" + std::to_string(component) + "; signaled=" + hexOf(signaled, bytes) +
                            "; decoded=" + hexOf(decoded, bytes);
    }
    return comparison;
}

void PictureHashCheck::keepFramesUncropped(AVCodecContext& context) { context.apply_cropping = 0; }

PictureHashCheck::PictureHashCheck(std::span<const std::uint8_t> extradata) : order_(std::make_unique<PictureOrder>())
{
    for (const BaseLayerNalUnit& nal : baseLayerNalUnits(extradata, nalUnitsOfExtradata(extradata))) {
        if (hasPayload(nal.bytes)) {
            order_->noteParameterSet(nal.header.nal_unit_type, rbspOf(nal.bytes));
        }
    }
}

PictureHashCheck::~PictureHashCheck() = default;

void PictureHashCheck::notePacket(std::span<const std::uint8_t> packet, std::span<const ffmpeg::PacketNalUnit> units,
                                  std::int64_t token, std::optional<PacketPlace> place)
{
    std::size_t pictures = 0;
    std::optional<OutputPlace> output;
    std::vector<PictureHash> hashes;
    for (const BaseLayerNalUnit& nal : baseLayerNalUnits(packet, units)) {
        const std::uint32_t type = nal.header.nal_unit_type;
        if (type == hevc::EOS_NUT || type == hevc::EOB_NUT) {
            order_->endOfSequence();
        } else if (!hasPayload(nal.bytes)) {
            continue;
        } else if (hevc::isVcl(type)) {
            if (nal.cutOffItsPicture) {
                order_->noteCutOffSlice();
            }
            if (nal.beginsDecodedPicture) {
                ++pictures;
                output = order_->beginPicture(rbspOf(nal.bytes), nal.header);
            }
        } else if (type == hevc::SPS_NUT || type == hevc::PPS_NUT) {
            order_->noteParameterSet(type, rbspOf(nal.bytes));
        } else if (type == hevc::PREFIX_SEI_NUT) {
            noteEncoder(rbspOf(nal.bytes));
        } else if (type == hevc::SUFFIX_SEI_NUT) {
            noteSuffixSei(rbspOf(nal.bytes), hashes);
        }
    }
    if (token == 0 || pictures != 1 || !output) {
        return;
    }
    AwaitedPicture awaited{*output, std::nullopt, place};
    if (hashes.size() == 1) {
        awaited.hash = hashes.front();
    }
    awaited_.insert_or_assign(token, std::move(awaited));
    // A picture handed over this long ago is no longer in the decoder.
    while (awaited_.size() > kMostPicturesAwaited) {
        noteLost(awaited_.begin()->second);
        awaited_.erase(awaited_.begin());
    }
}

void PictureHashCheck::noteEncoderOf(std::span<const std::uint8_t> packet, std::span<const ffmpeg::PacketNalUnit> units)
{
    for (const BaseLayerNalUnit& nal : baseLayerNalUnits(packet, units)) {
        if (nal.header.nal_unit_type == hevc::PREFIX_SEI_NUT && hasPayload(nal.bytes)) {
            noteEncoder(rbspOf(nal.bytes));
        }
    }
}

void PictureHashCheck::noteEncoder(std::span<const std::uint8_t> rbsp)
{
    for (const hevc::SeiMessage& message : hevc::splitSeiMessages(rbsp).messages) {
        if (message.payloadType != kUserDataUnregisteredPayload || !message.complete) {
            continue;
        }
        if (const std::optional<HashingEncoder> encoder = encoderNamedBy(message.payload)) {
            encoder_ = *encoder;
        }
    }
}

void PictureHashCheck::noteSuffixSei(std::span<const std::uint8_t> rbsp, std::vector<PictureHash>& hashes) const
{
    for (const hevc::SeiMessage& message : hevc::splitSeiMessages(rbsp).messages) {
        if (message.payloadType != kDecodedPictureHashPayload || !message.complete) {
            continue;
        }
        if (std::optional<PictureHash> hash = parsePictureHash(message.payload)) {
            hashes.push_back(*hash);
        }
    }
}

int PictureHashCheck::takeFrame(const AVCodecContext& context, AVFrame& frame, std::int64_t token,
                                std::uint64_t displayIndex)
{
    ++picturesTaken_;
    if (const auto awaited = awaited_.find(token); token != 0 && awaited != awaited_.end()) {
        if (awaited->second.hash) {
            check(frame, *awaited->second.hash, displayIndex);
        }
        const OutputPlace output = awaited->second.place;
        awaited_.erase(awaited);
        forgetPicturesPassedBy(token, output);
    }
    // What avcodec_receive_frame does when the context's apply_cropping is set.
    return av_frame_apply_cropping(&frame, (context.flags & AV_CODEC_FLAG_UNALIGNED) != 0 ? AV_FRAME_CROP_UNALIGNED : 0);
}

void PictureHashCheck::passOver(std::int64_t token)
{
    if (const auto awaited = awaited_.find(token); token != 0 && awaited != awaited_.end()) {
        noteNotPutOut(awaited->second);
        awaited_.erase(awaited);
    }
}

void PictureHashCheck::endOfStream()
{
    for (const auto& [token, picture] : awaited_) {
        noteLost(picture);
    }
    awaited_.clear();
}

// Of the pictures the decoder holds, it puts out the one of the lowest PicOrderCntVal of the
// earliest sequence, one at a time: a picture handed over before the one put out was held with
// it, and came out before it unless it is of the same sequence with a higher PicOrderCntVal. A
// picture handed over after it may still come, whatever its PicOrderCntVal (an SPS that allows no
// reordering lets B pictures out as they are decoded).
void PictureHashCheck::forgetPicturesPassedBy(std::int64_t token, const OutputPlace& output)
{
    for (auto entry = awaited_.begin(); entry != awaited_.end() && entry->first < token;) {
        const OutputPlace& place = entry->second.place;
        if (place.sequence == output.sequence && place.picOrderCnt > output.picOrderCnt) {
            ++entry;
            continue;
        }
        noteLost(entry->second);
        entry = awaited_.erase(entry);
    }
}

// A picture of an earlier sequence that is not put out may have been emptied from the picture
// buffer (C.5.2.2), which is no loss.
void PictureHashCheck::noteLost(const AwaitedPicture& picture)
{
    if (!order_->mayHaveEmptied(picture.place)) {
        noteNotPutOut(picture);
    }
}

void PictureHashCheck::noteNotPutOut(const AwaitedPicture& picture)
{
    if (picture.packet) {
        picturesNotPutOut_.push_back(*picture.packet);
    }
}

void PictureHashCheck::check(const AVFrame& frame, const PictureHash& expected, std::uint64_t displayIndex)
{
    HashComparison comparison = compareWithHash(frame, expected, encoder_);
    if (comparison.outcome == HashComparison::Outcome::Matches) {
        ++picturesConfirmed_;
    } else if (comparison.outcome == HashComparison::Outcome::Differs) {
        mismatches_.push_back(PictureHashMismatch{displayIndex, std::move(comparison.facts)});
    }
}

}  // namespace vexilo::analyzer
