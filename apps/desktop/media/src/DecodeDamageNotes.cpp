/*
 * Keeps one list of the damage a decode run meets, each entry tied to the stream packet it lies
 * in. Every send goes through hand, which feeds PacketsInDecoder and sets answering_ to the packet
 * the decoder's next answers are about. noteAnswer and noteAnswerWhileFlushed charge
 * AVERROR_INVALIDDATA to that packet, and rejected_ lets each packet be rejected only once. Packet
 * entries start with pictureDropped set and wait in awaitingPicture_ until notePictureOut clears
 * the flag. damage() hands out the list stably sorted by packet index, and clear rebuilds the
 * whole object with the same frame thread count.
 */
#include "DecodeDamageNotes.h"

#include "vexilo/ffmpeg_handles/ReadFailure.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace vexilo::media {
namespace {

// Start of nothingDecodedError's message, before the packet and damage counts are added.
constexpr std::string_view kNothingDecoded = "No picture could be decoded from the HEVC stream";
// Position of damage whose place in the file is not known.
constexpr std::int64_t kUnknown = -1;

} // namespace

std::optional<std::int64_t> DecodeDamageNotes::hand(const std::optional<StreamPacket>& packet, bool picture)
{
    // A send that carries no stream packet, or only the non-picture part of one, goes into the
    // tracker as a filler entry.
    const std::optional<StreamPacket> due = inDecoder_.hand(packet && picture ? *packet : StreamPacket{.filler = true});
    // While no earlier packet is due, answers are taken to be about this send's own packet; with
    // no packet given, nothing is named.
    answering_ = due ? due : packet;
    // Only a due packet's index is returned; a send that brings nothing due returns empty even
    // when it names a packet.
    return due ? std::optional(static_cast<std::int64_t>(due->index)) : std::nullopt;
}

bool DecodeDamageNotes::noteAnswer(int code)
{
    // Any other code is not damage; the caller gets false and deals with it.
    if (code != AVERROR_INVALIDDATA) {
        return false;
    }
    noteRejected(code);
    return true;
}

bool DecodeDamageNotes::noteAnswerWhileFlushed(int code)
{
    if (code != AVERROR_INVALIDDATA) {
        return false;
    }
    // A flushed decoder's damage concerns a packet it still held, which the tracker names in place
    // of the last send's packet.
    answering_ = inDecoder_.damagedWhileFlushed();
    noteRejected(code);
    return true;
}

void DecodeDamageNotes::noteEmptyPacket(std::int64_t packetIndex, const AVPacket& packet)
{
    // Recorded with code 0. Like a rejection, it counts as dropping its picture until one comes
    // out of the packet.
    notePacket(DecodeDamageKind::EmptyPacket, packetIndex, packet.pos, 0);
}

void DecodeDamageNotes::noteUnitsLeftOut(std::int64_t packetIndex, std::int64_t position,
                                         std::span<const ffmpeg::PacketNalUnit> nalUnits,
                                         const ffmpeg::PacketUnitsLeftOut& units,
                                         std::optional<std::int64_t> cutFromDecodeIndex)
{
    if (units.damaged) {
        // Counts through rejected_, so a later decoder answer for the same packet is not noted a
        // second time.
        noteRejectedPacket(packetIndex, position, AVERROR_INVALIDDATA);
    }
    // The sequence-end tracker sees every packet's units. A misplaced end it reports carries its
    // own packet index, which can be an earlier packet's.
    if (const auto end = sequenceEnds_.notePacket(nalUnits, static_cast<std::uint64_t>(packetIndex), position)) {
        damage_.push_back({.kind = DecodeDamageKind::SequenceEndBeforeNonIrapPicture,
                           .packetIndex = static_cast<std::int64_t>(end->packetIndex),
                           .position = end->byteOffset.value_or(kUnknown),
                           .nalUnitType = end->nalUnitType,
                           .followingPictureNalUnitType = end->followingPictureType});
    }
    // Turns an offset within the packet into a file position: packet at 1000 and unit at 24 gives
    // 1024. A packet of unknown position gives kUnknown.
    const auto inFile = [position](std::uint64_t offset) {
        return position >= 0 ? position + static_cast<std::int64_t>(offset) : kUnknown;
    };
    if (!units.cutOffSlices.empty()) {
        // One entry per packet, placed at the first cut-off slice segment, with the number of
        // segments cut.
        damage_.push_back({.kind = DecodeDamageKind::SlicesCutOff,
                           .packetIndex = packetIndex,
                           .position = inFile(units.cutOffSlices.front()),
                           .cutOffSlices = static_cast<std::uint32_t>(units.cutOffSlices.size()),
                           .cutFromDecodeIndex = cutFromDecodeIndex});
    }
    for (const ffmpeg::ChangedParameterSet& set : units.changedParameterSets) {
        // One entry for each parameter set that changed, at that set's own place.
        damage_.push_back({.kind = DecodeDamageKind::ParameterSetChanged,
                           .packetIndex = packetIndex,
                           .position = inFile(set.offset),
                           .nalUnitType = set.nalUnitType});
    }
}

void DecodeDamageNotes::noteVideoPacketRead(const AVPacket& packet)
{
    // Every read packet is counted, so that an input ending before the video track's end can be
    // told later.
    trackRead_.notePacket(packet);
}

bool DecodeDamageNotes::noteReadEnd(std::int64_t packetIndex, AVFormatContext& input, const AVStream& video, int code)
{
    switch (ffmpeg::classifyReadFailure(input, code)) {
    case ffmpeg::ReadFailure::EndOfInput:
        noteEarlyEnd(video);
        return true;
    case ffmpeg::ReadFailure::InputDamage: {
        // The demuxer has gone to the sample it could not read, or as far as it read.
        const std::int64_t position = input.pb != nullptr ? avio_tell(input.pb) : kUnknown;
        damage_.push_back({.kind = DecodeDamageKind::ReadError,
                           .packetIndex = packetIndex,
                           .position = position,
                           .ffmpegCode = code});
        return true;
    }
    // Nothing is noted for a run failure; the false return tells the caller to fail the run.
    case ffmpeg::ReadFailure::RunFailure:
        break;
    }
    return false;
}

void DecodeDamageNotes::notePictureOut(std::int64_t packetIndex)
{
    // Erasing the entry means a second picture from the same packet changes nothing.
    if (const auto found = awaitingPicture_.find(packetIndex); found != awaitingPicture_.end()) {
        damage_[found->second].pictureDropped = false;
        awaitingPicture_.erase(found);
    }
}

FFmpegError DecodeDamageNotes::nothingDecodedError(const std::filesystem::path& path, std::int64_t videoPackets) const
{
    // The code comes from the earliest-noted damage when that carries a negative FFmpeg code;
    // otherwise, or with no damage at all, it is AVERROR_INVALIDDATA. The message reads, for
    // example, "... (12 video packets, 3 damaged)".
    const int code =
        !damage_.empty() && damage_.front().ffmpegCode < 0 ? damage_.front().ffmpegCode : AVERROR_INVALIDDATA;
    return formatFfmpegError(path, code,
                             std::string(kNothingDecoded) + " (" + std::to_string(videoPackets) + " video packets, " +
                                 std::to_string(damage_.size()) + " damaged)");
}

std::vector<DecodeDamage> DecodeDamageNotes::damage() const
{
    std::vector<DecodeDamage> inPlace = damage_;
    // A stable sort keeps the noting order among entries of one packet, so frame-threaded answers
    // in any order give one result.
    std::stable_sort(inPlace.begin(), inPlace.end(),
                     [](const DecodeDamage& a, const DecodeDamage& b) { return a.packetIndex < b.packetIndex; });
    return inPlace;
}

std::vector<DecodeDamage> DecodeDamageNotes::take()
{
    // Sorted like damage(), after which the notes start over.
    std::vector<DecodeDamage> taken = damage();
    clear();
    return taken;
}

void DecodeDamageNotes::clear()
{
    *this = DecodeDamageNotes(frameThreads_);
}

void DecodeDamageNotes::noteEarlyEnd(const AVStream& video)
{
    // Noted only when the track reader finds the video track ended before its end. Its packet
    // index is the number of packets read.
    if (const std::optional<ffmpeg::EarlyTrackEnd> end = trackRead_.earlyEnd(video)) {
        damage_.push_back({.kind = DecodeDamageKind::ReadError,
                           .packetIndex = end->packetsRead,
                           .position = end->position,
                           .ffmpegCode = AVERROR_EOF});
    }
}

// A packet is rejected once: a frame-threaded decoder that refuses a packet as it takes it may
// answer for it with the same damage later.
void DecodeDamageNotes::noteRejected(int code)
{
    if (!answering_) {
        // With no packet known, the damage has only its kind and code. It is not deduplicated and
        // does not wait for a picture.
        damage_.push_back({.kind = DecodeDamageKind::RejectedPacket, .ffmpegCode = code});
        return;
    }
    noteRejectedPacket(static_cast<std::int64_t>(answering_->index), answering_->position, code);
}

void DecodeDamageNotes::noteRejectedPacket(std::int64_t packetIndex, std::int64_t position, int code)
{
    // insert fails for a packet already rejected, which keeps it to one entry.
    if (rejected_.insert(packetIndex).second) {
        notePacket(DecodeDamageKind::RejectedPacket, packetIndex, position, code);
    }
}

void DecodeDamageNotes::notePacket(DecodeDamageKind kind, std::int64_t packetIndex, std::int64_t position, int code)
{
    // Taken before the push, the list size is the index the new entry gets. A later entry of the
    // same packet takes over the mapping.
    awaitingPicture_[packetIndex] = damage_.size();
    damage_.push_back(
        {.kind = kind, .packetIndex = packetIndex, .position = position, .ffmpegCode = code, .pictureDropped = true});
}

} // namespace vexilo::media
