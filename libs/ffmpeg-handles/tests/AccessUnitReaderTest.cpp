// Packets of whole access units: on streams whose pictures have prefix SEI NAL units between
// their slice segments, FFmpeg's own packets make a decoder on frame threads drop pictures,
// while the reader's give every picture as the untouched stream decodes, on one thread or
// several. (On streams FFmpeg already cuts right, the pinned documents of the worker's pass show
// that its packets go on unchanged.)
#include "AccessUnitAssembler.h"
#include "vexilo/ffmpeg_handles/AccessUnitReader.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include "stream_patch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstdint>
#include <filesystem>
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

    friend bool operator==(const ReadPacket&, const ReadPacket&) = default;
};

ReadPacket copyOf(const AVPacket& packet)
{
    return {Bytes(packet.data, packet.data + packet.size), packet.pos, packet.dts};
}

// The video packets of the input, as `read` gives them.
template <typename Read>
std::vector<ReadPacket> videoPackets(const OpenedInput& input, Read read)
{
    std::vector<ReadPacket> packets;
    const PacketPtr packet(av_packet_alloc());
    while (read(*packet) >= 0) {
        if (packet->stream_index == input.streamIndex) {
            packets.push_back(copyOf(*packet));
        }
        av_packet_unref(packet.get());
    }
    return packets;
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
    return videoPackets(input, [&](AVPacket& packet) { return reader.read(packet); });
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
    for (const ReadPacket& read : packets) {
        EXPECT_TRUE(fillPacket(*packet, read.bytes));
        while (avcodec_send_packet(context.get(), packet.get()) == AVERROR(EAGAIN)) {
            receive();
        }
        receive();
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

// Slice segments that begin a picture, in the packet.
std::size_t picturesBegunIn(const ReadPacket& packet)
{
    std::size_t begun = 0;
    for (std::size_t at = 0; at + 5 < packet.bytes.size(); ++at) {
        const bool startCode = packet.bytes[at] == 0 && packet.bytes[at + 1] == 0 && packet.bytes[at + 2] == 1;
        const unsigned type = (packet.bytes[at + 3] >> 1U) & 0x3FU;
        if (startCode && type < 32 && (packet.bytes[at + 5] & 0x80U) != 0) {
            ++begun;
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
    const std::vector<Bytes> untouched =
        decodedPictures(GetParam().source, demuxedPackets(GetParam().source), 1);
    ASSERT_GT(untouched.size(), 1U);

    const std::vector<ReadPacket> demuxed = demuxedPackets(stream_);
    EXPECT_LT(decodedPictures(stream_, demuxed, kFrameThreads).size(), untouched.size())
        << "FFmpeg's packets split the pictures, so frame threads drop their later slices";

    const std::vector<ReadPacket> accessUnits = accessUnitPackets(stream_);
    ASSERT_EQ(accessUnits.size(), untouched.size());
    EXPECT_EQ(concatenated(accessUnits), concatenated(demuxed)) << "every byte once, in stream order";
    std::int64_t position = 0;
    for (std::size_t index = 0; index < accessUnits.size(); ++index) {
        EXPECT_EQ(picturesBegunIn(accessUnits[index]), 1U) << "access unit " << index;
        EXPECT_EQ(accessUnits[index].position, position) << "access unit " << index;
        // FFmpeg's packets begin one picture each too, if not where the access unit begins.
        EXPECT_EQ(accessUnits[index].dts, demuxed[index].dts) << "access unit " << index;
        position += static_cast<std::int64_t>(accessUnits[index].bytes.size());
    }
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
        const PacketNalUnits units = scanPacketNalUnits(accessUnits[target].bytes, accessUnits[target].position,
                                                        framingOf(input));
        ASSERT_TRUE(units.firstSliceOffset);
        const AccessUnitStart start{static_cast<std::uint64_t>(accessUnits[target].position), *units.firstSliceOffset};
        ASSERT_EQ(seekToAccessUnit(reader, start, *packet), 0) << "access unit " << target;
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

// --- Cuts on NAL units made by hand -----------------------------------------------------------

// A NAL unit behind a four-byte start code: its type, and for a slice segment whether it begins
// its picture.
Bytes nal(std::uint8_t type, bool firstSliceSegment = false)
{
    return {0, 0, 0, 1, static_cast<std::uint8_t>(type << 1U), 1, static_cast<std::uint8_t>(firstSliceSegment ? 0x80 : 0x40), 0xAA};
}

constexpr std::uint8_t kTrail = 1;
constexpr std::uint8_t kIdr = 19;
constexpr std::uint8_t kVps = 32;
constexpr std::uint8_t kAud = 35;
constexpr std::uint8_t kEos = 36;
constexpr std::uint8_t kPrefixSei = 39;
constexpr std::uint8_t kSuffixSei = 40;
constexpr std::uint8_t kReservedPrefix = 41;

// Packets of NAL units; each access unit the assembler gives, as the indexes of its NAL units.
using NalPackets = std::vector<std::vector<Bytes>>;

std::vector<std::vector<std::size_t>> accessUnitsOf(const NalPackets& packets, std::uint64_t largest = kLargestAccessUnitBytes)
{
    AccessUnitAssembler assembler(largest);
    std::vector<Bytes> units;
    std::int64_t position = 0;
    const PacketPtr packet(av_packet_alloc());
    for (const std::vector<Bytes>& packetUnits : packets) {
        Bytes bytes;
        for (const Bytes& unit : packetUnits) {
            bytes.insert(bytes.end(), unit.begin(), unit.end());
            units.push_back(unit);
        }
        EXPECT_TRUE(fillPacket(*packet, bytes));
        packet->pos = position;
        position += static_cast<std::int64_t>(bytes.size());
        EXPECT_EQ(assembler.append(*packet), 0);
    }
    EXPECT_EQ(assembler.finish(), 0);
    std::vector<std::vector<std::size_t>> accessUnits;
    std::size_t next = 0;
    std::int64_t expectedPosition = 0;
    while (assembler.takeReady(*packet)) {
        EXPECT_EQ(packet->pos, expectedPosition);
        expectedPosition += packet->size;
        std::vector<std::size_t> indexes;
        const auto size = static_cast<std::size_t>(packet->size);
        std::size_t at = 0;
        for (; at < size && next < units.size(); at += units[next++].size()) {
            EXPECT_EQ(Bytes(packet->data + at, packet->data + std::min(at + units[next].size(), size)), units[next]);
            indexes.push_back(next);
        }
        EXPECT_EQ(at, size) << "access units end where NAL units end";
        accessUnits.push_back(indexes);
    }
    EXPECT_EQ(next, units.size()) << "every NAL unit given once";
    return accessUnits;
}

TEST(AccessUnitAssembler, CutsWhereTheNalUnitsSayWhereverThePacketsEnd)
{
    struct Case {
        const char* what;
        NalPackets packets;
        std::vector<std::vector<std::size_t>> accessUnits;
    };
    const std::vector<Case> cases{
        {"prefix units before a picture lead its access unit",
         {{nal(kAud), nal(kVps), nal(kPrefixSei), nal(kIdr, true), nal(kSuffixSei), nal(kAud), nal(kTrail, true)}},
         {{0, 1, 2, 3, 4}, {5, 6}}},
        {"prefix SEI between slice segments stays with their picture, in packets of their own",
         {{nal(kPrefixSei), nal(kIdr, true)}, {nal(kPrefixSei), nal(kIdr)}, {nal(kPrefixSei), nal(kIdr), nal(kAud)},
          {nal(kTrail, true), nal(kReservedPrefix)}, {nal(kTrail)}},
         {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}}},
        {"the first prefix unit after a picture's last slice begins the next, held across packets",
         {{nal(kTrail, true), nal(kPrefixSei)}, {nal(kVps)}, {nal(kReservedPrefix), nal(kTrail, true)}},
         {{0}, {1, 2, 3, 4}}},
        {"a picture without prefix units begins at its first slice segment",
         {{nal(kTrail, true), nal(kTrail), nal(kTrail, true), nal(kTrail, true)}}, {{0, 1}, {2}, {3}}},
        {"an end of sequence ends its access unit", {{nal(kTrail, true), nal(kEos), nal(kIdr, true)}}, {{0, 1}, {2}}},
        {"units before the stream's first picture go with it",
         {{nal(kSuffixSei), nal(kPrefixSei)}, {nal(kTrail, true)}}, {{0, 1, 2}}},
        {"slice segments whose picture began before the stream go on their own",
         {{nal(kTrail), nal(kTrail)}, {nal(kTrail, true)}}, {{0, 1}, {2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accessUnitsOf(c.packets), c.accessUnits) << c.what;
    }
}

// A stream that never begins another picture goes on in pieces of at most the largest size
// (and whole packets), not held to its end.
TEST(AccessUnitAssembler, HoldsNoMoreThanTheLargestAccessUnit)
{
    const NalPackets packets{{nal(kIdr, true)}, {nal(kTrail)}, {nal(kTrail)}, {nal(kTrail)}, {nal(kTrail)}};
    EXPECT_EQ(accessUnitsOf(packets, 2 * nal(kTrail).size()),
              (std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}, {4}}));
}

}  // namespace
}  // namespace vexilo::ffmpeg
