#include "damaged_copies.h"

#include "ffmpeg_tools.h"
#include "test_streams.h"

#include "nal_unit.h"
#include "slice_header.h"
#include "stream_patch.h"
#include "stream_walker.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

namespace vexilo::hevc::test {
namespace {

constexpr std::size_t kBoxHeaderBytes = 8;
constexpr std::size_t kLargeBoxHeaderBytes = 16;
constexpr std::size_t kFullBoxFieldBytes = 4;
// A visual sample entry's own fields before its child boxes (ISO/IEC 14496-12 12.1.3).
constexpr std::size_t kVisualSampleEntryFieldBytes = 78;
// The sample description's entry count before its entries.
constexpr std::size_t kSampleDescriptionFieldBytes = 8;

std::uint64_t readBigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count)
{
    if (at + count > bytes.size()) {
        throw std::out_of_range("field past the end of the file");
    }
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < count; ++byte) {
        value = (value << 8U) | bytes[at + byte];
    }
    return value;
}

void writeBigEndian(FileBytes& bytes, std::size_t at, std::size_t count, std::uint64_t value)
{
    if (at + count > bytes.size()) {
        throw std::out_of_range("field past the end of the file");
    }
    for (std::size_t byte = count; byte-- > 0;) {
        bytes[at + byte] = static_cast<std::uint8_t>(value & 0xFFU);
        value >>= 8U;
    }
}

// Where the child boxes of a box of `type` begin, behind its header; empty for a box without any.
std::optional<std::size_t> childBoxesOffset(const std::string& type)
{
    static const std::array<const char*, 11> kContainers{"moov", "trak", "mdia", "minf", "stbl", "edts",
                                                         "dinf", "mvex", "moof", "traf", "udta"};
    if (std::find(kContainers.begin(), kContainers.end(), type) != kContainers.end()) {
        return 0;
    }
    if (type == "stsd") {
        return kSampleDescriptionFieldBytes;
    }
    if (type == "hvc1" || type == "hev1") {
        return kVisualSampleEntryFieldBytes;
    }
    return std::nullopt;
}

void walkBoxes(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end,
               std::vector<std::size_t>& ancestors, std::vector<Mp4Box>& boxes)
{
    while (begin + kBoxHeaderBytes <= end) {
        Mp4Box box;
        box.begin = begin;
        box.headerBytes = kBoxHeaderBytes;
        box.size = readBigEndian(file, begin, 4);
        box.type.assign(reinterpret_cast<const char*>(file.data() + begin + 4), 4);
        if (box.size == 1) {
            box.headerBytes = kLargeBoxHeaderBytes;
            box.size = readBigEndian(file, begin + kBoxHeaderBytes, 8);
        } else if (box.size == 0) {
            box.size = end - begin;
        }
        if (box.size < box.headerBytes || box.size > end - begin) {
            return;
        }
        box.ancestorBegins = ancestors;
        boxes.push_back(box);
        if (const std::optional<std::size_t> children = childBoxesOffset(box.type)) {
            ancestors.push_back(begin);
            walkBoxes(file, box.payload() + *children, box.end(), ancestors, boxes);
            ancestors.pop_back();
        }
        begin = box.end();
    }
}

bool liesIn(const Mp4Box& box, std::size_t ancestorBegin)
{
    return std::find(box.ancestorBegins.begin(), box.ancestorBegins.end(), ancestorBegin) != box.ancestorBegins.end();
}

// The track's handler (hdlr: version and flags, pre_defined, then handler_type) says what it holds.
std::optional<std::size_t> videoTrackBegin(std::span<const std::uint8_t> file, const std::vector<Mp4Box>& boxes)
{
    for (const Mp4Box& handler : boxes) {
        if (handler.type == "hdlr" && !handler.ancestorBegins.empty() && handler.payload() + 12 <= file.size() &&
            std::equal(file.begin() + static_cast<std::ptrdiff_t>(handler.payload() + 8),
                       file.begin() + static_cast<std::ptrdiff_t>(handler.payload() + 12), "vide")) {
            for (const std::size_t ancestor : handler.ancestorBegins) {
                const auto trak = std::find_if(boxes.begin(), boxes.end(), [&](const Mp4Box& box) {
                    return box.begin == ancestor && box.type == "trak";
                });
                if (trak != boxes.end()) {
                    return trak->begin;
                }
            }
        }
    }
    return std::nullopt;
}

Mp4Box onlyBox(std::span<const std::uint8_t> file, const std::string& type, std::size_t index = 0)
{
    const std::vector<Mp4Box> boxes = videoTrackBoxes(file, type);
    if (index >= boxes.size()) {
        throw std::invalid_argument("no " + type + " box in the video track");
    }
    return boxes[index];
}

// stsz: version and flags, sample_size (0 when each sample has its own), sample_count, entries.
std::size_t sampleSizeEntry(std::span<const std::uint8_t> file, std::size_t sample)
{
    const Mp4Box stsz = onlyBox(file, "stsz");
    const std::size_t fields = stsz.payload() + kFullBoxFieldBytes;
    if (readBigEndian(file, fields, 4) != 0 || sample >= readBigEndian(file, fields + 4, 4)) {
        throw std::invalid_argument("the stsz box lists no such sample");
    }
    return fields + 8 + 4 * sample;
}

// Moves every chunk offset (stco, co64) among `boxes` that points behind `after` by `delta` bytes.
void moveChunkOffsets(FileBytes& file, const std::vector<Mp4Box>& boxes, std::uint64_t after, std::int64_t delta)
{
    for (const Mp4Box& box : boxes) {
        if (box.type != "stco" && box.type != "co64") {
            continue;
        }
        const std::size_t width = box.type == "stco" ? 4 : 8;
        const std::size_t entries = box.payload() + kFullBoxFieldBytes + 4;
        const std::uint64_t entryCount = readBigEndian(file, box.payload() + kFullBoxFieldBytes, 4);
        for (std::uint64_t entry = 0; entry < entryCount; ++entry) {
            const std::size_t field = entries + width * entry;
            if (const std::uint64_t offset = readBigEndian(file, field, width); offset > after) {
                writeBigEndian(file, field, width, offset + static_cast<std::uint64_t>(delta));
            }
        }
    }
}

// Puts `inserted` in place of the `removed` bytes at `at`, resizing every box around them and
// moving every chunk offset that points behind them.
FileBytes withBytesReplaced(FileBytes file, std::size_t at, std::size_t removed, const FileBytes& inserted)
{
    const auto shifted = [&](std::uint64_t value) { return value - removed + inserted.size(); };
    const std::vector<Mp4Box> boxes = mp4Boxes(file);
    moveChunkOffsets(file, boxes, at, static_cast<std::int64_t>(inserted.size()) - static_cast<std::int64_t>(removed));
    for (const Mp4Box& box : boxes) {
        if (box.begin < at && at < box.end()) {
            if (box.headerBytes == kLargeBoxHeaderBytes) {
                writeBigEndian(file, box.begin + kBoxHeaderBytes, 8, shifted(box.size));
            } else {
                writeBigEndian(file, box.begin, 4, shifted(box.size));
            }
        }
    }
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at);
    file.erase(begin, begin + static_cast<std::ptrdiff_t>(removed));
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return file;
}

// The box is found in the file the function owns: an argument read from a file that is moved
// into another argument may see it moved out already.
FileBytes withVideoTrackBoxPayload(FileBytes file, const std::string& type, const FileBytes& payload)
{
    const Mp4Box box = onlyBox(file, type);
    return withBytesReplaced(std::move(file), box.payload(), box.end() - box.payload(), payload);
}

void appendBigEndian(FileBytes& bytes, std::size_t count, std::uint64_t value)
{
    for (std::size_t byte = count; byte-- > 0;) {
        bytes.push_back(static_cast<std::uint8_t>((value >> (8U * byte)) & 0xFFU));
    }
}

// Where each sample of the video track begins in the file: its chunk's offset (stco) and the
// sizes of the samples before it in the chunk, with the samples per chunk from stsc.
std::vector<std::uint64_t> mp4SampleOffsets(std::span<const std::uint8_t> file)
{
    const Mp4Box stsc = onlyBox(file, "stsc");
    const Mp4Box stco = onlyBox(file, "stco");
    const std::vector<std::uint32_t> sizes = mp4SampleSizes(file);
    const std::uint64_t runs = readBigEndian(file, stsc.payload() + kFullBoxFieldBytes, 4);
    const std::uint64_t chunks = readBigEndian(file, stco.payload() + kFullBoxFieldBytes, 4);
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t chunk = 0; chunk < chunks && offsets.size() < sizes.size(); ++chunk) {
        // stsc entries: first_chunk (from 1), samples_per_chunk, sample_description_index.
        std::uint64_t samplesPerChunk = 0;
        for (std::uint64_t run = 0; run < runs; ++run) {
            const std::size_t entry = stsc.payload() + kFullBoxFieldBytes + 4 + 12 * run;
            if (readBigEndian(file, entry, 4) <= chunk + 1) {
                samplesPerChunk = readBigEndian(file, entry + 4, 4);
            }
        }
        std::uint64_t offset = readBigEndian(file, stco.payload() + kFullBoxFieldBytes + 4 + 4 * chunk, 4);
        for (std::uint64_t sample = 0; sample < samplesPerChunk && offsets.size() < sizes.size(); ++sample) {
            offsets.push_back(offset);
            offset += sizes[offsets.size() - 1];
        }
    }
    return offsets;
}

// The file with every sample of its video track in a chunk of its own, as files interleaved with
// sound have them, so that a sample's size can change without moving the samples behind it.
FileBytes withOneSamplePerChunk(FileBytes file)
{
    const std::vector<std::uint64_t> offsets = mp4SampleOffsets(file);
    FileBytes chunkOffsets;
    appendBigEndian(chunkOffsets, kFullBoxFieldBytes, 0);
    appendBigEndian(chunkOffsets, 4, offsets.size());
    for (const std::uint64_t offset : offsets) {
        appendBigEndian(chunkOffsets, 4, offset);
    }
    file = withVideoTrackBoxPayload(std::move(file), "stco", chunkOffsets);
    FileBytes oneSamplePerChunk;
    appendBigEndian(oneSamplePerChunk, kFullBoxFieldBytes, 0);
    for (const std::uint64_t field : {1U, 1U, 1U, 1U}) {  // one entry: from chunk 1, 1 sample, description 1
        appendBigEndian(oneSamplePerChunk, 4, field);
    }
    return withVideoTrackBoxPayload(std::move(file), "stsc", oneSamplePerChunk);
}

struct AnnexBNalUnit {
    std::size_t header = 0;
    std::size_t end = 0;
    std::uint32_t type = 0;
};

std::vector<AnnexBNalUnit> annexBNalUnits(std::span<const std::uint8_t> stream)
{
    std::vector<AnnexBNalUnit> units;
    for (const NalUnitSpan& span : splitAnnexB(stream)) {
        if (span.size >= 2) {
            const auto header = static_cast<std::size_t>(span.offset);
            units.push_back({header, header + static_cast<std::size_t>(span.size),
                             static_cast<std::uint32_t>((stream[header] >> 1U) & 0x3FU)});
        }
    }
    return units;
}

AnnexBNalUnit nthNalUnit(std::span<const std::uint8_t> stream, std::size_t index, bool (*matches)(std::uint32_t))
{
    std::size_t seen = 0;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        if (matches(unit.type) && seen++ == index) {
            return unit;
        }
    }
    throw std::invalid_argument("the stream has no such NAL unit");
}

// The stream without the first NAL unit `matches` takes, start code and all.
FileBytes withoutFirstUnit(FileBytes stream, bool (*matches)(std::uint32_t))
{
    const AnnexBNalUnit unit = nthNalUnit(stream, 0, matches);
    const auto begin = static_cast<std::ptrdiff_t>(unit.header - 3);
    stream.erase(stream.begin() + begin, stream.begin() + static_cast<std::ptrdiff_t>(unit.end));
    return stream;
}

constexpr std::size_t kFirstSliceFlagByte = 2;

// The slice segment that begins the `picture`-th picture (from 0, in decoding order).
AnnexBNalUnit nthPictureStart(std::span<const std::uint8_t> stream, std::size_t picture)
{
    std::size_t seen = 0;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        const bool start = isVcl(unit.type) && unit.header + kFirstSliceFlagByte < unit.end &&
                           (stream[unit.header + kFirstSliceFlagByte] & 0x80U) != 0;
        if (start && seen++ == picture) {
            return unit;
        }
    }
    throw std::invalid_argument("the stream has no such picture");
}

FileBytes readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const FileBytes& bytes, const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The NAL unit length size (1, 2 or 4 bytes) the video track's hvcC record gives its samples.
std::size_t nalUnitLengthBytes(std::span<const std::uint8_t> file)
{
    constexpr std::size_t kLengthSizeMinusOneByte = 21;
    return (readBigEndian(file, onlyBox(file, "hvcC").payload() + kLengthSizeMinusOneByte, 1) & 3U) + 1;
}

// One NAL unit of a length-prefixed sample: where it ends in the file, its type, and for a slice
// segment whether it begins its picture.
struct SampleNalUnit {
    std::size_t end = 0;
    std::uint32_t type = 0;
    bool beginsPicture = false;
};

std::vector<SampleNalUnit> sampleNalUnits(std::span<const std::uint8_t> file, std::size_t begin, std::size_t size,
                                          std::size_t lengthBytes)
{
    std::vector<SampleNalUnit> units;
    for (std::size_t at = begin; at + lengthBytes < begin + size;) {
        const std::size_t header = at + lengthBytes;
        at = header + static_cast<std::size_t>(readBigEndian(file, at, lengthBytes));
        const auto type = static_cast<std::uint32_t>((readBigEndian(file, header, 1) >> 1U) & 0x3FU);
        const bool first = isVcl(type) && header + kFirstSliceFlagByte < at &&
                           (readBigEndian(file, header + kFirstSliceFlagByte, 1) & 0x80U) != 0;
        units.push_back({at, type, first});
    }
    return units;
}

// The bytes a sample begins with up to the end of its last slice segment before the first that
// begins a picture: the rest of the picture before; 0 when there are none, or no picture begins.
std::size_t leadingLaterSlicesBytes(std::span<const std::uint8_t> file, std::size_t begin, std::size_t size,
                                    std::size_t lengthBytes)
{
    std::size_t laterSlicesEnd = begin;
    for (const SampleNalUnit& unit : sampleNalUnits(file, begin, size, lengthBytes)) {
        if (unit.beginsPicture) {
            return laterSlicesEnd - begin;
        }
        laterSlicesEnd = isVcl(unit.type) ? unit.end : laterSlicesEnd;
    }
    return 0;
}

bool beginsIrapPicture(const std::vector<SampleNalUnit>& units)
{
    const auto slice =
        std::find_if(units.begin(), units.end(), [](const SampleNalUnit& unit) { return isVcl(unit.type); });
    return slice != units.end() && isIrap(slice->type);
}

// Puts `inserted` behind the byte before `at`: a chunk that begins at `at` moves behind them.
FileBytes withBytesInsertedBehind(FileBytes file, std::size_t at, const FileBytes& inserted)
{
    FileBytes replacement{file.at(at - 1)};
    replacement.insert(replacement.end(), inserted.begin(), inserted.end());
    return withBytesReplaced(std::move(file), at - 1, 1, replacement);
}

// `units` (NAL unit header and payload each) inserted behind start codes right before a later
// slice segment of the `picture`-th picture, the `laterSliceSegment`-th after its first.
FileBytes withUnitsBeforeLaterSliceSegment(FileBytes stream, std::size_t picture, const std::vector<FileBytes>& units,
                                           std::size_t laterSliceSegment = 0)
{
    const AnnexBNalUnit start = nthPictureStart(stream, picture);
    std::size_t later = 0;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        if (unit.header <= start.header || !isVcl(unit.type)) {
            continue;
        }
        if ((stream.at(unit.header + kFirstSliceFlagByte) & 0x80U) != 0) {
            break;
        }
        if (later++ != laterSliceSegment) {
            continue;
        }
        FileBytes inserted;
        for (const FileBytes& each : units) {
            inserted.insert(inserted.end(), {0x00, 0x00, 0x01});
            inserted.insert(inserted.end(), each.begin(), each.end());
        }
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(unit.header - 3), inserted.begin(), inserted.end());
        return stream;
    }
    throw std::invalid_argument("the picture has no such slice segment");
}

// The stream's last PPS before its `picture`-th picture, with other bytes that decode it alike,
// right before that picture's first slice segment.
FileBytes withPpsUpdateBeforePicture(FileBytes stream, std::size_t picture)
{
    const AnnexBNalUnit start = nthPictureStart(stream, picture);
    std::optional<AnnexBNalUnit> pps;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        if (unit.header < start.header && unit.type == PPS_NUT) {
            pps = unit;
        }
    }
    FileBytes inserted{0x00, 0x00, 0x01};
    const FileBytes update = ppsWithEmptyExtension(stream, NalUnitSpan{pps.value().header, pps->end - pps->header, 3});
    inserted.insert(inserted.end(), update.begin(), update.end());
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(start.header - 3), inserted.begin(), inserted.end());
    return stream;
}

// An access unit delimiter (pic_type 2: any slice type), or an end of sequence or bitstream.
FileBytes delimiterOrEndUnit(std::uint8_t nalUnitType)
{
    FileBytes unit{static_cast<std::uint8_t>(nalUnitType << 1U), 0x01};
    if (nalUnitType == AUD_NUT) {
        unit.push_back(0x50);
    }
    return unit;
}

NalUnitHeader headerOf(std::span<const std::uint8_t> stream, const AnnexBNalUnit& unit)
{
    return *parseNalUnitHeader(stream.subspan(unit.header, unit.end - unit.header));
}

// Where the access unit of the picture whose first slice segment is `start` begins: at the first
// of the units that lead it after the slice segments before it.
std::size_t accessUnitBegin(std::span<const std::uint8_t> stream, const AnnexBNalUnit& start)
{
    std::size_t begin = start.header;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        if (unit.header >= start.header) {
            break;
        }
        if (!mayLeadAccessUnit(unit.type)) {
            begin = start.header;
        } else if (begin == start.header) {
            begin = unit.header;
        }
    }
    return begin - 3;
}

// The header of the slice segment at `header` in `stream`, read in the context of the stream before it.
SliceHeaderParse sliceHeaderAt(std::span<const std::uint8_t> stream, std::size_t header)
{
    std::size_t slice = 0;
    std::size_t target = 0;
    for (const AnnexBNalUnit& unit : annexBNalUnits(stream)) {
        if (unit.header == header) {
            break;
        }
        target += isVcl(unit.type) ? 1U : 0U;
    }
    SliceHeaderParse found;
    StreamWalker walker;
    walker.onSliceSegment = [&](const WalkedSliceSegment& segment) {
        if (slice++ == target) {
            found = segment.header;
        }
    };
    walker.walk(stream);
    return found;
}

// FFmpeg's HEVC parser ends an access unit at a parameter set or prefix SEI behind a slice
// segment, and `ffmpeg -c copy` muxes the rest of the picture into the next sample: the file with
// those units back at the end of the sample before, as a muxer of whole access units writes them.
// Samples one to a chunk lie one after the other.
FileBytes withPicturesWholeInTheirSamples(FileBytes file)
{
    file = withOneSamplePerChunk(std::move(file));
    const std::size_t lengthBytes = nalUnitLengthBytes(file);
    std::vector<std::uint64_t> offsets = mp4SampleOffsets(file);
    std::vector<std::uint32_t> sizes = mp4SampleSizes(file);
    const std::size_t chunkOffsets = onlyBox(file, "stco").payload() + kFullBoxFieldBytes + 4;
    for (std::size_t sample = 1; sample < offsets.size(); ++sample) {
        const auto moved = static_cast<std::uint32_t>(
            leadingLaterSlicesBytes(file, static_cast<std::size_t>(offsets[sample]), sizes[sample], lengthBytes));
        if (moved == 0) {
            continue;
        }
        if (offsets[sample - 1] + sizes[sample - 1] != offsets[sample]) {
            throw std::invalid_argument("the samples do not follow one another");
        }
        sizes[sample - 1] += moved;
        sizes[sample] -= moved;
        offsets[sample] += moved;
        file = withMp4SampleSize(std::move(file), sample - 1, sizes[sample - 1]);
        file = withMp4SampleSize(std::move(file), sample, sizes[sample]);
        writeBigEndian(file, chunkOffsets + 4 * sample, 4, offsets[sample]);
    }
    return file;
}

// The last picture, from the `from`-th on, that a CRA picture follows in decoding order.
std::size_t pictureBeforeCraFrom(std::span<const std::uint8_t> stream, std::size_t from)
{
    for (std::size_t picture = from;; ++picture) {
        if (nthPictureStart(stream, picture + 1).type == CRA_NUT) {
            return picture;
        }
    }
}

// An end before the second slice segment of a picture a CRA picture follows, bare or behind a
// prefix SEI: of the IDR picture (an end of bitstream), or of a later picture (an end of sequence).
FileBytes withEndInsidePictureBeforeCra(FileBytes stream, DamageKind kind)
{
    const bool firstPicture = kind == DamageKind::EndOfBitstreamBehindSeiInsidePictureBeforeCra;
    const std::size_t picture = pictureBeforeCraFrom(stream, firstPicture ? 0 : 2);
    std::vector<FileBytes> units;
    if (kind != DamageKind::EndInsidePictureBeforeCra) {
        units.push_back(prefixSeiLike(headerOf(stream, nthPictureStart(stream, picture))));
    }
    units.push_back(delimiterOrEndUnit(firstPicture ? EOB_NUT : EOS_NUT));
    return withUnitsBeforeLaterSliceSegment(std::move(stream), picture, units);
}

// The stream with alignment_bit_equal_to_one cleared in the first slice segment header of the
// first picture from the `from`-th on that other pictures may refer to (TRAIL_R).
FileBytes withReferenceAlignmentBitCleared(FileBytes stream, std::size_t from)
{
    std::size_t picture = from;
    while (nthPictureStart(stream, picture).type != TRAIL_R) {
        ++picture;
    }
    const AnnexBNalUnit start = nthPictureStart(stream, picture);
    const SliceHeaderParse parse = sliceHeaderAt(stream, start.header);
    if (!parse.parsed || parse.header.sliceDataByteOffset == 0) {
        throw std::invalid_argument("the picture's slice segment header does not parse");
    }
    const std::size_t payload = start.header + kNalUnitHeaderSize;
    const Rbsp rbsp = unescapeRbsp(std::span<const std::uint8_t>(stream).subspan(payload, start.end - payload));
    std::uint8_t& lastHeaderByte = stream.at(payload + rbsp.toNalPosition(parse.header.sliceDataByteOffset - 1));
    // The header ends on the one bit, then zero bits up to the byte's end.
    lastHeaderByte &= static_cast<std::uint8_t>(lastHeaderByte - 1U);
    return stream;
}

// The sample chosen for the sample-size damages: past the first key frame, so that pictures
// decode before and after it.
constexpr std::size_t kDamagedSample = 5;
constexpr std::uint32_t kHugeSampleTopByte = 0x1E;
constexpr std::size_t kShortHvcCBytes = 22;
constexpr std::int64_t kMediaTimePastTheEnd = std::numeric_limits<std::int32_t>::max();
// Enough to cut into the last NAL unit of a sample without reaching its length field.
constexpr std::uint32_t kSampleShrink = 40;
constexpr std::size_t kShrunkSamples = 8;
constexpr std::uint32_t kShorterThanALengthField = 3;

// The file with the sizes of `kShrunkSamples` samples in a row, from the damaged one on, cut as
// `shrunk` says, one sample to a chunk.
FileBytes withSamplesShrunk(FileBytes file, const std::function<std::uint32_t(std::uint32_t)>& shrunk)
{
    file = withOneSamplePerChunk(std::move(file));
    const std::vector<std::uint32_t> sizes = mp4SampleSizes(file);
    for (std::size_t sample = kDamagedSample; sample < kDamagedSample + kShrunkSamples; ++sample) {
        file = withMp4SampleSize(std::move(file), sample, shrunk(sizes.at(sample)));
    }
    return file;
}

FileBytes damaged(FileBytes file, DamageKind kind)
{
    constexpr std::uint8_t kEndOfSequence = 36;
    constexpr std::uint8_t kEndOfBitstream = 37;
    switch (kind) {
    case DamageKind::ZeroSizeSample:
        return withMp4SampleSize(withOneSamplePerChunk(std::move(file)), kDamagedSample, 0);
    case DamageKind::SampleSizeReadError:
        return withFragmentSampleSize(std::move(file), 1, 2, 0xFFFFFFFFU);
    case DamageKind::OverlappingSamples: {
        const std::vector<std::uint32_t> sizes = mp4SampleSizes(file);
        return withMp4SampleSize(withOneSamplePerChunk(std::move(file)), kDamagedSample,
                                 sizes.at(kDamagedSample) + sizes.at(kDamagedSample + 1));
    }
    case DamageKind::HugeSample: {
        // Left in the chunk it shares with the samples behind it, which the demuxer then no
        // longer finds.
        const std::uint32_t size = mp4SampleSizes(file).at(kDamagedSample);
        return withMp4SampleSize(std::move(file), kDamagedSample, (kHugeSampleTopByte << 24U) | (size & 0xFFFFFFU));
    }
    case DamageKind::ShortHvcC:
        return withHvcCCutTo(std::move(file), kShortHvcCBytes);
    case DamageKind::EndOfSequenceAfterVps:
        return withEndUnitAfterVps(std::move(file), 1, kEndOfSequence);
    case DamageKind::EndOfBitstreamAfterVps:
        return withEndUnitAfterVps(std::move(file), 1, kEndOfBitstream);
    case DamageKind::FirstSliceFlagCleared:
        return withFirstSliceFlagCleared(std::move(file), kDamagedSample);
    case DamageKind::CraFirstSliceFlagCleared:
        return withFirstSliceFlagCleared(std::move(file), 1);
    case DamageKind::TemporalIdPlusOneZero:
        return withTemporalIdPlusOneZero(std::move(file), kDamagedSample);
    case DamageKind::DelimiterInsidePicture:
        return withUnitBeforeLaterSliceSegment(std::move(file), 3, AUD_NUT);
    case DamageKind::TwoDelimitersInsidePicture:
        return withUnitBeforeLaterSliceSegment(withUnitBeforeLaterSliceSegment(std::move(file), 3, AUD_NUT, 1), 3,
                                               AUD_NUT);
    case DamageKind::EndOfSequenceInsidePicture:
        return withUnitBeforeLaterSliceSegment(std::move(file), 3, EOS_NUT);
    case DamageKind::FirstSpsMissing:
        return withoutFirstSps(std::move(file));
    case DamageKind::FirstPpsMissingBeforeAChange:
        return withoutFirstPps(withPpsBetweenSliceSegments(file, PpsBetweenSlices::Changed, 0));
    case DamageKind::SmallerSampleSize: {
        const std::uint32_t size = mp4SampleSizes(file).at(kDamagedSample);
        return withMp4SampleSize(withOneSamplePerChunk(std::move(file)), kDamagedSample, size - kSampleShrink);
    }
    case DamageKind::EndOfSequenceBeforeTrailingPicture: {
        const std::size_t picture = firstTrailingPictureFrom(file, kDamagedSample);
        return withEndOfSequenceBeforePicture(std::move(file), picture);
    }
    case DamageKind::PrefixSeiThenEndInsidePicture:
        return withPrefixSeiAndEndBeforeLaterSliceSegment(std::move(file), 0);
    case DamageKind::FirstSliceFlagClearedHeaderBreaksBeforePoc: {
        const std::size_t picture = pictureWhoseClearedHeader(file, kDamagedSample, ClearedHeaderReading::BreaksBeforeItsPoc);
        return withFirstSliceFlagCleared(std::move(file), picture);
    }
    case DamageKind::FirstSliceLostAfterPpsUpdate: {
        const std::size_t picture = pictureWhoseClearedHeader(file, kDamagedSample, ClearedHeaderReading::GivesItsPoc);
        return withFirstSliceFlagCleared(withPpsUpdateBeforePicture(std::move(file), picture), picture);
    }
    case DamageKind::EndOfBitstreamBehindSeiInsidePictureBeforeCra:
    case DamageKind::SeiThenEndInsidePictureBeforeCra:
    case DamageKind::EndInsidePictureBeforeCra:
        return withEndInsidePictureBeforeCra(std::move(file), kind);
    case DamageKind::SmallerSampleSizes:
        return withSamplesShrunk(std::move(file), [](std::uint32_t size) { return size / 2; });
    case DamageKind::SamplesShorterThanALengthField:
        return withSamplesShrunk(std::move(file), [](std::uint32_t) { return kShorterThanALengthField; });
    case DamageKind::FirstSliceFlagClearedHeaderBreaksAfterPoc: {
        const std::size_t picture = pictureWhoseClearedHeader(file, kDamagedSample, ClearedHeaderReading::BreaksAfterItsPoc);
        return withFirstSliceFlagCleared(std::move(file), picture);
    }
    case DamageKind::ReferencePictureAlignmentBitCleared:
        return withReferenceAlignmentBitCleared(std::move(file), kDamagedSample);
    case DamageKind::NothingDecodes:
        return withFirstEditMediaTime(std::move(file), kMediaTimePastTheEnd);
    case DamageKind::ZeroSamplesPerChunk:
        return withFirstSamplesPerChunk(std::move(file), 0);
    case DamageKind::FirstOfTwoTracksEmpty: {
        file = withVideoTrackDoubled(std::move(file));
        for (std::size_t sample = 0; sample < mp4SampleSizes(file).size(); ++sample) {
            file = withMp4SampleSize(std::move(file), sample, 0);
        }
        return file;
    }
    }
    throw std::invalid_argument("unknown damage");
}

} // namespace

std::vector<Mp4Box> mp4Boxes(std::span<const std::uint8_t> file)
{
    std::vector<Mp4Box> boxes;
    std::vector<std::size_t> ancestors;
    walkBoxes(file, 0, file.size(), ancestors, boxes);
    return boxes;
}

std::vector<Mp4Box> videoTrackBoxes(std::span<const std::uint8_t> file, const std::string& type)
{
    const std::vector<Mp4Box> boxes = mp4Boxes(file);
    const std::optional<std::size_t> track = videoTrackBegin(file, boxes);
    std::vector<Mp4Box> found;
    for (const Mp4Box& box : boxes) {
        // A fragment's runs are the video track's in the test files, which have no other track.
        const bool inFragment = std::any_of(box.ancestorBegins.begin(), box.ancestorBegins.end(), [&](std::size_t at) {
            return std::string(reinterpret_cast<const char*>(file.data() + at + 4), 4) == "moof";
        });
        if (box.type == type && ((track && liesIn(box, *track)) || inFragment)) {
            found.push_back(box);
        }
    }
    return found;
}

std::vector<std::uint32_t> mp4SampleSizes(std::span<const std::uint8_t> file)
{
    const Mp4Box stsz = onlyBox(file, "stsz");
    const std::size_t fields = stsz.payload() + kFullBoxFieldBytes;
    const std::uint64_t count = readBigEndian(file, fields + 4, 4);
    std::vector<std::uint32_t> sizes;
    for (std::uint64_t sample = 0; sample < count; ++sample) {
        sizes.push_back(static_cast<std::uint32_t>(readBigEndian(file, fields + 8 + 4 * sample, 4)));
    }
    return sizes;
}

FileBytes withMp4SampleSize(FileBytes file, std::size_t sample, std::uint32_t size)
{
    writeBigEndian(file, sampleSizeEntry(file, sample), 4, size);
    return file;
}

// trun: version and flags (tr_flags), sample_count, data_offset (0x1), first_sample_flags (0x4),
// then per sample its duration (0x100), size (0x200), flags (0x400) and composition offset (0x800).
FileBytes withFragmentSampleSize(FileBytes file, std::size_t run, std::size_t sample, std::uint32_t size)
{
    const Mp4Box trun = onlyBox(file, "trun", run);
    const std::uint64_t flags = readBigEndian(file, trun.payload() + 1, 3);
    if ((flags & 0x200U) == 0 || sample >= readBigEndian(file, trun.payload() + kFullBoxFieldBytes, 4)) {
        throw std::invalid_argument("the run lists no such sample size");
    }
    std::size_t at = trun.payload() + kFullBoxFieldBytes + 4;
    at += (flags & 0x1U) != 0 ? 4 : 0;
    at += (flags & 0x4U) != 0 ? 4 : 0;
    std::size_t fieldsPerSample = 0;
    for (const std::uint64_t field : {0x100U, 0x200U, 0x400U, 0x800U}) {
        fieldsPerSample += (flags & field) != 0 ? 1 : 0;
    }
    const std::size_t sizeField = (flags & 0x100U) != 0 ? 1 : 0;
    writeBigEndian(file, at + 4 * (fieldsPerSample * sample + sizeField), 4, size);
    return file;
}

FileBytes withHvcCCutTo(FileBytes file, std::size_t bytes)
{
    const Mp4Box hvcC = onlyBox(file, "hvcC");
    const std::size_t recordBytes = hvcC.end() - hvcC.payload();
    if (bytes >= recordBytes) {
        throw std::invalid_argument("the hvcC record is not longer than that");
    }
    return withBytesReplaced(std::move(file), hvcC.payload() + bytes, recordBytes - bytes, {});
}

// elst: version and flags, entry_count, then segment_duration and media_time of each entry, 32 or
// 64 bits each by the version.
FileBytes withFirstEditMediaTime(FileBytes file, std::int64_t mediaTime)
{
    const Mp4Box elst = onlyBox(file, "elst");
    const std::size_t width = file.at(elst.payload()) == 1 ? 8 : 4;
    const std::size_t firstEntry = elst.payload() + kFullBoxFieldBytes + 4;
    writeBigEndian(file, firstEntry + width, width, static_cast<std::uint64_t>(mediaTime));
    return file;
}

// stsc: version and flags, entry_count, then first_chunk, samples_per_chunk and
// sample_description_index of each run.
FileBytes withFirstSamplesPerChunk(FileBytes file, std::uint32_t samples)
{
    const Mp4Box stsc = onlyBox(file, "stsc");
    writeBigEndian(file, stsc.payload() + kFullBoxFieldBytes + 8, 4, samples);
    return file;
}

// tkhd: version and flags, creation and modification times (32 or 64 bits by the version), then
// track_ID; mvhd ends with next_track_ID. The copy reads a copy of the file's media data appended
// to it: FFmpeg's demuxer loses samples of tracks that share their bytes.
FileBytes withVideoTrackDoubled(FileBytes file)
{
    const std::vector<Mp4Box> boxes = mp4Boxes(file);
    const std::optional<std::size_t> trackBegin = videoTrackBegin(file, boxes);
    const auto boxWhere = [&](auto matches) {
        const auto found = std::find_if(boxes.begin(), boxes.end(), matches);
        if (!trackBegin || found == boxes.end()) {
            throw std::invalid_argument("the file has no video track with media data to double");
        }
        return *found;
    };
    const Mp4Box track = boxWhere([&](const Mp4Box& box) { return box.begin == trackBegin; });
    const Mp4Box movieHeader = boxWhere([](const Mp4Box& box) { return box.type == "mvhd"; });
    const Mp4Box media = boxWhere([](const Mp4Box& box) { return box.type == "mdat"; });
    const std::uint64_t trackId = readBigEndian(file, movieHeader.end() - 4, 4);
    writeBigEndian(file, movieHeader.end() - 4, 4, trackId + 1);

    FileBytes copy(file.begin() + static_cast<std::ptrdiff_t>(track.begin),
                   file.begin() + static_cast<std::ptrdiff_t>(track.end()));
    const std::size_t copiedMediaBegin = file.size() + copy.size() + kBoxHeaderBytes;
    moveChunkOffsets(copy, mp4Boxes(copy), 0,
                     static_cast<std::int64_t>(copiedMediaBegin) - static_cast<std::int64_t>(media.payload()));
    FileBytes copiedMedia;
    appendBigEndian(copiedMedia, 4, kBoxHeaderBytes + media.end() - media.payload());
    copiedMedia.insert(copiedMedia.end(), {'m', 'd', 'a', 't'});
    copiedMedia.insert(copiedMedia.end(), file.begin() + static_cast<std::ptrdiff_t>(media.payload()),
                       file.begin() + static_cast<std::ptrdiff_t>(media.end()));

    file = withBytesReplaced(std::move(file), track.begin, 0, copy);
    file.insert(file.end(), copiedMedia.begin(), copiedMedia.end());
    const Mp4Box copiedHeader = onlyBox(file, "tkhd");
    const std::size_t timeBytes = file.at(copiedHeader.payload()) == 1 ? 8 : 4;
    writeBigEndian(file, copiedHeader.payload() + kFullBoxFieldBytes + 2 * timeBytes, 4, trackId);
    return file;
}

FileBytes withEndUnitAfterVps(FileBytes stream, std::size_t vps, std::uint8_t endNalUnitType)
{
    const AnnexBNalUnit unit = nthNalUnit(stream, vps, [](std::uint32_t type) { return type == VPS_NUT; });
    const std::array<std::uint8_t, 6> endUnit{0x00, 0x00, 0x01, static_cast<std::uint8_t>(endNalUnitType << 1U), 0x01};
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(unit.end), endUnit.begin(), endUnit.begin() + 5);
    return stream;
}

FileBytes withEndsOfSequenceAtIrapSamples(FileBytes file, EndOfSequencePlace place)
{
    file = withOneSamplePerChunk(std::move(file));
    const std::size_t lengthBytes = nalUnitLengthBytes(file);
    FileBytes endOfSequence;
    appendBigEndian(endOfSequence, lengthBytes, 2);
    endOfSequence.insert(endOfSequence.end(), {static_cast<std::uint8_t>(EOS_NUT << 1U), 1});
    const std::vector<std::uint64_t> offsets = mp4SampleOffsets(file);
    const std::vector<std::uint32_t> sizes = mp4SampleSizes(file);
    // From the last sample back, so that the samples before keep their places.
    for (std::size_t sample = offsets.size(); sample-- > 1;) {
        const std::vector<SampleNalUnit> units =
            sampleNalUnits(file, static_cast<std::size_t>(offsets[sample]), sizes[sample], lengthBytes);
        if (!beginsIrapPicture(units)) {
            continue;
        }
        const std::size_t grown = place == EndOfSequencePlace::EndOfSampleBefore ? sample - 1 : sample;
        const std::size_t at = place == EndOfSequencePlace::EndOfSampleBefore
                                   ? static_cast<std::size_t>(offsets[grown] + sizes[grown])
                                   : units.front().end;
        file = withBytesInsertedBehind(std::move(file), at, endOfSequence);
        file =
            withMp4SampleSize(std::move(file), grown, sizes[grown] + static_cast<std::uint32_t>(endOfSequence.size()));
    }
    return file;
}

FileBytes withFirstSliceFlagCleared(FileBytes stream, std::size_t picture)
{
    stream.at(nthPictureStart(stream, picture).header + kFirstSliceFlagByte) &= 0x7FU;
    return stream;
}

FileBytes withUnitBeforeLaterSliceSegment(FileBytes stream, std::size_t picture, std::uint8_t nalUnitType,
                                          std::size_t laterSliceSegment)
{
    return withUnitsBeforeLaterSliceSegment(std::move(stream), picture, {delimiterOrEndUnit(nalUnitType)},
                                            laterSliceSegment);
}

FileBytes withPrefixSeiAndEndBeforeLaterSliceSegment(FileBytes stream, std::size_t picture)
{
    const NalUnitHeader header = headerOf(stream, nthPictureStart(stream, picture));
    return withUnitsBeforeLaterSliceSegment(std::move(stream), picture,
                                            {prefixSeiLike(header), delimiterOrEndUnit(EOS_NUT)});
}

FileBytes withEndOfSequenceBeforePicture(FileBytes stream, std::size_t picture)
{
    const std::size_t at = accessUnitBegin(stream, nthPictureStart(stream, picture));
    const FileBytes end = delimiterOrEndUnit(EOS_NUT);
    FileBytes inserted{0x00, 0x00, 0x01};
    inserted.insert(inserted.end(), end.begin(), end.end());
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return stream;
}

std::size_t firstTrailingPictureFrom(std::span<const std::uint8_t> stream, std::size_t from)
{
    for (std::size_t picture = from;; ++picture) {
        if (!isIrap(nthPictureStart(stream, picture).type)) {
            return picture;
        }
    }
}

namespace {

bool clearedHeaderReads(ClearedHeaderReading reading, bool parsed, bool givesPoc)
{
    switch (reading) {
    case ClearedHeaderReading::BreaksBeforeItsPoc:
        return !parsed && !givesPoc;
    case ClearedHeaderReading::GivesItsPoc:
        return givesPoc;
    case ClearedHeaderReading::BreaksAfterItsPoc:
        return !parsed && givesPoc;
    }
    return false;
}

} // namespace

std::size_t pictureWhoseClearedHeader(std::span<const std::uint8_t> stream, std::size_t from,
                                      ClearedHeaderReading reading)
{
    for (std::size_t picture = std::max<std::size_t>(from, 1);; ++picture) {
        const AnnexBNalUnit start = nthPictureStart(stream, picture);
        if (start.type != nthPictureStart(stream, picture - 1).type) {
            continue;
        }
        const SliceHeaderParse parse =
            sliceHeaderAt(withFirstSliceFlagCleared(FileBytes(stream.begin(), stream.end()), picture), start.header);
        const bool givesPoc = (parse.header.signaled & (std::uint64_t{1} << kSlicePicOrderCntLsb)) != 0;
        if (clearedHeaderReads(reading, parse.parsed, givesPoc)) {
            return picture;
        }
    }
}

FileBytes withoutFirstSps(FileBytes stream)
{
    return withoutFirstUnit(std::move(stream), [](std::uint32_t type) { return type == SPS_NUT; });
}

FileBytes withoutFirstPps(FileBytes stream)
{
    return withoutFirstUnit(std::move(stream), [](std::uint32_t type) { return type == PPS_NUT; });
}

FileBytes withUnitsRepeatedBetweenSliceSegments(FileBytes stream, bool prefixSei)
{
    std::optional<NalUnitSpan> pps;
    std::optional<NalUnitSpan> sei;
    const auto bytesOf = [&stream](const NalUnitSpan& nal) {
        return FileBytes(stream.begin() + static_cast<std::ptrdiff_t>(nal.offset),
                         stream.begin() + static_cast<std::ptrdiff_t>(nal.offset + nal.size));
    };
    return withUnitsInserted(stream, [&](const NalUnitSpan& nal, bool laterSliceSegment) {
        const std::uint32_t type = (stream.at(nal.offset) >> 1U) & 0x3FU;
        std::vector<FileBytes> repeats;
        if (type == PPS_NUT) {
            pps = nal;
        } else if (type == PREFIX_SEI_NUT) {
            sei = nal;
        } else if (laterSliceSegment) {
            if (pps) {
                repeats.push_back(bytesOf(*pps));
            }
            if (prefixSei && sei) {
                repeats.push_back(bytesOf(*sei));
            }
        }
        return repeats;
    });
}

FileBytes withTemporalIdPlusOneZero(FileBytes stream, std::size_t picture)
{
    stream.at(nthPictureStart(stream, picture).header + 1) &= 0xF8U;
    return stream;
}

std::vector<DamagedCopy> damagedCopies()
{
    return {
        {"ZeroSizeSample", "main_420_8bit_gop8.mp4", DamageKind::ZeroSizeSample, true},
        {"SampleSizeReadError", "main_420_8bit_gop8_fragmented.mp4", DamageKind::SampleSizeReadError, true},
        {"OverlappingSamples", "main_420_8bit_gop8.mp4", DamageKind::OverlappingSamples, false},
        {"HugeSample", "main_420_8bit_gop8.mp4", DamageKind::HugeSample, true},
        {"ShortHvcC", "main_420_8bit_gop8.mp4", DamageKind::ShortHvcC, false},
        {"EndOfSequenceAfterVps", "main_420_8bit_gop8.hevc", DamageKind::EndOfSequenceAfterVps, false},
        {"EndOfBitstreamAfterVps", "main_420_8bit_gop8.hevc", DamageKind::EndOfBitstreamAfterVps, false},
        {"ReferenceEndOfSequenceAfterVps", "s12_ai_pcm_loop_filter_disabled.bit", DamageKind::EndOfSequenceAfterVps,
         false},
        {"FirstSliceFlagCleared", "main_420_8bit_gop8.hevc", DamageKind::FirstSliceFlagCleared, true, 1,
         kDamagedSample},
        // Its RASL pictures refer to the CRA picture lost: only the picture before it is FFmpeg's.
        {"CraFirstSliceFlagCleared", "s01_ra_gop8_cra_rasl_vui.bit", DamageKind::CraFirstSliceFlagCleared, true, 1, 1},
        {"TemporalIdPlusOneZero", "main_420_8bit_gop8.hevc", DamageKind::TemporalIdPlusOneZero, true},
        {"DelimiterInsidePicture", "wavefront_slices.hevc", DamageKind::DelimiterInsidePicture, true},
        // Each cut in a packet of its own: two records of the stream, one picture incomplete.
        {"TwoDelimitersInsidePicture", "wavefront_slices.hevc", DamageKind::TwoDelimitersInsidePicture, true},
        {"EndOfSequenceInsidePicture", "s08_ra_slices_bytes_wpp_dependent.bit", DamageKind::EndOfSequenceInsidePicture,
         true},
        {"PictureStartClearedBehindPrefixSei", "lowdelay_sei_per_picture.hevc", DamageKind::FirstSliceFlagCleared, true,
         1, kDamagedSample},
        {"FirstSpsMissing", "lowdelay_sei_per_picture.hevc", DamageKind::FirstSpsMissing, false},
        // FFmpeg's packets join the picture after the cut slice segments to them, and lose both.
        {"FirstPpsMissingBeforeAChange", "wavefront_slices.hevc", DamageKind::FirstPpsMissingBeforeAChange, true, 1, 0},
        {"SmallerSampleSize", "main_420_8bit_gop8.mp4", DamageKind::SmallerSampleSize, true},
        {"EndOfSequenceBeforeTrailingPicture", "main_420_8bit_gop8.hevc", DamageKind::EndOfSequenceBeforeTrailingPicture,
         true},
        {"ReferenceEndOfSequenceBeforeTrailingPicture", "s01_ra_gop8_cra_rasl_vui.bit",
         DamageKind::EndOfSequenceBeforeTrailingPicture, true},
        {"PrefixSeiThenEndInsidePicture", "wavefront_slices.hevc", DamageKind::PrefixSeiThenEndInsidePicture, true},
        {"ReferencePrefixSeiThenEndInsidePicture", "s08_ra_slices_bytes_wpp_dependent.bit",
         DamageKind::PrefixSeiThenEndInsidePicture, true},
        // FFmpeg's packets join the lost picture's slice segment to the picture before, and lose both.
        {"FirstSliceFlagClearedHeaderBreaksBeforePoc", "main_420_8bit_gop8.hevc",
         DamageKind::FirstSliceFlagClearedHeaderBreaksBeforePoc, true, 1, 5},
        {"FirstSliceLostAfterPpsUpdate", "main_420_8bit_gop8.hevc", DamageKind::FirstSliceLostAfterPpsUpdate, true, 1,
         9},
        {"EndOfBitstreamBehindSeiInsidePictureBeforeCra", "open_gop_slices.hevc",
         DamageKind::EndOfBitstreamBehindSeiInsidePictureBeforeCra, true},
        {"SeiThenEndInsidePictureBeforeCra", "open_gop_slices.hevc", DamageKind::SeiThenEndInsidePictureBeforeCra, true},
        {"EndInsidePictureBeforeCra", "open_gop_slices.hevc", DamageKind::EndInsidePictureBeforeCra, true},
        {"SmallerSampleSizes", "bpyramid_420_8bit.mp4", DamageKind::SmallerSampleSizes, true},
        {"SamplesShorterThanALengthField", "bpyramid_420_8bit.mp4", DamageKind::SamplesShorterThanALengthField, true},
        // FFmpeg's packets join the lost picture's slice segment to the picture before, and lose both.
        {"FirstSliceFlagClearedHeaderBreaksAfterPoc", "main_420_8bit_gop8.hevc",
         DamageKind::FirstSliceFlagClearedHeaderBreaksAfterPoc, true, 1, 7},
        {"ReferencePictureAlignmentBitCleared", "main_420_8bit_gop8.hevc",
         DamageKind::ReferencePictureAlignmentBitCleared, false},
        {"NothingDecodes", "main_420_8bit_gop8.mp4", DamageKind::NothingDecodes, true},
        // A clip whose first sample FFmpeg decodes without its successors.
        {"ZeroSamplesPerChunk", "bpyramid_420_8bit.mp4", DamageKind::ZeroSamplesPerChunk, true},
        // No damage of the track opened: the track passed over is a caution, no error.
        {"FirstOfTwoTracksEmpty", "main_420_8bit_gop8.mp4", DamageKind::FirstOfTwoTracksEmpty, false, 0,
         std::numeric_limits<std::size_t>::max(), 1},
    };
}

std::vector<LegalSliceVariant> legalSliceVariants()
{
    return {
        {"PpsAndSeiRepeated", "wavefront_slices.hevc",
         [](FileBytes stream) { return withUnitsRepeatedBetweenSliceSegments(std::move(stream), true); }},
        {"PpsOfAnotherId", "wavefront_slices.hevc",
         [](FileBytes stream) { return withPpsBetweenSliceSegments(stream, PpsBetweenSlices::OfAnotherId); }},
        {"HeaderExtensionOfOneByte", "wavefront_slices.hevc",
         [](FileBytes stream) { return withSliceHeaderExtensions(stream, 1); }},
        {"HeaderExtensionOf60Bytes", "wavefront_slices.hevc",
         [](FileBytes stream) { return withSliceHeaderExtensions(stream, 60); }},
        {"HeaderExtensionOf256Bytes", "wavefront_slices.hevc",
         [](FileBytes stream) { return withSliceHeaderExtensions(stream, kMaxSliceHeaderExtensionLength); }},
        // Wavefronts down a picture 256 CTU rows tall in two slices, each later slice segment's 127
        // entry points written in 32 bits: headers of over 500 bytes.
        {"ManyEntryPoints", "entry_points_tall.hevc",
         [](FileBytes stream) { return withEntryPointOffsetsOf32Bits(stream); }},
    };
}

std::filesystem::path writeLegalSliceVariant(const LegalSliceVariant& variant,
                                             const std::filesystem::path& mediaDirectory,
                                             const std::filesystem::path& directory)
{
    const std::filesystem::path target = directory / (std::string(variant.name) + ".hevc");
    writeFileBytes(variant.make(readFileBytes(mediaDirectory / variant.clip)), target);
    return target;
}

std::vector<RandomAccessVariant> randomAccessVariants()
{
    // The pictures of wavefront_slices.hevc: the second time, the one after its IDR picture is
    // this one in decoding order.
    constexpr std::size_t kWavefrontSlicesPictures = 8;
    constexpr std::size_t kCutPicture = kWavefrontSlicesPictures + 1;
    const auto ppsChanged = [](FileBytes twice) {
        return withPpsBetweenSliceSegments(twice, PpsBetweenSlices::Changed, kCutPicture);
    };
    std::vector<RandomAccessVariant> variants;
    for (const LegalSliceVariant& legal : legalSliceVariants()) {
        variants.push_back({legal.name, legal.clip, legal.make, std::nullopt});
    }
    variants.push_back({"PpsChanged", "wavefront_slices.hevc", ppsChanged, kCutPicture});
    variants.push_back({"PpsChangedInMp4", "wavefront_slices.hevc", ppsChanged, kCutPicture, true});
    return variants;
}

std::filesystem::path writeRandomAccessVariant(const RandomAccessVariant& variant,
                                               const std::filesystem::path& mediaDirectory,
                                               const std::filesystem::path& directory)
{
    const std::filesystem::path stream = directory / (std::string(variant.name) + ".hevc");
    writeFileBytes(variant.make(twiceWithParameterSetsOnce(readFileBytes(mediaDirectory / variant.clip))), stream);
    if (!variant.inMp4) {
        return stream;
    }
    const std::filesystem::path file = directory / (std::string(variant.name) + ".mp4");
    if (!writeMp4Copy(stream, file)) {
        throw std::runtime_error("ffmpeg could not mux " + stream.string());
    }
    writeFileBytes(withPicturesWholeInTheirSamples(readFileBytes(file)), file);
    return file;
}

std::string ffmpegVideoMap(const DamagedCopy& copy)
{
    return "0:v:" + std::to_string(copy.openedVideoTrack);
}

std::optional<std::size_t> expectedPictureCount(const DamagedCopy& copy, const std::filesystem::path& path)
{
    const std::optional<std::size_t> ffmpegPictures = ffmpegOneThreadPictureCount(path, copy.openedVideoTrack);
    if (!ffmpegPictures) {
        return std::nullopt;
    }
    return *ffmpegPictures + copy.intactPicturesFfmpegLoses;
}

std::size_t picturesAlikeWithFfmpeg(const DamagedCopy& copy, std::size_t ffmpegPictures)
{
    return std::min(ffmpegPictures, copy.picturesBeforeTheDamage);
}

std::filesystem::path writeDamagedCopy(const DamagedCopy& copy, const std::filesystem::path& mediaDirectory,
                                       const std::filesystem::path& directory)
{
    std::filesystem::path source = mediaDirectory / copy.clip;
    // The reference streams are kept apart from the generated ones.
    if (source.extension() == kReferenceStreamExtension) {
        source = std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm" / copy.clip;
    }
    const std::filesystem::path target = directory / (std::string(copy.name) + openableExtension(source).string());
    writeFileBytes(damaged(readFileBytes(source), copy.kind), target);
    return target;
}

} // namespace vexilo::hevc::test
