// Cuts arbitrary bytes, demuxed in packets of arbitrary sizes, into access units: every byte
// comes out once and in order, each access unit at the file position of its first byte, none
// larger than the largest access unit unless one demuxed packet alone is, every cut where a NAL
// unit begins or a packet ends. Where no access unit can reach the largest size, the cuts fall
// exactly where H.265 7.4.2.4.4 puts them among the NAL units the syntax library reads in the
// whole stream at once (its split and its first_slice_segment_in_pic_flag), and each access
// unit is a key packet where its first base-layer slice segment is an IRAP picture's, with the
// timestamp of the packet that slice segment begins in.
#include "AccessUnitAssembler.h"

#include "nal_unit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using vexilo::ffmpeg::AccessUnitAssembler;
using vexilo::ffmpeg::PacketPtr;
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

// A NAL unit of the whole stream as the syntax library reads it.
struct StreamNalUnit {
    std::uint64_t begin = 0; // its start_code_prefix_one_3bytes
    std::optional<hevc::NalUnitHeader> header;
    bool firstSliceSegmentInPic = false;

    [[nodiscard]] bool baseLayer() const { return header && header->nuh_layer_id == 0; }
    [[nodiscard]] bool isVcl() const { return header && hevc::isVcl(header->nal_unit_type); }
    [[nodiscard]] bool isBaseLayer(std::uint32_t type) const { return baseLayer() && header->nal_unit_type == type; }
    [[nodiscard]] bool isFirstBlPicNalUnit() const { return isVcl() && baseLayer() && firstSliceSegmentInPic; }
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
        StreamNalUnit unit{span.offset - kStartCodePrefixBytes, hevc::parseNalUnitHeader(nal)};
        unit.firstSliceSegmentInPic = unit.isVcl() && hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
        units.push_back(unit);
    }
    return units;
}

// An end of sequence is the last NAL unit of its access unit but for an end of bitstream, which
// is the last.
bool endsAccessUnitBefore(const StreamNalUnit& previous, const StreamNalUnit& next)
{
    return previous.isBaseLayer(hevc::EOB_NUT) ||
           (previous.isBaseLayer(hevc::EOS_NUT) && !next.isBaseLayer(hevc::EOB_NUT));
}

// The indexes of the NAL units that begin an access unit, the first NAL unit of the stream
// aside: each firstBlPicNalUnit after a VCL NAL unit of its access unit begins one, at the first
// of the units that may lead one after that VCL NAL unit, or else at itself.
std::vector<std::size_t> accessUnitBeginnings(const std::vector<StreamNalUnit>& units)
{
    std::vector<std::size_t> beginnings;
    std::size_t accessUnitBegin = 0;
    for (std::size_t i = 1; i < units.size(); ++i) {
        if (endsAccessUnitBefore(units[i - 1], units[i])) {
            beginnings.push_back(accessUnitBegin = i);
            continue;
        }
        if (!units[i].isFirstBlPicNalUnit()) {
            continue;
        }
        std::optional<std::size_t> lastVcl;
        for (std::size_t j = accessUnitBegin; j < i; ++j) {
            lastVcl = units[j].isVcl() ? j : lastVcl;
        }
        if (!lastVcl) {
            continue;
        }
        std::size_t first = i;
        for (std::size_t j = *lastVcl + 1; j < i; ++j) {
            if (units[j].mayLeadAccessUnit()) {
                first = j;
                break;
            }
        }
        beginnings.push_back(accessUnitBegin = first);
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
                          const std::vector<std::uint64_t>& packetBegins)
{
    const std::vector<std::size_t> beginnings = accessUnitBeginnings(units);
    check(taken.size() == beginnings.size() + 1 || (taken.empty() && packetBegins.empty()));
    for (std::size_t index = 0; index < taken.size(); ++index) {
        const TakenAccessUnit& accessUnit = taken[index];
        check(index == 0 || accessUnit.begin == units[beginnings[index - 1]].begin);
        const auto end = firstNalUnitFrom(units, accessUnit.end);
        const auto firstBaseLayerVcl =
            std::find_if(firstNalUnitFrom(units, accessUnit.begin), end,
                         [](const StreamNalUnit& unit) { return unit.isVcl() && unit.baseLayer(); });
        if (firstBaseLayerVcl == end) {
            check(!accessUnit.key && accessUnit.pts == packetAt(packetBegins, accessUnit.begin));
            continue;
        }
        check(accessUnit.key == hevc::isIrap(firstBaseLayerVcl->header->nal_unit_type));
        check(accessUnit.pts == packetAt(packetBegins, firstBaseLayerVcl->begin));
    }
}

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
    const auto takeReady = [&] {
        while (assembler.takeReady(*packet)) {
            check(packet->pos == static_cast<std::int64_t>(taken.size()));
            check(packet->size > 0 &&
                  static_cast<std::uint64_t>(packet->size) <= std::max<std::uint64_t>(limit, largestPacket));
            accessUnits.push_back({taken.size(), taken.size() + static_cast<std::size_t>(packet->size),
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts});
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
    const std::vector<StreamNalUnit> units = nalUnitsOf(fed);
    checkCutsAtNalUnitsOrPacketEnds(accessUnits, units, packetBegins);
    if (limit >= fed.size()) {
        checkCutsOfTheClause(accessUnits, units, packetBegins);
    }
    return 0;
}
