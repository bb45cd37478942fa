#include "vexilo/ffmpeg_handles/AccessUnitReader.h"

#include "AccessUnitAssembler.h"
#include "SlicePlacement.h"

#include "nal_unit.h"
#include "vexilo/ffmpeg_handles/ReadFailure.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

namespace vexilo::ffmpeg {
namespace {

// A track's samples mostly take their parameter sets from its configuration record, which the
// decoder reads first.
std::unique_ptr<SlicePlacement> samplePlacementOf(const AVFormatContext& input, int streamIndex)
{
    auto placement = std::make_unique<SlicePlacement>();
    const AVCodecParameters* parameters =
        streamIndex >= 0 && static_cast<unsigned>(streamIndex) < input.nb_streams ? input.streams[streamIndex]->codecpar
                                                                                  : nullptr;
    if (parameters == nullptr || parameters->extradata == nullptr || parameters->extradata_size <= 0) {
        return placement;
    }
    const std::span<const std::uint8_t> extradata(parameters->extradata,
                                                  static_cast<std::size_t>(parameters->extradata_size));
    if (const std::optional<hevc::HevcDecoderConfigurationRecord> record = hevc::parseHvcC(extradata)) {
        for (const hevc::NalUnitSpan& span : record->nalUnits) {
            placement->noteParameterSet(
                extradata.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size)));
        }
    }
    return placement;
}

} // namespace

AccessUnitReader::AccessUnitReader(AVFormatContext& input, int streamIndex, NalFraming framing)
    : input_(input),
      streamIndex_(streamIndex),
      framing_(framing),
      demuxed_(av_packet_alloc()),
      assembler_(framing.annexB() ? std::make_unique<AccessUnitAssembler>() : nullptr),
      samplePlacement_(framing.annexB() ? nullptr : samplePlacementOf(input, streamIndex))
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
                const std::span<const std::uint8_t> sample(packet.data, static_cast<std::size_t>(std::max(packet.size, 0)));
                nalUnits_ = splitPacket(sample, framing_);
                samplePlacement_->placeSample(nalUnits_, sample);
            }
            return 0;
        }
        if (const int appended = assembler_->append(*demuxed_); appended < 0) {
            return appended;
        }
    }
}

// What the reading had noted of parameter sets belongs to wherever it had read up to; a
// container's samples start again from its configuration record, as its decoder did.
void AccessUnitReader::restart(std::span<const std::uint8_t> parameterSets)
{
    nalUnits_.clear();
    inputEnded_ = false;
    endCode_ = AVERROR_EOF;
    if (assembler_) {
        assembler_->clear();
    } else {
        samplePlacement_ = samplePlacementOf(input_, streamIndex_);
    }
    for (const PacketNalUnit& unit : splitPacket(parameterSets, framing_)) {
        if (unit.isParameterSet()) {
            noteParameterSet(unit.bytesIn(parameterSets));
        }
    }
}

void AccessUnitReader::noteParameterSet(std::span<const std::uint8_t> nal)
{
    if (assembler_) {
        assembler_->noteParameterSet(nal);
    } else {
        samplePlacement_->noteParameterSet(nal);
    }
}

} // namespace vexilo::ffmpeg
