/*
 * Lists the HEVC video tracks placed before the opened track and says why each was passed over.
 * reasonPassedOver tries the reasons in order: a damaged hvcC record, then no picture size, then
 * every sample empty. If none of those applies, it names the probe's ranking.
 */
#include "vexilo/ffmpeg_handles/PassedOverTracks.h"

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <optional>
#include <string_view>

namespace vexilo::ffmpeg {
namespace {

constexpr std::string_view kDamagedRecordReason = "its configuration record (hvcC) is damaged: ";
constexpr std::string_view kNoSizeReason = "FFmpeg's probe found no picture size for it";
constexpr std::string_view kEmptySamplesReason = "every sample of it is empty (0 bytes)";
constexpr std::string_view kRankedLowerReason = "FFmpeg's probe ranked the opened track above it";

bool everySampleEmpty(AVStream& stream)
{
    // A stream with no index entries returns false, so it is never called all-empty.
    const int samples = avformat_index_get_entries_count(&stream);
    for (int sample = 0; sample < samples; ++sample) {
        if (avformat_index_get_entry(&stream, sample)->size != 0) {
            return false;
        }
    }
    return samples > 0;
}

std::string reasonPassedOver(AVStream& stream)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    if (const std::optional<std::string> fault = configurationRecordFault(parameters)) {
        return std::string(kDamagedRecordReason) + *fault;
    }
    if (parameters.width < 1 || parameters.height < 1) {
        return std::string(kNoSizeReason);
    }
    if (everySampleEmpty(stream)) {
        return std::string(kEmptySamplesReason);
    }
    return std::string(kRankedLowerReason);
}

} // namespace

std::vector<PassedOverTrack> passedOverTracks(const AVFormatContext& input, int opened)
{
    std::vector<PassedOverTrack> passedOver;
    // Only indexes below opened are visited, and never past nb_streams; tracks after the opened
    // one are not listed.
    for (int index = 0; index < opened && index < static_cast<int>(input.nb_streams); ++index) {
        AVStream& stream = *input.streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream.codecpar->codec_id == AV_CODEC_ID_HEVC) {
            // Each entry records the track's index, the opened track's index and the reason text.
            passedOver.push_back({index, opened, reasonPassedOver(stream)});
        }
    }
    return passedOver;
}

} // namespace vexilo::ffmpeg
