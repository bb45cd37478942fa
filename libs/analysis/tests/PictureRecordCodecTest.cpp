/*
 * Checks that picture summaries and four reference-picture collections round-trip through their
 * FlatBuffers tables. Five trait structs plug each table into the shared RecordCodecContract typed
 * suite. Each one supplies the table's encode and decode entry points, a record with zeroed
 * numeric fields, a record of distinct values, and the width and value each slot should then hold.
 * The remaining tests build tables by hand or encode single records. They pin down per-table
 * origin defaults, how a 32-bit picture type narrows to one stored byte, how stored boolean bytes
 * read back, and how the verifier treats an 8-byte field at an aligned or misaligned position.
 */
#include "codec/PictureReferenceCodec.h"

#include "RecordTableTestSupport.h"

#include <gtest/gtest.h>

namespace vexilo::analysis::codec_test {
namespace {

using IdentitySlots = std::vector<std::pair<int, StableId>>;

// Slot numbers follow the record's fields in the order distinctValues lists them, with the two
// identities in slots 0 and 1.
struct PictureSummaries {
    using Record = PictureAnalysisSummary;
    using Table = fb::PictureSummaryTable;
    static constexpr int kSlotCount = 18;
    static std::vector<int> alwaysWrittenSlots() { return {0, 1}; }
    // Slot 8 holds pictureType and slot 17 completeness, the two enums everyOptionalZero leaves
    // unset; the PictureTypeWidth cases below show slot 8 is left out when its byte is zero.
    static std::vector<int> zeroDefaultedSlots() { return {8, 17}; }
    static auto encode(flatbuffers::FlatBufferBuilder& builder, const std::vector<Record>& records)
    {
        return encodePictureSummaries(builder, records);
    }
    // This loops over decodePictureSummary itself; a null vector gives an empty list rather than
    // an error.
    static std::vector<Record> decode(const slots::TableVector<Table>* tables)
    {
        // The document reader decodes this collection itself, one summary at a time.
        std::vector<Record> records;
        if (tables != nullptr) {
            for (const Table* table : *tables) {
                records.push_back(decodePictureSummary(*table));
            }
        }
        return records;
    }
    // Only numeric fields are set, each to zero; identities and both enums keep the record
    // defaults.
    static Record everyOptionalZero()
    {
        return {.pictureId = 0, .displayIndex = 0, .decodeIndex = 0, .pts = 0, .dts = 0, .poc = 0,
                .width = 0, .height = 0, .bitDepth = 0, .sliceCount = 0, .ctuCount = 0, .cuCount = 0,
                .puCount = 0, .tuCount = 0, .leafCuCount = 0, .leafTuCount = 0};
    }
    // cuCount and the counts after it pass 2^32 (4294967296), pts and dts lie far outside 32 bits
    // with opposite signs, and pictureId has a different byte in each position, so a narrowed,
    // sign-flipped or byte-swapped field would not read back equal.
    static Record distinctValues()
    {
        return {.id = {0x1111, 0x2222}, .parentStreamAnalysisId = {0x3333, 0x4444},
                .pictureId = 0x0102030405060708, .displayIndex = -7, .decodeIndex = 9,
                .pts = -1234567890123, .dts = 1234567890123, .poc = -3, .pictureType = PictureType::B,
                .width = 1920, .height = 1080, .bitDepth = 10, .sliceCount = 4, .ctuCount = 510,
                .cuCount = 5000000000, .puCount = 6000000001, .tuCount = 7000000002,
                .completeness = PictureCompleteness::Complete, .leafCuCount = 4000000003,
                .leafTuCount = 6500000004};
    }
    // Each triple is slot, stored width in bytes, expected value: indices, timestamps, pictureId
    // and the cu, pu, tu and leaf counts take 8 bytes; poc, width, height, sliceCount and ctuCount
    // 4; bitDepth and both enums 1.
    static std::vector<StoredScalar> distinctScalars()
    {
        return {{2, 8, 0x0102030405060708}, {3, 8, -7},           {4, 8, 9},
                {5, 8, -1234567890123},     {6, 8, 1234567890123}, {7, 4, -3},
                {8, 1, 3},                  {9, 4, 1920},          {10, 4, 1080},
                {11, 1, 10},                {12, 4, 4},            {13, 4, 510},
                {14, 8, 5000000000},        {15, 8, 6000000001},   {16, 8, 7000000002},
                {17, 1, 2},                 {18, 8, 4000000003},   {19, 8, 6500000004}};
    }
    static IdentitySlots distinctIdentities() { return {{0, {0x1111, 0x2222}}, {1, {0x3333, 0x4444}}}; }
};

// Slot 2 (list) and slot 7 (status) are zero-defaulted here, but slot 8 (origin) is not, since a
// missing origin in this table reads Derived.
struct ReferencePictures {
    using Record = ReferencePictureEntry;
    using Table = fb::ReferencePictureTable;
    static constexpr int kSlotCount = 9;
    static std::vector<int> alwaysWrittenSlots() { return {0, 1}; }
    static std::vector<int> zeroDefaultedSlots() { return {2, 7}; }
    static auto encode(flatbuffers::FlatBufferBuilder& builder, const std::vector<Record>& records)
    {
        return encodeReferencePictures(builder, records);
    }
    static std::vector<Record> decode(const slots::TableVector<Table>* tables)
    {
        return decodeReferencePictures(tables);
    }
    static Record everyOptionalZero()
    {
        // origin is given explicitly as Unknown, a value this table writes out (see
        // ReferenceListEntryOrigin below).
        return {.listIndex = 0, .targetPictureId = 0, .poc = 0, .longTerm = false,
                .origin = ValueOrigin::Unknown};
    }
    static Record distinctValues()
    {
        return {.id = {1, 2}, .parentSliceId = {3, 4}, .list = ReferenceList::L1, .listIndex = 3,
                .targetPictureId = 0x7766554433221100, .poc = -16, .longTerm = true,
                .status = ReferenceStatus::Unavailable, .origin = ValueOrigin::SliceHeader};
    }
    static std::vector<StoredScalar> distinctScalars()
    {
        return {{2, 1, 2}, {3, 1, 3}, {4, 8, 0x7766554433221100}, {5, 4, -16}, {6, 1, 1}, {7, 1, 2}, {8, 1, 1}};
    }
    static IdentitySlots distinctIdentities() { return {{0, {1, 2}}, {1, {3, 4}}}; }
};

// The two origins differ: deltaPocOrigin in slot 7 reads Derived when missing, usedOrigin in slot
// 8 reads Unknown, so only slot 8 is zero-defaulted.
struct ShortTermReferences {
    using Record = ShortTermReferencePictureEntry;
    using Table = fb::ShortTermReferenceTable;
    static constexpr int kSlotCount = 9;
    static std::vector<int> alwaysWrittenSlots() { return {0, 1}; }
    static std::vector<int> zeroDefaultedSlots() { return {8}; }
    static auto encode(flatbuffers::FlatBufferBuilder& builder, const std::vector<Record>& records)
    {
        return encodeShortTermReferencePictures(builder, records);
    }
    static std::vector<Record> decode(const slots::TableVector<Table>* tables)
    {
        return decodeShortTermReferencePictures(tables);
    }
    static Record everyOptionalZero()
    {
        return {.entryIndex = 0, .deltaPoc = 0, .poc = 0, .used = false, .negative = false,
                .deltaPocOrigin = ValueOrigin::Unknown, .usedOrigin = ValueOrigin::Unknown};
    }
    static Record distinctValues()
    {
        return {.id = {5, 6}, .parentSliceId = {7, 8}, .entryIndex = 5, .deltaPoc = -4, .poc = 12,
                .used = true, .negative = false, .deltaPocOrigin = ValueOrigin::Sps,
                .usedOrigin = ValueOrigin::SliceHeader};
    }
    static std::vector<StoredScalar> distinctScalars()
    {
        // used and negative are stored as bytes 1 and 0; deltaPoc -4 keeps its sign in 4 bytes.
        return {{2, 1, 5}, {3, 4, -4}, {4, 4, 12}, {5, 1, 1}, {6, 1, 0}, {7, 1, 2}, {8, 1, 1}};
    }
    static IdentitySlots distinctIdentities() { return {{0, {5, 6}}, {1, {7, 8}}}; }
};

// The single origin, slot 8, reads Unknown when missing, so it is zero-defaulted and
// everyOptionalZero leaves it unset.
struct LongTermReferences {
    using Record = LongTermReferencePictureEntry;
    using Table = fb::LongTermReferenceTable;
    static constexpr int kSlotCount = 9;
    static std::vector<int> alwaysWrittenSlots() { return {0, 1}; }
    static std::vector<int> zeroDefaultedSlots() { return {8}; }
    static auto encode(flatbuffers::FlatBufferBuilder& builder, const std::vector<Record>& records)
    {
        return encodeLongTermReferencePictures(builder, records);
    }
    static std::vector<Record> decode(const slots::TableVector<Table>* tables)
    {
        return decodeLongTermReferencePictures(tables);
    }
    static Record everyOptionalZero()
    {
        return {.entryIndex = 0, .pocLsb = 0, .poc = 0, .used = false, .deltaPocMsbPresent = false,
                .deltaPocMsbCycle = 0};
    }
    static Record distinctValues()
    {
        // deltaPocMsbCycle 70000 is above 65535 and stored in 4 bytes, so a 16-bit narrowing would
        // show; poc -300 checks the sign.
        return {.id = {9, 10}, .parentSliceId = {11, 12}, .entryIndex = 1, .pocLsb = 200, .poc = -300,
                .used = false, .deltaPocMsbPresent = true, .deltaPocMsbCycle = 70000,
                .origin = ValueOrigin::SliceHeader};
    }
    static std::vector<StoredScalar> distinctScalars()
    {
        return {{2, 1, 1}, {3, 4, 200}, {4, 4, -300}, {5, 1, 0}, {6, 1, 1}, {7, 4, 70000}, {8, 1, 1}};
    }
    static IdentitySlots distinctIdentities() { return {{0, {9, 10}}, {1, {11, 12}}}; }
};

// Status in slot 10 is zero-defaulted; origin in slot 11 reads Derived when missing, hence the
// explicit Unknown in everyOptionalZero.
struct DpbSnapshots {
    using Record = DpbSnapshotEntry;
    using Table = fb::DpbSnapshotEntryTable;
    static constexpr int kSlotCount = 12;
    static std::vector<int> alwaysWrittenSlots() { return {0, 1}; }
    static std::vector<int> zeroDefaultedSlots() { return {10}; }
    static auto encode(flatbuffers::FlatBufferBuilder& builder, const std::vector<Record>& records)
    {
        return encodeDpbSnapshotEntries(builder, records);
    }
    static std::vector<Record> decode(const slots::TableVector<Table>* tables)
    {
        return decodeDpbSnapshotEntries(tables);
    }
    static Record everyOptionalZero()
    {
        return {.slot = 0, .pictureId = 0, .poc = 0, .output = false, .shortTermReference = false,
                .longTermReference = false, .frameFlag3 = false, .frameFlag4 = false,
                .origin = ValueOrigin::Unknown};
    }
    static Record distinctValues()
    {
        // The five flags alternate true and false, so swapping two neighbouring flag slots would
        // change what reads back; pictureId 0x1234567890 needs more than 32 bits.
        return {.id = {13, 14}, .parentSliceId = {15, 16}, .slot = 15, .pictureId = 0x1234567890, .poc = 64,
                .output = true, .shortTermReference = false, .longTermReference = true,
                .frameFlag3 = false, .frameFlag4 = true, .status = ReferenceStatus::Available,
                .origin = ValueOrigin::Sps};
    }
    static std::vector<StoredScalar> distinctScalars()
    {
        return {{2, 1, 15}, {3, 8, 0x1234567890}, {4, 4, 64}, {5, 1, 1},  {6, 1, 0},
                {7, 1, 1},  {8, 1, 0},            {9, 1, 1},  {10, 1, 1}, {11, 1, 2}};
    }
    static IdentitySlots distinctIdentities() { return {{0, {13, 14}}, {1, {15, 16}}}; }
};

using PictureAndReferenceCollections =
    ::testing::Types<PictureSummaries, ReferencePictures, ShortTermReferences, LongTermReferences, DpbSnapshots>;
// Runs every RecordCodecContract test once for each of the five trait structs above.
INSTANTIATE_TYPED_TEST_SUITE_P(PictureRecords, RecordCodecContract, PictureAndReferenceCollections);

// Origin fields default per table: 3 (derived) in some, 0 in others.
TEST(ReferenceOriginDefaults, MissingOriginSlotsReadTheirTablesDefault)
{
    // A HandWrittenTable given no scalars yields a one-table collection with every slot missing,
    // so each decode below reads only table defaults.
    const auto listBytes = HandWrittenTable{}.finishAsCollection<fb::ReferencePictureTable>();
    const auto shortTermBytes = HandWrittenTable{}.finishAsCollection<fb::ShortTermReferenceTable>();
    const auto longTermBytes = HandWrittenTable{}.finishAsCollection<fb::LongTermReferenceTable>();
    const auto dpbBytes = HandWrittenTable{}.finishAsCollection<fb::DpbSnapshotEntryTable>();

    EXPECT_EQ(decodeReferencePicture(*verifiedTables<fb::ReferencePictureTable>(listBytes)->Get(0)).origin,
              ValueOrigin::Derived);
    const auto shortTerm =
        decodeShortTermReferencePicture(*verifiedTables<fb::ShortTermReferenceTable>(shortTermBytes)->Get(0));
    EXPECT_EQ(shortTerm.deltaPocOrigin, ValueOrigin::Derived);
    // One short-term entry falls back to two different defaults, Derived for deltaPocOrigin and
    // Unknown for usedOrigin.
    EXPECT_EQ(shortTerm.usedOrigin, ValueOrigin::Unknown);
    EXPECT_EQ(decodeLongTermReferencePicture(*verifiedTables<fb::LongTermReferenceTable>(longTermBytes)->Get(0)).origin,
              ValueOrigin::Unknown);
    EXPECT_EQ(decodeDpbSnapshotEntry(*verifiedTables<fb::DpbSnapshotEntryTable>(dpbBytes)->Get(0)).origin,
              ValueOrigin::Derived);
}

// The origin placed in the record, and whether slot 8 should then be present in the encoded table.
struct OriginCase {
    ValueOrigin origin;
    bool slotWritten;
};

class ReferenceListEntryOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ReferenceListEntryOrigin, IsLeftOutOnlyWhenDerived)
{
    const ReferencePictureEntry entry{.origin = GetParam().origin};
    const EncodedCollection<fb::ReferencePictureTable> encoded(std::vector{entry}, &encodeReferencePictures);
    const auto& table = encoded.onlyTable();
    // CheckField is true only when slot 8 has a nonzero vtable entry, that is when the encoder
    // wrote the origin; Derived, this table's default, is left out.
    EXPECT_EQ(slots::asRawTable(table).CheckField(vtableOffsetOfSlot(8)), GetParam().slotWritten);
    EXPECT_EQ(decodeReferencePicture(table).origin, GetParam().origin);
}

// ValueOrigin{200} names no enumerator yet is written and read back as 200, so the codec passes
// unnamed codes through.
INSTANTIATE_TEST_SUITE_P(Origins, ReferenceListEntryOrigin,
                         ::testing::Values(OriginCase{ValueOrigin::Derived, false},
                                           OriginCase{ValueOrigin::Unknown, true},
                                           OriginCase{ValueOrigin::SliceHeader, true},
                                           OriginCase{ValueOrigin{200}, true}));

// storedByte is the byte expected in slot 8 when slotWritten; readBack is the code decoded from
// the table.
struct PictureTypeCase {
    std::uint32_t recordValue;
    bool slotWritten;
    std::uint8_t storedByte;
    std::uint32_t readBack;
};

class PictureTypeWidth : public ::testing::TestWithParam<PictureTypeCase> {};

// The record keeps 32 bits, the table one byte.
TEST_P(PictureTypeWidth, KeepsTheLowByte)
{
    const auto& testCase = GetParam();
    const PictureAnalysisSummary summary{.pictureType = PictureType{testCase.recordValue}};
    const EncodedCollection<fb::PictureSummaryTable> encoded(std::vector{summary}, &encodePictureSummaries);
    const auto& table = encoded.onlyTable();
    // GetAddressOf gives null when slot 8 is absent, otherwise a pointer to its one stored byte.
    const std::uint8_t* stored = slots::asRawTable(table).GetAddressOf(vtableOffsetOfSlot(8));
    ASSERT_EQ(stored != nullptr, testCase.slotWritten);
    if (stored != nullptr) {
        EXPECT_EQ(*stored, testCase.storedByte);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(decodePictureSummary(table).pictureType), testCase.readBack);
}

// 0x103 keeps its low byte 3 and reads back 3; 0x100 narrows to 0, the default, so the slot is
// left out and reads 0, showing the default check runs on the narrowed byte.
INSTANTIATE_TEST_SUITE_P(Codes, PictureTypeWidth,
                         ::testing::Values(PictureTypeCase{3, true, 3, 3}, PictureTypeCase{0, false, 0, 0},
                                           PictureTypeCase{0x103, true, 3, 3},
                                           PictureTypeCase{0x100, false, 0, 0}));

TEST(StoredBooleans, AnyNonZeroByteReadsTrue)
{
    // used gets byte 2 rather than 1, and negative an explicit 0.
    const auto bytes = HandWrittenTable{}
                           .scalar<std::uint8_t>(5, 2)     // used
                           .scalar<std::uint8_t>(6, 0)     // negative
                           .finishAsCollection<fb::ShortTermReferenceTable>();
    const auto* tables = verifiedTables<fb::ShortTermReferenceTable>(bytes);
    ASSERT_NE(tables, nullptr);
    const auto entry = decodeShortTermReferencePicture(*tables->Get(0));
    // Byte 2 reads as true, and the written 0 as an engaged false.
    EXPECT_EQ(entry.used, std::optional<bool>(true));
    EXPECT_EQ(entry.negative, std::optional<bool>(false));
}

// A picture summary laid out by hand: root offset, a vtable of three slots, then the table
// with `pictureId` at the given distance from the table start.
std::vector<std::uint8_t> summaryWithPictureIdAt(std::uint16_t fieldOffset)
{
    // Bytes 0-3 hold the root offset, 4-13 the vtable (its size, the table size, three 2-byte slot
    // entries), 14-15 padding, and from 16 the table: a 4-byte offset back to the vtable, then
    // pictureId at fieldOffset.
    constexpr std::uint32_t kTableStart = 16;
    // The table runs from its start through the 8-byte field: for fieldOffset 8 that is 16 bytes,
    // a 32-byte buffer in all.
    const auto tableSize = static_cast<std::uint16_t>(fieldOffset + 8);
    std::vector<std::uint8_t> bytes(kTableStart + tableSize, 0);
    const auto put = [&bytes](std::size_t at, auto value) { std::memcpy(bytes.data() + at, &value, sizeof value); };
    put(0, kTableStart);                                // root table offset
    put(4, std::uint16_t{10});                          // vtable size: header and three slots
    put(6, tableSize);                                  // table size
    put(8, std::uint16_t{0});                           // id: missing
    put(10, std::uint16_t{0});                          // parentStreamAnalysisId: missing
    put(12, fieldOffset);                               // pictureId
    // The vtable lies at the table position minus this value: 16 - 12 = 4.
    put(kTableStart, std::int32_t{kTableStart - 4});    // table -> vtable
    // pictureId sits at byte 16 + fieldOffset of the buffer.
    put(kTableStart + fieldOffset, std::uint64_t{42});
    return bytes;
}

struct AlignmentCase {
    std::uint16_t fieldOffset;
    bool verifies;
};

class PictureSummaryAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(PictureSummaryAlignment, RejectsMisalignedWideField)
{
    const auto bytes = summaryWithPictureIdAt(GetParam().fieldOffset);
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // VerifyOffset returns 0 for a root offset outside the buffer; checking it first keeps GetRoot
    // in bounds, so only the table verifier's verdict is under test.
    ASSERT_NE(verifier.VerifyOffset(0), 0u);
    const auto* table = flatbuffers::GetRoot<fb::PictureSummaryTable>(bytes.data());
    EXPECT_EQ(verifyPictureSummaryTable(verifier, *table), GetParam().verifies);
    if (GetParam().verifies) {
        // pictureId is read only after a passing verify; a layout the verifier rejects is never
        // decoded.
        EXPECT_EQ(decodePictureSummary(*table).pictureId, std::optional<std::uint64_t>(42));
    }
}

// Offset 8 puts pictureId at byte 24, a multiple of 8, and verifies; 4 and 12 put it at bytes 20
// and 28 and are rejected.
INSTANTIATE_TEST_SUITE_P(Offsets, PictureSummaryAlignment,
                         ::testing::Values(AlignmentCase{8, true}, AlignmentCase{4, false},
                                           AlignmentCase{12, false}));

}  // namespace
}  // namespace vexilo::analysis::codec_test
