// The decoder's copy of a packet, the same whatever the decoder's threads: the prefix SEI and
// parameter sets that follow a picture's first slice segment stand in front of it, in their order
// and framing, slice segments cut off their picture are left out, and the rest of the packet is as
// it was.
#include "vexilo/ffmpeg_handles/DecoderPacket.h"
#include "vexilo/ffmpeg_handles/PacketIdentityCarrier.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include "nal_unit.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexilo::ffmpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A NAL unit of the base layer but where said otherwise: header, first byte after it, payload;
// and where the reading of the stream's pictures placed it.
struct PacketUnit {
    std::uint32_t type = 0;
    bool firstSliceSegment = false;
    std::uint8_t layer = 0;
    std::uint8_t temporalIdPlus1 = 1;
    SliceLeftOut leftOut = SliceLeftOut::No;
    bool changesPicturesParameterSet = false;

    [[nodiscard]] Bytes bytes() const
    {
        return {static_cast<std::uint8_t>((type << 1U) | (layer >> 5U)),
                static_cast<std::uint8_t>(((layer & 0x1FU) << 3U) | temporalIdPlus1),
                static_cast<std::uint8_t>(firstSliceSegment ? 0x80 : 0x40), 0xAA, static_cast<std::uint8_t>(type)};
    }
};

PacketUnit sliceSegment(std::uint32_t type, bool first = false) { return {type, first}; }

PacketUnit leftOutSlice(std::uint32_t type, SliceLeftOut how, bool first = false)
{
    return {type, first, 0, 1, how};
}

// The unit behind a four-byte start code (a three-byte one every third unit, as streams mix
// them), or behind a big-endian length of `lengthSize` bytes.
Bytes framedUnit(const PacketUnit& unit, std::size_t index, unsigned lengthSize)
{
    const Bytes payload = unit.bytes();
    Bytes bytes;
    if (lengthSize == 0) {
        bytes = index % 3 == 2 ? Bytes{0, 0, 1} : Bytes{0, 0, 0, 1};
    } else {
        for (unsigned byte = lengthSize; byte-- > 0;) {
            bytes.push_back(static_cast<std::uint8_t>(payload.size() >> (8U * byte)));
        }
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes packetOfUnits(const std::vector<PacketUnit>& units, const std::vector<std::size_t>& order, unsigned lengthSize)
{
    Bytes bytes;
    for (const std::size_t index : order) {
        const Bytes unit = framedUnit(units[index], index, lengthSize);
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

std::vector<std::size_t> allUnitsOf(const std::vector<PacketUnit>& units)
{
    std::vector<std::size_t> order(units.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    return order;
}

// The packet's units as the reader gives them: split, and placed as `placed` says, unit for unit.
std::optional<DecoderPackets> packetsOf(DecoderPacket& decoderPackets, const AVPacket& packet, unsigned lengthSize,
                                        const std::vector<PacketUnit>& placed = {})
{
    NalUnitsOfPacket units = splitPacket({packet.data, static_cast<std::size_t>(packet.size)}, NalFraming{lengthSize});
    for (std::size_t index = 0; index < std::min(units.size(), placed.size()); ++index) {
        units[index].leftOut = placed[index].leftOut;
        units[index].changesPicturesParameterSet = placed[index].changesPicturesParameterSet;
    }
    return decoderPackets.packetsFor(packet, units);
}

Bytes bytesOf(const AVPacket& packet)
{
    return {packet.data, packet.data + packet.size};
}

TEST(DecoderPacket, PutsTheUnitsFrameThreadsWouldRaceOnInFrontOfThePicturesFirstSliceSegment)
{
    struct Case {
        const char* what;
        std::vector<PacketUnit> units;
        std::vector<std::size_t> decoderOrder; // empty: the packet itself
        std::vector<std::size_t> sentAhead{};   // a packet of these first
        std::vector<std::size_t> sentBehind{};  // a packet of these last
        bool holdsPicture = true; // else decoderOrder is sent without a picture
    };
    const std::vector<Case> cases{
        {"prefix SEI and parameter sets between slice segments, in their order",
         {{hevc::AUD_NUT},
          {hevc::VPS_NUT},
          sliceSegment(hevc::IDR_W_RADL, true),
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::IDR_W_RADL),
          {hevc::PPS_NUT},
          {hevc::SPS_NUT},
          sliceSegment(hevc::IDR_W_RADL),
          {hevc::SUFFIX_SEI_NUT}},
         {0, 1, 3, 5, 6, 2, 4, 7, 8}},
        {"slice segments cut off their picture are left out, the rest goes without a picture",
         {leftOutSlice(hevc::TRAIL_R, SliceLeftOut::CutOffItsPicture),
          {hevc::PREFIX_SEI_NUT},
          {hevc::VPS_NUT},
          leftOutSlice(hevc::TRAIL_R, SliceLeftOut::CutOffItsPicture)},
         {1, 2},
         {},
         {},
         false},
        {"slice segments cut off their picture before a picture's first are left out",
         {{hevc::AUD_NUT},
          leftOutSlice(hevc::TRAIL_R, SliceLeftOut::OfLostPicture),
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::TRAIL_R, true),
          sliceSegment(hevc::TRAIL_R)},
         {0, 2, 3, 4}},
        {"a first slice segment FFmpeg's decoder refuses begins no picture",
         {{hevc::PREFIX_SEI_NUT},
          {hevc::TRAIL_R, true, 0, 0, SliceLeftOut::OfLostPicture},
          leftOutSlice(hevc::TRAIL_R, SliceLeftOut::OfLostPicture)},
         {0},
         {},
         {},
         false},
        {"nothing to move: units before the first slice segment, and after the last, which lead the next picture in "
         "the packet",
         {{hevc::PREFIX_SEI_NUT},
          {hevc::PPS_NUT},
          sliceSegment(hevc::IDR_W_RADL, true),
          sliceSegment(hevc::IDR_W_RADL),
          {hevc::SUFFIX_SEI_NUT},
          {hevc::PPS_NUT},
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::TRAIL_R, true),
          sliceSegment(hevc::TRAIL_R)},
         {}},
        {"nothing to move: other layers' units, units FFmpeg's decoder refuses, suffix SEI, ends",
         {sliceSegment(hevc::IDR_W_RADL, true),
          {hevc::PREFIX_SEI_NUT, false, 1},
          {hevc::PPS_NUT, false, 0, 0},
          {hevc::SUFFIX_SEI_NUT},
          {hevc::EOS_NUT},
          sliceSegment(hevc::IDR_W_RADL)},
         {}},
        {"nothing to move: no slice segment",
         {{hevc::VPS_NUT}, {hevc::SPS_NUT}, {hevc::PPS_NUT}, {hevc::PREFIX_SEI_NUT}},
         {},
         {},
         {},
         false},
        {"ends among the units that lead the access unit go ahead, alone",
         {{hevc::VPS_NUT},
          {hevc::EOS_NUT},
          {hevc::SPS_NUT},
          {hevc::EOB_NUT},
          sliceSegment(hevc::CRA_NUT, true),
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::CRA_NUT)},
         {0, 2, 5, 4, 6},
         {1, 3}},
        {"units after the picture's last slice segment, which lead the next access unit, go behind it, alone",
         {sliceSegment(hevc::IDR_W_RADL, true),
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::IDR_W_RADL),
          {hevc::SUFFIX_SEI_NUT},
          {hevc::PPS_NUT},
          {hevc::SUFFIX_SEI_NUT},
          {hevc::PREFIX_SEI_NUT}},
         {1, 0, 2, 3},
         {},
         {4, 5, 6}},
        {"a parameter set that changed one the picture uses ends the picture: it goes behind it, and the slice "
         "segments after it, cut off, are left out",
         {sliceSegment(hevc::IDR_W_RADL, true),
          {hevc::PREFIX_SEI_NUT},
          sliceSegment(hevc::IDR_W_RADL),
          {hevc::PREFIX_SEI_NUT},
          {hevc::PPS_NUT, false, 0, 1, SliceLeftOut::No, true},
          leftOutSlice(hevc::IDR_W_RADL, SliceLeftOut::CutOffItsPicture),
          {hevc::SUFFIX_SEI_NUT}},
         {1, 0, 2},
         {},
         {3, 4, 6}},
        {"slice segments left out behind a second picture of the packet, which FFmpeg refuses itself, are left out too",
         {sliceSegment(hevc::IDR_W_RADL, true),
          sliceSegment(hevc::TRAIL_R, true),
          {hevc::TRAIL_R, true, 0, 0, SliceLeftOut::OfLostPicture},
          leftOutSlice(hevc::TRAIL_R, SliceLeftOut::OfLostPicture)},
         {0, 1}},
        {"nothing to move: ends at the start of the packet, and after the picture",
         {{hevc::EOS_NUT}, {hevc::EOB_NUT}, {hevc::VPS_NUT}, sliceSegment(hevc::IDR_W_RADL, true), {hevc::EOS_NUT}},
         {}},
    };
    const PacketPtr packet(av_packet_alloc());
    for (const Case& c : cases) {
        for (const unsigned lengthSize : {0U, 4U, 2U}) {
            SCOPED_TRACE(std::string(c.what) + ", length size " + std::to_string(lengthSize));
            ASSERT_TRUE(fillPacket(*packet, packetOfUnits(c.units, allUnitsOf(c.units), lengthSize)));
            ASSERT_TRUE(attachPacketToken(*packet, 1));
            DecoderPacket decoderPackets(NalFraming{lengthSize});
            const std::optional<DecoderPackets> sent = packetsOf(decoderPackets, *packet, lengthSize, c.units);
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->picturePacket.has_value(), c.holdsPicture);
            if (c.decoderOrder.empty()) {
                EXPECT_EQ(std::vector(sent->sends.begin(), sent->sends.end()),
                          std::vector<const AVPacket*>{packet.get()});
                continue;
            }
            // Units in the stream's order, as each packet sent holds them.
            std::vector<std::vector<std::size_t>> expected;
            for (const std::vector<std::size_t>* units : {&c.sentAhead, &c.decoderOrder, &c.sentBehind}) {
                if (!units->empty()) {
                    expected.push_back(*units);
                }
            }
            ASSERT_EQ(sent->sends.size(), expected.size());
            if (c.holdsPicture) {
                EXPECT_EQ(sent->picturePacket, c.sentAhead.empty() ? 0U : 1U);
            }
            for (std::size_t send = 0; send < expected.size(); ++send) {
                const AVPacket& decoderPacket = *sent->sends[send];
                EXPECT_NE(&decoderPacket, packet.get());
                EXPECT_EQ(bytesOf(decoderPacket), packetOfUnits(c.units, expected[send], lengthSize));
                EXPECT_EQ(decoderPacket.opaque_ref == nullptr, send != sent->picturePacket)
                    << "only the picture's packet carries the identity its frames take back";
            }
        }
    }
}

// An end of sequence among slice segments cut off their picture waits for the next picture, and
// reaches the decoder as FFmpeg's own packets give it: where it begins FFmpeg's packet, the
// decoder takes the picture of that packet for the first after it (a CRA picture then empties the
// pictures before it without output), so it goes in front of the picture of an elementary stream,
// whose packet goes on to that picture, and alone ahead of a sample's. Behind another unit it ends
// only the sequence before the packet: alone ahead of an elementary stream's picture, in front of
// the next sample's. With no picture after it, it goes alone at the end; cut-off slice segments
// alone send nothing.
TEST(DecoderPacket, CarriesTheEndsOfCutOffSliceSegmentsToTheNextPictureAsFfmpegsPacketsGiveThem)
{
    const PacketUnit cutOff = leftOutSlice(hevc::TRAIL_R, SliceLeftOut::CutOffItsPicture);
    const std::vector<PacketUnit> picture{{hevc::PREFIX_SEI_NUT}, sliceSegment(hevc::CRA_NUT, true),
                                          sliceSegment(hevc::TRAIL_R)};
    struct Case {
        const char* what;
        unsigned lengthSize;
        std::vector<PacketUnit> cutOffUnits;
        // What else of them is sent, apart from the ends.
        std::vector<std::size_t> sentWithoutPicture;
        bool endsInFront;
    };
    const std::vector<Case> cases{
        {"an elementary stream's, beginning the packet", 0, {{hevc::EOS_NUT}, cutOff}, {}, true},
        {"an elementary stream's, behind a delimiter", 0, {{hevc::AUD_NUT}, {hevc::EOS_NUT}, cutOff}, {0}, false},
        {"an elementary stream's, behind a prefix SEI", 0,
         {{hevc::PREFIX_SEI_NUT}, {hevc::EOB_NUT}, cutOff}, {0}, false},
        {"a sample's, beginning it", 4, {{hevc::EOS_NUT}, cutOff}, {}, false},
        {"a sample's, behind the slice segments", 4, {cutOff, {hevc::EOS_NUT}}, {}, true},
    };
    const PacketPtr cutOffPacket(av_packet_alloc());
    const PacketPtr picturePacket(av_packet_alloc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = std::find_if(c.cutOffUnits.begin(), c.cutOffUnits.end(), [](const PacketUnit& unit) {
            return unit.type == hevc::EOS_NUT || unit.type == hevc::EOB_NUT;
        });
        const auto endIndex = static_cast<std::size_t>(end - c.cutOffUnits.begin());
        ASSERT_TRUE(fillPacket(*cutOffPacket, packetOfUnits(c.cutOffUnits, allUnitsOf(c.cutOffUnits), c.lengthSize)));
        ASSERT_TRUE(fillPacket(*picturePacket, packetOfUnits(picture, allUnitsOf(picture), c.lengthSize)));
        for (const bool pictureAfter : {true, false}) {
            SCOPED_TRACE(pictureAfter ? "a picture after them" : "none after them");
            DecoderPacket decoderPackets(NalFraming{c.lengthSize});
            const std::optional<DecoderPackets> ofCutOff =
                packetsOf(decoderPackets, *cutOffPacket, c.lengthSize, c.cutOffUnits);
            ASSERT_TRUE(ofCutOff);
            ASSERT_EQ(ofCutOff->sends.size(), c.sentWithoutPicture.empty() ? 0U : 1U);
            if (!c.sentWithoutPicture.empty()) {
                EXPECT_EQ(bytesOf(*ofCutOff->sends.front()),
                          packetOfUnits(c.cutOffUnits, c.sentWithoutPicture, c.lengthSize));
            }
            const Bytes ends = packetOfUnits(c.cutOffUnits, {endIndex}, c.lengthSize);
            if (!pictureAfter) {
                const AVPacket* carried = decoderPackets.carriedEnds();
                EXPECT_EQ(carried != nullptr ? bytesOf(*carried) : Bytes{}, ends);
                EXPECT_EQ(decoderPackets.carriedEnds(), nullptr);
                continue;
            }
            const std::optional<DecoderPackets> ofPicture = packetsOf(decoderPackets, *picturePacket, c.lengthSize);
            ASSERT_TRUE(ofPicture);
            std::vector<Bytes> sent;
            for (const AVPacket* send : ofPicture->sends) {
                sent.push_back(bytesOf(*send));
            }
            Bytes endsThenPicture = ends;
            const Bytes pictureBytes = bytesOf(*picturePacket);
            endsThenPicture.insert(endsThenPicture.end(), pictureBytes.begin(), pictureBytes.end());
            const std::vector<Bytes> expected =
                c.endsInFront ? std::vector<Bytes>{endsThenPicture} : std::vector<Bytes>{ends, pictureBytes};
            EXPECT_EQ(sent, expected);
            EXPECT_EQ(ofPicture->picturePacket, c.endsInFront ? 0U : 1U);
            EXPECT_EQ(decoderPackets.carriedEnds(), nullptr);
            const std::optional<DecoderPackets> again = packetsOf(decoderPackets, *picturePacket, c.lengthSize);
            ASSERT_TRUE(again);
            EXPECT_EQ(std::vector(again->sends.begin(), again->sends.end()),
                      std::vector<const AVPacket*>{picturePacket.get()});
        }
    }
}

// FFmpeg's decoder reads a NAL unit's length only where four bytes or more of the packet are left.
// An end of sequence framed by a one-byte length is three bytes: wherever the copy sends it last,
// apart from what followed it in the sample, zero bytes behind it keep it read, and nothing else.
TEST(DecoderPacket, SendsAShortUnitLastWithZeroBytesBehindItThatKeepItRead)
{
    constexpr unsigned kOneByteLengths = 1;
    const Bytes endOfSequence{2, static_cast<std::uint8_t>(hevc::EOS_NUT << 1U), 1};
    const PacketUnit end{hevc::EOS_NUT};
    const PacketUnit changedPps{hevc::PPS_NUT, false, 0, 1, SliceLeftOut::No, true};
    const PacketUnit cutOff = leftOutSlice(hevc::IDR_W_RADL, SliceLeftOut::CutOffItsPicture);
    struct Case {
        const char* what;
        // The units of the sample, the end of sequence among them where `end` stands.
        std::vector<PacketUnit> units;
    };
    const std::vector<Case> cases{
        {"ahead of the picture", {{hevc::VPS_NUT}, end, sliceSegment(hevc::IDR_W_RADL, true)}},
        {"carried to the stream's end", {end, cutOff}},
        {"behind the picture", {sliceSegment(hevc::IDR_W_RADL, true), changedPps, end, cutOff}},
        {"at the end of the picture", {sliceSegment(hevc::IDR_W_RADL, true), end, cutOff}},
    };
    const PacketPtr packet(av_packet_alloc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes sample;
        for (const PacketUnit& unit : c.units) {
            const Bytes framed = unit.type == hevc::EOS_NUT ? endOfSequence : framedUnit(unit, 0, kOneByteLengths);
            sample.insert(sample.end(), framed.begin(), framed.end());
        }
        ASSERT_TRUE(fillPacket(*packet, sample));
        DecoderPacket decoderPackets(NalFraming{kOneByteLengths});
        const std::optional<DecoderPackets> sent = packetsOf(decoderPackets, *packet, kOneByteLengths, c.units);
        ASSERT_TRUE(sent);
        std::vector<const AVPacket*> copies(sent->sends.begin(), sent->sends.end());
        if (const AVPacket* ends = decoderPackets.carriedEnds()) {
            copies.push_back(ends);
        }
        std::size_t endsRead = 0;
        for (const AVPacket* copy : copies) {
            const auto size = static_cast<std::size_t>(copy->size);
            for (const PacketNalUnit& unit : splitPacket({copy->data, size}, NalFraming{kOneByteLengths})) {
                endsRead += unit.type == hevc::EOS_NUT ? 1U : 0U;
                EXPECT_TRUE(unit.type != hevc::EOS_NUT || size - unit.end == 1U) << "one zero byte behind it";
            }
        }
        EXPECT_EQ(endsRead, 1U);
    }
}

// Zero bytes after a unit (trailing_zero_8bits) belong to no unit and stay where they were.
TEST(DecoderPacket, LeavesZeroBytesBetweenUnitsInPlace)
{
    const Bytes firstSlice = sliceSegment(hevc::IDR_W_RADL, true).bytes();
    const Bytes seiBytes = PacketUnit{hevc::PREFIX_SEI_NUT}.bytes();
    const Bytes nextSlice = sliceSegment(hevc::IDR_W_RADL).bytes();
    const auto startCoded = [](const Bytes& unit) {
        Bytes bytes{0, 0, 0, 1};
        bytes.resize(bytes.size() + unit.size());
        std::copy_backward(unit.begin(), unit.end(), bytes.end());
        return bytes;
    };
    const auto joined = [](std::initializer_list<Bytes> pieces) {
        Bytes bytes;
        for (const Bytes& piece : pieces) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        return bytes;
    };
    const Bytes zeros(3, 0);
    const PacketPtr packet(av_packet_alloc());
    ASSERT_TRUE(fillPacket(*packet, joined({zeros, startCoded(firstSlice), zeros, startCoded(seiBytes), zeros,
                                            startCoded(nextSlice), zeros})));
    DecoderPacket decoderPackets(NalFraming{});
    const std::optional<DecoderPackets> sent = packetsOf(decoderPackets, *packet, 0);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->sends.size(), 1U);
    const AVPacket* decoderPacket = sent->sends.front();
    EXPECT_EQ(Bytes(decoderPacket->data, decoderPacket->data + decoderPacket->size),
              joined({zeros, startCoded(seiBytes), startCoded(firstSlice), zeros, zeros, startCoded(nextSlice), zeros}));
}

// The copy is the packet in all but the order of its units: timestamps, position, flags, side
// data and the identity its frames carry back, and zeroed padding behind the bytes.
TEST(DecoderPacket, KeepsEveryPropertyOfThePacket)
{
    const std::vector<PacketUnit> units{sliceSegment(hevc::IDR_W_RADL, true), {hevc::PREFIX_SEI_NUT}, sliceSegment(hevc::IDR_W_RADL)};
    const PacketPtr packet(av_packet_alloc());
    ASSERT_TRUE(fillPacket(*packet, packetOfUnits(units, {0, 1, 2}, 0)));
    packet->pts = 7;
    packet->dts = 5;
    packet->pos = 1234;
    packet->duration = 2;
    packet->flags = AV_PKT_FLAG_KEY;
    packet->stream_index = 3;
    std::uint8_t* sideData = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, 4);
    ASSERT_NE(sideData, nullptr);
    std::memset(sideData, 0x5A, 4);
    packet->opaque_ref = av_buffer_alloc(8);
    ASSERT_NE(packet->opaque_ref, nullptr);

    DecoderPacket decoderPackets(NalFraming{});
    // The same copy's buffer again for a later packet: its padding is zeroed afresh.
    for (int round = 0; round < 2; ++round) {
        const std::optional<DecoderPackets> sent = packetsOf(decoderPackets, *packet, 0);
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->sends.size(), 1U);
        const AVPacket* copy = sent->sends.front();
        ASSERT_NE(copy, packet.get());
        EXPECT_EQ(copy->size, packet->size);
        EXPECT_EQ(copy->pts, 7);
        EXPECT_EQ(copy->dts, 5);
        EXPECT_EQ(copy->pos, 1234);
        EXPECT_EQ(copy->duration, 2);
        EXPECT_EQ(copy->flags, AV_PKT_FLAG_KEY);
        EXPECT_EQ(copy->stream_index, 3);
        ASSERT_NE(copy->opaque_ref, nullptr);
        EXPECT_EQ(copy->opaque_ref->buffer, packet->opaque_ref->buffer);
        std::size_t sideDataSize = 0;
        const std::uint8_t* copiedSideData = av_packet_get_side_data(copy, AV_PKT_DATA_NEW_EXTRADATA, &sideDataSize);
        ASSERT_EQ(sideDataSize, 4U);
        EXPECT_EQ(Bytes(copiedSideData, copiedSideData + 4), Bytes(4, 0x5A));
        ASSERT_NE(copy->buf, nullptr);
        EXPECT_EQ(Bytes(copy->data + copy->size, copy->data + copy->size + AV_INPUT_BUFFER_PADDING_SIZE),
                  Bytes(AV_INPUT_BUFFER_PADDING_SIZE, 0));
    }
}

} // namespace
} // namespace vexilo::ffmpeg
