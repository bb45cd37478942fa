/*
 * Builds a random-access index from demuxed video packets. notePacket records each parameter set
 * with a content hash, and one picture entry per packet that carries a slice. notePictureOutput
 * later attaches a display index to a picture, matched by the decode index saved when its packet
 * was noted. snapshot copies the index as it stands into a shared immutable object, so readers
 * never see later appends.
 */
#include "vexilo/media/RandomAccessIndexRecorder.h"

namespace vexilo::media {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the prime. Identical
// parameter-set bytes therefore always yield the same key.
std::uint64_t contentKeyOf(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = kFnvOffsetBasis;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * kFnvPrime;
    }
    return hash;
}

}  // namespace

void RandomAccessIndexRecorder::notePacket(const GivenVideoPacket& packet) {
    const ffmpeg::PacketPlaces units = ffmpeg::placesOfPacket(packet.nalUnits, packet.position);
    const auto packetStart = static_cast<std::uint64_t>(packet.position);
    for (const ffmpeg::FileSpan& span : units.parameterSets) {
        // span.offset is a file position, so subtracting the packet's own file position gives the
        // offset inside packet.data. The span must lie within the packet.
        index_.appendParameterSet(span, contentKeyOf(packet.data.subspan(static_cast<std::size_t>(span.offset - packetStart),
                                                                        static_cast<std::size_t>(span.size))));
    }
    // A packet without a slice contributes only its parameter sets.
    if (!units.firstSliceOffset) {
        return;
    }
    const IndexedPicture picture{*units.firstSliceOffset, packetStart, units.firstSliceNalUnitType, std::nullopt};
    // Refused pictures are stored apart and are never entered in positionByDecodeIndex_, so they
    // never receive a display index.
    if (packet.refused) {
        index_.appendRefusedPicture(picture);
        return;
    }
    if (packet.decodeIndex) {
        // index_.size() taken before the append is the position the picture is about to occupy.
        positionByDecodeIndex_.emplace(*packet.decodeIndex, index_.size());
    }
    index_.appendPicture(picture);
}

void RandomAccessIndexRecorder::notePictureOutput(std::int64_t decodeIndex, std::int64_t displayIndex) {
    const auto found = positionByDecodeIndex_.find(decodeIndex);
    if (found != positionByDecodeIndex_.end()) {
        index_.setDisplayIndex(found->second, displayIndex);
        // Erasing the entry matches each decode index at most once; a second output for the same
        // index is ignored.
        positionByDecodeIndex_.erase(found);
    }
}

std::shared_ptr<const RandomAccessIndex> RandomAccessIndexRecorder::snapshot() const {
    return std::make_shared<const RandomAccessIndex>(index_);
}

}  // namespace vexilo::media
