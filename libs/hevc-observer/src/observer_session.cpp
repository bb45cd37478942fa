/*
 * Turns the fed extradata, packets, frames and flushes of one decoded stream into observer events.
 * Extradata sets how packets are split into NAL units: by length prefix when `lengthSize_` is set,
 * by Annex-B start codes otherwise. Each unit is reported, then parsed as a parameter set, SEI or
 * slice segment against the parameter sets kept so far. Slice segments drive a decoding model
 * (`decoding_`) that begins pictures, builds reference lists, and, when the sink wants them, block
 * events. Pictures are recorded per packet token so that output frames can be matched back to
 * them, falling back on the model's output order. `EventSink` numbers each event, filters it by
 * the receiver's mask and stops for good once the receiver fails.
 */
#include "observer_session.h"

#include "bit_reader.h"
#include "block_event_writer.h"
#include "fnv1a.h"
#include "nal_unit.h"
#include "sei.h"

#include "vexilo/ffmpeg_handles/NalFraming.h"

#include <algorithm>

namespace vexilo::hevc {

namespace {
// The two-byte HEVC NAL unit header: it is skipped to reach the RBSP and added back whenever a
// position is given in NAL bytes or bits.
constexpr std::size_t kNalUnitHeaderBytes = 2;
constexpr std::uint32_t kPictureTypeI = VEXILO_OBSERVER_PICTURE_TYPE_I;
constexpr std::uint32_t kPictureTypeP = VEXILO_OBSERVER_PICTURE_TYPE_P;
constexpr std::uint32_t kPictureTypeB = VEXILO_OBSERVER_PICTURE_TYPE_B;
// When none of these four kinds is in the mask, `wantsBlockEvents` is false and slice data is
// never parsed.
constexpr std::uint64_t kBlockKindsMask =
    VEXILO_OBSERVER_EVENT_MASK_BIT(VEXILO_OBSERVER_EVENT_CTU) | VEXILO_OBSERVER_EVENT_MASK_BIT(VEXILO_OBSERVER_EVENT_CU) |
    VEXILO_OBSERVER_EVENT_MASK_BIT(VEXILO_OBSERVER_EVENT_PU) | VEXILO_OBSERVER_EVENT_MASK_BIT(VEXILO_OBSERVER_EVENT_TU);
// Block ordinals live apart from the stream-level ones, so that neither range moves the other.
constexpr std::uint64_t kBlockOrdinalBase = UINT64_C(1) << 62;

// Any value other than B or P counts as I. `processSlice` keeps the largest of these values over a
// picture's parsed segments, by the numeric order of the constants.
std::uint32_t pictureTypeOfSlice(std::uint32_t sliceType)
{
    switch (sliceType) {
    case kSliceB:
        return kPictureTypeB;
    case kSliceP:
        return kPictureTypeP;
    default:
        return kPictureTypeI;
    }
}

// How the structures of a NAL unit are called in a diagnostic: a short label for the
// message, and the syntax structure named when the parser names no element of it.
struct StructureNames {
    const char* label;
    const char* syntax;
};

// Every type that is not a VPS, SPS or PPS takes the slice names. Besides the three parameter
// sets, only `processSlice` reports refusals.
StructureNames structureNamesOf(std::uint32_t nalUnitType)
{
    switch (nalUnitType) {
    case VPS_NUT:
        return {"VPS", "video_parameter_set_rbsp"};
    case SPS_NUT:
        return {"SPS", "seq_parameter_set_rbsp"};
    case PPS_NUT:
        return {"PPS", "pic_parameter_set_rbsp"};
    default:
        return {"Slice segment header", "slice_segment_header"};
    }
}

// Bits from the NAL unit's first byte to bit `rbspBit` of its RBSP: the unit header and the
// emulation prevention bytes before it count, as they do for anyone reading the file.
std::uint64_t nalBitPosition(const Rbsp& rbsp, std::uint64_t rbspBit)
{
    // Worked example: with `rbspBit` 19 (byte 2, bit 3), if `toNalPosition(2)` gives 3 because one
    // emulation prevention byte lies before it, the result is (2 + 3) * 8 + 3 = 43.
    return (kNalUnitHeaderBytes + rbsp.toNalPosition(rbspBit / 8U)) * 8U + rbspBit % 8U;
}

// Only the timestamps are copied; width, height and picture type keep their defaults unless
// `processSlice` sets them.
EventStamp stampOf(const PacketStamp& packet)
{
    EventStamp stamp;
    stamp.pts = packet.pts;
    stamp.dts = packet.dts;
    return stamp;
}
} // namespace

EventSink::EventSink(VexiloObserverCallback callback, void* opaque, std::uint64_t eventMask)
    : callback_(callback), opaque_(opaque), eventMask_(eventMask)
{
}

void EventSink::deliver(VexiloObserverEventHeader& event)
{
    // The ordinal is taken before `handOver` filters, so events dropped by the mask or a stopped
    // sink still use up a number.
    event.ordinal = nextOrdinal_++;
    handOver(event);
}

void EventSink::deliverBlock(VexiloObserverEventHeader& event)
{
    event.ordinal = kBlockOrdinalBase | nextBlockOrdinal_++;
    handOver(event);
}

// Also false once the sink has stopped, so a failed receiver costs no further slice data parsing.
bool EventSink::wantsBlockEvents() const { return !stopped_ && callback_ != nullptr && (eventMask_ & kBlockKindsMask) != 0; }

void EventSink::handOver(VexiloObserverEventHeader& event)
{
    // Kind k is tested against mask bit k - 1. Kind 0 and kinds above 64 have no bit in the 64-bit
    // mask and are dropped; for example, kind 1 maps to bit 0.
    if (stopped_ || callback_ == nullptr || event.kind == 0 || event.kind > 64) {
        return;
    }
    // Syntax diagnostics pass whatever the mask says.
    const bool wanted = event.kind == VEXILO_OBSERVER_EVENT_SYNTAX_DIAGNOSTIC || ((eventMask_ >> (event.kind - 1U)) & 1U) != 0;
    if (!wanted) {
        return;
    }
    // After this, every later `deliver` or `deliverBlock` returns at the `stopped_` check.
    if (callback_(opaque_, 0, &event) < 0) {
        stopped_ = true; // the receiver failed for good; it wants nothing more
    }
}

ObserverSession::ObserverSession(EventSink sink) : sink_(sink) {}

void ObserverSession::startOnce()
{
    // Each feed method except `resumeAt` calls this first, so the start marker precedes any event
    // those methods send.
    if (!started_) {
        started_ = true;
        VexiloObserverEventHeader marker = writeMarkerEvent(VEXILO_OBSERVER_EVENT_START_MARKER);
        sink_.deliver(marker);
    }
}

void ObserverSession::feedExtradata(std::span<const std::uint8_t> extradata)
{
    startOnce();
    // A nonzero length size means hvcC framing. Zero means the extradata and every later packet
    // are split at Annex-B start codes.
    lengthSize_ = ffmpeg::nalFramingOf(extradata).lengthSize;
    if (lengthSize_ != 0) {
        // A record too short for its fixed part has no arrays, but frames the samples still.
        if (const std::optional<HevcDecoderConfigurationRecord> record = parseHvcC(extradata)) {
            // The record's units get events, numbered in record order, with no byte offset and no
            // packet timestamps.
            std::uint32_t index = 0;
            for (const NalUnitSpan& span : record->nalUnits) {
                NalUnitFacts location;
                location.indexInPacket = index++;
                processNalUnit(
                    extradata.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size)),
                    location, PacketStamp{}, false);
            }
        }
        // `resumeAt` counts NAL identities from this mark, so the extradata's units keep theirs
        // across a seek.
        nalUnitsOfExtradata_ = nalCounter_;
        return;
    }
    // Annex-B extradata repeats parameter sets that the first packet carries again; they are
    // taken in without events so that nothing is reported twice.
    for (const NalUnitSpan& span : splitAnnexB(extradata)) {
        processNalUnit(extradata.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size)),
                       NalUnitFacts{}, PacketStamp{}, true);
    }
    // The silent units above still took identities in `reportNalUnit`, so they are counted here
    // too.
    nalUnitsOfExtradata_ = nalCounter_;
}

void ObserverSession::resumeAt(const ResumePoint& point)
{
    // Example: with 3 extradata units and 10 units before the resume point, the next unit reported
    // gets identity 14, since `reportNalUnit` pre-increments.
    nalCounter_ = nalUnitsOfExtradata_ + point.nalUnitsBefore;
    sliceCounter_ = point.slicesBefore;
    decoding_.resumeAt(point.picturesBefore, point.picOrderCnt, point.skippedPicturesTakeIdentities);
}

std::int64_t ObserverSession::feedPacket(std::span<const std::uint8_t> data, const PacketStamp& stamp,
                                        std::span<const std::uint64_t> slicesLeftOut)
{
    startOnce();
    // Packets are numbered from 1. The token is returned to the feeder and keys this packet's
    // pictures in `tokenPictures_`.
    currentToken_ = ++packetCounter_;
    // FFmpeg's decoder begins each packet without a picture: slice segments before the first that
    // begins one in the packet lost their picture, and it passes over them.
    current_.reset();
    std::vector<NalUnitSpan> spans;
    // A packet whose NAL unit lengths do not fit it is refused whole by the decoder: its units are
    // listed where they lie, and none of them is decoded.
    bool refusedWhole = false;
    if (lengthSize_ != 0) {
        LengthPrefixedSplit split = splitLengthPrefixed(data, lengthSize_);
        spans = std::move(split.nalUnits);
        // An incomplete split still lists the units that were found, but marks the whole packet
        // refused.
        refusedWhole = !split.complete;
    } else {
        spans = splitAnnexB(data);
    }
    std::uint32_t index = 0;
    for (const NalUnitSpan& span : spans) {
        NalUnitFacts location;
        location.indexInPacket = index++;
        location.startCodeLength = span.startCodeLength;
        if (stamp.filePosition) {
            // Example: a packet at file position 1000 whose unit starts at offset 4 gives byte
            // offset 1004.
            location.byteOffset = *stamp.filePosition + span.offset;
        }
        const std::span<const std::uint8_t> nal =
            data.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size));
        if (refusedWhole) {
            // Refused units get only their NAL unit event: no parameter set, picture or reference
            // state changes.
            reportNalUnit(nal, location, stampOf(stamp));
            continue;
        }
        // The decoder is not given a slice segment cut off its picture: the picture ends before it.
        if (std::find(slicesLeftOut.begin(), slicesLeftOut.end(), span.offset) != slicesLeftOut.end()) {
            current_.reset();
        }
        processNalUnit(nal, location, stamp, false);
    }
    return currentToken_;
}

NalUnitFacts ObserverSession::reportNalUnit(std::span<const std::uint8_t> nal, const NalUnitFacts& location,
                                            const EventStamp& stamp, bool silent)
{
    // The identity is taken even when the unit is silent or its header is damaged, so identities
    // match the count of units seen.
    NalUnitFacts facts = location;
    facts.byteSize = nal.size();
    facts.contentHash = fnv1a64(nal);
    facts.nalIdentity = ++nalCounter_;
    if (const std::optional<NalUnitHeader> header = parseNalUnitHeader(nal)) {
        facts.header = *header;
    } else if (!nal.empty()) {
        // A damaged header is still reported with what its bits say; TemporalId stays 0.
        facts.header.nal_unit_type = (nal[0] >> 1U) & 0x3FU;
        facts.header.nuh_temporal_id_plus1 = 1;
    }
    if (!silent) {
        auto event = writeNalUnitEvent(facts, stamp);
        send(event);
    }
    return facts;
}

void ObserverSession::processNalUnit(std::span<const std::uint8_t> nal, const NalUnitFacts& location,
                                     const PacketStamp& packet, bool silent)
{
    const EventStamp stamp = stampOf(packet);
    // The header is parsed again here. A unit whose header fails gets its NAL unit event above and
    // nothing more.
    const std::optional<NalUnitHeader> header = parseNalUnitHeader(nal);
    const NalUnitFacts facts = reportNalUnit(nal, location, stamp, silent);
    if (!header || header->nuh_layer_id != 0) {
        return; // only the base layer is decoded
    }
    // A NAL unit of nothing but its header still reaches its syntax layer, which reports it.
    const std::span<const std::uint8_t> payload = nal.subspan(std::min(nal.size(), kNalUnitHeaderBytes));
    const std::uint32_t type = header->nal_unit_type;
    if (isVcl(type)) {
        // Silent slice segments, those of Annex-B extradata, are passed over entirely.
        if (!silent) {
            processSlice(payload, facts, stamp);
        }
        return;
    }
    switch (type) {
    case VPS_NUT:
        // Parameter sets are stored even when silent, so that later slices find them; only their
        // events are withheld.
        processVps(unescapeRbsp(payload), facts, stamp, silent);
        break;
    case SPS_NUT:
        processSps(unescapeRbsp(payload), facts, stamp, silent);
        break;
    case PPS_NUT:
        processPps(unescapeRbsp(payload), facts, stamp, silent);
        break;
    case PREFIX_SEI_NUT:
    case SUFFIX_SEI_NUT:
        if (!silent) {
            processSei(unescapeRbsp(payload).bytes, type, stamp);
        }
        break;
    // FFmpeg's decoder ends the sequence at either.
    case EOS_NUT:
    case EOB_NUT:
        // Both the model's sequence and the current picture end, so the next slice segment cannot
        // join a picture from before.
        decoding_.endOfSequence();
        current_.reset();
        break;
    default:
        break;
    }
}

void ObserverSession::reportRefused(const NalUnitFacts& nal, const Rbsp& rbsp, const std::string& error,
                                    const SyntaxFault& fault, const EventStamp& stamp)
{
    const StructureNames names = structureNamesOf(nal.header.nal_unit_type);
    const std::string message = std::string(names.label) + " refused: " + error;
    DiagnosticFacts facts;
    facts.nalIdentity = nal.nalIdentity;
    facts.nalUnitType = nal.header.nal_unit_type;
    facts.outcome = VEXILO_OBSERVER_DIAGNOSTIC_REJECTED;
    facts.bitPosition = nalBitPosition(rbsp, fault.bitPosition);
    // When the parser names no element, the diagnostic names the whole syntax structure, such as
    // `seq_parameter_set_rbsp`.
    facts.element = fault.element.empty() ? std::string_view(names.syntax) : std::string_view(fault.element);
    facts.message = message;
    auto event = writeSyntaxDiagnosticEvent(facts, stamp);
    send(event);
}

void ObserverSession::reportTolerated(const NalUnitFacts& nal, const Rbsp& rbsp, const SyntaxWarning& warning,
                                      const EventStamp& stamp)
{
    const std::string message = std::string(structureNamesOf(nal.header.nal_unit_type).label) + " kept: " +
                                warning.message;
    DiagnosticFacts facts;
    facts.nalIdentity = nal.nalIdentity;
    facts.nalUnitType = nal.header.nal_unit_type;
    facts.outcome = VEXILO_OBSERVER_DIAGNOSTIC_TOLERATED;
    facts.bitPosition = nalBitPosition(rbsp, warning.bitPosition);
    facts.element = warning.element;
    facts.message = message;
    auto event = writeSyntaxDiagnosticEvent(facts, stamp);
    send(event);
}

void ObserverSession::fail(std::string_view reason)
{
    const std::string message = "The syntax observer failed and analyses no further: " + std::string(reason);
    DiagnosticFacts facts;
    // It carries the last NAL identity handed out and no timestamps. Once it is sent the sink
    // stops, so it is the session's last event.
    facts.nalIdentity = nalCounter_;
    facts.outcome = VEXILO_OBSERVER_DIAGNOSTIC_SESSION_FAILED;
    facts.message = message;
    auto event = writeSyntaxDiagnosticEvent(facts, EventStamp{});
    send(event);
    sink_.stop();
}

void ObserverSession::processVps(const Rbsp& rbsp, const NalUnitFacts& nal, const EventStamp& stamp, bool silent)
{
    ParseResult<Vps> result = parseVps(rbsp.bytes);
    if (!result.value) {
        if (!silent) {
            reportRefused(nal, rbsp, result.error, result.errorAt, stamp);
        }
        return;
    }
    // A later parameter set with the same id replaces the map entry; holders of the earlier shared
    // pointer keep the old one.
    auto vps = std::make_shared<const Vps>(std::move(*result.value));
    parameterSets_.vps[vps->vps_video_parameter_set_id] = vps;
    if (silent) {
        return;
    }
    auto event = writeVpsEvent(*vps, nal.contentHash, stamp);
    send(event);
    // One layer-set event follows the VPS event for each layer set, in the order the VPS lists
    // them.
    for (const VpsLayerSet& layerSet : vps->layerSets) {
        auto layerSetEvent = writeVpsLayerSetEvent(*vps, layerSet, stamp);
        send(layerSetEvent);
    }
}

void ObserverSession::processSps(const Rbsp& rbsp, const NalUnitFacts& nal, const EventStamp& stamp, bool silent)
{
    ParseResult<Sps> result = parseSps(rbsp.bytes);
    if (!result.value) {
        if (!silent) {
            reportRefused(nal, rbsp, result.error, result.errorAt, stamp);
        }
        return;
    }
    auto sps = std::make_shared<const Sps>(std::move(*result.value));
    parameterSets_.sps[sps->sps_seq_parameter_set_id] = sps;
    if (silent) {
        return;
    }
    auto event = writeSpsEvent(*sps, nal.contentHash, stamp);
    send(event);
    // Tolerated warnings follow the SPS event, one diagnostic each.
    for (const SyntaxWarning& warning : sps->warnings) {
        reportTolerated(nal, rbsp, warning, stamp);
    }
}

void ObserverSession::processPps(const Rbsp& rbsp, const NalUnitFacts& nal, const EventStamp& stamp, bool silent)
{
    ParseResult<Pps> result = parsePps(rbsp.bytes);
    if (!result.value) {
        if (!silent) {
            reportRefused(nal, rbsp, result.error, result.errorAt, stamp);
        }
        return;
    }
    auto pps = std::make_shared<const Pps>(std::move(*result.value));
    parameterSets_.pps[pps->pps_pic_parameter_set_id] = pps;
    if (!silent) {
        // The PPS event is written with whatever SPS is held for the id it refers to, which may be
        // none.
        const Sps* sps = parameterSets_.sps[pps->pps_seq_parameter_set_id].get();
        auto event = writePpsEvent(*pps, sps, nal.contentHash, stamp);
        send(event);
    }
}

void ObserverSession::processSei(std::span<const std::uint8_t> rbsp, std::uint32_t nalUnitType, const EventStamp& stamp)
{
    const SeiSplit split = splitSeiMessages(rbsp);
    std::uint32_t index = 0;
    for (const SeiMessage& message : split.messages) {
        // `index` numbers the messages within this one NAL unit, starting from 0.
        auto event = writeSeiMessageEvent(message, index++, nalUnitType, stamp);
        send(event);
    }
}

void ObserverSession::processSlice(std::span<const std::uint8_t> payload, const NalUnitFacts& nal,
                                   const EventStamp& packetStamp)
{
    const NalUnitHeader& header = nal.header;
    const Rbsp rbsp = unescapeRbsp(payload);
    SliceHeaderContext context;
    context.parameterSets = &parameterSets_;
    // A dependent segment takes its fields from the last independent one, and the layout of the
    // last parsed segment is passed along as well.
    context.independentSlice = independentSlice_ ? &*independentSlice_ : nullptr;
    context.layout = layout_;
    context.layoutSps = layoutSps_.get();
    context.layoutPps = layoutPps_.get();
    const SliceHeaderParse parse = parseSliceSegmentHeader(rbsp.bytes, header, context);
    const SliceSegmentHeader& h = parse.header;
    if (!h.dependent_slice_segment_flag) {
        // An independent segment that fails clears the stored header, so later dependent segments
        // do not inherit one from another segment.
        independentSlice_ = parse.parsed ? std::optional(h) : std::nullopt;
    }

    SliceFacts facts;
    facts.nalIdentity = nal.nalIdentity;
    facts.sliceIdentity = ++sliceCounter_;
    facts.parsed = parse.parsed;
    facts.errorCode = kErrorInvalidData;
    if (parse.parsed) {
        layout_ = parse.layout;
        layoutSps_ = parse.sps;
        layoutPps_ = parse.pps;
        // Example: if slice data begins at RBSP byte 5 and `toNalPosition(5)` gives 6, the offset
        // is 2 + 6 = 8 NAL bytes.
        facts.sliceDataNalOffset = kNalUnitHeaderBytes + rbsp.toNalPosition(h.sliceDataByteOffset);
        if (h.first_slice_segment_in_pic_flag) {
            // Only a picture's first segment begins it; later segments join `current_` until
            // something resets it.
            beginPicture(parse, packetStamp.dts);
        }
    }
    // Without its parameter sets no decoder makes anything of the picture; with them, FFmpeg may
    // still decode a header this parser refuses.
    std::uint64_t unreadPicture = 0;
    // A refused first segment whose parameter sets were all found still gets a picture identity of
    // its own.
    if (!parse.parsed && h.first_slice_segment_in_pic_flag && !parse.missingParameterSet) {
        unreadPicture = beginUnreadPicture(parse, packetStamp.dts);
    }
    EventStamp stamp = packetStamp;
    // Width and height come from the SPS whenever one was found, even if the header was refused.
    if (parse.sps) {
        stamp.width = parse.sps->pic_width_in_luma_samples;
        stamp.height = parse.sps->pic_height_in_luma_samples;
    }
    PictureIdentityFacts identity{facts.sliceIdentity, 0};
    if (current_) {
        PictureRecord& record = pictures_[current_->recordIndex];
        identity.pictureIdentity = record.pictureIdentity;
        facts.pictureIdentity = record.pictureIdentity;
        facts.poc = record.poc;
        if (parse.parsed) {
            record.pictureType = std::max(record.pictureType, pictureTypeOfSlice(h.slice_type));
        }
        stamp.pictureType = record.pictureType;
    } else if (unreadPicture != 0) {
        identity.pictureIdentity = unreadPicture;
        facts.pictureIdentity = unreadPicture;
    }
    auto event = writeSliceEvent(h, facts, stamp);
    send(event);
    if (!parse.parsed) {
        // The slice event goes before its diagnostic. The identity marked damaged is 0 when the
        // segment has no picture.
        reportRefused(nal, rbsp, parse.error, parse.errorAt, stamp);
        // The picture goes on without this segment's CTUs.
        referenceStatus_.markDamaged(identity.pictureIdentity);
    }
    // Reference and block events need both a current picture and a parsed header, so a refused
    // segment, or one before its picture's first segment, gives neither.
    if (current_ && parse.parsed) {
        const SliceReferenceLists lists = decoding_.buildRefPicLists(h, *parse.pps);
        emitReferenceEvents(parse, lists, identity, stamp);
        if (sink_.wantsBlockEvents()) {
            const slice_data::SliceDataResult blocks = emitBlockEvents(parse, lists, rbsp.bytes, identity, stamp);
            if (!blocks.parsed) {
                reportSliceDataRefused(nal, blocks.error, stamp);
            }
        }
    }
}

slice_data::SliceDataResult ObserverSession::emitBlockEvents(const SliceHeaderParse& parse,
                                                             const SliceReferenceLists& lists,
                                                             std::span<const std::uint8_t> rbsp,
                                                             const PictureIdentityFacts& identity,
                                                             const EventStamp& stamp)
{
    const SliceSegmentHeader& h = parse.header;
    // With nothing to parse the result counts as parsed, so `processSlice` reports no slice data
    // refusal.
    if (!parse.sps || !parse.pps || !parse.layout || h.sliceDataByteOffset > rbsp.size()) {
        slice_data::SliceDataResult nothingToParse;
        nothingToParse.parsed = true;
        return nothingToParse;
    }
    if (h.first_slice_segment_in_pic_flag) {
        // Block state starts afresh with each picture. This picture's collocated motion is kept
        // under its identity, and the kept motion is then checked against the DPB.
        blockState_.beginPicture(*parse.sps, *parse.layout);
        referenceMotion_.keep(identity.pictureIdentity, blockState_.collocatedMotion());
        referenceMotion_.retainDpbPictures(decoding_.dpb());
    }
    SliceBlockFacts facts;
    facts.sps = parse.sps.get();
    facts.pps = parse.pps.get();
    facts.layout = parse.layout.get();
    facts.header = &h;
    facts.sliceIdentity = identity.sliceIdentity;
    facts.pictureIdentity = identity.pictureIdentity;
    facts.stamp = stamp;
    facts.PicOrderCntVal = current_->start.PicOrderCntVal;
    facts.RefPicList = referenceMotion_.refPicLists(lists, decoding_.dpb());
    facts.referenceStatus = referenceStatus_.statusesOf(lists, decoding_.dpb());
    const slice_data::SliceDataResult result =
        writeSliceBlockEvents(facts, rbsp.subspan(static_cast<std::size_t>(h.sliceDataByteOffset)), blockState_,
                              [this](VexiloObserverEventHeader& event) { sink_.deliverBlock(event); });
    if (!result.parsed) {
        // Slice data cut short damages the picture, so references to it carry that status later.
        referenceStatus_.markDamaged(identity.pictureIdentity);
    }
    return result;
}

// Its CTUs up to the fault are in the events; what is wrong after the last of them (a flag that
// ends the segment too early or too late, bytes behind its trailing bits) shows in no CTU.
void ObserverSession::reportSliceDataRefused(const NalUnitFacts& nal, const std::string& error,
                                             const EventStamp& stamp)
{
    const std::string message = "Slice segment data refused: " + error;
    DiagnosticFacts facts;
    facts.nalIdentity = nal.nalIdentity;
    facts.nalUnitType = nal.header.nal_unit_type;
    facts.outcome = VEXILO_OBSERVER_DIAGNOSTIC_REJECTED;
    facts.element = "slice_segment_data";
    facts.message = message;
    auto event = writeSyntaxDiagnosticEvent(facts, stamp);
    send(event);
}

void ObserverSession::beginPicture(const SliceHeaderParse& parse, std::int64_t packetDts)
{
    const SliceSegmentHeader& h = parse.header;
    // Beginning a picture may move pictures out of the model's DPB, so reference status is trimmed
    // and the model's output is collected before anything else.
    PictureStart start = decoding_.beginPicture(h, *parse.sps);
    referenceStatus_.retainDpbPictures(decoding_.dpb());
    collectModelOutput();
    if (!start.decoded) {
        // A picture the model does not decode leaves no current picture, so its segments carry no
        // picture identity and build no references.
        current_.reset();
        return;
    }
    PictureRecord record;
    record.pictureIdentity = start.pictureIdentity;
    record.poc = start.PicOrderCntVal;
    record.nalUnitType = h.nal.nal_unit_type;
    record.temporalId = h.nal.TemporalId();
    record.width = parse.sps->pic_width_in_luma_samples;
    record.height = parse.sps->pic_height_in_luma_samples;
    record.dts = packetDts;
    // `pictureForFrame` turns a model identity into an index by subtracting one, so it depends on
    // records being appended in identity order.
    pictures_.push_back(record);
    current_ = CurrentPicture{std::move(start), pictures_.size() - 1};
    // One packet may begin several pictures; the token lists them in the order they began.
    tokenPictures_[currentToken_].push_back(pictures_.size() - 1);
}

std::uint64_t ObserverSession::beginUnreadPicture(const SliceHeaderParse& parse, std::int64_t packetDts)
{
    // A header refused only after its POC and reference picture sets (an alignment bit FFmpeg's
    // decoder skips unread, among others) still places its picture among the references of the
    // pictures after it, as the decoder that decodes it does.
    if (parse.sps && parse.header.decodingProcessFieldsRead) {
        beginPicture(parse, packetDts);
        // The identity is 0 if the model did not decode the picture.
        const std::uint64_t identity = current_ ? pictures_[current_->recordIndex].pictureIdentity : 0;
        current_.reset(); // nothing more of the picture can be parsed without its first slice segment
        return identity;
    }
    current_.reset(); // nothing of the picture can be parsed without its first slice segment
    PictureRecord record;
    // The model hands out an identity for a picture it does not decode, so this picture is counted
    // but has no POC.
    record.pictureIdentity = decoding_.reserveUnreadPicture(parse.header.nal.nal_unit_type);
    record.nalUnitType = parse.header.nal.nal_unit_type;
    record.temporalId = parse.header.nal.TemporalId();
    if (parse.sps) {
        record.width = parse.sps->pic_width_in_luma_samples;
        record.height = parse.sps->pic_height_in_luma_samples;
    }
    record.dts = packetDts;
    pictures_.push_back(record);
    tokenPictures_[currentToken_].push_back(pictures_.size() - 1);
    return record.pictureIdentity;
}

void ObserverSession::emitReferenceEvents(const SliceHeaderParse& parse, const SliceReferenceLists& lists,
                                          const PictureIdentityFacts& identity, const EventStamp& stamp)
{
    const SliceSegmentHeader& h = parse.header;
    const PictureStart& start = current_->start;
    std::uint32_t index = 0;
    // Runs for each parsed segment of the current picture, so the picture's reference picture set
    // events repeat with every segment.
    for (const ShortTermRpsEntry& entry : start.shortTerm) {
        auto event = writeShortTermRpsEvent(entry, index++, h, identity, stamp);
        send(event);
    }
    index = 0;
    for (const LongTermRpsEntry& entry : start.longTerm) {
        auto event = writeLongTermRpsEvent(entry, index++, identity, stamp);
        send(event);
    }
    const auto& dpb = decoding_.dpb();
    for (std::uint32_t listX = 0; listX < 2; ++listX) {
        for (std::uint32_t i = 0; i < lists.lists[listX].size(); ++i) {
            const ReferenceTarget& target = lists.lists[listX][i];
            // A target with no DPB slot is reported with picture identity 0.
            const std::uint64_t targetPictureId = target.slot ? dpb[*target.slot].pictureIdentity : 0;
            auto event = writeReferenceListEvent(target, targetPictureId, referenceStatus_.statusOf(target, dpb), listX,
                                                 i, identity, stamp);
            send(event);
        }
    }
    std::uint32_t dpbEntries = 0;
    for (std::uint32_t slot = 0; slot < kDpbSlots; ++slot) {
        if (dpb[slot].occupied) {
            auto event = writeDpbEntryEvent(dpb[slot], slot, referenceStatus_.statusOf(dpb[slot]), identity, stamp);
            send(event);
            ++dpbEntries;
        }
    }
    ReferenceStateCounts counts;
    // The reference state counts as built only if no reference was missing and both lists are
    // valid.
    counts.constructed = !start.missingReference && lists.valid;
    counts.errorCode = kErrorInvalidData;
    counts.shortTerm = static_cast<std::uint32_t>(start.shortTerm.size());
    counts.longTerm = static_cast<std::uint32_t>(start.longTerm.size());
    counts.listL0 = static_cast<std::uint32_t>(lists.lists[0].size());
    counts.listL1 = static_cast<std::uint32_t>(lists.lists[1].size());
    counts.dpbEntries = dpbEntries;
    auto event = writeReferenceStateEvent(counts, identity, stamp);
    send(event);
}

void ObserverSession::collectModelOutput()
{
    for (const OutputPicture& output : decoding_.takeOutput()) {
        // Outputs without a picture identity are dropped, so `pictureForFrame` never subtracts one
        // from 0.
        if (output.pictureIdentity != 0) {
            modelOutput_.push_back(output);
        }
    }
}

std::optional<std::size_t> ObserverSession::pictureForFrame(std::int64_t token)
{
    // The packet's first picture not yet output is chosen. Example: token 7 with records 4 and 5
    // gives 4 to the first frame and 5 to the next.
    if (const auto found = tokenPictures_.find(token); found != tokenPictures_.end()) {
        for (const std::size_t index : found->second) {
            if (!pictures_[index].reportedOutput) {
                return index;
            }
        }
    }
    // Without a usable token, the output order of the DPB model names the picture.
    while (nextModelOutput_ < modelOutput_.size()) {
        const std::uint64_t identity = modelOutput_[nextModelOutput_++].pictureIdentity;
        const std::size_t index = static_cast<std::size_t>(identity - 1U);
        if (index < pictures_.size() && !pictures_[index].reportedOutput) {
            return index;
        }
    }
    return std::nullopt;
}

void ObserverSession::forgetReportedToken(std::int64_t token)
{
    // A packet whose pictures have all been output can no longer name one.
    const auto found = tokenPictures_.find(token);
    if (found != tokenPictures_.end() &&
        std::all_of(found->second.begin(), found->second.end(),
                    [this](std::size_t index) { return pictures_[index].reportedOutput; })) {
        // Erasing spent tokens keeps the map from growing with every packet.
        tokenPictures_.erase(found);
    }
}

void ObserverSession::feedFrame(std::int64_t token, std::int64_t displayIndex, std::int64_t pts, std::uint32_t width,
                                std::uint32_t height)
{
    startOnce();
    const std::optional<std::size_t> index = pictureForFrame(token);
    if (!index) {
        return; // a frame the stream's syntax gives no picture for (nothing to report)
    }
    PictureRecord& record = pictures_[*index];
    record.reportedOutput = true;
    forgetReportedToken(token);
    EventStamp stamp;
    stamp.displayIndex = displayIndex;
    stamp.pts = pts;
    stamp.dts = record.dts;
    // The frame's own dimensions are used when known; 0 falls back to those of the picture's SPS.
    stamp.width = width != 0 ? width : record.width;
    stamp.height = height != 0 ? height : record.height;
    stamp.pictureType = record.pictureType;
    OutputFacts facts{record.pictureIdentity, record.poc, record.nalUnitType, record.temporalId};
    auto event = writePictureOutputEvent(facts, stamp);
    send(event);
}

void ObserverSession::feedFlush()
{
    startOnce();
    // The flush moves the model's remaining pictures to `modelOutput_`, so frames that arrive
    // after it can still be matched by output order.
    decoding_.flush();
    collectModelOutput();
    current_.reset();
    VexiloObserverEventHeader marker = writeMarkerEvent(VEXILO_OBSERVER_EVENT_END_MARKER);
    // The end marker goes through `deliver` and takes a stream-level ordinal like any other event.
    sink_.deliver(marker);
}

} // namespace vexilo::hevc
