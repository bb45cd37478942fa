// Every reader of a track frames its samples as FFmpeg's HEVC decoder does: length-prefixed
// whenever the extradata is an hvcC record, whatever its configurationVersion; and a record
// that cannot frame them is told apart before anything is read with it.
#include "vexilo/ffmpeg_handles/NalFraming.h"

#include "nal_unit.h"
#include "stream_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexilo::ffmpeg {
namespace {

using Extradata = std::vector<std::uint8_t>;

// A record with one SPS array of one three-byte NAL unit.
Extradata hvcCRecord(std::uint8_t configurationVersion, std::uint8_t lengthSizeMinusOne)
{
    // Builds the record with the shared test helper, which takes only lengthSizeMinusOne and the
    // arrays, then overwrites byte 0. A version 0 record therefore differs from a version 1 record
    // in that single byte.
    Extradata record = hevc::test::hvcCRecord(lengthSizeMinusOne, {{hevc::SPS_NUT, {0x42, 0x01, 0x01}}});
    record[0] = configurationVersion;
    return record;
}

// Returns a copy of the record with `bytes` written over it from index `at`. It never grows the
// record, so `at` plus bytes.size() must stay within the record's size.
Extradata withBytes(Extradata record, std::size_t at, const Extradata& bytes)
{
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    return record;
}

// One case: the extradata, the length size nalFramingOf must derive from it, and a piece of text
// the fault message must contain.
struct FramingCase {
    const char* name;
    Extradata extradata;
    unsigned lengthSize;
    std::string faultMentions; // empty: no fault
};

// Lets GoogleTest print a failing case by its name alone rather than dumping its bytes.
void PrintTo(const FramingCase& framingCase, std::ostream* out)
{
    *out << framingCase.name;
}

class TrackFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(TrackFraming, FollowsFfmpegsReadingOfTheExtradata)
{
    const FramingCase& framingCase = GetParam();
    // The length size is checked even when a fault is expected: LengthSizeMissing and
    // ShortestRecord still expect 1.
    EXPECT_EQ(nalFramingOf(framingCase.extradata).lengthSize, framingCase.lengthSize);
    const std::optional<std::string> fault = configurationRecordFault(framingCase.extradata);
    if (framingCase.faultMentions.empty()) {
        // The streamed *fault is evaluated only when this expectation fails, that is, only when a
        // fault is present.
        EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
        // ASSERT ends the test when no fault came, before the find below dereferences it.
        ASSERT_TRUE(fault.has_value());
        EXPECT_NE(fault->find(framingCase.faultMentions), std::string::npos) << *fault;
    }
}

Extradata cutTo(Extradata record, std::size_t size)
{
    // Shrinking drops the tail. A cut to 22 bytes ends the record just before index 22, which is
    // the case ArrayCountMissing covers.
    record.resize(size);
    return record;
}

Extradata arrayHeadersMissing()
{
    Extradata record = hvcCRecord(1, 3);
    // Overwrites index 22, the first byte a cut to 22 bytes drops, with 3. The record built above
    // holds a single array.
    record[22] = 3;
    return record;
}

// Each test is named after the case's name field, so the names must stay unique and use only
// characters GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(
    Extradata, TrackFraming,
    ::testing::Values(FramingCase{"None", {}, 0, ""},
                      FramingCase{"AnnexBParameterSets", {0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C}, 0, ""},
                      FramingCase{"ThreeByteStartCode", {0x00, 0x00, 0x01, 0x40, 0x01, 0x0C}, 0, ""},
                      FramingCase{"Version1", hvcCRecord(1, 3), 4, ""},
                      FramingCase{"Version0", hvcCRecord(0, 3), 4, ""},
                      FramingCase{"Version0TwoByteLengths", hvcCRecord(0, 1), 2, ""},
                      FramingCase{"Version0ProfileSpaceZero", withBytes(hvcCRecord(0, 0), 1, {0x00, 0x60}), 1, ""},
                      FramingCase{"ArrayHeadersMissing", arrayHeadersMissing(), 4, ""},
                      FramingCase{"ThreeByteLengths", hvcCRecord(1, 2), 3, "lengths of 3 bytes"},
                      FramingCase{"ArrayCountMissing", cutTo(hvcCRecord(1, 3), 22), 4, ""},
                      FramingCase{"LengthSizeMissing", cutTo(hvcCRecord(1, 3), 21), 1,
                                  "21 bytes and ends before the lengthSizeMinusOne of byte 22"},
                      FramingCase{"ShortestRecord", cutTo(hvcCRecord(1, 3), 4), 1, "4 bytes and ends before"},
                      FramingCase{"ParameterSetPastEnd", withBytes(hvcCRecord(0, 3), 26, {0x00, 0x09}), 4,
                                  "runs past the record's end"}),
    [](const ::testing::TestParamInfo<FramingCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vexilo::ffmpeg
