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
        if (const int code = cutEverythingHeld(); code < 0) {
            return code;
        }
    }
    held_.push_back({held, 0, size});
    heldBytes_ += size;
    appendedBytes_ += size;
    nalUnits_.feed({held->data, size}, found_);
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
    std::vector<Piece> accessUnit;
    std::uint64_t at = appendedBytes_ - heldBytes_;
    std::size_t firstSlicePiece = 0;
    bool key = false;
    while (!held_.empty() && at < position) {
        Piece& front = held_.front();
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(front.size(), position - at));
        if (firstBaseLayerSlice_ && firstBaseLayerSlice_->begin >= at && firstBaseLayerSlice_->begin - at < taken) {
            firstSlicePiece = accessUnit.size();
            key = firstBaseLayerSlice_->randomAccessPoint;
        }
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
    PacketPtr packet = joined(accessUnit, firstSlicePiece);
    if (!packet) {
        return kOutOfMemory;
    }
    setKeyFlag(*packet, key);
    ready_.push_back(std::move(packet));
    return 0;
}

// The pieces as one packet, with the timestamps and flags of the packet its first base-layer
// slice segment begins in (the first piece's where it has none) and the file position of its
// first byte. FFmpeg's packets of an elementary stream each hold one picture's first slice
// segment, if not always the units that lead its access unit, so each access unit keeps its
// own picture's timestamps. A piece that runs to the end of its packet is passed on by
// reference; any other is copied, so that the decoder finds the zeroed padding after the bytes.
PacketPtr AccessUnitAssembler::joined(const std::vector<Piece>& pieces, std::size_t firstSlicePiece)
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
            av_packet_copy_props(packet.get(), pieces[firstSlicePiece].packet.get()) < 0) {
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
