#pragma once

// The damage a decode run meets, noted where it lies: the sequential source and the frame reader
// pass over the same damage alike.

#include "vexilo/media/DecodeDamage.h"
#include "vexilo/media/FFmpegError.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace vexilo::media {

class DecodeDamageNotes {
public:
    void noteEmptyPacket(std::int64_t decodeIndex, const AVPacket& packet);
    void noteRejectedPacket(std::int64_t decodeIndex, const AVPacket& packet, int code);
    void noteReadError(std::int64_t decodeIndex, const AVFormatContext& input, int code);
    // A picture came out of the packet with this decode index.
    void notePictureOut(std::int64_t decodeIndex);

    [[nodiscard]] const std::vector<DecodeDamage>& damage() const noexcept { return damage_; }
    // The failure of a run that went through the whole input without a picture, which an open
    // must not take for an empty stream; the damage met, if any, says why.
    [[nodiscard]] FFmpegError nothingDecodedError(const std::filesystem::path& path, std::int64_t videoPackets) const;
    [[nodiscard]] std::vector<DecodeDamage> take();
    void clear() noexcept;

private:
    void notePacket(DecodeDamageKind kind, std::int64_t decodeIndex, const AVPacket& packet, int code);

    std::vector<DecodeDamage> damage_;
    // The damaged packets no picture has come out of yet, by decode index.
    std::unordered_map<std::int64_t, std::size_t> awaitingPicture_;
};

} // namespace vexilo::media
