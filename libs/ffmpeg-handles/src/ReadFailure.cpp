#include "vexilo/ffmpeg_handles/ReadFailure.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vexilo::ffmpeg {
namespace {

// FFmpeg's demuxers allocate the bytes an index entry gives a sample before they read them: a size
// field damaged into a negative or huge value fails as ENOMEM with no memory short. The demuxer
// stands at the sample it could not read.
bool sampleLargerThanTheFile(AVFormatContext& input)
{
    if (input.pb == nullptr) {
        return false;
    }
    const std::int64_t position = avio_tell(input.pb);
    const std::int64_t fileSize = avio_size(input.pb);
    for (unsigned stream = 0; stream < input.nb_streams; ++stream) {
        AVStream* const indexed = input.streams[stream];
        const int entries = avformat_index_get_entries_count(indexed);
        for (int entry = 0; entry < entries; ++entry) {
            const AVIndexEntry* const sample = avformat_index_get_entry(indexed, entry);
            if (sample->pos == position) {
                return sample->size < 0 || (fileSize >= 0 && position + sample->size > fileSize);
            }
        }
    }
    return false;
}

} // namespace

ReadFailure classifyReadFailure(AVFormatContext& input, int code)
{
    if (code == AVERROR_EOF) {
        return ReadFailure::EndOfInput;
    }
    if (code == AVERROR_INVALIDDATA || code == AVERROR(EIO) ||
        (code == AVERROR(ENOMEM) && sampleLargerThanTheFile(input))) {
        return ReadFailure::InputDamage;
    }
    return ReadFailure::RunFailure;
}

} // namespace vexilo::ffmpeg
