/*
 * Tracks how far a read of one track got: the packets read, the byte end of the last positioned
 * packet, and the latest presentation end. earlyEnd compares these with the track's declared frame
 * count and duration to report a track that ended before them.
 */
#include "vexilo/ffmpeg_handles/TrackReading.h"

#include <algorithm>

namespace vexilo::ffmpeg {

void TrackReading::notePacket(const AVPacket& packet)
{
    ++packets_;
    if (packet.pos >= 0) {
        endPosition_ = packet.pos + packet.size;
    }
    // Falls back to dts. Discarded or untimed packets leave the end alone, and max keeps the
    // latest across reordered packets: pts 90 with duration 10 gives 100.
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if ((packet.flags & AV_PKT_FLAG_DISCARD) == 0 && time != AV_NOPTS_VALUE) {
        endTime_ = std::max(endTime_.value_or(time), time + packet.duration);
    }
}

std::optional<EarlyTrackEnd> TrackReading::earlyEnd(const AVStream& track) const
{
    if (track.nb_frames <= packets_ || !endTime_ || track.duration == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    // The track ends at start_time plus duration, with the start taken as 0 when unknown.
    const std::int64_t trackEnd = (track.start_time != AV_NOPTS_VALUE ? track.start_time : 0) + track.duration;
    if (*endTime_ >= trackEnd) {
        return std::nullopt;
    }
    return EarlyTrackEnd{packets_, track.nb_frames, endPosition_};
}

} // namespace vexilo::ffmpeg
