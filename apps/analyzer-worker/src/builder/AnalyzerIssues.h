#pragma once

#include "builder/StableIdDerivation.h"
#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/analysis/cache/CacheWriter.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::analyzer {

inline constexpr char kAnalyzerComponent[] = "AnalyzerWorker";
inline constexpr std::uint8_t kAnalyzerIssueSeverity = 2;
// A finding that is not an error (its record's errorFlag is false): it qualifies what the
// analysis shows.
inline constexpr std::uint8_t kAnalyzerCautionSeverity = 1;

// An error record of the analyzer's own, a child of the document.
[[nodiscard]] analysis::AnalysisErrorInfo analyzerErrorRecord(const analysis::StableId& documentId,
                                                              const analysis::StableId& id, std::string_view code,
                                                              std::string_view message, std::string detail);

// How a finding names its picture: "pictureId=...; decodeIndex=...".
[[nodiscard]] std::string pictureNamed(const analysis::PictureAnalysisSummary& picture);

// A finding about one picture, which goes into that picture's document: its detail names the
// picture ("pictureId=...; decodeIndex=...") and then the given facts.
[[nodiscard]] analysis::AnalysisErrorInfo pictureIssueRecord(const analysis::StableId& documentId,
                                                             const analysis::PictureAnalysisSummary& picture,
                                                             ObjectKind issueKind, std::string_view code,
                                                             std::string_view message, std::string_view facts);

// A caution of the analyzer's own, a child of the document: a record that is no error.
[[nodiscard]] analysis::AnalysisErrorInfo analyzerCautionRecord(const analysis::StableId& documentId,
                                                                const analysis::StableId& id, std::string_view code,
                                                                std::string_view message, std::string detail);

// Names a picture and the blocks it lost: "pictureId=...; decodeIndex=...; ctus=...; cus=...;
// pus=...; tus=...".
struct PictureBlockCounts {
    std::uint64_t ctus = 0;
    std::uint64_t cus = 0;
    std::uint64_t pus = 0;
    std::uint64_t tus = 0;
};
[[nodiscard]] std::string pictureBlocksDetail(const analysis::PictureAnalysisSummary& picture,
                                              std::uint64_t pictureIdentity, const PictureBlockCounts& blocks);

// Appends to a picture document written without its coding blocks, because they did not
// fit or did not pass validation, the record that says so, with the sizes and the reason.
void recordOmittedPictureBlocks(analysis::StreamAnalysis& pictureDocument,
                                const analysis::OmittedPictureBlocks& omitted);

// Where the analyzer's own non-fatal findings go.
class AnalyzerIssueSink {
public:
    virtual ~AnalyzerIssueSink() = default;

    virtual void appendAnalyzerIssue(std::string_view code, std::string_view message, std::string_view detail) = 0;
    void appendAnalyzerIssue(std::string_view code, std::string_view message) { appendAnalyzerIssue(code, message, {}); }

protected:
    AnalyzerIssueSink() = default;
    AnalyzerIssueSink(const AnalyzerIssueSink&) = default;
    AnalyzerIssueSink& operator=(const AnalyzerIssueSink&) = default;
};

// The analyzer's own non-fatal findings, kept as error records of the document: one
// record per code, however often the finding recurs.
class AnalyzerIssues final : public AnalyzerIssueSink {
public:
    AnalyzerIssues(analysis::StreamAnalysis& document, std::string inputPathUtf8);

    using AnalyzerIssueSink::appendAnalyzerIssue;
    void appendAnalyzerIssue(std::string_view code, std::string_view message, std::string_view detail) override;

    // "path=" and the input path, then "; " and the detail when there is one.
    [[nodiscard]] std::string detailText(std::string_view detail) const;

private:
    analysis::StreamAnalysis& document_;
    std::string inputPathUtf8_;
    std::set<std::string, std::less<>> reportedCodes_;
    std::uint64_t issueCounter_ = 0;
};

// Findings held back in the order they came, to be handed on later as if they had come then:
// those of a picture whose blocks are made beside other pictures', which go to the document in
// picture order.
class HeldAnalyzerIssues final : public AnalyzerIssueSink {
public:
    using AnalyzerIssueSink::appendAnalyzerIssue;
    void appendAnalyzerIssue(std::string_view code, std::string_view message, std::string_view detail) override;

    [[nodiscard]] bool empty() const noexcept { return held_.empty(); }
    void handTo(AnalyzerIssueSink& issues) const;

private:
    struct Held {
        std::string code;
        std::string message;
        std::string detail;
    };
    std::vector<Held> held_;
};

}  // namespace vexilo::analyzer
