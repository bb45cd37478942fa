/*
 * Turns the analysis' NAL unit and SEI message records into syntax table rows for the picture that
 * PictureSyntaxModel shows. nalUnitStructures yields, for each NAL unit of that picture, a builder
 * that appends that unit's header rows when it is run. buildSeiSyntax groups the SEI messages by
 * parent NAL unit. Each SEI NAL unit with at least one message of the shown picture gets an
 * sei_rbsp() row, the rows of each message and a trailing-bits row. Messages of the shown picture
 * whose parent is not found or is not an SEI NAL unit come after, each under its own partial
 * sei_rbsp() row.
 */
#include "SyntaxRowBuilders.h"
#include "SyntaxRowFormat.h"

#include "vexilo/models/PictureSyntaxModel.h"

#include <unordered_map>
#include <unordered_set>

namespace vexilo::syntaxrows {
namespace {

using analysis::NalUnitInfo;
using analysis::NalUnitKind;
using analysis::SeiMessageInfo;
using analysis::StableId;
using analysis::StableIdHash;

constexpr const char* kNalHeaderCondition = "nal_unit_header()";
constexpr const char* kSeiMessageName = "sei_message()";
constexpr const char* kSeiRbspName = "sei_rbsp()";
constexpr const char* kSeiNalCondition = "SEI NAL unit";
// Each whole 255 of a payloadType or payloadSize value is coded as one such byte ahead of the last
// byte.
constexpr std::uint32_t kSeiByteExtension = 255;

bool isSeiNalUnit(const NalUnitInfo& nalUnit)
{
    // Only these two kinds group their messages in the first pass of buildSeiSyntax; messages
    // under any other kind are listed in the second pass.
    return nalUnit.kind == NalUnitKind::PrefixSei || nalUnit.kind == NalUnitKind::SuffixSei;
}

void appendNalUnitRows(std::vector<SyntaxRow>& rows, const NalUnitInfo& nalUnit)
{
    // One interned text serves as the condition of every nal_unit_header() field below.
    const QString header = internedText(kNalHeaderCondition);
    rows.push_back({QStringLiteral("nal_unit()"), nalUnitSummaryText(nalUnit), QStringLiteral("Annex-B NAL byte order"),
                    internedText(kStatusPresent), QStringLiteral("NAL unit identity and byte range exported by FFmpeg")});
    rows.push_back({QStringLiteral("start_code_prefix"), formatOptionalUInt8(nalUnit.startCodeLength),
                    QStringLiteral("Annex-B byte stream"), presentOrUnknown(nalUnit.startCodeLength),
                    QStringLiteral("Start-code length in bytes when the observer can determine it")});
    appendUnsupportedRow(rows, QStringLiteral("forbidden_zero_bit"), header,
                         QStringLiteral("Header bit is validated by FFmpeg but not exported as a field"));
    rows.push_back({QStringLiteral("nal_unit_type"), formatOptionalUInt8(nalUnit.nalUnitType), header,
                    presentOrUnknown(nalUnit.nalUnitType),
                    QStringLiteral("HEVC NAL unit type; decoded kind is shown in nal_unit()")});
    rows.push_back({QStringLiteral("nuh_layer_id"), formatOptionalUInt8(nalUnit.layerId), header,
                    presentOrUnknown(nalUnit.layerId), QStringLiteral("HEVC layer id exported by the analyzer")});
    // The stored temporal id is shown plus one, as the header codes it, so 0 shows as 1. Without
    // an id the value reads as not available.
    appendSyntaxRow(rows, QStringLiteral("nuh_temporal_id_plus1"),
                    nalUnit.temporalId ? QString::number(*nalUnit.temporalId + 1) : internedText(kNotAvailable),
                    header, nalUnit.temporalId.has_value(),
                    QStringLiteral("Displayed as temporal_id + 1; repository stores temporal_id"));
    // With no content hash the row is unknown; otherwise it is derived, because the hash stands in
    // for payload bytes that are not kept.
    rows.push_back({QStringLiteral("rbsp_byte[]"), QString::fromStdString(nalUnit.contentHash),
                    QStringLiteral("NAL payload"),
                    internedText(nalUnit.contentHash.empty() ? kStatusUnknown : kStatusDerived),
                    QStringLiteral("Payload bytes are not stored; content hash is retained for identity")});
    // The offset is derived unless byteSpanReliable is false, in which case it is partial.
    rows.push_back({QStringLiteral("byte_offset"), QString::number(nalUnit.byteOffset), QStringLiteral("input stream"),
                    internedText(nalUnit.byteSpanReliable ? kStatusDerived : kStatusPartial),
                    QStringLiteral("Input byte offset; partial when FFmpeg could not report reliable location")});
}

QString seiStatusText(analysis::SeiStatus status)
{
    switch (status) {
    case analysis::SeiStatus::Parsed:
        return QStringLiteral("parsed");
    case analysis::SeiStatus::Unsupported:
        return QStringLiteral("unsupported");
    case analysis::SeiStatus::Malformed:
        return QStringLiteral("malformed");
    default:
        return internedText(kStatusUnknown);
    }
}

// ff_byte rows for a payloadType or payloadSize value, then its last byte.
void appendSeiVariableLengthRows(std::vector<SyntaxRow>& rows, std::uint64_t value, const char* what,
                                 const char* lastByteName)
{
    // 300 gives one extension byte and a last byte of 45; 255 gives one and a last byte of 0; 254
    // gives no ff_byte row and a last byte of 254.
    const std::uint64_t extensionBytes = value / kSeiByteExtension;
    if (extensionBytes >= 1) {
        // All extension bytes share one row, whose value gives their count.
        rows.push_back({QStringLiteral("ff_byte"), QStringLiteral("255 × %1").arg(extensionBytes),
                        QStringLiteral("while( next_bits( 8 ) == 0xFF ) for %1").arg(QLatin1String(what)),
                        internedText(kStatusPresent), QStringLiteral("Repeated %1 extension byte").arg(QLatin1String(what))});
    }
    rows.push_back({internedText(lastByteName), QString::number(value - kSeiByteExtension * extensionBytes),
                    internedText(kSeiMessageName), internedText(kStatusPresent), {}});
}

QString seiPayloadSemantics(const SeiMessageInfo& message)
{
    // Truncation is checked first, so a truncated message names its full-payload hash rather than
    // either of the shorter texts.
    if (message.truncated) {
        return QStringLiteral("Syntax is limited to the first 256 payload bytes; full payload identity %1")
            .arg(QString::fromStdString(message.payloadHash));
    }
    if (!message.payloadHash.empty()) {
        return QStringLiteral("Payload identity %1").arg(QString::fromStdString(message.payloadHash));
    }
    return QStringLiteral("SEI payload bytes are not retained");
}

void appendSeiMessageRows(std::vector<SyntaxRow>& rows, const SeiMessageInfo& message)
{
    // Without a payload type, the header row reads unknown payload type and the sei_payload row
    // reads as not available.
    const QString payloadName =
        message.payloadType ? seiPayloadTypeName(*message.payloadType) : QStringLiteral("unknown payload type");
    const QString status = seiStatusText(message.status);
    rows.push_back({internedText(kSeiMessageName),
                    QStringLiteral("%1, %2 byte(s)").arg(payloadName, formatOptionalUInt64(message.payloadSize)),
                    QStringLiteral("do ... while( more_rbsp_data() )"), status,
                    QStringLiteral("One SEI message in the enclosing SEI RBSP")});
    // Each length is broken into its coded bytes only when it is known.
    if (message.payloadType) {
        appendSeiVariableLengthRows(rows, *message.payloadType, "payloadType", "last_payload_type_byte");
    }
    if (message.payloadSize) {
        appendSeiVariableLengthRows(rows, *message.payloadSize, "payloadSize", "last_payload_size_byte");
    }
    // A truncated payload is partial whatever its parse status.
    rows.push_back({QStringLiteral("sei_payload( payloadType, payloadSize )"),
                    message.payloadType ? payloadName : internedText(kNotAvailable),
                    internedText(kSeiMessageName), message.truncated ? internedText(kStatusPartial) : status,
                    seiPayloadSemantics(message)});
    for (const analysis::SyntaxElementInfo& element : message.syntaxElements) {
        // The worker says there why the fields after it were not read.
        const bool unread = element.name == analysis::kSeiUnreadHrdFieldsEntry;
        // A non-empty display text wins over the element's number.
        rows.push_back(
            {QString::fromStdString(element.name),
             element.displayValue.empty() ? numberText(element.value) : QString::fromStdString(element.displayValue),
             payloadName, internedText(unread ? kStatusUnsupported : kStatusPresent),
             unread ? QStringLiteral("The fields after this point need HRD parameters the analysis lacks")
                    : QStringLiteral("Syntax parsed from the bounded SEI payload")});
    }
}

}  // namespace

std::vector<SyntaxStructure> nalUnitStructures(const PictureSyntaxModel& model)
{
    std::vector<SyntaxStructure> structures;
    for (const NalUnitInfo& nalUnit : model.analysis().nalUnits) {
        if (model.belongsToShownPicture(nalUnit.pictureId)) {
            // The builder holds a reference to a NAL unit inside model.analysis(), so it must run
            // while that analysis is still held unchanged.
            structures.emplace_back([&nalUnit](std::vector<SyntaxRow>& rows) { appendNalUnitRows(rows, nalUnit); });
        }
    }
    return structures;
}

void buildSeiSyntax(const PictureSyntaxModel& model, std::vector<SyntaxRow>& rows)
{
    const analysis::StreamAnalysis& document = model.analysis();
    // Messages are indexed by parent id once, so each NAL unit finds its children without scanning
    // every message, and they keep document order within a parent.
    std::unordered_map<StableId, std::vector<const SeiMessageInfo*>, StableIdHash> messagesByParent;
    for (const SeiMessageInfo& message : document.seiMessages) {
        messagesByParent[message.parentNalUnitId].push_back(&message);
    }

    // Records the messages written in the first pass so that the second pass does not write them
    // again.
    std::unordered_set<const SeiMessageInfo*> shown;
    for (const NalUnitInfo& nalUnit : document.nalUnits) {
        const auto children = messagesByParent.find(nalUnit.id);
        if (!isSeiNalUnit(nalUnit) || children == messagesByParent.end()) {
            continue;
        }
        std::vector<const SeiMessageInfo*> collected;
        for (const SeiMessageInfo* message : children->second) {
            // A message whose own picture id tests empty is judged by its NAL unit's picture.
            if (model.belongsToShownPicture(message->pictureId ? message->pictureId : nalUnit.pictureId)) {
                collected.push_back(message);
            }
        }
        // An SEI NAL unit with no message of the shown picture gets no rows, not even its header.
        if (collected.empty()) {
            continue;
        }
        rows.push_back({internedText(kSeiRbspName), nalUnitSummaryText(nalUnit),
                        internedText(kSeiNalCondition), internedText(kStatusPresent),
                        QStringLiteral("%1 containing %2 SEI message(s)")
                            .arg(nalUnitKindText(nalUnit.kind))
                            .arg(collected.size())});
        for (const SeiMessageInfo* message : collected) {
            appendSeiMessageRows(rows, *message);
            shown.insert(message);
        }
        rows.push_back({internedText(kTrailingBitsName), internedText(kNotAvailable),
                        internedText(kSeiRbspName), internedText(kStatusValidated),
                        internedText(kTrailingBitsSemantics)});
    }

    // Messages of the shown picture whose parent is not found, or is not an SEI unit, get a
    // partial header that names the parent id. Messages under an SEI parent are skipped here even
    // when the first pass left them out.
    for (const SeiMessageInfo& message : document.seiMessages) {
        const NalUnitInfo* parent = model.nalUnitById(message.parentNalUnitId);
        if (shown.contains(&message) || (parent != nullptr && isSeiNalUnit(*parent)) ||
            !model.belongsToShownPicture(message.pictureId)) {
            continue;
        }
        rows.push_back({internedText(kSeiRbspName),
                        QStringLiteral("SEI parent=%1").arg(stableIdText(message.parentNalUnitId)),
                        internedText(kSeiNalCondition), internedText(kStatusPartial),
                        QStringLiteral("Parent SEI NAL metadata is unavailable")});
        appendSeiMessageRows(rows, message);
    }
}

}  // namespace vexilo::syntaxrows
