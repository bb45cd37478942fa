// The decoded-picture-hash check as the pass runs it, over real streams decoded by FFmpeg from
// whole access units: which hashes it reads, which encoder's habit it allows for and where, and
// how many pictures it waits for over a long run.
#include "PipelineTestSupport.h"
#include "pipeline/PictureHashCheck.h"
#include "pipeline/PipelineSupport.h"
#include "stream_patch.h"

#include "vexilo/ffmpeg_handles/AccessUnitReader.h"
#include "vexilo/ffmpeg_handles/PacketIdentityCarrier.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vexilo::analyzer {
namespace {

using hevc::test::StreamBytes;
using testing::readStreamBytes;
using testing::ScratchDirectory;
using testing::writeStreamBytes;

// The stream `copies` times over, each copy after an end-of-sequence NAL unit, so that each
// begins a coded video sequence of its own as the first did.
StreamBytes repeated(const StreamBytes& stream, std::size_t copies)
{
    constexpr std::array<std::uint8_t, 6> kEndOfSequence{0, 0, 0, 1, hevc::EOS_NUT << 1U, 1};
    StreamBytes joined;
    for (std::size_t copy = 0; copy < copies; ++copy) {
        if (copy != 0) {
            joined.insert(joined.end(), kEndOfSequence.begin(), kEndOfSequence.end());
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
    }
    return joined;
}

struct HashCheckRun {
    std::vector<PictureHashMismatch> mismatches;
    std::uint64_t frames = 0;
    std::uint64_t confirmed = 0;
    bool confirmedEveryPicture = false;
    std::size_t mostAwaited = 0;
    std::size_t notPutOut = 0;
};

// The stream decoded as the pass decodes it, one access unit per packet, each frame checked
// against its picture's hash; `enteredAfter`, when given, is an access unit read for its encoder
// alone, as a run that enters the stream later reads the stream's first.
HashCheckRun checkHashes(const std::filesystem::path& path, std::span<const std::uint8_t> enteredAfter = {})
{
    HashCheckRun run;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.string().c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return run;
    }
    const ffmpeg::FormatContextPtr input(opened);
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(input.get(), nullptr) >= 0
                           ? av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                           : -1;
    const ffmpeg::CodecContextPtr context(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    if (stream < 0 || !context || avcodec_parameters_to_context(context.get(), input->streams[stream]->codecpar) < 0) {
        ADD_FAILURE() << "no HEVC decoder for " << path;
        return run;
    }
    const AVCodecParameters& parameters = *input->streams[stream]->codecpar;
    const ffmpeg::NalFraming framing = ffmpeg::nalFramingOf(parameters);
    PictureHashCheck check(ffmpeg::extradataOf(parameters));
    check.noteEncoderOf(enteredAfter, ffmpeg::splitPacket(enteredAfter, framing));
    PictureHashCheck::keepFramesUncropped(*context);
    ffmpeg::enablePacketIdentityPassThrough(*context);
    ffmpeg::PacketIdentityCarrier identities(*context);
    const ffmpeg::PacketPtr packet(av_packet_alloc());
    const ffmpeg::FramePtr frame(av_frame_alloc());
    if (avcodec_open2(context.get(), decoder, nullptr) < 0 || !packet || !frame) {
        ADD_FAILURE() << "cannot decode " << path;
        return run;
    }
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            identities.afterReceive(*frame);
            EXPECT_GE(check.takeFrame(*context, *frame, ffmpeg::packetTokenOf(*frame), run.frames++), 0);
            av_frame_unref(frame.get());
        }
    };
    ffmpeg::AccessUnitReader accessUnits(*input, stream, framing);
    std::int64_t token = 0;
    while (accessUnits.read(*packet) >= 0) {
        if (packet->stream_index == stream && ffmpeg::attachPacketToken(*packet, ++token)) {
            check.notePacket({packet->data, static_cast<std::size_t>(packet->size)}, accessUnits.nalUnits(), token,
                             PacketPlace{static_cast<std::uint64_t>(token - 1), packet->pos});
            run.mostAwaited = std::max(run.mostAwaited, check.picturesAwaited());
            identities.beforeSend(*packet);
            avcodec_send_packet(context.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    check.endOfStream();
    run.notPutOut = check.picturesNotPutOut().size();
    run.mismatches = check.mismatches();
    run.confirmed = check.picturesConfirmed();
    run.confirmedEveryPicture = check.confirmedEveryPicture();
    return run;
}

std::string factsOf(const std::vector<PictureHashMismatch>& mismatches)
{
    std::string facts;
    for (const PictureHashMismatch& mismatch : mismatches) {
        facts += std::to_string(mismatch.displayIndex) + ": " + mismatch.facts + "\n";
    }
    return facts;
}

// x265 names itself in a user_data_unregistered SEI; the same bytes with another name do not.
StreamBytes withX265Unnamed(StreamBytes stream)
{
    constexpr std::string_view kName = "x265 (build";
    const auto found = std::search(stream.begin(), stream.end(), kName.begin(), kName.end());
    if (found == stream.end()) {
        throw std::invalid_argument("the stream does not name x265");
    }
    *found = 'y';
    return stream;
}

// x265 with its info SEI and CRC hashes: its chroma CRCs are those of the last row of CTUs. The
// check allows that where the stream names x265, and only for chroma; the same stream naming no
// encoder has its chroma refused, and a changed luma CRC is refused either way.
TEST(PictureHashCheck, X265sChromaCrcOfTheLastCtuRowIsAllowedOnlyForChromaOfAStreamThatNamesX265)
{
    const ScratchDirectory scratch;
    const StreamBytes x265 = readStreamBytes(testing::testMedia("amp_weighted_sei.hevc"));

    const HashCheckRun named = checkHashes(writeStreamBytes(scratch, "x265", x265));
    EXPECT_TRUE(named.mismatches.empty()) << factsOf(named.mismatches);
    EXPECT_TRUE(named.confirmedEveryPicture);
    EXPECT_EQ(named.confirmed, named.frames);

    const HashCheckRun unnamed = checkHashes(writeStreamBytes(scratch, "unnamed", withX265Unnamed(x265)));
    ASSERT_FALSE(unnamed.mismatches.empty());
    EXPECT_FALSE(unnamed.confirmedEveryPicture);
    for (const PictureHashMismatch& mismatch : unnamed.mismatches) {
        EXPECT_EQ(mismatch.facts.find("component=0;"), std::string::npos) << mismatch.facts;
        EXPECT_NE(mismatch.facts.find("hashType=CRC; component=1; signaled="), std::string::npos) << mismatch.facts;
    }

    // A run that enters the stream after the access unit that names x265 knows it from there.
    // The first access unit up to its picture's slices: parameter sets and prefix SEI.
    const std::vector<hevc::NalUnitSpan> units = hevc::splitAnnexB(x265);
    const auto firstSlice = std::find_if(units.begin(), units.end(), [&](const hevc::NalUnitSpan& unit) {
        return hevc::isVcl(x265[unit.offset] >> 1U);
    });
    ASSERT_NE(firstSlice, units.end());
    const StreamBytes firstAccessUnit(
        x265.begin(), x265.begin() + static_cast<std::ptrdiff_t>(firstSlice->offset - firstSlice->startCodeLength));
    const HashCheckRun entered =
        checkHashes(writeStreamBytes(scratch, "entered", withX265Unnamed(x265)), firstAccessUnit);
    EXPECT_TRUE(entered.mismatches.empty()) << factsOf(entered.mismatches);

    constexpr std::size_t kChangedPicture = 2;
    const HashCheckRun changedLuma =
        checkHashes(writeStreamBytes(scratch, "luma", hevc::test::withPictureHashChanged(x265, kChangedPicture)));
    ASSERT_EQ(changedLuma.mismatches.size(), 1U) << factsOf(changedLuma.mismatches);
    EXPECT_EQ(changedLuma.mismatches.front().facts.rfind("hashType=CRC; component=0; signaled=", 0), 0U)
        << changedLuma.mismatches.front().facts;
    EXPECT_EQ(changedLuma.confirmed, changedLuma.frames - 1);
}

// Payload type 132 is a decoded picture hash only in a suffix SEI: in a prefix SEI, with a value
// its picture does not match, it is not read, and that picture is left unchecked.
TEST(PictureHashCheck, AHashInAPrefixSeiIsNotRead)
{
    const ScratchDirectory scratch;
    constexpr std::size_t kMovedHash = 2;
    const HashCheckRun run = checkHashes(
        writeStreamBytes(scratch, "prefix_hash",
                         hevc::test::withPictureHashInPrefixSei(
                             readStreamBytes(testing::referenceStreams() / "s25_ai_ctu16_crc_hash.bit"), kMovedHash)));
    EXPECT_TRUE(run.mismatches.empty()) << factsOf(run.mismatches);
    EXPECT_EQ(run.frames, 4U);
    EXPECT_EQ(run.confirmed, 3U);
    EXPECT_FALSE(run.confirmedEveryPicture);
}

// Pictures never put out, by pic_output_flag 0, as RASL pictures skipped after an end of
// sequence, or as pictures FFmpeg drops at a new sequence, leave nothing behind: a run four
// times as long waits for no more pictures at once, and every picture put out is still checked.
TEST(PictureHashCheck, PicturesNeverPutOutLeaveNothingWaitingOverALongRun)
{
    const ScratchDirectory scratch;
    for (const char* file : {"s11_ldb_output_flag_extra_sh_bits.bit", "s02_ra_starts_with_cra_rasl_skipped.bit",
                             "s01_ra_gop8_cra_rasl_vui.bit"}) {
        SCOPED_TRACE(file);
        const StreamBytes stream = readStreamBytes(testing::referenceStreams() / file);
        const HashCheckRun twice = checkHashes(writeStreamBytes(scratch, "twice", repeated(stream, 2)));
        const HashCheckRun longer = checkHashes(writeStreamBytes(scratch, "longer", repeated(stream, 8)));
        EXPECT_TRUE(longer.mismatches.empty()) << factsOf(longer.mismatches);
        EXPECT_GT(longer.frames, 2 * twice.frames);
        EXPECT_TRUE(twice.confirmedEveryPicture);
        EXPECT_TRUE(longer.confirmedEveryPicture);
        EXPECT_EQ(longer.mostAwaited, twice.mostAwaited);
        EXPECT_LE(longer.mostAwaited, 16U);
        EXPECT_EQ(longer.notPutOut, 0U);
    }
}

// Pictures whose packets the decoder rejects (every one, in a stream whose sample depth FFmpeg
// does not decode) never come: each is told as not put out, and they are waited for no longer
// than a decoder holds a picture, however long the stream.
TEST(PictureHashCheck, PicturesOfRejectedPacketsAreWaitedForNoLongerThanADecoderHoldsAny)
{
    const ScratchDirectory scratch;
    const StreamBytes stream =
        readStreamBytes(hevc::test::writeDeepSampleStream(hevc::test::deepSampleStreams().front(), scratch.path()));
    const HashCheckRun once = checkHashes(writeStreamBytes(scratch, "once", stream));
    constexpr std::size_t kCopies = 24;
    const HashCheckRun longer = checkHashes(writeStreamBytes(scratch, "longer", repeated(stream, kCopies)));
    EXPECT_EQ(longer.frames, 0U);
    EXPECT_GT(once.notPutOut, 0U);
    EXPECT_EQ(longer.notPutOut, kCopies * once.notPutOut);
    EXPECT_GT(longer.notPutOut, kMostPicturesAwaited);
    EXPECT_EQ(longer.mostAwaited, kMostPicturesAwaited);
}

// A picture of random samples, 4:2:0 8-bit, of three rows of 16-sample CTUs.
ffmpeg::FramePtr randomPicture()
{
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    ffmpeg::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    std::mt19937 random(64);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? kHeight : kHeight / 2;
        for (int row = 0; row < rows; ++row) {
            std::generate_n(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                            frame->linesize[plane], [&] { return static_cast<std::uint8_t>(random()); });
        }
    }
    return frame;
}

SamplePlane planeOf(const AVFrame& frame, int component)
{
    const bool chroma = component != 0;
    SamplePlane plane;
    plane.data = frame.data[component];
    plane.stride = static_cast<std::size_t>(frame.linesize[component]);
    plane.width = static_cast<std::size_t>(chroma ? frame.width / 2 : frame.width);
    plane.rows = static_cast<std::size_t>(chroma ? frame.height / 2 : frame.height);
    plane.verticalShift = chroma ? 1U : 0U;
    return plane;
}

SamplePlane lastRowsOf(SamplePlane plane, std::size_t rows)
{
    plane.data += (plane.rows - rows) * plane.stride;
    plane.rows = rows;
    return plane;
}

// What the habit allows, on samples made to tell: a component whose CRC is that of its last row
// of 16-sample CTUs alone matches for x265's chroma only.
TEST(PictureHashCheck, OnlyX265sChromaMayCarryTheCrcOfItsLastCtuRow)
{
    const ffmpeg::FramePtr frame = randomPicture();
    ASSERT_TRUE(frame);
    constexpr std::size_t kLumaRowsOfLastCtuRow = 16;
    struct Case {
        const char* name;
        HashingEncoder encoder;
        int lastRowOnly;  // the component whose CRC is of its last row of CTUs alone
        HashComparison::Outcome outcome;
    };
    for (const Case& c : {Case{"x265 chroma", HashingEncoder::X265, 2, HashComparison::Outcome::Matches},
                          Case{"x265 luma", HashingEncoder::X265, 0, HashComparison::Outcome::Differs},
                          Case{"other chroma", HashingEncoder::Other, 1, HashComparison::Outcome::Differs}}) {
        SCOPED_TRACE(c.name);
        PictureHash hash;
        hash.type = PictureHashType::Crc;
        hash.components = PictureHash::kMaxComponents;
        for (int component = 0; component < 3; ++component) {
            const SamplePlane plane = planeOf(*frame, component);
            const std::size_t lastRows = kLumaRowsOfLastCtuRow >> plane.verticalShift;
            hash.values[static_cast<std::size_t>(component)] =
                hashOfPlane(PictureHashType::Crc, component == c.lastRowOnly ? lastRowsOf(plane, lastRows) : plane);
        }
        const HashComparison comparison = compareWithHash(*frame, hash, c.encoder);
        EXPECT_EQ(comparison.outcome, c.outcome) << comparison.facts;
        if (c.outcome == HashComparison::Outcome::Differs) {
            EXPECT_EQ(comparison.facts.rfind("hashType=CRC; component=" + std::to_string(c.lastRowOnly) + ";", 0), 0U)
                << comparison.facts;
        }
    }
}

TEST(PictureHashCheck, TheEncoderIsX265WhereItsUserDataBeginsWithX265sOwnWords)
{
    const auto userData = [](std::string_view text) {
        std::vector<std::uint8_t> payload(16 + text.size(), 0xA5);
        std::copy(text.begin(), text.end(), payload.begin() + 16);
        return payload;
    };
    EXPECT_EQ(encoderNamedBy(userData("x265 (build 199) - 3.5+1-f0c1022b6:[Linux]")), HashingEncoder::X265);
    EXPECT_EQ(encoderNamedBy(userData("x265 (buil")), std::nullopt);
    EXPECT_EQ(encoderNamedBy(userData("HM software: Encoder Version [16.25]")), std::nullopt);
    EXPECT_EQ(encoderNamedBy(userData("libx265 (build 199)")), std::nullopt);
}

}  // namespace
}  // namespace vexilo::analyzer
