#include "vexilo/ffmpeg_handles/DecoderPacket.h"

#include "nal_unit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vexilo::ffmpeg {
namespace {

// Bytes [begin, end) of the packet.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t size() const noexcept { return end - begin; }
};

using Units = std::span<const PacketNalUnit>;
using UnitIterator = Units::iterator;

ByteRange framedRangeOf(const PacketNalUnit& unit)
{
    return {unit.framedBegin, unit.end};
}

// What FFmpeg's decoder still parses into the context the next frame thread copies.
bool readIntoSharedContext(const PacketNalUnit& unit)
{
    if (!unit.headerValid() || !unit.baseLayer()) {
        return false;
    }
    return unit.type == hevc::PREFIX_SEI_NUT || unit.type == hevc::VPS_NUT || unit.type == hevc::SPS_NUT ||
           unit.type == hevc::PPS_NUT;
}

bool isEnd(const PacketNalUnit& unit)
{
    return unit.isEndOfSequenceOrBitstream();
}

bool isLeftOutSlice(const PacketNalUnit& unit)
{
    return unit.baseLayerSlice() && unit.leftOutOfPictures();
}

} // namespace

// What the decoder's copy changes of a packet that holds a picture.
struct PacketRearrangement {
    // Ends of sequence or bitstream before the first slice segment, behind another unit.
    std::vector<ByteRange> endsAhead;
    // Slice segments no picture takes, wherever they stand (before the picture's first slice
    // segment, all of them).
    std::vector<ByteRange> leftOut;
    std::size_t firstSliceBegin = 0;
    // Units between the first slice segment and a later one of the picture, moved in front.
    std::vector<ByteRange> moved;
    // From the first such unit after the picture's last slice segment, or from a parameter set
    // that changed one the picture uses, to the packet's end.
    std::optional<ByteRange> behind;

    [[nodiscard]] bool changesNothing() const noexcept
    {
        return endsAhead.empty() && leftOut.empty() && moved.empty() && !behind;
    }
    [[nodiscard]] std::size_t pictureEnd(std::size_t packetSize) const noexcept
    {
        return behind ? behind->begin : packetSize;
    }
};

namespace {

// FFmpeg takes ends at the very start of a packet for the end of the sequence before it.
std::vector<ByteRange> endsBehindOtherUnits(UnitIterator begin, UnitIterator firstSlice)
{
    UnitIterator unit = std::find_if_not(begin, firstSlice, isEnd);
    std::vector<ByteRange> ends;
    for (; unit != firstSlice; ++unit) {
        if (isEnd(*unit)) {
            ends.push_back(framedRangeOf(*unit));
        }
    }
    return ends;
}

// Before the picture's first slice segment every slice segment lost its picture.
std::vector<ByteRange> slicesBefore(UnitIterator begin, UnitIterator firstSlice)
{
    std::vector<ByteRange> slices;
    for (UnitIterator unit = begin; unit != firstSlice; ++unit) {
        if (unit->baseLayerSlice()) {
            slices.push_back(framedRangeOf(*unit));
        }
    }
    return slices;
}

struct UnitsAfterFirstSlice {
    std::vector<ByteRange> betweenSlices;
    std::vector<ByteRange> leftOut;
    std::optional<ByteRange> behind;
};

// A parameter set that changed one the picture uses ends the picture where it stands, with the
// units read into the shared context since the picture's last slice segment: what it changes
// acts only on what comes after the picture, as on one thread FFmpeg's decoder refuses the slice
// segments behind it.
UnitsAfterFirstSlice unitsAfterFirstSlice(UnitIterator firstSlice, UnitIterator end, std::size_t packetSize)
{
    UnitsAfterFirstSlice found;
    std::vector<ByteRange> sinceLastSlice;
    std::optional<std::size_t> pictureEnd;
    // Slice segments left out behind a second picture of the packet are left out too.
    bool secondPicture = false;
    for (auto unit = firstSlice + 1; unit != end; ++unit) {
        secondPicture = secondPicture || unit->beginsDecodedPicture();
        if (isLeftOutSlice(*unit)) {
            found.leftOut.push_back(framedRangeOf(*unit));
        } else if (pictureEnd || secondPicture) {
            continue;
        } else if (unit->changesPicturesParameterSet) {
            pictureEnd = sinceLastSlice.empty() ? unit->framedBegin : sinceLastSlice.front().begin;
        } else if (unit->baseLayerSlice()) {
            found.betweenSlices.insert(found.betweenSlices.end(), sinceLastSlice.begin(), sinceLastSlice.end());
            sinceLastSlice.clear();
        } else if (readIntoSharedContext(*unit)) {
            sinceLastSlice.push_back(framedRangeOf(*unit));
        }
    }
    if (!pictureEnd && !secondPicture && !sinceLastSlice.empty()) {
        pictureEnd = sinceLastSlice.front().begin;
    }
    // A second picture in the packet is FFmpeg's to refuse; the units before it stay with it.
    if (pictureEnd) {
        found.behind = ByteRange{*pictureEnd, packetSize};
    }
    return found;
}

PacketRearrangement rearrangementOf(Units units, UnitIterator firstSlice, std::size_t packetSize)
{
    UnitsAfterFirstSlice after = unitsAfterFirstSlice(firstSlice, units.end(), packetSize);
    std::vector<ByteRange> leftOut = slicesBefore(units.begin(), firstSlice);
    leftOut.insert(leftOut.end(), after.leftOut.begin(), after.leftOut.end());
    return {endsBehindOtherUnits(units.begin(), firstSlice), std::move(leftOut), firstSlice->framedBegin,
            std::move(after.betweenSlices), after.behind};
}

std::size_t totalSize(const std::vector<ByteRange>& ranges)
{
    std::size_t size = 0;
    for (const ByteRange& range : ranges) {
        size += range.size();
    }
    return size;
}

// The parts of `region` outside the ranges `removed` (which do not overlap), in packet order.
std::vector<ByteRange> keptOf(ByteRange region, std::vector<ByteRange> removed)
{
    std::sort(removed.begin(), removed.end(), [](ByteRange a, ByteRange b) { return a.begin < b.begin; });
    std::vector<ByteRange> kept;
    std::size_t at = region.begin;
    for (const ByteRange& range : removed) {
        if (range.begin >= at && range.end <= region.end) {
            kept.push_back({at, range.begin});
            at = range.end;
        }
    }
    kept.push_back({at, region.end});
    return kept;
}

std::vector<ByteRange> joined(std::vector<ByteRange> first, const std::vector<ByteRange>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ByteWriter {
public:
    ByteWriter(std::span<const std::uint8_t> data, std::uint8_t* out) : data_(data), out_(out) {}

    void copy(ByteRange range)
    {
        std::memcpy(out_, data_.data() + range.begin, range.size());
        out_ += range.size();
    }

    void copyAll(const std::vector<ByteRange>& ranges)
    {
        for (const ByteRange& range : ranges) {
            copy(range);
        }
    }

    void copyBytes(std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty()) {
            return;
        }
        std::memcpy(out_, bytes.data(), bytes.size());
        out_ += bytes.size();
    }

    void zeros(std::size_t count)
    {
        std::memset(out_, 0, count);
        out_ += count;
    }

private:
    std::span<const std::uint8_t> data_;
    std::uint8_t* out_;
};

// Where the last of `units` begins in a copy that holds `ranges`, one after another, from `at` on.
std::optional<std::size_t> lastUnitIn(Units units, const std::vector<ByteRange>& ranges, std::size_t at)
{
    std::optional<std::size_t> last;
    for (const ByteRange& range : ranges) {
        for (const PacketNalUnit& unit : units) {
            if (unit.framedBegin >= range.begin && unit.end <= range.end) {
                last = at + (unit.framedBegin - range.begin);
            }
        }
        at += range.size();
    }
    return last;
}

// The zero bytes a copy of `size` bytes whose last unit begins at `lastUnit` takes behind it, so
// that the decoder reads that unit as it read it in the packet, where more bytes followed it: a
// unit of a sample framed by one-byte lengths may be shorter than the decoder's shortest read (an
// end of sequence is three bytes). Start codes and longer lengths always leave enough.
std::size_t paddingBehind(std::size_t size, std::optional<std::size_t> lastUnit)
{
    return lastUnit && size - *lastUnit < hevc::kShortestLengthFieldRead
               ? hevc::kShortestLengthFieldRead - (size - *lastUnit)
               : 0;
}

// A packet copied for the decoder: bytes carried from earlier packets, then ranges of this one, and
// the zeros its last unit needs behind it.
class PacketCopy {
public:
    // `carriedLastUnit`: where the last unit of `carried` begins.
    PacketCopy(Units units, std::span<const std::uint8_t> carried, std::vector<ByteRange> ranges,
               std::optional<std::size_t> carriedLastUnit = {})
        : carried_(carried), ranges_(std::move(ranges))
    {
        const std::size_t content = carried_.size() + totalSize(ranges_);
        const std::optional<std::size_t> lastUnit = lastUnitIn(units, ranges_, carried_.size());
        padding_ = paddingBehind(content, lastUnit ? lastUnit : carriedLastUnit);
        size_ = content + padding_;
    }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    void writeInto(std::span<const std::uint8_t> data, std::uint8_t* out) const
    {
        ByteWriter writer(data, out);
        writer.copyBytes(carried_);
        writer.copyAll(ranges_);
        writer.zeros(padding_);
    }

private:
    std::span<const std::uint8_t> carried_;
    std::vector<ByteRange> ranges_;
    std::size_t padding_ = 0;
    std::size_t size_ = 0;
};

// A fresh packet of `size` bytes in `held`, its padding zeroed, as the decoder's bit readers may
// read past the end.
AVPacket* freshPacket(PacketPtr& held, std::size_t size)
{
    if (!held) {
        held.reset(av_packet_alloc());
    }
    if (!held || size > static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return nullptr;
    }
    av_packet_unref(held.get());
    if (av_new_packet(held.get(), static_cast<int>(size)) < 0) {
        return nullptr;
    }
    return held.get();
}

} // namespace

std::optional<DecoderPackets> DecoderPacket::packetsFor(const AVPacket& packet, Units units)
{
    sends_ = {&packet};
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(std::max(packet.size, 0)));
    const auto firstSlice =
        std::find_if(units.begin(), units.end(), [](const PacketNalUnit& unit) { return unit.beginsDecodedPicture(); });
    const bool afterPicture = std::exchange(packetAfterPicture_, firstSlice != units.end());
    if (firstSlice == units.end()) {
        return packetsWithoutPicture(packet, units, data, samples_ || afterPicture);
    }
    const PacketRearrangement rearrangement = rearrangementOf(units, firstSlice, data.size());
    if (rearrangement.changesNothing() && carriedEnds_.empty()) {
        return DecoderPackets{{sends_.data(), 1}, 0};
    }
    return rearrangedPackets(packet, units, rearrangement, data);
}

// Nothing of a picture: what FFmpeg would read of the packet goes on without its slice segments,
// and its ends wait for the next picture.
std::optional<DecoderPackets> DecoderPacket::packetsWithoutPicture(const AVPacket& packet, Units units,
                                                                   std::span<const std::uint8_t> data,
                                                                   bool beginsFfmpegsPacket)
{
    // A packet split into no unit is refused whole by the decoder, which answers for it as for a
    // picture's: the picture it may have held is lost.
    if (units.empty()) {
        return DecoderPackets{{sends_.data(), 1}, 0};
    }
    std::vector<ByteRange> kept;
    for (auto unit = units.begin(); unit != units.end(); ++unit) {
        if (isEnd(*unit)) {
            carryEnd(*unit, data, beginsFfmpegsPacket && std::all_of(units.begin(), unit, isEnd));
        } else if (!unit->baseLayerSlice()) {
            kept.push_back(framedRangeOf(*unit));
        }
    }
    if (units.size() == kept.size()) {
        return DecoderPackets{{sends_.data(), 1}, std::nullopt};
    }
    if (kept.empty()) {
        return DecoderPackets{{sends_.data(), 0}, std::nullopt};
    }
    const PacketCopy copy(units, {}, std::move(kept));
    AVPacket* rest = withoutPicture(picture_, packet, copy.size());
    if (rest == nullptr) {
        return std::nullopt;
    }
    copy.writeInto(data, rest->data);
    sends_[0] = rest;
    return DecoderPackets{{sends_.data(), 1}, std::nullopt};
}

// FFmpeg's decoder takes an end at the very start of its packet for the end right before the
// packet's picture, and one behind another unit for the end of the sequence before the next
// packet. An elementary stream's packet goes on to the next picture, a sample does not: the end
// goes in front of that picture where the decoder took the picture as the first after it.
void DecoderPacket::carryEnd(const PacketNalUnit& end, std::span<const std::uint8_t> data, bool beginsFfmpegsPacket)
{
    if (carriedEnds_.empty()) {
        carriedEndsInFront_ = beginsFfmpegsPacket != samples_;
    }
    const std::span<const std::uint8_t> framed = end.framedBytesIn(data);
    lastCarriedEnd_ = carriedEnds_.size();
    carriedEnds_.insert(carriedEnds_.end(), framed.begin(), framed.end());
}

std::optional<DecoderPackets> DecoderPacket::rearrangedPackets(const AVPacket& packet, Units units,
                                                               const PacketRearrangement& rearrangement,
                                                               std::span<const std::uint8_t> data)
{
    std::size_t sent = 0;
    const std::vector<std::uint8_t> carried = std::exchange(carriedEnds_, {});
    const bool endsGoAhead = !rearrangement.endsAhead.empty() || (!carried.empty() && !carriedEndsInFront_);
    if (endsGoAhead) {
        const PacketCopy copy(units, carried, rearrangement.endsAhead, lastCarriedEnd_);
        AVPacket* ends = withoutPicture(ends_, packet, copy.size());
        if (ends == nullptr) {
            return std::nullopt;
        }
        copy.writeInto(data, ends->data);
        sends_[sent++] = ends;
    }
    const std::size_t pictureEnd = rearrangement.pictureEnd(data.size());
    const std::vector<ByteRange> beforeFirstSlice =
        keptOf({0, rearrangement.firstSliceBegin}, joined(rearrangement.endsAhead, rearrangement.leftOut));
    const std::vector<ByteRange> fromFirstSlice =
        keptOf({rearrangement.firstSliceBegin, pictureEnd}, joined(rearrangement.moved, rearrangement.leftOut));
    const std::span<const std::uint8_t> carriedInFront =
        endsGoAhead ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(carried);
    const PacketCopy pictureCopy(units, carriedInFront,
                                 joined(joined(beforeFirstSlice, rearrangement.moved), fromFirstSlice));
    AVPacket* picture = freshPacket(picture_, pictureCopy.size());
    if (picture == nullptr || av_packet_copy_props(picture, &packet) < 0) {
        return std::nullopt;
    }
    pictureCopy.writeInto(data, picture->data);
    const std::size_t picturePacket = sent;
    sends_[sent++] = picture;
    if (rearrangement.behind) {
        const PacketCopy behindCopy(units, {}, keptOf(*rearrangement.behind, rearrangement.leftOut));
        AVPacket* behind = withoutPicture(behind_, packet, behindCopy.size());
        if (behind == nullptr) {
            return std::nullopt;
        }
        behindCopy.writeInto(data, behind->data);
        sends_[sent++] = behind;
    }
    return DecoderPackets{{sends_.data(), sent}, picturePacket};
}

const AVPacket* DecoderPacket::carriedEnds()
{
    if (carriedEnds_.empty()) {
        return nullptr;
    }
    const std::size_t padding = paddingBehind(carriedEnds_.size(), lastCarriedEnd_);
    AVPacket* ends = freshPacket(ends_, carriedEnds_.size() + padding);
    if (ends == nullptr) {
        return nullptr;
    }
    std::memcpy(ends->data, carriedEnds_.data(), carriedEnds_.size());
    std::memset(ends->data + carriedEnds_.size(), 0, padding);
    ends->dts = apartDts_;
    carriedEnds_.clear();
    return ends;
}

// No picture comes of units sent apart from the picture, so they carry no identity for frames to
// take back.
AVPacket* DecoderPacket::withoutPicture(PacketPtr& held, const AVPacket& packet, std::size_t size) const
{
    AVPacket* apart = freshPacket(held, size);
    if (apart != nullptr) {
        apart->dts = apartDts_;
        apart->pos = packet.pos;
        apart->stream_index = packet.stream_index;
    }
    return apart;
}

} // namespace vexilo::ffmpeg
