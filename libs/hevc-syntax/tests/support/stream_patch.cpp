/*
 * Rewrites H.265 Annex-B streams and MP4 hvcC records at test time into variants: other bit depths
 * and reorder fields, parameter sets or SEI between slice segments, longer slice segment headers,
 * moved or altered picture hashes, and end of sequence units. Most rewrites split the stream into
 * NAL units and unescape a unit's payload to its RBSP. They change bits with BitCopy,
 * BitReader/BitWriter or byte edits, escape the result again and splice it between the untouched
 * bytes around it. withRewrittenNalUnits replaces units and withUnitsInserted adds units ahead of
 * them; the public patches build on these two loops. Table functions pair a source file with a
 * rewrite, and the write functions read the source, rewrite it and store it in a directory.
 */
#include "stream_patch.h"

#include "damaged_copies.h"

#include "bit_reader.h"
#include "bit_writer.h"
#include "parameter_sets.h"
#include "slice_header.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexilo::hevc::test {
namespace {

// Every RBSP offset in this file counts from the end of this two-byte header.
constexpr std::size_t kNalUnitHeaderBytes = 2;
// The 88 bits of general profile fields plus the 8-bit general_level_idc. With no sub-layers
// nothing follows them, which is why requireOneSubLayer guards every fixed-length copy of it.
constexpr unsigned kProfileTierLevelBitsOfOneSubLayer = 96;
// general_profile_space to general_frame_only_constraint_flag, then the three bit-depth
// constraint flags (max_12bit, max_10bit, max_8bit) of the general profile.
constexpr unsigned kProfileBitsBeforeDepthConstraints = 44;
constexpr unsigned kDepthConstraintFlags = 3;
constexpr std::uint32_t kBitDepthOffset = 8; // bit_depth_*_minus8
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};
// first_slice_segment_in_pic_flag is the first bit of a slice segment header, so it is the top bit
// of the first payload byte.
constexpr std::uint8_t kFirstSliceSegmentInPicFlag = 0x80;
// sei_message(): payloadType 5 (user_data_unregistered), payloadSize 20, a UUID and four bytes
// of its own, then rbsp_trailing_bits; no two bytes are zero, so none needs escaping.
constexpr std::array<std::uint8_t, 23> kUserDataUnregisteredSei{
    5,    20,   0x56, 0x65, 0x78, 0x69, 0x6C, 0x6F, 0x53, 0x45, 0x49, 0x2D,
    0x74, 0x65, 0x73, 0x74, 0x21, 0x21, 'x',  'x',  'x',  'x',  0x80};

// An empty read throws, so a missing source fails the test setup instead of yielding an empty
// stream.
StreamBytes readStreamFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    StreamBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        throw std::invalid_argument("cannot read " + path.string());
    }
    return bytes;
}

std::filesystem::path writeStreamFile(const StreamBytes& bytes, const std::filesystem::path& path)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Scans from the last byte backwards and from each byte's lowest bit up, so the first set bit
// found is the last set bit of the RBSP: rbsp_stop_one_bit. Trailing zero bytes are passed over.
// Positions count from the top bit of byte 0; a 3-byte RBSP ending in 0x80 gives 2*8+0 = 16. An
// RBSP with no set bit throws.
std::uint64_t stopBitPosition(std::span<const std::uint8_t> rbsp)
{
    for (std::size_t byte = rbsp.size(); byte > 0; --byte) {
        const unsigned value = rbsp[byte - 1];
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((value >> bit) & 1U) != 0) {
                return (byte - 1) * 8U + (7U - bit);
            }
        }
    }
    throw std::invalid_argument("RBSP without rbsp_stop_one_bit");
}

// emulation_prevention_three_byte wherever two zero bytes precede a byte of at most 3.
StreamBytes escape(std::span<const std::uint8_t> rbsp)
{
    StreamBytes escaped;
    unsigned zeros = 0;
    for (const std::uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

// Copies bits from a reader to a writer, element by element, for RBSP rewrites.
class BitCopy {
public:
    // The reader and writer advance together through bits(), ue() and u(). skip() moves only the
    // reader and write() only the writer, so a field is replaced by skipping its old value and
    // then writing a new one, in that order.
    explicit BitCopy(std::span<const std::uint8_t> rbsp) : rbsp_(rbsp), reader_(rbsp) {}

    void bits(std::uint64_t count)
    {
        for (std::uint64_t bit = 0; bit < count; ++bit) {
            writer_.u(1, reader_.u(1));
        }
    }
    std::uint32_t ue()
    {
        const std::uint32_t value = reader_.ue();
        writer_.ue(value);
        return value;
    }
    std::uint32_t u(unsigned count)
    {
        const std::uint32_t value = reader_.u(count);
        writer_.u(count, value);
        return value;
    }
    // Reads an element without writing it.
    BitReader& skip() { return reader_; }
    BitWriter& write() { return writer_; }
    // Everything up to rbsp_stop_one_bit, then new trailing bits.
    StreamBytes finishCopying()
    {
        // Copies every bit from the read position up to the stop bit, which is left out. Anything
        // after the stop bit is dropped, and the writer's finish() closes the RBSP. The reader
        // must not already be past the stop bit, or the unsigned difference wraps.
        bits(stopBitPosition(rbsp_) - reader_.position());
        return writer_.finish();
    }
    // spsWithBitDepths uses this to copy everything except the one bit just before the stop bit.
    [[nodiscard]] std::uint64_t bitsLeftBeforeStop() const { return stopBitPosition(rbsp_) - reader_.position(); }

private:
    std::span<const std::uint8_t> rbsp_;
    BitReader reader_;
    BitWriter writer_;
};

// profile_tier_level( 1, 0 ) with the general profile's bit-depth constraint flags cleared.
void copyProfileTierLevelWithoutDepthConstraints(BitCopy& copy)
{
    // Copies the first 44 bits and writes 0 in place of the three depth constraint flags. It then
    // copies the remaining 96-44-3 = 49 bits, so the profile no longer limits the bit depths
    // written into the SPS.
    copy.bits(kProfileBitsBeforeDepthConstraints);
    for (unsigned flag = 0; flag < kDepthConstraintFlags; ++flag) {
        static_cast<void>(copy.skip().u(1));
        copy.write().u(1, 0);
    }
    copy.bits(kProfileTierLevelBitsOfOneSubLayer - kProfileBitsBeforeDepthConstraints - kDepthConstraintFlags);
}

// With more sub-layers, profile_tier_level carries per-sub-layer flags and levels, and the fixed
// 96-bit copy would lose alignment.
void requireOneSubLayer(std::uint32_t maxSubLayersMinus1)
{
    if (maxSubLayersMinus1 != 0) {
        throw std::invalid_argument("parameter set with more than one sub-layer");
    }
}

StreamBytes vpsWithoutDepthConstraints(std::span<const std::uint8_t> rbsp)
{
    BitCopy copy(rbsp);
    copy.bits(12);                  // vps_video_parameter_set_id to vps_max_layers_minus1
    requireOneSubLayer(copy.u(3)); // vps_max_sub_layers_minus1
    copy.bits(17);                  // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
    copyProfileTierLevelWithoutDepthConstraints(copy);
    return copy.finishCopying();
}

// sps_extension_present_flag, sps_range_extension_flag, the other three extension flags and
// sps_extension_4bits, then sps_range_extension( ) with extended_precision_processing_flag alone.
void writeExtendedPrecisionExtension(BitWriter& writer)
{
    // Nine range extension flags are written: four zero, then the fifth,
    // extended_precision_processing_flag, set, then four zero.
    writer.flag(true).flag(true).u(3, 0).u(4, 0);
    // transform_skip_rotation_enabled_flag to explicit_rdpcm_enabled_flag, then
    // extended_precision_processing_flag, then intra_smoothing_disabled_flag to
    // cabac_bypass_alignment_enabled_flag.
    writer.u(4, 0).flag(true).u(4, 0);
}

// The SPS is parsed first so that an extended-precision request is refused when the SPS already
// has an extension or does not parse: the new extension takes the place of the final
// sps_extension_present_flag, which must be 0. Depths {10, 12} are written as ue(2) and ue(4).
StreamBytes spsWithBitDepths(std::span<const std::uint8_t> rbsp, SampleBitDepths depths, bool extendedPrecision)
{
    const ParseResult<Sps> parsed = parseSps(rbsp);
    if (extendedPrecision && (!parsed.value || parsed.value->sps_extension_present_flag)) {
        throw std::invalid_argument("SPS that cannot take a range extension of its own");
    }
    BitCopy copy(rbsp);
    copy.bits(4);                   // sps_video_parameter_set_id
    requireOneSubLayer(copy.u(3)); // sps_max_sub_layers_minus1
    copy.bits(1);                   // sps_temporal_id_nesting_flag
    copyProfileTierLevelWithoutDepthConstraints(copy);
    copy.ue(); // sps_seq_parameter_set_id
    // chroma_format_idc 3 is the only value followed by separate_colour_plane_flag.
    if (copy.ue() == 3) { // chroma_format_idc
        copy.bits(1);     // separate_colour_plane_flag
    }
    copy.ue();               // pic_width_in_luma_samples
    copy.ue();               // pic_height_in_luma_samples
    if (copy.u(1) != 0) {    // conformance_window_flag
        for (int offset = 0; offset < 4; ++offset) {
            copy.ue();
        }
    }
    static_cast<void>(copy.skip().ue()); // bit_depth_luma_minus8
    static_cast<void>(copy.skip().ue()); // bit_depth_chroma_minus8
    copy.write().ue(depths.luma - kBitDepthOffset).ue(depths.chroma - kBitDepthOffset);
    if (!extendedPrecision) {
        return copy.finishCopying();
    }
    // Because the parse showed no extension, the bit before the stop bit is
    // sps_extension_present_flag. Everything between the bit depths and that bit is copied
    // unchanged, VUI included.
    copy.bits(copy.bitsLeftBeforeStop() - 1);
    static_cast<void>(copy.skip().u(1)); // sps_extension_present_flag, 0
    writeExtendedPrecisionExtension(copy.write());
    return copy.finishCopying();
}

// What becomes of one NAL unit's RBSP; nothing when it stays as it is.
using RbspRewrite = std::function<std::optional<StreamBytes>(std::uint32_t nalUnitType, StreamBytes rbsp)>;

// copiedUpTo marks the end of the last unit written. Units that are kept, together with their
// start codes, are copied later as one block when the next changed unit or the end of the stream
// comes. For a changed unit, the bytes up to its payload are kept, header included, and only the
// escaped RBSP is new. A unit whose header does not parse is never passed to the rewrite.
StreamBytes withRewrittenNalUnits(std::span<const std::uint8_t> stream, const RbspRewrite& rewrite)
{
    StreamBytes rewritten;
    std::size_t copiedUpTo = 0;
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::optional<NalUnitHeader> header = parseNalUnitHeader(stream.subspan(nal.offset, nal.size));
        // The rewrite gets an unescaped copy of the payload by value. Returning nullopt keeps the
        // unit byte for byte.
        const std::optional<StreamBytes> rbsp = header ? rewrite(header->nal_unit_type, rbspOf(stream, nal)) : std::nullopt;
        if (!rbsp) {
            continue;
        }
        const std::size_t payload = nal.offset + kNalUnitHeaderBytes;
        rewritten.insert(rewritten.end(), stream.begin() + static_cast<std::ptrdiff_t>(copiedUpTo),
                         stream.begin() + static_cast<std::ptrdiff_t>(payload));
        const StreamBytes escaped = escape(*rbsp);
        rewritten.insert(rewritten.end(), escaped.begin(), escaped.end());
        copiedUpTo = nal.offset + nal.size;
    }
    rewritten.insert(rewritten.end(), stream.begin() + static_cast<std::ptrdiff_t>(copiedUpTo), stream.end());
    return rewritten;
}

// sps_range_extension( ) holds nine flags; high_precision_offsets_enabled_flag is the seventh.
constexpr std::uint64_t kHighPrecisionOffsetsBitsBeforeStop = 3;

// The check makes sure the range extension is the last thing before the stop bit. In that order of
// nine flags the eighth and ninth sit at stop-2 and stop-1, so the seventh,
// high_precision_offsets_enabled_flag, sits at stop-3. Setting one bit in place shifts nothing
// after it.
StreamBytes spsWithHighPrecisionOffsets(StreamBytes rbsp)
{
    const ParseResult<Sps> parsed = parseSps(rbsp);
    if (!parsed.value || !parsed.value->sps_range_extension_flag || parsed.value->sps_multilayer_extension_flag ||
        parsed.value->sps_3d_extension_flag || parsed.value->sps_scc_extension_flag ||
        parsed.value->sps_extension_4bits != 0) {
        throw std::invalid_argument("SPS whose last extension is not a range extension");
    }
    const std::uint64_t bit = stopBitPosition(rbsp) - kHighPrecisionOffsetsBitsBeforeStop;
    // Bits count from the top of each byte: bit 21 is byte 2 with mask 0x80 >> 5 = 0x04.
    rbsp[bit / 8U] = static_cast<std::uint8_t>(rbsp[bit / 8U] | (0x80U >> (bit % 8U)));
    return rbsp;
}

// sei_message( ): payloadType 132 in one byte, payloadSize in one byte, then hash_type and the values.
constexpr std::uint8_t kDecodedPictureHashPayload = 132;
// Byte 0 is the payload type, byte 1 the size and byte 2 hash_type, so the first hash value is
// byte 3. This only holds when both type and size fit in one byte.
constexpr std::size_t kFirstHashValueByte = 3;


// A box header with a 32-bit size and a four-character type, without the 64-bit largesize form.
constexpr std::size_t kBoxHeaderBytes = 8;
// Behind the fixed part, which ends with numOfArrays, the first array has a type byte and a 2-byte
// numNalus, so its first nalUnitLength starts 3 bytes in.
constexpr std::size_t kFirstNalLengthByte = kHvcCFixedPartSize + 3;
constexpr std::array<std::uint8_t, 4> kHvcCBoxType{'h', 'v', 'c', 'C'};

// The payload of the file's first hvcC box: the box's 32-bit size before its type, and the
// record behind them.
std::span<std::uint8_t> hvcCRecordOf(StreamBytes& file)
{
    constexpr std::size_t kSizeBytes = 4;
    // Starting 4 bytes in keeps boxStart from going below 0.
    for (auto type = file.begin() + kSizeBytes; type + kHvcCBoxType.size() <= file.end(); ++type) {
        type = std::search(type, file.end(), kHvcCBoxType.begin(), kHvcCBoxType.end());
        if (type == file.end()) {
            break;
        }
        const auto boxStart = static_cast<std::size_t>(type - file.begin()) - kSizeBytes;
        std::uint64_t boxSize = 0;
        for (std::size_t byte = 0; byte < kSizeBytes; ++byte) {
            boxSize = (boxSize << 8U) | file[boxStart + byte];
        }
        if (boxSize >= kBoxHeaderBytes + kHvcCFixedPartSize && boxSize <= file.size() - boxStart) {
            return std::span<std::uint8_t>(file).subspan(boxStart + kBoxHeaderBytes, boxSize - kBoxHeaderBytes);
        }
    }
    throw std::invalid_argument("no hvcC box");
}

void changeHvcC(StreamBytes& file, HvcCChange change)
{
    // This change goes through withHvcCCutTo, which rewrites the whole file and also shrinks the
    // enclosing boxes and moves chunk offsets. It is handled before a span is taken, because
    // assigning to `file` would invalidate the span.
    if (change == HvcCChange::ArrayCountMissing) {
        file = withHvcCCutTo(std::move(file), kHvcCNumOfArraysByte);
        return;
    }
    const std::span<std::uint8_t> record = hvcCRecordOf(file);
    switch (change) {
    case HvcCChange::VersionZero:
        // configurationVersion becomes 0.
        record[0] = 0;
        break;
    case HvcCChange::ThreeByteLengths:
        // Only the two lengthSizeMinusOne bits change: 2 there means 3-byte NAL unit lengths. The
        // six bits above are kept.
        record[kHvcCLengthSizeByte] = static_cast<std::uint8_t>((record[kHvcCLengthSizeByte] & ~3U) | 2U);
        break;
    case HvcCChange::ParameterSetPastEnd:
        // The first parameter set claims 65535 bytes, more than the record holds.
        record[kFirstNalLengthByte] = 0xFF;
        record[kFirstNalLengthByte + 1] = 0xFF;
        break;
    case HvcCChange::ReadsAsStartCodes:
        // The unit behind it has a header FFmpeg skips, so its decoder opens without parameter sets.
        std::copy(kStartCode.begin(), kStartCode.end(), record.begin());
        break;
    case HvcCChange::ArrayCountMissing:
        break;
    }
}
} // namespace

// Rewrites every SPS the same way and throws on the first SPS whose last extension is not a range
// extension.
StreamBytes withHighPrecisionOffsets(std::span<const std::uint8_t> stream)
{
    return withRewrittenNalUnits(stream, [](std::uint32_t type, StreamBytes rbsp) -> std::optional<StreamBytes> {
        if (type != SPS_NUT) {
            return std::nullopt;
        }
        return spsWithHighPrecisionOffsets(std::move(rbsp));
    });
}

// Counts decoded picture hash SEIs, prefix or suffix, in stream order. Only the first message of
// each SEI unit is looked at. The counter goes up only for units that are hashes, because
// `hashes++` runs only after `!hash` is false. A payload size byte of 0xFF would mean the size
// goes on into more bytes, so such units are passed over.
StreamBytes withPictureHashChanged(std::span<const std::uint8_t> stream, std::size_t index)
{
    std::size_t hashes = 0;
    return withRewrittenNalUnits(stream, [&](std::uint32_t type, StreamBytes rbsp) -> std::optional<StreamBytes> {
        const bool hash = (type == PREFIX_SEI_NUT || type == SUFFIX_SEI_NUT) && rbsp.size() > kFirstHashValueByte &&
                          rbsp[0] == kDecodedPictureHashPayload && rbsp[1] != 0xFF;
        if (!hash || hashes++ != index) {
            return std::nullopt;
        }
        // Inverting changes any byte value, for example 0x5A to 0xA5, so the hash can no longer
        // match.
        rbsp[kFirstHashValueByte] = static_cast<std::uint8_t>(~rbsp[kFirstHashValueByte]);
        return rbsp;
    });
}

// Moves the `index`-th suffix hash SEI into a prefix SEI placed right before the first slice
// segment of the picture it follows, behind any units already in front of that slice. The original
// suffix unit is dropped, and its first hash value is inverted on the way. firstSliceOfPicture is
// updated at every slice segment that begins a picture, so it always names the picture in
// progress. Only suffix SEIs are counted here.
StreamBytes withPictureHashInPrefixSei(std::span<const std::uint8_t> stream, std::size_t index)
{
    std::size_t hashes = 0;
    std::optional<NalUnitSpan> firstSliceOfPicture;
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::span<const std::uint8_t> unit = stream.subspan(nal.offset, nal.size);
        const std::optional<NalUnitHeader> header = parseNalUnitHeader(unit);
        if (!header) {
            continue;
        }
        if (isVcl(header->nal_unit_type) && firstSliceSegmentInPicFlag(unit).value_or(false)) {
            firstSliceOfPicture = nal;
        }
        StreamBytes rbsp = rbspOf(stream, nal);
        const bool hash = header->nal_unit_type == SUFFIX_SEI_NUT && rbsp.size() > kFirstHashValueByte &&
                          rbsp[0] == kDecodedPictureHashPayload && rbsp[1] != 0xFF;
        if (!hash || hashes++ != index) {
            continue;
        }
        if (!firstSliceOfPicture) {
            throw std::invalid_argument("decoded picture hash before any picture");
        }
        rbsp[kFirstHashValueByte] = static_cast<std::uint8_t>(~rbsp[kFirstHashValueByte]);
        // Both offsets point at the start codes, so a unit is cut out or split off together with
        // its start code.
        const std::size_t sliceStart = firstSliceOfPicture->offset - firstSliceOfPicture->startCodeLength;
        const std::size_t seiStart = nal.offset - nal.startCodeLength;
        StreamBytes moved(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(sliceStart));
        moved.insert(moved.end(), kStartCode.begin(), kStartCode.end());
        // The header keeps forbidden_zero_bit and the top bit of nuh_layer_id (mask 0x81) and
        // takes type 39; byte 1 with the rest of the layer id and the temporal id stays as it was.
        // A suffix header 0x50 0x01 becomes 0x4E 0x01.
        moved.push_back(static_cast<std::uint8_t>((unit[0] & 0x81U) | (PREFIX_SEI_NUT << 1U)));
        moved.push_back(unit[1]);
        const StreamBytes escaped = escape(rbsp);
        moved.insert(moved.end(), escaped.begin(), escaped.end());
        // What lay between the slice and the SEI follows the new unit, then everything after the
        // old SEI, so the suffix unit appears only once, as the prefix.
        moved.insert(moved.end(), stream.begin() + static_cast<std::ptrdiff_t>(sliceStart),
                     stream.begin() + static_cast<std::ptrdiff_t>(seiStart));
        moved.insert(moved.end(), stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size), stream.end());
        return moved;
    }
    throw std::invalid_argument("no such decoded picture hash");
}

// Units whose header does not parse are passed over.
std::optional<NalUnitSpan> firstNalUnitOfType(std::span<const std::uint8_t> stream, std::uint32_t nalUnitType)
{
    for (const NalUnitSpan& span : splitAnnexB(stream)) {
        const auto header = parseNalUnitHeader(stream.subspan(span.offset, span.size));
        if (header && header->nal_unit_type == nalUnitType) {
            return span;
        }
    }
    return std::nullopt;
}

StreamBytes rbspOf(std::span<const std::uint8_t> stream, const NalUnitSpan& nal)
{
    return unescapeRbsp(stream.subspan(nal.offset + kNalUnitHeaderBytes, nal.size - kNalUnitHeaderBytes)).bytes;
}

// Maps a bit position in the RBSP to one in the NAL unit's bytes, counting from nal.offset with
// the header included and emulation prevention bytes skipped. For a unit with header then 00 00 03
// 01, RBSP bit 16 is the 01 byte: i reaches 5, giving 40.
std::uint64_t nalBitOf(std::span<const std::uint8_t> stream, const NalUnitSpan& nal, std::uint64_t rbspBit)
{
    std::uint64_t rbspByte = 0;
    unsigned zeros = 0;
    for (std::uint64_t i = kNalUnitHeaderBytes; i < nal.size; ++i) {
        const std::uint8_t byte = stream[nal.offset + i];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        if (rbspByte == rbspBit / 8U) {
            return i * 8U + rbspBit % 8U;
        }
        ++rbspByte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    throw std::invalid_argument("bit beyond the NAL unit");
}

// Copies the bits before the field, skips the old ue(v), writes the new one and copies the rest up
// to the stop bit. A value of a different code length shifts every later bit: ue(1) is 3 bits and
// ue(3) 5, so replacing 1 with 3 moves everything after it by 2. Positions taken before the call
// are stale after it.
StreamBytes withUe(std::span<const std::uint8_t> rbsp, std::uint64_t bitPosition, std::uint32_t value)
{
    BitReader reader(rbsp);
    BitWriter writer;
    for (std::uint64_t bit = 0; bit < bitPosition; ++bit) {
        writer.u(1, reader.u(1));
    }
    static_cast<void>(reader.ue());
    writer.ue(value);
    const std::uint64_t stopBit = stopBitPosition(rbsp);
    while (reader.position() < stopBit) {
        writer.u(1, reader.u(1));
    }
    return writer.finish();
}

// The start code and header stay, and the rest of the stream follows unchanged.
StreamBytes withRbsp(std::span<const std::uint8_t> stream, const NalUnitSpan& nal, std::span<const std::uint8_t> rbsp)
{
    const auto payloadBegin = stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + kNalUnitHeaderBytes);
    const auto nalEnd = stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size);
    StreamBytes patched(stream.begin(), payloadBegin);
    const StreamBytes escaped = escape(rbsp);
    patched.insert(patched.end(), escaped.begin(), escaped.end());
    patched.insert(patched.end(), nalEnd, stream.end());
    return patched;
}

// The copy takes the original unit's header, gets its own 4-byte start code and goes right behind
// that unit. `placed` reports where the copy lies in the returned stream; its fields other than
// offset, startCodeLength and size are those of `nal`.
StreamBytes withCopyAfter(std::span<const std::uint8_t> stream, const NalUnitSpan& nal,
                          std::span<const std::uint8_t> rbsp, NalUnitSpan& placed)
{
    const auto nalEnd = stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size);
    StreamBytes copied(stream.begin(), nalEnd);
    copied.insert(copied.end(), {0, 0, 0, 1});
    placed = nal;
    placed.offset = copied.size();
    placed.startCodeLength = 4;
    const auto header = stream.begin() + static_cast<std::ptrdiff_t>(nal.offset);
    copied.insert(copied.end(), header, header + static_cast<std::ptrdiff_t>(kNalUnitHeaderBytes));
    const StreamBytes escaped = escape(rbsp);
    copied.insert(copied.end(), escaped.begin(), escaped.end());
    placed.size = copied.size() - placed.offset;
    copied.insert(copied.end(), nalEnd, stream.end());
    return copied;
}

// Walks the SPS to sps_max_dec_pic_buffering_minus1[0]. With one sub-layer only index 0 is
// present, whatever sps_sub_layer_ordering_info_present_flag says. bitPosition is where
// sps_max_num_reorder_pics[0] begins; its value is not read. Both positions refer to the RBSP as
// given.
SpsReorderField locateSpsReorderField(std::span<const std::uint8_t> spsRbsp)
{
    BitReader reader(spsRbsp);
    reader.skipBits(4); // sps_video_parameter_set_id
    if (reader.u(3) != 0) {
        throw std::invalid_argument("SPS with more than one sub-layer");
    }
    // sps_temporal_id_nesting_flag, then profile_tier_level of one sub-layer.
    reader.skipBits(1 + kProfileTierLevelBitsOfOneSubLayer);
    static_cast<void>(reader.ue()); // sps_seq_parameter_set_id
    if (reader.ue() == 3) {         // chroma_format_idc
        reader.skipBits(1);
    }
    static_cast<void>(reader.ue()); // pic_width_in_luma_samples
    static_cast<void>(reader.ue()); // pic_height_in_luma_samples
    if (reader.flag()) {            // conformance_window_flag
        for (int offset = 0; offset < 4; ++offset) {
            static_cast<void>(reader.ue());
        }
    }
    static_cast<void>(reader.ue()); // bit_depth_luma_minus8
    static_cast<void>(reader.ue()); // bit_depth_chroma_minus8
    static_cast<void>(reader.ue()); // log2_max_pic_order_cnt_lsb_minus4
    reader.skipBits(1);             // sps_sub_layer_ordering_info_present_flag
    SpsReorderField field;
    field.maxDecPicBufferingBitPosition = reader.position();
    field.maxDecPicBufferingMinus1 = reader.ue();
    field.bitPosition = reader.position();
    return field;
}

// Only the first SPS changes: its reorder count becomes max_dec_pic_buffering_minus1 + 1, one
// above what H.265 allows, so minus1 4 gives 5. `field` returns both positions and the buffering
// value as read from the unchanged SPS.
StreamBytes withReorderAboveTheDpb(std::span<const std::uint8_t> stream, SpsReorderField& field)
{
    const std::optional<NalUnitSpan> sps = firstNalUnitOfType(stream, SPS_NUT);
    if (!sps) {
        throw std::invalid_argument("stream without an SPS");
    }
    const StreamBytes rbsp = rbspOf(stream, *sps);
    field = locateSpsReorderField(rbsp);
    return withRbsp(stream, *sps, withUe(rbsp, field.bitPosition, field.maxDecPicBufferingMinus1 + 1U));
}

// Every SPS gets the reorder count. max_dec_pic_buffering_minus1 is raised when needed so that it
// stays at least that count: minus1 2 with reorderPictures 4 gives reorder 4 and minus1 4.
StreamBytes withReorderOf(std::span<const std::uint8_t> stream, std::uint32_t reorderPictures)
{
    const RbspRewrite reorder = [reorderPictures](std::uint32_t type, StreamBytes rbsp) -> std::optional<StreamBytes> {
        if (type != SPS_NUT) {
            return std::nullopt;
        }
        const SpsReorderField field = locateSpsReorderField(rbsp);
        // The later field first: the earlier one's new length moves it.
        const StreamBytes reordered = withUe(rbsp, field.bitPosition, reorderPictures);
        return withUe(reordered, field.maxDecPicBufferingBitPosition,
                      std::max(field.maxDecPicBufferingMinus1, reorderPictures));
    };
    return withRewrittenNalUnits(stream, reorder);
}

// Inserts an end of sequence unit (type 36, nuh_temporal_id_plus1 1) ahead of every IRAP picture
// but the first. The unit goes before the unbroken run of VPS to AUD or prefix SEI units that
// leads the IRAP slice, so it ends the access unit before instead of splitting the new one. Any
// other non-VCL unit, or a slice, resets the run.
StreamBytes withEndOfSequenceBeforeIraps(std::span<const std::uint8_t> stream)
{
    constexpr std::array<std::uint8_t, 6> kEndOfSequence{0, 0, 0, 1, EOS_NUT << 1U, 1};
    StreamBytes patched;
    std::size_t copied = 0;
    // Where the units that lead the access unit to come begin: behind the last picture's units;
    // kNoneYet until such a unit comes.
    constexpr std::size_t kNoneYet = std::numeric_limits<std::size_t>::max();
    std::size_t accessUnitStart = kNoneYet;
    bool pictureSeen = false;
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::optional<NalUnitHeader> header = parseNalUnitHeader(stream.subspan(nal.offset, nal.size));
        if (!header) {
            continue;
        }
        const std::uint32_t type = header->nal_unit_type;
        const std::size_t startCode = nal.offset - nal.startCodeLength;
        if (!isVcl(type)) {
            const bool leadsAccessUnit = (type >= VPS_NUT && type <= AUD_NUT) || type == PREFIX_SEI_NUT;
            if (leadsAccessUnit && accessUnitStart == kNoneYet) {
                accessUnitStart = startCode;
            } else if (!leadsAccessUnit) {
                accessUnitStart = kNoneYet;
            }
            continue;
        }
        // The flag is read straight from the first payload byte; the size check keeps a unit with
        // only a header from being read past its end.
        const bool firstSlice = nal.size > kNalUnitHeaderBytes &&
                                (stream[nal.offset + kNalUnitHeaderBytes] & kFirstSliceSegmentInPicFlag) != 0;
        if (firstSlice && isIrap(type) && pictureSeen) {
            // With no leading units, the end goes right before the slice's own start code.
            const std::size_t at = accessUnitStart != kNoneYet ? accessUnitStart : startCode;
            patched.insert(patched.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied),
                           stream.begin() + static_cast<std::ptrdiff_t>(at));
            patched.insert(patched.end(), kEndOfSequence.begin(), kEndOfSequence.end());
            copied = at;
        }
        // pictureSeen is set only after the check, so the first picture never gets an end before
        // it.
        pictureSeen = pictureSeen || firstSlice;
        accessUnitStart = kNoneYet;
    }
    patched.insert(patched.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied), stream.end());
    return patched;
}

// Rebuilds the stream unit by unit with 4-byte start codes, so 3-byte start codes become 4 bytes
// long. Suffix SEI units are left out. Every VPS and SPS is rewritten, and all other units are
// copied byte for byte; a unit whose header does not parse counts as type 0 and is copied.
StreamBytes withSampleBitDepths(std::span<const std::uint8_t> stream, SampleBitDepths depths, bool extendedPrecision)
{
    StreamBytes raised;
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::span<const std::uint8_t> unit = stream.subspan(nal.offset, nal.size);
        const std::optional<NalUnitHeader> header = parseNalUnitHeader(unit);
        const std::uint32_t type = header ? header->nal_unit_type : 0;
        if (type == SUFFIX_SEI_NUT) {
            continue;
        }
        raised.insert(raised.end(), kStartCode.begin(), kStartCode.end());
        if (type != VPS_NUT && type != SPS_NUT) {
            raised.insert(raised.end(), unit.begin(), unit.end());
            continue;
        }
        const StreamBytes rbsp = rbspOf(stream, nal);
        const StreamBytes rewritten =
            type == VPS_NUT ? vpsWithoutDepthConstraints(rbsp) : spsWithBitDepths(rbsp, depths, extendedPrecision);
        raised.insert(raised.end(), unit.begin(), unit.begin() + kNalUnitHeaderBytes);
        const StreamBytes escaped = escape(rewritten);
        raised.insert(raised.end(), escaped.begin(), escaped.end());
    }
    return raised;
}

// Two entries use the same source with different depths. Only the 8-bit monochrome clip gets the
// extended precision extension, which spsWithBitDepths accepts only for an SPS without an
// extension.
std::vector<DeepSampleStream> deepSampleStreams()
{
    const std::filesystem::path reference = std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm";
    const std::filesystem::path media(VEXILO_TEST_MEDIA_DIR);
    return {
        {"main_444_16_intra", reference / "s30_444_12_intra_rext.bit", {16, 16}, false},
        {"mono_400_16bit_extended_precision", media / "mono_400_8bit_no_sao.hevc", {16, 16}, true},
        {"main_444_luma_10_chroma_12_intra", reference / "s30_444_12_intra_rext.bit", {10, 12}, false},
    };
}

std::filesystem::path writeDeepSampleStream(const DeepSampleStream& stream, const std::filesystem::path& directory)
{
    return writeStreamFile(withSampleBitDepths(readStreamFile(stream.source), stream.depths, stream.extendedPrecision),
                           directory / (std::string(stream.name) + ".hevc"));
}

namespace {

// pps_extension_present_flag and the flag before it, slice_segment_header_extension_present_flag,
// stand right before rbsp_stop_one_bit in a PPS without extensions.
StreamBytes ppsWithSliceHeaderExtensions(StreamBytes rbsp)
{
    const std::uint64_t stopBit = stopBitPosition(rbsp);
    const ParseResult<Pps> pps = parsePps(rbsp);
    if (!pps.value || pps.value->pps_extension_present_flag || stopBit < 2) {
        throw std::invalid_argument("a PPS with extensions, or none");
    }
    const std::uint64_t flag = stopBit - 2;
    rbsp[static_cast<std::size_t>(flag / 8U)] |= static_cast<std::uint8_t>(0x80U >> (flag % 8U));
    return rbsp;
}

// Where byte_alignment() of a slice segment header begins: its alignment_bit_equal_to_one, the
// last bit set before the slice data.
std::uint64_t headerAlignmentBit(std::span<const std::uint8_t> rbsp, std::uint64_t sliceDataByte)
{
    return stopBitPosition(rbsp.first(static_cast<std::size_t>(sliceDataByte)));
}

// The header with `bytes` bytes of extension data before its byte_alignment(), then its slice data.
StreamBytes sliceWithHeaderExtension(std::span<const std::uint8_t> rbsp, std::uint64_t sliceDataByte,
                                     std::uint32_t bytes)
{
    BitReader reader(rbsp);
    BitWriter writer;
    for (std::uint64_t bit = headerAlignmentBit(rbsp, sliceDataByte); bit > 0; --bit) {
        writer.u(1, reader.u(1));
    }
    writer.ue(bytes);
    for (std::uint32_t byte = 0; byte < bytes; ++byte) {
        writer.u(8, byte % 3 == 2 ? 1U : 0U); // 00 00 01 runs, which escaping must break
    }
    StreamBytes extended = writer.finish();
    extended.insert(extended.end(), rbsp.begin() + static_cast<std::ptrdiff_t>(sliceDataByte), rbsp.end());
    return extended;
}

// init_qp_minus26 in a PPS: behind the two ids, five flags and bit fields, and the two default
// reference index counts.
std::uint64_t initQpBitPosition(std::span<const std::uint8_t> rbsp)
{
    constexpr unsigned kBitsAfterIds = 1 + 1 + 3 + 1 + 1;
    BitReader reader(rbsp);
    static_cast<void>(reader.ue());
    static_cast<void>(reader.ue());
    reader.skipBits(kBitsAfterIds);
    static_cast<void>(reader.ue());
    static_cast<void>(reader.ue());
    return reader.position();
}

// The se(v) code number: positive k maps to 2k-1, zero and negative k to -2k. 1 gives 1, -1 gives
// 2, 0 gives 0, so a ue(v) writer can write signed values.
std::uint32_t seCodeNum(std::int32_t value)
{
    return value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value);
}

// The NAL unit `nal` (its header kept) with `rbsp` as its payload, escaped.
StreamBytes withRbspOf(std::span<const std::uint8_t> stream, const NalUnitSpan& nal, std::span<const std::uint8_t> rbsp)
{
    StreamBytes unit(stream.begin() + static_cast<std::ptrdiff_t>(nal.offset),
                     stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + kNalUnitHeaderBytes));
    const StreamBytes escaped = escape(rbsp);
    unit.insert(unit.end(), escaped.begin(), escaped.end());
    return unit;
}

// pps_pic_parameter_set_id is the first ue(v), at bit 0. It is replaced by the next id, going back
// to 0 after the last id kMaxPpsCount allows.
StreamBytes ppsOfAnotherId(std::span<const std::uint8_t> stream, const NalUnitSpan& pps)
{
    const StreamBytes rbsp = rbspOf(stream, pps);
    return withRbspOf(stream, pps, withUe(rbsp, 0, (parsePps(rbsp).value->pps_pic_parameter_set_id + 1U) % kMaxPpsCount));
}

// init_qp_minus26 goes up by one: 0 becomes 1 (code number 1), and -3 becomes -2 (code number 4).
StreamBytes ppsWithAnotherInitQp(std::span<const std::uint8_t> stream, const NalUnitSpan& pps)
{
    const StreamBytes rbsp = rbspOf(stream, pps);
    return withRbspOf(stream, pps,
                      withUe(rbsp, initQpBitPosition(rbsp), seCodeNum(parsePps(rbsp).value->init_qp_minus26 + 1)));
}

// A slice segment that does not begin its picture.
bool isLaterSliceSegment(std::span<const std::uint8_t> stream, const NalUnitSpan& nal)
{
    const std::optional<NalUnitHeader> header = parseNalUnitHeader(stream.subspan(nal.offset, nal.size));
    return header && isVcl(header->nal_unit_type) && nal.size > kNalUnitHeaderBytes &&
           (stream[nal.offset + kNalUnitHeaderBytes] & kFirstSliceSegmentInPicFlag) == 0;
}

} // namespace

// The callback is called once for every unit in stream order, so it may keep counts across calls.
// The units it returns go in front of that unit's start code, each with a 4-byte start code. They
// must already hold their header and escaped payload. The unit itself is kept: it is copied with
// the next block.
StreamBytes withUnitsInserted(std::span<const std::uint8_t> stream, const InsertedUnits& insert)
{
    StreamBytes patched;
    std::size_t copied = 0;
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::vector<StreamBytes> units = insert(nal, isLaterSliceSegment(stream, nal));
        if (units.empty()) {
            continue;
        }
        const std::size_t startCode = nal.offset - nal.startCodeLength;
        patched.insert(patched.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied),
                       stream.begin() + static_cast<std::ptrdiff_t>(startCode));
        for (const StreamBytes& unit : units) {
            patched.insert(patched.end(), kStartCode.begin(), kStartCode.end());
            patched.insert(patched.end(), unit.begin(), unit.end());
        }
        copied = startCode;
    }
    patched.insert(patched.end(), stream.begin() + static_cast<std::ptrdiff_t>(copied), stream.end());
    return patched;
}

// Every unit except VPS, SPS and PPS is appended a second time, so the second pass decodes only
// with the parameter sets from the first. The type is read straight from the header: bits 1 to 6
// of its first byte.
StreamBytes twiceWithParameterSetsOnce(std::span<const std::uint8_t> stream)
{
    StreamBytes twice(stream.begin(), stream.end());
    for (const NalUnitSpan& nal : splitAnnexB(stream)) {
        const std::uint32_t type = (stream[nal.offset] >> 1U) & 0x3FU;
        if (type == VPS_NUT || type == SPS_NUT || type == PPS_NUT) {
            continue;
        }
        twice.insert(twice.end(), kStartCode.begin(), kStartCode.end());
        twice.insert(twice.end(), stream.begin() + static_cast<std::ptrdiff_t>(nal.offset),
                     stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size));
    }
    return twice;
}

StreamBytes withPrefixSeiBetweenSlices(std::span<const std::uint8_t> stream)
{
    // The flag given to the callback is true only for a unit whose header parsed, so dereferencing
    // the header is sound there.
    return withUnitsInserted(stream, [stream](const NalUnitSpan& nal, bool laterSliceSegment) {
        if (!laterSliceSegment) {
            return std::vector<StreamBytes>{};
        }
        return std::vector<StreamBytes>{prefixSeiLike(*parseNalUnitHeader(stream.subspan(nal.offset, nal.size)))};
    });
}

// Byte 0 holds type 39 shifted left and the top bit of nuh_layer_id; byte 1 holds the low five
// bits of the layer id and nuh_temporal_id_plus1. Layer 0 with temporal id plus1 1 gives 0x4E
// 0x01, matching the slice segment it is put in front of.
StreamBytes prefixSeiLike(const NalUnitHeader& header)
{
    StreamBytes sei{static_cast<std::uint8_t>(PREFIX_SEI_NUT << 1U | header.nuh_layer_id >> 5U),
                    static_cast<std::uint8_t>((header.nuh_layer_id & 31U) << 3U | header.nuh_temporal_id_plus1)};
    sei.insert(sei.end(), kUserDataUnregisteredSei.begin(), kUserDataUnregisteredSei.end());
    return sei;
}

namespace {

// Each slice segment's RBSP rewritten by `rewriteSlice` from its parsed header, and each PPS's by
// `rewritePps` (where it gives one), the headers read in the context of the stream before them.
using PpsRewrite = std::function<std::optional<StreamBytes>(StreamBytes rbsp)>;
using SliceRewrite = std::function<StreamBytes(StreamBytes rbsp, const SliceHeaderParse& parse)>;

// The store gains SPS and PPS units as they come, a later one replacing an earlier one of the same
// id. `independent` keeps the last independent slice segment header, whose values dependent
// segments take over. Each PPS goes into the store before rewritePps sees it, so slice headers are
// always parsed against the original PPS. The header offsets handed to rewriteSlice are therefore
// those of the unchanged stream.
StreamBytes withRewrittenSliceHeaders(std::span<const std::uint8_t> stream, const PpsRewrite& rewritePps,
                                      const SliceRewrite& rewriteSlice)
{
    ParameterSetStore store;
    std::optional<SliceSegmentHeader> independent;
    return withRewrittenNalUnits(stream, [&](std::uint32_t type, StreamBytes rbsp) -> std::optional<StreamBytes> {
        if (type == SPS_NUT) {
            if (ParseResult<Sps> sps = parseSps(rbsp); sps.value) {
                store.sps[sps.value->sps_seq_parameter_set_id] = std::make_shared<const Sps>(std::move(*sps.value));
            }
            return std::nullopt;
        }
        if (type == PPS_NUT) {
            if (ParseResult<Pps> pps = parsePps(rbsp); pps.value) {
                store.pps[pps.value->pps_pic_parameter_set_id] = std::make_shared<const Pps>(std::move(*pps.value));
            }
            return rewritePps(std::move(rbsp));
        }
        if (!isVcl(type)) {
            return std::nullopt;
        }
        SliceHeaderContext context;
        context.parameterSets = &store;
        context.independentSlice = independent ? &*independent : nullptr;
        NalUnitHeader nal;
        nal.nal_unit_type = type;
        nal.nuh_temporal_id_plus1 = 1;
        const SliceHeaderParse parse = parseSliceSegmentHeader(rbsp, nal, context);
        // A header that does not parse stops the rewrite with the parser's message instead of
        // being copied as it is.
        if (!parse.parsed) {
            throw std::invalid_argument("a slice segment header that does not parse: " + parse.error);
        }
        if (!parse.header.dependent_slice_segment_flag) {
            independent = parse.header;
        }
        return rewriteSlice(std::move(rbsp), parse);
    });
}

// Length of a ue(v) code: 2*floor(log2(value+1))+1. For value 3, (3+1)>>2 is still 1 but >>3 is 0,
// so the length is 2 and the code 5 bits (00100); value 0 gives 1 bit.
std::uint64_t ueBits(std::uint64_t value)
{
    unsigned length = 0;
    while (((value + 1U) >> (length + 1U)) != 0) {
        ++length;
    }
    return 2U * length + 1U;
}

// The header's entry points (a slice segment header without extension ends with them) written
// with offset_len_minus1 31, before its byte_alignment(), then its slice data.
StreamBytes sliceWithEntryPointsOf32Bits(std::span<const std::uint8_t> rbsp, const SliceSegmentHeader& header)
{
    constexpr std::uint32_t kWidestOffsetLenMinus1 = 31;
    const std::uint64_t entryPointBits =
        ueBits(header.num_entry_point_offsets) +
        (header.num_entry_point_offsets > 0
             ? ueBits(header.offset_len_minus1) +
                   std::uint64_t{header.num_entry_point_offsets} * (header.offset_len_minus1 + 1U)
             : 0U);
    BitReader reader(rbsp);
    BitWriter writer;
    for (std::uint64_t bit = headerAlignmentBit(rbsp, header.sliceDataByteOffset) - entryPointBits; bit > 0; --bit) {
        writer.u(1, reader.u(1));
    }
    writer.ue(header.num_entry_point_offsets);
    if (header.num_entry_point_offsets > 0) {
        writer.ue(kWidestOffsetLenMinus1);
        for (const std::uint32_t offset : header.entry_point_offset_minus1) {
            writer.u(kWidestOffsetLenMinus1 + 1U, offset);
        }
    }
    StreamBytes widened = writer.finish();
    widened.insert(widened.end(), rbsp.begin() + static_cast<std::ptrdiff_t>(header.sliceDataByteOffset), rbsp.end());
    return widened;
}

} // namespace

// Every PPS is rewritten, so a PPS that already has extensions stops the whole rewrite, and every
// slice segment header gets `bytes` bytes of extension data.
StreamBytes withSliceHeaderExtensions(std::span<const std::uint8_t> stream, std::uint32_t bytes)
{
    return withRewrittenSliceHeaders(
        stream, [](StreamBytes rbsp) { return std::optional(ppsWithSliceHeaderExtensions(std::move(rbsp))); },
        [bytes](StreamBytes rbsp, const SliceHeaderParse& parse) {
            return sliceWithHeaderExtension(rbsp, parse.header.sliceDataByteOffset, bytes);
        });
}

// An empty optional keeps every PPS as it is. A header with an extension is refused, because its
// entry points would not end the header.
StreamBytes withEntryPointOffsetsOf32Bits(std::span<const std::uint8_t> stream)
{
    return withRewrittenSliceHeaders(
        stream, [](StreamBytes) { return std::optional<StreamBytes>{}; },
        [](StreamBytes rbsp, const SliceHeaderParse& parse) {
            if (parse.pps->slice_segment_header_extension_present_flag) {
                throw std::invalid_argument("a slice segment header with an extension");
            }
            return sliceWithEntryPointsOf32Bits(rbsp, parse.header);
        });
}

// picturesBegun counts each slice segment that begins a picture before the decision, so during
// picture n it is n+1. The inserted PPS is built from the latest PPS seen, so a PPS update in the
// stream carries over. Changed puts one PPS with init_qp_minus26 raised by one, and only once,
// before the first later slice segment of picture `picture`. For example, with picture 1 it goes
// before the second slice segment of the second picture. OfAnotherId puts a copy under the next id
// before every later slice segment, and any other kind puts the raised-QP copy there.
StreamBytes withPpsBetweenSliceSegments(std::span<const std::uint8_t> stream, PpsBetweenSlices kind,
                                        std::size_t picture)
{
    std::optional<NalUnitSpan> pps;
    std::size_t picturesBegun = 0;
    bool changedOnce = false;
    return withUnitsInserted(stream, [&](const NalUnitSpan& nal, bool laterSliceSegment) {
        const std::optional<NalUnitHeader> header = parseNalUnitHeader(stream.subspan(nal.offset, nal.size));
        if (header && header->nal_unit_type == PPS_NUT) {
            pps = nal;
        }
        picturesBegun += header && isVcl(header->nal_unit_type) && !laterSliceSegment ? 1U : 0U;
        const bool changedHere = kind == PpsBetweenSlices::Changed && picturesBegun == picture + 1 && !changedOnce;
        if (!laterSliceSegment || !pps || (kind == PpsBetweenSlices::Changed && !changedHere)) {
            return std::vector<StreamBytes>{};
        }
        changedOnce = changedOnce || changedHere;
        return std::vector<StreamBytes>{kind == PpsBetweenSlices::OfAnotherId ? ppsOfAnotherId(stream, *pps)
                                                                              : ppsWithAnotherInitQp(stream, *pps)};
    });
}

// pps_extension_present_flag becomes 1 with all four extension flags and pps_extension_4bits 0: an
// extension that is present but holds nothing. The bits before the flag are copied; the flag read
// must be 0, or the PPS is refused. finish() closes the RBSP behind the new bits.
StreamBytes ppsWithEmptyExtension(std::span<const std::uint8_t> stream, const NalUnitSpan& pps)
{
    const StreamBytes rbsp = rbspOf(stream, pps);
    // Without an extension, pps_extension_present_flag is the last bit before rbsp_stop_one_bit.
    const std::uint64_t extensionPresentFlag = stopBitPosition(rbsp) - 1;
    BitReader reader(rbsp);
    BitWriter writer;
    for (std::uint64_t bit = 0; bit < extensionPresentFlag; ++bit) {
        writer.u(1, reader.u(1));
    }
    if (reader.u(1) != 0) {
        throw std::invalid_argument("the PPS has an extension");
    }
    // pps_extension_present_flag, then the four extension flags and pps_extension_4bits, all 0.
    constexpr unsigned kExtensionFlagBits = 8;
    writer.u(1, 1).u(kExtensionFlagBits, 0);
    return withRbspOf(stream, pps, writer.finish());
}


// Two reference streams with several slice segments in each picture, so that
// withPrefixSeiBetweenSlices has later slice segments to put SEI in front of.
std::vector<SeiBetweenSlicesStream> seiBetweenSlicesStreams()
{
    const std::filesystem::path reference = std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm";
    return {
        {"s07_sei_between_slices", reference / "s07_ldb_slices_ctu_dependent_segments_aud.bit"},
        {"s08_sei_between_slices", reference / "s08_ra_slices_bytes_wpp_dependent.bit"},
    };
}

std::filesystem::path writeSeiBetweenSlicesStream(const SeiBetweenSlicesStream& stream,
                                                  const std::filesystem::path& directory)
{
    return writeStreamFile(withPrefixSeiBetweenSlices(readStreamFile(stream.source)),
                           directory / (std::string(stream.name) + ".hevc"));
}

// Builds the fixed part of an hvcC record with only the bytes set here nonzero, then one entry for
// each array: its type byte as given, numNalus 1, a big-endian 16-bit length and the unit. The
// type byte is used unchanged, so a caller sets array_completeness in it when it wants it. 0x0C in
// the length-size byte means one temporal layer with temporal ids nested.
StreamBytes hvcCRecord(std::uint8_t lengthSizeMinusOne,
                       const std::vector<std::pair<std::uint8_t, StreamBytes>>& arrays)
{
    StreamBytes record(kHvcCFixedPartSize, 0);
    record[0] = 1;
    record[1] = 0x01;  // general_profile_idc 1
    record[12] = 93;   // general_level_idc
    record[16] = 0xFD; // chroma_format_idc 1
    record[17] = 0xFA; // bit_depth_luma_minus8 2
    // bit_depth_chroma_minus8 0, with the reserved bits set.
    record[18] = 0xF8;
    record[kHvcCLengthSizeByte] = static_cast<std::uint8_t>(0x0C | lengthSizeMinusOne); // one temporal layer, nested
    record[kHvcCNumOfArraysByte] = static_cast<std::uint8_t>(arrays.size());
    for (const auto& [type, nal] : arrays) {
        record.push_back(type);
        record.insert(record.end(), {0x00, 0x01});
        record.push_back(static_cast<std::uint8_t>(nal.size() >> 8U));
        record.push_back(static_cast<std::uint8_t>(nal.size()));
        record.insert(record.end(), nal.begin(), nal.end());
    }
    return record;
}

// The source is read whole, changed in memory and written to `target`, whose path is returned.
std::filesystem::path writeWithHvcCChanged(const std::filesystem::path& source, HvcCChange change,
                                           const std::filesystem::path& target)
{
    StreamBytes file = readStreamFile(source);
    changeHvcC(file, change);
    return writeStreamFile(file, target);
}

} // namespace vexilo::hevc::test
