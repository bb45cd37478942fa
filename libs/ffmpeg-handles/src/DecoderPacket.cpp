#include "vexilo/ffmpeg_handles/DecoderPacket.h"

#include "nal_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {
namespace {

// Bytes [begin, end) of the packet.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t size() const noexcept { return end - begin; }
};

// A NAL unit with its start code or length in front of it.
struct FramedNalUnit {
    ByteRange bytes;
    std::optional<hevc::NalUnitHeader> header;
    bool firstSliceSegmentInPic = false;

    [[nodiscard]] bool baseLayer() const noexcept { return header && header->nuh_layer_id == 0; }
    [[nodiscard]] bool baseLayerSlice() const noexcept { return baseLayer() && hevc::isVcl(header->nal_unit_type); }
    // What FFmpeg's decoder still parses into the context the next frame thread copies.
    [[nodiscard]] bool readIntoSharedContext() const noexcept
    {
        if (!baseLayer()) {
            return false;
        }
        const std::uint32_t type = header->nal_unit_type;
        return type == hevc::PREFIX_SEI_NUT || type == hevc::VPS_NUT || type == hevc::SPS_NUT || type == hevc::PPS_NUT;
    }
};

std::vector<FramedNalUnit> framedNalUnitsOf(std::span<const std::uint8_t> data, NalFraming framing)
{
    const std::vector<hevc::NalUnitSpan> spans =
        framing.annexB() ? hevc::splitAnnexB(data) : hevc::splitLengthPrefixed(data, framing.lengthSize).nalUnits;
    std::vector<FramedNalUnit> units;
    units.reserve(spans.size());
    for (const hevc::NalUnitSpan& span : spans) {
        const auto nal = data.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size));
        const std::size_t framingBytes = framing.annexB() ? span.startCodeLength : framing.lengthSize;
        FramedNalUnit unit{{static_cast<std::size_t>(span.offset) - framingBytes,
                            static_cast<std::size_t>(span.offset + span.size)},
                           hevc::parseNalUnitHeader(nal)};
        unit.firstSliceSegmentInPic = unit.baseLayerSlice() && hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
        units.push_back(unit);
    }
    return units;
}

// What the decoder's copy changes. Units between the first base-layer slice segment and the last
// slice segment of its picture that FFmpeg would read into the shared context move in front of
// the first. Units after the picture's last slice segment lead the next access unit: a parameter
// set there may redefine the one the picture uses, so they stay where they are.
// An end of sequence or bitstream before the first slice segment, behind another unit, goes to
// the decoder alone, ahead of the rest: FFmpeg reads one there before the picture starts, and a
// frame thread that copies the context of one that ended its packet so ends the sequence again,
// which loses every leading picture of the next random-access picture too.
struct Rearrangement {
    std::vector<ByteRange> endsAhead;
    std::size_t firstSliceBegin = 0;
    std::vector<ByteRange> moved;
};

bool isEndUnit(const FramedNalUnit& unit) noexcept
{
    return unit.baseLayer() &&
           (unit.header->nal_unit_type == hevc::EOS_NUT || unit.header->nal_unit_type == hevc::EOB_NUT);
}

using UnitIterator = std::vector<FramedNalUnit>::const_iterator;

// FFmpeg takes ends at the very start of a packet for the end of the sequence before it.
std::vector<ByteRange> endsBehindOtherUnits(UnitIterator begin, UnitIterator firstSlice)
{
    UnitIterator unit = std::find_if_not(begin, firstSlice, isEndUnit);
    std::vector<ByteRange> ends;
    for (; unit != firstSlice; ++unit) {
        if (isEndUnit(*unit)) {
            ends.push_back(unit->bytes);
        }
    }
    return ends;
}

std::vector<ByteRange> unitsBetweenSliceSegments(UnitIterator firstSlice, UnitIterator end)
{
    std::vector<ByteRange> moved;
    std::vector<ByteRange> sinceLastSlice;
    for (auto unit = firstSlice + 1; unit != end && !unit->firstSliceSegmentInPic; ++unit) {
        if (unit->baseLayerSlice()) {
            moved.insert(moved.end(), sinceLastSlice.begin(), sinceLastSlice.end());
            sinceLastSlice.clear();
        } else if (unit->readIntoSharedContext()) {
            sinceLastSlice.push_back(unit->bytes);
        }
    }
    return moved;
}

std::optional<Rearrangement> rearrangementOf(std::span<const std::uint8_t> data, NalFraming framing)
{
    const std::vector<FramedNalUnit> units = framedNalUnitsOf(data, framing);
    const auto firstSlice =
        std::find_if(units.begin(), units.end(), [](const FramedNalUnit& unit) { return unit.baseLayerSlice(); });
    if (firstSlice == units.end()) {
        return std::nullopt;
    }
    Rearrangement rearrangement{endsBehindOtherUnits(units.begin(), firstSlice), firstSlice->bytes.begin,
                                unitsBetweenSliceSegments(firstSlice, units.end())};
    if (rearrangement.endsAhead.empty() && rearrangement.moved.empty()) {
        return std::nullopt;
    }
    return rearrangement;
}

std::size_t totalSize(const std::vector<ByteRange>& ranges)
{
    std::size_t size = 0;
    for (const ByteRange& range : ranges) {
        size += range.size();
    }
    return size;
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

    // `range` but for the ranges within it that are written elsewhere (in order, not overlapping).
    void copyWithout(ByteRange range, const std::vector<ByteRange>& left)
    {
        std::size_t at = range.begin;
        for (const ByteRange& leftOut : left) {
            if (leftOut.begin >= at && leftOut.end <= range.end) {
                copy({at, leftOut.begin});
                at = leftOut.end;
            }
        }
        copy({at, range.end});
    }

private:
    std::span<const std::uint8_t> data_;
    std::uint8_t* out_;
};

// The packet's bytes up to its first slice segment without the ends sent ahead, the moved units,
// then the rest without them.
void writeRearranged(std::span<const std::uint8_t> data, const Rearrangement& rearrangement, std::uint8_t* out)
{
    ByteWriter writer(data, out);
    writer.copyWithout({0, rearrangement.firstSliceBegin}, rearrangement.endsAhead);
    writer.copyAll(rearrangement.moved);
    writer.copyWithout({rearrangement.firstSliceBegin, data.size()}, rearrangement.moved);
}

// A fresh packet of `size` bytes in `held`, its padding zeroed, as the decoder's bit readers may
// read past the end.
AVPacket* freshPacket(PacketPtr& held, std::size_t size)
{
    if (!held) {
        held.reset(av_packet_alloc());
    }
    if (!held) {
        return nullptr;
    }
    av_packet_unref(held.get());
    if (av_new_packet(held.get(), static_cast<int>(size)) < 0) {
        return nullptr;
    }
    return held.get();
}

bool runsOnFrameThreads(const AVCodecContext& decoder) noexcept
{
    return (decoder.active_thread_type & FF_THREAD_FRAME) != 0;
}

} // namespace

std::span<const AVPacket* const> DecoderPacket::packetsFor(const AVCodecContext& decoder, const AVPacket& packet)
{
    sends_ = {&packet};
    if (!runsOnFrameThreads(decoder) || packet.data == nullptr || packet.size <= 0) {
        return {sends_.data(), 1};
    }
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
    const std::optional<Rearrangement> rearrangement = rearrangementOf(data, framing_);
    if (!rearrangement) {
        return {sends_.data(), 1};
    }
    const std::size_t endsSize = totalSize(rearrangement->endsAhead);
    AVPacket* copy = freshPacket(copy_, data.size() - endsSize);
    if (copy == nullptr || av_packet_copy_props(copy, &packet) < 0) {
        return {};
    }
    writeRearranged(data, *rearrangement, copy->data);
    if (endsSize == 0) {
        sends_ = {copy};
        return {sends_.data(), 1};
    }
    // No picture comes of the ends, so they carry no identity for frames to take back.
    AVPacket* ends = freshPacket(ends_, endsSize);
    if (ends == nullptr) {
        return {};
    }
    ByteWriter(data, ends->data).copyAll(rearrangement->endsAhead);
    ends->dts = aheadDts_;
    ends->pos = packet.pos;
    ends->stream_index = packet.stream_index;
    sends_ = {ends, copy};
    return {sends_.data(), 2};
}

} // namespace vexilo::ffmpeg
