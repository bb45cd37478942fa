// NAL unit framing: Annex-B byte streams, length-prefixed samples and the HEVC decoder
// configuration record (ISO/IEC 14496-15 hvcC), plus nal_unit_header() (7.3.1.2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::hevc {

enum NalUnitType : std::uint32_t {
    TRAIL_N = 0, TRAIL_R = 1, TSA_N = 2, TSA_R = 3, STSA_N = 4, STSA_R = 5,
    RADL_N = 6, RADL_R = 7, RASL_N = 8, RASL_R = 9,
    RSV_VCL_N14 = 14,
    BLA_W_LP = 16, BLA_W_RADL = 17, BLA_N_LP = 18, IDR_W_RADL = 19, IDR_N_LP = 20, CRA_NUT = 21,
    RSV_IRAP_VCL23 = 23, RSV_VCL31 = 31,
    VPS_NUT = 32, SPS_NUT = 33, PPS_NUT = 34, AUD_NUT = 35, EOS_NUT = 36, EOB_NUT = 37,
    FD_NUT = 38, PREFIX_SEI_NUT = 39, SUFFIX_SEI_NUT = 40,
};

struct NalUnitHeader {
    std::uint32_t nal_unit_type = 0;
    std::uint32_t nuh_layer_id = 0;
    std::uint32_t nuh_temporal_id_plus1 = 0;
    [[nodiscard]] std::uint32_t TemporalId() const { return nuh_temporal_id_plus1 - 1U; }
};

inline constexpr std::size_t kNalUnitHeaderSize = 2;

// Needs two bytes; forbidden_zero_bit and nuh_temporal_id_plus1 == 0 make it invalid.
std::optional<NalUnitHeader> parseNalUnitHeader(std::span<const std::uint8_t> nal);

// The header's fields as they stand, valid or not, as FFmpeg's HEVC parser reads a NAL unit's
// type to cut packets; needs two bytes.
std::optional<NalUnitHeader> nalUnitHeaderFields(std::span<const std::uint8_t> nal);

// first_slice_segment_in_pic_flag of a slice segment NAL unit: the first bit after the header,
// which no emulation prevention byte can come before. Empty when the unit ends at its header.
std::optional<bool> firstSliceSegmentInPicFlag(std::span<const std::uint8_t> vclNal);

bool isVcl(std::uint32_t nalUnitType);
bool isIrap(std::uint32_t nalUnitType);
bool isIdr(std::uint32_t nalUnitType);
bool isBla(std::uint32_t nalUnitType);
bool isRasl(std::uint32_t nalUnitType);
bool isRadl(std::uint32_t nalUnitType);
// Sub-layer non-reference picture (the _N types below RSV_VCL_N14).
bool isSubLayerNonReference(std::uint32_t nalUnitType);
// The non-VCL types of 7.4.2.4.4 whose first after the last slice segment of a picture begins
// the next access unit: parameter sets, the delimiter, prefix SEI and the reserved and
// unspecified types that stand where prefix SEI may.
bool mayLeadAccessUnit(std::uint32_t nalUnitType);

// One NAL unit inside a buffer; `offset` is the position of its first header byte.
struct NalUnitSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t startCodeLength = 0; // 3 or 4 for Annex-B, 0 when length-prefixed
};

// Splits at 0x000001 start codes; a zero byte before a start code makes it a 4-byte start
// code, further zeros are trailing_zero_8bits of the previous NAL unit and belong to neither.
std::vector<NalUnitSpan> splitAnnexB(std::span<const std::uint8_t> buffer);

// FFmpeg's decoder reads a NAL unit's length field only where this many bytes of a length-framed
// packet or more are left, and passes over fewer at its end without a word.
inline constexpr std::size_t kShortestLengthFieldRead = 4;

// Splits NAL units each preceded by a big-endian length of `lengthSize` bytes (1, 2 or 4), as
// FFmpeg's decoder splits a packet: while four bytes or more are left, a length field must have
// bytes behind it, and the length must be above 0 and fit them; fewer bytes at the end are passed
// over. Where a length does not, `complete` is false and the units before it are listed, with what
// the buffer holds of the unit that runs past its end: FFmpeg's decoder refuses the whole packet
// ("Invalid NAL unit size").
struct LengthPrefixedSplit {
    std::vector<NalUnitSpan> nalUnits;
    bool complete = true;
};
LengthPrefixedSplit splitLengthPrefixed(std::span<const std::uint8_t> buffer, unsigned lengthSize);

// One NAL unit of the record's arrays: where it lies in the record, the NAL_unit_type of
// its array, and its place in that array.
struct HvcCNalUnit : NalUnitSpan {
    std::uint32_t NAL_unit_type = 0;
    std::uint32_t indexInArray = 0;
};

struct HevcDecoderConfigurationRecord {
    std::uint32_t configurationVersion = 0;
    std::uint32_t general_profile_idc = 0;
    std::uint32_t general_level_idc = 0;
    std::uint32_t chromaFormat = 0;
    std::uint32_t bitDepthLumaMinus8 = 0;
    std::uint32_t bitDepthChromaMinus8 = 0;
    std::uint32_t numTemporalLayers = 0;
    bool temporalIdNested = false;
    std::uint32_t lengthSizeMinusOne = 3;
    std::vector<HvcCNalUnit> nalUnits; // offsets within the record
    // False when a NAL unit the arrays announce runs past the end, which FFmpeg's decoder
    // refuses. Array headers missing at the end are read as empty arrays, as FFmpeg reads them.
    bool complete = true;
};

// The hvcC record's fixed part, before its arrays; the byte of it that ends with
// lengthSizeMinusOne, and its last, numOfArrays.
inline constexpr std::size_t kHvcCFixedPartSize = 23;
inline constexpr std::size_t kHvcCLengthSizeByte = 21;
inline constexpr std::size_t kHvcCNumOfArraysByte = 22;

// Whether FFmpeg's HEVC decoder reads this extradata as an hvcC record: whenever it does not
// begin like a start code (more than 3 bytes, and not 0x00 0x00 then 0x00 or 0x01). Records
// written before ISO/IEC 14496-15 settled configurationVersion on 1 carry 0 there, and FFmpeg
// reads them with the layout of version 1.
bool isHvcCRecord(std::span<const std::uint8_t> extradata);

// The record as ISO/IEC 14496-15 lays it out, whatever its configurationVersion; nullopt when
// it is no hvcC record (isHvcCRecord). FFmpeg's decoder reads the fields of a record cut short
// of its fixed part as 0: one without its numOfArrays byte has no arrays, one without its
// lengthSizeMinusOne byte frames its samples with lengths of one byte.
std::optional<HevcDecoderConfigurationRecord> parseHvcC(std::span<const std::uint8_t> record);

} // namespace vexilo::hevc
