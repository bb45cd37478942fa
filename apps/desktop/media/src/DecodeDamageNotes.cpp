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

constexpr std::string_view kNothingDecoded = "No picture could be decoded from the HEVC stream";
constexpr std::int64_t kUnknown = -1;

} // namespace

std::optional<std::int64_t> DecodeDamageNotes::hand(const std::optional<StreamPacket>& packet, bool picture)
{
    const std::optional<StreamPacket> due = inDecoder_.hand(packet && picture ? *packet : StreamPacket{.filler = true});
    answering_ = due ? due : packet;
    return due ? std::optional(static_cast<std::int64_t>(due->index)) : std::nullopt;
}

bool DecodeDamageNotes::noteAnswer(int code)
{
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
    answering_ = inDecoder_.damagedWhileFlushed();
    noteRejected(code);
    return true;
}

void DecodeDamageNotes::noteEmptyPacket(std::int64_t decodeIndex, const AVPacket& packet)
{
    notePacket(DecodeDamageKind::EmptyPacket, decodeIndex, packet.pos, 0);
}

void DecodeDamageNotes::noteVideoPacketRead(const AVPacket& packet)
{
    trackRead_.notePacket(packet);
}

bool DecodeDamageNotes::noteReadEnd(std::int64_t decodeIndex, AVFormatContext& input, const AVStream& video, int code)
{
    switch (ffmpeg::classifyReadFailure(input, code)) {
    case ffmpeg::ReadFailure::EndOfInput:
        noteEarlyEnd(video);
        return true;
    case ffmpeg::ReadFailure::InputDamage: {
        // The demuxer has gone to the sample it could not read, or as far as it read.
        const std::int64_t position = input.pb != nullptr ? avio_tell(input.pb) : kUnknown;
        damage_.push_back({DecodeDamageKind::ReadError, decodeIndex, position, code, false});
        return true;
    }
    case ffmpeg::ReadFailure::RunFailure:
        break;
    }
    return false;
}

void DecodeDamageNotes::notePictureOut(std::int64_t decodeIndex)
{
    if (const auto found = awaitingPicture_.find(decodeIndex); found != awaitingPicture_.end()) {
        damage_[found->second].pictureDropped = false;
        awaitingPicture_.erase(found);
    }
}

FFmpegError DecodeDamageNotes::nothingDecodedError(const std::filesystem::path& path, std::int64_t videoPackets) const
{
    const int code =
        !damage_.empty() && damage_.front().ffmpegCode < 0 ? damage_.front().ffmpegCode : AVERROR_INVALIDDATA;
    return formatFfmpegError(path, code,
                             std::string(kNothingDecoded) + " (" + std::to_string(videoPackets) + " video packets, " +
                                 std::to_string(damage_.size()) + " damaged)");
}

std::vector<DecodeDamage> DecodeDamageNotes::damage() const
{
    std::vector<DecodeDamage> inPlace = damage_;
    std::stable_sort(inPlace.begin(), inPlace.end(),
                     [](const DecodeDamage& a, const DecodeDamage& b) { return a.decodeIndex < b.decodeIndex; });
    return inPlace;
}

std::vector<DecodeDamage> DecodeDamageNotes::take()
{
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
    if (const std::optional<ffmpeg::EarlyTrackEnd> end = trackRead_.earlyEnd(video)) {
        damage_.push_back({DecodeDamageKind::ReadError, end->packetsRead, end->position, AVERROR_EOF, false});
    }
}

// A packet is rejected once: a frame-threaded decoder that refuses a packet as it takes it may
// answer for it with the same damage later.
void DecodeDamageNotes::noteRejected(int code)
{
    if (!answering_) {
        damage_.push_back({DecodeDamageKind::RejectedPacket, kUnknown, kUnknown, code, false});
        return;
    }
    const auto decodeIndex = static_cast<std::int64_t>(answering_->index);
    if (rejected_.insert(decodeIndex).second) {
        notePacket(DecodeDamageKind::RejectedPacket, decodeIndex, answering_->position, code);
    }
}

void DecodeDamageNotes::notePacket(DecodeDamageKind kind, std::int64_t decodeIndex, std::int64_t position, int code)
{
    awaitingPicture_[decodeIndex] = damage_.size();
    damage_.push_back({kind, decodeIndex, position, code, true});
}

} // namespace vexilo::media
