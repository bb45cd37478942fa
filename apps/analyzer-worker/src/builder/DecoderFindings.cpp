/*
 * Turns what FFmpeg reported during decoding into issue records appended to a stream document's
 * error list. Hash mismatches are tied to pictures by display index. Unimplemented-tool messages
 * become errors, or cautions when a count of hash-confirmed pictures is given. Passed-over tracks
 * become cautions. Each function only appends, and the stable ids come from the document id plus a
 * position or a stream index.
 */
#include "builder/DecoderFindings.h"

#include "builder/AnalyzerIssues.h"
#include "builder/BuilderCodes.h"
#include "builder/StableIdDerivation.h"

#include <unordered_map>

namespace vexilo::analyzer {

namespace codes = builder_codes;

void recordPictureHashMismatches(analysis::StreamAnalysis& document, std::span<const PictureHashMismatch> mismatches)
{
    // Returns before building the display-index map when there is nothing to match.
    if (mismatches.empty()) {
        return;
    }
    std::unordered_map<std::int64_t, std::size_t> pictureByDisplayIndex;
    for (std::size_t i = 0; i < document.pictures.size(); ++i) {
        if (document.pictures[i].displayIndex) {
            // try_emplace keeps the first picture with a given displayIndex. Pictures without one
            // can never receive a mismatch.
            pictureByDisplayIndex.try_emplace(*document.pictures[i].displayIndex, i);
        }
    }
    for (const PictureHashMismatch& mismatch : mismatches) {
        const auto found = pictureByDisplayIndex.find(static_cast<std::int64_t>(mismatch.displayIndex));
        // A mismatch whose display index matches no picture is skipped, with no record of its own.
        if (found == pictureByDisplayIndex.end()) {
            continue;
        }
        document.errors.push_back(pictureIssueRecord(document.id, document.pictures[found->second],
                                                     ObjectKind::PictureHashMismatchIssue, codes::kPictureHashMismatch,
                                                     codes::kPictureHashMismatchMessage, mismatch.facts));
    }
}

void recordUnimplementedDecoderTools(analysis::StreamAnalysis& document, std::span<const std::string> messages,
                                     std::optional<std::uint64_t> picturesConfirmedByHash)
{
    // Ids are numbered by message position (0, 1, 2, …) within the error and caution paths alike,
    // so the same messages in the same order give the same ids.
    std::uint64_t index = 0;
    for (const std::string& message : messages) {
        const analysis::StableId id = deriveStableId(document.id, ObjectKind::UnimplementedDecoderToolIssue, index++);
        // Only an absent count gives an error. A present count, even 0, gives a caution with that
        // count in the detail.
        if (!picturesConfirmedByHash) {
            document.errors.push_back(analyzerErrorRecord(document.id, id, codes::kDecoderToolUnimplemented,
                                                          codes::kDecoderToolUnimplementedMessage,
                                                          codes::kFfmpegDetail + message));
            continue;
        }
        document.errors.push_back(analyzerCautionRecord(
            document.id, id, codes::kDecoderToolUnimplemented, codes::kDecoderToolUnimplementedConfirmedMessage,
            codes::kFfmpegDetail + message + codes::kPicturesConfirmedByHashDetail +
                std::to_string(*picturesConfirmedByHash)));
    }
}

void recordPassedOverTracks(analysis::StreamAnalysis& document, std::span<const ffmpeg::PassedOverTrack> tracks)
{
    for (const ffmpeg::PassedOverTrack& track : tracks) {
        // The id comes from the track's stream index rather than its position in the span.
        const analysis::StableId id = deriveStableId(document.id, ObjectKind::PassedOverTrackIssue,
                                                     static_cast<std::uint64_t>(track.streamIndex));
        document.errors.push_back(analyzerCautionRecord(
            document.id, id, codes::kTrackPassedOver, codes::kTrackPassedOverMessage,
            "streamIndex=" + std::to_string(track.streamIndex) +
                "; openedStreamIndex=" + std::to_string(track.openedStreamIndex) + "; reason=" + track.reason));
    }
}

}  // namespace vexilo::analyzer
