// Random access as the frame reader does it: the index a sequential decode records, the start it
// plans for each picture, and the pictures a decode from there puts out, each against the same
// picture of a decode from the stream's start.
#include "TestSupport.h"
#include "vexilo/media/FFmpegFrameReader.h"
#include "vexilo/media/FFmpegVideoSource.h"
#include "vexilo/media/RandomAccessIndexRecorder.h"
#include "vexilo/test/DamagedStream.h"
#include "vexilo/test/FfmpegProgramDecode.h"
#include "vexilo/test/FrameThreadPacketCheck.h"

#include "damaged_copies.h"
#include "stream_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vexilo::media {
namespace {

namespace fs = std::filesystem;
using test::mediaPath;

// H.265 NAL unit types of the synthetic index.
constexpr std::uint8_t kTrail = 1;
constexpr std::uint8_t kRadl = 7;
constexpr std::uint8_t kRasl = 9;
constexpr std::uint8_t kIdr = 19;
constexpr std::uint8_t kCra = 21;

// A decode from the stream's start with the index it recorded on the way.
struct Recorded {
    std::vector<FFmpegDecodedPicture> pictures;  // by display index
    std::shared_ptr<const RandomAccessIndex> index;
    std::vector<ffmpeg::FileSpan> parameterSets;  // every one the packets carry
};

Recorded recordSequentialDecode(const fs::path& path, DecoderThreads threads = DecoderThreads::Single) {
    Recorded recorded;
    auto source = FFmpegVideoSource::open(path, threads);
    EXPECT_TRUE(source.ok()) << (source.ok() ? "" : source.error().message);
    if (!source.ok()) {
        return recorded;
    }
    RandomAccessIndexRecorder recorder(source.value().nalFraming());
    auto outcome = source.value().decodeSequentially(
        [&](FFmpegDecodedPicture picture) {
            recorder.notePictureOutput(picture.picture.decodeIndex.value_or(-1), picture.picture.displayIndex);
            recorded.pictures.push_back(std::move(picture));
        },
        {},
        [&](const GivenVideoPacket& packet) {
            recorder.notePacket(packet);
            const ffmpeg::PacketPlaces units = ffmpeg::placesOfPacket(packet.nalUnits, packet.position);
            recorded.parameterSets.insert(recorded.parameterSets.end(), units.parameterSets.begin(),
                                          units.parameterSets.end());
        });
    EXPECT_TRUE(outcome.ok());
    recorded.index = recorder.snapshot();
    return recorded;
}

// Every picture the reader puts out from the start it plans for `displayIndex`, up to that one,
// by the display index the index gives it.
std::map<std::int64_t, FFmpegDecodedPicture> decodeFromItsStart(FFmpegFrameReader& reader,
                                                                const RandomAccessIndex& index,
                                                                std::int64_t displayIndex,
                                                                std::vector<std::int64_t>& labelsInOrder) {
    std::map<std::int64_t, FFmpegDecodedPicture> shown;
    const std::optional<RandomAccessStart> start = index.startFor(displayIndex);
    EXPECT_TRUE(start) << "picture " << displayIndex;
    if (!start) {
        return shown;
    }
    const std::optional<FFmpegError> entered = reader.startAt(*start);
    EXPECT_FALSE(entered) << (entered ? entered->message : "");
    auto outcome = reader.decodeOn(
        [&](const DecodedPictureOrigin& origin) {
            const std::optional<std::int64_t> label =
                origin.firstSliceOffset ? index.displayIndexOf(*origin.firstSliceOffset) : std::nullopt;
            labelsInOrder.push_back(label.value_or(-1));
            return label.has_value();
        },
        [&](const DecodedPictureOrigin& origin, FFmpegDecodedPicture picture) {
            const std::int64_t label = *index.displayIndexOf(*origin.firstSliceOffset);
            picture.frame.index = label;
            shown.emplace(label, std::move(picture));
        },
        [&] { return shown.contains(displayIndex); });
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
    return shown;
}

// Each picture, last first, decoded from its start by `reader` after `index` is the picture
// `expected` recorded for it.
void expectEveryPictureFromItsStart(FFmpegFrameReader& reader, const RandomAccessIndex& index,
                                    const Recorded& expected) {
    for (auto displayIndex = static_cast<std::int64_t>(expected.pictures.size()) - 1; displayIndex >= 0;
         --displayIndex) {
        std::vector<std::int64_t> labels;
        const auto shown = decodeFromItsStart(reader, index, displayIndex, labels);
        ASSERT_TRUE(shown.contains(displayIndex)) << "picture " << displayIndex;
        EXPECT_EQ(shown.at(displayIndex).frame, expected.pictures[static_cast<std::size_t>(displayIndex)].frame)
            << "from its start, picture " << displayIndex;
    }
}

std::size_t nextRandomAccessPosition(const RandomAccessIndex& index, std::size_t after) {
    std::size_t next = after + 1;
    while (next < index.size() && !isRandomAccessPicture(index.at(next).nalUnitType)) {
        ++next;
    }
    return next;
}

// Whether the picture may refer to the one whose packet the decoder refused: it follows it in
// decode order, before the next random-access picture or as a RASL picture of that one. FFmpeg
// makes such a picture up differently from one decode to the next: on one thread or several, or
// after the decoder has decoded other pictures.
bool mayReferToTheLostPicture(const RandomAccessIndex& index, std::size_t refused, std::size_t position) {
    const std::size_t next = nextRandomAccessPosition(index, refused);
    if (position <= refused || position == next) {
        return false;
    }
    return position < next ||
           (isRaslPicture(index.at(position).nalUnitType) && position < nextRandomAccessPosition(index, next));
}

struct ClipCase {
    const char* name;
    const char* clip;
    // The coded slice whose header is garbled into a packet the decoder refuses, if any; the
    // clips have one slice per picture, so it is also the lost picture's decode position.
    std::optional<std::size_t> garbledSlice;
};

class RandomAccessClips : public testing::TestWithParam<ClipCase> {};

TEST_P(RandomAccessClips, EveryPictureDecodedFromItsStartIsThePictureOfADecodeFromTheBeginning) {
    const test::ScratchDirectory scratch;
    fs::path clip = mediaPath(GetParam().clip);
    if (GetParam().garbledSlice) {
        clip = scratch.file(GetParam().clip);
        ASSERT_TRUE(vexilo::test::writeWithGarbledSliceHeader(mediaPath(GetParam().clip), *GetParam().garbledSlice, clip));
    }
    const Recorded recorded = recordSequentialDecode(clip);
    ASSERT_FALSE(recorded.pictures.empty());
    ASSERT_GT(recorded.index->randomAccessPictureCount(), 1U) << "a clip with more than one way in";
    auto reader = FFmpegFrameReader::open(clip);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    EXPECT_TRUE(reader.value().readsFromStreamStart());
    // From the last picture back, so that every start is a seek away from where the reader stands.
    for (auto displayIndex = static_cast<std::int64_t>(recorded.pictures.size()) - 1; displayIndex >= 0;
         --displayIndex) {
        std::vector<std::int64_t> labels;
        const auto shown = decodeFromItsStart(reader.value(), *recorded.index, displayIndex, labels);
        ASSERT_TRUE(shown.contains(displayIndex)) << "picture " << displayIndex;
        const std::size_t position = *recorded.index->decodePositionOf(displayIndex);
        if (!GetParam().garbledSlice || !mayReferToTheLostPicture(*recorded.index, *GetParam().garbledSlice, position)) {
            EXPECT_EQ(shown.at(displayIndex).frame, recorded.pictures[static_cast<std::size_t>(displayIndex)].frame)
                << "picture " << displayIndex;
        }
        // The pictures come out as a decode from the start puts them out, from the planned first one on.
        const RandomAccessStart start = *recorded.index->startFor(displayIndex);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front(), start.firstOutputDisplayIndex) << "picture " << displayIndex;
        for (std::size_t i = 1; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i], labels[i - 1] + 1) << "picture " << displayIndex;
        }
        EXPECT_FALSE(reader.value().readsFromStreamStart());
    }
}

INSTANTIATE_TEST_SUITE_P(FFmpegFrameReader, RandomAccessClips,
                         testing::Values(ClipCase{"AnnexBOpenGop", "main_420_8bit_gop8.hevc", std::nullopt},
                                         ClipCase{"Mp4EditList", "main_420_8bit_gop8.mp4", std::nullopt},
                                         ClipCase{"Mp4BPyramid", "bpyramid_420_8bit.mp4", std::nullopt},
                                         ClipCase{"AnnexBOpenGopPyramid", "observer_open_gop_pyramid.hevc", std::nullopt},
                                         ClipCase{"Mp4OpenGopPyramid", "observer_open_gop_pyramid.mp4", std::nullopt},
                                         ClipCase{"AudioBeforeVideo", "audio_first_hevc.mp4", std::nullopt},
                                         // The pictures after a refused packet keep their own names.
                                         ClipCase{"RefusedPacket", "main_420_8bit_gop8.hevc", 5},
                                         ClipCase{"RefusedPacketOpenGop", "observer_open_gop_pyramid.hevc", 12}),
                         test::CaseName());

// Files written before ISO/IEC 14496-15 settled the hvcC record's configurationVersion on 1
// carry 0 there; FFmpeg reads them as version 1, and so does every road in process: the
// sequential decode, its random-access index and the reader from each picture's start give the
// pictures of the file with version 1.
class VersionZeroHvcC : public testing::TestWithParam<const char*> {};

TEST_P(VersionZeroHvcC, EveryPictureReadAnyWayIsThePictureOfTheVersionOneFile) {
    const test::ScratchDirectory scratch;
    const fs::path clip =
        hevc::test::writeWithHvcCChanged(mediaPath(GetParam()), hevc::test::HvcCChange::VersionZero, scratch.file(GetParam()));
    const Recorded versionOne = recordSequentialDecode(mediaPath(GetParam()));
    const Recorded recorded = recordSequentialDecode(clip);
    ASSERT_GT(versionOne.pictures.size(), 1U);
    ASSERT_EQ(recorded.pictures.size(), versionOne.pictures.size());
    EXPECT_EQ(recorded.index->size(), versionOne.index->size());
    for (std::size_t index = 0; index < versionOne.pictures.size(); ++index) {
        EXPECT_EQ(recorded.pictures[index].picture, versionOne.pictures[index].picture) << "picture " << index;
        EXPECT_EQ(recorded.pictures[index].frame, versionOne.pictures[index].frame) << "picture " << index;
    }
    auto reader = FFmpegFrameReader::open(clip);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    expectEveryPictureFromItsStart(reader.value(), *recorded.index, versionOne);
}

INSTANTIATE_TEST_SUITE_P(TestMedia, VersionZeroHvcC, testing::Values("main_420_8bit_gop8.mp4", "main10_420_10bit.mov"),
                         [](const testing::TestParamInfo<const char*>& testCase) {
                             std::string name = testCase.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Prefix SEI NAL units between the slice segments of every picture, where FFmpeg's own packets
// end: the sequential decode records one picture per access unit, and it (on one thread and on
// frame threads), the reader on frame threads read on from the start and the reader from each
// picture's start give the pictures of the stream without them. The decoders on frame threads
// take the SEI ahead of each picture's first slice segment: the check linked into this program
// fails the test where one does not.
class SeiBetweenSlices : public testing::TestWithParam<hevc::test::SeiBetweenSlicesStream> {};

TEST_P(SeiBetweenSlices, EveryPictureReadAnyWayIsThePictureOfTheStreamWithoutThem) {
    test::ScratchDirectory scratch;
    const fs::path untouchedClip = scratch.file("untouched.hevc");
    fs::copy_file(GetParam().source, untouchedClip);
    const Recorded untouched = recordSequentialDecode(untouchedClip);
    const fs::path clip = hevc::test::writeSeiBetweenSlicesStream(GetParam(), scratch.path());
    const vexilo::test::FrameThreadPackets before = vexilo::test::frameThreadPacketsSoFar();
    const Recorded recorded = recordSequentialDecode(clip);
    const Recorded onFrameThreads = recordSequentialDecode(clip, DecoderThreads::Automatic);
    EXPECT_GT(vexilo::test::frameThreadPacketsSoFar().sent, before.sent) << "the decoder ran on frame threads";
    ASSERT_GT(untouched.pictures.size(), 1U);
    for (const Recorded* sequential : {&recorded, &onFrameThreads}) {
        ASSERT_EQ(sequential->pictures.size(), untouched.pictures.size());
        EXPECT_EQ(sequential->index->size(), untouched.index->size());
        for (std::size_t index = 0; index < untouched.pictures.size(); ++index) {
            EXPECT_EQ(sequential->pictures[index].frame, untouched.pictures[index].frame)
                << "sequential, picture " << index << (sequential == &recorded ? "" : ", on frame threads");
        }
    }

    auto reader = FFmpegFrameReader::open(clip, DecoderThreads::Automatic);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    std::vector<FFmpegDecodedPicture> readOn;
    auto outcome = reader.value().decodeOn(
        [](const DecodedPictureOrigin&) { return true; },
        [&](const DecodedPictureOrigin&, FFmpegDecodedPicture picture) { readOn.push_back(std::move(picture)); }, {});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    ASSERT_EQ(readOn.size(), untouched.pictures.size());
    for (std::size_t index = 0; index < untouched.pictures.size(); ++index) {
        EXPECT_EQ(readOn[index].frame, untouched.pictures[index].frame) << "read on, picture " << index;
    }
    expectEveryPictureFromItsStart(reader.value(), *recorded.index, untouched);
}

INSTANTIATE_TEST_SUITE_P(HmStreams, SeiBetweenSlices, testing::ValuesIn(hevc::test::seiBetweenSlicesStreams()),
                         [](const testing::TestParamInfo<hevc::test::SeiBetweenSlicesStream>& testCase) {
                             return std::string(testCase.param.name);
                         });

// The stream from the start's access unit on, behind the parameter sets the start gives the
// decoder: a stream of its own, which a decoder reads from its start.
fs::path fromItsAccessUnitOn(const fs::path& clip, const RandomAccessStart& start, const test::ScratchDirectory& scratch) {
    const std::optional<std::vector<std::uint8_t>> parameterSets =
        ffmpeg::readParameterSetPacket(clip, start.parameterSets, ffmpeg::NalFraming{});
    EXPECT_TRUE(parameterSets);
    std::vector<std::uint8_t> stream = parameterSets.value_or(std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> bytes = test::readFileBytes(clip);
    stream.insert(stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start.picture.accessUnitOffset), bytes.end());
    const fs::path path = scratch.file("from_" + std::to_string(start.decodePosition) + ".hevc");
    test::writeFileBytes(path, stream);
    return path;
}

// Every picture a reader on one thread, opened for this, puts out from the start (from the
// stream's start without one) to the end, in output order.
std::vector<FFmpegDecodedPicture> readByANewReader(const fs::path& clip, const std::optional<RandomAccessStart>& start) {
    std::vector<FFmpegDecodedPicture> pictures;
    auto reader = FFmpegFrameReader::open(clip, DecoderThreads::Single);
    EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().message);
    if (!reader.ok()) {
        return pictures;
    }
    const std::optional<FFmpegError> entered = start ? reader.value().startAt(*start) : std::nullopt;
    EXPECT_FALSE(entered) << (entered ? entered->message : "");
    auto outcome = reader.value().decodeOn(
        [](const DecodedPictureOrigin&) { return true; },
        [&](const DecodedPictureOrigin&, FFmpegDecodedPicture picture) { pictures.push_back(std::move(picture)); }, {});
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
    return pictures;
}

std::vector<hevc::test::RandomAccessVariant> elementaryStreamVariants() {
    std::vector<hevc::test::RandomAccessVariant> variants = hevc::test::randomAccessVariants();
    std::erase_if(variants, [](const hevc::test::RandomAccessVariant& variant) { return variant.inMp4; });
    return variants;
}

// Entered at each random-access picture (the one in the middle carries no parameter sets), the
// reader puts out, sample for sample, the pictures of the stream from that access unit on
// decoded from its start, and those of a decode from the start of the whole stream but the
// picture a PPS changed between its slice segments cuts and those decoded after it: the cut is
// made as it is there. Both decoders are new and on one thread, so that what FFmpeg leaves in
// the CTUs of a cut picture that no slice segment decoded is alike.
class RandomAccessVariants : public testing::TestWithParam<hevc::test::RandomAccessVariant> {};

TEST_P(RandomAccessVariants, EachRandomAccessPictureOnIsDecodedAsTheStreamFromThereOnFromItsStart) {
    const test::ScratchDirectory scratch;
    const fs::path clip = hevc::test::writeRandomAccessVariant(GetParam(), VEXILO_TEST_MEDIA_DIR, scratch.path());
    const Recorded recorded = recordSequentialDecode(clip);
    ASSERT_GT(recorded.index->randomAccessPictureCount(), 1U);
    const auto alikeWithTheWholeDecode = [&](std::size_t shown) {
        const std::optional<std::size_t> decoded = recorded.index->decodePositionOf(static_cast<std::int64_t>(shown));
        return !GetParam().cutPicture || (decoded && *decoded < *GetParam().cutPicture);
    };
    for (std::size_t position = 0; position < recorded.index->size(); ++position) {
        const IndexedPicture& picture = recorded.index->at(position);
        if (!isRandomAccessPicture(picture.nalUnitType)) {
            continue;
        }
        const RandomAccessStart start = *recorded.index->startFor(picture.displayIndex.value_or(-1));
        const std::vector<FFmpegDecodedPicture> entered = readByANewReader(clip, start);
        const std::vector<FFmpegDecodedPicture> fromItsStart =
            readByANewReader(fromItsAccessUnitOn(clip, start, scratch), std::nullopt);
        ASSERT_EQ(entered.size(), fromItsStart.size()) << "from decode position " << position;
        const auto firstShown = static_cast<std::size_t>(start.firstOutputDisplayIndex.value_or(0));
        for (std::size_t output = 0; output < entered.size(); ++output) {
            const QByteArray samples = vexilo::test::frameSamples(entered[output].frame);
            EXPECT_TRUE(samples == vexilo::test::frameSamples(fromItsStart[output].frame))
                << "picture " << output << " from decode position " << position;
            EXPECT_TRUE(!alikeWithTheWholeDecode(firstShown + output) ||
                        samples == vexilo::test::frameSamples(recorded.pictures.at(firstShown + output).frame))
                << "picture " << output << " from decode position " << position;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FFmpegFrameReader, RandomAccessVariants, testing::ValuesIn(elementaryStreamVariants()),
                         test::CaseName());

// The clip with the parameter sets of every access unit but the first cut out.
fs::path withParameterSetsOnlyAtTheStart(const fs::path& clip, const Recorded& recorded,
                                         const test::ScratchDirectory& scratch) {
    std::vector<std::uint8_t> bytes = test::readFileBytes(clip);
    std::vector<bool> dropped(bytes.size(), false);
    for (const ffmpeg::FileSpan& span : recorded.parameterSets) {
        if (span.offset < recorded.index->at(1).accessUnitOffset) {
            continue;
        }
        // The unit and its start code with the zero byte before it.
        const std::uint64_t from = span.offset - (bytes[span.offset - 4] == 0 ? 4 : 3);
        std::fill(dropped.begin() + static_cast<std::ptrdiff_t>(from),
                  dropped.begin() + static_cast<std::ptrdiff_t>(span.offset + span.size), true);
    }
    std::vector<std::uint8_t> kept;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!dropped[i]) {
            kept.push_back(bytes[i]);
        }
    }
    const fs::path copy = scratch.file("headers_once.hevc");
    test::writeFileBytes(copy, kept);
    return copy;
}

TEST(FFmpegFrameReader, GivesTheDecoderTheParameterSetsThatCameBeforeTheAccessUnit) {
    const Recorded original = recordSequentialDecode(mediaPath("main_420_8bit_gop8.hevc"));
    test::ScratchDirectory scratch;
    const fs::path clip = withParameterSetsOnlyAtTheStart(mediaPath("main_420_8bit_gop8.hevc"), original, scratch);
    const Recorded recorded = recordSequentialDecode(clip);
    ASSERT_EQ(recorded.pictures.size(), original.pictures.size());
    const auto lastPicture = static_cast<std::int64_t>(recorded.pictures.size()) - 1;
    const RandomAccessStart start = *recorded.index->startFor(lastPicture);
    ASSERT_GT(start.decodePosition, 0U);
    ASSERT_EQ(start.parameterSets.size(), 3U) << "the VPS, SPS and PPS of the first access unit";
    EXPECT_LT(start.parameterSets.back().offset, start.picture.accessUnitOffset);

    auto reader = FFmpegFrameReader::open(clip);
    ASSERT_TRUE(reader.ok());
    std::vector<std::int64_t> labels;
    const auto shown = decodeFromItsStart(reader.value(), *recorded.index, lastPicture, labels);
    ASSERT_TRUE(shown.contains(lastPicture));
    EXPECT_EQ(shown.at(lastPicture).frame, original.pictures.back().frame);
    EXPECT_GT(original.parameterSets.size(), recorded.parameterSets.size());
}

TEST(FFmpegFrameReader, GoesOnFromWhereItStoppedAndSaysWhereTheStreamEnds) {
    const Recorded recorded = recordSequentialDecode(mediaPath("main_420_8bit_gop8.mp4"));
    auto reader = FFmpegFrameReader::open(mediaPath("main_420_8bit_gop8.mp4"), DecoderThreads::Single);
    ASSERT_TRUE(reader.ok());
    std::vector<std::uint64_t> ordinals;
    const auto keepAll = [](const DecodedPictureOrigin&) { return true; };
    const auto note = [&](const DecodedPictureOrigin& origin, FFmpegDecodedPicture picture) {
        EXPECT_EQ(picture.frame, recorded.pictures.at(origin.outputOrdinal).frame) << origin.outputOrdinal;
        ordinals.push_back(origin.outputOrdinal);
    };
    // Stopped after every third picture, then taken on: nothing is lost or put out twice.
    for (;;) {
        const std::size_t before = ordinals.size();
        auto outcome = reader.value().decodeOn(keepAll, note, [&] { return ordinals.size() >= before + 3; });
        ASSERT_TRUE(outcome.ok());
        if (outcome.value() == FFmpegFrameReader::Outcome::EndOfStream) {
            break;
        }
    }
    ASSERT_EQ(ordinals.size(), recorded.pictures.size());
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
        EXPECT_EQ(ordinals[i], i);
    }
    // A start after the end of the stream works as any other.
    std::vector<std::int64_t> labels;
    EXPECT_TRUE(decodeFromItsStart(reader.value(), *recorded.index, 3, labels).contains(3));
}

TEST(FFmpegFrameReader, AStartTheFileDoesNotHoldIsRefusedAndNothingIsPutOutAfterIt) {
    const Recorded recorded = recordSequentialDecode(mediaPath("main_420_8bit_gop8.hevc"));
    auto reader = FFmpegFrameReader::open(mediaPath("main_420_8bit_gop8.hevc"));
    ASSERT_TRUE(reader.ok());
    RandomAccessStart start = *recorded.index->startFor(20);
    start.picture.firstSliceOffset += 1;  // no NAL unit begins there
    const std::optional<FFmpegError> refused = reader.value().startAt(start);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->detail.find("Cannot enter the stream at the random-access picture"), std::string::npos);
    auto outcome = reader.value().decodeOn([](const DecodedPictureOrigin&) { return true; },
                                           [](const DecodedPictureOrigin&, FFmpegDecodedPicture) {}, {});
    EXPECT_FALSE(outcome.ok());
}

// --- The plan of a start, on an index made by hand -------------------------------------------

RandomAccessIndex handMadeIndex() {
    // Decode order: IDR 0 | TRAIL | TRAIL | CRA 5 with RASL 3, 4 | TRAIL 6 | CRA 10 with RASL 7,
    // RADL 8, 9 | TRAIL 11. Parameter sets: the same SPS twice, then another content.
    struct Entry {
        std::uint8_t type;
        std::int64_t display;
    };
    const std::vector<Entry> entries{{kIdr, 0},  {kTrail, 1}, {kTrail, 2}, {kCra, 5},  {kRasl, 3}, {kRasl, 4},
                                     {kTrail, 6}, {kCra, 10},  {kRasl, 7},  {kRadl, 8}, {kRadl, 9}, {kTrail, 11}};
    RandomAccessIndex index;
    std::uint64_t offset = 100;
    for (const Entry& entry : entries) {
        index.appendPicture({offset + 10, offset, entry.type, entry.display});
        offset += 100;
    }
    index.appendParameterSet({10, 5}, 1);
    index.appendParameterSet({320, 5}, 1);
    index.appendParameterSet({330, 5}, 2);
    index.appendParameterSet({900, 5}, 3);
    return index;
}

TEST(RandomAccessIndex, StartsAtTheNearestRandomAccessPictureAndOneEarlierForARaslPicture) {
    const RandomAccessIndex index = handMadeIndex();
    EXPECT_EQ(index.randomAccessPictureCount(), 3U);
    struct Case {
        std::int64_t target;
        std::size_t startPosition;
        std::int64_t firstOutput;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 0}, Case{5, 3, 5}, Case{6, 3, 5}, Case{3, 0, 0},
                          Case{4, 0, 0}, Case{8, 7, 8}, Case{11, 7, 8}, Case{7, 3, 5}, Case{10, 7, 8}}) {
        const std::optional<RandomAccessStart> start = index.startFor(c.target);
        ASSERT_TRUE(start) << c.target;
        EXPECT_EQ(start->decodePosition, c.startPosition) << c.target;
        EXPECT_EQ(start->picture, index.at(c.startPosition)) << c.target;
        EXPECT_EQ(start->firstOutputDisplayIndex, c.firstOutput) << c.target;
    }
    EXPECT_FALSE(index.startFor(12));
}

TEST(RandomAccessIndex, NoDecodeStartsAtARandomAccessPictureWhosePacketWasRefused) {
    RandomAccessIndex index = handMadeIndex();
    // A CRA picture refused as damaged after TRAIL 11, then a TRAIL picture of its group.
    index.appendRefusedPicture({1310, 1300, kCra, std::nullopt});
    index.appendPicture({1410, 1400, kTrail, 12});
    EXPECT_EQ(index.startFor(12)->decodePosition, 7U) << "the random-access picture before the refused one";
    EXPECT_EQ(index.decodePositionAt(1310), 12U) << "the refused picture keeps its place";
    EXPECT_EQ(index.randomAccessPictureCount(), 3U);
}

TEST(RandomAccessIndex, GivesTheLastParameterSetOfEachContentBeforeTheAccessUnitInStreamOrder) {
    const RandomAccessIndex index = handMadeIndex();
    EXPECT_EQ(index.startFor(0)->parameterSets, (std::vector<ffmpeg::FileSpan>{{10, 5}}));
    EXPECT_EQ(index.startFor(2)->parameterSets, (std::vector<ffmpeg::FileSpan>{{10, 5}}));
    EXPECT_EQ(index.startFor(6)->parameterSets, (std::vector<ffmpeg::FileSpan>{{320, 5}, {330, 5}}));
    EXPECT_EQ(index.startFor(11)->parameterSets, (std::vector<ffmpeg::FileSpan>{{320, 5}, {330, 5}}));
}

TEST(RandomAccessIndex, NamesPicturesByTheirFirstSliceAndMovesADisplayIndexWhenItIsSetAgain) {
    RandomAccessIndex index = handMadeIndex();
    EXPECT_EQ(index.displayIndexOf(410), 5);
    EXPECT_FALSE(index.displayIndexOf(400));
    EXPECT_EQ(index.decodePositionOf(9), 10U);
    index.setDisplayIndex(10, 42);
    EXPECT_FALSE(index.decodePositionOf(9));
    EXPECT_EQ(index.decodePositionOf(42), 10U);
    EXPECT_EQ(index.displayIndexOf(1110), 42);
}

}  // namespace
}  // namespace vexilo::media
