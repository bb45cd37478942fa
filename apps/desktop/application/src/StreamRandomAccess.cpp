/*
 * Builds a random-access index of an HEVC stream's pictures from its analysis, and from that index
 * the point a restarted decode can begin at for a given picture. makeRandomAccessIndex walks the
 * base-layer NAL units that have reliable byte spans, in file order. It records every parameter
 * set with a key taken from its content, notes where each access unit opens, and appends one
 * picture for each slice segment that begins a picture. Pictures that came in packets the decoder
 * refused are kept apart. structureStartFor looks up the target's display index in that index,
 * then gathers what the restart needs: the start offsets, the counts of earlier pictures, slices
 * and units, the POC, and the parameter-set spans.
 */
#include "vexilo/application/StreamRandomAccess.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace vexilo::application {
namespace {

using analysis::NalUnitInfo;
using analysis::StableId;

// NAL unit types 0 to 31 are slice (VCL) units; makeRandomAccessIndex treats any type above this
// as a non-slice unit.
constexpr std::uint8_t kLastVclType = 31;
// The worker's record of a packet its decoder refused, and where the packet began ("-1" when unknown).
constexpr std::string_view kPacketRejectedCode = "analyzer.packet_rejected";
// The offset follows this field name in the error's detail. A detail of "byteOffset=-1" does not
// parse as unsigned, so that error adds no offset.
constexpr std::string_view kByteOffsetField = "byteOffset=";
// H.265 7.4.2.4.4: the NAL unit types that may open an access unit ahead of its first slice.
constexpr std::uint8_t kVps = 32;
constexpr std::uint8_t kAccessUnitDelimiter = 35;
constexpr std::uint8_t kPrefixSei = 39;
// Types 41 to 44 are reserved and 48 to 55 unspecified; both ranges count as units that may open
// an access unit.
constexpr std::uint8_t kFirstReservedPrefix = 41;
constexpr std::uint8_t kLastReservedPrefix = 44;
constexpr std::uint8_t kFirstUnspecifiedPrefix = 48;
constexpr std::uint8_t kLastUnspecifiedPrefix = 55;

// True for types 32 to 35, 39, 41 to 44 and 48 to 55. For example, a VPS (32) or a delimiter (35)
// opens an access unit, but a suffix SEI (40) does not.
bool opensAccessUnit(std::uint8_t type)
{
    return (type >= kVps && type <= kAccessUnitDelimiter) || type == kPrefixSei ||
           (type >= kFirstReservedPrefix && type <= kLastReservedPrefix) ||
           (type >= kFirstUnspecifiedPrefix && type <= kLastUnspecifiedPrefix);
}

bool isBaseLayer(const NalUnitInfo& nal)
{
    // A unit with no layer id counts as layer 0.
    return nal.layerId.value_or(0) == 0;
}

bool isParameterSet(const NalUnitInfo& nal)
{
    using analysis::NalUnitKind;
    return nal.kind == NalUnitKind::Vps || nal.kind == NalUnitKind::Sps || nal.kind == NalUnitKind::Pps;
}

// The units the decoder is fed, where they lie in the file, in stream order.
std::vector<const NalUnitInfo*> locatedUnits(const analysis::StreamAnalysis& stream)
{
    std::vector<const NalUnitInfo*> units;
    units.reserve(stream.nalUnits.size());
    for (const NalUnitInfo& nal : stream.nalUnits) {
        // Units without a reliable span or a type, and units of higher layers, are skipped. The
        // stable sort keeps stream order among units with equal offsets.
        if (nal.byteSpanReliable && nal.nalUnitType && isBaseLayer(nal)) {
            units.push_back(&nal);
        }
    }
    std::stable_sort(units.begin(), units.end(),
                     [](const NalUnitInfo* a, const NalUnitInfo* b) { return a->byteOffset < b->byteOffset; });
    return units;
}

// The slice segments that begin a picture, by their NAL unit. The worker's observer was told the
// slice segments the reading of the stream's pictures left out and put them on no picture, so a
// slice record's flag says where that reading began a decoded picture (one whose first slice
// segment FFmpeg refuses has no record).
std::unordered_map<StableId, bool, analysis::StableIdHash> firstSegmentFlags(const analysis::StreamAnalysis& stream)
{
    std::unordered_map<StableId, bool, analysis::StableIdHash> flags;
    flags.reserve(stream.slices.size());
    for (const analysis::SliceInfo& slice : stream.slices) {
        if (slice.firstSliceSegmentInPic) {
            // Only slices that carry the flag get an entry; emplace keeps the first flag seen for
            // a unit. A slice unit with no entry falls back to the picture-id test in
            // makeRandomAccessIndex.
            flags.emplace(slice.parentNalUnitId, *slice.firstSliceSegmentInPic);
        }
    }
    return flags;
}

std::unordered_map<std::uint64_t, std::int64_t> displayIndexesByDecodeIdentity(const analysis::StreamAnalysis& stream)
{
    std::unordered_map<std::uint64_t, std::int64_t> shown;
    shown.reserve(stream.pictures.size());
    for (const analysis::PictureAnalysisSummary& picture : stream.pictures) {
        // Pictures missing either the decode identity or the display index are left out, so
        // lookups for them find nothing.
        if (picture.pictureId && picture.displayIndex) {
            shown.emplace(*picture.pictureId, *picture.displayIndex);
        }
    }
    return shown;
}

std::uint64_t startOf(const NalUnitInfo& nal)
{
    // Backs up over the start code to where the unit's bytes begin, clamped at 0. Offset 10 with a
    // 4-byte start code gives 6; offset 2 with 4 gives 0.
    return nal.byteOffset - std::min<std::uint64_t>(nal.startCodeLength.value_or(0), nal.byteOffset);
}

const analysis::PictureAnalysisSummary* pictureWithIdentity(const analysis::StreamAnalysis& stream,
                                                             std::uint64_t decodePictureId)
{
    const auto found = std::find_if(stream.pictures.begin(), stream.pictures.end(),
                                    [decodePictureId](const analysis::PictureAnalysisSummary& picture) {
                                        return picture.pictureId == decodePictureId;
                                    });
    return found == stream.pictures.end() ? nullptr : &*found;
}

const NalUnitInfo* unitAt(const analysis::StreamAnalysis& stream, std::uint64_t byteOffset)
{
    const auto found = std::find_if(stream.nalUnits.begin(), stream.nalUnits.end(), [byteOffset](const NalUnitInfo& nal) {
        // Only a unit whose payload offset matches exactly counts; the start-code offset does not.
        return nal.byteSpanReliable && nal.byteOffset == byteOffset;
    });
    return found == stream.nalUnits.end() ? nullptr : &*found;
}

// Every unit the packets before the offset carried, as the observer counted them.
std::uint64_t unitsBefore(const analysis::StreamAnalysis& stream, std::uint64_t offset)
{
    return static_cast<std::uint64_t>(std::count_if(stream.nalUnits.begin(), stream.nalUnits.end(),
                                                    [offset](const NalUnitInfo& nal) {
                                                        return nal.byteSpanReliable && nal.byteOffset < offset;
                                                    }));
}

std::uint64_t slicesBefore(const analysis::StreamAnalysis& stream, std::uint64_t offset)
{
    // Maps each reliably located unit to its offset so that a slice can be placed by its parent
    // unit. A slice whose parent is not in the map is not counted.
    std::unordered_map<StableId, std::uint64_t, analysis::StableIdHash> offsets;
    offsets.reserve(stream.nalUnits.size());
    for (const NalUnitInfo& nal : stream.nalUnits) {
        if (nal.byteSpanReliable) {
            offsets.emplace(nal.id, nal.byteOffset);
        }
    }
    return static_cast<std::uint64_t>(
        std::count_if(stream.slices.begin(), stream.slices.end(), [&](const analysis::SliceInfo& slice) {
            const auto nal = offsets.find(slice.parentNalUnitId);
            return nal != offsets.end() && nal->second < offset;
        }));
}

// The packets the worker's decoder refused as damaged, where they begin in the file, as its
// analysis records them; asked in file order, picture by picture.
class RefusedPackets {
public:
    explicit RefusedPackets(const analysis::StreamAnalysis& stream)
    {
        for (const analysis::AnalysisErrorInfo& error : stream.errors) {
            if (const std::optional<std::uint64_t> offset = refusedPacketOffset(error)) {
                offsets_.push_back(*offset);
            }
        }
        // The offsets are sorted so that holdsPictureAt can walk them once, only moving forward.
        std::sort(offsets_.begin(), offsets_.end());
        next_ = offsets_.begin();
    }

    // Whether the picture whose first slice segment lies at `firstSliceOffset` came in a refused
    // packet: one that begins after the previous picture's first slice segment and not after its own.
    bool holdsPictureAt(std::uint64_t firstSliceOffset)
    {
        bool holds = false;
        // Consumes every refused offset up to this picture's first slice. With offsets {100, 250},
        // a picture at 120 consumes 100 (true), one at 300 consumes 250 (true), and one at 400
        // finds none (false). Calls must come in rising offset order.
        for (; next_ != offsets_.end() && *next_ <= firstSliceOffset; ++next_) {
            holds = true;
        }
        return holds;
    }

private:
    static std::optional<std::uint64_t> refusedPacketOffset(const analysis::AnalysisErrorInfo& error)
    {
        const std::size_t field = error.detail.find(kByteOffsetField);
        // Only errors with the rejected-packet code and a byteOffset field give an offset.
        if (error.code != kPacketRejectedCode || field == std::string::npos) {
            return std::nullopt;
        }
        std::uint64_t offset = 0;
        const char* first = error.detail.data() + field + kByteOffsetField.size();
        // from_chars stops at the first non-digit, so "byteOffset=512; x" yields 512. A leading
        // sign or no digits at all fails.
        const auto parsed = std::from_chars(first, error.detail.data() + error.detail.size(), offset);
        return parsed.ec == std::errc{} ? std::optional(offset) : std::nullopt;
    }

    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t>::const_iterator next_;
};

// Whether the whole run decoded the RASL pictures of the random-access picture (it did unless
// that picture began a coded video sequence there too).
bool raslPicturesWereDecoded(const media::RandomAccessIndex& index, std::size_t randomAccessPosition)
{
    // Scans the pictures after the random-access one, up to the next random-access picture. One
    // RASL picture there with a display index is enough.
    for (std::size_t i = randomAccessPosition + 1;
         i < index.size() && !media::isRandomAccessPicture(index.at(i).nalUnitType); ++i) {
        if (media::isRaslPicture(index.at(i).nalUnitType) && index.at(i).displayIndex) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<protocol::StructureStart> structureStartFor(const analysis::StreamAnalysis& stream,
                                                          const media::RandomAccessIndex& index,
                                                          std::uint64_t decodePictureId)
{
    const analysis::PictureAnalysisSummary* target = pictureWithIdentity(stream, decodePictureId);
    const std::optional<media::RandomAccessStart> start =
        target != nullptr && target->displayIndex ? index.startFor(*target->displayIndex) : std::nullopt;
    // No start is given when the index has none, when the start is the very first decoded picture,
    // or when there is no first output display index.
    if (!start || start->decodePosition == 0 || !start->firstOutputDisplayIndex) {
        return std::nullopt;
    }
    const NalUnitInfo* firstSlice = unitAt(stream, start->picture.firstSliceOffset);
    const analysis::PictureAnalysisSummary* randomAccess =
        firstSlice != nullptr && firstSlice->pictureId ? pictureWithIdentity(stream, *firstSlice->pictureId) : nullptr;
    // A random-access picture without a POC, or a decode identity of 0, also gives no start;
    // below, picturesBefore subtracts 1 from that identity.
    if (randomAccess == nullptr || !randomAccess->poc || *firstSlice->pictureId == 0) {
        return std::nullopt;
    }
    protocol::StructureStart taken;
    taken.accessUnitOffset = start->picture.accessUnitOffset;
    taken.firstSliceOffset = start->picture.firstSliceOffset;
    // The decode identity is taken as one more than the number of earlier pictures: identity 5
    // gives 4.
    taken.picturesBefore = *firstSlice->pictureId - 1;
    // Slices are counted before the first slice's offset, but units before the access unit's
    // opening. So parameter sets and delimiters ahead of the first slice fall on the later side.
    taken.slicesBefore = slicesBefore(stream, taken.firstSliceOffset);
    taken.nalUnitsBefore = unitsBefore(stream, taken.accessUnitOffset);
    taken.picOrderCnt = *randomAccess->poc;
    taken.firstDisplayIndex = *start->firstOutputDisplayIndex;
    taken.skippedPicturesTakeIdentities = raslPicturesWereDecoded(index, start->decodePosition);
    for (const ffmpeg::FileSpan& span : start->parameterSets) {
        taken.parameterSets.push_back({span.offset, span.size});
    }
    return taken;
}

std::shared_ptr<const media::RandomAccessIndex> makeRandomAccessIndex(const analysis::StreamAnalysis& stream)
{
    auto index = std::make_shared<media::RandomAccessIndex>();
    const auto firstSegments = firstSegmentFlags(stream);
    const auto shown = displayIndexesByDecodeIdentity(stream);
    // The content key passed with each parameter set is std::hash of the unit's content-hash
    // string.
    const std::hash<std::string> contentKey;
    RefusedPackets refused(stream);
    // The start of the first non-slice unit that may open the current access unit; it is cleared
    // after each slice.
    std::optional<std::uint64_t> accessUnitOpening;
    std::optional<std::uint64_t> previousPicture;
    bool previousWasSlice = false;
    for (const NalUnitInfo* nal : locatedUnits(stream)) {
        const std::uint8_t type = *nal->nalUnitType;
        if (isParameterSet(*nal)) {
            // Parameter sets are filed before the type check below, so they can also open the
            // access unit.
            index->appendParameterSet({nal->byteOffset, nal->byteSize}, contentKey(nal->contentHash));
        }
        if (type > kLastVclType) {
            // Only the first opener since the last slice counts. A delimiter, then a VPS, then an
            // SPS ahead of a slice give the delimiter's start.
            if (opensAccessUnit(type) && !accessUnitOpening) {
                accessUnitOpening = startOf(*nal);
            }
            continue;
        }
        const auto flag = firstSegments.find(nal->id);
        // Without a flag, a slice begins a picture when it is the first slice met, when it has no
        // picture id, or when its picture id differs from the previous slice's.
        const bool beginsPicture = flag != firstSegments.end()
                                       ? flag->second
                                       : !previousWasSlice || !nal->pictureId || nal->pictureId != previousPicture;
        if (beginsPicture) {
            media::IndexedPicture picture;
            picture.firstSliceOffset = nal->byteOffset;
            // Falls back to the slice's own start when no opener came before it.
            picture.accessUnitOffset = accessUnitOpening.value_or(startOf(*nal));
            picture.nalUnitType = type;
            if (const auto display = nal->pictureId ? shown.find(*nal->pictureId) : shown.end(); display != shown.end()) {
                picture.displayIndex = display->second;
            }
            // A picture whose first slice lies in a refused packet goes in a separate list, apart
            // from the decodable pictures.
            if (refused.holdsPictureAt(nal->byteOffset)) {
                index->appendRefusedPicture(picture);
            } else {
                index->appendPicture(picture);
            }
        }
        previousPicture = nal->pictureId;
        previousWasSlice = true;
        accessUnitOpening.reset();
    }
    return index;
}

}  // namespace vexilo::application
