// Cuts arbitrary bytes, demuxed in packets of arbitrary sizes, into access units: every byte
// comes out once and in order, each access unit at the file position of its first byte, none
// larger than the largest access unit unless one demuxed packet alone is, every cut where a NAL
// unit begins or a packet ends. Where no access unit can reach the largest size, the cuts fall
// exactly where H.265 7.4.2.4.4 puts them among the NAL units the syntax library reads in the
// whole stream at once (its split and its first_slice_segment_in_pic_flag), and where damage
// cuts a picture (a delimiter or an end of sequence inside it, a slice segment whose header
// cannot be its own), and each access unit is a key packet where its first
// base-layer slice segment is an IRAP picture's, with the timestamp of the packet that slice
// segment begins in. There too every slice segment is left out as the model of the stream's
// pictures says (fuzz/PlacementModel.h), written apart from the placement it checks, and the
// parameter sets that changed a picture between its slice segments are marked as it says. The
// decoder's copy of each access unit holds nothing but the stream's NAL units, each once, but the
// slice segments the reading left out; every slice segment of a picture stands in the copy that
// holds the picture, in the stream's order, and in no other.
#include "AccessUnitAssembler.h"
#include "DecoderCopies.h"
#include "FuzzCheck.h"
#include "PlacementModel.h"

#include "nal_unit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace {

using vexilo::ffmpeg::AccessUnitAssembler;
using vexilo::ffmpeg::NalFraming;
using vexilo::ffmpeg::NalUnitsOfPacket;
using vexilo::ffmpeg::PacketNalUnit;
using vexilo::ffmpeg::PacketPtr;
using vexilo::ffmpeg::SliceLeftOut;
using vexilo::ffmpeg::splitPacket;
using vexilo::ffmpeg::fuzz::check;
using vexilo::ffmpeg::fuzz::DecoderCopies;
using vexilo::ffmpeg::fuzz::leftOutWhenCutOff;
using vexilo::ffmpeg::fuzz::ModelPlacement;
using vexilo::ffmpeg::fuzz::PlacementModel;
using vexilo::ffmpeg::fuzz::Verdict;
namespace hevc = vexilo::hevc;

constexpr std::size_t kMostPacketBytes = 512;
constexpr std::uint64_t kSmallestLimit = 8;
constexpr std::uint64_t kLargestLimit = 4096;
constexpr std::uint64_t kStartCodePrefixBytes = 3;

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

    // The end of sequence or of bitstream that ends the access unit: the first after its slice
    // segments, behind units that may lead the next or not.
    [[nodiscard]] std::optional<std::size_t> ending() const
    {
        for (std::size_t i = begin; i < end; ++i) {
            if (units[i].isEnding() && AccessUnitSoFar{units, begin, i}.slicesBegun()) {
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
// unit that may lead an access unit, or at itself; so do an end of sequence or bitstream before
// it, and a later slice segment of a picture that, by its header, cannot go on that picture
// (`goesOn`). Nothing ends an access unit before it holds a slice segment.
std::optional<std::size_t> cutBefore(const AccessUnitSoFar& read, std::size_t next, bool goesOn)
{
    const StreamNalUnit& unit = read.units[next];
    if (endedBefore(read, next)) {
        return read.firstLeaderAfterLastVcl().value_or(next);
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

bool isParameterSet(const StreamNalUnit& unit)
{
    return unit.isBaseLayer(hevc::VPS_NUT) || unit.isBaseLayer(hevc::SPS_NUT) || unit.isBaseLayer(hevc::PPS_NUT);
}

// Where each unit of an elementary stream goes, read in stream order: a later slice segment in the
// access unit of its picture is judged against the picture, and one that cannot go on it begins
// an access unit of slice segments cut off it; one behind a delimiter or an end that ended the
// picture, or in such an access unit, is judged against the picture before it, and once one of
// the run lost its picture, the rest of the run did too.
class StreamPlacement {
public:
    StreamPlacement(const std::vector<StreamNalUnit>& units, std::span<const std::uint8_t> stream)
        : units_(units), stream_(stream), placements_(units.size())
    {
    }

    // Places unit `index`, the access unit read so far being `read`: whether it may stay in that
    // access unit (false for a later slice segment that cannot go on its picture).
    bool place(std::size_t index, const AccessUnitSoFar& read)
    {
        const StreamNalUnit& unit = units_[index];
        const bool pictureBeingRead = read.pictureBegun() && !endedBefore(read, index);
        if (isParameterSet(unit)) {
            if (model_.takeParameterSet(nalOf(unit)) && pictureBeingRead && !changedSet_) {
                changedSet_ = index;
            }
        } else if (unit.isFirstBlPicNalUnit()) {
            model_.beginPicture(nalOf(unit));
            placements_[index].leftOut = unit.validHeader ? SliceLeftOut::No : SliceLeftOut::OfLostPicture;
            changedSet_.reset();
        } else if (unit.isBaseLayerVcl() && pictureBeingRead) {
            return placeOnPicture(index);
        } else if (unit.isBaseLayerVcl()) {
            placeApart(index, !endedBefore(read, index) && read.slicesBegun());
        }
        return true;
    }

    [[nodiscard]] const std::vector<ModelPlacement>& placements() const { return placements_; }

private:
    [[nodiscard]] std::span<const std::uint8_t> nalOf(const StreamNalUnit& unit) const
    {
        return stream_.subspan(static_cast<std::size_t>(unit.begin + kStartCodePrefixBytes),
                               static_cast<std::size_t>(unit.end - unit.begin - kStartCodePrefixBytes));
    }

    bool placeOnPicture(std::size_t index)
    {
        const Verdict verdict = model_.judgeLaterSlice(nalOf(units_[index]));
        if (verdict.goesOn()) {
            placements_[index].leftOut = verdict.pictureLost ? SliceLeftOut::OfLostPicture : SliceLeftOut::No;
            return true;
        }
        placements_[index].leftOut = leftOutWhenCutOff(verdict);
        if (verdict.setChanged && verdict.couldBeThePictures() && changedSet_) {
            placements_[*changedSet_].changesPicturesParameterSet = true;
        }
        changedSet_.reset();
        runLost_ = placements_[index].leftOut == SliceLeftOut::OfLostPicture;
        return false;
    }

    void placeApart(std::size_t index, bool runGoesOn)
    {
        const Verdict verdict = model_.judgeLaterSlice(nalOf(units_[index]));
        placements_[index].leftOut = runGoesOn && runLost_ ? SliceLeftOut::OfLostPicture : leftOutWhenCutOff(verdict);
        runLost_ = placements_[index].leftOut == SliceLeftOut::OfLostPicture;
    }

    const std::vector<StreamNalUnit>& units_;
    std::span<const std::uint8_t> stream_;
    PlacementModel model_;
    std::vector<ModelPlacement> placements_;
    // The first parameter set that changed one the picture being read uses.
    std::optional<std::size_t> changedSet_;
    // Whether a slice segment of the run of cut-off slice segments being read lost its picture.
    bool runLost_ = false;
};

// The model's reading of the whole stream: the indexes of the NAL units that begin an access unit
// (the first NAL unit of the stream aside), and where each unit goes.
struct ModelReading {
    std::vector<std::size_t> beginnings;
    std::vector<ModelPlacement> placements;
};

// At the end of the stream, units that would lead the next access unit begin one.
ModelReading readStream(const std::vector<StreamNalUnit>& units, std::span<const std::uint8_t> stream)
{
    std::vector<std::size_t> beginnings;
    std::size_t accessUnitBegin = 0;
    StreamPlacement placement(units, stream);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const AccessUnitSoFar read{units, accessUnitBegin, i};
        const bool goesOn = placement.place(i, read);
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
    return {beginnings, placement.placements()};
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
                  std::binary_search(packetBegins.begin(), packetBegins.end(), accessUnit.begin),
              "every cut where a NAL unit begins or a packet ends");
    }
}

void checkCutsOfTheClause(const std::vector<TakenAccessUnit>& taken, const std::vector<StreamNalUnit>& units,
                          const std::vector<std::uint64_t>& packetBegins, const std::vector<std::size_t>& beginnings)
{
    check(taken.size() == beginnings.size() + 1 || (taken.empty() && packetBegins.empty()),
          "as many access units as the model cuts");
    for (std::size_t index = 0; index < taken.size(); ++index) {
        const TakenAccessUnit& accessUnit = taken[index];
        check(index == 0 || accessUnit.begin == units[beginnings[index - 1]].begin, "cut where the model cuts");
        const auto end = firstNalUnitFrom(units, accessUnit.end);
        const auto firstBaseLayerVcl = std::find_if(firstNalUnitFrom(units, accessUnit.begin), end,
                                                    [](const StreamNalUnit& unit) { return unit.isBaseLayerVcl(); });
        if (firstBaseLayerVcl == end) {
            check(!accessUnit.key && accessUnit.pts == packetAt(packetBegins, accessUnit.begin),
                  "an access unit without slice segments is no key packet and has its first byte's timestamp");
            continue;
        }
        // FFmpeg's packets are key packets by a NAL unit header its decoder takes.
        check(accessUnit.key ==
                  (firstBaseLayerVcl->validHeader && hevc::isIrap(firstBaseLayerVcl->header->nal_unit_type)),
              "key packets where the first slice segment is an IRAP picture's");
        check(accessUnit.pts == packetAt(packetBegins, firstBaseLayerVcl->begin),
              "the timestamp of the packet the first slice segment begins in");
    }
}

// Where the assembler placed each NAL unit, by where its NAL unit header lies in the stream.
using PlacedUnits = std::map<std::uint64_t, ModelPlacement>;

void notePlacements(PlacedUnits& placed, const NalUnitsOfPacket& units, std::uint64_t accessUnitBegin)
{
    for (const PacketNalUnit& unit : units) {
        placed[accessUnitBegin + unit.begin] = {unit.leftOut, unit.changesPicturesParameterSet};
    }
}

void checkPlacements(const PlacedUnits& placed, const std::vector<StreamNalUnit>& units,
                     const std::vector<ModelPlacement>& expected)
{
    check(placed.size() == units.size(), "the assembler places every unit of the stream");
    for (std::size_t index = 0; index < units.size(); ++index) {
        const auto unit = placed.find(units[index].begin + kStartCodePrefixBytes);
        check(unit != placed.end(), "the assembler's units are the stream's");
        check(unit->second.leftOut == expected[index].leftOut, "each slice segment is left out as the model says");
        check(unit->second.changesPicturesParameterSet == expected[index].changesPicturesParameterSet,
              "the parameter sets that changed a picture are marked as the model says");
    }
}

// The stream fed to the assembler in packets, and what it gives back.
class AssemblerRun {
public:
    explicit AssemblerRun(std::uint64_t limit) : limit_(limit), assembler_(limit), packet_(av_packet_alloc())
    {
        check(packet_ != nullptr, "a packet is allocated");
    }

    bool feed(std::span<const std::uint8_t> bytes, bool flaggedKey)
    {
        if (bytes.empty() || av_new_packet(packet_.get(), static_cast<int>(bytes.size())) < 0) {
            return false;
        }
        std::memcpy(packet_->data, bytes.data(), bytes.size());
        packet_->pos = static_cast<std::int64_t>(fed_.size());
        packet_->pts = static_cast<std::int64_t>(packetBegins_.size());
        packet_->flags = flaggedKey ? AV_PKT_FLAG_KEY : 0;
        packetBegins_.push_back(fed_.size());
        fed_.insert(fed_.end(), bytes.begin(), bytes.end());
        largestPacket_ = std::max(largestPacket_, bytes.size());
        check(assembler_.append(*packet_) == 0, "the assembler takes every packet");
        takeReady();
        return true;
    }

    void finish()
    {
        check(assembler_.finish() == 0, "the assembler finishes");
        takeReady();
        check(taken_ == fed_, "every byte comes out once, in order");
        if (wholeAccessUnits()) {
            copies_.finish();
        }
        const std::vector<StreamNalUnit> units = nalUnitsOf(fed_);
        checkCutsAtNalUnitsOrPacketEnds(accessUnits_, units, packetBegins_);
        if (limit_ >= fed_.size()) {
            const ModelReading model = readStream(units, fed_);
            checkCutsOfTheClause(accessUnits_, units, packetBegins_, model.beginnings);
            checkPlacements(placed_, units, model.placements);
        }
    }

private:
    // Pieces cut for size are no access units: only whole ones get the decoder's copy.
    [[nodiscard]] bool wholeAccessUnits() const { return limit_ >= vexilo::ffmpeg::kLargestAccessUnitBytes; }

    void takeReady()
    {
        while (assembler_.takeReady(*packet_, takenUnits_)) {
            checkUnitsOfAccessUnit();
            check(packet_->pos == static_cast<std::int64_t>(taken_.size()), "at the position of its first byte");
            check(packet_->size > 0 &&
                      static_cast<std::uint64_t>(packet_->size) <= std::max<std::uint64_t>(limit_, largestPacket_),
                  "none larger than the largest access unit unless a demuxed packet is");
            accessUnits_.push_back({taken_.size(), taken_.size() + static_cast<std::size_t>(packet_->size),
                                    (packet_->flags & AV_PKT_FLAG_KEY) != 0, packet_->pts});
            notePlacements(placed_, takenUnits_, taken_.size());
            if (wholeAccessUnits()) {
                copies_.take(*packet_, takenUnits_);
            }
            taken_.insert(taken_.end(), packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_.get());
        }
    }

    // Pieces cut for size may begin or end inside a unit, which the split of the piece alone
    // reads otherwise: there, the units listed lie within the piece.
    void checkUnitsOfAccessUnit() const
    {
        const auto packetSize = static_cast<std::size_t>(packet_->size);
        if (limit_ < fed_.size() + kMostPacketBytes) {
            check(std::all_of(takenUnits_.begin(), takenUnits_.end(),
                              [packetSize](const PacketNalUnit& unit) {
                                  return unit.framedBegin <= unit.begin && unit.begin <= unit.end &&
                                         unit.end <= packetSize;
                              }),
                  "the units listed lie within the piece");
        } else {
            check(vexilo::ffmpeg::asSplit(takenUnits_) == splitPacket({packet_->data, packetSize}, NalFraming{}),
                  "the units listed are the access unit's split");
        }
    }

    std::uint64_t limit_;
    AccessUnitAssembler assembler_;
    PacketPtr packet_;
    std::vector<std::uint8_t> fed_;
    std::vector<std::uint8_t> taken_;
    std::vector<TakenAccessUnit> accessUnits_;
    std::vector<std::uint64_t> packetBegins_;
    std::size_t largestPacket_ = 0;
    NalUnitsOfPacket takenUnits_;
    PlacedUnits placed_;
    DecoderCopies copies_{NalFraming{}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint64_t limit = input.ConsumeBool() ? vexilo::ffmpeg::kLargestAccessUnitBytes
                                                    : input.ConsumeIntegralInRange(kSmallestLimit, kLargestLimit);
    AssemblerRun run(limit);
    while (input.remaining_bytes() > 0) {
        // FFmpeg's own flag, which the access unit's first slice segment overrides.
        const bool flaggedKey = input.ConsumeBool();
        const std::vector<std::uint8_t> bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, kMostPacketBytes));
        if (!run.feed(bytes, flaggedKey)) {
            break;
        }
    }
    run.finish();
    return 0;
}
