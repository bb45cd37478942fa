// Reads arbitrary extradata as a track's hvcC configuration record, through the syntax library's
// parser, the framing every reader of the track follows and the check that refuses a record,
// and holds them against a model of FFmpeg 5.1's own reading (hevc_parse.c,
// ff_hevc_decode_extradata, whose byte reader gives 0 for whatever lies past the end): the same
// records taken for hvcC, the same NAL unit length size, the same NAL units in the arrays, and a
// record FFmpeg's decoder refuses always refused. A record the check lets through frames the
// samples with lengths ISO/IEC 14496-15 allows.
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include "nal_unit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace hevc = vexilo::hevc;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// FFmpeg's GetByteContext: reads past the end give 0, and a 16-bit read with one byte left
// leaves the reader at the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] std::size_t left() const { return bytes_.size() - position_; }
    void skip(std::size_t count) { position_ += std::min(count, left()); }

    std::uint32_t byte()
    {
        if (left() < 1) {
            return 0;
        }
        return bytes_[position_++];
    }

    [[nodiscard]] std::uint32_t peekBe16() const
    {
        return left() < 2 ? 0U : (std::uint32_t{bytes_[position_]} << 8U) | bytes_[position_ + 1];
    }

    std::uint32_t be16()
    {
        if (left() < 2) {
            position_ = bytes_.size();
            return 0;
        }
        const std::uint32_t value = peekBe16();
        position_ += 2;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

struct UnitSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    friend bool operator==(const UnitSpan&, const UnitSpan&) = default;
};

struct FfmpegReading {
    bool hvcC = false;
    unsigned nalLengthSize = 0;
    std::vector<UnitSpan> units;
    bool refused = false;
};

FfmpegReading readAsFfmpegDoes(std::span<const std::uint8_t> data)
{
    constexpr std::size_t kBytesBeforeLengthSize = 21;
    constexpr std::uint32_t kLengthFieldBytes = 2;
    FfmpegReading reading;
    reading.hvcC = data.size() > 3 && (data[0] != 0 || data[1] != 0 || data[2] > 1);
    if (!reading.hvcC) {
        return reading;
    }
    ByteReader reader(data);
    reader.skip(kBytesBeforeLengthSize);
    reading.nalLengthSize = (reader.byte() & 3U) + 1U;
    const std::uint32_t arrays = reader.byte();
    for (std::uint32_t array = 0; array < arrays; ++array) {
        reader.byte(); // NAL_unit_type
        const std::uint32_t count = reader.be16();
        for (std::uint32_t unit = 0; unit < count; ++unit) {
            const std::uint32_t framed = reader.peekBe16() + kLengthFieldBytes;
            if (reader.left() < framed) {
                reading.refused = true;
                return reading;
            }
            reading.units.push_back({reader.position() + kLengthFieldBytes, framed - kLengthFieldBytes});
            reader.skip(framed);
        }
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> extradata(data, size);
    const FfmpegReading ffmpeg = readAsFfmpegDoes(extradata);
    const std::optional<hevc::HevcDecoderConfigurationRecord> record = hevc::parseHvcC(extradata);
    const vexilo::ffmpeg::NalFraming framing = vexilo::ffmpeg::nalFramingOf(extradata);
    const std::optional<std::string> fault = vexilo::ffmpeg::configurationRecordFault(extradata);

    check(hevc::isHvcCRecord(extradata) == ffmpeg.hvcC && record.has_value() == ffmpeg.hvcC);
    if (!ffmpeg.hvcC) {
        check(framing.annexB() && !fault);
        return 0;
    }
    check(framing.lengthSize == ffmpeg.nalLengthSize && record->lengthSizeMinusOne + 1U == ffmpeg.nalLengthSize);
    check(record->complete == !ffmpeg.refused);
    std::vector<UnitSpan> units;
    for (const hevc::HvcCNalUnit& unit : record->nalUnits) {
        check(unit.offset + unit.size <= size);
        units.push_back({unit.offset, unit.size});
    }
    check(units == ffmpeg.units);
    if (ffmpeg.refused) {
        check(fault.has_value());
    }
    if (!fault) {
        check(size > hevc::kHvcCLengthSizeByte && framing.lengthSize != 3);
    }
    return 0;
}
