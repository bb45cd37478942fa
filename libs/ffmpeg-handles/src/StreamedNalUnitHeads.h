// The NAL units of an Annex-B byte stream that arrives in pieces cut anywhere, even inside a
// start code, read as hevc::splitAnnexB reads the whole stream at once: each begins after a
// start_code_prefix_one_3bytes (0x000001), holds no bytes beyond its last nonzero one, and none
// holds no byte at all. Of each it keeps where its start code prefix begins and its first bytes,
// which say its type, layer and, for a slice segment, whether it begins its picture.
#pragma once

#include "nal_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

struct NalUnitHead {
    // The NAL unit's NAL unit header and the first byte after it, or as many as it holds.
    static constexpr std::size_t kBytesKept = hevc::kNalUnitHeaderSize + 1;

    // Counting the bytes fed since the start: the first byte of its start_code_prefix_one_3bytes.
    // Zero bytes before it (a four-byte start code's zero_byte, trailing_zero_8bits) are left
    // to the bytes before, as FFmpeg's HEVC parser leaves them to its packet before.
    std::uint64_t begin = 0;
    std::array<std::uint8_t, kBytesKept> bytes{};
    std::size_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

class StreamedNalUnitHeads {
public:
    // Adds to `found`, in stream order, each NAL unit whose first bytes are now known; one
    // whose first bytes may still be followed by its third comes with a later feed or finish.
    void feed(std::span<const std::uint8_t> bytes, std::vector<NalUnitHead>& found);
    // The end of the stream ends the NAL unit being read.
    void finish(std::vector<NalUnitHead>& found);
    void clear() noexcept { *this = StreamedNalUnitHeads{}; }

private:
    void takeByte(std::uint8_t byte, std::uint64_t position, std::vector<NalUnitHead>& found);
    void endNalUnit(std::vector<NalUnitHead>& found);

    std::uint64_t fed_ = 0;
    // Zero bytes right before the next byte, counted up to the start code prefix's two.
    unsigned zeros_ = 0;
    // The NAL unit whose first bytes are not all known yet: they are known once a nonzero byte
    // follows them, or the unit ends. Kept bytes past `size` may still be trailing zeros.
    std::optional<NalUnitHead> reading_;
    std::uint64_t bytesRead_ = 0;
};

} // namespace vexilo::ffmpeg
