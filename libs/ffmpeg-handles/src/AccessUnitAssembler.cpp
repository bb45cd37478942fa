#include "AccessUnitAssembler.h"

#include "nal_unit.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vexilo::ffmpeg {
namespace {

constexpr int kOutOfMemory = AVERROR(ENOMEM);
constexpr std::uint64_t kStartCodePrefixBytes = 3;
// A parameter set is a few hundred bytes; anything near this is no parameter set.
constexpr std::uint64_t kLargestParameterSetBytes = 1U << 20;

AccessUnitRole roleOf(const PacketNalUnit& unit)
{
    return unit.hasHeader ? accessUnitRoleOf(unit.type, unit.layerId, unit.firstSliceSegmentInPic)
                          : AccessUnitRole::WithinAccessUnit;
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
    if (const int code = completePendingUnit(appendedBytes_); code < 0) {
        return code;
    }
    if (const AccessUnitRule::Cut cut = rule_.finish()) {
        if (const int code = cutBeforeUnit(*cut); code < 0) {
            return code;
        }
    }
    const int code = cutAt(appendedBytes_);
    rule_.reset();
    placement_.forgetPicture();
    return code;
}

bool AccessUnitAssembler::takeReady(AVPacket& packet, NalUnitsOfPacket& units)
{
    if (ready_.empty()) {
        return false;
    }
    av_packet_unref(&packet);
    av_packet_move_ref(&packet, ready_.front().packet.get());
    units = std::move(ready_.front().units);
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
    pending_.reset();
    unitsSeen_ = 0;
    units_.clear();
    rule_.reset();
    placement_ = SlicePlacement{};
    cutOffKind_ = SliceLeftOut::OfLostPicture;
    changedParameterSet_.reset();
    ready_.clear();
}

int AccessUnitAssembler::takeFoundNalUnits()
{
    int code = 0;
    for (const NalUnitHead& head : found_) {
        if (code = completePendingUnit(head.begin); code < 0) {
            break;
        }
        pending_ = head;
    }
    found_.clear();
    return code;
}

// The unit read last is whole once the next begins: it is placed by the rule, and what it says
// of the slice segments to come (a parameter set) or of its picture (a slice segment header) is
// read from its bytes.
int AccessUnitAssembler::completePendingUnit(std::uint64_t nextBegin)
{
    if (!pending_) {
        return 0;
    }
    HeldUnit unit;
    unit.index = unitsSeen_++;
    unit.begin = pending_->begin;
    unit.end = lastNonzeroEnd(unit.begin + kStartCodePrefixBytes, nextBegin);
    const std::span<const std::uint8_t> head = pending_->view();
    unit.fields = nalUnitAt(head, 0, 0, head.size());
    pending_.reset();
    const AccessUnitRole role = roleOf(unit.fields);
    const bool goesOn = placeUnit(unit, role);
    units_.push_back(unit);
    if (const AccessUnitRule::Cut cut = rule_.take(role, goesOn)) {
        return cutBeforeUnit(*cut);
    }
    return 0;
}

bool AccessUnitAssembler::placeUnit(HeldUnit& unit, AccessUnitRole role)
{
    const std::uint64_t header = unit.begin + kStartCodePrefixBytes;
    const auto size = static_cast<std::size_t>(unit.end - header);
    if (unit.fields.isParameterSet() && size <= kLargestParameterSetBytes) {
        // The picture ends at the first set that changes one it uses: a later one stands behind it.
        if (placement_.noteParameterSet(heldBytes(header, unit.end)) && rule_.holdsPictureStart() &&
            !changedParameterSet_) {
            changedParameterSet_ = unit.index;
        }
    } else if (role == AccessUnitRole::FirstSliceOfPicture) {
        unit.fields.leftOut = placement_.beginPicture(unit.fields, size, heldPrefix(header, unit.end));
        changedParameterSet_.reset();
    } else if (role == AccessUnitRole::LaterSlice) {
        return placeLaterSlice(unit, size, heldPrefix(header, unit.end));
    }
    return true;
}

// A later slice segment that cannot go on the picture being read begins an access unit of slice
// segments cut off it, as one behind a delimiter or an end that cut the picture does. Each slice
// segment of such an access unit is judged on its own: those the picture's header fits were cut
// off it, and from the first that is another picture's on they are of a picture whose first slice
// segment was lost.
bool AccessUnitAssembler::placeLaterSlice(HeldUnit& unit, std::size_t size,
                                          const PictureOfSliceSegments::NalUnitPrefix& prefix)
{
    if (rule_.laterSliceMayGoOnPicture()) {
        const SlicePlacement::LaterSlice placed = placement_.placeOnPicture(size, prefix);
        unit.fields.leftOut = placed.leftOut;
        if (placed.fit == SlicePlacement::Fit::GoesOn) {
            return true;
        }
        if (placed.fit == SlicePlacement::Fit::ParameterSetChanged) {
            markChangedParameterSet();
        }
        cutOffKind_ = placed.leftOut;
        return false;
    }
    const bool pictureLostBefore =
        rule_.laterSliceGoesAmongCutOffSlices() && cutOffKind_ == SliceLeftOut::OfLostPicture;
    const SliceLeftOut placed = placement_.placeApart(size, prefix).leftOut;
    cutOffKind_ = pictureLostBefore ? SliceLeftOut::OfLostPicture : placed;
    unit.fields.leftOut = cutOffKind_;
    return true;
}

void AccessUnitAssembler::markChangedParameterSet()
{
    const std::optional<std::uint64_t> index = std::exchange(changedParameterSet_, std::nullopt);
    const auto unit = std::find_if(units_.begin(), units_.end(),
                                   [&](const HeldUnit& held) { return index && held.index == *index; });
    if (unit != units_.end()) {
        unit->fields.changesPicturesParameterSet = true;
    }
}

PictureOfSliceSegments::NalUnitPrefix AccessUnitAssembler::heldPrefix(std::uint64_t begin, std::uint64_t end)
{
    return [this, begin, end](std::size_t count) {
        prefixBytes_ = heldBytes(begin, std::min(end, begin + count));
        return std::span<const std::uint8_t>(prefixBytes_);
    };
}

std::vector<std::uint8_t> AccessUnitAssembler::heldBytes(std::uint64_t begin, std::uint64_t end) const
{
    std::vector<std::uint8_t> bytes;
    std::uint64_t pieceBegin = appendedBytes_ - heldBytes_;
    for (const Held& piece : held_) {
        const std::uint64_t pieceEnd = pieceBegin + piece.size();
        if (pieceEnd > begin && pieceBegin < end) {
            const std::uint64_t from = std::max(begin, pieceBegin);
            const std::uint64_t to = std::min(end, pieceEnd);
            const std::uint8_t* data = piece.packet->data + piece.begin + (from - pieceBegin);
            bytes.insert(bytes.end(), data, data + (to - from));
        }
        pieceBegin = pieceEnd;
    }
    return bytes;
}

std::uint8_t AccessUnitAssembler::heldByte(std::uint64_t position) const
{
    std::uint64_t pieceBegin = appendedBytes_ - heldBytes_;
    for (const Held& piece : held_) {
        if (position < pieceBegin + piece.size()) {
            return position >= pieceBegin ? piece.packet->data[piece.begin + (position - pieceBegin)] : 0;
        }
        pieceBegin += piece.size();
    }
    return 0;
}

// Zero bytes after a unit's last nonzero byte (trailing_zero_8bits, the next start code's
// zero_byte) are no part of it, nor a start code with nothing but zeros behind it, which begins
// no unit.
std::uint64_t AccessUnitAssembler::lastNonzeroEnd(std::uint64_t begin, std::uint64_t end) const
{
    while (end > begin) {
        if (heldByte(end - 1) == 0) {
            --end;
        } else if (end - begin >= kStartCodePrefixBytes && heldByte(end - 1) == 1 && heldByte(end - 2) == 0 &&
                   heldByte(end - 3) == 0) {
            end -= kStartCodePrefixBytes;
        } else {
            break;
        }
    }
    return end;
}

// A cut before a unit no longer held (an access unit beyond the largest went on in pieces since)
// cuts nothing.
int AccessUnitAssembler::cutBeforeUnit(std::uint64_t index)
{
    const auto unit =
        std::find_if(units_.begin(), units_.end(), [index](const HeldUnit& held) { return held.index == index; });
    return cutAt(unit != units_.end() ? unit->begin : appendedBytes_ - heldBytes_);
}

// An access unit beyond the largest goes on in pieces: the unit being read ends with this piece,
// and the rest of its bytes go on in the next piece without one.
int AccessUnitAssembler::cutEverythingHeld()
{
    if (const int code = completePendingUnit(appendedBytes_); code < 0) {
        return code;
    }
    return cutAt(appendedBytes_);
}

// Everything held before `position` becomes one access unit, with the units that begin in it.
int AccessUnitAssembler::cutAt(std::uint64_t position)
{
    const std::uint64_t begin = appendedBytes_ - heldBytes_;
    if (position <= begin || held_.empty()) {
        return 0;
    }
    NalUnitsOfPacket units = takeUnitsBefore(begin, position);
    const auto firstSlice =
        std::find_if(units.begin(), units.end(), [](const PacketNalUnit& unit) { return unit.baseLayerSlice(); });
    // Past every piece where the access unit holds no slice segment.
    const std::uint64_t firstSliceAt = firstSlice != units.end() ? begin + firstSlice->begin - kStartCodePrefixBytes
                                                                 : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t at = begin;
    std::size_t pieces = 0;
    std::size_t lastPieceEnd = 0;
    std::size_t firstSlicePiece = 0;
    for (; pieces < held_.size() && at < position; ++pieces) {
        const Held& piece = held_[pieces];
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), position - at));
        if (firstSliceAt >= at && firstSliceAt - at < taken) {
            firstSlicePiece = pieces;
        }
        lastPieceEnd = piece.begin + taken;
        at += taken;
    }
    PacketPtr packet = joined(pieces, lastPieceEnd, firstSlicePiece);
    dropJoined(pieces, lastPieceEnd);
    heldBytes_ -= at - begin;
    if (!packet) {
        return kOutOfMemory;
    }
    // FFmpeg's packets are key packets by a NAL unit header its decoder takes.
    setKeyFlag(*packet, firstSlice != units.end() && firstSlice->headerValid() && hevc::isIrap(firstSlice->type));
    ready_.push_back({std::move(packet), std::move(units)});
    return 0;
}

// The held units that begin before `position`, placed in the access unit that begins at
// `accessUnitBegin`: a four-byte start code's zero_byte is framing, as hevc::splitAnnexB reads it.
NalUnitsOfPacket AccessUnitAssembler::takeUnitsBefore(std::uint64_t accessUnitBegin, std::uint64_t position)
{
    NalUnitsOfPacket units;
    for (; !units_.empty() && units_.front().begin < position; units_.pop_front()) {
        const HeldUnit& held = units_.front();
        // A start code split by a piece cut for size leaves its unit without one in this piece.
        if (held.begin < accessUnitBegin) {
            continue;
        }
        PacketNalUnit unit = held.fields;
        const bool zeroByte = held.begin > accessUnitBegin && heldByte(held.begin - 1) == 0;
        unit.framedBegin = static_cast<std::size_t>(held.begin - accessUnitBegin - (zeroByte ? 1 : 0));
        unit.begin = static_cast<std::size_t>(held.begin + kStartCodePrefixBytes - accessUnitBegin);
        unit.end = static_cast<std::size_t>(std::min(held.end, position) - accessUnitBegin);
        unit.end = std::max(unit.end, unit.begin);
        units.push_back(unit);
    }
    return units;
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
