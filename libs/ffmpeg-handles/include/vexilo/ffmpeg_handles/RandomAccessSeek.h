// What a decode that starts at a random-access picture needs of the input, in both programs:
// where each packet's pictures lie in the file, and the demuxer put at the access unit of one
// picture, with the parameter sets that came before it gathered into a packet of their own.
//
// A picture is named by the file position of its first slice segment's NAL unit header: the
// same number whether the file is read from its start or from any access unit on, in an
// elementary stream as in a container.
#pragma once

#include "vexilo/ffmpeg_handles/AccessUnitReader.h"
#include "vexilo/ffmpeg_handles/FFmpegHandles.h"
#include "vexilo/ffmpeg_handles/NalFraming.h"
#include "vexilo/ffmpeg_handles/NalUnitsOfPacket.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

struct FileSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    friend bool operator==(const FileSpan&, const FileSpan&) = default;
};

// What one packet holds, in file positions.
struct PacketPlaces {
    // The NAL unit header of the slice segment that begins the packet's decoded picture, as the
    // reading of the stream's pictures marks it; absent when the packet has none or its position
    // is unknown.
    std::optional<std::uint64_t> firstSliceOffset;
    std::uint8_t firstSliceNalUnitType = 0;
    // VPS, SPS and PPS NAL units, header included, start codes and lengths not.
    std::vector<FileSpan> parameterSets;
};

// `units` are the packet's; `position` is the packet's position in the file (AVPacket::pos), -1
// when unknown.
[[nodiscard]] PacketPlaces placesOfPacket(std::span<const PacketNalUnit> units, std::int64_t position);

// The access unit a decode starts at: where it begins (an elementary stream is entered there)
// and its first slice segment (which names its picture, and finds its sample in a container).
struct AccessUnitStart {
    std::uint64_t accessUnitOffset = 0;
    std::uint64_t firstSliceOffset = 0;
};

// Puts the reader's demuxer at the access unit and reads its packet into `firstPacket`: a byte
// seek in an elementary stream, a seek to the sample that holds it in a container, and packets
// before it read past; the reader goes on after it, reading where slices go from
// `parameterSets`, those the stream carried before the access unit (readParameterSetPacket), on.
// A negative AVERROR when the input cannot be entered there; the demuxer then stands anywhere.
[[nodiscard]] int seekToAccessUnit(AccessUnitReader& reader, const AccessUnitStart& start,
                                   std::span<const std::uint8_t> parameterSets, AVPacket& firstPacket);

// Where the packet that begins the access unit stands among the video packets a read from the
// stream's start gives (from 0), as a decode from the start numbers them: the sample's place in a
// container's index; in an elementary stream, which has no index, the packets the reader gives up
// to it, read from the start (the reader is left anywhere: seekToAccessUnit puts it somewhere).
// Empty when the access unit is not found.
[[nodiscard]] std::optional<std::uint64_t> packetIndexOfAccessUnit(AccessUnitReader& reader,
                                                                   const AccessUnitStart& start);

// The NAL units of `spans`, read from the file and framed as the stream frames them: a packet
// the decoder takes ahead of an access unit whose parameter sets came earlier in the stream.
// Empty when a span cannot be read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readParameterSetPacket(const std::filesystem::path& path,
                                                                              std::span<const FileSpan> spans,
                                                                              NalFraming framing);

// The packet's bytes, copied into `packet` (which owns them afterwards); false when FFmpeg has
// no memory for them.
[[nodiscard]] bool fillPacket(AVPacket& packet, std::span<const std::uint8_t> bytes);

} // namespace vexilo::ffmpeg
