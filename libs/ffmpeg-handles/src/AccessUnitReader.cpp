#include "vexilo/ffmpeg_handles/AccessUnitReader.h"

#include "AccessUnitAssembler.h"
#include "vexilo/ffmpeg_handles/ReadFailure.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

namespace vexilo::ffmpeg {

AccessUnitReader::AccessUnitReader(AVFormatContext& input, int streamIndex, NalFraming framing)
    : input_(input),
      streamIndex_(streamIndex),
      framing_(framing),
      demuxed_(av_packet_alloc()),
      assembler_(framing.annexB() ? std::make_unique<AccessUnitAssembler>() : nullptr)
{
}

AccessUnitReader::~AccessUnitReader() = default;

int AccessUnitReader::read(AVPacket& packet)
{
    if (!demuxed_) {
        return AVERROR(ENOMEM);
    }
    nalUnits_.clear();
    for (;;) {
        if (assembler_ && assembler_->takeReady(packet, nalUnits_)) {
            return 0;
        }
        if (inputEnded_) {
            return endCode_;
        }
        av_packet_unref(demuxed_.get());
        const int code = av_read_frame(&input_, demuxed_.get());
        // A read that fails for the input ends the input there, as the end does: FFmpeg's own
        // parser gives out what it holds before the failure, and so does the assembler. A failure
        // of the run ends nothing: it is passed on at once.
        if (code < 0 && assembler_ && classifyReadFailure(input_, code) != ReadFailure::RunFailure) {
            inputEnded_ = true;
            endCode_ = code;
            if (const int finished = assembler_->finish(); finished < 0) {
                return finished;
            }
            continue;
        }
        if (code < 0) {
            return code;
        }
        if (!assembler_ || demuxed_->stream_index != streamIndex_) {
            av_packet_unref(&packet);
            av_packet_move_ref(&packet, demuxed_.get());
            if (packet.stream_index == streamIndex_) {
                nalUnits_ = splitPacket({packet.data, static_cast<std::size_t>(std::max(packet.size, 0))}, framing_);
            }
            return 0;
        }
        if (const int appended = assembler_->append(*demuxed_); appended < 0) {
            return appended;
        }
    }
}

void AccessUnitReader::restart() noexcept
{
    nalUnits_.clear();
    inputEnded_ = false;
    endCode_ = AVERROR_EOF;
    if (assembler_) {
        assembler_->clear();
    }
}

} // namespace vexilo::ffmpeg
