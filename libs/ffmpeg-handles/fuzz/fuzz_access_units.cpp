// Cuts arbitrary bytes, demuxed in packets of arbitrary sizes, into access units: every byte
// comes out once and in order, each access unit at the file position of its first byte, none
// larger than the largest access unit unless one demuxed packet alone is, every cut where a NAL
// unit begins or a packet ends. Where no access unit can reach the largest size, the cuts fall
// exactly where H.265 7.4.2.4.4 puts them among the NAL units the syntax library reads in the
// whole stream at once (its split and its first_slice_segment_in_pic_flag), and where damage
// cuts a picture (a delimiter or an end of sequence inside it, a slice segment whose header
// cannot be its own), and each access unit is a key packet where its first
// base-layer slice segment is an IRAP picture's, with the timestamp of the packet that slice
// segment begins in. The decoder's copy of each access unit holds nothing but the stream's NAL
// units, each once, but the slice segments the reading left out; every slice segment of a
// picture stands in the copy that holds the picture, in the stream's order, and in no other.
#include "AccessUnitAssembler.h"
#include "PictureOfSliceSegments.h"
#include "vexilo/ffmpeg_handles/DecoderPacket.h"

#include "nal_unit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using vexilo::ffmpeg::AccessUnitAssembler;
using vexilo::ffmpeg::DecoderPacket;
using vexilo::ffmpeg::DecoderPackets;
using vexilo::ffmpeg::NalFraming;
using vexilo::ffmpeg::NalUnitsOfPacket;
using vexilo::ffmpeg::PacketPtr;
using vexilo::ffmpeg::splitPacket;
namespace hevc = vexilo::hevc;

constexpr std::size_t kMostPacketBytes = 512;
constexpr std::uint64_t kSmallestLimit = 8;
constexpr std::uint64_t kLargestLimit = 4096;
constexpr std::uint64_t kStartCodePrefixBytes = 3;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A NAL unit of the whole stream as the syntax library reads it, its header as FFmpeg's parser
// reads it (valid or not).
struct StreamNalUnit {
    std::uint64_t begin = 0; // its start_code_prefix_one_3bytes
    std::uint64_t end = 0;   // one past its last byte
    std::optional<hevc::NalUnitHeader> header;
    bool validHeader = false;
    bool firstSliceSegmentInPic = false;

    [[nodiscard]] bool baseLayer() const { return header && header->nuh_layer_id == 0; }
    [[nodiscard]] bool isVcl() const { return header && hevc::isVcl(header->nal_unit_type); }
    [[nodiscard]] bool isBaseLayerVcl() const { return isVcl() && baseLayer(); }
    [[nodiscard]] bool isBaseLayer(std::uint32_t type) const { return baseLayer() && header->nal_unit_type == type; }
    [[nodiscard]] bool isFirstBlPicNalUnit() const { return isBaseLayerVcl() && firstSliceSegmentInPic; }
    [[nodiscard]] bool isEnding() const { return isBaseLayer(hevc::EOS_NUT) || isBaseLayer(hevc::EOB_NUT); }
    [[nodiscard]] bool mayLeadAccessUnit() const
    {
        return baseLayer() && hevc::mayLeadAccessUnit(header->nal_unit_type);
    }
};

std::vector<StreamNalUnit> nalUnitsOf(std::span<const std::uint8_t> stream)
{
    std::vector<StreamNalUnit> units;
    for (const hevc::NalUnitSpan& span : hevc::splitAnnexB(stream)) {
        const auto nal = stream.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size));
        StreamNalUnit unit{span.offset - kStartCodePrefixBytes, span.offset + span.size, hevc::nalUnitHeaderFields(nal),
                           hevc::parseNalUnitHeader(nal).has_value()};
        unit.firstSliceSegmentInPic = unit.isVcl() && hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
        units.push_back(unit);
    }
    return units;
}

// The units of one access unit read so far, from `begin` up to `end`.
struct AccessUnitSoFar {
    const std::vector<StreamNalUnit>& units;
    std::size_t begin = 0;
    std::size_t end = 0;

    [[nodiscard]] bool holds(bool (StreamNalUnit::*what)() const) const
    {
        return std::any_of(units.begin() + static_cast<std::ptrdiff_t>(begin),
                           units.begin() + static_cast<std::ptrdiff_t>(end),
                           [what](const StreamNalUnit& unit) { return (unit.*what)(); });
    }
    // The access unit holds a picture's first slice segment.
    [[nodiscard]] bool pictureBegun() const { return holds(&StreamNalUnit::isFirstBlPicNalUnit); }
    // It holds slice segments of the base layer: a picture's, or what was cut off one.
    [[nodiscard]] bool slicesBegun() const { return holds(&StreamNalUnit::isBaseLayerVcl); }

    // The first unit that may lead an access unit after the last VCL NAL unit, if any.
    [[nodiscard]] std::optional<std::size_t> firstLeaderAfterLastVcl() const
    {
        std::optional<std::size_t> leader;
        for (std::size_t i = begin; i < end; ++i) {
            if (units[i].isVcl()) {
                leader.reset();
            } else if (units[i].mayLeadAccessUnit() && !leader) {
                leader = i;
            }
        }
        return leader;
    }

    // The end of sequence or of bitstream that ends the access unit: the first right after its
    // slice segments, before any unit that may lead the next.
    [[nodiscard]] std::optional<std::size_t> ending() const
    {
        for (std::size_t i = begin; i < end; ++i) {
            if (units[i].isEnding() && AccessUnitSoFar{units, begin, i}.slicesBegun() &&
                !AccessUnitSoFar{units, begin, i}.firstLeaderAfterLastVcl()) {
                return i;
            }
        }
        return std::nullopt;
    }
};

// Where an access unit ended before unit `next` by its end of sequence or bitstream: nothing
// but an end of bitstream after an end of sequence follows them.
bool endedBefore(const AccessUnitSoFar& read, std::size_t next)
{
    const std::optional<std::size_t> ending = read.ending();
    if (!ending) {
        return false;
    }
    const std::size_t last = next - 1;
    const bool endOfBitstreamJoins = next == *ending + 1 && read.units[*ending].isBaseLayer(hevc::EOS_NUT) &&
                                     read.units[next].isBaseLayer(hevc::EOB_NUT);
    return last >= *ending && !endOfBitstreamJoins;
}

// The unit before which an access unit that holds slice segments ends at unit `next`: a
// firstBlPicNalUnit or an access unit delimiter ends it at the first unit after its last VCL NAL
// unit that may lead an access unit, or at itself; so does a later slice segment of a picture
// that, by its header, cannot go on that picture (`goesOn`). Nothing ends an access unit before
// it holds a slice segment.
std::optional<std::size_t> cutBefore(const AccessUnitSoFar& read, std::size_t next, bool goesOn)
{
    const StreamNalUnit& unit = read.units[next];
    if (endedBefore(read, next)) {
        return next;
    }
    if (!read.slicesBegun()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> leader = read.firstLeaderAfterLastVcl();
    if (unit.isFirstBlPicNalUnit() || unit.isBaseLayer(hevc::AUD_NUT)) {
        return leader.value_or(next);
    }
    if (unit.isBaseLayerVcl() && read.pictureBegun() && !goesOn) {
        return leader.value_or(next);
    }
    return std::nullopt;
}

// Whether each later slice segment of a picture can go on it, by its header, as the joiner reads
// the stream's parameter sets and slice segment headers in stream order; asked only where the
// access unit read so far holds its picture's first slice segment.
class SliceHeaders {
public:
    explicit SliceHeaders(std::span<const std::uint8_t> stream) : stream_(stream) {}

    bool goesOn(const StreamNalUnit& unit, const AccessUnitSoFar& read)
    {
        const auto nal = stream_.subspan(static_cast<std::size_t>(unit.begin + kStartCodePrefixBytes),
                                         static_cast<std::size_t>(unit.end - unit.begin - kStartCodePrefixBytes));
        using Pictures = vexilo::ffmpeg::PictureOfSliceSegments;
        if (unit.baseLayer() && (unit.header->nal_unit_type == hevc::VPS_NUT ||
                                 unit.header->nal_unit_type == hevc::SPS_NUT ||
                                 unit.header->nal_unit_type == hevc::PPS_NUT)) {
            pictures_.noteParameterSet(nal);
        } else if (unit.isFirstBlPicNalUnit()) {
            pictures_.beginPicture(nal.size(), Pictures::prefixOf(nal));
        } else if (unit.isBaseLayerVcl() && read.pictureBegun()) {
            return pictures_.fitOf(nal.size(), Pictures::prefixOf(nal)) == Pictures::Fit::GoesOn;
        }
        return true;
    }

private:
    std::span<const std::uint8_t> stream_;
    vexilo::ffmpeg::PictureOfSliceSegments pictures_;
};

// The indexes of the NAL units that begin an access unit, the first NAL unit of the stream
// aside. At the end of the stream, units that would lead the next access unit begin one.
std::vector<std::size_t> accessUnitBeginnings(const std::vector<StreamNalUnit>& units,
                                              std::span<const std::uint8_t> stream)
{
    std::vector<std::size_t> beginnings;
    std::size_t accessUnitBegin = 0;
    SliceHeaders headers(stream);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const AccessUnitSoFar read{units, accessUnitBegin, i};
        const bool goesOn = headers.goesOn(units[i], read);
        if (i == 0) {
            continue;
        }
        if (const std::optional<std::size_t> cut = cutBefore(read, i, goesOn)) {
            beginnings.push_back(accessUnitBegin = *cut);
        }
    }
    const AccessUnitSoFar last{units, accessUnitBegin, units.size()};
    if (const std::optional<std::size_t> leader = last.firstLeaderAfterLastVcl(); leader && last.slicesBegun()) {
        beginnings.push_back(*leader);
    }
    return beginnings;
}

struct TakenAccessUnit {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool key = false;
    std::int64_t pts = 0;
};

// The NAL units from the first that begins at or after `position`, in stream order.
std::vector<StreamNalUnit>::const_iterator firstNalUnitFrom(const std::vector<StreamNalUnit>& units,
                                                            std::uint64_t position)
{
    return std::partition_point(units.begin(), units.end(),
                                [position](const StreamNalUnit& unit) { return unit.begin < position; });
}

// The index of the packet holding the byte at `position`.
std::int64_t packetAt(const std::vector<std::uint64_t>& packetBegins, std::uint64_t position)
{
    const auto after = std::upper_bound(packetBegins.begin(), packetBegins.end(), position);
    return static_cast<std::int64_t>(after - packetBegins.begin()) - 1;
}

void checkCutsAtNalUnitsOrPacketEnds(const std::vector<TakenAccessUnit>& taken, const std::vector<StreamNalUnit>& units,
                                     const std::vector<std::uint64_t>& packetBegins)
{
    for (const TakenAccessUnit& accessUnit : taken) {
        const auto unit = firstNalUnitFrom(units, accessUnit.begin);
        const bool atNalUnit = unit != units.end() && unit->begin == accessUnit.begin;
        check(accessUnit.begin == 0 || atNalUnit ||
              std::binary_search(packetBegins.begin(), packetBegins.end(), accessUnit.begin));
    }
}

void checkCutsOfTheClause(const std::vector<TakenAccessUnit>& taken, const std::vector<StreamNalUnit>& units,
                          const std::vector<std::uint64_t>& packetBegins, std::span<const std::uint8_t> stream)
{
    const std::vector<std::size_t> beginnings = accessUnitBeginnings(units, stream);
    check(taken.size() == beginnings.size() + 1 || (taken.empty() && packetBegins.empty()));
    for (std::size_t index = 0; index < taken.size(); ++index) {
        const TakenAccessUnit& accessUnit = taken[index];
        check(index == 0 || accessUnit.begin == units[beginnings[index - 1]].begin);
        const auto end = firstNalUnitFrom(units, accessUnit.end);
        const auto firstBaseLayerVcl = std::find_if(firstNalUnitFrom(units, accessUnit.begin), end,
                                                    [](const StreamNalUnit& unit) { return unit.isBaseLayerVcl(); });
        if (firstBaseLayerVcl == end) {
            check(!accessUnit.key && accessUnit.pts == packetAt(packetBegins, accessUnit.begin));
            continue;
        }
        // FFmpeg's packets are key packets by a NAL unit header its decoder takes.
        check(accessUnit.key ==
              (firstBaseLayerVcl->validHeader && hevc::isIrap(firstBaseLayerVcl->header->nal_unit_type)));
        check(accessUnit.pts == packetAt(packetBegins, firstBaseLayerVcl->begin));
    }
}

using NalBytes = std::vector<std::uint8_t>;

NalBytes bytesOfUnit(const vexilo::ffmpeg::PacketNalUnit& unit, std::span<const std::uint8_t> packet)
{
    const auto bytes = unit.bytesIn(packet);
    return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> bytesOfPacket(const AVPacket& packet)
{
    return {packet.data, static_cast<std::size_t>(std::max(packet.size, 0))};
}

// The decoder's copies of the access units, held against the units the reading gave them.
class DecoderCopies {
public:
    void take(const AVPacket& accessUnit, const NalUnitsOfPacket& units)
    {
        const std::span<const std::uint8_t> bytes = bytesOfPacket(accessUnit);
        std::vector<NalBytes> pictureSlices;
        for (const vexilo::ffmpeg::PacketNalUnit& unit : units) {
            if (unit.baseLayerSlice() && unit.leftOutOfPictures()) {
                continue;
            }
            ++expected_[bytesOfUnit(unit, bytes)];
            if (unit.baseLayerSlice()) {
                pictureSlices.push_back(bytesOfUnit(unit, bytes));
            }
        }
        const std::optional<DecoderPackets> sent = copies_.packetsFor(accessUnit, units);
        check(sent.has_value());
        std::vector<NalBytes> slicesSent;
        for (std::size_t send = 0; send < sent->sends.size(); ++send) {
            const std::span<const std::uint8_t> copy = bytesOfPacket(*sent->sends[send]);
            for (const vexilo::ffmpeg::PacketNalUnit& unit : splitPacket(copy, NalFraming{})) {
                ++sent_[bytesOfUnit(unit, copy)];
                if (unit.baseLayerSlice()) {
                    check(send == sent->picturePacket);
                    slicesSent.push_back(bytesOfUnit(unit, copy));
                }
            }
        }
        check(slicesSent == pictureSlices);
    }

    // What was sent, the ends carried to the stream's end included, is the stream's NAL units but
    // the slice segments left out, each once.
    void finish()
    {
        if (const AVPacket* ends = copies_.carriedEnds()) {
            const std::span<const std::uint8_t> copy = bytesOfPacket(*ends);
            for (const vexilo::ffmpeg::PacketNalUnit& unit : splitPacket(copy, NalFraming{})) {
                check(!unit.baseLayerSlice());
                ++sent_[bytesOfUnit(unit, copy)];
            }
        }
        check(sent_ == expected_);
    }

private:
    DecoderPacket copies_;
    std::map<NalBytes, std::size_t> expected_;
    std::map<NalBytes, std::size_t> sent_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint64_t limit = input.ConsumeBool() ? vexilo::ffmpeg::kLargestAccessUnitBytes
                                                    : input.ConsumeIntegralInRange(kSmallestLimit, kLargestLimit);
    AccessUnitAssembler assembler(limit);
    std::vector<std::uint8_t> fed;
    std::vector<std::uint8_t> taken;
    std::vector<TakenAccessUnit> accessUnits;
    std::vector<std::uint64_t> packetBegins;
    std::size_t largestPacket = 0;
    const PacketPtr packet(av_packet_alloc());
    check(packet != nullptr);
    NalUnitsOfPacket takenUnits;
    // Pieces cut for size are no access units: only whole ones get the decoder's copy.
    const bool wholeAccessUnits = limit >= vexilo::ffmpeg::kLargestAccessUnitBytes;
    DecoderCopies copies;
    const auto takeReady = [&] {
        while (assembler.takeReady(*packet, takenUnits)) {
            // Pieces cut for size may begin or end inside a unit, which the split of the piece
            // alone reads otherwise: there, the units listed lie within the piece.
            const std::size_t packetSize = static_cast<std::size_t>(packet->size);
            check(limit < fed.size() + kMostPacketBytes
                      ? std::all_of(takenUnits.begin(), takenUnits.end(),
                                    [packetSize](const auto& unit) {
                                        return unit.framedBegin <= unit.begin && unit.begin <= unit.end &&
                                               unit.end <= packetSize;
                                    })
                      : vexilo::ffmpeg::asSplit(takenUnits) == splitPacket({packet->data, packetSize}, NalFraming{}));
            check(packet->pos == static_cast<std::int64_t>(taken.size()));
            check(packet->size > 0 &&
                  static_cast<std::uint64_t>(packet->size) <= std::max<std::uint64_t>(limit, largestPacket));
            accessUnits.push_back({taken.size(), taken.size() + static_cast<std::size_t>(packet->size),
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts});
            if (wholeAccessUnits) {
                copies.take(*packet, takenUnits);
            }
            taken.insert(taken.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    while (input.remaining_bytes() > 0) {
        // FFmpeg's own flag, which the access unit's first slice segment overrides.
        const bool flaggedKey = input.ConsumeBool();
        const std::vector<std::uint8_t> bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, kMostPacketBytes));
        if (bytes.empty() || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
            break;
        }
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pos = static_cast<std::int64_t>(fed.size());
        packet->pts = static_cast<std::int64_t>(packetBegins.size());
        packet->flags = flaggedKey ? AV_PKT_FLAG_KEY : 0;
        packetBegins.push_back(fed.size());
        fed.insert(fed.end(), bytes.begin(), bytes.end());
        largestPacket = std::max(largestPacket, bytes.size());
        check(assembler.append(*packet) == 0);
        takeReady();
    }
    check(assembler.finish() == 0);
    takeReady();
    check(taken == fed);
    if (wholeAccessUnits) {
        copies.finish();
    }
    const std::vector<StreamNalUnit> units = nalUnitsOf(fed);
    checkCutsAtNalUnitsOrPacketEnds(accessUnits, units, packetBegins);
    if (limit >= fed.size()) {
        checkCutsOfTheClause(accessUnits, units, packetBegins, fed);
    }
    return 0;
}
