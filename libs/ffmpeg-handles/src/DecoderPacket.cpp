#include "vexilo/ffmpeg_handles/DecoderPacket.h"

#include "nal_unit.h"

#include <algorithm>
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

// Where the first base-layer slice segment begins, and the units between it and the last slice
// segment of its picture that are to stand in front of it; none to move when the packet has
// nothing of the kind. Units after the picture's last slice segment lead the next access unit:
// a parameter set there may redefine the one the picture uses, so they stay where they are.
struct Reordering {
    std::size_t firstSliceBegin = 0;
    std::vector<ByteRange> moved;
};

std::optional<Reordering> reorderingOf(std::span<const std::uint8_t> data, NalFraming framing)
{
    const std::vector<FramedNalUnit> units = framedNalUnitsOf(data, framing);
    const auto firstSlice =
        std::find_if(units.begin(), units.end(), [](const FramedNalUnit& unit) { return unit.baseLayerSlice(); });
    if (firstSlice == units.end()) {
        return std::nullopt;
    }
    Reordering reordering{firstSlice->bytes.begin, {}};
    std::vector<ByteRange> sinceLastSlice;
    for (auto unit = firstSlice + 1; unit != units.end() && !unit->firstSliceSegmentInPic; ++unit) {
        if (unit->baseLayerSlice()) {
            reordering.moved.insert(reordering.moved.end(), sinceLastSlice.begin(), sinceLastSlice.end());
            sinceLastSlice.clear();
        } else if (unit->readIntoSharedContext()) {
            sinceLastSlice.push_back(unit->bytes);
        }
    }
    if (reordering.moved.empty()) {
        return std::nullopt;
    }
    return reordering;
}

// The packet's bytes up to its first slice segment, the moved units, then the rest without them.
void writeReordered(std::span<const std::uint8_t> data, const Reordering& reordering, std::uint8_t* out)
{
    const auto copy = [&](ByteRange range) {
        std::memcpy(out, data.data() + range.begin, range.size());
        out += range.size();
    };
    copy({0, reordering.firstSliceBegin});
    for (const ByteRange& moved : reordering.moved) {
        copy(moved);
    }
    std::size_t at = reordering.firstSliceBegin;
    for (const ByteRange& moved : reordering.moved) {
        copy({at, moved.begin});
        at = moved.end;
    }
    copy({at, data.size()});
}

bool runsOnFrameThreads(const AVCodecContext& decoder) noexcept
{
    return (decoder.active_thread_type & FF_THREAD_FRAME) != 0;
}

} // namespace

const AVPacket* DecoderPacket::packetFor(const AVCodecContext& decoder, const AVPacket& packet)
{
    if (!runsOnFrameThreads(decoder) || packet.data == nullptr || packet.size <= 0) {
        return &packet;
    }
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
    const std::optional<Reordering> reordering = reorderingOf(data, framing_);
    if (!reordering) {
        return &packet;
    }
    if (!copy_) {
        copy_.reset(av_packet_alloc());
    }
    if (!copy_) {
        return nullptr;
    }
    av_packet_unref(copy_.get());
    // av_new_packet zeroes the padding the decoder's bit readers may read past the end.
    if (av_new_packet(copy_.get(), packet.size) < 0 || av_packet_copy_props(copy_.get(), &packet) < 0) {
        av_packet_unref(copy_.get());
        return nullptr;
    }
    writeReordered(data, *reordering, copy_->data);
    return copy_.get();
}

} // namespace vexilo::ffmpeg
