// Damage as a faulty disk or link leaves it in an Annex-B stream, made at test time from a clean
// one: the header of one coded slice overwritten with nonsense that FFmpeg refuses as invalid
// data, so that its packet is passed over while the pictures around it still decode. (Damage of
// other kinds, and of containers: damaged_copies.h of the syntax library's test support.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace vexilo::test {

struct NalUnitBytes {
    std::size_t payload = 0;  // first byte after the start code: the NAL unit header
    std::size_t end = 0;

    [[nodiscard]] unsigned type(const std::vector<std::uint8_t>& stream) const { return (stream[payload] >> 1) & 0x3FU; }
};

inline constexpr std::uint8_t kLastSliceNalUnitType = 31;

// The NAL units of an Annex-B stream, in stream order; each ends where the next start code begins.
inline std::vector<NalUnitBytes> nalUnitsOf(const std::vector<std::uint8_t>& stream)
{
    std::vector<std::size_t> payloads;
    for (std::size_t at = 0; at + 3 < stream.size(); ++at) {
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1) {
            payloads.push_back(at + 3);
            at += 2;
        }
    }
    std::vector<NalUnitBytes> units;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        units.push_back({payloads[k], k + 1 < payloads.size() ? payloads[k + 1] - 3 : stream.size()});
    }
    return units;
}

// The coded slice segment NAL units of an Annex-B stream, in stream order.
inline std::vector<NalUnitBytes> sliceNalUnitsOf(const std::vector<std::uint8_t>& stream)
{
    std::vector<NalUnitBytes> slices = nalUnitsOf(stream);
    std::erase_if(slices, [&](const NalUnitBytes& unit) { return unit.type(stream) > kLastSliceNalUnitType; });
    return slices;
}

// The stream with the slice segment header of its `sliceOrdinal`-th coded slice (from 0) turned
// into 0xFF bytes behind the NAL unit header; empty when the stream has fewer slices.
inline std::vector<std::uint8_t> withGarbledSliceHeader(std::vector<std::uint8_t> stream, std::size_t sliceOrdinal)
{
    constexpr std::size_t kNalUnitHeaderBytes = 2;
    constexpr std::size_t kGarbledBytes = 22;
    const std::vector<NalUnitBytes> slices = sliceNalUnitsOf(stream);
    if (sliceOrdinal >= slices.size()) {
        return {};
    }
    const NalUnitBytes& slice = slices[sliceOrdinal];
    const std::size_t from = slice.payload + kNalUnitHeaderBytes;
    std::fill(stream.begin() + static_cast<std::ptrdiff_t>(std::min(from, slice.end)),
              stream.begin() + static_cast<std::ptrdiff_t>(std::min(from + kGarbledBytes, slice.end)), 0xFF);
    return stream;
}

inline std::vector<std::uint8_t> readStreamFile(const std::filesystem::path& stream)
{
    std::ifstream in(stream, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `damage` of the stream file's bytes as `copy`; false when it cannot be read, the damage
// finds nothing to change (gives no bytes), or the copy cannot be written.
template <typename Damage>
bool writeDamagedCopy(const std::filesystem::path& stream, const std::filesystem::path& copy, Damage damage)
{
    const std::vector<std::uint8_t> damaged = damage(readStreamFile(stream));
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    return !damaged.empty() && out.good();
}

// Writes a copy of the stream file with the slice segment header of its `sliceOrdinal`-th coded
// slice garbled; false when it cannot be read, has fewer slices, or the copy cannot be written.
inline bool writeWithGarbledSliceHeader(const std::filesystem::path& stream, std::size_t sliceOrdinal,
                                        const std::filesystem::path& copy)
{
    return writeDamagedCopy(stream, copy, [sliceOrdinal](std::vector<std::uint8_t> bytes) {
        return withGarbledSliceHeader(std::move(bytes), sliceOrdinal);
    });
}

}  // namespace vexilo::test
