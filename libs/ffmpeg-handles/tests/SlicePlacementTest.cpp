// Where slice segments go, and which parameter set ends a picture. A container's sample is
// decoded as one packet: it begins without a picture, and the slice segments before its first
// picture are placed as behind a delimiter, each against the picture before it, a run that lost
// its picture losing it to its end. A picture ends at the first parameter set that changes one it
// uses, in a sample and in an elementary stream's access unit alike.
#include "AccessUnitAssembler.h"
#include "SlicePlacement.h"
#include "vexilo/ffmpeg_handles/RandomAccessSeek.h"

#include "nal_unit.h"
#include "stream_patch.h"
#include "stream_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace vexilo::ffmpeg {

// Found by GoogleTest where it prints the kinds.
static void PrintTo(SliceLeftOut leftOut, std::ostream* out)
{
    constexpr const char* kNames[] = {"No", "CutOffItsPicture", "OfLostPicture"};
    *out << kNames[static_cast<std::size_t>(leftOut)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;


constexpr unsigned kLengthSize = 4;

// A slice segment NAL unit of the base layer; its header reads on to slice_pic_parameter_set_id 0,
// whose PPS never came, so that only its NAL unit header tells its picture.
Bytes sliceSegment(std::uint32_t type, bool firstSliceSegment)
{
    return {static_cast<std::uint8_t>(type << 1U), 1, static_cast<std::uint8_t>(firstSliceSegment ? 0x80 : 0x40), 0xAA};
}

Bytes sampleOf(const std::vector<Bytes>& units)
{
    Bytes sample;
    for (const Bytes& unit : units) {
        for (unsigned byte = kLengthSize; byte-- > 0;) {
            sample.push_back(static_cast<std::uint8_t>(unit.size() >> (8U * byte)));
        }
        sample.insert(sample.end(), unit.begin(), unit.end());
    }
    return sample;
}

std::vector<SliceLeftOut> placed(SlicePlacement& placement, const std::vector<Bytes>& units)
{
    const Bytes sample = sampleOf(units);
    NalUnitsOfPacket split = splitPacket(sample, NalFraming{kLengthSize});
    placement.placeSample(split, sample);
    std::vector<SliceLeftOut> leftOut;
    for (const PacketNalUnit& unit : split) {
        leftOut.push_back(unit.leftOut);
    }
    return leftOut;
}

TEST(SlicePlacement, LosesTheRestOfTheSliceSegmentsBeforeASamplesFirstPictureOnceOneLostItsPicture)
{
    SlicePlacement placement;
    ASSERT_EQ(placed(placement, {sliceSegment(hevc::TRAIL_R, true)}), std::vector{SliceLeftOut::No});
    EXPECT_EQ(placed(placement, {sliceSegment(hevc::TRAIL_R, false), sliceSegment(hevc::TSA_R, false),
                                 sliceSegment(hevc::TRAIL_R, false), sliceSegment(hevc::TRAIL_R, true),
                                 sliceSegment(hevc::TRAIL_R, false)}),
              (std::vector{SliceLeftOut::CutOffItsPicture, SliceLeftOut::OfLostPicture, SliceLeftOut::OfLostPicture,
                           SliceLeftOut::No, SliceLeftOut::No}))
        << "cut off the picture before the sample, then another picture's, whose picture the last one lost too; "
           "the sample's own picture whole";
    EXPECT_EQ(placed(placement, {sliceSegment(hevc::TRAIL_R, false)}), std::vector{SliceLeftOut::CutOffItsPicture})
        << "each sample begins a run of its own";
}

// The stream with the PPS it began with put back right behind the first PPS that stands between
// two slice segments of a picture.
Bytes withOwnPpsBehindTheChangedOne(const Bytes& stream)
{
    const std::vector<hevc::NalUnitSpan> units = hevc::splitAnnexB(stream);
    const auto typeOf = [&](std::size_t index) { return (stream[units[index].offset] >> 1U) & 0x3FU; };
    const auto laterSlice = [&](std::size_t index) {
        return hevc::isVcl(typeOf(index)) && (stream[units[index].offset + hevc::kNalUnitHeaderSize] & 0x80U) == 0;
    };
    std::size_t own = 0;
    while (typeOf(own) != hevc::PPS_NUT) {
        ++own;
    }
    std::size_t changed = own + 1;
    while (!(typeOf(changed) == hevc::PPS_NUT && hevc::isVcl(typeOf(changed - 1)) && laterSlice(changed + 1))) {
        ++changed;
    }
    Bytes copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(units[changed].offset + units[changed].size));
    copy.insert(copy.end(), {0, 0, 1});
    const auto ownBegin = stream.begin() + static_cast<std::ptrdiff_t>(units[own].offset);
    copy.insert(copy.end(), ownBegin, ownBegin + static_cast<std::ptrdiff_t>(units[own].size));
    copy.insert(copy.end(), stream.begin() + static_cast<std::ptrdiff_t>(units[changed].offset + units[changed].size),
                stream.end());
    return copy;
}

// The access units the assembler cuts of the stream, each with its units as it placed them.
std::vector<std::pair<Bytes, NalUnitsOfPacket>> accessUnitsOf(const Bytes& stream)
{
    AccessUnitAssembler assembler;
    const PacketPtr packet(av_packet_alloc());
    EXPECT_TRUE(fillPacket(*packet, stream));
    EXPECT_EQ(assembler.append(*packet), 0);
    EXPECT_EQ(assembler.finish(), 0);
    std::vector<std::pair<Bytes, NalUnitsOfPacket>> accessUnits;
    NalUnitsOfPacket units;
    while (assembler.takeReady(*packet, units)) {
        accessUnits.emplace_back(Bytes(packet->data, packet->data + packet->size), units);
    }
    return accessUnits;
}

// Whether each PPS is marked as changing its picture's, in stream order.
std::vector<bool> marksOfPpsUnits(const std::vector<std::pair<Bytes, NalUnitsOfPacket>>& packets)
{
    std::vector<bool> marks;
    for (const auto& [bytes, units] : packets) {
        for (const PacketNalUnit& unit : units) {
            if (unit.isParameterSet() && unit.type == hevc::PPS_NUT) {
                marks.push_back(unit.changesPicturesParameterSet);
            }
        }
    }
    return marks;
}

// The stream's units in samples, each from a picture's first slice segment to the next's (those
// before the first picture with it), placed as a container's samples. `cutAtParameterSets`: a
// sample also begins at a parameter set behind a slice segment, where FFmpeg's parser cuts its
// packets and `ffmpeg -c copy` muxes the rest of the picture into the next sample.
std::vector<std::pair<Bytes, NalUnitsOfPacket>> placedSamplesOf(const Bytes& stream, bool cutAtParameterSets = false)
{
    std::vector<std::vector<Bytes>> samples(1);
    bool pictureBegun = false;
    bool behindSlice = false;
    for (const hevc::NalUnitSpan& span : hevc::splitAnnexB(stream)) {
        const auto nal = std::span(stream).subspan(span.offset, span.size);
        const std::uint32_t type = (nal[0] >> 1U) & 0x3FU;
        const bool beginsPicture = hevc::isVcl(type) && hevc::firstSliceSegmentInPicFlag(nal).value_or(false);
        const bool cutsPacket = cutAtParameterSets && behindSlice && type == hevc::PPS_NUT;
        if ((beginsPicture && pictureBegun) || cutsPacket) {
            samples.emplace_back();
        }
        pictureBegun = pictureBegun || beginsPicture;
        behindSlice = hevc::isVcl(type);
        samples.back().emplace_back(nal.begin(), nal.end());
    }
    SlicePlacement placement;
    std::vector<std::pair<Bytes, NalUnitsOfPacket>> placed;
    for (const std::vector<Bytes>& units : samples) {
        Bytes sample = sampleOf(units);
        NalUnitsOfPacket split = splitPacket(sample, NalFraming{kLengthSize});
        placement.placeSample(split, sample);
        placed.emplace_back(std::move(sample), std::move(split));
    }
    return placed;
}

TEST(SlicePlacement, MarksTheFirstParameterSetThatChangedThePictureNotTheOnesBehindIt)
{
    // The stream's own PPS, the changed one between two slice segments of its second picture,
    // and its own again right behind that.
    const Bytes stream = withOwnPpsBehindTheChangedOne(hevc::test::withPpsBetweenSliceSegments(
        hevc::test::readFile(hevc::test::testMediaDir() / "wavefront_slices.hevc"),
        hevc::test::PpsBetweenSlices::Changed));
    const std::vector<bool> marks{false, true, false};
    EXPECT_EQ(marksOfPpsUnits(accessUnitsOf(stream)), marks) << "in access units of an elementary stream";
    EXPECT_EQ(marksOfPpsUnits(placedSamplesOf(stream)), marks) << "in samples";
    EXPECT_EQ(marksOfPpsUnits(placedSamplesOf(stream, true)), marks) << "in samples cut at the changed PPS";
}

} // namespace
} // namespace vexilo::ffmpeg
