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
// set there may redefine the one the picture uses, so from the first of them on, the packet's
// end goes to the decoder behind the picture, in a packet of its own (a container's sample may
// carry them; the joiner's access units do not).
// An end of sequence or bitstream before the first slice segment, behind another unit, goes to
// the decoder alone, ahead of the rest: FFmpeg reads one there before the picture starts, and a
// frame thread that copies the context of one that ended its packet so ends the sequence again,
// which loses every leading picture of the next random-access picture too.
struct Rearrangement {
    std::vector<ByteRange> endsAhead;
    std::size_t firstSliceBegin = 0;
    std::vector<ByteRange> moved;
    std::optional<ByteRange> behind;

    [[nodiscard]] std::size_t pictureEnd(std::size_t packetSize) const noexcept
    {
        return behind ? behind->begin : packetSize;
    }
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

struct UnitsAfterFirstSlice {
    std::vector<ByteRange> betweenSlices;
    std::optional<ByteRange> behind;
};

UnitsAfterFirstSlice unitsAfterFirstSlice(UnitIterator firstSlice, UnitIterator end, std::size_t packetSize)
{
    UnitsAfterFirstSlice found;
    std::vector<ByteRange> sinceLastSlice;
    auto unit = firstSlice + 1;
    for (; unit != end && !unit->firstSliceSegmentInPic; ++unit) {
        if (unit->baseLayerSlice()) {
            found.betweenSlices.insert(found.betweenSlices.end(), sinceLastSlice.begin(), sinceLastSlice.end());
            sinceLastSlice.clear();
        } else if (unit->readIntoSharedContext()) {
            sinceLastSlice.push_back(unit->bytes);
        }
    }
    // A second picture in the packet is FFmpeg's to refuse; the units before it stay with it.
    if (unit == end && !sinceLastSlice.empty()) {
        found.behind = ByteRange{sinceLastSlice.front().begin, packetSize};
    }
    return found;
}

std::optional<Rearrangement> rearrangementOf(std::span<const std::uint8_t> data, NalFraming framing)
{
    const std::vector<FramedNalUnit> units = framedNalUnitsOf(data, framing);
    const auto firstSlice =
        std::find_if(units.begin(), units.end(), [](const FramedNalUnit& unit) { return unit.baseLayerSlice(); });
    if (firstSlice == units.end()) {
        return std::nullopt;
    }
    UnitsAfterFirstSlice after = unitsAfterFirstSlice(firstSlice, units.end(), data.size());
    Rearrangement rearrangement{endsBehindOtherUnits(units.begin(), firstSlice), firstSlice->bytes.begin,
                                std::move(after.betweenSlices), after.behind};
    if (rearrangement.endsAhead.empty() && rearrangement.moved.empty() && !rearrangement.behind) {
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
// then the rest of the picture without them.
void writePicture(std::span<const std::uint8_t> data, const Rearrangement& rearrangement, std::uint8_t* out)
{
    ByteWriter writer(data, out);
    writer.copyWithout({0, rearrangement.firstSliceBegin}, rearrangement.endsAhead);
    writer.copyAll(rearrangement.moved);
    writer.copyWithout({rearrangement.firstSliceBegin, rearrangement.pictureEnd(data.size())}, rearrangement.moved);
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

DecoderPackets DecoderPacket::packetsFor(const AVCodecContext& decoder, const AVPacket& packet)
{
    sends_ = {&packet};
    if (!runsOnFrameThreads(decoder) || packet.data == nullptr || packet.size <= 0) {
        return {{sends_.data(), 1}, 0};
    }
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
    const std::optional<Rearrangement> rearrangement = rearrangementOf(data, framing_);
    if (!rearrangement) {
        return {{sends_.data(), 1}, 0};
    }
    std::size_t sent = 0;
    if (!rearrangement->endsAhead.empty()) {
        AVPacket* ends = withoutPicture(ends_, packet, totalSize(rearrangement->endsAhead));
        if (ends == nullptr) {
            return {};
        }
        ByteWriter(data, ends->data).copyAll(rearrangement->endsAhead);
        sends_[sent++] = ends;
    }
    const std::size_t pictureSize = rearrangement->pictureEnd(data.size()) - totalSize(rearrangement->endsAhead);
    AVPacket* picture = freshPacket(picture_, pictureSize);
    if (picture == nullptr || av_packet_copy_props(picture, &packet) < 0) {
        return {};
    }
    writePicture(data, *rearrangement, picture->data);
    const std::size_t picturePacket = sent;
    sends_[sent++] = picture;
    if (rearrangement->behind) {
        AVPacket* behind = withoutPicture(behind_, packet, rearrangement->behind->size());
        if (behind == nullptr) {
            return {};
        }
        ByteWriter(data, behind->data).copy(*rearrangement->behind);
        sends_[sent++] = behind;
    }
    return {{sends_.data(), sent}, picturePacket};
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
