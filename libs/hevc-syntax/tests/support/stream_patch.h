// Surgery on real streams for the tests of damaged and out-of-range syntax: one element of one
// NAL unit re-encoded with another value, the rest of the stream left as it was.
#pragma once

#include "nal_unit.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

namespace vexilo::hevc::test {

using StreamBytes = std::vector<std::uint8_t>;

// The first NAL unit of `nalUnitType` in an Annex-B stream.
std::optional<NalUnitSpan> firstNalUnitOfType(std::span<const std::uint8_t> stream, std::uint32_t nalUnitType);

// The RBSP of a NAL unit: its bytes behind the two-byte header, emulation prevention removed.
StreamBytes rbspOf(std::span<const std::uint8_t> stream, const NalUnitSpan& nal);

// Bits from the NAL unit's first byte to bit `rbspBit` of its RBSP, counting the header and
// the emulation prevention bytes on the way, as a reader of the file counts them.
std::uint64_t nalBitOf(std::span<const std::uint8_t> stream, const NalUnitSpan& nal, std::uint64_t rbspBit);

// `rbsp` with the ue(v) element that starts at `bitPosition` coded as `value` instead;
// everything up to rbsp_stop_one_bit follows it unchanged, then new trailing bits.
StreamBytes withUe(std::span<const std::uint8_t> rbsp, std::uint64_t bitPosition, std::uint32_t value);

// The stream with the NAL unit's RBSP replaced (escaped again behind the same header).
StreamBytes withRbsp(std::span<const std::uint8_t> stream, const NalUnitSpan& nal, std::span<const std::uint8_t> rbsp);

// The stream with a copy of the NAL unit right after it (behind a four-byte start code),
// carrying `rbsp` instead of its own. Returns the copy's place in `placed`.
StreamBytes withCopyAfter(std::span<const std::uint8_t> stream, const NalUnitSpan& nal,
                          std::span<const std::uint8_t> rbsp, NalUnitSpan& placed);

// Where the sub-layer ordering of an SPS with one sub-layer (as x265 and the reference
// encoder write them) starts: sps_max_dec_pic_buffering_minus1[0] and the RBSP bit of
// sps_max_num_reorder_pics[0] behind it. Read by hand, not by the parser under test.
struct SpsReorderField {
    std::uint32_t maxDecPicBufferingMinus1 = 0;
    std::uint64_t maxDecPicBufferingBitPosition = 0;
    std::uint64_t bitPosition = 0;
};
SpsReorderField locateSpsReorderField(std::span<const std::uint8_t> spsRbsp);

// The stream with its first SPS saying sps_max_num_reorder_pics[0] is one above
// sps_max_dec_pic_buffering_minus1[0], which decoders accept. `field` receives the
// original SPS's values.
StreamBytes withReorderAboveTheDpb(std::span<const std::uint8_t> stream, SpsReorderField& field);

// The stream with every SPS saying sps_max_num_reorder_pics[0] is `reorderPictures`, whatever
// its pictures' order, and sps_max_dec_pic_buffering_minus1[0] at least as much (SPS of one
// sub-layer, as locateSpsReorderField reads them).
StreamBytes withReorderOf(std::span<const std::uint8_t> stream, std::uint32_t reorderPictures);

// The stream with an end of sequence NAL unit in front of every IRAP access unit but the first,
// ahead of the units that lead the access unit: each IRAP picture begins a coded video sequence
// of its own, a CRA picture with its RASL pictures skipped.
StreamBytes withEndOfSequenceBeforeIraps(std::span<const std::uint8_t> stream);

// The stream raised to deeper samples, as a stream of the 16-bit profiles: every SPS says
// `bitDepthLuma` and `bitDepthChroma`, the bit-depth constraint flags of every VPS and SPS
// (max_12bit, max_10bit, max_8bit) are cleared, and with `extendedPrecision` every SPS gains a
// range extension that sets extended_precision_processing_flag alone (an SPS that has
// extensions already is refused). Suffix SEI NAL units are left out: the picture hashes they
// carry were taken at the source's depth. Nothing else changes, slice data included, so the
// source must be one whose slice data read the same at the new depths: no SAO offsets when it
// has fewer than 10 bits (their length grows with the depth up to 10), and, with
// `extendedPrecision`, no coefficient level large enough to reach the escape of its limited
// binarisation. Streams of one sub-layer.
struct SampleBitDepths {
    std::uint32_t luma = 16;
    std::uint32_t chroma = 16;
};
StreamBytes withSampleBitDepths(std::span<const std::uint8_t> stream, SampleBitDepths depths, bool extendedPrecision);

// The stream with high_precision_offsets_enabled_flag set in every SPS, a tool FFmpeg's decoder
// says it does not implement. Each SPS must carry a range extension as its last extension;
// pictures without weighted prediction decode as before.
StreamBytes withHighPrecisionOffsets(std::span<const std::uint8_t> stream);

// The stream with the first value byte of its `index`-th decoded_picture_hash (from 0, in stream
// order) changed, so that the picture it belongs to no longer matches it. Hashes that are not
// the first message of their SEI NAL unit are not counted.
StreamBytes withPictureHashChanged(std::span<const std::uint8_t> stream, std::size_t index);

// The stream with its `index`-th decoded_picture_hash (counted as withPictureHashChanged counts
// them, in suffix SEI NAL units) moved in front of its picture's first slice segment, in a prefix
// SEI NAL unit, where payload type 132 is reserved, and its first value byte changed.
StreamBytes withPictureHashInPrefixSei(std::span<const std::uint8_t> stream, std::size_t index);

// Valid streams FFmpeg's HEVC decoder refuses for their sample depths, made from streams kept
// for the tests: Main 4:4:4 16 Intra from the reference encoder's 4:4:4 12-bit intra stream,
// 4:0:0 16-bit with extended precision from the 4:0:0 8-bit stream without SAO, and one whose
// chroma is deeper than its luma.
struct DeepSampleStream {
    const char* name;
    std::filesystem::path source;
    SampleBitDepths depths;
    bool extendedPrecision = false;
};
std::vector<DeepSampleStream> deepSampleStreams();
inline void PrintTo(const DeepSampleStream& stream, std::ostream* out) { *out << stream.name; }

// Writes the stream as `directory`/<name>.hevc and returns that path.
std::filesystem::path writeDeepSampleStream(const DeepSampleStream& stream, const std::filesystem::path& directory);

// The stream with NAL units inserted, each behind a four-byte start code, before the units
// `insert` names them for: it sees every unit in stream order, and whether it is a slice segment
// that does not begin its picture, and gives the units (header and escaped payload) to put in
// front of it.
using InsertedUnits = std::function<std::vector<StreamBytes>(const NalUnitSpan& nal, bool laterSliceSegment)>;
StreamBytes withUnitsInserted(std::span<const std::uint8_t> stream, const InsertedUnits& insert);

// The stream, then its NAL units again but its VPS, SPS and PPS: a second coded video sequence
// whose first access unit (the stream must begin with an IDR picture) carries no parameter sets,
// as an encoder that writes them once leaves every random-access picture after the first. A
// decode that starts there takes them from before it.
StreamBytes twiceWithParameterSetsOnce(std::span<const std::uint8_t> stream);

// The stream with a prefix SEI NAL unit (user_data_unregistered, of the slice's own layer and
// sub-layer) before every slice segment that does not begin its picture. Its pictures decode
// as before, but FFmpeg's HEVC parser ends a packet at each of those SEI NAL units, in the middle
// of a picture.
StreamBytes withPrefixSeiBetweenSlices(std::span<const std::uint8_t> stream);

// A prefix SEI NAL unit (user_data_unregistered) of the layer and sub-layer `header` names.
StreamBytes prefixSeiLike(const NalUnitHeader& header);

// The stream with slice_segment_header_extension_present_flag set in every PPS (which must have no
// extension of its own) and `bytes` bytes (at most 256) of slice_segment_header_extension_data_byte
// in every slice segment header, among them start-code-like runs that need emulation prevention:
// legal, and decoded as the stream without them.
StreamBytes withSliceHeaderExtensions(std::span<const std::uint8_t> stream, std::uint32_t bytes);

// The stream (whose PPSs have no slice header extension) with every slice segment's entry point
// offsets written with offset_len_minus1 31, the longest H.265 allows: legal, and decoded as the
// stream without them.
StreamBytes withEntryPointOffsetsOf32Bits(std::span<const std::uint8_t> stream);

// A PPS between the slice segments of a picture other than a repeat of the one in use: under an id
// no slice segment names, before every slice segment that does not begin a picture (legal, and
// decoded as the stream without it), or with the id in use and another init_qp_minus26, once,
// before the second slice segment of the picture `picture` (from 0, in decoding order), which
// H.265 does not allow.
enum class PpsBetweenSlices { OfAnotherId, Changed };
StreamBytes withPpsBetweenSliceSegments(std::span<const std::uint8_t> stream, PpsBetweenSlices kind,
                                        std::size_t picture = 1);

// The PPS NAL unit `pps` (which has no extension) with pps_extension_present_flag set and every
// extension flag 0: other bytes, and a PPS that decodes every picture as the one it repeats.
StreamBytes ppsWithEmptyExtension(std::span<const std::uint8_t> stream, const NalUnitSpan& pps);

// Reference streams with several slice segments in each picture, to be given prefix SEI NAL
// units between them: slices of so many CTUs with dependent slice segments and access unit
// delimiters, and slices of so many bytes with wavefronts and dependent slice segments.
struct SeiBetweenSlicesStream {
    const char* name;
    std::filesystem::path source;
};
std::vector<SeiBetweenSlicesStream> seiBetweenSlicesStreams();
inline void PrintTo(const SeiBetweenSlicesStream& stream, std::ostream* out) { *out << stream.name; }

// Writes the stream as `directory`/<name>.hevc and returns that path.
std::filesystem::path writeSeiBetweenSlicesStream(const SeiBetweenSlicesStream& stream,
                                                  const std::filesystem::path& directory);

// An hvcC record (configurationVersion 1, 10-bit 4:2:0, one temporal layer) whose arrays each
// hold one NAL unit, of the array's type.
StreamBytes hvcCRecord(std::uint8_t lengthSizeMinusOne,
                       const std::vector<std::pair<std::uint8_t, StreamBytes>>& arrays);

// Copies of an MP4/MOV file with its hvcC record changed, as older muxers and damage leave it.
enum class HvcCChange {
    VersionZero,         // configurationVersion 0, as records written before ISO/IEC 14496-15 settled on 1
    ThreeByteLengths,    // lengthSizeMinusOne 2, which the standard does not allow
    ParameterSetPastEnd, // the first NAL unit of the arrays said to run past the record's end
    ReadsAsStartCodes,   // a start code in its first bytes: FFmpeg takes it for Annex-B parameter sets
    ArrayCountMissing,   // cut to its first 22 bytes, before numOfArrays (withHvcCCutTo, damaged_copies.h)
};

// Writes the file at `source` as `target` with its hvcC record (the payload of its first hvcC
// box) changed, and returns `target`.
std::filesystem::path writeWithHvcCChanged(const std::filesystem::path& source, HvcCChange change,
                                           const std::filesystem::path& target);

} // namespace vexilo::hevc::test
