/*
 * Links a document's picture ids to the snapshot's decoded pictures and to the document's picture
 * summaries. The constructor builds every map once, and the lookups only read them afterwards.
 * When the document is the snapshot's own picture analysis, its ids are taken as the project's
 * picture ids. Otherwise each summary is matched to a decoded picture through its display index.
 * `pictures_` refers to the snapshot's vector, so the snapshot must outlive this object.
 */
#include "DocumentPictures.h"

#include "vexilo/ai/AiEvidenceSections.h"

#include "EvidenceFill.h"

namespace vexilo::ai {

DocumentPictures::DocumentPictures(const AiEvidenceSnapshot& snapshot, const analysis::StreamAnalysis& document)
    : pictures_(snapshot.pictures), namesProjectPictures_(&document == snapshot.pictureAnalysis.get())
{
    for (const analysis::PictureAnalysisSummary& summary : document.pictures) {
        if (summary.pictureId) {
            // `try_emplace` keeps the first summary when two summaries share an id.
            summaryOfDocumentId_.try_emplace(*summary.pictureId, &summary);
        }
    }
    // Records both directions of a link, and each map keeps its first entry. A second document id
    // at the same position still maps forward, but the reverse map keeps the first id.
    const auto link = [this](std::uint64_t documentId, std::size_t position) {
        pictureOfDocumentId_.try_emplace(documentId, position);
        documentIdOfPicture_.try_emplace(pictures_[position].id, documentId);
    };
    if (namesProjectPictures_) {
        for (std::size_t position = 0; position < pictures_.size(); ++position) {
            // Negative project ids are skipped because they cannot stand for an unsigned document
            // id.
            if (pictures_[position].id >= 0) {
                link(static_cast<std::uint64_t>(pictures_[position].id), position);
            }
        }
        return;
    }
    std::unordered_map<std::int64_t, std::size_t> pictureAtDisplayIndex;
    for (std::size_t position = 0; position < pictures_.size(); ++position) {
        // When two decoded pictures share a display index, the first one wins.
        pictureAtDisplayIndex.try_emplace(pictures_[position].displayIndex, position);
    }
    for (const analysis::PictureAnalysisSummary& summary : document.pictures) {
        // A summary needs both an id and a display index to be matched.
        if (!summary.pictureId || !summary.displayIndex) {
            continue;
        }
        if (const auto found = pictureAtDisplayIndex.find(*summary.displayIndex); found != pictureAtDisplayIndex.end()) {
            link(*summary.pictureId, found->second);
        }
    }
}

const domain::PictureInfo* DocumentPictures::decodedPicture(std::uint64_t documentId) const
{
    const auto found = pictureOfDocumentId_.find(documentId);
    return found == pictureOfDocumentId_.end() ? nullptr : &pictures_[found->second];
}

std::optional<std::uint64_t> DocumentPictures::documentIdOf(const domain::PictureInfo& picture) const
{
    const auto found = documentIdOfPicture_.find(picture.id);
    return found == documentIdOfPicture_.end() ? std::nullopt : std::optional(found->second);
}

const analysis::PictureAnalysisSummary* DocumentPictures::summaryOf(const domain::PictureInfo& picture) const
{
    const std::optional<std::uint64_t> documentId = documentIdOf(picture);
    // Goes from picture to document id, then from document id to summary.
    return documentId ? summaryOfDocumentId(*documentId) : nullptr;
}

QString DocumentPictures::undecodedPictureEvidence(std::uint64_t documentId) const
{
    // The project's own picture ids stand for themselves; the analyzer's are not shown, as no
    // other view names a picture by them.
    if (namesProjectPictures_) {
        return fillEvidenceLine("picture_id=%1", QString::number(documentId));
    }
    // When `summary` is null, both fields are formatted from `nullopt`.
    const analysis::PictureAnalysisSummary* summary = summaryOfDocumentId(documentId);
    return fillEvidenceLine("no decoded picture: decode=%1 poc=%2",
                            formatOptionalCount(summary ? summary->decodeIndex : std::nullopt),
                            formatOptionalCount(summary ? summary->poc : std::nullopt));
}

const analysis::PictureAnalysisSummary* DocumentPictures::summaryOfDocumentId(std::uint64_t documentId) const
{
    const auto found = summaryOfDocumentId_.find(documentId);
    return found == summaryOfDocumentId_.end() ? nullptr : found->second;
}

}  // namespace vexilo::ai
