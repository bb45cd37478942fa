#include "StreamedNalUnitHeads.h"

#include <algorithm>
#include <cstring>

namespace vexilo::ffmpeg {
namespace {

// start_code_prefix_one_3bytes: two zero bytes and this one.
constexpr std::uint8_t kStartCodeLastByte = 1;
constexpr unsigned kStartCodeZeros = 2;
constexpr std::uint64_t kStartCodePrefixBytes = 3;

} // namespace

void StreamedNalUnitHeads::feed(std::span<const std::uint8_t> bytes, std::vector<NalUnitHead>& found)
{
    const std::uint8_t* data = bytes.data();
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!reading_ && zeros_ == 0) {
            // Past a NAL unit's first bytes only the next start code matters, and it begins with
            // a zero byte: slice data has few, and memchr passes many bytes at a time.
            const void* zero = std::memchr(data + at, 0, bytes.size() - at);
            if (zero == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
        }
        takeByte(data[at], fed_ + at, found);
        ++at;
    }
    fed_ += bytes.size();
}

void StreamedNalUnitHeads::finish(std::vector<NalUnitHead>& found)
{
    endNalUnit(found);
}

void StreamedNalUnitHeads::takeByte(std::uint8_t byte, std::uint64_t position, std::vector<NalUnitHead>& found)
{
    if (byte == kStartCodeLastByte && zeros_ >= kStartCodeZeros) {
        endNalUnit(found);
        reading_ = NalUnitHead{.begin = position + 1 - kStartCodePrefixBytes};
        bytesRead_ = 0;
        zeros_ = 0;
        return;
    }
    zeros_ = byte == 0 ? std::min(zeros_ + 1, kStartCodeZeros) : 0;
    if (!reading_) {
        return;
    }
    if (bytesRead_ < NalUnitHead::kBytesKept) {
        reading_->bytes[bytesRead_] = byte;
    }
    ++bytesRead_;
    if (byte == 0) {
        return;
    }
    reading_->size = static_cast<std::size_t>(std::min<std::uint64_t>(bytesRead_, NalUnitHead::kBytesKept));
    if (bytesRead_ >= NalUnitHead::kBytesKept) {
        found.push_back(*reading_);
        reading_.reset();
    }
}

// Zero bytes after a NAL unit's last nonzero byte are no part of it; a unit of none is none.
void StreamedNalUnitHeads::endNalUnit(std::vector<NalUnitHead>& found)
{
    if (reading_ && reading_->size > 0) {
        found.push_back(*reading_);
    }
    reading_.reset();
}

} // namespace vexilo::ffmpeg
