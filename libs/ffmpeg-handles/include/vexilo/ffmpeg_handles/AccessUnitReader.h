// The packets of an input as a decoder on frame threads must take them: each packet of an
// elementary stream's video holds one whole access unit, so that every slice segment of a
// picture reaches the decoder in the frame that begins the picture. FFmpeg's own packets of a
// raw HEVC stream end at a prefix SEI NAL unit even between the slice segments of one picture.
// A packet begins at the file position of its first byte and carries the timestamps of the
// demuxed packet it begins in. Containers give whole samples, which are passed on as they are.
// Each packet of the video stream comes with its NAL units, found once here (the joiner finds
// them as it cuts), for every stage after to read, each slice segment marked where no decoder is
// to be given it (SliceLeftOut): the one reading of where the stream's pictures begin.
#pragma once

#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vexilo::ffmpeg {

class AccessUnitAssembler;
class SlicePlacement;

class AccessUnitReader {
public:
    AccessUnitReader(AVFormatContext& input, int streamIndex, NalFraming framing);
    AccessUnitReader(const AccessUnitReader&) = delete;
    AccessUnitReader& operator=(const AccessUnitReader&) = delete;
    ~AccessUnitReader();

    // As av_read_frame: the next packet of any stream of the input, 0 or a negative AVERROR
    // (AVERROR_EOF at the end). Packets of other streams may come before video read earlier.
    // A read that fails for the input (classifyReadFailure) ends it as the end does: the whole
    // access units read before it come first, then its code, on this call and every later one.
    // A failure of the run comes at once.
    [[nodiscard]] int read(AVPacket& packet);
    // Forgets what was read ahead: the demuxer has been put somewhere else, where the stream had
    // carried `parameterSets` before (NAL units framed as the stream frames them). Where slices go
    // is read on from them, as a read from the start would stand there: a parameter set between
    // the slice segments of a picture changes one the picture uses, or repeats it, alike.
    void restart(std::span<const std::uint8_t> parameterSets);
    // The NAL units of the last packet read, when it is of the video stream (else none).
    [[nodiscard]] const NalUnitsOfPacket& nalUnits() const noexcept { return nalUnits_; }

    [[nodiscard]] AVFormatContext& input() const noexcept { return input_; }
    [[nodiscard]] int streamIndex() const noexcept { return streamIndex_; }
    [[nodiscard]] NalFraming framing() const noexcept { return framing_; }

private:
    void noteParameterSet(std::span<const std::uint8_t> nal);

    AVFormatContext& input_;
    int streamIndex_;
    NalFraming framing_;
    PacketPtr demuxed_;
    NalUnitsOfPacket nalUnits_;
    // Only for a stream framed with start codes.
    std::unique_ptr<AccessUnitAssembler> assembler_;
    // Only for a container's samples, which are read whole.
    std::unique_ptr<SlicePlacement> samplePlacement_;
    bool inputEnded_ = false;
    // What read() answers once the input has ended: AVERROR_EOF, or the read error that ended it.
    int endCode_ = AVERROR_EOF;
};

} // namespace vexilo::ffmpeg
