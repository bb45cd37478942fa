#pragma once

#include "builder/AccessUnits.h"
#include "builder/AnalyzerIssues.h"
#include "builder/SeiHrdPayloadFields.h"
#include "builder/StableIdDerivation.h"
#include "builder/StreamAnalysisBuilder.h"
#include "observer/ObserverEventRecord.h"
#include "vexilo/analysis/StableIdTable.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexilo::analyzer {

using analysis::StableIdSet;
using analysis::StableIdTable;

// How far the CTUs of the document's pictures reach, in luma samples.
struct CtuExtent {
    std::uint64_t maxRight = 0;
    std::uint64_t maxBottom = 0;

    void take(const std::vector<analysis::CtuInfo>& ctus);
};

// The CTUs a picture's document holds, and how many of them were read whole: the rest are those
// whose syntax damage broke off.
struct CtuTally {
    std::uint64_t held = 0;
    std::uint64_t parsed = 0;
};

[[nodiscard]] CtuTally ctuTallyOf(const std::vector<analysis::CtuInfo>& ctus) noexcept;

// One run of the document builder: the document under construction and the indexes
// that link events to the records made from earlier events. Handlers return false
// after recording a fatal error.
class DocumentBuilder {
public:
    DocumentBuilder(const std::filesystem::path& inputPath, const std::string& sourceFingerprint,
                    const DecoderContextInfo& context, const ObserverEventCollector& collector);

    // The whole document, blocks and all.
    [[nodiscard]] StreamAnalysisBuildResult build();

    // The stream-level document without any block: every picture's summary counts the blocks
    // it kept and is marked as the whole document would mark it. The document stays here, so
    // that each picture's blocks can be made after it; nothing on failure.
    [[nodiscard]] std::optional<StreamAnalysisBuildError> buildStreamLevel();
    [[nodiscard]] analysis::StreamAnalysis& document() noexcept { return document_; }
    // Adds the blocks of the index-th picture of the stream-level document to `picture` (its
    // document split from the stream-level one), pruned as the whole document would prune
    // them; the stream-level summary follows what is left. Pictures may be made on several
    // threads at once, each picture on one; their issues wait for handOverPictureIssues.
    void addPictureBlocks(std::size_t pictureIndex, analysis::StreamAnalysis& picture);
    // Once every picture's blocks are made: the issues they raised go to the stream in picture
    // order, as if the pictures had been made one after another.
    void handOverPictureIssues();

private:
    struct CurrentNal {
        analysis::StableId id;
        std::uint32_t nalUnitType = 0;
    };
    struct SliceEntry {
        std::size_t position = 0;
        analysis::StableId id;
    };
    // What the SPS a picture's first slice names says of the picture: the CTB grid it is coded
    // on and its luma sample depth.
    struct PictureFormat {
        std::uint32_t log2CtbSize = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t bitDepth = 0;
    };

    struct LastSlice {
        std::uint64_t identity = 0;
        const SliceEntry* entry = nullptr;
    };
    struct DerivationCache {
        analysis::StableId parent;
        std::uint64_t key = 0;
        analysis::StableId id;
    };
    // Where block records go and what consecutive blocks share: the whole document's, or one
    // picture's, made on the thread that makes that picture.
    struct BlockScope {
        analysis::StreamAnalysis* document = nullptr;
        // The one picture the blocks may belong to; 0 in the whole document, where any may be named.
        std::uint64_t pictureIdentity = 0;
        AnalyzerIssueSink* issues = nullptr;
        DerivationCache lastCtu;
        DerivationCache lastCu;
        LastSlice lastSlice;
    };

    static constexpr std::size_t kReservedKinds = VEXILO_OBSERVER_EVENT_KIND_COUNT + 1;

    // Stream root and picture summaries.
    void fillRoot();
    bool indexPictures();
    // The passes both builds begin with; false when an event ends the build.
    bool buildFromEvents();
    // False when an event ends the build (`fatal_` says why).
    bool handleEveryEvent();
    bool handleStreamEvents();
    void reserveForEvents(const std::array<std::size_t, kReservedKinds>& kindCounts);

    // Main pass, one handler per event kind.
    bool handleEvent(const ObserverEventRecord& record);
    bool handleNalUnit(const ObserverEventRecord& record);
    bool handleParameterSet(const ObserverEventRecord& record);
    bool handleVpsLayerSet(const ObserverEventRecord& record);
    bool handleSeiMessage(const ObserverEventRecord& record);
    bool handleSlice(const ObserverEventRecord& record);
    bool handleShortTermRps(const ObserverEventRecord& record);
    bool handleLongTermRps(const ObserverEventRecord& record);
    bool handleReferenceList(const ObserverEventRecord& record);
    bool handleDpbEntry(const ObserverEventRecord& record);
    bool handleReferenceState(const ObserverEventRecord& record);
    bool handlePictureOutput(const ObserverEventRecord& record);
    bool handlePictureLifecycleUpdate(const ObserverEventRecord& record);
    void handleSyntaxDiagnostic(const ObserverEventRecord& record);
    [[nodiscard]] const analysis::NalUnitInfo* nalUnitOfDiagnostic(std::uint64_t nalIdentity) const;
    // Block handlers read only what the stream-level build left, so that pictures can be made
    // side by side; in the whole document they also look its pictures up.
    void handleBlock(const ObserverEventRecord& record, BlockScope& scope);
    void handleCtu(const ObserverEventRecord& record, BlockScope& scope);
    void handleCu(const ObserverEventRecord& record, BlockScope& scope);
    void handlePu(const ObserverEventRecord& record, BlockScope& scope);
    void handleTu(const ObserverEventRecord& record, BlockScope& scope);

    // Post-passes.
    void linkSlicesToPictures();
    void addConfigurationRecordParameterSets();
    void widenToCtuExtent(const CtuExtent& extent);
    void noteLargestSpsPicture();
    // True when blocks were dropped.
    bool pruneInconsistentBlocks(analysis::StreamAnalysis& document, AnalyzerIssueSink& issues) const;
    void surveyPictureCtus(CtuExtent& extent, std::vector<CtuTally>& pictureCtus);
    // Has the collector read back the CTUs of the pictures after this one while this one is surveyed.
    void readCtusOfNextPicturesAhead(std::size_t pictureIndex) const;
    void takeKeptBlockCounts();
    void recordPartialCollection();
    void markPicturesWithLostBlocks();
    [[nodiscard]] std::vector<CtuTally> ctusOfDocumentPictures() const;
    void markPicturesNotCoveredBySlices(const std::vector<CtuTally>& pictureCtus);
    void markPicturesWithMissingReferences();
    void markPicturesOfRefusedSlices();
    void forgetPocsOfUnreadPictures();
    // Parameter sets and slices name the format of each picture as they come.
    void noteParameterSetFormat(const VexiloObserverParameterSetEvent& event);
    // The same for what the SPS say of the HRD SEI, and the fields of an SEI message.
    void noteSeiHrdContext(const VexiloObserverParameterSetEvent& event);
    void appendSeiFields(const ObserverEventRecord& record, analysis::SeiMessageInfo& sei);
    void appendHrdSeiFields(std::uint32_t payloadType, std::span<const std::uint8_t> payload,
                            const SeiHrdContext* activeSps, analysis::SeiMessageInfo& sei) const;
    void takeActiveSpsOfSlice(std::optional<std::uint16_t> ppsId);
    // Gives the waiting messages their fields, under the SPS taken last (none at the end).
    void appendPendingHrdSeiFields();
    void notePictureFormat(std::uint64_t pictureIdentity, std::optional<std::uint16_t> ppsId);
    void takePicturesOwnSampleDepths();
    [[nodiscard]] analysis::AnalysisErrorInfo partialCollectionIssue(const analysis::StableId& id,
                                                                    std::string detail) const;

    // Helpers shared by the handlers.
    bool fail(std::string_view code, std::string_view message);
    // False (and one issue) when the identity is already taken: the first object wins.
    bool claimIdentity(const analysis::StableId& id, std::string_view collection);
    [[nodiscard]] analysis::StableId claimNalUnitIdentity(std::uint64_t key);
    void makeCurrentNal(const analysis::StableId& id, std::uint32_t nalUnitType);
    std::uint64_t nextChildOfCurrentNal();
    void ensureSyntheticNal(std::uint64_t key, std::uint32_t nalUnitType, std::uint64_t contentHash);
    const SliceEntry* sliceOf(std::uint64_t sliceIdentity) { return sliceOf(sliceIdentity, lastSlice_); }
    const SliceEntry* sliceOf(std::uint64_t sliceIdentity, LastSlice& last) const;
    analysis::PictureAnalysisSummary* pictureOf(std::uint64_t pictureIdentity);
    // The summary block records count into: the stream's, or the one picture's of the
    // document they go into.
    analysis::PictureAnalysisSummary* blockPictureOf(std::uint64_t pictureIdentity, BlockScope& scope);
    analysis::StableId pictureIdOf(std::uint64_t pictureIdentity) const;
    // Consecutive block events share their CTU and CU; the last derivation is kept.
    static analysis::StableId ctuIdOf(const analysis::StableId& pictureId, std::uint32_t ctuAddress, BlockScope& scope);
    static analysis::StableId cuIdOf(const analysis::StableId& ctuId, std::uint64_t cuIdentity, BlockScope& scope);
    static analysis::StableId derivedOnce(DerivationCache& last, const analysis::StableId& parent, ObjectKind kind,
                                          std::uint64_t key);
    std::optional<analysis::StableId> referenceEntryIdOf(const SliceEntry* slice, std::uint32_t list,
                                                         std::int32_t referenceIndex) const;

    const std::filesystem::path& inputPath_;
    const std::string& sourceFingerprint_;
    const DecoderContextInfo& context_;
    const ObserverEventCollector& collector_;

    analysis::StreamAnalysis document_;
    // Set by buildStreamLevel: the stream-level document holds no block.
    bool blocksPerPicture_ = false;
    std::optional<analysis::BlockRect> largestSpsPicture_;
    AnalyzerIssues issues_;
    BlockScope wholeDocumentBlocks_{&document_, 0, &issues_, {}, {}, {}};
    // The issues of pictures made beside each other, by picture index, until they are handed over.
    std::mutex pictureIssuesMutex_;
    std::map<std::size_t, HeldAnalyzerIssues> pictureIssues_;
    std::optional<StreamAnalysisBuildError> fatal_;

    std::unordered_map<std::uint64_t, std::size_t> picturesByIdentity_;
    std::unordered_map<std::int64_t, std::size_t> picturesByDisplayIndex_;
    std::unordered_map<std::uint64_t, analysis::StableId> nalByIdentity_;
    // The NAL units that begin a packet of the stream, each the start of an access unit.
    NalUnitIds packetStarts_;
    // How often each NAL unit key that came more than once has been repeated.
    std::unordered_map<std::uint64_t, std::uint64_t> nalUnitKeyRepeats_;
    std::unordered_map<std::uint64_t, SliceEntry> slicesByIdentity_;
    StableIdTable<std::uint64_t> childCounters_;
    StableIdSet usedIds_;
    std::optional<CurrentNal> currentNal_;

    std::uint64_t syntaxDiagnosticCount_ = 0;
    // A refused slice segment and the error that says so, positions in their collections.
    struct RefusedSlice {
        std::size_t errorPosition = 0;
        std::size_t nalPosition = 0;
    };
    std::vector<RefusedSlice> refusedSlices_;
    // Entries of an unordered_map keep their address while others are added.
    LastSlice lastSlice_;
    std::uint64_t lastPictureIdentity_ = 0;
    std::size_t lastPicturePosition_ = 0;
    std::unordered_map<std::uint32_t, PictureFormat> spsFormats_;
    std::unordered_map<std::uint32_t, std::uint32_t> spsIdOfPps_;
    std::unordered_map<std::uint64_t, PictureFormat> pictureFormats_;
    // An SEI message whose fields wait for the SPS of its picture: its place and its payload.
    struct PendingHrdSei {
        std::size_t position = 0;
        std::uint32_t payloadType = 0;
        std::array<std::uint8_t, kSeiPayloadCopyLimit> payloadBytes{};
        std::uint32_t payloadSize = 0;
    };
    std::unordered_map<std::uint32_t, SeiHrdContext> seiHrdContexts_;
    std::optional<SeiHrdContext> activeSpsHrd_;
    std::vector<PendingHrdSei> pendingHrdSei_;
};

}  // namespace vexilo::analyzer
