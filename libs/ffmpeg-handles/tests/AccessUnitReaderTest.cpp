// Packets of whole access units: on streams whose pictures have prefix SEI NAL units between
// their slice segments, FFmpeg's own packets make a decoder on frame threads drop pictures,
// while the reader's give every picture as the untouched stream decodes, on one thread or
// several. (On streams FFmpeg already cuts right, the pinned documents of the worker's pass show
// that its packets go on unchanged.)
#include "vexilo/ffmpeg_handles/AccessUnitReader.h"
#include "AccessUnitAssembler.h"
#include "vexilo/ffmpeg_handles/DecoderPacket.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"
#include "vexilo/ffmpeg_handles/ReadFailure.h"

#include "damaged_copies.h"
#include "nal_unit.h"
#include "stream_patch.h"
#include "stream_walker.h"
#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FfmpegProgramDecode.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vexilo::ffmpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hevc::test::SeiBetweenSlicesStream;

constexpr int kFrameThreads = 8;

struct OpenedInput {
    FormatContextPtr format;
    int streamIndex = -1;
};

OpenedInput openInput(const std::filesystem::path& path)
{
    OpenedInput input;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.string().c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return input;
    }
    input.format.reset(opened);
    if (avformat_find_stream_info(opened, nullptr) >= 0) {
        input.streamIndex = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    EXPECT_GE(input.streamIndex, 0) << path;
    return input;
}

NalFraming framingOf(const OpenedInput& input)
{
    return nalFramingOf(*input.format->streams[input.streamIndex]->codecpar);
}

struct ReadPacket {
    Bytes bytes;
    std::int64_t position = -1;
    std::int64_t dts = AV_NOPTS_VALUE;
    std::int64_t pts = AV_NOPTS_VALUE;
    bool key = false;
    // As the reader gave them, placed by its reading of the stream's pictures; none for FFmpeg's
    // own packets.
    NalUnitsOfPacket units;

    friend bool operator==(const ReadPacket& a, const ReadPacket& b)
    {
        return a.bytes == b.bytes && a.position == b.position && a.dts == b.dts && a.pts == b.pts && a.key == b.key;
    }
};

ReadPacket copyOf(const AVPacket& packet)
{
    return {Bytes(packet.data, packet.data + packet.size), packet.pos, packet.dts, packet.pts,
            (packet.flags & AV_PKT_FLAG_KEY) != 0, {}};
}

// The video packets of the input, as `read` gives them, with the NAL units `unitsRead` gives.
template <typename Read, typename UnitsRead>
std::vector<ReadPacket> videoPackets(const OpenedInput& input, Read read, UnitsRead unitsRead)
{
    std::vector<ReadPacket> packets;
    const PacketPtr packet(av_packet_alloc());
    while (read(*packet) >= 0) {
        if (packet->stream_index == input.streamIndex) {
            packets.push_back(copyOf(*packet));
            packets.back().units = unitsRead();
        }
        av_packet_unref(packet.get());
    }
    return packets;
}

template <typename Read>
std::vector<ReadPacket> videoPackets(const OpenedInput& input, Read read)
{
    return videoPackets(input, read, [] { return NalUnitsOfPacket{}; });
}

std::vector<ReadPacket> demuxedPackets(const std::filesystem::path& path)
{
    const OpenedInput input = openInput(path);
    return videoPackets(input, [&](AVPacket& packet) { return av_read_frame(input.format.get(), &packet); });
}

std::vector<ReadPacket> accessUnitPackets(const std::filesystem::path& path)
{
    const OpenedInput input = openInput(path);
    AccessUnitReader reader(*input.format, input.streamIndex, framingOf(input));
    return videoPackets(
        input, [&](AVPacket& packet) { return reader.read(packet); }, [&] { return reader.nalUnits(); });
}

// Each output picture's samples, plane by plane without padding, in output order.
std::vector<Bytes> decodedPictures(const std::filesystem::path& path, const std::vector<ReadPacket>& packets,
                                   int frameThreads)
{
    const OpenedInput input = openInput(path);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    const CodecContextPtr context(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(context.get(), input.format->streams[input.streamIndex]->codecpar);
    context->thread_count = frameThreads;
    context->thread_type = FF_THREAD_FRAME;
    EXPECT_EQ(avcodec_open2(context.get(), decoder, nullptr), 0);
    std::vector<Bytes> pictures;
    const FramePtr frame(av_frame_alloc());
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            const auto format = static_cast<AVPixelFormat>(frame->format);
            Bytes samples(static_cast<std::size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
            EXPECT_GT(av_image_copy_to_buffer(samples.data(), static_cast<int>(samples.size()), frame->data,
                                              frame->linesize, format, frame->width, frame->height, 1),
                      0);
            pictures.push_back(std::move(samples));
            av_frame_unref(frame.get());
        }
    };
    const PacketPtr packet(av_packet_alloc());
    DecoderPacket decoderPackets(framingOf(input));
    for (const ReadPacket& read : packets) {
        EXPECT_TRUE(fillPacket(*packet, read.bytes));
        const std::optional<DecoderPackets> sends = decoderPackets.packetsFor(
            *packet, read.units.empty() ? splitPacket(read.bytes, framingOf(input)) : read.units);
        EXPECT_TRUE(sends);
        for (const AVPacket* decoderPacket : sends ? sends->sends : std::span<const AVPacket* const>{}) {
            while (avcodec_send_packet(context.get(), decoderPacket) == AVERROR(EAGAIN)) {
                receive();
            }
            receive();
        }
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return pictures;
}

Bytes concatenated(const std::vector<ReadPacket>& packets)
{
    Bytes bytes;
    for (const ReadPacket& packet : packets) {
        bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
    }
    return bytes;
}

// The types of the slice segments that begin a picture, in the packet.
std::vector<unsigned> picturesBegunIn(const ReadPacket& packet)
{
    std::vector<unsigned> begun;
    for (std::size_t at = 0; at + 5 < packet.bytes.size(); ++at) {
        const bool startCode = packet.bytes[at] == 0 && packet.bytes[at + 1] == 0 && packet.bytes[at + 2] == 1;
        const unsigned type = (packet.bytes[at + 3] >> 1U) & 0x3FU;
        if (startCode && type < 32 && (packet.bytes[at + 5] & 0x80U) != 0) {
            begun.push_back(type);
        }
    }
    return begun;
}

class SeiBetweenSlices : public ::testing::TestWithParam<SeiBetweenSlicesStream> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory_.isValid());
        stream_ = hevc::test::writeSeiBetweenSlicesStream(GetParam(), directory_.path().toStdString());
    }

    QTemporaryDir directory_;
    std::filesystem::path stream_;
};

TEST_P(SeiBetweenSlices, FrameThreadsDecodeEveryPictureFromWholeAccessUnitsAndDropSomeFromFfmpegsPackets)
{
    const std::vector<Bytes> untouched = decodedPictures(GetParam().source, demuxedPackets(GetParam().source), 1);
    ASSERT_GT(untouched.size(), 1U);

    const std::vector<ReadPacket> demuxed = demuxedPackets(stream_);
    EXPECT_NE(decodedPictures(stream_, demuxed, kFrameThreads), untouched)
        << "FFmpeg's packets split the pictures: their later slice segments are lost";

    const std::vector<ReadPacket> accessUnits = accessUnitPackets(stream_);
    ASSERT_EQ(accessUnits.size(), untouched.size());
    EXPECT_EQ(concatenated(accessUnits), concatenated(demuxed)) << "every byte once, in stream order";
    std::int64_t position = 0;
    std::size_t keysWhereFfmpegsPacketsSayOtherwise = 0;
    for (std::size_t index = 0; index < accessUnits.size(); ++index) {
        const std::vector<unsigned> pictures = picturesBegunIn(accessUnits[index]);
        ASSERT_EQ(pictures.size(), 1U) << "access unit " << index;
        EXPECT_EQ(accessUnits[index].position, position) << "access unit " << index;
        // FFmpeg's packets hold one picture's first slice segment each too, if not where the
        // access unit begins, and the key flag of the first slice segment in them.
        EXPECT_EQ(accessUnits[index].dts, demuxed[index].dts) << "access unit " << index;
        EXPECT_EQ(accessUnits[index].key, hevc::isIrap(pictures.front())) << "access unit " << index;
        keysWhereFfmpegsPacketsSayOtherwise += accessUnits[index].key != demuxed[index].key ? 1U : 0U;
        position += static_cast<std::int64_t>(accessUnits[index].bytes.size());
    }
    EXPECT_GT(keysWhereFfmpegsPacketsSayOtherwise, 0U)
        << "FFmpeg's packet of an IRAP picture's later slice segments holds the next picture's first";
    EXPECT_EQ(decodedPictures(stream_, accessUnits, 1), untouched);
    EXPECT_EQ(decodedPictures(stream_, accessUnits, kFrameThreads), untouched);
}

// A decode that starts at a picture in the middle of the stream reads on in whole access units.
TEST_P(SeiBetweenSlices, ASeekToAnAccessUnitReadsOnInWholeAccessUnits)
{
    const std::vector<ReadPacket> accessUnits = accessUnitPackets(stream_);
    ASSERT_GT(accessUnits.size(), 3U);
    const OpenedInput input = openInput(stream_);
    AccessUnitReader reader(*input.format, input.streamIndex, framingOf(input));
    const PacketPtr packet(av_packet_alloc());
    for (const std::size_t target : {std::size_t{2}, accessUnits.size() - 1, std::size_t{1}}) {
        const PacketPlaces units =
            placesOfPacket(splitPacket(accessUnits[target].bytes, framingOf(input)), accessUnits[target].position);
        ASSERT_TRUE(units.firstSliceOffset);
        const AccessUnitStart start{static_cast<std::uint64_t>(accessUnits[target].position), *units.firstSliceOffset};
        ASSERT_EQ(seekToAccessUnit(reader, start, {}, *packet), 0) << "access unit " << target;
        EXPECT_EQ(copyOf(*packet), accessUnits[target]);
        for (std::size_t next = target + 1; next < accessUnits.size(); ++next) {
            ASSERT_EQ(reader.read(*packet), 0);
            EXPECT_EQ(copyOf(*packet), accessUnits[next]) << "access unit " << next << " after " << target;
        }
        EXPECT_EQ(reader.read(*packet), AVERROR_EOF);
    }
}

INSTANTIATE_TEST_SUITE_P(HmStreams, SeiBetweenSlices, ::testing::ValuesIn(hevc::test::seiBetweenSlicesStreams()),
                         [](const ::testing::TestParamInfo<SeiBetweenSlicesStream>& testCase) {
                             return std::string(testCase.param.name);
                         });

// The packets that begin a random-access picture, by their place in the stream.
std::vector<std::size_t> randomAccessPackets(const std::vector<ReadPacket>& packets)
{
    std::vector<std::size_t> entries;
    for (std::size_t index = 0; index < packets.size(); ++index) {
        const auto& units = packets[index].units;
        if (std::any_of(units.begin(), units.end(), [](const PacketNalUnit& unit) {
                return unit.beginsDecodedPicture() && hevc::isIrap(unit.type);
            })) {
            entries.push_back(index);
        }
    }
    return entries;
}

// Every parameter set the packets before `entry` carried, framed as they were, in stream order:
// replayed, they stand as a read from the start left them there.
Bytes parameterSetsBefore(const std::vector<ReadPacket>& packets, std::size_t entry)
{
    Bytes sets;
    for (std::size_t index = 0; index < entry; ++index) {
        for (const PacketNalUnit& unit : packets[index].units) {
            if (unit.isParameterSet()) {
                const std::span<const std::uint8_t> framed = unit.framedBytesIn(packets[index].bytes);
                sets.insert(sets.end(), framed.begin(), framed.end());
            }
        }
    }
    return sets;
}

// Where each unit begins, and how the reading of the stream's pictures marked it.
std::vector<std::string> marksOf(const NalUnitsOfPacket& units)
{
    std::vector<std::string> marks;
    for (const PacketNalUnit& unit : units) {
        marks.push_back(std::to_string(unit.begin) + ":" + std::to_string(unit.type) + ":" +
                        std::to_string(static_cast<int>(unit.leftOut)) + (unit.changesPicturesParameterSet ? "+changed" : ""));
    }
    return marks;
}

class RandomAccessVariants : public ::testing::TestWithParam<hevc::test::RandomAccessVariant> {};

// Entered at each random-access picture after a read to the end, the reader gives the packets of a
// read from the start with the same marks on their units: a PPS changed between the slice
// segments of the picture after the one whose access unit carries no parameter sets is marked
// where it lies, and its picture cut there, in an elementary stream and in an MP4's samples alike.
// Where the packet it enters at stands among those of a read from the start is known before.
TEST_P(RandomAccessVariants, AReadEnteredAtARandomAccessPictureMarksItsUnitsAsAReadFromTheStart)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::filesystem::path stream =
        hevc::test::writeRandomAccessVariant(GetParam(), VEXILO_TEST_MEDIA_DIR, directory.path().toStdString());
    const std::vector<ReadPacket> fromStart = accessUnitPackets(stream);
    const std::vector<std::size_t> entries = randomAccessPackets(fromStart);
    ASSERT_GT(entries.size(), 1U);
    const OpenedInput input = openInput(stream);
    AccessUnitReader reader(*input.format, input.streamIndex, framingOf(input));
    const PacketPtr packet(av_packet_alloc());
    while (reader.read(*packet) >= 0) {
        av_packet_unref(packet.get());
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const ReadPacket& first = fromStart[*entry];
        const std::optional<std::uint64_t> firstSlice = placesOfPacket(first.units, first.position).firstSliceOffset;
        ASSERT_TRUE(firstSlice);
        const AccessUnitStart start{static_cast<std::uint64_t>(first.position), *firstSlice};
        EXPECT_EQ(packetIndexOfAccessUnit(reader, start), std::optional<std::uint64_t>(*entry))
            << "access unit " << *entry;
        ASSERT_EQ(seekToAccessUnit(reader, start, parameterSetsBefore(fromStart, *entry), *packet), 0);
        for (std::size_t next = *entry; next < fromStart.size(); ++next) {
            ASSERT_TRUE(next == *entry || reader.read(*packet) == 0) << "access unit " << next;
            EXPECT_EQ(copyOf(*packet), fromStart[next]) << "access unit " << next << " after " << *entry;
            EXPECT_EQ(marksOf(reader.nalUnits()), marksOf(fromStart[next].units))
                << "access unit " << next << " after " << *entry;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, RandomAccessVariants, ::testing::ValuesIn(hevc::test::randomAccessVariants()),
                         [](const ::testing::TestParamInfo<hevc::test::RandomAccessVariant>& variant) {
                             return std::string(variant.param.name);
                         });

// Damage as FFmpeg's parser meets it: an end of sequence or of bitstream among the units that lead
// an access unit, a delimiter or an end of sequence inside a picture, pictures whose first slice
// segment FFmpeg's decoder refuses or that lost its first_slice_segment_in_pic_flag. The access
// units and the decoder's copy of them give the decoder, on one thread and on frame threads
// alike, the pictures the ffmpeg program decodes on one thread, frame for frame; where FFmpeg's
// own packets join an intact picture to the damage before it, and its decoder loses it there,
// the intact picture is kept and the pictures before the damage are FFmpeg's.
TEST(AccessUnitReader, DecodesDamageAsTheFfmpegProgramDoesOnOneThreadAndOnMany)
{
    using Damage = std::function<Bytes(Bytes)>;
    const auto afterVps = [](std::uint8_t type) {
        return [type](Bytes stream) { return hevc::test::withEndUnitAfterVps(std::move(stream), 1, type); };
    };
    const auto pictureStart = [](std::size_t picture, auto damage) {
        return [=](Bytes stream) { return damage(std::move(stream), picture); };
    };
    const auto insidePicture = [](std::size_t picture, std::uint8_t type) {
        return
            [=](Bytes stream) { return hevc::test::withUnitBeforeLaterSliceSegment(std::move(stream), picture, type); };
    };
    const auto temporalIdZero = hevc::test::withTemporalIdPlusOneZero;
    const auto firstSliceFlagCleared = hevc::test::withFirstSliceFlagCleared;
    const std::filesystem::path media(VEXILO_TEST_MEDIA_DIR);
    const std::filesystem::path hm = std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm";
    const std::filesystem::path hrd = hm / "s01_ra_gop8_cra_rasl_vui.bit";
    const std::filesystem::path slicesWithDelimiters = hm / "s07_ldb_slices_ctu_dependent_segments_aud.bit";
    const std::filesystem::path bytesSlices = hm / "s08_ra_slices_bytes_wpp_dependent.bit";
    const std::filesystem::path x265Slices = media / "wavefront_slices.hevc";
    const std::filesystem::path seiPerPicture = media / "lowdelay_sei_per_picture.hevc";
    constexpr std::size_t kEveryPicture = std::numeric_limits<std::size_t>::max();
    const struct {
        const char* what;
        std::filesystem::path source;
        Damage damage;
        // The pictures FFmpeg's packets cost beyond the damaged one, and how many of the first
        // pictures are FFmpeg's then.
        std::size_t intactPicturesFfmpegLoses = 0;
        std::size_t picturesBeforeTheDamage = kEveryPicture;
    } cases[] = {
        {"end of sequence after x265's VPS", media / "main_420_8bit_gop8.hevc", afterVps(hevc::EOS_NUT)},
        {"end of bitstream after x265's VPS", media / "main_420_8bit_gop8.hevc", afterVps(hevc::EOB_NUT)},
        {"end of sequence after HM's VPS", hm / "s14_ra_mixed_lossless_lossy.bit", afterVps(hevc::EOS_NUT)},
        {"end of bitstream after HM's VPS", hrd, afterVps(hevc::EOB_NUT)},
        {"slices of x265 behind a header FFmpeg refuses", x265Slices, pictureStart(3, temporalIdZero)},
        {"slices of HM behind a header FFmpeg refuses", slicesWithDelimiters, pictureStart(2, temporalIdZero)},
        {"a picture without its start behind an access unit delimiter", slicesWithDelimiters,
         pictureStart(2, firstSliceFlagCleared), 1, 2},
        {"a picture without its start behind a prefix SEI, of another type than the picture before", hrd,
         pictureStart(3, firstSliceFlagCleared), 1, 1},
        {"a picture without its start behind a prefix SEI, of the type of the picture before", seiPerPicture,
         pictureStart(5, firstSliceFlagCleared), 1, 5},
        {"a picture without its start behind the parameter sets of an intra-only stream",
         media / "intra_only_no_sei.hevc", pictureStart(3, firstSliceFlagCleared), 1, 3},
        {"an access unit delimiter inside an x265 picture", x265Slices, insidePicture(3, hevc::AUD_NUT)},
        {"an end of sequence inside an x265 picture", x265Slices, insidePicture(3, hevc::EOS_NUT)},
        {"an access unit delimiter inside an HM picture with dependent slice segments", slicesWithDelimiters,
         insidePicture(2, hevc::AUD_NUT)},
        {"an end of sequence inside an HM picture of byte-limited slices", bytesSlices,
         insidePicture(4, hevc::EOS_NUT)},
    };
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path copy = std::filesystem::path(directory.path().toStdString()) / "damaged.hevc";
        ASSERT_TRUE(test::writeDamagedCopy(c.source, copy, c.damage));
        const std::vector<ReadPacket> accessUnits = accessUnitPackets(copy);
        const std::vector<Bytes> pictures = decodedPictures(copy, accessUnits, 1);
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(decodedPictures(copy, accessUnits, kFrameThreads), pictures) << "frame threads decode as one does";
        const std::vector<QByteArray> expected =
            test::ffmpegProgramPictures(copy, static_cast<qsizetype>(pictures.front().size()));
        ASSERT_EQ(pictures.size(), expected.size() + c.intactPicturesFfmpegLoses);
        for (std::size_t index = 0; index < std::min(expected.size(), c.picturesBeforeTheDamage); ++index) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pictures[index].data()),
                                 static_cast<qsizetype>(pictures[index].size())),
                      expected[index])
                << "picture " << index;
        }
    }
}

// --- Cuts on NAL units made by hand -----------------------------------------------------------

constexpr std::uint8_t kTrailN = 0;
constexpr std::uint8_t kTrail = 1;
constexpr std::uint8_t kTsa = 2;
constexpr std::uint8_t kIdr = 19;
constexpr std::uint8_t kCra = 21;
constexpr std::uint8_t kVps = 32;
constexpr std::uint8_t kSps = 33;
constexpr std::uint8_t kPps = 34;
constexpr std::uint8_t kAud = 35;
constexpr std::uint8_t kEos = 36;
constexpr std::uint8_t kEob = 37;
constexpr std::uint8_t kPrefixSei = 39;
constexpr std::uint8_t kSuffixSei = 40;
constexpr std::uint8_t kReservedPrefix = 41;

constexpr std::uint8_t kFirstLayerAboveBase = 1;

// A NAL unit behind a four-byte start code: its type and layer, and for a slice segment whether
// it begins its picture.
Bytes nal(std::uint8_t type, bool firstSliceSegment = false, std::uint8_t layer = 0, std::uint8_t temporalIdPlus1 = 1)
{
    const auto typeAndLayer = static_cast<std::uint8_t>((type << 1U) | (layer >> 5U));
    const auto layerAndTemporalIdPlus1 = static_cast<std::uint8_t>(((layer & 0x1FU) << 3U) | temporalIdPlus1);
    // A later slice segment's header reads on to slice_pic_parameter_set_id 0 (behind
    // no_output_of_prior_pics_flag for an IRAP picture), as a real one does.
    const auto firstByteAfterHeader =
        static_cast<std::uint8_t>(firstSliceSegment ? 0x80 : (hevc::isIrap(type) ? 0x60 : 0x40));
    return {0, 0, 0, 1, typeAndLayer, layerAndTemporalIdPlus1, firstByteAfterHeader, 0xAA};
}

Bytes ofLayerAboveBase(std::uint8_t type, bool firstSliceSegment = false)
{
    return nal(type, firstSliceSegment, kFirstLayerAboveBase);
}

Bytes ofTemporalIdPlus1(std::uint8_t temporalIdPlus1, std::uint8_t type, bool firstSliceSegment = false)
{
    return nal(type, firstSliceSegment, 0, temporalIdPlus1);
}

// A NAL unit of nothing but its header, behind a four-byte start code.
Bytes headerOnly(std::uint8_t type)
{
    Bytes unit = nal(type);
    unit.resize(unit.size() - 2);
    return unit;
}

// The NAL unit behind a three-byte start code.
Bytes threeByteStartCode(Bytes unit)
{
    unit.erase(unit.begin());
    return unit;
}

// trailing_zero_8bits of the NAL unit before.
Bytes trailingZeros(std::size_t count)
{
    return Bytes(count, 0);
}

// Packets of NAL units (or trailing zero bytes).
using NalPackets = std::vector<std::vector<Bytes>>;

// The units of the packets one after another: where each packet ends, and where each unit's
// start_code_prefix_one_3bytes begins (where trailing zero bytes begin, for those), which is
// where an access unit it begins begins.
struct NalStream {
    Bytes bytes;
    std::vector<std::size_t> unitBegins;
    std::vector<std::size_t> packetEnds;
};

std::size_t startCodePrefixIn(const Bytes& unit)
{
    constexpr std::array<std::uint8_t, 3> kStartCodePrefix{0, 0, 1};
    const auto prefix = std::search(unit.begin(), unit.end(), kStartCodePrefix.begin(), kStartCodePrefix.end());
    return prefix == unit.end() ? 0 : static_cast<std::size_t>(prefix - unit.begin());
}

NalStream streamOf(const NalPackets& packets)
{
    NalStream stream;
    for (const std::vector<Bytes>& packet : packets) {
        for (const Bytes& unit : packet) {
            stream.unitBegins.push_back(stream.bytes.size() + startCodePrefixIn(unit));
            stream.bytes.insert(stream.bytes.end(), unit.begin(), unit.end());
        }
        stream.packetEnds.push_back(stream.bytes.size());
    }
    return stream;
}

// The same bytes in packets of `size` bytes, cut anywhere, inside start codes too.
std::vector<std::size_t> packetsOfBytes(const NalStream& stream, std::size_t size)
{
    std::vector<std::size_t> ends;
    for (std::size_t end = size; end < stream.bytes.size() + size; end += size) {
        ends.push_back(std::min(end, stream.bytes.size()));
    }
    return ends;
}

// An access unit the assembler gives, as the indexes of its NAL units, and what it carries of
// the packets it was joined from (their index as timestamp).
struct AccessUnit {
    std::vector<std::size_t> units;
    bool key = false;
    std::int64_t pts = AV_NOPTS_VALUE;
};

std::vector<AccessUnit> accessUnitsOf(const NalStream& stream, const std::vector<std::size_t>& packetEnds,
                                      std::uint64_t largest = kLargestAccessUnitBytes,
                                      const std::vector<bool>& keys = {})
{
    AccessUnitAssembler assembler(largest);
    const PacketPtr packet(av_packet_alloc());
    std::size_t begin = 0;
    for (std::size_t index = 0; index < packetEnds.size(); ++index) {
        const auto bytes = std::span(stream.bytes).subspan(begin, packetEnds[index] - begin);
        EXPECT_TRUE(fillPacket(*packet, bytes));
        packet->pos = static_cast<std::int64_t>(begin);
        packet->pts = static_cast<std::int64_t>(index);
        packet->flags = index < keys.size() && keys[index] ? AV_PKT_FLAG_KEY : 0;
        EXPECT_EQ(assembler.append(*packet), 0);
        begin = packetEnds[index];
    }
    EXPECT_EQ(assembler.finish(), 0);
    std::vector<AccessUnit> accessUnits;
    std::size_t at = 0;
    NalUnitsOfPacket units;
    while (assembler.takeReady(*packet, units)) {
        EXPECT_EQ(packet->pos, static_cast<std::int64_t>(at));
        EXPECT_EQ(asSplit(units), splitPacket({packet->data, static_cast<std::size_t>(packet->size)}, NalFraming{}))
            << "the joiner's NAL units are those of its access unit";
        const std::size_t end = at + static_cast<std::size_t>(packet->size);
        EXPECT_EQ(Bytes(packet->data, packet->data + packet->size),
                  Bytes(stream.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end, stream.bytes.size()))));
        AccessUnit accessUnit{{}, (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts};
        for (std::size_t unit = 0; unit < stream.unitBegins.size(); ++unit) {
            if (stream.unitBegins[unit] >= at && stream.unitBegins[unit] < end) {
                accessUnit.units.push_back(unit);
            }
        }
        const bool cutForSize =
            largest < stream.bytes.size() && std::find(packetEnds.begin(), packetEnds.end(), at) != packetEnds.end();
        EXPECT_TRUE(!accessUnit.units.empty() &&
                    (at == 0 || stream.unitBegins[accessUnit.units.front()] == at || cutForSize))
            << "access units begin where NAL units begin, or where a packet begins past the largest size";
        accessUnits.push_back(std::move(accessUnit));
        at = end;
    }
    EXPECT_EQ(at, stream.bytes.size()) << "every byte given once";
    return accessUnits;
}

std::vector<std::vector<std::size_t>> unitsOf(const std::vector<AccessUnit>& accessUnits)
{
    std::vector<std::vector<std::size_t>> units;
    for (const AccessUnit& accessUnit : accessUnits) {
        units.push_back(accessUnit.units);
    }
    return units;
}

using Units = std::vector<std::vector<std::size_t>>;

// Each stream, in the packets given and in packets of a few bytes that split start codes, is
// cut between the same NAL units.
TEST(AccessUnitAssembler, CutsWhereTheNalUnitsSayWhereverThePacketsEnd)
{
    struct Case {
        const char* what;
        NalPackets packets;
        Units accessUnits;
    };
    const std::vector<Case> cases{
        {"prefix units before a picture lead its access unit",
         {{nal(kAud), nal(kVps), nal(kPrefixSei), nal(kIdr, true), nal(kSuffixSei), nal(kAud), nal(kTrail, true)}},
         {{0, 1, 2, 3, 4}, {5, 6}}},
        {"prefix SEI between slice segments stays with their picture, in packets of their own",
         {{nal(kPrefixSei), nal(kIdr, true)},
          {nal(kPrefixSei), nal(kIdr)},
          {nal(kPrefixSei), nal(kIdr), nal(kAud)},
          {nal(kTrail, true), nal(kReservedPrefix)},
          {nal(kTrail)}},
         {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}}},
        {"the first prefix unit after a picture's last slice begins the next, held across packets",
         {{nal(kTrail, true), nal(kPrefixSei)}, {nal(kVps)}, {nal(kReservedPrefix), nal(kTrail, true)}},
         {{0}, {1, 2, 3, 4}}},
        {"a picture without prefix units begins at its first slice segment",
         {{nal(kTrail, true), nal(kTrail), nal(kTrail, true), nal(kTrail, true)}},
         {{0, 1}, {2}, {3}}},
        {"three-byte start codes",
         {{threeByteStartCode(nal(kAud)), threeByteStartCode(nal(kIdr, true)), threeByteStartCode(nal(kSuffixSei)),
           threeByteStartCode(nal(kPrefixSei)), nal(kTrail, true), threeByteStartCode(nal(kTrail, true))}},
         {{0, 1, 2}, {3, 4}, {5}}},
        {"trailing zero bytes and the zero_byte of a four-byte start code stay with the NAL unit before them",
         {{nal(kIdr, true), trailingZeros(3), nal(kAud), nal(kTrail, true), trailingZeros(1)},
          {trailingZeros(2), nal(kTrail, true), trailingZeros(4)}},
         {{0, 1}, {2, 3, 4, 5}, {6, 7}}},
        {"an end of sequence ends its access unit", {{nal(kTrail, true), nal(kEos), nal(kIdr, true)}}, {{0, 1}, {2}}},
        {"an end of bitstream after an end of sequence ends their access unit",
         {{nal(kTrail, true), nal(kEos)}, {nal(kEob)}, {nal(kIdr, true)}},
         {{0, 1, 2}, {3}}},
        {"an end of bitstream ends its access unit",
         {{nal(kTrail, true), nal(kEob), nal(kAud), nal(kCra, true)}},
         {{0, 1}, {2, 3}}},
        {"whatever follows an end of sequence begins the next access unit, with the picture after it",
         {{nal(kTrail, true), nal(kEos), nal(kSuffixSei), nal(kPrefixSei), nal(kIdr, true)}},
         {{0, 1}, {2, 3, 4}}},
        {"a higher layer's picture after a base-layer PPS and prefix SEI is in the base layer's access unit",
         {{nal(kAud), nal(kIdr, true), nal(kPps), nal(kPrefixSei), ofLayerAboveBase(kIdr, true)},
          {ofLayerAboveBase(kIdr), nal(kPrefixSei), nal(kTrail, true), nal(kPrefixSei), ofLayerAboveBase(kTrail, true)},
          {nal(kPps), ofLayerAboveBase(kTrail, true), nal(kPrefixSei), nal(kTrail, true)}},
         {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}, {12, 13}}},
        {"a higher layer's units never lead nor end an access unit",
         {{nal(kIdr, true), ofLayerAboveBase(kAud), ofLayerAboveBase(kPrefixSei), ofLayerAboveBase(kEos),
           nal(kTrail, true), ofLayerAboveBase(kTrail, true)}},
         {{0, 1, 2, 3}, {4, 5}}},
        {"units that lead an access unit whose picture never comes go on their own",
         {{nal(kTrail, true), nal(kSuffixSei), nal(kPps)}, {nal(kPrefixSei), nal(kSuffixSei)}},
         {{0, 1}, {2, 3, 4}}},
        {"units before the stream's first picture go with it",
         {{nal(kSuffixSei), nal(kPrefixSei)}, {nal(kTrail, true)}},
         {{0, 1, 2}}},
        {"an end of sequence or of bitstream among the units that lead the next picture goes with it",
         {{nal(kTrail, true), nal(kVps), nal(kEos), nal(kSps), nal(kPps), nal(kCra, true)},
          {nal(kTrail, true), nal(kPrefixSei), nal(kEob), nal(kTrail, true), nal(kTrail, true)}},
         {{0}, {1, 2, 3, 4, 5}, {6}, {7, 8, 9}, {10}}},
        {"an end of sequence before the stream's first picture goes with it",
         {{nal(kVps), nal(kEos), nal(kSps), nal(kIdr, true), nal(kTrail, true)}},
         {{0, 1, 2, 3}, {4}}},
        {"an access unit delimiter begins an access unit, inside a picture too: what follows is cut off",
         {{nal(kAud), nal(kTrail, true), nal(kTrail), nal(kAud), nal(kTrail), nal(kAud), nal(kTrail, true)}},
         {{0, 1, 2}, {3, 4}, {5, 6}}},
        {"an end of sequence inside a picture ends it: the slice segments after it are cut off, up to the next picture",
         {{nal(kTrail, true), nal(kTrail), nal(kEos), nal(kTrail), nal(kPrefixSei), nal(kCra, true)}},
         {{0, 1, 2}, {3}, {4, 5}}},
        {"an end of sequence behind a prefix SEI inside a picture ends it: what follows is cut off, from the SEI on",
         {{nal(kTrail, true), nal(kTrail), nal(kPrefixSei), nal(kEos), nal(kTrail), nal(kTrail, true)}},
         {{0, 1}, {2, 3, 4}, {5}}},
        {"a slice segment that cannot share the picture before it begins an access unit at the prefix units before it",
         {{nal(kTrail, true), nal(kPrefixSei), nal(kTsa), nal(kPps), nal(kTrail, true), nal(kPrefixSei),
           ofTemporalIdPlus1(2, kTrail), nal(kTrail), nal(kTrail, true)}},
         {{0}, {1, 2}, {3, 4}, {5, 6, 7}, {8}}},
        {"a slice segment of another type without prefix units before it is cut off at itself",
         {{nal(kIdr, true), nal(kIdr), nal(kTrail), nal(kTrail), nal(kTrail, true)}},
         {{0, 1}, {2, 3}, {4}}},
        {"a slice segment header FFmpeg's decoder refuses still begins a picture where FFmpeg's parser reads it",
         {{nal(kIdr, true), nal(kIdr), ofTemporalIdPlus1(0, kTrail, true), nal(kTrail), nal(kPrefixSei),
           nal(kTrail, true)}},
         {{0, 1}, {2, 3}, {4, 5}}},
        {"a slice segment of nothing but its NAL unit header breaks before its POC: it is cut off at itself, even of "
         "the picture's type (0, which a header read from no bytes would give too)",
         {{nal(kTrailN, true), headerOnly(kTrailN), nal(kTrailN), nal(kTrailN, true)}},
         {{0}, {1, 2}, {3}}},
        {"slice segments whose picture began before the stream are an access unit of their own",
         {{nal(kTrail), nal(kTrail)}, {nal(kPrefixSei), nal(kTrail, true)}},
         {{0, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        const NalStream stream = streamOf(c.packets);
        EXPECT_EQ(unitsOf(accessUnitsOf(stream, stream.packetEnds)), c.accessUnits) << c.what;
        for (const std::size_t size : {1U, 2U, 3U, 5U}) {
            EXPECT_EQ(unitsOf(accessUnitsOf(stream, packetsOfBytes(stream, size))), c.accessUnits)
                << c.what << ", in packets of " << size << " bytes";
        }
    }
}

// FFmpeg's packet that holds an IRAP picture's later slice segments and the next picture's first
// is flagged a key packet; whichever packet an access unit begins in, it carries the timestamps
// of the one its first slice segment begins in and is a key packet where that slice segment
// is an IRAP picture's.
TEST(AccessUnitAssembler, CarriesTheKeyFlagAndTimestampsOfItsOwnFirstSliceSegment)
{
    const NalStream stream = streamOf({
        {nal(kAud), nal(kVps), nal(kIdr, true)},
        {nal(kPrefixSei), nal(kIdr), nal(kAud), nal(kTrail, true)},
        {nal(kPrefixSei), nal(kTrail), nal(kAud)},
        {nal(kCra, true), nal(kAud)},
        {nal(kTrail, true)},
    });
    const std::vector<bool> ffmpegsKeys{true, true, false, true, false};
    const std::vector<AccessUnit> accessUnits =
        accessUnitsOf(stream, stream.packetEnds, kLargestAccessUnitBytes, ffmpegsKeys);
    ASSERT_EQ(unitsOf(accessUnits), (Units{{0, 1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}, {11, 12}}));
    EXPECT_TRUE(accessUnits[0].key);
    EXPECT_EQ(accessUnits[0].pts, 0);
    EXPECT_FALSE(accessUnits[1].key) << "its trailing picture's first slice segment begins in a key packet";
    EXPECT_EQ(accessUnits[1].pts, 1);
    EXPECT_TRUE(accessUnits[2].key) << "its CRA picture's first slice segment begins after its delimiter's packet";
    EXPECT_EQ(accessUnits[2].pts, 3);
    EXPECT_FALSE(accessUnits[3].key);
    EXPECT_EQ(accessUnits[3].pts, 4);
}

// A stream that never begins another picture goes on in pieces of at most the largest size
// (and whole packets), not held to its end.
TEST(AccessUnitAssembler, HoldsNoMoreThanTheLargestAccessUnit)
{
    const NalStream stream = streamOf({{nal(kIdr, true)}, {nal(kIdr)}, {nal(kIdr)}, {nal(kIdr)}, {nal(kIdr)}});
    EXPECT_EQ(unitsOf(accessUnitsOf(stream, stream.packetEnds, 2 * nal(kIdr).size())), (Units{{0, 1}, {2, 3}, {4}}));
}

// The samples of MP4 and MOV files frame their NAL units with lengths and are whole access
// units, and so are FFmpeg's packets of an elementary stream without SEI between its slice
// segments: they go on byte for byte, with their timestamps, positions and flags.
TEST(AccessUnitReader, PassesOnPacketsThatAreWholeAccessUnitsAsTheyAre)
{
    const std::filesystem::path media(VEXILO_TEST_MEDIA_DIR);
    const std::filesystem::path hm = std::filesystem::path(VEXILO_REFERENCE_STREAMS_DIR) / "hm";
    for (const std::filesystem::path& path :
         {media / "main_420_8bit_gop8.mp4", media / "bpyramid_420_10bit.mov", media / "audio_first_hevc.mp4",
          media / "main_420_8bit_gop8.hevc", hm / "s07_ldb_slices_ctu_dependent_segments_aud.bit"}) {
        const std::vector<ReadPacket> demuxed = demuxedPackets(path);
        ASSERT_GT(demuxed.size(), 1U) << path;
        EXPECT_EQ(accessUnitPackets(path), demuxed) << path;
    }
}

// The stream's bytes through an input that fails with `failure` after `readable` of them, as a
// disk does, or memory running out.
class FailingRead {
public:
    FailingRead(const std::filesystem::path& path, std::size_t readable, int failure)
        : bytes_(hevc::test::readFile(path)), failure_(failure)
    {
        bytes_.resize(std::min(readable, bytes_.size()));
        constexpr int kBufferBytes = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &FailingRead::read, nullptr, nullptr);
        AVFormatContext* opened = avformat_alloc_context();
        opened->pb = io_;
        if (avformat_open_input(&opened, nullptr, av_find_input_format("hevc"), nullptr) >= 0) {
            input.format.reset(opened);
            input.streamIndex = 0;
        }
    }
    FailingRead(const FailingRead&) = delete;
    FailingRead& operator=(const FailingRead&) = delete;
    ~FailingRead()
    {
        input.format.reset();
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }

    OpenedInput input;

private:
    static int read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto& self = *static_cast<FailingRead*>(opaque);
        const std::size_t left = self.bytes_.size() - self.at_;
        if (left == 0) {
            return self.failure_;
        }
        const std::size_t taken = std::min(left, static_cast<std::size_t>(size));
        std::copy_n(self.bytes_.begin() + static_cast<std::ptrdiff_t>(self.at_), taken, buffer);
        self.at_ += taken;
        return static_cast<int>(taken);
    }

    Bytes bytes_;
    int failure_;
    std::size_t at_ = 0;
    AVIOContext* io_ = nullptr;
};

struct ReadFailureCase {
    const char* name;
    int code;
    ReadFailure failure;
};

class FailedReads : public ::testing::TestWithParam<ReadFailureCase> { };

// A read that fails for the input ends it where it failed, as FFmpeg ends it: every byte its own
// parser gave before the failure comes out in whole access units, then the failure's code. One
// that fails for the run (memory running out) ends nothing: its code comes at once, as it must
// end the decode.
TEST_P(FailedReads, EndTheInputOnlyWhereTheInputFailed)
{
    const ReadFailureCase& failed = GetParam();
    const std::filesystem::path path = std::filesystem::path(VEXILO_TEST_MEDIA_DIR) / "main_420_8bit_gop8.hevc";
    const std::size_t readable = std::filesystem::file_size(path) / 2;
    FailingRead demuxed(path, readable, failed.code);
    const std::vector<ReadPacket> ffmpegPackets = videoPackets(
        demuxed.input, [&](AVPacket& packet) { return av_read_frame(demuxed.input.format.get(), &packet); });
    FailingRead assembled(path, readable, failed.code);
    AccessUnitReader reader(*assembled.input.format, 0, NalFraming{});
    int code = 0;
    const std::vector<ReadPacket> accessUnits = videoPackets(assembled.input, [&](AVPacket& packet) {
        code = reader.read(packet);
        return code;
    });
    ASSERT_GT(ffmpegPackets.size(), 2U);
    EXPECT_EQ(code, failed.code);
    EXPECT_EQ(classifyReadFailure(*assembled.input.format, code), failed.failure);
    if (failed.failure == ReadFailure::InputDamage) {
        EXPECT_EQ(concatenated(accessUnits), concatenated(ffmpegPackets));
        const PacketPtr packet(av_packet_alloc());
        EXPECT_EQ(reader.read(*packet), failed.code);
    } else {
        EXPECT_LT(concatenated(accessUnits).size(), concatenated(ffmpegPackets).size()) << "the input ended";
    }
}

INSTANTIATE_TEST_SUITE_P(AccessUnitReader, FailedReads,
                         ::testing::Values(ReadFailureCase{"Disk", AVERROR(EIO), ReadFailure::InputDamage},
                                           ReadFailureCase{"Memory", AVERROR(ENOMEM), ReadFailure::RunFailure}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace vexilo::ffmpeg
