#include "AccessUnitAssembler.h"

#include "nal_unit.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexilo::ffmpeg {
namespace {

constexpr int kOutOfMemory = AVERROR(ENOMEM);

enum class NalRole : std::uint8_t {
    WithinAccessUnit,
    FirstSliceSegment,
    LaterSliceSegment,
    // Begins the next access unit when it follows the last slice segment of a picture.
    MayLeadAccessUnit,
    EndsAccessUnit,
};

// Units of other layers go with the access unit they are found in: only the base layer's
// pictures are decoded, and they mark its boundaries.
NalRole roleOf(std::span<const std::uint8_t> nal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
    if (!header || header->nuh_layer_id != 0) {
        return NalRole::WithinAccessUnit;
    }
    const std::uint32_t type = header->nal_unit_type;
    if (hevc::isVcl(type)) {
        const std::optional<bool> startsPicture = hevc::firstSliceSegmentInPicFlag(nal);
        if (!startsPicture) {
            return NalRole::WithinAccessUnit;
        }
        return *startsPicture ? NalRole::FirstSliceSegment : NalRole::LaterSliceSegment;
    }
    if (type == hevc::EOS_NUT || type == hevc::EOB_NUT) {
        return NalRole::EndsAccessUnit;
    }
    return hevc::mayLeadAccessUnit(type) ? NalRole::MayLeadAccessUnit : NalRole::WithinAccessUnit;
}

std::shared_ptr<AVPacket> sharedPacket()
{
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return nullptr;
    }
    return {packet, [](AVPacket* held) { av_packet_free(&held); }};
}

} // namespace

int AccessUnitAssembler::append(AVPacket& packet)
{
    if (packet.size <= 0 || packet.data == nullptr) {
        av_packet_unref(&packet);
        return 0;
    }
    std::shared_ptr<AVPacket> held = sharedPacket();
    if (!held) {
        return kOutOfMemory;
    }
    av_packet_move_ref(held.get(), &packet);
    const auto size = static_cast<std::size_t>(held->size);
    if (heldBytes_ > 0 && heldBytes_ + size > largestAccessUnitBytes_) {
        nextAccessUnitCandidate_.reset();
        if (const int code = cutAt(appendedBytes_); code < 0) {
            return code;
        }
    }
    const std::uint64_t base = appendedBytes_;
    held_.push_back({held, 0, size});
    heldBytes_ += size;
    appendedBytes_ += size;
    const std::span<const std::uint8_t> bytes(held->data, size);
    for (const hevc::NalUnitSpan& span : hevc::splitAnnexB(bytes)) {
        const NalUnitPlace place{base + span.offset - span.startCodeLength, base + span.offset + span.size};
        if (const int code = takeNalUnit(bytes.subspan(static_cast<std::size_t>(span.offset),
                                                       static_cast<std::size_t>(span.size)),
                                         place);
            code < 0) {
            return code;
        }
    }
    return 0;
}

int AccessUnitAssembler::takeNalUnit(std::span<const std::uint8_t> nal, const NalUnitPlace& place)
{
    switch (roleOf(nal)) {
    case NalRole::FirstSliceSegment: {
        const bool endsPicture = pictureBegun_;
        const std::uint64_t boundary = nextAccessUnitCandidate_.value_or(place.begin);
        pictureBegun_ = true;
        nextAccessUnitCandidate_.reset();
        return endsPicture ? cutAt(boundary) : 0;
    }
    case NalRole::LaterSliceSegment:
        // What came between the slice segments of one picture stays with it.
        pictureBegun_ = true;
        nextAccessUnitCandidate_.reset();
        return 0;
    case NalRole::MayLeadAccessUnit:
        if (pictureBegun_ && !nextAccessUnitCandidate_) {
            nextAccessUnitCandidate_ = place.begin;
        }
        return 0;
    case NalRole::EndsAccessUnit:
        pictureBegun_ = false;
        nextAccessUnitCandidate_.reset();
        return cutAt(place.end);
    case NalRole::WithinAccessUnit:
        break;
    }
    return 0;
}

int AccessUnitAssembler::finish()
{
    pictureBegun_ = false;
    nextAccessUnitCandidate_.reset();
    return cutAt(appendedBytes_);
}

bool AccessUnitAssembler::takeReady(AVPacket& packet)
{
    if (ready_.empty()) {
        return false;
    }
    av_packet_unref(&packet);
    av_packet_move_ref(&packet, ready_.front().get());
    ready_.pop_front();
    return true;
}

void AccessUnitAssembler::clear() noexcept
{
    held_.clear();
    heldBytes_ = 0;
    appendedBytes_ = 0;
    pictureBegun_ = false;
    nextAccessUnitCandidate_.reset();
    ready_.clear();
}

// Everything held before `position` becomes one access unit.
int AccessUnitAssembler::cutAt(std::uint64_t position)
{
    std::vector<Piece> accessUnit;
    std::uint64_t at = appendedBytes_ - heldBytes_;
    while (!held_.empty() && at < position) {
        Piece& front = held_.front();
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(front.size(), position - at));
        accessUnit.push_back({front.packet, front.begin, front.begin + taken});
        at += taken;
        heldBytes_ -= taken;
        if (taken == front.size()) {
            held_.pop_front();
        } else {
            front.begin += taken;
        }
    }
    if (accessUnit.empty()) {
        return 0;
    }
    PacketPtr packet = joined(accessUnit);
    if (!packet) {
        return kOutOfMemory;
    }
    ready_.push_back(std::move(packet));
    return 0;
}

// The pieces as one packet, with the timestamps and flags of the packet it begins in and the
// file position of its first byte. A piece that runs to the end of its packet is passed on by
// reference; any other is copied, so that the decoder finds the zeroed padding after the bytes.
PacketPtr AccessUnitAssembler::joined(const std::vector<Piece>& pieces)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return nullptr;
    }
    const Piece& first = pieces.front();
    if (pieces.size() == 1 && first.end == static_cast<std::size_t>(first.packet->size)) {
        if (av_packet_ref(packet.get(), first.packet.get()) < 0) {
            return nullptr;
        }
        packet->data += first.begin;
        packet->size = static_cast<int>(first.size());
    } else {
        std::uint64_t total = 0;
        for (const Piece& piece : pieces) {
            total += piece.size();
        }
        if (total > static_cast<std::uint64_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE) ||
            av_new_packet(packet.get(), static_cast<int>(total)) < 0 ||
            av_packet_copy_props(packet.get(), first.packet.get()) < 0) {
            return nullptr;
        }
        std::uint8_t* out = packet->data;
        for (const Piece& piece : pieces) {
            std::memcpy(out, piece.packet->data + piece.begin, piece.size());
            out += piece.size();
        }
    }
    packet->pos = first.packet->pos >= 0 ? first.packet->pos + static_cast<std::int64_t>(first.begin) : -1;
    return packet;
}

} // namespace vexilo::ffmpeg
