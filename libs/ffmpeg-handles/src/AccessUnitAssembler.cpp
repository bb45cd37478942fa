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

// What a NAL unit says of the access unit it lies in (H.265 7.4.2.4.4).
enum class NalRole : std::uint8_t {
    WithinAccessUnit,
    // firstBlPicNalUnit: the first VCL NAL unit of a picture of the base layer.
    FirstSliceOfBaseLayerPicture,
    OtherBaseLayerSlice,
    // Belongs to the access unit of the base-layer picture before it.
    SliceOfOtherLayer,
    // Begins the next access unit when it is the first after the last VCL NAL unit before a
    // firstBlPicNalUnit.
    MayLeadAccessUnit,
    // The last NAL unit of its access unit but for an end of bitstream.
    EndOfSequence,
    // The last NAL unit of its access unit.
    EndOfBitstream,
};

// Only base-layer units lead or end an access unit; every VCL NAL unit ends the wait for the
// first of the units that lead the next.
NalRole roleOf(std::span<const std::uint8_t> nal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(nal);
    if (!header) {
        return NalRole::WithinAccessUnit;
    }
    const std::uint32_t type = header->nal_unit_type;
    const bool baseLayer = header->nuh_layer_id == 0;
    if (hevc::isVcl(type)) {
        if (!baseLayer) {
            return NalRole::SliceOfOtherLayer;
        }
        return hevc::firstSliceSegmentInPicFlag(nal).value_or(false) ? NalRole::FirstSliceOfBaseLayerPicture
                                                                     : NalRole::OtherBaseLayerSlice;
    }
    if (!baseLayer) {
        return NalRole::WithinAccessUnit;
    }
    if (type == hevc::EOS_NUT) {
        return NalRole::EndOfSequence;
    }
    if (type == hevc::EOB_NUT) {
        return NalRole::EndOfBitstream;
    }
    return hevc::mayLeadAccessUnit(type) ? NalRole::MayLeadAccessUnit : NalRole::WithinAccessUnit;
}

bool isRandomAccessPoint(std::span<const std::uint8_t> vclNal)
{
    const std::optional<hevc::NalUnitHeader> header = hevc::parseNalUnitHeader(vclNal);
    return header && hevc::isIrap(header->nal_unit_type);
}

// As FFmpeg's HEVC parser flags a packet whose first slice segment it reads.
void setKeyFlag(AVPacket& packet, bool key) noexcept
{
    packet.flags = key ? (packet.flags | AV_PKT_FLAG_KEY) : (packet.flags & ~AV_PKT_FLAG_KEY);
}

} // namespace

int AccessUnitAssembler::append(AVPacket& packet)
{
    if (packet.size <= 0 || packet.data == nullptr) {
        av_packet_unref(&packet);
        return 0;
    }
    PacketPtr held(av_packet_alloc());
    if (!held) {
        return kOutOfMemory;
    }
    av_packet_move_ref(held.get(), &packet);
    const auto size = static_cast<std::size_t>(held->size);
    if (heldBytes_ > 0 && heldBytes_ + size > largestAccessUnitBytes_) {
        if (const int code = cutEverythingHeld(); code < 0) {
            return code;
        }
    }
    const std::span<const std::uint8_t> bytes(held->data, size);
    held_.push_back({std::move(held), 0});
    heldBytes_ += size;
    appendedBytes_ += size;
    nalUnits_.feed(bytes, found_);
    return takeFoundNalUnits();
}

int AccessUnitAssembler::finish()
{
    nalUnits_.finish(found_);
    if (const int code = takeFoundNalUnits(); code < 0) {
        return code;
    }
    return endAccessUnitAt(appendedBytes_);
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
    nalUnits_.clear();
    found_.clear();
    forgetAccessUnitRead();
    ready_.clear();
}

int AccessUnitAssembler::takeFoundNalUnits()
{
    int code = 0;
    for (const NalUnitHead& nal : found_) {
        if (code = takeNalUnit(nal); code < 0) {
            break;
        }
    }
    found_.clear();
    return code;
}

int AccessUnitAssembler::takeNalUnit(const NalUnitHead& nal)
{
    const NalRole role = roleOf(nal.view());
    if (accessUnitEndedBefore(role == NalRole::EndOfBitstream)) {
        if (const int code = endAccessUnitAt(nal.begin); code < 0) {
            return code;
        }
    }
    switch (role) {
    case NalRole::FirstSliceOfBaseLayerPicture:
        return takeFirstSliceOfBaseLayerPicture(nal);
    case NalRole::OtherBaseLayerSlice:
        takeVclNalUnit(nal, true);
        return 0;
    case NalRole::SliceOfOtherLayer:
        takeVclNalUnit(nal, false);
        return 0;
    case NalRole::MayLeadAccessUnit:
        if (vclNalUnitRead_ && !nextAccessUnitCandidate_) {
            nextAccessUnitCandidate_ = nal.begin;
        }
        return 0;
    case NalRole::EndOfSequence:
        ending_ = Ending::EndOfSequence;
        return 0;
    case NalRole::EndOfBitstream:
        ending_ = Ending::EndOfBitstream;
        return 0;
    case NalRole::WithinAccessUnit:
        break;
    }
    return 0;
}

// An end of bitstream may follow an end of sequence in its access unit; nothing follows an end
// of bitstream.
bool AccessUnitAssembler::accessUnitEndedBefore(bool endOfBitstream) const noexcept
{
    return ending_ == Ending::EndOfBitstream || (ending_ == Ending::EndOfSequence && !endOfBitstream);
}

// A base-layer picture after a VCL NAL unit begins the next access unit, where the first unit
// that may lead it came after that VCL NAL unit, or else at itself. One read before any VCL
// NAL unit (at the start of the stream or after its end of sequence) is in its access unit.
int AccessUnitAssembler::takeFirstSliceOfBaseLayerPicture(const NalUnitHead& nal)
{
    if (vclNalUnitRead_) {
        if (const int code = endAccessUnitAt(nextAccessUnitCandidate_.value_or(nal.begin)); code < 0) {
            return code;
        }
    }
    takeVclNalUnit(nal, true);
    return 0;
}

void AccessUnitAssembler::takeVclNalUnit(const NalUnitHead& nal, bool baseLayer)
{
    vclNalUnitRead_ = true;
    nextAccessUnitCandidate_.reset();
    if (baseLayer && !firstBaseLayerSlice_) {
        firstBaseLayerSlice_ = BaseLayerSlice{nal.begin, isRandomAccessPoint(nal.view())};
    }
}

int AccessUnitAssembler::endAccessUnitAt(std::uint64_t position)
{
    const int code = cutAt(position);
    forgetAccessUnitRead();
    return code;
}

void AccessUnitAssembler::forgetAccessUnitRead() noexcept
{
    vclNalUnitRead_ = false;
    nextAccessUnitCandidate_.reset();
    firstBaseLayerSlice_.reset();
    ending_ = Ending::None;
}

// An access unit beyond the largest goes on in pieces: the picture read goes on in the next, so
// its next picture still begins a new one, and where it began is no longer held.
int AccessUnitAssembler::cutEverythingHeld()
{
    nextAccessUnitCandidate_.reset();
    const int code = cutAt(appendedBytes_);
    firstBaseLayerSlice_.reset();
    return code;
}

// Everything held before `position` becomes one access unit.
int AccessUnitAssembler::cutAt(std::uint64_t position)
{
    const std::uint64_t begin = appendedBytes_ - heldBytes_;
    std::uint64_t at = begin;
    std::size_t pieces = 0;
    std::size_t lastPieceEnd = 0;
    std::size_t firstSlicePiece = 0;
    bool key = false;
    for (; pieces < held_.size() && at < position; ++pieces) {
        const Held& piece = held_[pieces];
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), position - at));
        if (firstBaseLayerSlice_ && firstBaseLayerSlice_->begin >= at && firstBaseLayerSlice_->begin - at < taken) {
            firstSlicePiece = pieces;
            key = firstBaseLayerSlice_->randomAccessPoint;
        }
        lastPieceEnd = piece.begin + taken;
        at += taken;
    }
    if (pieces == 0) {
        return 0;
    }
    PacketPtr packet = joined(pieces, lastPieceEnd, firstSlicePiece);
    dropJoined(pieces, lastPieceEnd);
    heldBytes_ -= at - begin;
    if (!packet) {
        return kOutOfMemory;
    }
    setKeyFlag(*packet, key);
    ready_.push_back(std::move(packet));
    return 0;
}

// The first `pieces` held packets' bytes up to `lastPieceEnd` in the last as one packet, with the
// timestamps and flags of the packet its first base-layer slice segment begins in (the first
// piece's where it has none) and the file position of its first byte. FFmpeg's packets of an
// elementary stream each hold one picture's first slice segment, if not always the units that
// lead its access unit, so each access unit keeps its own picture's timestamps. A lone piece
// that runs to the end of its packet is that packet, passed on as it is; any other is copied, so
// that the decoder finds the zeroed padding after the bytes.
PacketPtr AccessUnitAssembler::joined(std::size_t pieces, std::size_t lastPieceEnd, std::size_t firstSlicePiece)
{
    Held& first = held_.front();
    const std::int64_t pos = first.packet->pos >= 0 ? first.packet->pos + static_cast<std::int64_t>(first.begin) : -1;
    if (pieces == 1 && lastPieceEnd == static_cast<std::size_t>(first.packet->size)) {
        PacketPtr packet = std::move(first.packet);
        packet->data += first.begin;
        packet->size -= static_cast<int>(first.begin);
        packet->pos = pos;
        return packet;
    }
    std::uint64_t total = lastPieceEnd - held_[pieces - 1].begin;
    for (std::size_t piece = 0; piece + 1 < pieces; ++piece) {
        total += held_[piece].size();
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet ||
        total > static_cast<std::uint64_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(packet.get(), static_cast<int>(total)) < 0 ||
        av_packet_copy_props(packet.get(), held_[firstSlicePiece].packet.get()) < 0) {
        return nullptr;
    }
    std::uint8_t* out = packet->data;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const Held& held = held_[piece];
        const std::size_t end = piece + 1 < pieces ? static_cast<std::size_t>(held.packet->size) : lastPieceEnd;
        std::memcpy(out, held.packet->data + held.begin, end - held.begin);
        out += end - held.begin;
    }
    packet->pos = pos;
    return packet;
}

// Lets go of the held bytes `joined` took: all of the first `pieces` packets but what follows
// `lastPieceEnd` in the last.
void AccessUnitAssembler::dropJoined(std::size_t pieces, std::size_t lastPieceEnd)
{
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pieces - 1));
    Held& last = held_.front();
    if (!last.packet || lastPieceEnd == static_cast<std::size_t>(last.packet->size)) {
        held_.pop_front();
    } else {
        last.begin = lastPieceEnd;
    }
}

} // namespace vexilo::ffmpeg
