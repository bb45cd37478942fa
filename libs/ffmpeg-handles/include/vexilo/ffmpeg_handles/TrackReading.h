// Where a container's sample tables are damaged (a sample-to-chunk run of 0 samples, a sample size
// beyond the file), its demuxer gives fewer samples of a track than the container lists and then
// ends as if the input ended there. The ffmpeg program keeps what it read and says nothing; both
// programs say that the input ended early, and where. An edit list leaves samples out too, but
// those read still reach the track's duration, which the edit gives it: that is no early end.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"

#include <cstdint>
#include <optional>

namespace vexilo::ffmpeg {

// Where the demuxer stopped giving a track's samples short of what its container lists.
struct EarlyTrackEnd {
    // The packets read of the track, and so the index (from 0) of the first sample not given.
    std::int64_t packetsRead = 0;
    // The samples the container lists for the track.
    std::int64_t listedSamples = 0;
    // Where the last sample read ends in the file, where the next would begin; -1 when unknown.
    std::int64_t position = -1;
};

// How far the demuxer has given a video track's samples.
class TrackReading {
public:
    // Each packet read of the track, empty ones too.
    void notePacket(const AVPacket& packet);

    [[nodiscard]] std::int64_t packets() const noexcept { return packets_; }

    // Once the input has ended: where the packets read end before both the samples and the
    // duration the container lists for `track`; empty where they reach either, or where the
    // container lists neither (an elementary stream).
    [[nodiscard]] std::optional<EarlyTrackEnd> earlyEnd(const AVStream& track) const;

private:
    std::int64_t packets_ = 0;
    std::int64_t endPosition_ = -1;
    // Where the samples read end in time, in the track's time base, of those not marked to be
    // discarded.
    std::optional<std::int64_t> endTime_;
};

} // namespace vexilo::ffmpeg
