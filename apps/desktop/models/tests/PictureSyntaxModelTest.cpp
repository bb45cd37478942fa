/*
 * Tests for PictureSyntaxModel, a Qt item model that lays out one section of a StreamAnalysis
 * document (NAL units, VPS, SPS, PPS, SEI or slice headers) as a syntax tree for a single picture.
 * Helper functions build small documents in code. ShownSection wraps a model together with a
 * QAbstractItemModelTester. Each test then checks the tree against a text dump, a syntax table, or
 * single cells reached by child-row paths. Dumps print one row per line as name | value |
 * descriptor | container | status | description | spec, indented two spaces per level. Several
 * tests also check that parameter-set rows are built only when a view first opens them, and that a
 * replacement keeps the old document readable until its reset has begun.
 */
#include "ModelTestSupport.h"
#include "SyntaxTreeDump.h"

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/models/PictureSyntaxModel.h"
#include "vexilo/test/QtTestRegistry.h"

#include <QAbstractItemModelTester>
#include <QObject>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <tuple>

using vexilo::PictureSyntaxModel;
using vexilo::test::dumpSyntaxTree;
using vexilo::test::findNode;
using vexilo::test::nodeAt;
using vexilo::test::syntaxTable;
using vexilo::test::tableDifference;
namespace analysis = vexilo::analysis;

namespace {

using Section = PictureSyntaxModel::Section;
using Document = std::shared_ptr<const analysis::StreamAnalysis>;

// Rows tied to kFirstPicture must appear by default. Rows tied to kSecondPicture must not, which
// is how the tests see that the model filters by picture.
constexpr vexilo::domain::PictureId kFirstPicture = 7;
constexpr vexilo::domain::PictureId kSecondPicture = 8;

// Every id shares the high part 0x1000, so the low part alone links records. A message whose
// parentNalUnitId is documentObjectId(0x21) hangs under the NAL unit whose id is
// documentObjectId(0x21). Dumps print that low part in hex, as id:00000021.
analysis::StableId documentObjectId(std::uint64_t low) { return {0x1000, low}; }

// Builds the model of one section over a document, checked by the model tester.
class ShownSection {
public:
    // The tester is attached in the initializer list, before setAnalysis runs. It therefore also
    // checks the reset that loading the document causes. The picture defaults to kFirstPicture.
    ShownSection(Section section, Document document, vexilo::domain::PictureId picture = kFirstPicture)
        : model(section), tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        model.setAnalysis(std::move(document), picture);
    }

    // Reads every row of the model. Any parameter set that was not folded yet is folded during
    // this walk, as parameterSetsFoldWhenAViewFirstOpensThem relies on.
    [[nodiscard]] QString dump() const { return dumpSyntaxTree(model); }
    // path lists child row numbers from the top, so {0, 0, 3} is the fourth child of the first
    // child of the first top-level row; column then picks the cell in that row.
    [[nodiscard]] QString cell(std::initializer_list<int> path, int column) const
    {
        return nodeAt(model, path, column).data().toString();
    }

    // Declared before tester, so it is built first and destroyed last; the tester keeps a pointer
    // to it for its whole life.
    PictureSyntaxModel model;
    QAbstractItemModelTester tester;
};

// Each (name, value) pair becomes one syntax element, in order, with an empty third field. With
// that field empty the value column shows the number. In seiDocument a non-empty third field makes
// 49 show as "0x31".
analysis::ParameterSetInfo parameterSet(analysis::ParameterSetKind kind,
                                        std::vector<std::pair<const char*, std::int64_t>> elements)
{
    analysis::ParameterSetInfo set;
    // The id depends only on kind, so two sets of one kind share an id unless the caller changes
    // it, as variedSps does.
    set.id = documentObjectId(0x50 + static_cast<std::uint64_t>(kind));
    // Every set made here names NAL unit 0x90 as its parent, which is the unit withParameterSet
    // adds.
    set.parentNalUnitId = documentObjectId(0x90);
    set.kind = kind;
    // All sets get id 0. The weight-table test depends on both of its PPS sharing that id.
    set.parameterSetId = 0;
    for (const auto& [name, value] : elements) {
        set.syntaxElements.push_back({name, value, {}});
    }
    return set;
}

// Wraps one set in a fresh document holding a single NAL unit, whose id matches the set's
// parentNalUnitId so the set has a parent row.
Document withParameterSet(analysis::ParameterSetInfo set)
{
    auto document = std::make_shared<analysis::StreamAnalysis>();
    analysis::NalUnitInfo nal;
    nal.id = documentObjectId(0x90);
    // Offset 10 and size 20 only give the unit a byte span. No test reads them back.
    nal.byteOffset = 10;
    nal.byteSize = 20;
    // The NAL unit kind is produced by casting the set's kind value to NalUnitKind.
    nal.kind = static_cast<analysis::NalUnitKind>(set.kind);
    document->nalUnits.push_back(nal);
    // The set is moved in last, after its fields have already been copied into nal.kind.
    document->parameterSets.push_back(std::move(set));
    return document;
}

// parent is the low id of the owning NAL unit: parent 0x21 gives message id 0x321 under unit 0x21.
// A std::nullopt type or size leaves that field unknown, and its coded bytes then drop out of the
// tree; the orphan message in seiDocument shows no type-byte rows for this reason.
analysis::SeiMessageInfo seiMessage(std::uint64_t parent, std::optional<std::uint32_t> type,
                                    std::optional<std::uint64_t> size)
{
    analysis::SeiMessageInfo message;
    message.id = documentObjectId(0x300 + parent);
    message.parentNalUnitId = documentObjectId(parent);
    message.payloadType = type;
    message.payloadSize = size;
    // The Parsed status shows as "parsed" in the status column of each sei_message() row.
    message.status = analysis::SeiStatus::Parsed;
    return message;
}

// Sets of one kind that differ in id and in the branches and containers their rows fold into.
analysis::ParameterSetInfo variedSps(std::uint16_t number)
{
    // Worked examples: number 5 gives vui_parameters_present_flag 1, video_format 5 and long-term
    // flag 0. Number 6 gives 0, 0 and 1, because 6 % 3 == 0. So neighbouring sets take different
    // branches.
    analysis::ParameterSetInfo set = parameterSet(
        analysis::ParameterSetKind::Sps,
        {{"vui_parameters_present_flag", number % 2}, {"video_signal_type_present_flag", 1}, {"video_format", number % 6},
         {"long_term_ref_pics_present_flag", number % 3 == 0 ? 1 : 0}, {"num_long_term_ref_pics_sps", 1},
         {"lt_ref_pic_poc_lsb_sps[0]", number}, {"sps_range_extension_flag", 1}, {"implicit_rdpcm_enabled_flag", 1}});
    // An id of 0x5000 + number and parameterSetId = number keep every set distinct. With number 6
    // the id is documentObjectId(0x5006).
    set.id = documentObjectId(0x5000 + number);
    set.parameterSetId = number;
    // The short-term RPS count cycles through 0..3. This changes how many loop rows each set folds
    // into.
    set.numShortTermRefPicSets = number % 4;
    return set;
}

// A profile with its idc, its own compatibility flag and no constraint flags.
analysis::ProfileTierLevelInfo profileOf(std::uint8_t profileIdc)
{
    analysis::ProfileTierLevelInfo entry;
    // Both present flags are set so the structure writes its profile rows and its level row.
    entry.profilePresentFlag = entry.levelPresentFlag = true;
    entry.profileSpace = 0;
    entry.tierFlag = false;
    entry.profileIdc = profileIdc;
    // Only bit profileIdc is set: profile 5 gives 0x20. The shift needs profileIdc below 32.
    entry.profileCompatibilityFlags = 1U << profileIdc;
    return entry;
}

// sets must not be empty, because front() is read. All sets built by parameterSet name NAL unit
// 0x90, which is the one unit this document gets from the first set.
Document withParameterSets(std::vector<analysis::ParameterSetInfo> sets)
{
    // const_pointer_cast is needed because withParameterSet hands back a pointer to const. The
    // object itself was created non-const by make_shared, so writing through it is well defined.
    auto document = std::const_pointer_cast<analysis::StreamAnalysis>(withParameterSet(sets.front()));
    // Replaces the single copy of the first set with the whole list, keeping the list's order.
    document->parameterSets = std::move(sets);
    return document;
}

// The test class shares the anonymous namespace of the types its members hold.
class PictureSyntaxModelTest : public QObject {
    Q_OBJECT

private slots:
    // An empty document still shows one placeholder row in every section, rather than an empty
    // model.
    void emptyDocumentShowsThePlaceholderRow()
    {
        // All six sections must give the same placeholder text.
        for (const Section section : {Section::NalUnits, Section::Vps, Section::Sps, Section::Pps, Section::Sei,
                                      Section::SliceHeader}) {
            // Each pass builds a fresh empty StreamAnalysis that has no NAL units, sets or
            // messages.
            const ShownSection shown(section, std::make_shared<analysis::StreamAnalysis>());
            QCOMPARE(shown.dump(), QStringLiteral("syntax_table() | N/A |  | current PictureAnalysis | unknown | "
                                                  "No matching syntax records were present in this payload | \n"));
        }
        // A null document also gives exactly one row.
        const ShownSection nullDocument(Section::Sps, nullptr);
        QCOMPARE(nullDocument.model.rowCount(), 1);
    }

    // showAnalysisStatus and clear must each replace every row with a single model reset.
    void statusRowAndClearReplaceEverythingInOneReset()
    {
        ShownSection shown(Section::NalUnits, std::make_shared<analysis::StreamAnalysis>());
        // The spy is attached after construction, so the reset from the constructor's setAnalysis
        // is not counted. The two resets expected below come from showAnalysisStatus and from
        // clear.
        QSignalSpy resets(&shown.model, &QAbstractItemModel::modelReset);
        // The status row shows the first argument in the value column and the second in the status
        // column.
        shown.model.showAnalysisStatus(QStringLiteral("Loading"), QStringLiteral("partial"));
        QCOMPARE(shown.dump(), QStringLiteral("analysis_data() | Loading |  | current PictureAnalysis | partial | "
                                              "Run Analyze Stream to populate syntax values from the repository | \n"));
        // clear leaves no rows at all. This differs from an empty document, which keeps its
        // placeholder row.
        shown.model.clear();
        QCOMPARE(shown.model.rowCount(), 0);
        QCOMPARE(resets.size(), 2);
    }

    void itemQueriesOutsideTheTreeAreInvalid()
    {
        const ShownSection shown(Section::NalUnits, nalDocument());
        // The model has seven columns, 0..6, so column 7 gives an invalid index, as does a
        // negative row.
        QVERIFY(!shown.model.index(0, 7).isValid());
        QVERIFY(!shown.model.index(-1, 0).isValid());
        // Only column 0 carries children; asking for the children of a column-3 cell gives none.
        QCOMPARE(shown.model.rowCount(shown.model.index(0, 3)), 0);
        // There is no vertical header text, and horizontal section 6 is named "Spec".
        QVERIFY(!shown.model.headerData(0, Qt::Vertical).isValid());
        QCOMPARE(shown.model.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Spec"));
        // The name cell offers no tool tip.
        QVERIFY(!shown.model.index(0, 0).data(Qt::ToolTipRole).isValid());
    }

    void nalUnitsOfThePictureWithTheirHeaderGroup()
    {
        const ShownSection shown(Section::NalUnits, nalDocument());
        // The slice unit (picture 7) and the VPS unit (no picture) appear in document order. Unit
        // 0x13, which belongs to picture 8, is left out. The VPS never set its offset and has
        // byteSpanReliable false, so byte_offset shows 0 with status "partial". Its other unset
        // fields show N/A or unknown.
        QCOMPARE(shown.dump(), QStringLiteral(R"(nal_unit() | Slice byte=100 size=50 id:00000011 |  | Annex-B NAL byte order | present | HEVC network abstraction layer unit | H.265 (07/2024) 7.3.1.1-7.3.1.2
  start_code_prefix | 4 |  | Annex-B byte stream | present | Start-code length in bytes when the observer can determine it | 
  nal_unit_header() |  |  | nal_unit_header() | condition | HEVC NAL unit header | H.265 (07/2024) 7.3.1.1-7.3.1.2
    forbidden_zero_bit | N/A | f(1) | nal_unit_header() | unsupported | Forbidden zero bit | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nal_unit_type | 1 | u(6) | nal_unit_header() | present | NAL unit type | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nuh_layer_id | 0 | u(6) | nal_unit_header() | present | NAL unit header layer identifier | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nuh_temporal_id_plus1 | 1 | u(3) | nal_unit_header() | present | Temporal identifier plus one | H.265 (07/2024) 7.3.1.1-7.3.1.2
  rbsp_byte[] | abc |  | NAL payload | derived | Payload bytes are not stored; content hash is retained for identity | 
  byte_offset | 100 |  | input stream | derived | Input byte offset; partial when FFmpeg could not report reliable location | 
nal_unit() | VPS byte=0 size=24 id:00000012 |  | Annex-B NAL byte order | present | HEVC network abstraction layer unit | H.265 (07/2024) 7.3.1.1-7.3.1.2
  start_code_prefix | N/A |  | Annex-B byte stream | unknown | Start-code length in bytes when the observer can determine it | 
  nal_unit_header() |  |  | nal_unit_header() | condition | HEVC NAL unit header | H.265 (07/2024) 7.3.1.1-7.3.1.2
    forbidden_zero_bit | N/A | f(1) | nal_unit_header() | unsupported | Forbidden zero bit | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nal_unit_type | N/A | u(6) | nal_unit_header() | unknown | NAL unit type | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nuh_layer_id | N/A | u(6) | nal_unit_header() | unknown | NAL unit header layer identifier | H.265 (07/2024) 7.3.1.1-7.3.1.2
    nuh_temporal_id_plus1 | N/A | u(3) | nal_unit_header() | unknown | Temporal identifier plus one | H.265 (07/2024) 7.3.1.1-7.3.1.2
  rbsp_byte[] |  |  | NAL payload | unknown | Payload bytes are not stored; content hash is retained for identity | 
  byte_offset | 0 |  | input stream | partial | Input byte offset; partial when FFmpeg could not report reliable location | 
)"));
        // The unit without a picture is shown for every picture; the other picture's unit is not.
        const ShownSection second(Section::NalUnits, nalDocument(), kSecondPicture);
        // For picture 8 the VPS row comes first and unit 0x13 second, again following document
        // order.
        QCOMPARE(second.model.rowCount(), 2);
        QCOMPARE(second.cell({1}, 1), QStringLiteral("Slice byte=200 size=60 id:00000013"));
    }

    void seiMessagesWithTheirExtensionBytesAndPayloads()
    {
        // Uses seiDocument for picture 7, whose SEI messages hang under prefix unit 0x21 plus the
        // orphan under 0x99.
        const ShownSection shown(Section::Sei, seiDocument());
        // Worked numbers from the dump: size 300 is coded as one 0xFF byte plus a last byte of 45
        // (255 + 45 = 300). Type 4 is below 255 and needs no extension byte. Type 255 takes one
        // 0xFF byte and a last byte of 0, and its unknown size adds no size rows. The truncated
        // message's payload row says "partial". Suffix unit 0x22 shows no row here, because its
        // only message belongs to picture 8.
        QCOMPARE(shown.dump(), QStringLiteral(R"(sei_rbsp() | Prefix SEI byte=0 size=320 id:00000021 |  | SEI NAL unit | present | Supplemental enhancement information RBSP | H.265 (07/2024) 7.3.2.4
  sei_message() | user_data_registered_itu_t_t35, 300 byte(s) |  | do ... while( more_rbsp_data() ) | parsed | One supplemental enhancement information message | H.265 (07/2024) 7.3.5
    last_payload_type_byte | 4 | u(8) | sei_message() | present | Last byte of the payload type | H.265 (07/2024) 7.3.5
    while( next_bits( 8 ) == 0xFF ) |  |  | while( next_bits( 8 ) == 0xFF ) for payloadSize | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.5
      ff_byte | 255 × 1 | f(8) | while( next_bits( 8 ) == 0xFF ) for payloadSize | present | Payload type or payload size extension byte | H.265 (07/2024) 7.3.5
    last_payload_size_byte | 45 | u(8) | sei_message() | present | Last byte of the payload size | H.265 (07/2024) 7.3.5
    sei_payload( payloadType, payloadSize ) | user_data_registered_itu_t_t35 |  | sei_message() | partial | Payload syntax selected by payloadType | H.265 (07/2024) D.2.1
      itu_t_t35_country_code | 181 | b(8) | user_data_registered_itu_t_t35 | present | ITU-T T.35 country code | H.265 (07/2024) D.2.6
      itu_t_t35_payload_byte[0] | 0x31 | b(8) | user_data_registered_itu_t_t35 | present | Registered user data byte | H.265 (07/2024) D.2.6
  sei_message() | payload_type_255, N/A byte(s) |  | do ... while( more_rbsp_data() ) | parsed | One supplemental enhancement information message | H.265 (07/2024) 7.3.5
    while( next_bits( 8 ) == 0xFF ) |  |  | while( next_bits( 8 ) == 0xFF ) for payloadType | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.5
      ff_byte | 255 × 1 | f(8) | while( next_bits( 8 ) == 0xFF ) for payloadType | present | Payload type or payload size extension byte | H.265 (07/2024) 7.3.5
    last_payload_type_byte | 0 | u(8) | sei_message() | present | Last byte of the payload type | H.265 (07/2024) 7.3.5
    sei_payload( payloadType, payloadSize ) | payload_type_255 |  | sei_message() | parsed | Payload syntax selected by payloadType | H.265 (07/2024) D.2.1
  rbsp_trailing_bits() | N/A |  | sei_rbsp() | validated | RBSP alignment and stop bits | H.265 (07/2024) 7.3.2.11
sei_rbsp() | SEI parent=id:00000099 |  | SEI NAL unit | partial | Supplemental enhancement information RBSP | H.265 (07/2024) 7.3.2.4
  sei_message() | unknown payload type, 2 byte(s) |  | do ... while( more_rbsp_data() ) | parsed | One supplemental enhancement information message | H.265 (07/2024) 7.3.5
    last_payload_size_byte | 2 | u(8) | sei_message() | present | Last byte of the payload size | H.265 (07/2024) 7.3.5
    sei_payload( payloadType, payloadSize ) | N/A |  | sei_message() | parsed | Payload syntax selected by payloadType | H.265 (07/2024) D.2.1
      recovery_poc_cnt | 0 | se(v) | unknown payload type | present | Recovery point POC count | H.265 (07/2024) D.2.8
)"));
        // {0, 0, 3} is the sei_payload row of the first message. It is the fourth child, after
        // last_payload_type_byte, the while branch and last_payload_size_byte. siblingAtColumn(5)
        // reads its description.
        QCOMPARE(nodeAt(shown.model, {0, 0, 3}).siblingAtColumn(5).data(), QVariant(QStringLiteral("Payload syntax selected by payloadType")));

        // Copies seiDocument and keeps its NAL units, but replaces all its messages with one.
        auto unnamed = std::make_shared<analysis::StreamAnalysis>(*seiDocument());
        // Type 200 has no known name, so it shows as payload_type_200. A size of 0 is still
        // printed as "0 byte(s)".
        unnamed->seiMessages = {seiMessage(0x21, 200, 0)};
        const ShownSection other(Section::Sei, unnamed);
        QCOMPARE(other.cell({0, 0}, 1), QStringLiteral("payload_type_200, 0 byte(s)"));
        // The other picture's message alone: its SEI NAL unit adds nothing.
        const ShownSection second(Section::Sei, seiDocument(), kSecondPicture);
        // Picture 8 shows two rows. Row 0 holds the picture-8 message, and row 1 is the orphan
        // under missing unit 0x99, shown for every picture.
        QCOMPARE(second.model.rowCount(), 2);
        QCOMPARE(second.cell({1}, 1), QStringLiteral("SEI parent=id:00000099"));
    }

    // Fields the worker could not read for want of HRD parameters: the row that stands for them
    // says why and is not taken for a value.
    void hrdSeiPayloadsSayWhatWasNotRead()
    {
        auto document = std::make_shared<analysis::StreamAnalysis>(*seiDocument());
        // Type 130 shows as decoding_unit_info. Type 130 and size 2 are both below 255, so no 0xFF
        // rows are coded.
        analysis::SeiMessageInfo unit = seiMessage(0x21, 130, 2);
        const QString why = QStringLiteral("not read: the SPS that gives these fields their lengths is not known");
        // The second entry is named kSeiUnreadHrdFieldsEntry. It carries the reason as its text
        // field and has a value of 0.
        unit.syntaxElements = {{"decoding_unit_idx", 3, {}},
                               {std::string(analysis::kSeiUnreadHrdFieldsEntry), 0, why.toStdString()}};
        document->seiMessages = {unit};
        const ShownSection shown(Section::Sei, document);
        QCOMPARE(shown.cell({0, 0}, 1), QStringLiteral("decoding_unit_info, 2 byte(s)"));
        // Under the message, sei_payload is child 2, after the two last-byte rows. Its child 0 is
        // decoding_unit_idx and its child 1 stands for the unread fields.
        QCOMPARE(shown.cell({0, 0, 2, 0}, 4), QStringLiteral("present"));
        // The unread entry is renamed hrd_parameters(). It shows the reason as its value and
        // "unsupported" as its status, instead of the number 0.
        QCOMPARE(shown.cell({0, 0, 2, 1}, 0), QStringLiteral("hrd_parameters()"));
        QCOMPARE(shown.cell({0, 0, 2, 1}, 1), why);
        QCOMPARE(shown.cell({0, 0, 2, 1}, 4), QStringLiteral("unsupported"));
    }

    // The branches 7.3.3 takes for a profile: the 14-bit flag for profile 5, the 43 reserved bits
    // for profile 3, the reserved bit instead of inbld for profile 6; sub-layer data follows
    // the flag pairs and the alignment bits, each part under its own sub-layer's flag.
    void profileTierLevelRowsTakeTheirProfilesBranches()
    {
        analysis::ParameterSetInfo set = parameterSet(analysis::ParameterSetKind::Vps, {});
        // General profile 5 carries compatibility bit 5. This is why the 14-bit branch and the
        // inbld branch appear in the expected table.
        analysis::ProfileTierLevelInfo general = profileOf(5);
        constexpr std::uint16_t kAllConstraintFlags = 0x7FFF;
        constexpr std::uint16_t kSetFlags = 0x1039;  // progressive, frame-only, 12-bit, 10-bit, lower bit rate
        analysis::setProfileConstraintFlags(general, kSetFlags, kAllConstraintFlags);
        // A level of 93 is shown as general_level_idc = 93 after the profile block.
        general.levelIdc = 93;
        // Sub-layer 0 uses profile 3 with level 90, so it takes the 43-reserved-bits branch and
        // writes sub_layer_level_idc[0].
        analysis::ProfileTierLevelInfo stillPicture = profileOf(3);
        stillPicture.subLayerId = 0;
        stillPicture.levelPresentFlag = true;
        stillPicture.levelIdc = 90;
        // Sub-layer 1 uses profile 6 with no level, so it has no sub_layer_level_idc[1] row.
        analysis::ProfileTierLevelInfo multiview = profileOf(6);
        multiview.subLayerId = 1;
        multiview.levelPresentFlag = false;
        set.profileTierLevels = {general, stillPicture, multiview};
        // A count of 3 gives maxNumSubLayersMinus1 = 2. That means two flag pairs (i = 0, 1) and
        // reserved_zero_2bits rows for i = 2..7, six rows in all, as the expected table lists.
        set.maxSubLayers = 3;
        const ShownSection shown(Section::Vps, withParameterSet(set));
        // {0, 7} is the eighth child of the VPS row: the profile_tier_level structure.
        const QModelIndex ptl = nodeAt(shown.model, {0, 7});
        // The listed loop heading is printed collapsed as "[32 rows]" instead of its 32
        // compatibility-flag rows.
        const QString table = syntaxTable(shown.model, ptl, {QStringLiteral("for( j = 0; j < 32; j++ )")});
        const QString expected = QStringLiteral(R"(profile_tier_level( 1, vps_max_sub_layers_minus1 )
  if( profilePresentFlag )
    general_profile_space = 0
    general_tier_flag = false
    general_profile_idc = 5
    for( j = 0; j < 32; j++ ) [32 rows]
    general_progressive_source_flag = true
    general_interlaced_source_flag = false
    general_non_packed_constraint_flag = false
    general_frame_only_constraint_flag = true
    if( general_profile_idc == 4 || general_profile_compatibility_flag[ 4 ] || general_profile_idc == 5 || general_profile_compatibility_flag[ 5 ] || general_profile_idc == 6 || general_profile_compatibility_flag[ 6 ] || general_profile_idc == 7 || general_profile_compatibility_flag[ 7 ] || general_profile_idc == 8 || general_profile_compatibility_flag[ 8 ] || general_profile_idc == 9 || general_profile_compatibility_flag[ 9 ] || general_profile_idc == 10 || general_profile_compatibility_flag[ 10 ] || general_profile_idc == 11 || general_profile_compatibility_flag[ 11 ] )
      general_max_12bit_constraint_flag = true
      general_max_10bit_constraint_flag = true
      general_max_8bit_constraint_flag = false
      general_max_422chroma_constraint_flag = false
      general_max_420chroma_constraint_flag = false
      general_max_monochrome_constraint_flag = false
      general_intra_constraint_flag = false
      general_one_picture_only_constraint_flag = false
      general_lower_bit_rate_constraint_flag = true
      if( general_profile_idc == 5 || general_profile_compatibility_flag[ 5 ] || general_profile_idc == 9 || general_profile_compatibility_flag[ 9 ] || general_profile_idc == 10 || general_profile_compatibility_flag[ 10 ] || general_profile_idc == 11 || general_profile_compatibility_flag[ 11 ] )
        general_max_14bit_constraint_flag = false
        general_reserved_zero_33bits = N/A
    if( general_profile_idc == 1 || general_profile_compatibility_flag[ 1 ] || general_profile_idc == 2 || general_profile_compatibility_flag[ 2 ] || general_profile_idc == 3 || general_profile_compatibility_flag[ 3 ] || general_profile_idc == 4 || general_profile_compatibility_flag[ 4 ] || general_profile_idc == 5 || general_profile_compatibility_flag[ 5 ] || general_profile_idc == 9 || general_profile_compatibility_flag[ 9 ] || general_profile_idc == 11 || general_profile_compatibility_flag[ 11 ] )
      general_inbld_flag = false
  general_level_idc = 93
  for( i = 0; i < maxNumSubLayersMinus1; i++ )
    sub_layer_profile_present_flag[0] = true
    sub_layer_level_present_flag[0] = true
    sub_layer_profile_present_flag[1] = true
    sub_layer_level_present_flag[1] = false
  if( maxNumSubLayersMinus1 > 0 )
    for( i = maxNumSubLayersMinus1; i < 8; i++ )
      reserved_zero_2bits[2] = N/A
      reserved_zero_2bits[3] = N/A
      reserved_zero_2bits[4] = N/A
      reserved_zero_2bits[5] = N/A
      reserved_zero_2bits[6] = N/A
      reserved_zero_2bits[7] = N/A
  for( i = 0; i < maxNumSubLayersMinus1; i++ )
    if( sub_layer_profile_present_flag[ i ] )
      sub_layer_profile_space[0] = 0
      sub_layer_tier_flag[0] = false
      sub_layer_profile_idc[0] = 3
      for( j = 0; j < 32; j++ ) [32 rows]
      else
        sub_layer_reserved_zero_43bits[0] = N/A
    if( sub_layer_level_present_flag[ i ] )
      sub_layer_level_idc[0] = 90
    if( sub_layer_profile_present_flag[ i ] )
      sub_layer_profile_space[1] = 0
      sub_layer_tier_flag[1] = false
      sub_layer_profile_idc[1] = 6
      for( j = 0; j < 32; j++ ) [32 rows]
      if( sub_layer_profile_idc[ i ] == 4 || sub_layer_profile_compatibility_flag[ i ][ 4 ] || sub_layer_profile_idc[ i ] == 5 || sub_layer_profile_compatibility_flag[ i ][ 5 ] || sub_layer_profile_idc[ i ] == 6 || sub_layer_profile_compatibility_flag[ i ][ 6 ] || sub_layer_profile_idc[ i ] == 7 || sub_layer_profile_compatibility_flag[ i ][ 7 ] || sub_layer_profile_idc[ i ] == 8 || sub_layer_profile_compatibility_flag[ i ][ 8 ] || sub_layer_profile_idc[ i ] == 9 || sub_layer_profile_compatibility_flag[ i ][ 9 ] || sub_layer_profile_idc[ i ] == 10 || sub_layer_profile_compatibility_flag[ i ][ 10 ] || sub_layer_profile_idc[ i ] == 11 || sub_layer_profile_compatibility_flag[ i ][ 11 ] )
        else
          sub_layer_reserved_zero_34bits[1] = N/A
      else
        sub_layer_reserved_zero_bit[1] = N/A
)");
        // On mismatch the message is tableDifference's line-by-line comparison rather than two
        // long strings.
        QVERIFY2(table == expected, qPrintable(tableDifference(table, expected)));

        // Without a stored count, the highest listed sub-layer bounds the structure.
        set.maxSubLayers.reset();
        // With no stored count, the highest sub-layer id, 2, sets the bound. Sub-layers 0..2 fill
        // i < 3, so maxNumSubLayersMinus1 is 3 and reserved_zero_2bits starts at [3].
        multiview.subLayerId = 2;
        set.profileTierLevels = {general, multiview};
        const ShownSection uncounted(Section::Vps, withParameterSet(set));
        QVERIFY(findNode(uncounted.model, QStringLiteral("reserved_zero_2bits[3]")).isValid());
        QVERIFY(!findNode(uncounted.model, QStringLiteral("reserved_zero_2bits[2]")).isValid());
    }

    void vpsLayerSetsTimingAndHrdRows()
    {
        analysis::ParameterSetInfo set = parameterSet(analysis::ParameterSetKind::Vps, {});
        // A vps_max_layer_id of 2 makes the inner loop run for j = 0..2, three membership flags
        // per layer set.
        set.vpsMaxLayerId = 2;
        set.vpsNumLayerSets = 2;
        // Bit j of each mask gives layer j, which matches the rows below: 0b101 prints true,
        // false, true for set 1, and 0b010 prints false, true, false for set 2.
        set.vpsLayerSets = {{1, 0b101}, {2, 0b010}};
        set.vpsTimingInfoPresent = true;
        // vpsTimeScale stays unset here, so no vps_time_scale row appears in the first dump.
        set.vpsNumUnitsInTick = 1001;
        set.vpsPocProportionalToTiming = false;
        // The tick count is set but its flag is false, so the check below must not find its row.
        set.vpsNumTicksPocDiffOne = 5;
        // Zero HRD structures mean the HRD loop is absent.
        set.vpsNumHrdParameters = 0;
        const ShownSection shown(Section::Vps, withParameterSet(set));
        const QString dump = shown.dump();
        QVERIFY2(dump.contains(QStringLiteral(R"(
  for( i = 1; i <= vps_num_layer_sets_minus1; i++ ) |  |  | vps layer-set loop | condition | VPS layer-set syntax loop | H.265 (07/2024) 7.3.2.1
    for( j = 0; j <= vps_max_layer_id; j++ ) |  |  | vps layer-set loop | condition | VPS layer-membership syntax loop | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[1][0] | true | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[1][1] | false | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[1][2] | true | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[2][0] | false | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[2][1] | true | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
      layer_id_included_flag[2][2] | false | u(1) | vps layer-set loop | present | Layer membership in a layer set | H.265 (07/2024) 7.3.2.1
  vps_timing_info_present_flag | true | u(1) | video_parameter_set_rbsp() | present | VPS timing information present | H.265 (07/2024) 7.3.2.1
  if( vps_timing_info_present_flag ) |  |  | vps_timing_info_present_flag == true | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.2.1
    vps_num_units_in_tick | 1001 | u(32) | vps_timing_info_present_flag == true | present | VPS time units per clock tick | H.265 (07/2024) 7.3.2.1
    vps_poc_proportional_to_timing_flag | false | u(1) | vps_timing_info_present_flag == true | present | VPS POC proportional to timing | H.265 (07/2024) 7.3.2.1
    vps_num_hrd_parameters | 0 | ue(v) | vps_timing_info_present_flag == true | present | Number of VPS HRD parameter structures | H.265 (07/2024) 7.3.2.1
  vps_extension_flag | N/A | u(1) | video_parameter_set_rbsp() | unknown | VPS extension present | H.265 (07/2024) 7.3.2.1
)")), qPrintable(dump));
        QVERIFY(!dump.contains(QStringLiteral("vps_num_ticks_poc_diff_one_minus1")));
        QVERIFY(!dump.contains(QStringLiteral("vps HRD loop")));

        // 7.3.2.1: the tick count under its flag, the HRD loop after the count, all inside the
        // timing branch; the first HRD structure codes no common-parameter flag.
        set.vpsTimeScale = 60000;
        // Turning the flag on brings in vps_num_ticks_poc_diff_one_minus1 = 4 under its own
        // condition.
        set.vpsPocProportionalToTiming = true;
        set.vpsNumTicksPocDiffOne = 4;
        // Two HRD structures: the loop shows i = 0 and, under "if( i > 0 )", the common-parameter
        // flag row for i = 1.
        set.vpsNumHrdParameters = 2;
        const ShownSection hrd(Section::Vps, withParameterSet(set));
        // Tables only the timing branch, found by its heading text.
        const QString timing = syntaxTable(hrd.model, findNode(hrd.model, QStringLiteral("if( vps_timing_info_present_flag )")));
        const QString expected = QStringLiteral(R"(if( vps_timing_info_present_flag )
  vps_num_units_in_tick = 1001
  vps_time_scale = 60000
  vps_poc_proportional_to_timing_flag = true
  if( vps_poc_proportional_to_timing_flag )
    vps_num_ticks_poc_diff_one_minus1 = 4
  vps_num_hrd_parameters = 2
  for( i = 0; i < vps_num_hrd_parameters; i++ )
    hrd_layer_set_idx[] = N/A
    if( i > 0 )
      cprms_present_flag[] = N/A
    hrd_parameters( cprms_present_flag[ i ], vps_max_sub_layers_minus1 )
)");
        QVERIFY2(timing == expected, qPrintable(tableDifference(timing, expected)));
        // With one structure the loop only covers i = 0, so no cprms_present_flag row is written.
        set.vpsNumHrdParameters = 1;
        QVERIFY(!ShownSection(Section::Vps, withParameterSet(set)).dump().contains(QStringLiteral("cprms_present_flag[]")));

        // Dropping the timing flag removes every row inside the timing branch.
        set.vpsTimingInfoPresent = false;
        // Without vps_max_layer_id the membership loop has no bound, so no membership rows appear.
        set.vpsMaxLayerId.reset();
        const ShownSection untimed(Section::Vps, withParameterSet(set));
        QVERIFY(!untimed.dump().contains(QStringLiteral("vps_num_units_in_tick")));
        QVERIFY(!untimed.dump().contains(QStringLiteral("layer_id_included_flag")));

        // Layer sets announced but not exported: one placeholder row, and none for a single set.
        set.vpsLayerSets.clear();
        // vpsNumLayerSets is still 2 but no memberships were exported. The loop then gets one
        // "[][]" row marked unsupported instead of per-layer rows.
        const ShownSection unexported(Section::Vps, withParameterSet(set));
        QVERIFY(unexported.dump().contains(QStringLiteral(
            "      layer_id_included_flag[][] | N/A | u(1) | vps layer-set loop | unsupported | Layer membership in a layer set")));
        // With a single layer set, the loop from 1 up to vps_num_layer_sets_minus1 = 0 is empty,
        // so not even the placeholder appears.
        set.vpsNumLayerSets = 1;
        const ShownSection single(Section::Vps, withParameterSet(set));
        QVERIFY(!single.dump().contains(QStringLiteral("layer_id_included_flag")));
    }

    void spsCodesAmpSaoAndPcmBeforeTheReferencePictureSets()
    {
        // Only some SPS elements are exported. The model must still place them, and the rows it
        // adds itself, in the standard's order.
        analysis::ParameterSetInfo set = parameterSet(
            analysis::ParameterSetKind::Sps,
            {{"amp_enabled_flag", 1}, {"pcm_enabled_flag", 0}, {"long_term_ref_pics_present_flag", 1},
             {"num_long_term_ref_pics_sps", 1}, {"lt_ref_pic_poc_lsb_sps[0]", 4}, {"used_by_curr_pic_lt_sps_flag[0]", 1},
             {"sps_max_dec_pic_buffering_minus1[2]", 4}, {"sps_sub_layer_ordering_info_present_flag", 1}});
        // Three short-term sets are announced but none are exported, so the RPS loop holds one
        // "unsupported" st_ref_pic_set row.
        set.numShortTermRefPicSets = 3;
        // SAO comes from a field of its own rather than from a syntax element, yet it must still
        // sit between AMP and PCM.
        set.sampleAdaptiveOffsetEnabled = true;
        // maxSubLayers is stored as 0.
        set.maxSubLayers = 0;
        const ShownSection shown(Section::Sps, withParameterSet(set));
        QStringList names;
        // Collects the names of the direct children of the SPS row, in row order.
        for (int row = 0; row < shown.model.rowCount(nodeAt(shown.model, {0})); ++row) {
            names << shown.cell({0, row}, 0);
        }
        // indexOf returns -1 for a name that is absent.
        const auto position = [&names](const char* name) { return names.indexOf(QLatin1String(name)); };
        QVERIFY(position("amp_enabled_flag") < position("sample_adaptive_offset_enabled_flag"));
        QVERIFY(position("sample_adaptive_offset_enabled_flag") < position("pcm_enabled_flag"));
        QVERIFY(position("pcm_enabled_flag") < position("num_short_term_ref_pic_sets"));
        QVERIFY(position("num_short_term_ref_pic_sets") <
                position("for( i = 0; i < num_short_term_ref_pic_sets; i++ )"));
        QVERIFY(position("for( i = 0; i < num_short_term_ref_pic_sets; i++ )") <
                position("long_term_ref_pics_present_flag"));
        QVERIFY(position("sps_sub_layer_ordering_info_present_flag") <
                position("for( i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1; "
                         "i <= sps_max_sub_layers_minus1; i++ )"));
        // The SPS always ends with the trailing bits, then the derived CtbLog2SizeY row, then
        // rbsp_hash.
        QCOMPARE(names.mid(names.size() - 3),
                 (QStringList{"rbsp_trailing_bits()", "CtbLog2SizeY", "rbsp_hash"}));
        const QString dump = shown.dump();
        // Four spaces of indent put the RPS row inside the short-term loop, one level below the
        // SPS row.
        QVERIFY(dump.contains(QStringLiteral("    st_ref_pic_set( stRpsIdx ) | N/A |  | SPS short-term RPS loop | "
                                             "unsupported | Short-term reference picture set syntax | H.265 (07/2024) 7.3.7")));
        QVERIFY(dump.contains(QStringLiteral("  sps_max_sub_layers_minus1 | N/A | u(3) | seq_parameter_set_rbsp() | present")));
        // The loop row's container joins the enclosing flag condition and the loop's own name with
        // " && ".
        QVERIFY2(dump.contains(QStringLiteral("\n    for( i = 0; i < num_long_term_ref_pics_sps; i++ ) |  |  | "
                                              "long_term_ref_pics_present_flag == true && SPS long-term picture loop | "
                                              "condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.2.2\n"
                                              "      lt_ref_pic_poc_lsb_sps[0] | 4 | u(v) |")),
                 qPrintable(dump));
    }

    // Only the parameter sets a view opens are folded, and the tree reads the same whichever order
    // they are opened in and as each set reads alone.
    void parameterSetsFoldWhenAViewFirstOpensThem()
    {
        constexpr int kSets = 24;
        std::vector<analysis::ParameterSetInfo> sets;
        // variedSps gives each of the 24 sets a different id and different branches, so a row
        // folded from the wrong set would change the dump.
        for (int number = 0; number < kSets; ++number) {
            sets.push_back(variedSps(static_cast<std::uint16_t>(number)));
        }
        // Both models below read this one document, so their dumps can be compared with each other
        // and with the per-set dumps.
        const Document document = withParameterSets(sets);

        // No tester is attached yet, because a tester would open every row at once.
        PictureSyntaxModel opened(Section::Sps);
        opened.setAnalysis(document, kFirstPicture);
        // Each set is one top row. It reports children before any are built, and it is not flagged
        // ItemNeverHasChildren.
        QCOMPARE(opened.rowCount(), kSets);
        for (int row = 0; row < kSets; ++row) {
            const QModelIndex set = opened.index(row, 0);
            QVERIFY(opened.hasChildren(set));
            QVERIFY(!(opened.flags(set) & Qt::ItemNeverHasChildren));
            QCOMPARE(set.data().toString(), QStringLiteral("seq_parameter_set_rbsp()"));
        }
        // madeRowCount counts the rows built so far. Only the 24 top rows exist at this point.
        QCOMPARE(opened.madeRowCount(), std::size_t{kSets});

        const QModelIndex fifth = opened.index(5, 0);
        // Asking for the fifth set's row count folds that set and that set alone.
        const int children = opened.rowCount(fifth);
        QVERIFY(children > 5);
        const std::size_t afterOne = opened.madeRowCount();
        // Folding adds at least the set's direct children to the count.
        QVERIFY(afterOne >= std::size_t{kSets} + static_cast<std::size_t>(children));
        // The first row inside the set is a leaf, flagged ItemNeverHasChildren.
        QVERIFY(opened.flags(opened.index(0, 0, fifth)) & Qt::ItemNeverHasChildren);
        (void)opened.index(1, 0, fifth);
        // Reaching another child of the same set builds nothing new, so each set is folded only
        // once.
        QCOMPARE(opened.madeRowCount(), afterOne);

        PictureSyntaxModel backwards(Section::Sps);
        backwards.setAnalysis(document, kFirstPicture);
        // Opens the sets from last to first. The tree must come out the same as when they are
        // opened in order.
        for (int row = kSets - 1; row >= 0; --row) {
            (void)backwards.index(0, 0, backwards.index(row, 0));
        }
        QString alone;
        for (const analysis::ParameterSetInfo& set : sets) {
            // Each set's tree on its own, concatenated, is the expected result for both models.
            alone += ShownSection(Section::Sps, withParameterSet(set)).dump();
        }
        QCOMPARE(dumpSyntaxTree(backwards), alone);
        // opened is compared after backwards. Dumping it folds the 23 sets it had not opened.
        QCOMPARE(dumpSyntaxTree(opened), alone);
        // Attached only at the end, so the tester checks the fully folded model.
        QAbstractItemModelTester tester(&opened, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // A new document replaces the unopened sets, whose rows read the old one.
    void aNewDocumentDropsTheSetsNotYetOpened()
    {
        PictureSyntaxModel model(Section::Sps);
        model.setAnalysis(withParameterSets({variedSps(1), variedSps(2)}), kFirstPicture);
        // The second document arrives before either of the first two sets was opened.
        model.setAnalysis(withParameterSets({variedSps(3)}), kFirstPicture);
        QCOMPARE(model.rowCount(), 1);
        // The one remaining row must fold from the new document and match set 3 shown alone.
        QCOMPARE(dumpSyntaxTree(model), ShownSection(Section::Sps, withParameterSet(variedSps(3))).dump());
        // A status row replaces the set. It has no children, even though the sets before it
        // reported some.
        model.showAnalysisStatus(QStringLiteral("Loading"), QStringLiteral("partial"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QVERIFY(!model.hasChildren(model.index(0, 0)));
    }

    // A view may still walk the old tree while it hears that a reset begins. Rows not folded yet
    // are folded then, from the old document, which the model alone held: every replacement
    // must keep it (and its NAL unit index) until the reset has begun. The model tester folds
    // every row as soon as it is attached, so it watches a second run of each case.
    void theOldTreeReadsTheOldDocumentWhileTheResetBegins()
    {
        // Each factory builds a fresh document on every call, so each run gets its own copy of the
        // document.
        const std::vector<std::pair<Section, std::function<Document()>>> documents{
            {Section::Sps, [] { return withParameterSets({variedSps(1), variedSps(2)}); }},
            {Section::NalUnits, [] { return nalDocument(); }},
        };
        // Three ways to replace what the model shows: a different document for another picture, a
        // status row, or clear.
        const std::vector<std::pair<const char*, std::function<void(PictureSyntaxModel&)>>> replacements{
            {"another document", [](PictureSyntaxModel& model) { model.setAnalysis(seiDocument(), kSecondPicture); }},
            {"a status row",
             [](PictureSyntaxModel& model) {
                 model.showAnalysisStatus(QStringLiteral("Loading"), QStringLiteral("partial"));
             }},
            {"nothing", [](PictureSyntaxModel& model) { model.clear(); }},
        };
        // 2 documents × 3 replacements × with and without tester = 12 runs.
        for (const auto& [section, document] : documents) {
            for (const auto& [name, replace] : replacements) {
                for (const bool tested : {false, true}) {
                    // The expected old tree comes from a separate model, so this dump does not
                    // touch the model under test.
                    const QString oldTree = ShownSection(section, document()).dump();
                    PictureSyntaxModel model(section);
                    // When tested, watch attaches a tester that folds every row at once. In the
                    // untested run the rows are first folded inside the slot during the reset.
                    const auto tester = tested ? vexilo::test::watch(&model) : nullptr;
                    // The temporary returned by document() dies at the end of this statement,
                    // leaving the model's reference as the only one.
                    model.setAnalysis(document(), kFirstPicture);
                    QString walked;
                    // Connected with no context object, so the lambda runs directly while replace
                    // emits modelAboutToBeReset.
                    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset,
                                     [&walked, &model] { walked = dumpSyntaxTree(model); });
                    replace(model);
                    // The tree walked at the start of the reset must equal the old tree. name
                    // labels the failing case.
                    QVERIFY2(walked == oldTree, name);
                    // After the reset, the tree must differ from the old one.
                    QVERIFY2(dumpSyntaxTree(model) != oldTree, name);
                }
            }
        }
    }

    void vuiContainerEndsWithItsOwnRows()
    {
        // No sps_extension_present_flag exported: the rows after the VUI still leave it.
        const analysis::ParameterSetInfo set = parameterSet(
            analysis::ParameterSetKind::Sps,
            {{"vui_parameters_present_flag", 1}, {"video_signal_type_present_flag", 1}, {"video_format", 5},
             {"vui_hrd_parameters_present_flag", 1}, {"sps_range_extension_flag", 1},
             {"implicit_rdpcm_enabled_flag", 1}, {"sps_extension_4bits", 0}});
        // sps_extension_present_flag is not exported, yet its branch must still close the VUI
        // container and open at the SPS level.
        const ShownSection shown(Section::Sps, withParameterSet(set));
        // Tables the whole first SPS row. The check only looks at the ending of that table.
        const QString table = syntaxTable(shown.model, shown.model.index(0, 0));
        // vui_timing_info_present_flag is not exported either, yet its branch appears as the
        // parent of the HRD flag.
        QVERIFY2(table.endsWith(QStringLiteral(R"(
  vui_parameters_present_flag = 1
  if( vui_parameters_present_flag )
    vui_parameters()
      video_signal_type_present_flag = 1
      if( video_signal_type_present_flag )
        video_format = 5
      if( vui_timing_info_present_flag )
        vui_hrd_parameters_present_flag = 1
        if( vui_hrd_parameters_present_flag )
          hrd_parameters()
  if( sps_extension_present_flag )
    sps_range_extension_flag = 1
    sps_extension_4bits = 0
  if( sps_range_extension_flag )
    sps_range_extension()
      implicit_rdpcm_enabled_flag = 1
  rbsp_trailing_bits()
  CtbLog2SizeY
  rbsp_hash
)")),
                 qPrintable(table));
    }

    void vuiRowsWithoutTheVuiStructure()
    {
        // The VUI flag is 0 but one VUI element is still exported.
        const analysis::ParameterSetInfo set = parameterSet(
            analysis::ParameterSetKind::Sps, {{"vui_parameters_present_flag", 0}, {"aspect_ratio_info_present_flag", 0}});
        const ShownSection shown(Section::Sps, withParameterSet(set));
        const QString dump = shown.dump();
        // No vui_parameters() structure row is made when the flag is 0.
        QVERIFY(!dump.contains(QStringLiteral("\n  vui_parameters() |")));
        QVERIFY2(dump.contains(QStringLiteral("\n  vui_parameters_present_flag | 0 | u(1) | seq_parameter_set_rbsp() | present")),
                 qPrintable(dump));
        // The orphaned VUI element stays at the SPS's top level. Its container column still names
        // vui_parameters().
        QVERIFY2(dump.contains(QStringLiteral("\n  aspect_ratio_info_present_flag | 0 | u(1) | vui_parameters() | present")),
                 qPrintable(dump));
    }

    void ppsRangeExtensionAndTileBranches()
    {
        // Column and row widths are given only for index 0, while both counts are 1.
        const analysis::ParameterSetInfo set = parameterSet(
            analysis::ParameterSetKind::Pps,
            {{"tiles_enabled_flag", 1}, {"num_tile_columns_minus1", 1}, {"num_tile_rows_minus1", 1},
             {"uniform_spacing_flag", 0}, {"column_width_minus1[0]", 3}, {"row_height_minus1[0]", 2},
             {"loop_filter_across_tiles_enabled_flag", 1}, {"pps_extension_present_flag", 1},
             {"pps_range_extension_flag", 1}, {"pps_extension_4bits", 1}, {"cross_component_prediction_enabled_flag", 0},
             {"log2_sao_offset_scale_luma", 1}});
        const ShownSection shown(Section::Pps, withParameterSet(set));
        const QString table = syntaxTable(shown.model, shown.model.index(0, 0));
        // With uniform spacing off, both width loops appear. Because pps_extension_4bits is 1, the
        // extension-data loop is added with an N/A value.
        QVERIFY2(table.endsWith(QStringLiteral(R"(
  tiles_enabled_flag = 1
  if( tiles_enabled_flag )
    num_tile_columns_minus1 = 1
    num_tile_rows_minus1 = 1
    uniform_spacing_flag = 0
    if( !uniform_spacing_flag )
      for( i = 0; i < num_tile_columns_minus1; i++ )
        column_width_minus1[0] = 3
      for( i = 0; i < num_tile_rows_minus1; i++ )
        row_height_minus1[0] = 2
    loop_filter_across_tiles_enabled_flag = 1
  pps_extension_present_flag = 1
  if( pps_extension_present_flag )
    pps_range_extension_flag = 1
    pps_extension_4bits = 1
  if( pps_range_extension_flag )
    pps_range_extension()
      cross_component_prediction_enabled_flag = 0
      log2_sao_offset_scale_luma = 1
  if( pps_extension_4bits ) while( more_rbsp_data() )
    pps_extension_data_flag = N/A
  rbsp_trailing_bits()
  rbsp_hash
)")),
                 qPrintable(table));
    }

    void sliceHeaderRowsAndItsReferenceStructures()
    {
        const ShownSection shown(Section::SliceHeader, sliceDocument());
        // Slice 0x42 belongs to picture 8 and is left out.
        QCOMPARE(shown.model.rowCount(), 2);  // the picture's slice and the slice without a picture
        const QModelIndex first = nodeAt(shown.model, {0});
        // The value column joins the type, POC, first CTU address and id of the slice.
        QCOMPARE(first.siblingAtColumn(1).data().toString(), QStringLiteral("Slice P POC=8 CTU=0 id:00000041"));
        const QString dump = shown.dump();
        // In a P slice the branch rows are still written, but values the document lacks show N/A
        // with status unknown.
        QVERIFY2(dump.contains(QStringLiteral(R"(
  if( !dependent_slice_segment_flag ) |  |  | independent slice segment | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.6.1
    slice_type | N/A | ue(v) | independent slice segment | unknown | Slice coding type | H.265 (07/2024) 7.3.6.1
    if( output_flag_present_flag ) |  |  | independent slice segment && output_flag_present_flag == true | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.6.1
      pic_output_flag | N/A | u(1) | independent slice segment && output_flag_present_flag == true | unknown | Picture output and removal | H.265 (07/2024) 7.3.6.1
)")), qPrintable(dump));
        // refPicListModificationL0 true shows as the L0 flag, while the B-only L1 flag stays
        // unknown.
        QVERIFY2(dump.contains(QStringLiteral(R"(
          num_ref_idx_l1_active_minus1 | N/A | ue(v) | independent slice segment && P/B slice && num_ref_idx_active_override_flag == true && B slice | present | Active L1 references minus one | H.265 (07/2024) 7.3.6.1
      if( lists_modification_present_flag && NumPicTotalCurr > 1 ) |  |  | independent slice segment && P/B slice && lists_modification_present_flag == true && NumPicTotalCurr > 1 | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.6.2
        ref_pic_lists_modification() |  |  | independent slice segment && P/B slice && lists_modification_present_flag == true && NumPicTotalCurr > 1 | present | Reference picture list modification syntax | H.265 (07/2024) 7.3.6.2
          ref_pic_list_modification_flag_l0 | true | u(1) | ref_pic_lists_modification() | present | Reference picture list 0 modified | H.265 (07/2024) 7.3.6.2
          if( slice_type == B ) |  |  | B slice | condition | Conditional syntax branch from Rec. ITU-T H.265 | H.265 (07/2024) 7.3.6.2
            ref_pic_list_modification_flag_l1 | N/A | u(1) | B slice | unknown | Reference picture list 1 modified | H.265 (07/2024) 7.3.6.2
    slice_qp_delta | N/A | se(v) | independent slice segment | unknown | Slice QP delta | H.265 (07/2024) 7.3.6.1
)")), qPrintable(dump));
        // Derived rows follow the header. RPS entries keep document order for this slice: index 0,
        // index 1, then the unindexed one as [N/A]. The entry of slice 0x42 is left out. Status
        // joins the two value origins with "/", and reference entries also keep document order
        // instead of being grouped by list.
        QVERIFY2(dump.contains(QStringLiteral(R"(
  effective_slice_type | P |  | derived decoder state | derived | Effective type after dependent-slice inheritance | 
  PicOrderCntVal | 8 |  | derived decoder state | present | Derived HEVC POC | 
  first_ctu_address | 0 |  | derived decoder state | present | Effective first CTU address used by block association | 
  SliceQpY | N/A |  | derived decoder state | unknown | Final slice QP before CU/TU deltas | 
  tile_id | N/A |  | derived decoder state | unknown | Tile id associated with this slice when exported | 
  st_ref_pic_set[0] | delta_poc=-1 poc=7 used=true negative=true |  | short-term RPS | slice-header/derived | Short-term RPS entry exported after slice header parsing | 
  st_ref_pic_set[1] | delta_poc=N/A poc=N/A used=N/A negative=N/A |  | short-term RPS | derived/unknown | Short-term RPS entry exported after slice header parsing | 
  st_ref_pic_set[N/A] | delta_poc=N/A poc=N/A used=N/A negative=N/A |  | short-term RPS | derived/unknown | Short-term RPS entry exported after slice header parsing | 
  lt_ref_pic_set[0] | poc_lsb=0 poc=0 used=false delta_msb=1 |  | long-term RPS | sps | Long-term RPS entry exported after slice header parsing | 
  RefPicListL0[0] | picture=3 poc=7 long_term=false |  | derived reference list | available | Actual L0/L1 reference identity used by prediction | 
  RefPicListL1[0] | picture=N/A poc=N/A long_term=N/A |  | derived reference list | unknown | Actual L0/L1 reference identity used by prediction | 
  RefPicListUnknown[N/A] | picture=N/A poc=N/A long_term=N/A |  | derived reference list | unknown | Actual L0/L1 reference identity used by prediction | 
  RefPicListL0[1] | picture=N/A poc=N/A long_term=N/A |  | derived reference list | unknown | Actual L0/L1 reference identity used by prediction | 
)")), qPrintable(dump));
        // A std::function is used so the lambda can call itself. It counts rows that have no
        // children, at any depth below parent.
        const std::function<int(const QModelIndex&)> leavesBelow = [&](const QModelIndex& parent) {
            int leaves = 0;
            for (int row = 0; row < shown.model.rowCount(parent); ++row) {
                const QModelIndex child = shown.model.index(row, 0, parent);
                leaves += shown.model.rowCount(child) == 0 ? 1 : leavesBelow(child);
            }
            return leaves;
        };
        // The added 3, 1, 4 and 5 match the counts of this slice's short-term, long-term,
        // reference-list and DPB entries in sliceDocument.
        QCOMPARE(leavesBelow(first), 24 - 1 + 3 + 1 + 4 + 5);
    }

    // A slice uses the last picture parameter set of its id sent before it: the weight table
    // shows where that set enables weighted prediction for the slice's type.
    void predWeightTableFollowsTheSlicesPictureParameterSet()
    {
        auto document = std::make_shared<analysis::StreamAnalysis>();
        // Units get only an id and a byte offset. Byte offsets are what decide which set comes
        // "before" a slice.
        const auto addUnit = [&](std::uint64_t id, std::uint64_t offset) {
            analysis::NalUnitInfo unit;
            unit.id = documentObjectId(id);
            unit.byteOffset = offset;
            document->nalUnits.push_back(unit);
        };
        // PPS units sit at offset 0 with weighted_pred_flag 1 and at offset 500 with 0. Both have
        // weighted_bipred_flag 0 and the same id, 0.
        for (const auto& [unit, offset, weighted] : {std::tuple{0x61, 0, 1}, std::tuple{0x62, 500, 0}}) {
            addUnit(static_cast<std::uint64_t>(unit), static_cast<std::uint64_t>(offset));
            analysis::ParameterSetInfo pps =
                parameterSet(analysis::ParameterSetKind::Pps, {{"weighted_pred_flag", weighted}, {"weighted_bipred_flag", 0}});
            // Each PPS gets its own parent unit, so its position comes from that unit's offset.
            pps.parentNalUnitId = documentObjectId(static_cast<std::uint64_t>(unit));
            document->parameterSets.push_back(pps);
        }
        // Slices sit at offsets 100 (P), 600 (P) and 150 (B), and are added after both PPS units.
        for (const auto& [unit, offset, type] : {std::tuple{0x71, 100, analysis::SliceType::P},
                                                 std::tuple{0x72, 600, analysis::SliceType::P},
                                                 std::tuple{0x73, 150, analysis::SliceType::B}}) {
            addUnit(static_cast<std::uint64_t>(unit), static_cast<std::uint64_t>(offset));
            analysis::SliceInfo slice;
            slice.id = documentObjectId(static_cast<std::uint64_t>(unit) + 0x100);
            slice.parentNalUnitId = documentObjectId(static_cast<std::uint64_t>(unit));
            slice.type = type;
            // Every slice refers to PPS id 0, so only byte position picks between the two sets.
            slice.ppsId = 0;
            document->slices.push_back(slice);
        }
        // The slices carry no pictureId, so all three show for picture 7, in document order.
        const ShownSection shown(Section::SliceHeader, document);
        QStringList weighted;
        for (int row = 0; row < shown.model.rowCount(); ++row) {
            // findNode searches only below the given slice row.
            weighted << (findNode(shown.model, QStringLiteral("pred_weight_table()"), shown.model.index(row, 0)).isValid()
                             ? QStringLiteral("table")
                             : QStringLiteral("none"));
        }
        // Offset 100 takes the set at 0 (weighted), so it gets a table. Offset 600 takes the set
        // at 500, so none. The B slice at 150 takes the set at 0, whose bipred flag is 0, so none.
        // Unit 0x71 follows 0x62 in the vector yet gets the table, so byte order decides, not
        // vector order.
        QCOMPARE(weighted, (QStringList{"table", "none", "none"}));
    }

private:
    static Document nalDocument()
    {
        auto document = std::make_shared<analysis::StreamAnalysis>();
        analysis::NalUnitInfo slice;
        // A picture-7 slice unit with every field filled. Its dump row shows all fields present.
        slice.id = documentObjectId(0x11);
        slice.byteOffset = 100;
        slice.byteSize = 50;
        slice.kind = analysis::NalUnitKind::Slice;
        slice.nalUnitType = 1;
        slice.layerId = 0;
        slice.temporalId = 0;
        slice.pictureId = kFirstPicture;
        // A start code length of 4 shows as start_code_prefix = 4 with status present.
        slice.startCodeLength = 4;
        // The content hash is shown as the rbsp_byte[] value.
        slice.contentHash = "abc";
        // The VPS has no picture, so it shows for every picture. Its unset offset prints as 0.
        analysis::NalUnitInfo vps;
        vps.id = documentObjectId(0x12);
        vps.byteSize = 24;
        vps.kind = analysis::NalUnitKind::Vps;
        // An unreliable span marks byte_offset as partial.
        vps.byteSpanReliable = false;
        // A copy of the slice with a new id, span and picture 8, so only picture 8 shows it.
        analysis::NalUnitInfo other = slice;
        other.id = documentObjectId(0x13);
        other.byteOffset = 200;
        other.byteSize = 60;
        other.pictureId = kSecondPicture;
        // The list order here is the row order the NAL-unit dump expects.
        document->nalUnits = {slice, vps, other};
        return document;
    }

    static Document seiDocument()
    {
        auto document = std::make_shared<analysis::StreamAnalysis>();
        analysis::NalUnitInfo prefix;
        // The prefix SEI unit of picture 7, with a size of 320 bytes.
        prefix.id = documentObjectId(0x21);
        prefix.byteSize = 320;
        prefix.kind = analysis::NalUnitKind::PrefixSei;
        prefix.pictureId = kFirstPicture;
        // The suffix copies picture 7 and size 320 from the prefix. Only its message's picture
        // differs.
        analysis::NalUnitInfo suffix = prefix;
        suffix.id = documentObjectId(0x22);
        suffix.kind = analysis::NalUnitKind::SuffixSei;
        document->nalUnits = {prefix, suffix};
        // Type 4 with size 300 gives the one 0xFF size byte in the dump.
        analysis::SeiMessageInfo registered = seiMessage(0x21, 4, 300);
        // Truncation makes the payload row's status "partial".
        registered.truncated = true;
        // The payload byte's text "0x31" replaces its value 49 in the value column. The country
        // code has no text and shows 181.
        registered.syntaxElements = {{"itu_t_t35_country_code", 181, {}}, {"itu_t_t35_payload_byte[0]", 49, "0x31"}};
        // Type 255 needs one 0xFF type byte. Its size is unknown, so it gets no size rows.
        analysis::SeiMessageInfo extended = seiMessage(0x21, 255, std::nullopt);
        // Belongs to picture 8, so it is hidden for picture 7 along with its suffix unit.
        analysis::SeiMessageInfo otherPicture = seiMessage(0x22, 132, 16);
        otherPicture.pictureId = kSecondPicture;
        // Its parent 0x99 is not in the document, and it has no type. It shows under "SEI
        // parent=id:00000099" for every picture.
        analysis::SeiMessageInfo orphan = seiMessage(0x99, std::nullopt, 2);
        orphan.syntaxElements = {{"recovery_poc_cnt", 0, {}}};
        // The list order is the row order the SEI dump expects.
        document->seiMessages = {registered, extended, otherPicture, orphan};
        return document;
    }

    static Document sliceDocument()
    {
        auto document = std::make_shared<analysis::StreamAnalysis>();
        // The picture-7 P slice whose header and reference rows the slice test checks.
        analysis::SliceInfo slice;
        slice.id = documentObjectId(0x41);
        slice.pictureId = kFirstPicture;
        slice.type = analysis::SliceType::P;
        slice.firstCtuAddress = 0;
        slice.poc = 8;
        slice.parseStatus = analysis::ParseStatus::Parsed;
        // The L1 count is 0 and the L0 modification flag is true, the values the dump shows.
        slice.numRefIdxL1Active = 0;
        slice.refPicListModificationL0 = true;
        // A copy for picture 8, left out of picture 7's rows.
        analysis::SliceInfo other = slice;
        other.id = documentObjectId(0x42);
        other.pictureId = kSecondPicture;
        // A copy with no picture, shown as the second top row for picture 7.
        analysis::SliceInfo unowned = slice;
        unowned.id = documentObjectId(0x43);
        unowned.pictureId.reset();
        document->slices = {slice, other, unowned};

        // Index 0 with both origins set, printed as "slice-header/derived".
        analysis::ShortTermReferencePictureEntry shortTerm;
        shortTerm.parentSliceId = slice.id;
        shortTerm.entryIndex = 0;
        shortTerm.deltaPoc = -1;
        shortTerm.poc = 7;
        shortTerm.used = shortTerm.negative = true;
        shortTerm.deltaPocOrigin = analysis::ValueOrigin::SliceHeader;
        shortTerm.usedOrigin = analysis::ValueOrigin::Derived;
        // Index 1 with no values or origins set: every part prints N/A.
        analysis::ShortTermReferencePictureEntry bare;
        bare.parentSliceId = slice.id;
        bare.entryIndex = 1;
        // A copy of bare moved to slice 0x42, so it must not show under slice 0x41.
        analysis::ShortTermReferencePictureEntry otherSlices = bare;
        otherSlices.parentSliceId = other.id;
        // Has no entryIndex, so it prints as st_ref_pic_set[N/A].
        analysis::ShortTermReferencePictureEntry unindexed;
        unindexed.parentSliceId = slice.id;
        // Vector order differs from slice order. The dump keeps this slice's three entries in the
        // order they appear here.
        document->shortTermReferencePictures = {shortTerm, otherSlices, bare, unindexed};

        // The single long-term entry, with origin Sps shown as status "sps".
        analysis::LongTermReferencePictureEntry longTerm;
        longTerm.parentSliceId = slice.id;
        longTerm.entryIndex = 0;
        longTerm.pocLsb = 0;
        longTerm.poc = 0;
        longTerm.used = false;
        longTerm.deltaPocMsbCycle = 1;
        longTerm.origin = analysis::ValueOrigin::Sps;
        document->longTermReferencePictures = {longTerm};

        // L0 index 0 pointing at picture 3 with POC 7, status available.
        analysis::ReferencePictureEntry l0;
        l0.parentSliceId = slice.id;
        l0.list = analysis::ReferenceList::L0;
        l0.listIndex = 0;
        l0.targetPictureId = 3;
        l0.poc = 7;
        l0.longTerm = false;
        l0.status = analysis::ReferenceStatus::Available;
        // L1 index 0 with nothing else set.
        analysis::ReferencePictureEntry l1;
        l1.parentSliceId = slice.id;
        l1.list = analysis::ReferenceList::L1;
        l1.listIndex = 0;
        // No list and no index, printed as RefPicListUnknown[N/A].
        analysis::ReferencePictureEntry unknownList;
        unknownList.parentSliceId = slice.id;
        // A copy of l1 moved to L0 index 1. It stays after the unknown entry, following vector
        // order.
        analysis::ReferencePictureEntry second = l1;
        second.list = analysis::ReferenceList::L0;
        second.listIndex = 1;
        document->referencePictures = {l0, l1, unknownList, second};

        // Five DPB snapshot slots, 0..4, all marked CurrentPicture.
        for (std::uint8_t slot = 0; slot < 5; ++slot) {
            analysis::DpbSnapshotEntry entry;
            entry.parentSliceId = slice.id;
            entry.slot = slot;
            entry.status = analysis::ReferenceStatus::CurrentPicture;
            document->dpbSnapshotEntries.push_back(entry);
        }
        return document;
    }
};

}  // namespace

// Registers the test class with the test runner. The .moc include that follows is needed because a
// class with Q_OBJECT is declared in this .cpp file.
VEXILO_QT_TEST(PictureSyntaxModelTest)
#include "PictureSyntaxModelTest.moc"
