/*
 * Finds, seeks to and counts an access unit by the file offsets of where it begins and of its
 * first slice segment, and builds the parameter-set packet replayed before it. An Annex-B stream
 * is sought by byte and counted by reading from its start. A length-framed track is sought by the
 * timestamp of the index entry whose bytes hold the slice, and counted by that entry's place.
 * Either way the reader is restarted, then readUpToAccessUnit reads on until a video packet whose
 * first picture-beginning slice is the one asked for. placesOfPacket gives the offsets these steps
 * compare.
 */
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include "nal_unit.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>

namespace vexilo::ffmpeg {
namespace {

// A parameter set is a few hundred bytes; anything near this is no parameter set.
constexpr std::uint64_t kLargestParameterSetBytes = 1U << 20;
// A container seek lands on the sync sample at or before the one asked for; the packets
// between are read past. Far more than any distance between sync samples.
constexpr std::uint64_t kMostPacketsPastTheSeek = 1 << 16;
// Put before each parameter set when the stream is Annex-B framed.
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

bool isParameterSet(std::uint32_t nalUnitType)
{
    return nalUnitType == hevc::VPS_NUT || nalUnitType == hevc::SPS_NUT || nalUnitType == hevc::PPS_NUT;
}

// The video packet that begins the access unit, read past whatever comes before it, at most
// `mostPackets` packets of any stream; `passedVideoPackets` counts the video packets read past.
int readUpToAccessUnit(AccessUnitReader& reader, const AccessUnitStart& start, AVPacket& packet,
                       std::uint64_t mostPackets, std::uint64_t& passedVideoPackets)
{
    // Each pass drops the packet before it, so on success `packet` holds only the matching one.
    // Packets of other streams count toward `mostPackets` but not toward `passedVideoPackets`.
    for (std::uint64_t read = 0; read < mostPackets; ++read) {
        av_packet_unref(&packet);
        if (const int code = reader.read(packet); code < 0) {
            return code;
        }
        if (packet.stream_index != reader.streamIndex()) {
            continue;
        }
        const PacketPlaces units = placesOfPacket(reader.nalUnits(), packet.pos);
        // A video packet that begins no picture, or whose first picture begins before the target,
        // is passed over. The first one at or past the target ends the search: an exact offset
        // gives 0, and landing beyond it gives ESPIPE.
        if (!units.firstSliceOffset || *units.firstSliceOffset < start.firstSliceOffset) {
            ++passedVideoPackets;
            continue;
        }
        return *units.firstSliceOffset == start.firstSliceOffset ? 0 : AVERROR(ESPIPE);
    }
    // `mostPackets` packets were read without reaching the target.
    return AVERROR(ESPIPE);
}

// The sample holding the slice, by its place in the track's index, which lists every sample the
// demuxer gives, empty ones included.
std::optional<int> sampleHolding(const AVStream& stream, std::uint64_t firstSliceOffset)
{
    const int entries = avformat_index_get_entries_count(&stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
        // Entries of unknown position or no bytes are skipped but still counted in `i`. The test
        // is written as a difference so `begin + size` cannot overflow: an entry at 1000 of 200
        // bytes holds offsets 1000 to 1199.
        if (entry == nullptr || entry->pos < 0 || entry->size <= 0) {
            continue;
        }
        const auto begin = static_cast<std::uint64_t>(entry->pos);
        if (firstSliceOffset >= begin && firstSliceOffset - begin < static_cast<std::uint64_t>(entry->size)) {
            return i;
        }
    }
    return std::nullopt;
}

// The sync sample at or before the sample holding the slice, by its decode timestamp.
std::optional<std::int64_t> sampleTimestampOf(const AVStream& stream, std::uint64_t firstSliceOffset)
{
    // This is the holding sample's own timestamp; the AVSEEK_FLAG_BACKWARD seek at the call site
    // steps back to a sync sample.
    const std::optional<int> sample = sampleHolding(stream, firstSliceOffset);
    if (!sample) {
        return std::nullopt;
    }
    return avformat_index_get_entry(const_cast<AVStream*>(&stream), *sample)->timestamp;
}

// An elementary stream lists no samples: its video packets before the access unit are counted as
// a read from its start gives them.
std::optional<std::uint64_t> packetsReadBefore(AccessUnitReader& reader, const AccessUnitStart& start)
{
    // The count reads every packet from byte 0 with no limit, and leaves the demuxer standing at
    // the access unit. The reader restarts with no parameter sets, as the stream's start carries
    // its own.
    if (av_seek_frame(&reader.input(), reader.streamIndex(), 0, AVSEEK_FLAG_BYTE) < 0) {
        return std::nullopt;
    }
    reader.restart({});
    const PacketPtr packet(av_packet_alloc());
    std::uint64_t passed = 0;
    if (!packet || readUpToAccessUnit(reader, start, *packet, std::numeric_limits<std::uint64_t>::max(), passed) < 0) {
        return std::nullopt;
    }
    return passed;
}

bool holdsStream(const AccessUnitReader& reader)
{
    const int streamIndex = reader.streamIndex();
    // Callers index `input.streams` with this index only after this check.
    return streamIndex >= 0 && static_cast<unsigned>(streamIndex) < reader.input().nb_streams;
}

void appendFramed(std::vector<std::uint8_t>& packet, std::span<const std::uint8_t> nal, NalFraming framing)
{
    if (framing.annexB()) {
        packet.insert(packet.end(), kStartCode.begin(), kStartCode.end());
    } else {
        // The length is written big-endian in `lengthSize` bytes: a 300-byte unit behind a 4-byte
        // length gets 00 00 01 2C.
        for (unsigned byte = framing.lengthSize; byte-- > 0;) {
            packet.push_back(static_cast<std::uint8_t>(nal.size() >> (8U * byte)));
        }
    }
    packet.insert(packet.end(), nal.begin(), nal.end());
}

bool fitsItsLength(std::uint64_t size, NalFraming framing)
{
    // With four or more length bytes the shift is skipped, since every size reaching here is at
    // most 1 MiB. A 2-byte length holds sizes up to 65535.
    return framing.annexB() || framing.lengthSize >= sizeof(std::uint32_t) ||
           size < (std::uint64_t{1} << (8U * framing.lengthSize));
}

} // namespace

PacketPlaces placesOfPacket(std::span<const PacketNalUnit> units, std::int64_t position)
{
    PacketPlaces places;
    // A packet of unknown position (negative) yields no places.
    if (position < 0) {
        return places;
    }
    const auto base = static_cast<std::uint64_t>(position);
    for (const PacketNalUnit& unit : units) {
        // Units with invalid headers and units of higher layers are ignored. Only the first
        // picture-beginning slice is recorded, while parameter sets before or after it are all
        // listed.
        if (!unit.headerValid() || !unit.baseLayer()) {
            continue;
        }
        if (unit.beginsDecodedPicture() && !places.firstSliceOffset) {
            places.firstSliceOffset = base + unit.begin;
            places.firstSliceNalUnitType = unit.type;
        } else if (isParameterSet(unit.type)) {
            places.parameterSets.push_back({base + unit.begin, unit.size()});
        }
    }
    return places;
}

int seekToAccessUnit(AccessUnitReader& reader, const AccessUnitStart& start,
                     std::span<const std::uint8_t> parameterSets, AVPacket& firstPacket)
{
    AVFormatContext& input = reader.input();
    const int streamIndex = reader.streamIndex();
    if (!holdsStream(reader)) {
        return AVERROR(EINVAL);
    }
    int sought = 0;
    if (reader.framing().annexB()) {
        sought = av_seek_frame(&input, streamIndex, static_cast<std::int64_t>(start.accessUnitOffset), AVSEEK_FLAG_BYTE);
    } else {
        const std::optional<std::int64_t> timestamp = sampleTimestampOf(*input.streams[streamIndex], start.firstSliceOffset);
        if (!timestamp) {
            return AVERROR(ESPIPE);
        }
        sought = av_seek_frame(&input, streamIndex, *timestamp, AVSEEK_FLAG_BACKWARD);
    }
    // What the reader held ahead belongs to where the demuxer stood.
    reader.restart(parameterSets);
    // The reader is restarted even when the seek failed.
    if (sought < 0) {
        return sought;
    }
    std::uint64_t passed = 0;
    return readUpToAccessUnit(reader, start, firstPacket, kMostPacketsPastTheSeek, passed);
}

std::optional<std::uint64_t> packetIndexOfAccessUnit(AccessUnitReader& reader, const AccessUnitStart& start)
{
    if (!holdsStream(reader)) {
        return std::nullopt;
    }
    // An Annex-B count reads from the stream's start, so it moves the demuxer. For a track, the
    // index entry's place stands for the packet's.
    if (reader.framing().annexB()) {
        return packetsReadBefore(reader, start);
    }
    const std::optional<int> sample =
        sampleHolding(*reader.input().streams[reader.streamIndex()], start.firstSliceOffset);
    return sample ? std::optional(static_cast<std::uint64_t>(*sample)) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readParameterSetPacket(const std::filesystem::path& path,
                                                                std::span<const FileSpan> spans, NalFraming framing)
{
    if (spans.empty()) {
        // No spans give an empty packet rather than a failure.
        return std::vector<std::uint8_t>{};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet;
    std::vector<std::uint8_t> nal;
    for (const FileSpan& span : spans) {
        // One bad span rejects the whole packet, so no set is silently dropped. The offset must
        // also fit `streamoff` for seekg.
        if (span.size == 0 || span.size > kLargestParameterSetBytes || !fitsItsLength(span.size, framing) ||
            span.offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
            return std::nullopt;
        }
        nal.resize(static_cast<std::size_t>(span.size));
        file.seekg(static_cast<std::streamoff>(span.offset));
        // A short read returns at once, so the stream is never left failed for the next seekg.
        if (!file.read(reinterpret_cast<char*>(nal.data()), static_cast<std::streamsize>(nal.size()))) {
            return std::nullopt;
        }
        appendFramed(packet, nal, framing);
    }
    return packet;
}

bool fillPacket(AVPacket& packet, std::span<const std::uint8_t> bytes)
{
    av_packet_unref(&packet);
    // The limit keeps the size plus the padding av_new_packet adds within `int`. The old packet is
    // unreferenced first so its buffer is released.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(&packet, static_cast<int>(bytes.size())) < 0) {
        return false;
    }
    std::memcpy(packet.data, bytes.data(), bytes.size());
    return true;
}

} // namespace vexilo::ffmpeg
