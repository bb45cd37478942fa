/*
 * Turns one snapshot of the main window's state into the evidence text. build() writes the header,
 * decoded-stream and stream-analysis sections defined here, then calls the section functions
 * declared in AiEvidenceSections in a fixed order, joins all lines with newlines, and cuts the
 * result to the snapshot's character limit. The selected-picture section is given the picture's
 * own analysis document when there is one, otherwise the stream document. The frame-size section
 * prefers the stream document. Each function only appends lines, so the order of calls is the
 * order of sections in the text.
 */
#include "vexilo/ai/AiEvidencePackBuilder.h"

#include "vexilo/ai/AiEvidenceSections.h"
#include "vexilo/analysis/records/PictureBlockTotals.h"
#include "vexilo/media/PathText.h"
#include "vexilo/media/SampleFormatText.h"

#include "EvidenceFill.h"

#include <QStringList>

namespace vexilo::ai {

namespace {

// Starts with a newline so it sits on its own line. Its length comes out of the character budget,
// not on top of it.
constexpr auto kTruncationMarker = "\n[truncated: evidence exceeded configured context limit]";

// A status that is empty or only whitespace is shown as "N/A".
void appendHeader(QStringList& lines, const QString& statusText)
{
    const QString status = statusText.trimmed();
    lines.append(QStringLiteral("Vexilo AI Evidence Pack v1"));
    lines.append(QStringLiteral("status: ") + (status.isEmpty() ? QStringLiteral("N/A") : status));
    lines.append(QStringLiteral("data policy: no decoded pixels or source bitstream bytes are included"));
}

// The picture count and type distribution are always written, even when streamInfo is absent,
// because they come from the snapshot's picture table.
void appendDecodedStream(QStringList& lines, const AiEvidenceSnapshot& snapshot)
{
    lines.append(QStringLiteral("[decoded stream]"));
    if (const auto& info = snapshot.streamInfo) {
        lines.append(QStringLiteral("source file: ") + formatEvidenceFileName(media::pathToQString(info->sourcePath)));
        lines.append(QStringLiteral("codec: ") + QString::fromStdString(info->codecName));
        lines.append(fillEvidenceLine("resolution: %1 x %2", QString::number(info->width), QString::number(info->height)));
        lines.append(QStringLiteral("bit depth: ") + QString::number(info->bitDepth));
        lines.append(QStringLiteral("pixel format: ") +
                     media::pixelFormatText(info->pixelFormatName, info->colourRange));
        // A negative frameCount is treated as the container giving no count.
        lines.append(QStringLiteral("container picture count: ") +
                     (info->frameCount >= 0 ? QString::number(info->frameCount)
                                            : QStringLiteral("none read from the container")));
    } else {
        lines.append(QStringLiteral("stream: unavailable"));
    }
    lines.append(QStringLiteral("decoded pictures: ") + QString::number(snapshot.pictures.size()));
    appendPictureTypeDistribution(lines, snapshot.pictures);
}

QString collectionSize(std::size_t size)
{
    return QString::number(size);
}

// Blocks live in the pictures' own documents, so the stream's document knows them only as the
// counts its summaries keep of the pictures whose blocks were analysed; they are summed over
// those pictures, as the statistics say, with CUs and TUs the units H.265 defines.
void appendKnownBlocks(QStringList& lines, const analysis::StreamAnalysis& document)
{
    const analysis::PictureBlockTotals blocks = analysis::pictureBlockTotals(document.pictures);
    lines.append(fillEvidenceLine("pictures with known blocks: %1 of %2", QString::number(blocks.picturesWithBlocks),
                                  collectionSize(document.pictures.size())));
    if (blocks.picturesWithBlocks == 0) {
        lines.append(QStringLiteral("blocks in pictures with known blocks: unavailable"));
        return;
    }
    // CU and TU totals are optional and print as "N/A" when absent, while CTU and PU totals are
    // always numbers.
    lines.append(fillEvidenceLine("blocks in pictures with known blocks: CTUs=%1 CUs=%2 PUs=%3 TUs=%4",
                                  QString::number(blocks.ctus), formatOptionalCount(blocks.cus),
                                  QString::number(blocks.pus), formatOptionalCount(blocks.tus)));
}

// The errors are those the window counts and marks, not the document's records: a picture's own
// come with its document, and notes of blocks left for want of memory are none.
void appendStreamAnalysis(QStringList& lines, const AiEvidenceSnapshot& snapshot)
{
    const std::shared_ptr<const analysis::StreamAnalysis>& document = snapshot.streamAnalysis;
    lines.append(QStringLiteral("[stream analysis]"));
    // Without a document the error list appears only when there are errors, so "analysis errors:
    // none" is written only alongside a document.
    if (!document) {
        lines.append(QStringLiteral("stream analysis: unavailable"));
        if (!snapshot.analysisErrors.empty()) {
            appendAnalysisErrors(lines, snapshot);
        }
        return;
    }
    lines.append(fillEvidenceLine("schema_version=%1 minimum_reader_version=%2", QString::number(document->schemaVersion),
                      QString::number(document->minimumReaderVersion)));
    // Rebuilds the document's bit depth as an optional uint32 so that one of the
    // formatOptionalCount overloads takes it.
    const std::optional<std::uint32_t> bitDepth =
        document->bitDepth ? std::optional<std::uint32_t>(*document->bitDepth) : std::nullopt;
    lines.append(fillEvidenceLine("analysis dimensions: %1 x %2 bit_depth=%3", formatOptionalCount(document->width),
                      formatOptionalCount(document->height), formatOptionalCount(bitDepth)));
    lines.append(fillEvidenceLine("NALs=%1 parameter_sets=%2 SEI=%3 slices=%4 pictures=%5 errors=%6",
                                  collectionSize(document->nalUnits.size()),
                                  collectionSize(document->parameterSets.size()),
                                  collectionSize(document->seiMessages.size()), collectionSize(document->slices.size()),
                                  collectionSize(document->pictures.size()),
                                  collectionSize(snapshot.analysisErrors.size())));
    appendKnownBlocks(lines, *document);
    appendAnalysisErrors(lines, snapshot);
}

// Returns the preferred document if present, else the fallback; null if both are null.
const analysis::StreamAnalysis* firstPresent(const std::shared_ptr<const analysis::StreamAnalysis>& preferred,
                                             const std::shared_ptr<const analysis::StreamAnalysis>& fallback)
{
    return preferred ? preferred.get() : fallback.get();
}

void appendReferenceYuv(QStringList& lines, const std::optional<domain::ReferenceYuvSource>& reference)
{
    lines.append(QStringLiteral("[reference YUV]"));
    lines.append(reference ? formatReferenceYuvEvidence(*reference) : QStringLiteral("reference YUV: unavailable"));
}

}  // namespace

// Takes the snapshot by value and moves it in. The shared_ptr members keep the documents alive for
// as long as the builder exists.
AiEvidencePackBuilder::AiEvidencePackBuilder(AiEvidenceSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

QString AiEvidencePackBuilder::build() const
{
    QStringList lines;
    appendHeader(lines, snapshot_.statusText);
    appendDecodedStream(lines, snapshot_);
    appendStreamAnalysis(lines, snapshot_);
    // The picture's own document is tried first here; the next call reverses the preference so
    // byte sizes come from the whole stream when it is loaded.
    appendSelectedPictureEvidence(lines, snapshot_, firstPresent(snapshot_.pictureAnalysis, snapshot_.streamAnalysis));
    appendFrameSizeEvidence(lines, snapshot_, firstPresent(snapshot_.streamAnalysis, snapshot_.pictureAnalysis));
    appendReferenceYuv(lines, snapshot_.referenceYuv);
    appendQualityDropEvidence(lines, snapshot_);
    appendAbQualityEvidence(lines, snapshot_);
    return limitEvidenceText(lines.join(QLatin1Char('\n')), snapshot_.contextCharacterLimit);
}

// Text within the limit, or any text when the limit is 0, is returned unchanged. Otherwise the
// text is cut so the kept prefix plus the 56-character marker fit the limit. For example, limit
// 100 keeps 44 characters and appends the marker, for 100 in total.
QString limitEvidenceText(const QString& text, std::uint64_t limit)
{
    const auto length = static_cast<std::uint64_t>(text.size());
    if (limit == 0 || length <= limit) {
        return text;
    }
    const QLatin1String marker(kTruncationMarker);
    const auto markerLength = static_cast<std::uint64_t>(marker.size());
    auto keep = static_cast<qsizetype>(limit > markerLength ? limit - markerLength : limit);
    // A cut between the two halves of a surrogate pair would leave half a character.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate()) {
        --keep;
    }
    return text.left(keep) + marker;
}

}  // namespace vexilo::ai
