/*
 * Tests the derivation of stable identities and the stream analysis builder, using scripted
 * observer events. StreamScript keeps EventBytes in the order they are added. Each build replays
 * them into a fresh ObserverEventCollector, finalizes it, and passes it to buildStreamAnalysis
 * with a fixed input path, fingerprint and decoder context. documentOf and expectValid then check
 * that the build succeeded and that the document passes domain validation. Parameterised suites
 * cover every fatal error, which discards the document, and every non-fatal issue, which is
 * recorded once while the document stays valid. Later tests drive DocumentBuilder picture by
 * picture, some on threads, and check how NAL units and SEI messages are assigned to access units
 * and pictures.
 */
#include "ObserverEventBytes.h"
#include "builder/DocumentBuilder.h"
#include "builder/StableIdDerivation.h"
#include "builder/StreamAnalysisBuilder.h"
#include "collector/ObserverEventCollector.h"
#include "nal_unit.h"
#include "vexilo/analysis/DocumentId.h"
#include "vexilo/analysis/DomainValidation.h"
#include "vexilo/analysis/cache/CacheWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace vexilo::analyzer {
namespace {

using testing::EventBytes;
using analysis::StableId;

// Any well-formed fingerprint does here; the document id is derived from it, which the first
// builder test checks through documentIdFromFingerprint.
constexpr char kFingerprint[] = "sha256:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kInputPath[] = "/streams/input.hevc";
// The collector limits for most tests; the dense-CTU test raises the second value to 1024 to make
// room for 64 CUs and their PUs.
constexpr ObserverCollectorLimits kLimits{4, 64};

// FNV-1a over `count` zero bytes. XOR with a zero byte changes nothing, so each byte is only a
// multiply by the FNV prime, starting from the offset basis.
std::uint64_t fnvOfZeroBytes(std::size_t count)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < count; ++i) {
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

TEST(StableIdDerivation, MatchesTheDocumentedFormula)
{
    // deriveStableId hashes five 8-byte words (parent high, parent low, kind, key, extra), which
    // makes 40 bytes. With kind 0 and parent high 0, the high half of the result is 0, and the low
    // half is the hash of 40 zero bytes.
    EXPECT_EQ(deriveStableId(StableId{}, 0, 0, 0), (StableId{0, fnvOfZeroBytes(40)}));
    // Pins the helper's value, so the helper and the derivation cannot drift together unnoticed.
    EXPECT_EQ(fnvOfZeroBytes(40), 0x40d69e0cf0f65c45ULL);
    const StableId parent{0x1111, 0x2222};
    const StableId child = deriveStableId(parent, 5, 7, 0);
    // A pinned result for parent {0x1111, 0x2222}, kind 5 and key 7; any change to the formula
    // changes it and fails here.
    EXPECT_EQ(child, (StableId{0x1715609f7c747d78ULL, 0x8f0776de70f62505ULL}));
    EXPECT_NE(child, deriveStableId(parent, 5, 7, 1)) << "the extra value takes part";
    EXPECT_NE(child, deriveStableId(parent, 5, 8, 0));
    // The expected key puts 2 in the upper 32 bits and 5 in the lower 32, with the top bit set.
    EXPECT_EQ(composeKey32(2, 5), 0x8000000200000005ULL);
    // The expected key keeps the low 48 bits 0x123456789ABC and replaces the top 16 bits of the
    // input with 0x9005.
    EXPECT_EQ(composeKey48(5, 0xFFFF123456789ABCULL), 0x9005123456789ABCULL);
}

// Children of several parents and kinds derived interleaved, as the builder derives the TUs,
// PUs and vectors of neighbouring blocks, get the identities each gets derived alone.
TEST(StableIdDerivation, InterleavedParentsAndKindsDeriveAsIfAlone)
{
    const StableId first{0x1111, 0x2222};
    const StableId second{0x1111, 0x2223};
    // Three kinds over keys 0 to 3 for two parents give 24 derivations in the interleaved order.
    const std::array<std::uint64_t, 3> kinds{12, 14, 12 + 16};  // the last two share a memo slot
    std::vector<StableId> interleaved;
    // Within each key, the derivations alternate between the two parents and run through all three
    // kinds.
    for (std::uint64_t key = 0; key < 4; ++key) {
        for (const std::uint64_t kind : kinds) {
            interleaved.push_back(deriveStableId(first, kind, key, 0));
            interleaved.push_back(deriveStableId(second, kind, key, key));
        }
    }
    std::vector<StableId> alone;
    for (std::uint64_t key = 0; key < 4; ++key) {
        for (const std::uint64_t kind : kinds) {
            // A derivation under an unrelated parent, placed before each real one and then thrown
            // away, so that any state kept from the previous call is overwritten before the call
            // that counts.
            static_cast<void>(deriveStableId(StableId{kind, key}, kind, 0, 0));  // another parent in between
            alone.push_back(deriveStableId(first, kind, key, 0));
            static_cast<void>(deriveStableId(StableId{key, kind}, kind, 0, 0));
            alone.push_back(deriveStableId(second, kind, key, key));
        }
    }
    // Compared position by position: the same 24 derivations in the same order must give the same
    // ids in both runs.
    EXPECT_EQ(interleaved, alone);
    // The two parents share their high half, so this catches a derivation that looks at the high
    // half alone.
    EXPECT_NE(interleaved[0], interleaved[1]) << "parents that differ in their low half only";
    // Derived again right after `first`, then from a fresh copy equal to it: both must give the
    // value pinned in the first test.
    EXPECT_EQ(deriveStableId(first, 5, 7, 0), deriveStableId(StableId{0x1111, 0x2222}, 5, 7, 0));
    EXPECT_EQ(deriveStableId(StableId{0x1111, 0x2222}, 5, 7, 0),
              (StableId{0x1715609f7c747d78ULL, 0x8f0776de70f62505ULL}))
        << "a remembered prefix of another parent must not leak into this one";
}

// The formula byte by byte, as the documents of earlier versions were made with it.
StableId derivedByteByByte(const StableId& parent, std::uint64_t kind, std::uint64_t key, std::uint64_t extra)
{
    // The reference formula is FNV-1a 64 over the five words, each taken low byte first. The high
    // half of the id is the kind times a fixed multiplier, XORed with the parent's high half.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint64_t word : {parent.high, parent.low, kind, key, extra}) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (word >> (8 * byte)) & 0xFFu;
            hash *= 0x100000001b3ULL;
        }
    }
    StableId id{(kind * 0x9e3779b97f4a7c15ULL) ^ parent.high, hash};
    // A derivation never gives {0, 0}: that result becomes {0, 1}.
    if (id.high == 0 && id.low == 0) {
        id.low = 1;
    }
    return id;
}

// Keys and extra values of every byte length, with zero bytes inside and at either end.
TEST(StableIdDerivation, KeysOfAnyByteLengthDeriveAsByteByByte)
{
    // Values with zero bytes in the middle and at both ends, plus the all-ones and top-bit-only
    // words.
    std::vector<std::uint64_t> values{0, 1, 0xFF, 0x100, 0x1234, 0xFF0000, 0x0100000001ULL, ~std::uint64_t{0},
                                      std::uint64_t{1} << 63, 0x00FF00FF00FF00FFULL};
    // Shifts 0, 7, …, 63 give ten values whose length falls from eight bytes to one, so every byte
    // length occurs.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        values.push_back(0x9e3779b97f4a7c15ULL >> shift);
    }
    // Zero bytes in both halves of the parent as well.
    const StableId parent{0xA5A5'0000'1234'0000ULL, 0x0000'0000'FFFF'0001ULL};
    for (const std::uint64_t key : values) {
        // Each key is tried with extras 0, 3, the key itself and its complement, so key and extra
        // also take equal and opposite bit patterns.
        for (const std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{3}, key, ~key}) {
            // ASSERT stops at the first mismatch; the message names the key and extra that differ.
            ASSERT_EQ(deriveStableId(parent, 11, key, extra), derivedByteByByte(parent, 11, key, extra))
                << "key " << key << " extra " << extra;
        }
    }
}

// Holds events in the order they are added. build and collect replay them into a new collector on
// every call, so one script can be built several times with different capacities and limits.
class StreamScript {
public:
    StreamScript& add(EventBytes event)
    {
        events_.push_back(std::move(event));
        return *this;
    }

    // VPS, SPS and PPS in their own NAL units, then a prefix SEI.
    StreamScript& parameterSets(std::uint32_t width = 64, std::uint32_t height = 64)
    {
        // NAL units 100 to 103 at byte offsets 0, 100, 200 and 300, of HEVC types 32, 33, 34 and
        // 39 (VPS, SPS, PPS, prefix SEI), each followed by the event it carries.
        add(testing::nalUnitEvent(100, 0, 32));
        add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_VPS, 0));
        add(testing::nalUnitEvent(101, 100, 33));
        add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, width, height, 0x5555));
        add(testing::nalUnitEvent(102, 200, 34));
        add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_PPS, 0, 0, 0, 0x6666));
        add(testing::nalUnitEvent(103, 300, 39));
        add(testing::seiEvent(147, {16}));
        return *this;
    }

    // One picture of one slice and one 64x64 CTU with a CU, a PU and two TUs.
    StreamScript& picture(std::uint64_t p, std::int32_t refIdxL0 = -1)
    {
        // The block events come first and the CTU event that closes them comes after, followed by
        // the picture's output.
        const std::uint64_t slice = pictureSlice(p);
        add(testing::cuEvent(slice, p, 0, 1, 0, 0, 0, 64));
        // refIdxL0 -1 leaves the PU without an L0 reference. With 0 it names the slice's first
        // list entry, which pictureSlice adds only for pictures after the first.
        add(testing::puEvent(slice, p, 0, 1, 0, 0, 0, 64, refIdxL0));
        // TU 1 covers the whole CU, and TU 2 names TU 1 as its parent; the first builder test
        // follows that link through kind 14.
        add(testing::tuEvent(slice, p, 0, 1, 1, 0, 0, 0, 64));
        add(testing::tuEvent(slice, p, 0, 1, 2, 1, 0, 0, 32));
        add(testing::ctuEvent(slice, p, 0, 0, 0, 64, 64));
        return pictureOutput(p);
    }

    // The NAL unit, slice and slice entries of picture `p`, whose blocks the caller adds
    // before pictureOutput(p). Returns the slice's identity.
    std::uint64_t pictureSlice(std::uint64_t p)
    {
        // Picture p gets NAL unit 200+p at byte offset 1000·p and slice 300+p, so picture 1's
        // slice is 301, which the issue cases refer to.
        const std::uint64_t nal = 200 + p;
        const std::uint64_t slice = 300 + p;
        add(testing::nalUnitEvent(nal, static_cast<std::int64_t>(1000 * p), 1));
        add(testing::sliceEvent(nal, slice, p));
        add(testing::sliceChildEvent(VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY, slice, p, 0));
        add(testing::sliceChildEvent(VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY, slice, p, 0));
        // Picture 1 has no reference list; later pictures get one entry naming the picture before
        // them. Three pictures therefore give two referencePictures.
        if (p > 1) {
            add(testing::referenceListEvent(slice, p, 0, 0, p - 1));
        }
        add(testing::sliceChildEvent(VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY, slice, p, 0));
        add(testing::sliceChildEvent(VEXILO_OBSERVER_EVENT_REFERENCE_STATE_MARKER, slice, p, 1));
        return slice;
    }

    StreamScript& pictureOutput(std::uint64_t p)
    {
        // Decode and display index are both p-1, so picture 1 is the first in both orders.
        add(testing::pictureOutputEvent(p, static_cast<std::int64_t>(p) - 1, static_cast<std::int64_t>(p) - 1));
        return *this;
    }

    // The capacity is the collector's block event bound; 4096 keeps every block of these small
    // scripts.
    [[nodiscard]] StreamAnalysisBuildResult build(const DecoderContextInfo& context = defaultContext(),
                                                  std::uint64_t capacity = 4096,
                                                  ObserverCollectorLimits limits = kLimits) const
    {
        const std::unique_ptr<ObserverEventCollector> collector = collect(capacity, limits);
        return buildStreamAnalysis(kInputPath, kFingerprint, context, *collector);
    }

    [[nodiscard]] std::unique_ptr<ObserverEventCollector> collect(std::uint64_t capacity = 4096,
                                                                  ObserverCollectorLimits limits = kLimits) const
    {
        // A fresh collector for each call, so earlier builds leave nothing behind.
        auto collector = std::make_unique<ObserverEventCollector>(capacity, 0, limits);
        for (const EventBytes& event : events_) {
            // onEvent must accept each event with 0; a refusal fails the test, but the remaining
            // events are still replayed.
            EXPECT_EQ(collector->onEvent(event.header()), 0);
        }
        // The collector is finalized after the last event and before any builder reads it.
        collector->finalize();
        return collector;
    }

    static DecoderContextInfo defaultContext()
    {
        // Matches the single 64x64 CTU that picture() adds.
        DecoderContextInfo context;
        context.width = 64;
        context.height = 64;
        context.profile = 1;
        context.lumaBitDepth = 8;
        return context;
    }

private:
    std::vector<EventBytes> events_;
};

const analysis::StreamAnalysis& documentOf(const StreamAnalysisBuildResult& result)
{
    // On a build error, the test records a failure and returns a static empty document, so the
    // caller's checks fail rather than reading a variant alternative that is not there.
    if (const auto* error = std::get_if<StreamAnalysisBuildError>(&result)) {
        ADD_FAILURE() << "build failed: " << error->code << " / " << error->message;
        static const analysis::StreamAnalysis empty;
        return empty;
    }
    // The reference points into `result`, so callers keep the build result in a local for as long
    // as they read the document.
    return std::get<analysis::StreamAnalysis>(result);
}

void expectValid(const analysis::StreamAnalysis& document)
{
    const analysis::ValidationIssues issues = analysis::validateStreamAnalysis(document);
    // Validation issues are formatted into the failure message, so a failing test shows every
    // problem at once.
    EXPECT_TRUE(issues.empty()) << analysis::formatValidationIssues(issues);
}

bool hasIssue(const analysis::StreamAnalysis& document, const std::string& code)
{
    // Matches on the error code only; severity and detail are checked separately where they
    // matter.
    return std::any_of(document.errors.begin(), document.errors.end(),
                       [&](const analysis::AnalysisErrorInfo& error) { return error.code == code; });
}

TEST(StreamAnalysisBuilder, BuildsAValidDocumentFromAScriptedStream)
{
    StreamScript script;
    // Pictures 2 and 3 name list entry 0, so their PUs link to the one reference entry of their
    // slice.
    script.parameterSets().picture(1).picture(2, 0).picture(3, 0);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);

    EXPECT_EQ(document.id, documentIdFromFingerprint(kFingerprint));
    // Seven NAL units: four from parameterSets (VPS, SPS, PPS, SEI) and one slice NAL unit for
    // each picture.
    EXPECT_EQ(document.nalUnits.size(), 7u);
    EXPECT_EQ(document.parameterSets.size(), 3u);
    EXPECT_EQ(document.seiMessages.size(), 1u);
    EXPECT_EQ(document.slices.size(), 3u);
    EXPECT_EQ(document.pictures.size(), 3u);
    // One short-term RPS entry, one long-term RPS entry and one DPB entry for each picture, but
    // reference entries only for pictures 2 and 3.
    EXPECT_EQ(document.shortTermReferencePictures.size(), 3u);
    EXPECT_EQ(document.longTermReferencePictures.size(), 3u);
    EXPECT_EQ(document.referencePictures.size(), 2u);
    EXPECT_EQ(document.dpbSnapshotEntries.size(), 3u);
    EXPECT_EQ(document.ctus.size(), 3u);
    EXPECT_EQ(document.cus.size(), 3u);
    EXPECT_EQ(document.pus.size(), 3u);
    // Two TUs for each picture, and one motion vector for each PU.
    EXPECT_EQ(document.tus.size(), 6u);
    EXPECT_EQ(document.motionVectors.size(), 3u);
    EXPECT_TRUE(document.errors.empty());

    // Identities follow from the parents.
    const StableId firstNal = deriveStableId(document.id, 1, 0, 0);
    EXPECT_EQ(document.nalUnits[0].id, firstNal);
    EXPECT_EQ(document.parameterSets[0].id, deriveStableId(firstNal, 2, (1ULL << 32) | 0, 0));
    const StableId picture2 = deriveStableId(document.id, 4, 2, 0);
    const StableId ctu = deriveStableId(picture2, 10, 0, 0);
    const StableId cu = deriveStableId(ctu, 11, 1, 0);
    const StableId pu = deriveStableId(cu, 12, 0, 0);
    const auto puRecord = std::find_if(document.pus.begin(), document.pus.end(),
                                       [&](const analysis::PuInfo& record) { return record.id == pu; });
    ASSERT_NE(puRecord, document.pus.end());
    // Picture 2's NAL unit sits at byte offset 2000 and its slice is 302; reference entry 0 of
    // that slice is kind 6, key 0.
    const StableId slice2 = deriveStableId(deriveStableId(document.id, 1, 2000, 0), 5, 302, 0);
    EXPECT_EQ(puRecord->referencePictureL0Id, deriveStableId(slice2, 6, 0, 0));
    const StableId cuOfPicture1 = deriveStableId(deriveStableId(deriveStableId(document.id, 4, 1, 0), 10, 0, 0), 11, 1, 0);
    // The second TU in the document is picture 1's TU 2, whose parent is TU 1 (kind 14, key 1) of
    // that picture's CU.
    EXPECT_EQ(document.tus[1].parentTuId, deriveStableId(cuOfPicture1, 14, 1, 0));

    // Pictures gather their slices, blocks and SEI.
    const analysis::PictureAnalysisSummary& first = document.pictures[0];
    EXPECT_EQ(first.sliceCount, 1u);
    EXPECT_EQ(first.ctuCount, 1u);
    EXPECT_EQ(first.cuCount, 1u);
    EXPECT_EQ(first.tuCount, 2u);
    // The prefix SEI in NAL unit 103 comes before picture 1's slice and is assigned to picture 1.
    EXPECT_EQ(document.seiMessages[0].pictureId, 1u);
    EXPECT_EQ(document.seiMessages[0].syntaxElements.size(), 1u);
    // slices[1] belongs to picture 2, whose display index is 2 - 1.
    EXPECT_EQ(document.slices[1].displayIndex, 1);
}

TEST(StreamAnalysisBuilder, AddsTheParameterSetsOfTheConfigurationRecord)
{
    // hvcC with one SPS array: a two-byte header plus two payload bytes.
    std::vector<std::uint8_t> extradata(23, 0);
    extradata[0] = 1;
    extradata[1] = 2;     // profile idc 2
    extradata[12] = 120;  // level
    extradata[16] = 1;    // 4:2:0
    extradata[17] = 2;    // luma 10 bits
    extradata[18] = 2;
    extradata[21] = (1 << 3) | (1 << 2);
    extradata[22] = 2;
    const std::uint8_t arrays[] = {0x21, 0x00, 0x01, 0x00, 0x04, 0x42, 0x01, 0xAA, 0xBB,
                                   0x22, 0x00, 0x02, 0x00, 0x03, 0x44, 0x01, 0xCC};
    extradata.insert(extradata.end(), std::begin(arrays), std::end(arrays));
    DecoderContextInfo context = StreamScript::defaultContext();
    context.extradata = extradata;

    StreamScript script;
    // The script adds no parameter sets of its own, so both sets in the document come from the
    // configuration record.
    script.picture(1);
    const StreamAnalysisBuildResult result = script.build(context);
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    ASSERT_EQ(document.parameterSets.size(), 2u) << "the second PPS entry runs past the end";
    const analysis::ParameterSetInfo& sps = document.parameterSets[0];
    EXPECT_EQ(sps.kind, analysis::ParameterSetKind::Sps);
    EXPECT_EQ(sps.profile, analysis::StreamProfile::Main10);
    EXPECT_EQ(sps.bitDepth, 10);
    EXPECT_EQ(sps.width, 64u);
    EXPECT_EQ(sps.maxSubLayers, 1);
    // The SPS takes its id under nalUnits[1], the unit made for it from the record.
    EXPECT_EQ(sps.id, deriveStableId(document.nalUnits[1].id, 2, (33ULL << 32) | 0, 0));
    EXPECT_EQ(document.nalUnits[1].id, deriveStableId(document.id, 1, 0xa000000000000000ULL | 28, 0));
    // A unit taken from the configuration record is marked as having an unreliable byte span.
    EXPECT_FALSE(document.nalUnits[1].byteSpanReliable);
    EXPECT_EQ(document.parameterSets[1].kind, analysis::ParameterSetKind::Pps);
}

TEST(StreamAnalysisBuilder, MadeUpNalUnitsCarryParameterSetsAndSeiFromExtradata)
{
    StreamScript script;
    // Two SPS events and an SEI arrive before any NAL unit event, so the builder makes up units
    // for them and records the extradata issues.
    script.add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, 64, 64))
        .add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, 64, 64))
        .add(testing::seiEvent(147, {1}))
        .picture(1);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_TRUE(hasIssue(document, "analyzer.extradata_parameter_set"));
    EXPECT_TRUE(hasIssue(document, "analyzer.extradata_sei"));
    // Both SPS events share id 0, yet the test expects two records.
    EXPECT_EQ(document.parameterSets.size(), 2u) << "a repeated set stays distinct by its counter";
    EXPECT_EQ(document.parameterSets[0].parentNalUnitId, deriveStableId(document.id, 1, composeKey32(2, 0), 0));
}

// One fatal case: a test name, the events appended to a minimal picture, and the code and message
// the build error must carry.
struct FatalCase {
    const char* name;
    std::vector<EventBytes> events;
    const char* code;
    const char* message;
};

class StreamAnalysisBuilderFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(StreamAnalysisBuilderFatal, DiscardsTheDocument)
{
    const FatalCase& c = GetParam();
    StreamScript script;
    // A complete picture (NAL unit, slice 5, output), so only the case's own events can make the
    // build fail.
    script.add(testing::nalUnitEvent(1, 0, 1)).add(testing::sliceEvent(1, 5, 1)).add(testing::pictureOutputEvent(1, 0, 0));
    for (const EventBytes& event : c.events) {
        script.add(event);
    }
    const StreamAnalysisBuildResult result = script.build();
    const auto* error = std::get_if<StreamAnalysisBuildError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    // The detail is the path alone and the FFmpeg code is 0, since these failures do not come from
    // FFmpeg.
    EXPECT_EQ(error->detail, std::string("path=") + kInputPath);
    EXPECT_EQ(error->ffmpegCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFatalError, StreamAnalysisBuilderFatal,
    ::testing::Values(
        FatalCase{"output without display index", {testing::pictureOutputEvent(2, -1, 1)}, "analyzer.picture_identity",
                  "Picture output has no decode/display identity"},
        FatalCase{"lifecycle without output", {EventBytes(4, 64).displayIndex(9)}, "analyzer.picture_output_order",
                  "Lifecycle picture has no HEVC output event"},
        FatalCase{"layer set index 0", {testing::vpsLayerSetEvent(0, 0, 0, 1)}, "analyzer.vps_layer_set_identity",
                  "VPS layer-set event has invalid identity or bounds"},
        FatalCase{"layer set without VPS", {testing::vpsLayerSetEvent(0, 1, 0, 1)}, "analyzer.vps_layer_set_parent",
                  "VPS layer-set event has no parent VPS"},
        FatalCase{"slice without NAL", {testing::sliceEvent(99, 6, 1)}, "analyzer.slice_identity",
                  "FFmpeg observer produced a slice without its NAL identity"},
        FatalCase{"short-term RPS", {testing::sliceChildEvent(12, 77, 1, 0)}, "analyzer.rps_identity",
                  "Short-term RPS event has no parent slice"},
        FatalCase{"long-term RPS", {testing::sliceChildEvent(13, 77, 1, 0)}, "analyzer.rps_identity",
                  "Long-term RPS event has no parent slice"},
        FatalCase{"reference list", {testing::referenceListEvent(77, 1, 0, 0, 1)}, "analyzer.rpl_identity",
                  "Reference-list event has no parent slice"},
        FatalCase{"DPB", {testing::sliceChildEvent(15, 77, 1, 0)}, "analyzer.dpb_identity",
                  "DPB event has no parent slice"},
        FatalCase{"reference state", {testing::sliceChildEvent(16, 77, 1, 1)}, "analyzer.reference_state_identity",
                  "Reference-state marker has no parent slice"}),
    [](const ::testing::TestParamInfo<FatalCase>& test) { return testing::caseName(test.param.name); });

// One non-fatal case: its name, the events appended after one valid picture, and the code expected
// exactly once.
struct IssueCase {
    const char* name;
    std::vector<EventBytes> events;
    const char* code;
};

class StreamAnalysisBuilderIssues : public ::testing::TestWithParam<IssueCase> {};

TEST_P(StreamAnalysisBuilderIssues, RecordsOneIssuePerCodeAndStaysValid)
{
    const IssueCase& c = GetParam();
    // Picture 1 and slice 301 exist, while picture 9 and slice 999 do not; the cases rely on that.
    StreamScript script;
    script.parameterSets().picture(1);
    for (const EventBytes& event : c.events) {
        script.add(event);
    }
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    const auto count = std::count_if(document.errors.begin(), document.errors.end(),
                                     [&](const analysis::AnalysisErrorInfo& error) { return error.code == c.code; });
    EXPECT_EQ(count, 1) << c.name;
    // Every recorded error is checked, not only the case's own, so the base script must itself
    // raise none.
    for (const analysis::AnalysisErrorInfo& error : document.errors) {
        EXPECT_EQ(error.severity, 2);
        EXPECT_EQ(error.component, "AnalyzerWorker");
        EXPECT_TRUE(error.errorFlag);
        EXPECT_EQ(error.detail.rfind(std::string("path=") + kInputPath, 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryNonFatalIssue, StreamAnalysisBuilderIssues,
    ::testing::Values(
        IssueCase{"CTU of unknown picture",
                  {testing::ctuEvent(301, 9, 0, 0, 0, 64, 64), testing::ctuEvent(301, 9, 1, 64, 0, 64, 64)},
                  "analyzer.ctu_identity"},
        IssueCase{"CTU of unknown slice", {testing::ctuEvent(999, 1, 1, 0, 0, 32, 32)}, "analyzer.ctu_slice_identity"},
        IssueCase{"CU without picture", {testing::cuEvent(301, 9, 0, 5, 0, 0, 0, 8), testing::ctuEvent(301, 9, 0, 0, 0, 64, 64)},
                  "analyzer.cu_identity"},
        IssueCase{"PU without picture", {testing::puEvent(301, 9, 0, 5, 0, 0, 0, 8, -1), testing::ctuEvent(301, 9, 0, 0, 0, 64, 64)},
                  "analyzer.pu_identity"},
        IssueCase{"PU of unknown slice",
                  {testing::cuEvent(999, 1, 1, 7, 0, 0, 0, 8), testing::puEvent(999, 1, 1, 7, 0, 0, 0, 8, 0),
                   testing::ctuEvent(301, 1, 1, 0, 0, 32, 32)},
                  "analyzer.pu_slice_identity"},
        IssueCase{"TU without picture", {testing::tuEvent(301, 9, 0, 5, 6, 0, 0, 0, 8), testing::ctuEvent(301, 9, 0, 0, 0, 64, 64)},
                  "analyzer.tu_identity"},
        IssueCase{"repeated CTU address",
                  {testing::ctuEvent(301, 1, 0, 0, 0, 64, 64), testing::ctuEvent(301, 1, 0, 0, 0, 64, 64)},
                  "analyzer.duplicate_identity"},
        IssueCase{"CTU outside the picture", {testing::ctuEvent(301, 1, 5, 4000, 0, 64, 64)}, "analyzer.block_geometry"}),
    [](const ::testing::TestParamInfo<IssueCase>& test) { return testing::caseName(test.param.name); });

const analysis::AnalysisErrorInfo* errorWithCode(const analysis::StreamAnalysis& document, const std::string& code)
{
    const auto found = std::find_if(document.errors.begin(), document.errors.end(),
                                    [&](const analysis::AnalysisErrorInfo& error) { return error.code == code; });
    // Returns the first error with that code, or nullptr when there is none.
    return found != document.errors.end() ? &*found : nullptr;
}

TEST(StreamAnalysisBuilder, SyntaxDiagnosticsBecomeErrorsAndWarningsNamingTheirNalUnit)
{
    StreamScript script;
    script.parameterSets().picture(1);
    // A tolerated value becomes a warning (severity 1, no error flag); the detail takes byte
    // offset 100 and type 33 from NAL unit 101's own event.
    script.add(testing::syntaxDiagnosticEvent(101, 33, VEXILO_OBSERVER_DIAGNOSTIC_TOLERATED, "sps_max_num_reorder_pics",
                                              "SPS kept: reorder above the DPB", 141));
    // NAL unit 104 exists so that the rejected diagnostics have a unit to name.
    script.add(testing::nalUnitEvent(104, 400, 34));
    script.add(testing::syntaxDiagnosticEvent(104, 34, VEXILO_OBSERVER_DIAGNOSTIC_REJECTED, "pps_pic_parameter_set_id",
                                              "PPS refused: pps_pic_parameter_set_id above 63", 16));
    // An element without its terminating zero stops at the field's end.
    script.add(testing::syntaxDiagnosticEvent(104, 34, VEXILO_OBSERVER_DIAGNOSTIC_REJECTED, std::string(60, 'x'),
                                              "PPS refused", 20));
    // An outcome of 9 has no meaning, and the test expects it to leave no record at all.
    script.add(testing::syntaxDiagnosticEvent(104, 34, 9, "unknown_outcome", "not reported", 0));
    // The session failure names no NAL unit and has no bit position.
    script.add(testing::syntaxDiagnosticEvent(0, 0, VEXILO_OBSERVER_DIAGNOSTIC_SESSION_FAILED, "", "", std::nullopt));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);

    const analysis::AnalysisErrorInfo* warning = errorWithCode(document, "analyzer.syntax_value_tolerated");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->severity, 1);
    EXPECT_FALSE(warning->errorFlag);
    EXPECT_EQ(warning->message, "SPS kept: reorder above the DPB");
    EXPECT_EQ(warning->detail, std::string("path=") + kInputPath +
                                   "; nalUnit=101; byteOffset=100; nalUnitType=33; element=sps_max_num_reorder_pics; "
                                   "bitPosition=141");
    EXPECT_FALSE(warning->relatedObjectId.has_value()) << "kept in the stream's own document";

    const auto rejected = std::count_if(document.errors.begin(), document.errors.end(), [](const auto& error) {
        return error.code == "analyzer.syntax_structure_rejected";
    });
    // Two rejected diagnostics give two records, even though both name the same unit.
    EXPECT_EQ(rejected, 2) << "one record per refused structure";
    const std::string expectedDetail = std::string("path=") + kInputPath +
                                       "; nalUnit=104; byteOffset=400; nalUnitType=34; "
                                       "element=pps_pic_parameter_set_id; bitPosition=16";
    const auto error = std::find_if(document.errors.begin(), document.errors.end(),
                                    [&](const auto& e) { return e.detail == expectedDetail; });
    ASSERT_NE(error, document.errors.end());
    EXPECT_EQ(error->code, "analyzer.syntax_structure_rejected");
    EXPECT_EQ(error->severity, 3);
    EXPECT_TRUE(error->errorFlag);
    EXPECT_EQ(error->message, "PPS refused: pps_pic_parameter_set_id above 63");
    // The 60-character element name comes through cut to 47 characters.
    const std::string cutElement = "element=" + std::string(47, 'x') + ";";
    EXPECT_TRUE(std::any_of(document.errors.begin(), document.errors.end(),
                            [&](const auto& e) { return e.detail.find(cutElement) != std::string::npos; }));

    const analysis::AnalysisErrorInfo* failure = errorWithCode(document, "analyzer.syntax_observer_failed");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->severity, 4);
    EXPECT_FALSE(failure->message.empty()) << "a fixed message stands in for an empty one";
    // A diagnostic without a bit position leaves bitPosition out of the detail rather than
    // printing a value.
    EXPECT_EQ(failure->detail.find("bitPosition"), std::string::npos);
    EXPECT_FALSE(hasIssue(document, "unknown_outcome"));
    EXPECT_EQ(std::count_if(document.errors.begin(), document.errors.end(),
                            [](const auto& e) { return e.message == "not reported"; }),
              0);
}

TEST(StreamAnalysisBuilder, DamagedLinksAreLeftOutAndTheDocumentStaysValid)
{
    StreamScript script;
    script.parameterSets().picture(1);
    // A PU that refers to a list entry that does not exist, a CU whose parent CU is
    // missing, and a CU without its CTU.
    script.add(testing::cuEvent(301, 1, 0, 9, 55, 0, 0, 16))
        .add(testing::puEvent(301, 1, 0, 9, 0, 0, 0, 16, 3))
        .add(testing::ctuEvent(301, 1, 0, 0, 0, 64, 64))
        .add(testing::cuEvent(301, 1, 8, 3, 0, 4000, 0, 16))
        .add(testing::ctuEvent(301, 1, 8, 4000, 0, 64, 64));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    // CU 9 is the only 16-wide CU left, because CU 3 leaves with its CTU.
    const auto cu9 = std::find_if(document.cus.begin(), document.cus.end(), [&](const analysis::CuInfo& cu) {
        return cu.bounds.width == 16;
    });
    ASSERT_NE(cu9, document.cus.end());
    // The missing parent CU leaves the link unset instead of failing the build.
    EXPECT_FALSE(cu9->parentCuId);
    for (const analysis::PuInfo& pu : document.pus) {
        if (pu.bounds.width == 16) {
            EXPECT_FALSE(pu.referencePictureL0Id);
        }
    }
    // CU 1 from picture() and CU 9 remain.
    EXPECT_EQ(document.cus.size(), 2u) << "the CU of the dropped CTU is gone";
}

// A PU outside its CU goes with its vector; a repeated PU goes with its repeated vector while
// the first keeps its own.
TEST(StreamAnalysisBuilder, MotionVectorsGoWithTheirPusOnly)
{
    StreamScript script;
    script.parameterSets().picture(1);
    // Part 1 at x 60 with size 16 reaches x 76, past its 64-wide CU, so it is dropped with its
    // vector. Part 0 repeats the PU that picture() already added.
    script.add(testing::puEvent(301, 1, 0, 1, 1, 60, 0, 16, -1))
        .add(testing::puEvent(301, 1, 0, 1, 0, 0, 0, 64, -1))
        .add(testing::ctuEvent(301, 1, 0, 0, 0, 64, 64));
    // The check expects exactly one PU and one vector, with the vector pointing at that PU.
    const auto expectOneVectorOnTheOnePu = [](const analysis::StreamAnalysis& document) {
        expectValid(document);
        ASSERT_EQ(document.pus.size(), 1u);
        ASSERT_EQ(document.motionVectors.size(), 1u);
        EXPECT_EQ(document.motionVectors[0].parentPuId, document.pus[0].id);
    };
    const StreamAnalysisBuildResult result = script.build();
    expectOneVectorOnTheOnePu(documentOf(result));
    EXPECT_TRUE(hasIssue(documentOf(result), "analyzer.block_geometry"));

    // Repeats part 0 and the CTU only, without a misplaced part.
    StreamScript repeatedOnly;
    repeatedOnly.parameterSets().picture(1);
    repeatedOnly.add(testing::puEvent(301, 1, 0, 1, 0, 0, 0, 64, -1)).add(testing::ctuEvent(301, 1, 0, 0, 0, 64, 64));
    const StreamAnalysisBuildResult repeated = repeatedOnly.build();
    expectOneVectorOnTheOnePu(documentOf(repeated));
}

// The document's room for motion vectors is what the collector counted. Between two inter PUs
// lie more intra PUs than a search looks ahead: the second vector still finds its PU.
TEST(StreamAnalysisBuilder, MotionVectorsFarFromTheLastKeepTheirPusAndAreCountedAhead)
{
    constexpr std::uint32_t kCuSize = 8;
    // 8x8 CUs fill the 64x64 CTU as an 8-by-8 grid of 64 CUs in raster order.
    constexpr std::uint64_t kCusPerSide = 64 / kCuSize;
    constexpr std::uint64_t kFirstCu = 10;
    StreamScript script;
    script.parameterSets();
    const std::uint64_t slice = script.pictureSlice(1);
    for (std::uint64_t k = 0; k < kCusPerSide * kCusPerSide; ++k) {
        const auto x = static_cast<std::uint32_t>((k % kCusPerSide) * kCuSize);
        const auto y = static_cast<std::uint32_t>((k / kCusPerSide) * kCuSize);
        // Only the first and last CU are inter with one PU each. The 62 between carry two PUs
        // each, giving 2 + 124 = 126 PUs.
        const bool inter = k == 0 || k + 1 == kCusPerSide * kCusPerSide;
        script.add(testing::cuEvent(slice, 1, 0, kFirstCu + k, 0, x, y, kCuSize));
        for (std::uint32_t part = 0; part < (inter ? 1u : 2u); ++part) {
            EventBytes pu = testing::puEvent(slice, 1, 0, kFirstCu + k, part, x, y, kCuSize, -1);
            if (!inter) {
                // The flag word written into every non-inter PU keeps it without a motion vector,
                // so exactly two vectors remain.
                pu.put<std::uint64_t>(96, (1u << 2) | (1u << 3) | (1u << 8) | (1u << 9) | (1u << 11) | (1u << 17));
            }
            script.add(std::move(pu));
        }
    }
    script.add(testing::ctuEvent(slice, 1, 0, 0, 0, 64, 64)).pictureOutput(1);

    // Room for the CTU's 64 CUs and their PUs.
    constexpr ObserverCollectorLimits kLimitsOfADenseCtu{4, 1024};
    // The collector counts the vectors before the build, and the document's room for vectors comes
    // from that count.
    EXPECT_EQ(script.collect(4096, kLimitsOfADenseCtu)->motionVectorCount(), 2u);
    const StreamAnalysisBuildResult result = script.build(StreamScript::defaultContext(), 4096, kLimitsOfADenseCtu);
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_EQ(document.pus.size(), 126u);
    EXPECT_FALSE(hasIssue(document, "analyzer.block_geometry"));
    ASSERT_EQ(document.motionVectors.size(), 2u);
    // The first vector belongs to the first PU and the last to the 126th, with 124 PUs in between.
    EXPECT_EQ(document.motionVectors.front().parentPuId, document.pus.front().id);
    EXPECT_EQ(document.motionVectors.back().parentPuId, document.pus.back().id);
}

// A picture that loses its blocks takes its motion vectors out of the count.
TEST(StreamAnalysisBuilder, APictureWithoutItsBlocksLeavesNoMotionVectorsToCount)
{
    StreamScript script;
    script.parameterSets().picture(1).picture(2);
    EXPECT_EQ(script.collect()->motionVectorCount(), 2u);
    // Five block events for each picture (CU, PU, two TUs, CTU), so a capacity of 5 keeps only
    // picture 1's blocks.
    constexpr std::uint64_t kBlocksOfOnePicture = 5;
    // Picture 2 loses its blocks, and its vector leaves the count with them.
    EXPECT_EQ(script.collect(kBlocksOfOnePicture)->motionVectorCount(), 1u);
    const StreamAnalysisBuildResult result = script.build(StreamScript::defaultContext(), kBlocksOfOnePicture);
    EXPECT_EQ(documentOf(result).motionVectors.size(), 1u);
}

// A CTU split down to 16x16 CUs puts a parent CU far before its last children, so parents
// are found wherever they lie; a CU placed outside the parent it names loses only its link.
TEST(StreamAnalysisBuilder, CuTreeLinksStandWhereverTheParentLies)
{
    constexpr std::uint64_t kPicture = 2;
    constexpr std::uint64_t kNal = 202;
    constexpr std::uint64_t kSlice = 302;
    StreamScript script;
    script.parameterSets().picture(1);
    script.add(testing::nalUnitEvent(kNal, 2000, 1)).add(testing::sliceEvent(kNal, kSlice, kPicture));
    // Ids are handed out in order: root 1, then each quadrant followed by its four leaves (2–6,
    // 7–11, 12–16, 17–21), and the stray CU gets 22.
    std::uint64_t nextCu = 1;
    const std::uint64_t root = nextCu++;
    script.add(testing::cuEvent(kSlice, kPicture, 0, root, 0, 0, 0, 64));
    // A TU of a CU that is not there, met before the others: the search for its CU runs to
    // the end and gives way to the index by identity, which must find the others as well.
    script.add(testing::tuEvent(kSlice, kPicture, 0, 99, 1, 0, 0, 0, 16));
    std::vector<std::uint64_t> quadrants;
    for (std::uint32_t q = 0; q < 4; ++q) {
        const std::uint32_t qx = q % 2 * 32;
        const std::uint32_t qy = q / 2 * 32;
        quadrants.push_back(nextCu++);
        script.add(testing::cuEvent(kSlice, kPicture, 0, quadrants.back(), root, qx, qy, 32));
        for (std::uint32_t l = 0; l < 4; ++l) {
            const std::uint64_t leaf = nextCu++;
            const std::uint32_t x = qx + l % 2 * 16;
            const std::uint32_t y = qy + l / 2 * 16;
            script.add(testing::cuEvent(kSlice, kPicture, 0, leaf, quadrants.back(), x, y, 16))
                .add(testing::tuEvent(kSlice, kPicture, 0, leaf, 1, 0, x, y, 16));
        }
    }
    const std::uint64_t stray = nextCu;
    // Placed at (48, 48), in the bottom-right quadrant, while naming the top-left one
    // (quadrants[0], which spans 0 to 32).
    script.add(testing::cuEvent(kSlice, kPicture, 0, stray, quadrants[0], 48, 48, 16))
        .add(testing::ctuEvent(kSlice, kPicture, 0, 0, 0, 64, 64))
        .add(testing::pictureOutputEvent(kPicture, 1, 1));

    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    const StableId ctu = deriveStableId(deriveStableId(document.id, 4, kPicture, 0), 10, 0, 0);
    std::size_t cus = 0;
    std::size_t linked = 0;
    for (const analysis::CuInfo& cu : document.cus) {
        if (cu.parentCtuId != ctu) {
            continue;
        }
        ++cus;
        linked += cu.parentCuId.has_value() ? 1U : 0U;
        if (cu.id == deriveStableId(ctu, 11, stray, 0)) {
            EXPECT_FALSE(cu.parentCuId) << "the stray CU lies outside the quadrant it names";
        } else if (cu.id != deriveStableId(ctu, 11, root, 0)) {
            EXPECT_TRUE(cu.parentCuId);
        }
    }
    // 22 CUs = root + 4 quadrants + 16 leaves + stray; the 20 linked ones are all of them except
    // the root and the stray.
    EXPECT_EQ(cus, 22u);
    EXPECT_EQ(linked, 20u);
    const auto tusOfPicture = std::count_if(document.tus.begin(), document.tus.end(), [&](const analysis::TuInfo& tu) {
        return std::any_of(document.cus.begin(), document.cus.end(),
                           [&](const analysis::CuInfo& cu) { return cu.id == tu.parentCuId && cu.parentCtuId == ctu; });
    });
    // One TU for each leaf; the two TUs of picture 1 count separately.
    EXPECT_EQ(tusOfPicture, 16);
    EXPECT_EQ(document.tus.size(), 2u + 16u) << "the TU without its CU is gone";
    EXPECT_EQ(document.pictures[1].cuCount, 22u);
    EXPECT_EQ(document.pictures[1].tuCount, 16u);
}

TEST(StreamAnalysisBuilder, OrdinalKeysStayApartFromByteOffsets)
{
    StreamScript script;
    // One unit at byte offset 5 and one with no offset (-1) but 5 as its fourth argument. The test
    // expects no duplicate issue, so a key derived from the one must not collide with the other.
    script.add(testing::nalUnitEvent(1, 5, 35)).add(testing::nalUnitEvent(2, -1, 35, 5)).picture(1);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_EQ(document.nalUnits.size(), 3u);
    EXPECT_FALSE(hasIssue(document, "analyzer.duplicate_identity"));
}

// Samples that share bytes give two NAL units one byte offset: each keeps an identity of its own,
// the first the one an undamaged stream gives it, and each picture's document holds the NAL unit
// of its slice.
TEST(StreamAnalysisBuilder, NalUnitsAtOneByteOffsetKeepIdentitiesOfTheirOwn)
{
    StreamScript script;
    script.parameterSets().picture(1);
    // Picture 2's NAL unit 202 takes offset 1000, the offset picture 1's NAL unit 201 already has.
    script.add(testing::nalUnitEvent(202, 1000, 1)).add(testing::sliceEvent(202, 302, 2)).pictureOutput(2);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    std::vector<analysis::StableId> atOffset;
    for (const analysis::NalUnitInfo& nal : document.nalUnits) {
        if (nal.byteOffset == 1000) {
            atOffset.push_back(nal.id);
        }
    }
    ASSERT_EQ(atOffset.size(), 2u);
    // The first unit at the offset keeps the id derived from the offset alone; the second is
    // derived some other way and must differ.
    EXPECT_EQ(atOffset[0], deriveStableId(document.id, ObjectKind::NalUnit, 1000));
    EXPECT_NE(atOffset[1], atOffset[0]);
    // Every picture document split from the stream must also validate, including the NAL unit of
    // its slice.
    const analysis::PictureDocumentSplit split(document);
    for (std::size_t index = 0; index < split.size(); ++index) {
        analysis::StreamAnalysis picture;
        split.fill(index, picture);
        expectValid(picture);
    }
}

TEST(StreamAnalysisBuilder, AnSpsKeepsItsOwnSizeAfterAResolutionChange)
{
    StreamScript script;
    script.parameterSets(32, 32);
    // SPS id 1 with no size follows SPS 0 at 32x32, and the 16x16 context is smaller than the
    // 64x64 CTU.
    script.add(testing::nalUnitEvent(110, 150, 33)).add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 1, 0, 0, 0x9999));
    script.picture(1);
    DecoderContextInfo context = StreamScript::defaultContext();
    context.width = 16;
    context.height = 16;
    const StreamAnalysisBuildResult result = script.build(context);
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_EQ(document.width, 64u) << "the root widens to the CTUs";
    std::vector<std::uint32_t> spsWidths;
    for (const analysis::ParameterSetInfo& ps : document.parameterSets) {
        if (ps.kind == analysis::ParameterSetKind::Sps) {
            spsWidths.push_back(ps.width.value_or(0));
        }
    }
    // SPS 0 keeps its own 32; only the sizeless SPS 1 takes the widened 64.
    EXPECT_EQ(spsWidths, (std::vector<std::uint32_t>{32, 64})) << "only the SPS without a size is widened";
}

TEST(StreamAnalysisBuilder, CtuExtentsOf65536DoNotWiden)
{
    StreamScript script;
    script.picture(1);
    // Picture 2's CTU ends at 65472 + 64 = 65536, which does not widen the document. Picture 3's
    // ends at 65471 + 64 = 65535, which does.
    script.add(testing::ctuEvent(301, 2, 0, 65472, 0, 64, 64)).add(testing::pictureOutputEvent(2, 1, 1, 0, 0));
    script.add(testing::ctuEvent(301, 3, 0, 65471, 0, 64, 64)).add(testing::pictureOutputEvent(3, 2, 2, 0, 0));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_EQ(document.width, 65535u);
}

// Each picture brings five block events: a bound of 12 keeps the first two pictures whole
// and the third without blocks, while every stream-level record stays.
TEST(StreamAnalysisBuilder, ABlockBoundKeepsWholePicturesAndEveryStreamRecord)
{
    StreamScript script;
    script.parameterSets().picture(1).picture(2, 0).picture(3, 0);
    // Two pictures' ten block events fit in 12; the third picture's five would make 15, so all
    // five are dropped.
    const StreamAnalysisBuildResult result = script.build(StreamScript::defaultContext(), 12);
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    EXPECT_EQ(document.pictures.size(), 3u);
    EXPECT_EQ(document.slices.size(), 3u);
    EXPECT_EQ(document.referencePictures.size(), 2u);
    EXPECT_EQ(document.ctus.size(), 2u);
    EXPECT_EQ(document.tus.size(), 4u);
    using analysis::PictureCompleteness;
    EXPECT_EQ(document.pictures[0].completeness, PictureCompleteness::Complete);
    EXPECT_EQ(document.pictures[1].completeness, PictureCompleteness::Complete);
    EXPECT_EQ(document.pictures[2].completeness, PictureCompleteness::Partial);
    // A picture without its blocks has no CTU count at all, rather than a count of zero.
    EXPECT_FALSE(document.pictures[2].ctuCount.has_value());

    ASSERT_EQ(document.errors.size(), 2u);
    const analysis::AnalysisErrorInfo& partial = document.errors[0];
    EXPECT_EQ(partial.code, "analyzer.observer_partial");
    EXPECT_EQ(partial.message, "Some CTU/CU/PU/TU observer events were dropped by bounded collectors");
    EXPECT_EQ(partial.id, deriveStableId(document.id, 98, 5, 0));
    EXPECT_FALSE(partial.relatedObjectId.has_value());
    // The collected count in the middle depends on the collector and is left unchecked.
    EXPECT_TRUE(partial.detail.starts_with("capacity=12; collected=")) << partial.detail;
    EXPECT_TRUE(partial.detail.ends_with("; dropped=5; fatalLine=0; picturesWithBlocks=2; picturesWithoutBlocks=1"))
        << partial.detail;

    const analysis::AnalysisErrorInfo& picture = document.errors[1];
    EXPECT_EQ(picture.code, "analyzer.observer_partial");
    EXPECT_EQ(picture.relatedObjectId, document.pictures[2].id);
    // The per-picture record lists the blocks the picture lost: one CTU, CU and PU, and two TUs,
    // five in all.
    EXPECT_EQ(picture.detail, "pictureId=3; decodeIndex=2; ctus=1; cus=1; pus=1; tus=2; dropped=5");
}

// The stream-level document after each picture's blocks were made into its own document in
// `makingOrder`, on a thread per picture when asked, and the picture documents by index.
struct MadePictureByPicture {
    analysis::StreamAnalysis stream;
    std::vector<analysis::StreamAnalysis> pictures;
};

MadePictureByPicture makePictureByPicture(const StreamScript& script, const std::vector<std::size_t>& makingOrder,
                                          bool onThreads)
{
    const std::unique_ptr<ObserverEventCollector> collector = script.collect();
    // The builder holds on to these.
    const std::filesystem::path inputPath(kInputPath);
    const std::string fingerprint(kFingerprint);
    const DecoderContextInfo context = StreamScript::defaultContext();
    // The path, fingerprint and context are locals declared before the builder, so they outlive
    // it.
    DocumentBuilder builder(inputPath, fingerprint, context, *collector);
    // A value here would be a build error; the stream level must succeed before pictures are
    // split.
    EXPECT_FALSE(builder.buildStreamLevel().has_value());
    const analysis::PictureDocumentSplit split(builder.document());
    MadePictureByPicture made;
    // Sized before any thread starts, so that the threads each write their own element and no
    // reallocation happens under them.
    made.pictures.resize(split.size());
    const auto make = [&](std::size_t index) {
        // Each picture document is first filled with its share of the stream, then given its
        // blocks.
        split.fill(index, made.pictures[index]);
        builder.addPictureBlocks(index, made.pictures[index]);
    };
    std::vector<std::thread> threads;
    for (const std::size_t index : makingOrder) {
        if (onThreads) {
            // `make` is captured by reference along with `split`, `builder` and `made`; all of
            // them outlive the threads, which are joined below.
            threads.emplace_back(make, index);
        } else {
            make(index);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Called only after every thread has joined, so all pictures' findings are present when they
    // are handed over to the stream.
    builder.handOverPictureIssues();
    made.stream = builder.document();
    return made;
}

// Pictures whose blocks raise the same findings, made in any order and side by side, leave the
// stream the findings of pictures made one after another in picture order: the first picture
// to raise one names it.
TEST(StreamAnalysisBuilder, PicturesMadeInAnyOrderRaiseTheirFindingsInPictureOrder)
{
    StreamScript script;
    script.parameterSets().picture(1);
    // Pictures 2 to 4 each have a PU naming a slice the stream does not have, and pictures 2
    // and 4 a CTU outside the picture.
    for (std::uint64_t p = 2; p <= 4; ++p) {
        const std::uint64_t slice = script.pictureSlice(p);
        script.add(testing::cuEvent(slice, p, 0, 1, 0, 0, 0, 64))
            .add(testing::puEvent(900 + p, p, 0, 1, 0, 0, 0, 64, 0))
            .add(testing::tuEvent(slice, p, 0, 1, 1, 0, 0, 0, 64))
            .add(testing::ctuEvent(slice, p, 0, 0, 0, 64, 64));
        if (p % 2 == 0) {
            script.add(testing::cuEvent(slice, p, 8, 3, 0, 4000, 0, 16)).add(testing::ctuEvent(slice, p, 8, 4000, 0, 64, 64));
        }
        script.pictureOutput(p);
    }
    // Split indices 0 to 3 are pictures 1 to 4, here made one after another.
    const MadePictureByPicture inOrder = makePictureByPicture(script, {0, 1, 2, 3}, false);
    ASSERT_EQ(inOrder.stream.errors.size(), 2u);
    EXPECT_EQ(inOrder.stream.errors[0].code, "analyzer.pu_slice_identity");
    // Picture 2 raises the PU finding first in picture order, so its slice 902 ends the detail.
    EXPECT_TRUE(inOrder.stream.errors[0].detail.ends_with("902")) << inOrder.stream.errors[0].detail;
    EXPECT_EQ(inOrder.stream.errors[1].code, "analyzer.block_geometry");
    for (const bool onThreads : {false, true}) {
        SCOPED_TRACE(onThreads);
        // Reversed, and on threads in the second run, the stream errors, picture summaries and
        // picture documents must equal the in-order ones.
        const MadePictureByPicture reversed = makePictureByPicture(script, {3, 2, 1, 0}, onThreads);
        EXPECT_EQ(reversed.stream.errors, inOrder.stream.errors);
        EXPECT_EQ(reversed.stream.pictures, inOrder.stream.pictures);
        EXPECT_EQ(reversed.pictures, inOrder.pictures);
    }
}

std::vector<std::string> syntaxNames(const analysis::ParameterSetInfo& ps)
{
    std::vector<std::string> names;
    for (const analysis::SyntaxElementInfo& entry : ps.syntaxElements) {
        names.push_back(entry.name);
    }
    return names;
}

// Returns the first entry with that name, or nullptr; the tests use nullptr to check that an
// element is left out.
const analysis::SyntaxElementInfo* entryNamed(const analysis::ParameterSetInfo& ps, const std::string& name)
{
    for (const analysis::SyntaxElementInfo& entry : ps.syntaxElements) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(StreamAnalysisBuilder, ParameterSetSyntaxFollowsItsPresenceFlags)
{
    EventBytes sps = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, 64, 64);
    // The SPS has VUI and long-term reference pictures present, plus the values the expectations
    // below read back.
    sps.put<std::uint64_t>(496, VEXILO_OBSERVER_SPS_VUI_PARAMETERS_PRESENT | VEXILO_OBSERVER_SPS_LONG_TERM_REF_PICS_PRESENT)
        .put<std::uint32_t>(504, 8)
        .put<std::uint32_t>(632, 2)
        .put<std::uint32_t>(636, 3)
        .put<std::uint32_t>(640, 5)
        .put<std::uint32_t>(764, 0b10)
        .put<std::uint64_t>(792, VEXILO_OBSERVER_VUI_ASPECT_RATIO_INFO_PRESENT)
        .put<std::uint32_t>(800, 255)
        .put<std::uint32_t>(804, 4)
        .put<std::uint32_t>(808, 3);
    EventBytes pps = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_PPS, 0);
    // Three tile columns and two tile rows, with deblocking control present.
    pps.put<std::uint32_t>(136, VEXILO_OBSERVER_PS_TILES_ENABLED)
        .put<std::uint32_t>(128, 3)
        .put<std::uint32_t>(132, 2)
        .put<std::uint64_t>(888, VEXILO_OBSERVER_PPS_DEBLOCKING_FILTER_CONTROL_PRESENT)
        .put<std::uint32_t>(924, 10)
        .put<std::uint32_t>(928, 7)
        .put<std::uint32_t>(1004, 4)
        .put<std::int32_t>(1092, -4)
        .put<std::int32_t>(1096, 6);
    StreamScript script;
    script.add(testing::nalUnitEvent(101, 100, 33)).add(sps).add(testing::nalUnitEvent(102, 200, 34)).add(pps).picture(1);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    ASSERT_EQ(document.parameterSets.size(), 2u);
    const analysis::ParameterSetInfo& spsRecord = document.parameterSets[0];
    const std::vector<std::string> spsNames = syntaxNames(spsRecord);
    EXPECT_EQ(std::count(spsNames.begin(), spsNames.end(), "separate_colour_plane_flag"), 0) << "4:2:0 has no such flag";
    EXPECT_EQ(entryNamed(spsRecord, "log2_max_pic_order_cnt_lsb_minus4")->value, 4);
    EXPECT_EQ(entryNamed(spsRecord, "lt_ref_pic_poc_lsb_sps[1]")->value, 5);
    // The used-flag word 0b10 gives entry 0 the value 0 and entry 1 the value 1, one bit for each
    // entry.
    EXPECT_EQ(entryNamed(spsRecord, "used_by_curr_pic_lt_sps_flag[0]")->value, 0);
    EXPECT_EQ(entryNamed(spsRecord, "used_by_curr_pic_lt_sps_flag[1]")->value, 1);
    EXPECT_EQ(entryNamed(spsRecord, "sar_width")->value, 4);
    EXPECT_EQ(entryNamed(spsRecord, "conf_win_left_offset"), nullptr);
    // The extension-present flag is not set, so no extension flags appear.
    EXPECT_EQ(entryNamed(spsRecord, "sps_range_extension_flag"), nullptr);

    const analysis::ParameterSetInfo& ppsRecord = document.parameterSets[1];
    // Three columns give num_tile_columns_minus1 = 2 and two explicit widths. The stored widths 10
    // and 7 read as 9 and 6, and the last column's width is left implied.
    EXPECT_EQ(entryNamed(ppsRecord, "num_tile_columns_minus1")->value, 2);
    EXPECT_EQ(entryNamed(ppsRecord, "column_width_minus1[0]")->value, 9);
    EXPECT_EQ(entryNamed(ppsRecord, "column_width_minus1[1]")->value, 6);
    EXPECT_EQ(entryNamed(ppsRecord, "column_width_minus1[2]"), nullptr);
    // Two rows give one explicit height: the stored 4 reads as 3.
    EXPECT_EQ(entryNamed(ppsRecord, "row_height_minus1[0]")->value, 3);
    EXPECT_EQ(entryNamed(ppsRecord, "row_height_minus1[1]"), nullptr);
    // The stored offsets -4 and 6 read halved, as -2 and 3.
    EXPECT_EQ(entryNamed(ppsRecord, "pps_beta_offset_div2")->value, -2);
    EXPECT_EQ(entryNamed(ppsRecord, "pps_tc_offset_div2")->value, 3);
    EXPECT_EQ(entryNamed(ppsRecord, "diff_cu_qp_delta_depth"), nullptr);
    EXPECT_EQ(entryNamed(ppsRecord, "pps_extension_4bits"), nullptr);
    EXPECT_EQ(ppsRecord.numTileColumns, 3);
}

TEST(StreamAnalysisBuilder, VpsLayerSetsJoinTheirVps)
{
    StreamScript script;
    EventBytes vps = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_VPS, 0);
    vps.put<std::uint32_t>(232, 2).put<std::uint32_t>(236, 4);
    script.add(testing::nalUnitEvent(100, 0, 32))
        .add(vps)
        .add(testing::vpsLayerSetEvent(0, 1, 2, 0b111))
        .add(testing::vpsLayerSetEvent(0, 2, 2, 0b1000))
        .picture(1);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);
    ASSERT_EQ(document.parameterSets.size(), 1u);
    ASSERT_EQ(document.parameterSets[0].vpsLayerSets.size(), 1u);
    EXPECT_EQ(document.parameterSets[0].vpsLayerSets[0].layerSetId, 1);
    EXPECT_TRUE(hasIssue(document, "analyzer.vps_layer_set_dropped"));
}

TEST(StreamAnalysisBuilder, SpsExtensionFlagsComeInSyntaxOrder)
{
    EventBytes sps = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, 64, 64);
    // Multilayer and SCC are set, while range and 3D are not; the 4-bit remainder is 3.
    sps.put<std::uint64_t>(496, VEXILO_OBSERVER_SPS_EXTENSION_PRESENT | VEXILO_OBSERVER_SPS_MULTILAYER_EXTENSION |
                                    VEXILO_OBSERVER_SPS_SCC_EXTENSION)
        .put<std::uint32_t>(784, 3);
    StreamScript script;
    script.add(testing::nalUnitEvent(101, 100, 33)).add(sps).picture(1);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    ASSERT_EQ(document.parameterSets.size(), 1u);
    std::vector<std::pair<std::string, std::int64_t>> extension;
    for (const analysis::SyntaxElementInfo& entry : document.parameterSets[0].syntaxElements) {
        if (entry.name.starts_with("sps_") && entry.name.find("extension") != std::string::npos) {
            extension.emplace_back(entry.name, entry.value);
        }
    }
    // Extensions that are not set still appear, as 0, in syntax order between those that are.
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"sps_extension_present_flag", 1}, {"sps_range_extension_flag", 0}, {"sps_multilayer_extension_flag", 1},
        {"sps_3d_extension_flag", 0},      {"sps_scc_extension_flag", 1},   {"sps_extension_4bits", 3}};
    EXPECT_EQ(extension, expected);
}

// A slice of a picture, first in it or not, whose picture may be absent (not decoded).
EventBytes sliceOfPicture(std::uint64_t nal, std::uint64_t slice, std::optional<std::uint64_t> picture,
                          std::uint16_t ppsId = 0)
{
    // A slice without a picture gets picture id 0 and the flag word that marks its picture as not
    // decoded.
    EventBytes event = testing::sliceEvent(nal, slice, picture.value_or(0));
    event.put<std::uint32_t>(132, ppsId);
    if (!picture) {
        event.put<std::uint64_t>(96, 0x3E);
    }
    return event;
}

// Numbers events as the observer does, one after another.
struct NumberedEvents {
    std::uint64_t ordinal = 0;
    EventBytes operator()(EventBytes event)
    {
        // Numbers start at 1 and rise by one for each event passed through.
        event.ordinal(++ordinal);
        return event;
    }
};

TEST(StreamAnalysisBuilder, NalUnitsTakeThePictureOfTheirAccessUnit)
{
    // Numbered as the observer numbers its events: the events of a NAL unit without a picture
    // follow it by their numbers alone.
    StreamScript script;
    NumberedEvents next;
    // An SEI of the configuration record, which lies in no access unit.
    script.add(next(testing::nalUnitEvent(1, -1, hevc::PREFIX_SEI_NUT))).add(next(testing::seiEvent(147, {16})));
    // Picture 1, put out.
    script.add(next(testing::nalUnitEvent(2, 10, hevc::AUD_NUT)))
        .add(next(testing::nalUnitEvent(3, 20, hevc::PREFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {1})))
        .add(next(testing::nalUnitEvent(4, 30, 1)))
        .add(next(sliceOfPicture(4, 40, 1)))
        .add(next(testing::nalUnitEvent(5, 40, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(132, {2, 0, 0, 0, 0})))
        .pictureOutput(1);
    // Picture 2, decoded and never put out, after a PPS that stays the stream's.
    script.add(next(testing::nalUnitEvent(6, 50, 34)))
        .add(next(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_PPS, 0)))
        .add(next(testing::nalUnitEvent(7, 60, hevc::PREFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {2})))
        .add(next(testing::nalUnitEvent(8, 70, 1)))
        .add(next(sliceOfPicture(8, 41, 2)))
        .add(next(testing::nalUnitEvent(9, 80, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(132, {2, 0, 0, 0, 1})));
    // A picture not decoded, and a delimiter whose picture never comes.
    script.add(next(testing::nalUnitEvent(10, 90, 1)))
        .add(next(sliceOfPicture(10, 42, std::nullopt)))
        .add(next(testing::nalUnitEvent(11, 100, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(132, {2, 0, 0, 0, 2})))
        .add(next(testing::nalUnitEvent(12, 110, hevc::AUD_NUT)));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);

    constexpr std::uint64_t kNone = analysis::kUndecodedPictureId;
    std::vector<std::optional<std::uint64_t>> unitPictures;
    for (const analysis::NalUnitInfo& unit : document.nalUnits) {
        unitPictures.push_back(unit.pictureId);
    }
    const std::vector<std::optional<std::uint64_t>> expectedUnits{
        std::nullopt, 1, 1, 1, 1, std::nullopt, 2, 2, 2, kNone, kNone, kNone};
    EXPECT_EQ(unitPictures, expectedUnits);
    std::vector<std::optional<std::uint64_t>> messagePictures;
    for (const analysis::SeiMessageInfo& message : document.seiMessages) {
        messagePictures.push_back(message.pictureId);
    }
    // Each SEI message takes the picture of the unit that carries it.
    const std::vector<std::optional<std::uint64_t>> expectedMessages{std::nullopt, 1, 1, 2, 2, kNone};
    EXPECT_EQ(messagePictures, expectedMessages);
}

// Each packet the stream's reader cut begins an access unit: slice segments it cut off their
// picture (whose packet begins with a later slice segment) and the units with them are no
// picture's, where the rule within one packet would have joined them to the picture before.
TEST(StreamAnalysisBuilder, EveryPacketBeginsAnAccessUnit)
{
    StreamScript script;
    NumberedEvents next;
    constexpr std::uint32_t kPacketStart = 0;
    // The fifth argument marks a unit that begins a packet; units 1 and 2 share a packet with
    // picture 1's slice.
    script.add(next(testing::nalUnitEvent(1, 10, hevc::AUD_NUT, 0, kPacketStart)))
        .add(next(testing::nalUnitEvent(2, 20, 1)))
        .add(next(sliceOfPicture(2, 40, 1)))
        .pictureOutput(1)
        .add(next(testing::nalUnitEvent(3, 30, 1, 0, kPacketStart)))
        .add(next(testing::sliceEvent(3, 41, 0, 1)))
        .add(next(testing::nalUnitEvent(4, 40, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(132, {2, 0, 0, 0, 2})));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    std::vector<std::optional<std::uint64_t>> unitPictures;
    for (const analysis::NalUnitInfo& unit : document.nalUnits) {
        unitPictures.push_back(unit.pictureId);
    }
    constexpr std::uint64_t kNone = analysis::kUndecodedPictureId;
    EXPECT_EQ(unitPictures, (std::vector<std::optional<std::uint64_t>>{1, 1, kNone, kNone}));
}

// Only the base layer's units lead or end an access unit: a higher layer's picture and units go
// with the base-layer picture before them, whatever base-layer units came between. An end of
// sequence right after a picture is the last unit of its access unit but for an end of bitstream
// after it, and whatever follows them waits for the next picture; one among the units that lead
// the next access unit goes with that access unit, as the decoder's packets carry it.
TEST(StreamAnalysisBuilder, AccessUnitsEndWhereTheBaseLayerEndsThem)
{
    constexpr std::size_t kLayerIdOffset = 100;
    StreamScript script;
    NumberedEvents next;
    const auto ofHigherLayer = [](EventBytes event) { return event.put<std::uint32_t>(kLayerIdOffset, 1); };
    // Units 1 to 3 lead and carry picture 1, and the higher-layer units 4 and 5 join it.
    script.add(next(testing::nalUnitEvent(1, 10, hevc::AUD_NUT)))
        .add(next(testing::nalUnitEvent(2, 20, hevc::IDR_W_RADL)))
        .add(next(sliceOfPicture(2, 40, 1)))
        .add(next(testing::nalUnitEvent(3, 30, hevc::PREFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {1})))
        .add(next(ofHigherLayer(testing::nalUnitEvent(4, 40, hevc::IDR_W_RADL))))
        .add(next(ofHigherLayer(testing::nalUnitEvent(5, 50, hevc::AUD_NUT))))
        .add(next(testing::nalUnitEvent(6, 60, hevc::PREFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {2})))
        .add(next(testing::nalUnitEvent(7, 70, hevc::EOS_NUT)))
        .add(next(testing::nalUnitEvent(8, 80, hevc::EOB_NUT)))
        .add(next(testing::nalUnitEvent(9, 90, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {3})))
        .add(next(testing::nalUnitEvent(10, 100, hevc::IDR_W_RADL)))
        .add(next(sliceOfPicture(10, 41, 2)))
        .add(next(testing::nalUnitEvent(11, 110, hevc::EOS_NUT)))
        .add(next(testing::nalUnitEvent(12, 120, hevc::EOB_NUT)))
        .add(next(testing::nalUnitEvent(13, 130, hevc::SUFFIX_SEI_NUT)))
        .add(next(testing::seiEvent(147, {4})))
        .add(next(testing::nalUnitEvent(14, 140, hevc::IDR_W_RADL)))
        .add(next(sliceOfPicture(14, 42, 3)));
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    expectValid(document);

    std::vector<std::optional<std::uint64_t>> unitPictures;
    for (const analysis::NalUnitInfo& unit : document.nalUnits) {
        unitPictures.push_back(unit.pictureId);
    }
    const std::vector<std::optional<std::uint64_t>> expected{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3};
    EXPECT_EQ(unitPictures, expected);
}

// A picture timing message takes the SPS of the picture it precedes, which only that picture's
// slice names; a suffix one the SPS of the slices before it.
TEST(StreamAnalysisBuilder, PictureTimingIsReadWithTheSpsOfItsPicture)
{
    constexpr std::uint32_t kPicTiming = 1;
    // A stored length of 2 means 2 + 1 = 3 bits for each delay field.
    constexpr std::uint32_t kDelayLengthsOf3Bits = (2u << VEXILO_OBSERVER_HRD_AU_CPB_REMOVAL_DELAY_LENGTH_SHIFT) |
                                                   (2u << VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_LENGTH_SHIFT);
    EventBytes spsWithHrd = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 0, 64, 64);
    spsWithHrd.put<std::uint64_t>(496, VEXILO_OBSERVER_SPS_VUI_PARAMETERS_PRESENT)
        .put<std::uint32_t>(788, kDelayLengthsOf3Bits)
        .put<std::uint64_t>(792,
                            VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT | VEXILO_OBSERVER_VUI_NAL_HRD_PARAMETERS_PRESENT)
        .put<std::uint32_t>(884, 1);
    EventBytes ppsOfSps1 = testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_PPS, 1);
    // This PPS names SPS 1, which has no HRD parameters.
    ppsOfSps1.put<std::uint32_t>(84, 1);
    // au_cpb_removal_delay_minus1 1, pic_dpb_output_delay 2, the trailing bit.
    const std::vector<std::uint8_t> timing{0b00101010};
    StreamScript script;
    script.add(testing::nalUnitEvent(1, 0, 33))
        .add(spsWithHrd)
        .add(testing::nalUnitEvent(2, 10, 33))
        .add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_SPS, 1, 64, 64))
        .add(testing::nalUnitEvent(3, 20, 34))
        .add(testing::parameterSetEvent(VEXILO_OBSERVER_EVENT_PPS, 0))
        .add(testing::nalUnitEvent(4, 30, 34))
        .add(ppsOfSps1);
    // Picture 1's slice names PPS 1 (SPS 1) and picture 2's names PPS 0 (SPS 0). Unit 9 is a
    // suffix SEI after picture 2, and unit 10 a prefix SEI with no slice after it.
    script.add(testing::nalUnitEvent(5, 40, 39))
        .add(testing::seiEvent(kPicTiming, timing))
        .add(testing::nalUnitEvent(6, 50, 1))
        .add(sliceOfPicture(6, 40, 1, 1))
        .add(testing::nalUnitEvent(7, 60, 39))
        .add(testing::seiEvent(kPicTiming, timing))
        .add(testing::nalUnitEvent(8, 70, 1))
        .add(sliceOfPicture(8, 41, 2, 0))
        .add(testing::nalUnitEvent(9, 80, 40))
        .add(testing::seiEvent(kPicTiming, timing))
        .add(testing::nalUnitEvent(10, 90, 39))
        .add(testing::seiEvent(kPicTiming, timing))
        .pictureOutput(1)
        .pictureOutput(2);
    const StreamAnalysisBuildResult result = script.build();
    const analysis::StreamAnalysis& document = documentOf(result);
    ASSERT_EQ(document.seiMessages.size(), 4u);
    using Entries = std::vector<std::pair<std::string, std::int64_t>>;
    const auto entriesOf = [](const analysis::SeiMessageInfo& message) {
        Entries entries;
        for (const analysis::SyntaxElementInfo& entry : message.syntaxElements) {
            entries.emplace_back(entry.name, entry.value);
        }
        return entries;
    };
    const Entries read{{"au_cpb_removal_delay_minus1", 1}, {"pic_dpb_output_delay", 2}};
    const Entries unread{{std::string(analysis::kSeiUnreadHrdFieldsEntry), 0}};
    EXPECT_EQ(entriesOf(document.seiMessages[0]), unread) << "SPS 1 has no HRD parameters";
    EXPECT_EQ(entriesOf(document.seiMessages[1]), read);
    EXPECT_EQ(entriesOf(document.seiMessages[2]), read) << "a suffix message follows its own picture";
    EXPECT_EQ(entriesOf(document.seiMessages[3]), unread) << "no picture follows";
    // The two unread messages have different causes, a missing HRD and a missing picture, and
    // their display values must tell them apart.
    EXPECT_NE(document.seiMessages[0].syntaxElements[0].displayValue,
              document.seiMessages[3].syntaxElements[0].displayValue);
}

}  // namespace
}  // namespace vexilo::analyzer
