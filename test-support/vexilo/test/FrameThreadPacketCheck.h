// Every packet a test program with FrameThreadPacketCheck.cpp linked in sends to a decoder passes
// through the program's own avcodec_send_packet, which stands in front of FFmpeg's. FFmpeg 5.1's
// HEVC decoder on frame threads lets the next thread copy a picture's context once the picture's
// first slice segment header is read, yet still parses a prefix SEI or parameter set that comes
// later in the packet, freeing what that copy reads; and a packet of slice segments without their
// picture's first leaves the threads after it a broken context. Each packet a decoder on frame
// threads is given with such units fails the test that sends it.
#pragma once

#include <cstdint>

namespace vexilo::test {

struct FrameThreadPackets {
    // Packets given to a decoder on frame threads since the program started.
    std::uint64_t sent = 0;
    // Those of them with a base-layer prefix SEI, VPS, SPS or PPS after their first base-layer
    // slice segment, within its picture, or with slice segments before any that begins a picture.
    std::uint64_t withUnitsParsedAfterSetup = 0;
};

[[nodiscard]] FrameThreadPackets frameThreadPacketsSoFar() noexcept;

}  // namespace vexilo::test
