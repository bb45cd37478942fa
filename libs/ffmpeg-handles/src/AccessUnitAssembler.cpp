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
    // The first NAL unit of its access unit.
    AccessUnitDelimiter,
    // The last NAL unit of its access unit but for an end of bitstream.
    EndOfSequence,
    // The last NAL unit of its access unit.
    EndOfBitstream,
};

// Read from the header's fields as FFmpeg's HEVC parser reads them, valid or not: a slice
// segment whose nuh_temporal_id_plus1 is 0 still begins a picture in FFmpeg's packets (whose
// decoder then passes over it), and the slice segments after it must not be joined to the
// picture before. Only base-layer units lead or end an access unit; every VCL NAL unit ends the
// wait for the first of the units that lead the next.
NalRole roleOf(std::span<const std::uint8_t> nal, const hevc::NalUnitHeader& header)
{
    const std::uint32_t type = header.nal_unit_type;
    const bool baseLayer = header.nuh_layer_id == 0;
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
    switch (type) {
    case hevc::AUD_NUT: return NalRole::AccessUnitDelimiter;
    case hevc::EOS_NUT: return NalRole::EndOfSequence;
    case hevc::EOB_NUT: return NalRole::EndOfBitstream;
    default: return hevc::mayLeadAccessUnit(type) ? NalRole::MayLeadAccessUnit : NalRole::WithinAccessUnit;
    }
}

// All slice segments of a picture have one nal_unit_type, and all of an access unit one
// TemporalId.
bool maySharePicture(const hevc::NalUnitHeader& slice, const hevc::NalUnitHeader& other)
{
    return slice.nal_unit_type == other.nal_unit_type && slice.nuh_temporal_id_plus1 == other.nuh_temporal_id_plus1;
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

// Units that lead an access unit whose picture never comes (a stream cut short) are not the last
// picture's: they go on alone, as FFmpeg's parser leaves them, and the decoder does not parse a
// parameter set or SEI after that picture's slice segments.
int AccessUnitAssembler::finish()
{
    nalUnits_.finish(found_);
    if (const int code = takeFoundNalUnits(); code < 0) {
        return code;
    }
    if (nextAccessUnitCandidate_) {
        if (const int code = endAccessUnitAt(*nextAccessUnitCandidate_); code < 0) {
            return code;
        }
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
    const std::optional<hevc::NalUnitHeader> header = hevc::nalUnitHeaderFields(nal.view());
    const NalRole role = header ? roleOf(nal.view(), *header) : NalRole::WithinAccessUnit;
    if (accessUnitEndedBefore(role == NalRole::EndOfBitstream)) {
        if (const int code = endAccessUnitAt(nal.begin); code < 0) {
            return code;
        }
    }
    switch (role) {
    case NalRole::FirstSliceOfBaseLayerPicture:
        return takeFirstSliceOfBaseLayerPicture(nal, *header);
    case NalRole::OtherBaseLayerSlice:
        return takeOtherBaseLayerSlice(nal, *header);
    case NalRole::SliceOfOtherLayer:
        takeVclNalUnit(nal, std::nullopt);
        return 0;
    case NalRole::AccessUnitDelimiter:
        return takeAccessUnitDelimiter(nal);
    case NalRole::MayLeadAccessUnit:
        if (pictureBegun_ && !nextAccessUnitCandidate_) {
            nextAccessUnitCandidate_ = nal.begin;
        }
        return 0;
    case NalRole::EndOfSequence:
        takeEnding(Ending::EndOfSequence);
        return 0;
    case NalRole::EndOfBitstream:
        takeEnding(Ending::EndOfBitstream);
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

// An end of sequence or of bitstream right after the VCL NAL units of its access unit ends it.
// One before them, or after the first unit of the next access unit, is out of place: it goes
// with the access unit it lies in, where FFmpeg's parser leaves it and its decoder reads it,
// and the units after it stay in that access unit too.
void AccessUnitAssembler::takeEnding(Ending ending) noexcept
{
    if (pictureBegun_ && !nextAccessUnitCandidate_) {
        ending_ = ending;
    }
}

// A base-layer picture after another begins the next access unit, where the first unit that
// may lead it came after the last VCL NAL unit, or else at itself.
int AccessUnitAssembler::takeFirstSliceOfBaseLayerPicture(const NalUnitHead& nal, const hevc::NalUnitHeader& header)
{
    if (pictureBegun_) {
        if (const int code = endAccessUnitAt(nextAccessUnitCandidate_.value_or(nal.begin)); code < 0) {
            return code;
        }
    }
    takeVclNalUnit(nal, header);
    pictureBegun_ = true;
    return 0;
}

// A slice segment that goes on with a picture keeps the prefix units before it in the picture's
// access unit: H.265 lets a prefix SEI or parameter set stand between a picture's slice
// segments. One that cannot share the picture of the slice segment before it is a picture whose
// first slice segment lost its first_slice_segment_in_pic_flag; FFmpeg's parser then cuts at
// the first prefix unit before it, and so does this.
int AccessUnitAssembler::takeOtherBaseLayerSlice(const NalUnitHead& nal, const hevc::NalUnitHeader& header)
{
    if (nextAccessUnitCandidate_ && lastBaseLayerSlice_ && !maySharePicture(*lastBaseLayerSlice_, header)) {
        if (const int code = endAccessUnitAt(*nextAccessUnitCandidate_); code < 0) {
            return code;
        }
    }
    takeVclNalUnit(nal, header);
    return 0;
}

// An access unit delimiter is the first NAL unit of its access unit: after a picture it begins
// the next access unit whatever comes after it, at the first unit after the picture's last VCL
// NAL unit that may.
int AccessUnitAssembler::takeAccessUnitDelimiter(const NalUnitHead& nal)
{
    if (!pictureBegun_) {
        return 0;
    }
    return endAccessUnitAt(nextAccessUnitCandidate_.value_or(nal.begin));
}

void AccessUnitAssembler::takeVclNalUnit(const NalUnitHead& nal, const std::optional<hevc::NalUnitHeader>& baseLayer)
{
    nextAccessUnitCandidate_.reset();
    if (!baseLayer) {
        return;
    }
    lastBaseLayerSlice_ = baseLayer;
    if (!firstBaseLayerSlice_) {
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
    pictureBegun_ = false;
    nextAccessUnitCandidate_.reset();
    firstBaseLayerSlice_.reset();
    lastBaseLayerSlice_.reset();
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
