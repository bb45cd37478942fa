/*
 * Checks a DecoderPacket's copies of each whole access unit against what the access unit's own
 * units predict. take() counts every unit not left out into expected_ and works out which slice
 * segments belong in the picture's copy and which units go behind it. It then splits each copy the
 * decoder is sent, counts its units into sent_, and checks each copy by its place before, at or
 * after the picture's copy. finish() counts the ends carried to the stream's end and compares the
 * two counts. take() is called once per access unit in stream order, and finish() once after the
 * last.
 */
#include "DecoderCopies.h"

#include "FuzzCheck.h"

#include "nal_unit.h"

#include <algorithm>
#include <optional>

namespace vexilo::ffmpeg::fuzz {
namespace {

using NalBytes = std::vector<std::uint8_t>;
using Units = std::span<const PacketNalUnit>;

// Copies the bytes into an owned vector so they can key the count maps after the packet is
// unreferenced.
NalBytes bytesOfUnit(const PacketNalUnit& unit, std::span<const std::uint8_t> packet)
{
    const auto bytes = unit.bytesIn(packet);
    return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> bytesOfPacket(const AVPacket& packet)
{
    // A negative packet size gives an empty span rather than a huge length.
    return {packet.data, static_cast<std::size_t>(std::max(packet.size, 0))};
}

// Such slice segments are neither expected nor looked for in any copy.
bool isLeftOutSlice(const PacketNalUnit& unit)
{
    return unit.baseLayerSlice() && unit.leftOutOfPictures();
}

// What FFmpeg's decoder parses into the context a frame thread copies from a picture.
bool readIntoSharedContext(const PacketNalUnit& unit)
{
    return unit.headerValid() && unit.baseLayer() &&
           (unit.type == hevc::PREFIX_SEI_NUT || unit.type == hevc::VPS_NUT || unit.type == hevc::SPS_NUT ||
            unit.type == hevc::PPS_NUT);
}

// The unit the picture begun at `first` ends before in the decoder's copy: a parameter set that
// changed one the picture uses, or units read into the shared context after the picture's last
// slice segment, before such a set or at the packet's end. None where the picture runs on to a
// second picture of the packet, which FFmpeg refuses itself.
std::optional<std::size_t> pictureEndOf(Units units, std::size_t first)
{
    // Holds the first shared-context unit since the latest slice segment; each slice segment
    // clears it. For example, with units slice(first), SPS, slice, SEI and a PPS marked as
    // changing, the SPS is cleared by the second slice, the SEI sets 3, and the PPS returns 3, so
    // the SEI and PPS go behind.
    std::optional<std::size_t> sinceLastSlice;
    for (std::size_t index = first + 1; index < units.size(); ++index) {
        const PacketNalUnit& unit = units[index];
        // The caller then treats the whole packet as the picture's.
        if (unit.beginsDecodedPicture()) {
            return std::nullopt;
        }
        // A left-out slice neither ends the picture nor clears the run.
        if (isLeftOutSlice(unit)) {
            continue;
        }
        if (unit.changesPicturesParameterSet) {
            return sinceLastSlice.value_or(index);
        }
        if (unit.baseLayerSlice()) {
            sinceLastSlice.reset();
        } else if (readIntoSharedContext(unit) && !sinceLastSlice) {
            sinceLastSlice = index;
        }
    }
    // With no changed set, a trailing run of shared-context units still goes behind the picture,
    // e.g. slice then SEI ends at 1.
    return sinceLastSlice;
}

struct ExpectedCopy {
    // The slice segments of the copy that holds the picture, in the stream's order.
    std::vector<NalBytes> pictureSlices;
    // Every unit of the copy behind it, in the stream's order.
    std::vector<NalBytes> behind;
};

ExpectedCopy expectedCopyOf(Units units, std::span<const std::uint8_t> bytes)
{
    ExpectedCopy expected;
    const auto first = std::find_if(units.begin(), units.end(),
                                    [](const PacketNalUnit& unit) { return unit.beginsDecodedPicture(); });
    // A packet with no picture beginning expects no slice segments in any copy and nothing behind.
    if (first == units.end()) {
        return expected;
    }
    const auto firstIndex = static_cast<std::size_t>(first - units.begin());
    const std::size_t pictureEnd = pictureEndOf(units, firstIndex).value_or(units.size());
    // Units before the picture's first slice segment are in neither list; non-slice units before
    // the end are only counted, not placed.
    for (std::size_t index = firstIndex; index < units.size(); ++index) {
        const PacketNalUnit& unit = units[index];
        if (isLeftOutSlice(unit)) {
            continue;
        }
        if (index >= pictureEnd) {
            expected.behind.push_back(bytesOfUnit(unit, bytes));
        } else if (unit.baseLayerSlice()) {
            expected.pictureSlices.push_back(bytesOfUnit(unit, bytes));
        }
    }
    return expected;
}

template <typename Copied>
std::vector<NalBytes> slicesOf(const std::vector<Copied>& units)
{
    std::vector<NalBytes> slices;
    for (const Copied& unit : units) {
        if (unit.slice) {
            slices.push_back(unit.bytes);
        }
    }
    return slices;
}

template <typename Copied>
std::vector<NalBytes> bytesOf(const std::vector<Copied>& units)
{
    std::vector<NalBytes> bytes;
    for (const Copied& unit : units) {
        bytes.push_back(unit.bytes);
    }
    return bytes;
}

} // namespace

// Counts by content, so two units with equal bytes must each turn up once in the copies.
void DecoderCopies::expectEachOnce(Units units, std::span<const std::uint8_t> bytes)
{
    for (const PacketNalUnit& unit : units) {
        if (!isLeftOutSlice(unit)) {
            ++expected_[bytesOfUnit(unit, bytes)];
        }
    }
}

void DecoderCopies::take(const AVPacket& packet, Units units)
{
    const std::span<const std::uint8_t> bytes = bytesOfPacket(packet);
    expectEachOnce(units, bytes);
    const ExpectedCopy expected = expectedCopyOf(units, bytes);
    const std::optional<DecoderPackets> sent = copies_.packetsFor(packet, units);
    check(sent.has_value(), "the decoder's copy is made");
    // sends holds the decoder's copies in order; picturePacket indexes the one holding the
    // picture, if any.
    for (std::size_t send = 0; send < sent->sends.size(); ++send) {
        const std::span<const std::uint8_t> copy = bytesOfPacket(*sent->sends[send]);
        const std::vector<CopiedUnit> copied = unitsOfCopy(copy);
        for (const CopiedUnit& unit : copied) {
            ++sent_[unit.bytes];
        }
        // With no picture copy, every copy must be free of slice segments.
        if (!sent->picturePacket || send < *sent->picturePacket) {
            check(slicesOf(copied).empty(), "no slice segment is sent apart from the picture");
        } else if (send == *sent->picturePacket) {
            check(slicesOf(copied) == expected.pictureSlices, "the picture's slice segments are sent with it, in order");
        } else {
            check(bytesOf(copied) == expected.behind, "what goes behind the picture is sent behind it, in order");
        }
    }
    // True when at least one copy follows the picture's copy.
    const bool sentBehind = sent->picturePacket && *sent->picturePacket + 1 < sent->sends.size();
    check(sentBehind == !expected.behind.empty(), "units go behind the picture where it ends before them");
}

void DecoderCopies::finish()
{
    // A null result means no ends were carried, and only the counts are compared.
    if (const AVPacket* ends = copies_.carriedEnds()) {
        const std::vector<CopiedUnit> copied = unitsOfCopy(bytesOfPacket(*ends));
        check(slicesOf(copied).empty(), "only ends are carried to the stream's end");
        for (const CopiedUnit& unit : copied) {
            ++sent_[unit.bytes];
        }
    }
    // Map equality compares each distinct byte sequence and how often it occurred.
    check(sent_ == expected_, "the copies hold the stream's units but the slice segments left out, each once");
}

std::vector<DecoderCopies::CopiedUnit> DecoderCopies::unitsOfCopy(std::span<const std::uint8_t> copy) const
{
    std::vector<CopiedUnit> units;
    for (const PacketNalUnit& unit : splitPacket(copy, framing_)) {
        units.push_back({bytesOfUnit(unit, copy), unit.baseLayerSlice()});
    }
    return units;
}

} // namespace vexilo::ffmpeg::fuzz
