/*
 * Frames HEVC NAL units out of byte buffers and reads the fixed fields around them. splitAnnexB
 * finds start codes with findStartCode and trims the zeros between units. splitLengthPrefixed
 * walks big-endian length fields read by readBigEndian. parseHvcC copies the record's fixed part
 * into a zero-filled array, decodes its bit fields and hands the arrays to readHvcCArrays. Units
 * come back as offsets and sizes into the caller's buffer, not as copies of it.
 */
#include "nal_unit.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vexilo::hevc {

namespace {

// Folds the bytes most significant first, so {0x01, 0x02} gives 0x0102 = 258; callers pass at most
// four bytes, which cannot overflow the 64-bit value.
std::uint64_t readBigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = (value << 8U) | byte;
    }
    return value;
}

// The first start code (0x000001) at or after `from`; buffer.size() when there is none. Its
// first zero byte is found with memchr, which reads many bytes at a time: slice data has few
// zero bytes.
std::size_t findStartCode(std::span<const std::uint8_t> buffer, std::size_t from)
{
    const std::uint8_t* data = buffer.data();
    while (from + 2 < buffer.size()) {
        // The search stops two bytes short of the end, so the two bytes checked after any zero
        // found are always inside the buffer; the loop condition keeps the length above zero.
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data + from, 0, buffer.size() - 2 - from));
        if (zero == nullptr) {
            break;
        }
        from = static_cast<std::size_t>(zero - data);
        if (data[from + 1] == 0 && data[from + 2] == 1) {
            return from;
        }
        // A zero not followed by 00 01 restarts the search one byte on; for 00 00 00 01 the zero
        // at 0 fails, and the match is found at 1, so splitAnnexB sees the zero before it.
        ++from;
    }
    return buffer.size();
}

// Reads the arrays as FFmpeg's decoder does: an array header cut by the end of the record
// reads as an empty array, a NAL unit cut by it makes the record unusable.
void readHvcCArrays(std::span<const std::uint8_t> record, std::uint32_t numOfArrays,
                    HevcDecoderConfigurationRecord& config)
{
    // Arrays start after the 23-byte fixed part; a record shorter than that has 0 from the
    // zero-filled copy as numOfArrays, so the loop never runs and the unsigned subtractions below
    // cannot wrap.
    std::uint64_t position = kHvcCFixedPartSize;
    const std::uint64_t size = record.size();
    for (std::uint32_t array = 0; array < numOfArrays; ++array) {
        // Fewer than three bytes cannot hold the type byte and the 2-byte numNalus; reading stops
        // with complete left true.
        if (size - position < 3) {
            return;
        }
        // Only the low six bits are kept; the top bits (array_completeness and a reserved bit) are
        // dropped.
        const std::uint32_t NAL_unit_type = record[static_cast<std::size_t>(position)] & 0x3FU;
        const auto numNalus = readBigEndian(record.subspan(static_cast<std::size_t>(position) + 1, 2));
        position += 3;
        for (std::uint64_t n = 0; n < numNalus; ++n) {
            if (size - position < 2) {
                config.complete = false;
                return;
            }
            const auto length = readBigEndian(record.subspan(static_cast<std::size_t>(position), 2));
            position += 2;
            // Comparing with the bytes left, rather than adding length to position, cannot
            // overflow; units read before this one stay in the list.
            if (length > size - position) {
                config.complete = false;
                return;
            }
            HvcCNalUnit unit;
            unit.offset = position;
            unit.size = length;
            unit.NAL_unit_type = NAL_unit_type;
            unit.indexInArray = static_cast<std::uint32_t>(n);
            config.nalUnits.push_back(unit);
            position += length;
        }
    }
}
} // namespace

bool mayLeadAccessUnit(std::uint32_t nalUnitType)
{
    constexpr std::uint32_t kFirstReservedPrefixType = 41;
    constexpr std::uint32_t kLastReservedPrefixType = 44;
    constexpr std::uint32_t kFirstUnspecifiedPrefixType = 48;
    constexpr std::uint32_t kLastUnspecifiedPrefixType = 55;
    // Types 32 to 35, 39, 41 to 44 and 48 to 55; EOS, EOB, filler data and suffix SEI (36 to 38,
    // 40) never lead.
    return (nalUnitType >= VPS_NUT && nalUnitType <= AUD_NUT) || nalUnitType == PREFIX_SEI_NUT ||
           (nalUnitType >= kFirstReservedPrefixType && nalUnitType <= kLastReservedPrefixType) ||
           (nalUnitType >= kFirstUnspecifiedPrefixType && nalUnitType <= kLastUnspecifiedPrefixType);
}

std::optional<bool> firstSliceSegmentInPicFlag(std::span<const std::uint8_t> vclNal)
{
    // The flag is the top bit of the third byte, so at least three bytes are needed.
    if (vclNal.size() <= kNalUnitHeaderSize) {
        return std::nullopt;
    }
    return (vclNal[kNalUnitHeaderSize] & 0x80U) != 0;
}

std::optional<NalUnitHeader> nalUnitHeaderFields(std::span<const std::uint8_t> nal)
{
    if (nal.size() < kNalUnitHeaderSize) {
        return std::nullopt;
    }
    NalUnitHeader header;
    // For the bytes 0x40 0x01: type (0x40 >> 1) & 0x3F = 32, layer 0, nuh_temporal_id_plus1 1.
    header.nal_unit_type = (nal[0] >> 1U) & 0x3FU;
    header.nuh_layer_id = ((nal[0] & 1U) << 5U) | (nal[1] >> 3U);
    header.nuh_temporal_id_plus1 = nal[1] & 7U;
    return header;
}

std::optional<NalUnitHeader> parseNalUnitHeader(std::span<const std::uint8_t> nal)
{
    const std::optional<NalUnitHeader> header = nalUnitHeaderFields(nal);
    // A header implies two bytes, so nal[0] is in range; bit 7 of it is forbidden_zero_bit.
    if (!header || (nal[0] & 0x80U) != 0 || header->nuh_temporal_id_plus1 == 0) {
        return std::nullopt;
    }
    return header;
}

bool isVcl(std::uint32_t t) { return t <= RSV_VCL31; }
bool isIrap(std::uint32_t t) { return t >= BLA_W_LP && t <= RSV_IRAP_VCL23; }
bool isIdr(std::uint32_t t) { return t == IDR_W_RADL || t == IDR_N_LP; }
bool isBla(std::uint32_t t) { return t >= BLA_W_LP && t <= BLA_N_LP; }
bool isRasl(std::uint32_t t) { return t == RASL_N || t == RASL_R; }
bool isRadl(std::uint32_t t) { return t == RADL_N || t == RADL_R; }
// Even types 0 to 14: the _N types and the reserved 10, 12 and 14.
bool isSubLayerNonReference(std::uint32_t t) { return t <= RSV_VCL_N14 && (t % 2U) == 0; }

std::vector<NalUnitSpan> splitAnnexB(std::span<const std::uint8_t> buffer)
{
    std::vector<NalUnitSpan> nalUnits;
    // Bytes before the first start code belong to no NAL unit.
    std::size_t i = findStartCode(buffer, 0);
    while (i < buffer.size()) {
        // For 00 00 01 40 01 0C 00 00 00 01 42, the second start code is found at 7; byte 6 is
        // zero, so that code gets length 4, the first unit is {3, 3, 3} after trimming byte 6, and
        // the second begins at 10.
        const std::uint32_t startCodeLength = (i > 0 && buffer[i - 1] == 0) ? 4U : 3U;
        const std::size_t begin = i + 3;
        const std::size_t next = findStartCode(buffer, begin);
        std::size_t end = next;
        while (end > begin && buffer[end - 1] == 0) {
            --end; // trailing_zero_8bits and the next start code's zero_byte
        }
        // A start code followed directly by another, or by zeros only, yields no unit.
        if (end > begin) {
            nalUnits.push_back({begin, end - begin, startCodeLength});
        }
        i = next;
    }
    return nalUnits;
}

LengthPrefixedSplit splitLengthPrefixed(std::span<const std::uint8_t> buffer, unsigned lengthSize)
{
    LengthPrefixedSplit split;
    // Any other size, 3 included, yields an empty list with complete false.
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) {
        split.complete = false;
        return split;
    }
    std::uint64_t position = 0;
    const std::uint64_t size = buffer.size();
    // Once fewer than four bytes remain, they are passed over and complete stays true.
    while (size - position >= kShortestLengthFieldRead) {
        if (size - position <= lengthSize) {
            split.complete = false;
            break;
        }
        const std::uint64_t length =
            readBigEndian(buffer.subspan(static_cast<std::size_t>(position), lengthSize));
        position += lengthSize;
        // A zero length stops the split without recording a unit.
        if (length == 0 || length > size - position) {
            // What there is of the unit that runs past the end still says what it was.
            if (length != 0 && position < size) {
                split.nalUnits.push_back({position, size - position, 0});
            }
            split.complete = false;
            break;
        }
        // startCodeLength 0 marks the unit as length-framed.
        split.nalUnits.push_back({position, length, 0});
        position += length;
    }
    return split;
}

bool isHvcCRecord(std::span<const std::uint8_t> extradata)
{
    constexpr std::size_t kShortestRecordBytes = 4;
    // 00 00 02 ... counts as a record, while 00 00 00 ... and 00 00 01 ... read as Annex-B.
    return extradata.size() >= kShortestRecordBytes && (extradata[0] != 0 || extradata[1] != 0 || extradata[2] > 1);
}

std::optional<HevcDecoderConfigurationRecord> parseHvcC(std::span<const std::uint8_t> record)
{
    if (!isHvcCRecord(record)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kHvcCFixedPartSize> fixed{};
    std::copy_n(record.begin(), std::min(record.size(), fixed.size()), fixed.begin());
    HevcDecoderConfigurationRecord config;
    config.configurationVersion = fixed[0];
    config.general_profile_idc = fixed[1] & 0x1FU;
    config.general_level_idc = fixed[12];
    config.chromaFormat = fixed[16] & 3U;
    config.bitDepthLumaMinus8 = fixed[17] & 7U;
    config.bitDepthChromaMinus8 = fixed[18] & 7U;
    // Byte 21 packs numTemporalLayers in bits 5 to 3, temporalIdNested in bit 2 and
    // lengthSizeMinusOne in bits 1 to 0; 0x0F gives 1 layer, nested, and 4-byte lengths.
    config.numTemporalLayers = (fixed[kHvcCLengthSizeByte] >> 3U) & 7U;
    config.temporalIdNested = ((fixed[kHvcCLengthSizeByte] >> 2U) & 1U) != 0;
    config.lengthSizeMinusOne = fixed[kHvcCLengthSizeByte] & 3U;
    // Array positions are read from the record itself, not from the copy. The config is returned
    // even when complete ends up false, so callers must check it.
    readHvcCArrays(record, fixed[kHvcCNumOfArraysByte], config);
    return config;
}

} // namespace vexilo::hevc
