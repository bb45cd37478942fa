// Damage as a faulty disk or link leaves it in an Annex-B stream, made at test time from a clean
// one: the header of one coded slice overwritten with nonsense that FFmpeg refuses as invalid
// data, so that its packet is passed over while the pictures around it still decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vexilo::test {

struct NalUnitBytes {
    std::size_t payload = 0;  // first byte after the start code: the NAL unit header
    std::size_t end = 0;
};

// The coded slice segment NAL units of an Annex-B stream, in stream order.
inline std::vector<NalUnitBytes> sliceNalUnitsOf(const std::vector<std::uint8_t>& stream)
{
    constexpr std::uint8_t kLastSliceNalUnitType = 31;
    std::vector<std::size_t> payloads;
    for (std::size_t at = 0; at + 3 < stream.size(); ++at) {
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1) {
            payloads.push_back(at + 3);
            at += 2;
        }
    }
    std::vector<NalUnitBytes> slices;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        const std::size_t end = k + 1 < payloads.size() ? payloads[k + 1] - 3 : stream.size();
        if (((stream[payloads[k]] >> 1) & 0x3F) <= kLastSliceNalUnitType) {
            slices.push_back({payloads[k], end});
        }
    }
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

// Writes a copy of the stream file with the slice segment header of its `sliceOrdinal`-th coded
// slice garbled; false when it cannot be read, has fewer slices, or the copy cannot be written.
inline bool writeWithGarbledSliceHeader(const std::filesystem::path& stream, std::size_t sliceOrdinal,
                                        const std::filesystem::path& copy)
{
    std::ifstream in(stream, std::ios::binary);
    const std::vector<std::uint8_t> damaged = withGarbledSliceHeader(
        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), sliceOrdinal);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    return !damaged.empty() && out.good();
}

}  // namespace vexilo::test
