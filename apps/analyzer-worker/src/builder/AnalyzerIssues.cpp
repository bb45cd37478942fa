/*
 * Builds the analyzer's own error and caution records, with the detail text they carry, and
 * collects them into a document. analyzerErrorRecord fills the common fields.
 * analyzerCautionRecord and pictureIssueRecord start from it, then lower the severity or name a
 * picture. AnalyzerIssues writes findings straight into its document, keeping one record per code
 * with ids numbered by a counter. HeldAnalyzerIssues keeps findings in arrival order until handTo
 * replays them into another sink, whose own handling then applies to them.
 */
#include "builder/AnalyzerIssues.h"

#include "builder/BuilderCodes.h"
#include "builder/StableIdDerivation.h"

namespace vexilo::analyzer {
namespace {

// Detail fields are "name=value" pairs joined by "; ".
constexpr char kPathPrefix[] = "path=";
constexpr char kDetailSeparator[] = "; ";

// The name carries its own "=", so appendField(detail, "limitBytes=", 4096) appends ";
// limitBytes=4096".
void appendField(std::string& text, std::string_view name, std::uint64_t value)
{
    text += kDetailSeparator;
    text += name;
    text += std::to_string(value);
}

std::string pictureNamed(std::uint64_t pictureIdentity, const analysis::PictureAnalysisSummary& picture)
{
    // A missing decodeIndex falls back to -1 before formatting.
    return "pictureId=" + std::to_string(pictureIdentity) +
           "; decodeIndex=" + std::to_string(picture.decodeIndex.value_or(-1));
}

}  // namespace

std::string pictureNamed(const analysis::PictureAnalysisSummary& picture)
{
    // A picture without a pictureId is named as picture 0.
    return pictureNamed(picture.pictureId.value_or(0), picture);
}

std::string pictureBlocksDetail(const analysis::PictureAnalysisSummary& picture, std::uint64_t pictureIdentity,
                                const PictureBlockCounts& blocks)
{
    return pictureNamed(pictureIdentity, picture) + "; ctus=" + std::to_string(blocks.ctus) + "; cus=" + std::to_string(blocks.cus) +
           "; pus=" + std::to_string(blocks.pus) + "; tus=" + std::to_string(blocks.tus);
}

void recordOmittedPictureBlocks(analysis::StreamAnalysis& pictureDocument, const analysis::OmittedPictureBlocks& omitted)
{
    // The record is added only to a document holding exactly one picture. With zero or several
    // pictures nothing is recorded.
    if (pictureDocument.pictures.size() != 1) {
        return;
    }
    const analysis::PictureAnalysisSummary& picture = pictureDocument.pictures.front();
    const std::uint64_t pictureIdentity = picture.pictureId.value_or(0);
    std::string detail = pictureBlocksDetail(picture, pictureIdentity,
                                             {omitted.ctus, omitted.cus, omitted.pus, omitted.tus});
    appendField(detail, "motionVectors=", omitted.motionVectors);
    // An invalid cause leaves limitBytes out of the detail. payloadBytes is written for either
    // cause whenever it is known.
    const bool invalid = omitted.cause == analysis::OmittedPictureBlocks::Cause::Invalid;
    if (omitted.payloadBytes) {
        appendField(detail, "payloadBytes=", *omitted.payloadBytes);
    }
    if (!invalid) {
        appendField(detail, "limitBytes=", omitted.limitBytes);
    }
    if (!omitted.reason.empty()) {
        detail += kDetailSeparator;
        detail += "reason=" + omitted.reason;
    }
    // The invalid and omitted causes pick different codes and messages, but their id comes from
    // the same derivation on the picture's id and number.
    analysis::AnalysisErrorInfo issue = analyzerErrorRecord(
        pictureDocument.id, deriveStableId(picture.id, ObjectKind::OmittedBlocksIssue, pictureIdentity),
        invalid ? builder_codes::kPictureBlocksInvalid : builder_codes::kPictureBlocksOmitted,
        invalid ? builder_codes::kPictureBlocksInvalidMessage : builder_codes::kPictureBlocksOmittedMessage,
        std::move(detail));
    issue.relatedObjectId = picture.id;
    pictureDocument.errors.push_back(std::move(issue));
}

analysis::AnalysisErrorInfo analyzerErrorRecord(const analysis::StableId& documentId, const analysis::StableId& id,
                                                std::string_view code, std::string_view message, std::string detail)
{
    analysis::AnalysisErrorInfo error;
    error.id = id;
    error.parentStreamAnalysisId = documentId;
    error.severity = kAnalyzerIssueSeverity;
    error.code = code;
    error.component = kAnalyzerComponent;
    error.message = message;
    error.errorFlag = true;
    error.detail = std::move(detail);
    return error;
}

analysis::AnalysisErrorInfo analyzerCautionRecord(const analysis::StableId& documentId, const analysis::StableId& id,
                                                  std::string_view code, std::string_view message, std::string detail)
{
    // The same record as an error, except the severity is lowered and errorFlag is cleared.
    analysis::AnalysisErrorInfo caution = analyzerErrorRecord(documentId, id, code, message, std::move(detail));
    caution.severity = kAnalyzerCautionSeverity;
    caution.errorFlag = false;
    return caution;
}

analysis::AnalysisErrorInfo pictureIssueRecord(const analysis::StableId& documentId,
                                               const analysis::PictureAnalysisSummary& picture, ObjectKind issueKind,
                                               std::string_view code, std::string_view message, std::string_view facts)
{
    const std::uint64_t pictureIdentity = picture.pictureId.value_or(0);
    std::string detail = pictureNamed(picture);
    detail += kDetailSeparator;
    detail += facts;
    analysis::AnalysisErrorInfo issue = analyzerErrorRecord(
        documentId, deriveStableId(picture.id, issueKind, pictureIdentity), code, message, std::move(detail));
    issue.relatedObjectId = picture.id;
    return issue;
}

AnalyzerIssues::AnalyzerIssues(analysis::StreamAnalysis& document, std::string inputPathUtf8)
    : document_(document), inputPathUtf8_(std::move(inputPathUtf8))
{
}

std::string AnalyzerIssues::detailText(std::string_view detail) const
{
    // Every detail starts with the input path, for example "path=/in/a.hevc; ctus=3", or just
    // "path=/in/a.hevc" when the detail is empty.
    std::string text = kPathPrefix + inputPathUtf8_;
    if (!detail.empty()) {
        text += kDetailSeparator;
        text += detail;
    }
    return text;
}

void AnalyzerIssues::appendAnalyzerIssue(std::string_view code, std::string_view message, std::string_view detail)
{
    // Deduplicates by code only. A later finding with the same code but a different message or
    // detail is dropped and the counter does not advance, so ids are numbered 1, 2, 3 across
    // distinct codes.
    if (!reportedCodes_.emplace(code).second) {
        return;
    }
    ++issueCounter_;
    analysis::AnalysisErrorInfo issue =
        analyzerErrorRecord(document_.id, deriveStableId(document_.id, ObjectKind::AnalyzerIssue, issueCounter_), code,
                            message, detailText(detail));
    document_.errors.push_back(std::move(issue));
}

void HeldAnalyzerIssues::appendAnalyzerIssue(std::string_view code, std::string_view message, std::string_view detail)
{
    // Copied into owned strings because the views need not outlive this call.
    held_.push_back({std::string(code), std::string(message), std::string(detail)});
}

void HeldAnalyzerIssues::handTo(AnalyzerIssueSink& issues) const
{
    // Replays the findings in arrival order. handTo is const and leaves the list in place, so a
    // second call would hand the same findings again.
    for (const Held& issue : held_) {
        issues.appendAnalyzerIssue(issue.code, issue.message, issue.detail);
    }
}

}  // namespace vexilo::analyzer
