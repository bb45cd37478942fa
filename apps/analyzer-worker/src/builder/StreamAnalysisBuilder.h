#pragma once

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/ffmpeg_handles/MisplacedSequenceEnds.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct AVCodecContext;

namespace vexilo::analyzer {

class ObserverEventCollector;

// A builder failure; the document is discarded. ffmpegCode is always 0 here.
struct StreamAnalysisBuildError {
    std::string code;
    std::string message;
    std::string detail;
    int ffmpegCode = 0;
};

using StreamAnalysisBuildResult = std::variant<analysis::StreamAnalysis, StreamAnalysisBuildError>;

// What the builder takes from the decoder context once decoding is over.
struct DecoderContextInfo {
    // Coded picture size in luma samples, before any conformance-window cropping.
    int width = 0;
    int height = 0;
    int profile = 0;
    // Luma component depth of the context's pixel format; 0 when it has none.
    int lumaBitDepth = 0;
    // The decoder's configuration record (extradata); may be empty.
    std::span<const std::uint8_t> extradata;
};

[[nodiscard]] DecoderContextInfo decoderContextInfo(const AVCodecContext* context);

// Turns the sorted events of a finalised collector into the analysis document.
[[nodiscard]] StreamAnalysisBuildResult buildStreamAnalysis(const std::filesystem::path& inputPath,
                                                            const std::string& sourceFingerprint,
                                                            const AVCodecContext* context,
                                                            const ObserverEventCollector& collector);
[[nodiscard]] StreamAnalysisBuildResult buildStreamAnalysis(const std::filesystem::path& inputPath,
                                                            const std::string& sourceFingerprint,
                                                            const DecoderContextInfo& context,
                                                            const ObserverEventCollector& collector);

// Why the decoder did not take a packet: it rejected it as invalid data, or the container gave a
// sample without bytes, which was never handed to it.
enum class PacketDamage : std::uint8_t { Rejected, WithoutBytes };

// A packet the decoder did not take; decoding went on past it.
struct RejectedPacket {
    // Among the packets of the decoded stream, from 0.
    std::uint64_t packetIndex = 0;
    // In the input file, when the demuxer knows it.
    std::optional<std::int64_t> byteOffset;
    std::uint64_t byteSize = 0;
    int ffmpegCode = 0;
    PacketDamage damage = PacketDamage::Rejected;
};

// Where a packet lies: among the packets of the decoded stream, from 0, and in the input file,
// when the demuxer knows it.
struct PacketPlace {
    std::uint64_t packetIndex = 0;
    std::optional<std::int64_t> byteOffset;
};

// Slice segments of one packet that were cut off their picture (by an access unit delimiter or an
// end of sequence before them, a parameter set that changed one the picture uses, or a header of
// their own that does not parse) and given to no decoder.
struct CutOffSlices {
    std::uint64_t packetIndex = 0;
    // Where each one's NAL unit lies in the input file, when known.
    std::vector<std::optional<std::int64_t>> sliceOffsets;
};

// One error record of the stream per packet of slice segments cut off their picture, where the
// first of them lies; the picture they were cut from (the one whose slice segments come last
// before them) is marked partial, with an issue of its own. No picture is lost by them.
void recordCutOffSlices(analysis::StreamAnalysis& document, std::span<const CutOffSlices> packets);

// One error record of the stream per parameter set, at the byte where its NAL unit lies, that
// changed one the picture being decoded uses between the picture's slice segments.
void recordChangedParameterSets(analysis::StreamAnalysis& document, std::span<const PacketPlace> parameterSets);

// One error record per packet: of a rejected one, naming its index, byte offset and FFmpeg code,
// and a second one when the picture it carried was dropped (no picture the decoder put out has a
// slice in it, slice segments cut off a picture aside), each picture put out whose slices the
// packet carried being marked partial, with an issue of its own; of a sample without bytes, its
// index and byte offset.
void recordRejectedPackets(analysis::StreamAnalysis& document, std::span<const RejectedPacket> packets,
                           std::span<const CutOffSlices> cutOffSlices = {});

// An end of sequence or bitstream that a picture other than an IRAP picture follows, where it lies:
// the pictures after it lost the pictures they are predicted from (each of those says so itself).
void recordMisplacedSequenceEnds(analysis::StreamAnalysis& document,
                                 std::span<const ffmpeg::MisplacedSequenceEnd> ends);

// The packets of pictures the decoder was handed and never put out: a "picture dropped" record
// for each, but for a packet already named as one that cost a picture.
void recordPicturesNotPutOut(analysis::StreamAnalysis& document, std::span<const PacketPlace> packets);

// Where FFmpeg stopped reading the input before its end, after it had decoded pictures: a read
// error, which ends the input as the end does, or a demuxer that ended short of the samples and
// the duration the track's container lists. What was read before stays analysed.
struct InputEndedEarly {
    // The packet that was not read, among the packets of the decoded stream, from 0.
    std::uint64_t packetIndex = 0;
    // Where that packet lies in the input file, when known: where the track's index places it
    // after a read error, or where the last sample read ends.
    std::optional<std::int64_t> byteOffset;
    int ffmpegCode = 0;
    std::string description;
};

// An error record of the stream that names the packet, its byte offset, FFmpeg's code and what
// stopped the reading.
void recordInputEndedEarly(analysis::StreamAnalysis& document, const InputEndedEarly& ended);

// The NAL unit record's `kind` for a nal_unit_type.
[[nodiscard]] analysis::NalUnitKind nalUnitCategory(std::uint32_t nalUnitType) noexcept;

}  // namespace vexilo::analyzer
