// Cuts arbitrary bytes, demuxed in packets of arbitrary sizes, into access units: every byte
// comes out once and in order, each access unit at the file position of its first byte, none
// larger than the largest access unit unless one demuxed packet alone is.
#include "AccessUnitAssembler.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using vexilo::ffmpeg::AccessUnitAssembler;
using vexilo::ffmpeg::PacketPtr;

constexpr std::size_t kMostPacketBytes = 512;
constexpr std::uint64_t kSmallestLimit = 8;
constexpr std::uint64_t kLargestLimit = 4096;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint64_t limit = input.ConsumeIntegralInRange(kSmallestLimit, kLargestLimit);
    AccessUnitAssembler assembler(limit);
    std::vector<std::uint8_t> fed;
    std::vector<std::uint8_t> taken;
    std::size_t largestPacket = 0;
    const PacketPtr packet(av_packet_alloc());
    check(packet != nullptr);
    const auto takeReady = [&] {
        while (assembler.takeReady(*packet)) {
            check(packet->pos == static_cast<std::int64_t>(taken.size()));
            check(packet->size > 0 &&
                  static_cast<std::uint64_t>(packet->size) <= std::max<std::uint64_t>(limit, largestPacket));
            taken.insert(taken.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    while (input.remaining_bytes() > 0) {
        const std::vector<std::uint8_t> bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, kMostPacketBytes));
        if (bytes.empty() || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
            break;
        }
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pos = static_cast<std::int64_t>(fed.size());
        fed.insert(fed.end(), bytes.begin(), bytes.end());
        largestPacket = std::max(largestPacket, bytes.size());
        check(assembler.append(*packet) == 0);
        takeReady();
    }
    check(assembler.finish() == 0);
    takeReady();
    check(taken == fed);
    return 0;
}
