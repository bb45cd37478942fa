#include "DecodeDamageNotes.h"

extern "C" {
#include <libavutil/error.h>
}

#include <string>
#include <utility>

namespace vexilo::media {
namespace {

constexpr std::string_view kNothingDecoded = "No picture could be decoded from the HEVC stream";

} // namespace

void DecodeDamageNotes::noteEmptyPacket(std::int64_t decodeIndex, const AVPacket& packet)
{
    notePacket(DecodeDamageKind::EmptyPacket, decodeIndex, packet, 0);
}

void DecodeDamageNotes::noteRejectedPacket(std::int64_t decodeIndex, const AVPacket& packet, int code)
{
    notePacket(DecodeDamageKind::RejectedPacket, decodeIndex, packet, code);
}

void DecodeDamageNotes::noteReadError(std::int64_t decodeIndex, const AVFormatContext& input, int code)
{
    // The demuxer has gone to the sample it could not read, or as far as it read.
    const std::int64_t position = input.pb != nullptr ? avio_tell(input.pb) : -1;
    damage_.push_back({DecodeDamageKind::ReadError, decodeIndex, position, code, false});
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

std::vector<DecodeDamage> DecodeDamageNotes::take()
{
    awaitingPicture_.clear();
    return std::exchange(damage_, {});
}

void DecodeDamageNotes::clear() noexcept
{
    damage_.clear();
    awaitingPicture_.clear();
}

void DecodeDamageNotes::notePacket(DecodeDamageKind kind, std::int64_t decodeIndex, const AVPacket& packet, int code)
{
    awaitingPicture_[decodeIndex] = damage_.size();
    damage_.push_back({kind, decodeIndex, packet.pos, code, true});
}

} // namespace vexilo::media
