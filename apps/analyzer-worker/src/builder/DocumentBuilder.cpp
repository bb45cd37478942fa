/*
 * Builds the stream analysis document from the events an ObserverEventCollector holds, together
 * with the size, profile, sample depth and extradata taken from the FFmpeg decoder context. A
 * DocumentBuilder runs in fixed order: fillRoot derives the root identity, indexPictures makes a
 * summary for each output picture and counts the events of each kind to reserve room, a main pass
 * hands each event to its handler, and post-passes link, prune and mark what the events made.
 * build makes one document holding every block. buildStreamLevel makes one without blocks, whose
 * pictures get their blocks later through addPictureBlocks, possibly on several threads, with
 * their issues merged by handOverPictureIssues. Every record's identity is derived from its
 * parent's and claimed in usedIds_ so that no two records share one.
 */
#include "builder/DocumentBuilder.h"

#include "builder/AccessUnits.h"
#include "builder/BuilderCodes.h"
#include "builder/BuilderValues.h"
#include "collector/ObserverEventCollector.h"
#include "vexilo/analysis/DocumentId.h"
#include "vexilo/analysis/HugePages.h"

#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace vexilo::analyzer {
namespace {

namespace codes = builder_codes;

// NAL units placed by their ordinal get keys of their own, apart from byte offsets
// and from the keys of the units made for extradata parameter sets and SEI.
constexpr std::uint64_t kOrdinalKeyTag = 0xB000000000000000ULL;
// The tag sets bits above any non-negative int64 byte offset, so a tagged key never equals an
// offset; the mask drops ordinal bits that would reach the tag, e.g. ordinal 5 gives
// 0xB000000000000005.
constexpr std::uint64_t kOrdinalKeyMask = 0x0FFFFFFFFFFFFFFFULL;

constexpr std::uint32_t kPrefixSeiNalUnitType = 39;
constexpr std::uint32_t kSuffixSeiNalUnitType = 40;
// Upper bounds for the NAL header fields; values past them are not taken as the field's value.
constexpr std::uint8_t kMaxNalUnitType = 63;
constexpr std::uint8_t kMaxLayerId = 63;
constexpr std::uint8_t kMaxTemporalId = 6;
// Only these two lengths are taken as start codes; anything else leaves the length empty.
constexpr std::uint8_t kShortStartCodeLength = 3;
constexpr std::uint8_t kLongStartCodeLength = 4;

// Keeps the low 8 bits only, so 0x141 becomes 0x41 (65) before it is checked against its bound.
std::uint8_t lowByte(std::uint32_t value) noexcept
{
    return static_cast<std::uint8_t>(value & 0xFFu);
}

// 3 and 4 are returned as they are; 0, 5 or any other value gives nullopt.
std::optional<std::uint8_t> startCodeLengthOf(std::uint32_t value) noexcept
{
    return value == kShortStartCodeLength || value == kLongStartCodeLength
               ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(value))
               : std::nullopt;
}

// The key a NAL unit's identity is derived from: its byte offset when it has one, otherwise its
// ordinal in the tagged range.
std::uint64_t nalUnitKey(const VexiloObserverNalUnitEvent& nal, std::uint64_t ordinal) noexcept
{
    // A known location with a negative offset counts as unlocated.
    if (nal.byteLocationKnown != 0 && nal.byteOffset >= 0) {
        return static_cast<std::uint64_t>(nal.byteOffset);
    }
    return kOrdinalKeyTag | (ordinal & kOrdinalKeyMask);
}

}  // namespace

// A null context gives a default DecoderContextInfo.
DecoderContextInfo decoderContextInfo(const AVCodecContext* context)
{
    DecoderContextInfo info;
    if (context == nullptr) {
        return info;
    }
    // The document's sizes are the coded picture's (pic_width/height_in_luma_samples): the
    // blocks of the picture documents are checked against them, and CTUs cover the coded
    // picture. `width`/`height` are the size after the conformance window's cropping; they
    // serve only when the decoder has not set the coded size.
    info.width = context->coded_width > 0 ? context->coded_width : context->width;
    info.height = context->coded_height > 0 ? context->coded_height : context->height;
    info.profile = context->profile;
    // An unknown pixel format yields no descriptor, and the luma depth then keeps its default.
    if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context->pix_fmt);
        descriptor != nullptr && descriptor->nb_components > 0) {
        info.lumaBitDepth = descriptor->comp[0].depth;
    }
    // The span points into the context's own buffer and owns nothing, so it is valid only while
    // the context and its extradata live.
    if (context->extradata != nullptr && context->extradata_size > 0) {
        info.extradata = std::span<const std::uint8_t>(context->extradata,
                                                       static_cast<std::size_t>(context->extradata_size));
    }
    return info;
}

// Every type below 32 is taken as a slice; types 36 to 38 and 41 and up all fall to Other.
analysis::NalUnitKind nalUnitCategory(std::uint32_t nalUnitType) noexcept
{
    using analysis::NalUnitKind;
    if (nalUnitType < 32) {
        return NalUnitKind::Slice;
    }
    switch (nalUnitType) {
    case 32: return NalUnitKind::Vps;
    case 33: return NalUnitKind::Sps;
    case 34: return NalUnitKind::Pps;
    case 35: return NalUnitKind::Aud;
    case 39: return NalUnitKind::PrefixSei;
    case 40: return NalUnitKind::SuffixSei;
    default: return NalUnitKind::Other;
    }
}

// Reads the context into a DecoderContextInfo first, so that the build itself never touches
// FFmpeg.
StreamAnalysisBuildResult buildStreamAnalysis(const std::filesystem::path& inputPath,
                                              const std::string& sourceFingerprint, const AVCodecContext* context,
                                              const ObserverEventCollector& collector)
{
    return buildStreamAnalysis(inputPath, sourceFingerprint, decoderContextInfo(context), collector);
}

StreamAnalysisBuildResult buildStreamAnalysis(const std::filesystem::path& inputPath,
                                              const std::string& sourceFingerprint, const DecoderContextInfo& context,
                                              const ObserverEventCollector& collector)
{
    // A builder serves one build: build moves its document out.
    DocumentBuilder builder(inputPath, sourceFingerprint, context, collector);
    return builder.build();
}

DocumentBuilder::DocumentBuilder(const std::filesystem::path& inputPath, const std::string& sourceFingerprint,
                                 const DecoderContextInfo& context, const ObserverEventCollector& collector)
    : inputPath_(inputPath),
      sourceFingerprint_(sourceFingerprint),
      context_(context),
      collector_(collector),
      issues_(document_, pathToUtf8Text(inputPath))
{
}

StreamAnalysisBuildResult DocumentBuilder::build()
{
    // fatal_ is set by fail before any handler returns false.
    if (!buildFromEvents()) {
        return *fatal_;
    }
    // Blocks that do not fit their picture must not widen the stream.
    pruneInconsistentBlocks(document_, issues_);
    // The extent is taken from the CTUs left after pruning, so dropped blocks cannot widen the
    // stream.
    CtuExtent extent;
    extent.take(document_.ctus);
    widenToCtuExtent(extent);
    recordPartialCollection();
    // Tallies come from the document's own CTUs here; the stream-level build surveys them per
    // picture instead.
    markPicturesNotCoveredBySlices(ctusOfDocumentPictures());
    markPicturesOfRefusedSlices();
    markPicturesWithMissingReferences();
    // The document is moved out; the builder must not be used for it afterwards.
    return std::move(document_);
}

std::optional<StreamAnalysisBuildError> DocumentBuilder::buildStreamLevel()
{
    // Must be set before buildFromEvents: it keeps block counts out of the reservations and makes
    // the main pass read only stream events.
    blocksPerPicture_ = true;
    if (!buildFromEvents()) {
        return fatal_;
    }
    CtuExtent extent;
    // One tally per picture, in the order of document_.pictures, filled by the survey in place of
    // the document's absent CTUs.
    std::vector<CtuTally> pictureCtus(document_.pictures.size());
    surveyPictureCtus(extent, pictureCtus);
    widenToCtuExtent(extent);
    // The summaries get the block counts each picture keeps, as the whole document would count
    // them after pruning.
    takeKeptBlockCounts();
    recordPartialCollection();
    markPicturesNotCoveredBySlices(pictureCtus);
    markPicturesOfRefusedSlices();
    markPicturesWithMissingReferences();
    return std::nullopt;
}

bool DocumentBuilder::buildFromEvents()
{
    // Must come first: picture identities are derived from the root identity, and the summaries
    // name it as their parent.
    fillRoot();
    if (!indexPictures()) {
        return false;
    }
    // In the stream-level build the blocks are left for addPictureBlocks.
    if (!(blocksPerPicture_ ? handleStreamEvents() : handleEveryEvent())) {
        return false;
    }
    // Messages no slice came after have no picture to take an SPS from.
    activeSpsHrd_.reset();
    appendPendingHrdSeiFields();
    // After the main pass, since a slice may name a picture whose events come later.
    linkSlicesToPictures();
    takePicturesOwnSampleDepths();
    forgetPocsOfUnreadPictures();
    linkNalUnitsToAccessUnits(document_, packetStarts_);
    addConfigurationRecordParameterSets();
    // Taken before the stream is widened, as the pruning of the whole document takes it.
    noteLargestSpsPicture();
    return true;
}

void DocumentBuilder::addPictureBlocks(std::size_t pictureIndex, analysis::StreamAnalysis& picture)
{
    analysis::PictureAnalysisSummary& summary = document_.pictures[pictureIndex];
    // A summary without a picture identity, or a picture document not holding exactly one summary,
    // gets no blocks.
    if (!summary.pictureId || picture.pictures.size() != 1) {
        return;
    }
    analysis::PictureAnalysisSummary& own = picture.pictures.front();
    // Counts start from zero, since the handlers add each block kept to this summary.
    analysis::clearBlockCounts(own);
    // Issues are held per call, so that threads making different pictures never write to issues_
    // at once.
    HeldAnalyzerIssues issues;
    // A non-zero picture identity keeps the handlers to this picture: blocks naming any other find
    // no summary.
    BlockScope scope{&picture, *summary.pictureId, &issues, {}, {}, {}};
    ObserverEventRecord record;
    collector_.forEachBlockOf(
        *summary.pictureId, [&](const ObserverEventRecord& block) { handleBlock(block, scope); }, record);
    const bool pruned = pruneInconsistentBlocks(picture, issues);
    // A picture that had blocks dropped and kept no CTU cannot be called complete.
    if (pruned && own.ctuCount.value_or(0) == 0 && own.completeness == analysis::PictureCompleteness::Complete) {
        own.completeness = analysis::PictureCompleteness::Partial;
    }
    // Each picture's summary is its maker's alone: no other picture's making reads it.
    summary = own;
    if (!issues.empty()) {
        const std::lock_guard lock(pictureIssuesMutex_);
        // Keyed by picture index, so that the hand-over follows picture order whatever order the
        // threads finish in.
        pictureIssues_.emplace(pictureIndex, std::move(issues));
    }
}

void DocumentBuilder::handOverPictureIssues()
{
    const std::lock_guard lock(pictureIssuesMutex_);
    // std::map iterates by ascending picture index, e.g. pictures 2, 0, 1 finishing in that order
    // still hand over as 0, 1, 2.
    for (const auto& [pictureIndex, issues] : pictureIssues_) {
        issues.handTo(issues_);
    }
    // Cleared so that a second call hands nothing over twice.
    pictureIssues_.clear();
}

bool DocumentBuilder::handleStreamEvents()
{
    ObserverEventRecord record;
    // Only the non-block events, at the positions the collector keeps for them.
    for (const std::uint64_t index : collector_.streamEventPositions()) {
        collector_.readEventAt(index, record);
        if (!handleEvent(record)) {
            return false;
        }
    }
    return true;
}

bool DocumentBuilder::handleEveryEvent()
{
    // The block collections are reserved at their final sizes and filled side by side; their
    // pages are made meanwhile.
    const analysis::PagesFaultedBeside blockPages(
        {analysis::unwrittenRoomOf(document_.ctus), analysis::unwrittenRoomOf(document_.cus),
         analysis::unwrittenRoomOf(document_.pus), analysis::unwrittenRoomOf(document_.tus),
         analysis::unwrittenRoomOf(document_.motionVectors)});
    const std::uint64_t eventCount = collector_.eventCount();
    ObserverEventRecord record;
    // Events are handled in the collector's order, blocks among the others; the first handler to
    // fail ends the pass.
    for (std::uint64_t index = 0; index < eventCount; ++index) {
        collector_.readEventAt(index, record);
        if (!handleEvent(record)) {
            return false;
        }
    }
    return true;
}

void DocumentBuilder::fillRoot()
{
    // The root identity depends on the fingerprint only, and every other identity is derived below
    // it.
    document_.id = documentIdFromFingerprint(sourceFingerprint_);
    document_.compactId = compactIdFromStableId(document_.id);
    document_.sourceFingerprint = sourceFingerprint_;
    document_.width = optionalDimension(context_.width);
    document_.height = optionalDimension(context_.height);
    document_.bitDepth = optionalBitDepth(context_.lumaBitDepth);
    // With no known depth, 0 is passed to profileOf.
    document_.profile = profileOf(context_.profile, document_.bitDepth.value_or(0));
    // The root identity is claimed so that no derived record can take it.
    usedIds_.insert(document_.id, {});
}

void DocumentBuilder::reserveForEvents(const std::array<std::size_t, kReservedKinds>& kindCounts)
{
    // Only these events make records with identities of their own; blocks, markers and
    // lifecycle updates do not, and a table sized for every event would be several times
    // larger than needed on a long stream.
    std::size_t identities = document_.pictures.size() + 1;
    // The first count is the summaries made by indexPictures plus the root.
    for (const std::uint32_t kind :
         {VEXILO_OBSERVER_EVENT_NAL_UNIT, VEXILO_OBSERVER_EVENT_VPS, VEXILO_OBSERVER_EVENT_SPS,
          VEXILO_OBSERVER_EVENT_PPS, VEXILO_OBSERVER_EVENT_SEI_MESSAGE, VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER,
          VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY, VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY,
          VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY, VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY}) {
        identities += kindCounts[kind];
    }
    // Sized for the identity-bearing events only, as the comment above gives the reason.
    usedIds_.reserve(identities);
    analysis::reserveOnHugePages(document_.ctus, kindCounts[VEXILO_OBSERVER_EVENT_CTU]);
    analysis::reserveOnHugePages(document_.cus, kindCounts[VEXILO_OBSERVER_EVENT_CU]);
    analysis::reserveOnHugePages(document_.pus, kindCounts[VEXILO_OBSERVER_EVENT_PU]);
    // The stream-level document holds no motion vectors, so none are reserved for it.
    analysis::reserveOnHugePages(document_.motionVectors, blocksPerPicture_ ? 0 : collector_.motionVectorCount());
    analysis::reserveOnHugePages(document_.tus, kindCounts[VEXILO_OBSERVER_EVENT_TU]);
    // Grown by doubling instead, a long stream's reference collections would be copied
    // again and again, hundreds of megabytes in all.
    document_.nalUnits.reserve(kindCounts[VEXILO_OBSERVER_EVENT_NAL_UNIT]);
    document_.parameterSets.reserve(kindCounts[VEXILO_OBSERVER_EVENT_VPS] + kindCounts[VEXILO_OBSERVER_EVENT_SPS] +
                                    kindCounts[VEXILO_OBSERVER_EVENT_PPS]);
    document_.seiMessages.reserve(kindCounts[VEXILO_OBSERVER_EVENT_SEI_MESSAGE]);
    document_.slices.reserve(kindCounts[VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER]);
    document_.shortTermReferencePictures.reserve(kindCounts[VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY]);
    document_.longTermReferencePictures.reserve(kindCounts[VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY]);
    document_.referencePictures.reserve(kindCounts[VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY]);
    document_.dpbSnapshotEntries.reserve(kindCounts[VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY]);
    // One index entry per slice header and per NAL unit event at most, so the indexes never rehash
    // while filled.
    slicesByIdentity_.reserve(kindCounts[VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER]);
    nalByIdentity_.reserve(kindCounts[VEXILO_OBSERVER_EVENT_NAL_UNIT]);
}

bool DocumentBuilder::indexPictures()
{
    std::array<std::size_t, kReservedKinds> kindCounts{};
    const std::array<std::uint64_t, 4>& blockCounts = collector_.blockEventCountsByKind();
    // Skipped in the stream-level build, which leaves the block counts at zero.
    for (std::size_t block = 0; block < blockCounts.size() && !blocksPerPicture_; ++block) {
        kindCounts[VEXILO_OBSERVER_EVENT_CTU + block] = blockCounts[block];
    }
    ObserverEventRecord record;
    // The millions of blocks are counted, not visited; of the other events only the pictures
    // put out are read whole.
    for (const std::uint64_t index : collector_.streamEventPositions()) {
        const std::uint32_t kind = collector_.eventKindAt(index);
        // Kinds past the array are not counted, so an unknown kind cannot index outside it.
        if (kind < kReservedKinds) {
            ++kindCounts[kind];
        }
        if (kind != VEXILO_OBSERVER_EVENT_PICTURE_OUTPUT) {
            continue;
        }
        collector_.readEventAt(index, record);
        // A zero identity or a negative display index is fatal: both are keys the later passes
        // look pictures up by.
        if (record.pictureIdentity == 0 || record.displayIndex < 0) {
            return fail(codes::kPictureIdentity, codes::kPictureIdentityMessage);
        }
        // A picture put out again keeps its first summary.
        if (picturesByIdentity_.contains(record.pictureIdentity)) {
            continue;
        }
        const VexiloObserverPictureOutputEvent& output = record.payload.pictureOutput;
        analysis::PictureAnalysisSummary picture;
        picture.id = pictureIdOf(record.pictureIdentity);
        picture.parentStreamAnalysisId = document_.id;
        picture.pictureId = record.pictureIdentity;
        picture.displayIndex = record.displayIndex;
        // A negative decode index means none is known.
        picture.decodeIndex = output.decodeIndex >= 0 ? std::optional<std::int64_t>(output.decodeIndex) : std::nullopt;
        picture.pts = optionalTimestamp(record.pts);
        picture.dts = optionalTimestamp(record.dts);
        picture.poc = output.poc;
        picture.pictureType = pictureTypeOf(record.pictureType);
        picture.width = optionalDimension(record.width);
        picture.height = optionalDimension(record.height);
        picture.bitDepth = document_.bitDepth;
        // Every summary begins as Partial; the passes after decide whether it stays so.
        picture.completeness = analysis::PictureCompleteness::Partial;
        usedIds_.insert(picture.id, {});
        // The position is the index the summary is about to take in document_.pictures; emplace
        // leaves an earlier picture with the same display index in place.
        picturesByIdentity_.emplace(record.pictureIdentity, document_.pictures.size());
        picturesByDisplayIndex_.emplace(record.displayIndex, document_.pictures.size());
        document_.pictures.push_back(std::move(picture));
    }
    // Run after the loop, when the picture count and every kind count are known.
    reserveForEvents(kindCounts);
    return true;
}

bool DocumentBuilder::handleEvent(const ObserverEventRecord& record)
{
    switch (record.kind) {
    case VEXILO_OBSERVER_EVENT_NAL_UNIT: return handleNalUnit(record);
    case VEXILO_OBSERVER_EVENT_VPS:
    case VEXILO_OBSERVER_EVENT_SPS:
    case VEXILO_OBSERVER_EVENT_PPS: return handleParameterSet(record);
    case VEXILO_OBSERVER_EVENT_VPS_LAYER_SET: return handleVpsLayerSet(record);
    case VEXILO_OBSERVER_EVENT_SEI_MESSAGE: return handleSeiMessage(record);
    case VEXILO_OBSERVER_EVENT_SLICE_SEGMENT_HEADER: return handleSlice(record);
    case VEXILO_OBSERVER_EVENT_SHORT_TERM_RPS_ENTRY: return handleShortTermRps(record);
    case VEXILO_OBSERVER_EVENT_LONG_TERM_RPS_ENTRY: return handleLongTermRps(record);
    case VEXILO_OBSERVER_EVENT_REFERENCE_LIST_ENTRY: return handleReferenceList(record);
    case VEXILO_OBSERVER_EVENT_DPB_SNAPSHOT_ENTRY: return handleDpbEntry(record);
    case VEXILO_OBSERVER_EVENT_REFERENCE_STATE_MARKER: return handleReferenceState(record);
    case VEXILO_OBSERVER_EVENT_PICTURE_OUTPUT: return handlePictureOutput(record);
    case VEXILO_OBSERVER_EVENT_PICTURE_LIFECYCLE_UPDATE: return handlePictureLifecycleUpdate(record);
    case VEXILO_OBSERVER_EVENT_CTU:
    case VEXILO_OBSERVER_EVENT_CU:
    case VEXILO_OBSERVER_EVENT_PU:
    // Blocks in the main pass go to the whole document's scope; block and diagnostic handlers
    // never end the build.
    case VEXILO_OBSERVER_EVENT_TU: handleBlock(record, wholeDocumentBlocks_); return true;
    case VEXILO_OBSERVER_EVENT_SYNTAX_DIAGNOSTIC: handleSyntaxDiagnostic(record); return true;
    // Unknown kinds are passed over.
    default: return true;
    }
}

bool DocumentBuilder::fail(std::string_view code, std::string_view message)
{
    // The error carries the issues recorded up to now as its detail; the false return lets callers
    // end with return fail(...).
    fatal_ = StreamAnalysisBuildError{std::string(code), std::string(message), issues_.detailText({}), 0};
    return false;
}

bool DocumentBuilder::claimIdentity(const analysis::StableId& id, std::string_view collection)
{
    // The first record with an identity wins; a later one is dropped after one issue naming its
    // collection.
    if (usedIds_.insert(id, {})) {
        return true;
    }
    issues_.appendAnalyzerIssue(codes::kDuplicateIdentity, codes::kDuplicateIdentityMessage,
                                std::string(codes::kCollectionDetail) + std::string(collection));
    return false;
}

void DocumentBuilder::makeCurrentNal(const analysis::StableId& id, std::uint32_t nalUnitType)
{
    // SEI messages that follow are parented to this NAL unit.
    currentNal_ = CurrentNal{id, nalUnitType};
}

std::uint64_t DocumentBuilder::nextChildOfCurrentNal()
{
    // A repeated NAL unit continues its counter, so that its children stay distinct.
    return childCounters_.at(currentNal_->id)++;
}

// Used when a message comes with no NAL unit of the stream around it; the same key gives the same
// record.
void DocumentBuilder::ensureSyntheticNal(std::uint64_t key, std::uint32_t nalUnitType, std::uint64_t contentHash)
{
    const analysis::StableId id = deriveStableId(document_.id, ObjectKind::NalUnit, key);
    // A repeated key adds no second record but still makes the existing one current.
    if (usedIds_.insert(id, {})) {
        analysis::NalUnitInfo nal;
        nal.id = id;
        nal.parentStreamAnalysisId = document_.id;
        nal.kind = nalUnitCategory(nalUnitType);
        nal.nalUnitType = static_cast<std::uint8_t>(nalUnitType);
        nal.contentHash = fnv1a64Fingerprint(contentHash);
        // It stands for no bytes of the file, so it has no span to rely on.
        nal.byteSpanReliable = false;
        document_.nalUnits.push_back(std::move(nal));
    }
    makeCurrentNal(id, nalUnitType);
}

// Taking the cache by reference lets each block scope keep its own, so threads do not share one.
const DocumentBuilder::SliceEntry* DocumentBuilder::sliceOf(std::uint64_t sliceIdentity, LastSlice& last) const
{
    // A slice's reference and DPB events, and its blocks, come one after another: most look-ups
    // repeat the last.
    if (sliceIdentity != 0 && sliceIdentity == last.identity) {
        return last.entry;
    }
    const auto found = slicesByIdentity_.find(sliceIdentity);
    if (found == slicesByIdentity_.end()) {
        return nullptr;
    }
    last = LastSlice{sliceIdentity, &found->second};
    return &found->second;
}

analysis::PictureAnalysisSummary* DocumentBuilder::pictureOf(std::uint64_t pictureIdentity)
{
    // The cache holds a position, not a pointer, so it stays valid if the pictures vector
    // reallocates.
    if (pictureIdentity != 0 && pictureIdentity == lastPictureIdentity_) {
        return &document_.pictures[lastPicturePosition_];
    }
    const auto found = picturesByIdentity_.find(pictureIdentity);
    if (found == picturesByIdentity_.end()) {
        return nullptr;
    }
    lastPictureIdentity_ = pictureIdentity;
    lastPicturePosition_ = found->second;
    return &document_.pictures[found->second];
}

analysis::PictureAnalysisSummary* DocumentBuilder::blockPictureOf(std::uint64_t pictureIdentity, BlockScope& scope)
{
    if (scope.pictureIdentity == 0) {
        return pictureOf(pictureIdentity);
    }
    // In a picture's own document the one summary is at the front; any other identity yields null.
    return pictureIdentity == scope.pictureIdentity ? &scope.document->pictures.front() : nullptr;
}

analysis::StableId DocumentBuilder::pictureIdOf(std::uint64_t pictureIdentity) const
{
    return deriveStableId(document_.id, ObjectKind::PictureSummary, pictureIdentity);
}

analysis::StableId DocumentBuilder::derivedOnce(DerivationCache& last, const analysis::StableId& parent,
                                                ObjectKind kind, std::uint64_t key)
{
    // Derived again only when the parent or key changes, e.g. every CU of one CTU reuses the CTU's
    // identity.
    if (last.id.isNull() || last.parent != parent || last.key != key) {
        last = DerivationCache{parent, key, deriveStableId(parent, kind, key)};
    }
    return last.id;
}

analysis::StableId DocumentBuilder::ctuIdOf(const analysis::StableId& pictureId, std::uint32_t ctuAddress,
                                            BlockScope& scope)
{
    return derivedOnce(scope.lastCtu, pictureId, ObjectKind::Ctu, ctuAddress);
}

analysis::StableId DocumentBuilder::cuIdOf(const analysis::StableId& ctuId, std::uint64_t cuIdentity,
                                           BlockScope& scope)
{
    return derivedOnce(scope.lastCu, ctuId, ObjectKind::Cu, cuIdentity);
}

std::optional<analysis::StableId> DocumentBuilder::referenceEntryIdOf(const SliceEntry* slice, std::uint32_t list,
                                                                      std::int32_t referenceIndex) const
{
    // No slice or a negative index gives no identity.
    if (slice == nullptr || referenceIndex < 0) {
        return std::nullopt;
    }
    // List in the high 32 bits and index in the low: list 1, index 2 gives 0x100000002.
    const std::uint64_t key = (std::uint64_t{list} << 32) | static_cast<std::uint32_t>(referenceIndex);
    return deriveStableId(slice->id, ObjectKind::ReferenceListEntry, key);
}

// Samples of a damaged container can share bytes (a sample size that runs one sample over the
// next), and the NAL units in those bytes then come twice at one byte offset. The first keeps the
// identity every undamaged stream gives it; each repeat takes the next extra value, so that each
// slice keeps a NAL unit of its own.
analysis::StableId DocumentBuilder::claimNalUnitIdentity(std::uint64_t key)
{
    // E.g. three NAL units at offset 1000: the first takes the plain identity, the second the one
    // with extra value 1, the third extra value 2.
    const analysis::StableId first = deriveStableId(document_.id, ObjectKind::NalUnit, key);
    if (usedIds_.insert(first, {})) {
        return first;
    }
    // Counted per repeated key, so that many samples at one offset take no longer than as many
    // at different offsets.
    std::uint64_t& repeats = nalUnitKeyRepeats_[key];
    for (;;) {
        // The loop goes on past an extra value whose identity is already taken.
        const analysis::StableId id = deriveStableId(document_.id, ObjectKind::NalUnit, key, ++repeats);
        if (usedIds_.insert(id, {})) {
            return id;
        }
    }
}

bool DocumentBuilder::handleNalUnit(const ObserverEventRecord& record)
{
    const VexiloObserverNalUnitEvent& event = record.payload.nalUnit;
    const analysis::StableId id = claimNalUnitIdentity(nalUnitKey(event, record.ordinal));
    // Only a known, non-negative offset places the unit; otherwise its offset is 0.
    const bool located = event.byteLocationKnown != 0 && event.byteOffset >= 0;
    analysis::NalUnitInfo nal;
    nal.id = id;
    nal.parentStreamAnalysisId = document_.id;
    nal.byteOffset = located ? static_cast<std::uint64_t>(event.byteOffset) : 0;
    // A span must not run past the end of the 64-bit range, and a reliable one
    // cannot be empty.
    nal.byteSize = std::min(event.byteSize, ~nal.byteOffset);
    nal.byteSpanReliable = event.byteLocationKnown != 0 && nal.byteSize != 0;
    nal.kind = nalUnitCategory(event.nalUnitType);
    nal.nalUnitType = optionalInRange<std::uint8_t>(event.nalUnitType, std::uint8_t{0}, kMaxNalUnitType);
    nal.layerId = optionalInRange<std::uint8_t>(lowByte(event.layerId), std::uint8_t{0}, kMaxLayerId);
    nal.temporalId = optionalInRange<std::uint8_t>(lowByte(event.temporalId), std::uint8_t{0}, kMaxTemporalId);
    nal.startCodeLength = startCodeLengthOf(event.startCodeLength);
    nal.contentHash = fnv1a64Fingerprint(event.contentHash);
    // Only a located unit that is first in its packet marks an access unit start.
    if (located && event.indexInPacket == 0) {
        packetStarts_.insert(id);
    }
    document_.nalUnits.push_back(std::move(nal));
    // Identity 0 is not indexed; a later unit with the same identity replaces the earlier mapping.
    if (record.nalIdentity != 0) {
        nalByIdentity_.insert_or_assign(record.nalIdentity, id);
    }
    // Made current so that the SEI messages that follow attach to this unit.
    makeCurrentNal(id, event.nalUnitType);
    return true;
}

bool DocumentBuilder::handleSeiMessage(const ObserverEventRecord& record)
{
    const VexiloObserverSeiMessageEvent& event = record.payload.sei;
    // A message is taken as in the stream only while the current NAL unit is a prefix or suffix
    // SEI.
    const bool inSeiNal = currentNal_ && (currentNal_->nalUnitType == kPrefixSeiNalUnitType ||
                                          currentNal_->nalUnitType == kSuffixSeiNalUnitType);
    if (!inSeiNal) {
        // Keyed by payload type and hash, so that equal messages outside SEI NAL units share one
        // synthetic prefix SEI unit; it becomes current, so currentNal_ is set below.
        ensureSyntheticNal(composeKey48(event.payloadType, event.payloadHash), kPrefixSeiNalUnitType,
                           event.payloadHash);
        issues_.appendAnalyzerIssue(codes::kExtradataSei, codes::kExtradataSeiMessage,
                                    "payloadType=" + std::to_string(event.payloadType));
    }
    const analysis::StableId id =
        deriveStableId(currentNal_->id, ObjectKind::SeiMessage, event.payloadType, nextChildOfCurrentNal());
    if (!claimIdentity(id, "seiMessages")) {
        // A duplicate is dropped without ending the build.
        return true;
    }
    analysis::SeiMessageInfo sei;
    sei.id = id;
    sei.parentNalUnitId = currentNal_->id;
    sei.payloadType = event.payloadType;
    sei.payloadSize = event.payloadSize;
    sei.payloadHash = fnv1a64Fingerprint(event.payloadHash);
    sei.status = seiStatusOf(event.status);
    sei.truncated = record.payloadTruncated;
    appendSeiFields(record, sei);
    document_.seiMessages.push_back(std::move(sei));
    return true;
}

}  // namespace vexilo::analyzer
