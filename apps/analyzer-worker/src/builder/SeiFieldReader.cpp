/*
 * Wraps the HEVC bit reader so each field read gives an empty optional instead of throwing.
 * readBits splits wide fields into two reads, readUe and readSe catch the reader's SyntaxError,
 * and moreDataBeforeTrailingBits finds the payload's final one bit.
 */
#include "builder/SeiFieldReader.h"

#include <algorithm>
#include <bit>

namespace vexilo::analyzer::sei {
namespace {

constexpr unsigned kMaxBitsPerSyntaxRead = 32;

// The syntax reader throws where a payload ends early; here that only ends the fields read.
template <typename Read>
auto readOrEmpty(Read read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const hevc::SyntaxError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::uint64_t> readBits(BitReader& reader, unsigned n)
{
    if (n > kMaxFieldBits || n > reader.bitsLeft()) {
        return std::nullopt;
    }
    // The low part is at most 32 bits, and the rest is read first as the high part. For n = 40, 8
    // high bits are read, shifted left by 32 and joined to 32 low bits.
    const unsigned lowBits = std::min(n, kMaxBitsPerSyntaxRead);
    const std::uint64_t high = reader.u(n - lowBits);
    return (high << lowBits) | reader.u(lowBits);
}

std::optional<std::uint64_t> readUe(BitReader& reader)
{
    const auto value = readOrEmpty([&reader] { return reader.ue(); });
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

std::optional<std::int64_t> readSe(BitReader& reader)
{
    const auto value = readOrEmpty([&reader] { return reader.se(); });
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

bool moreDataBeforeTrailingBits(const BitReader& reader, std::span<const std::uint8_t> payload)
{
    const auto lastByte = std::find_if(payload.rbegin(), payload.rend(), [](std::uint8_t byte) { return byte != 0; });
    if (lastByte == payload.rend()) {
        return false;
    }
    // For payload {0x12, 0x80}, one byte comes before 0x80, which has 7 trailing zeros. So the
    // last one bit sits at 8 + 7 - 7 = 8.
    const auto bytesBefore = static_cast<std::uint64_t>(payload.rend() - lastByte - 1);
    const auto lastOneBit = bytesBefore * 8 + 7 - static_cast<std::uint64_t>(std::countr_zero(*lastByte));
    // The last one bit is the one that ends the payload.
    return lastOneBit > reader.position();
}

} // namespace vexilo::analyzer::sei
