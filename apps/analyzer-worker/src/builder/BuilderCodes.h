/*
 * Holds the fixed issue codes and readable messages that the analyzer's document builder puts on
 * its error and caution records. Each code is a dotted "analyzer." string, and a message is its
 * own constant, so one code can pair with more than one message, as the picture identity and RPS
 * identity codes do. The constants ending in "Detail" are "key=" fragments that callers join with
 * values into a record's detail text, as DecoderFindings.cpp does with kFfmpegDetail and
 * kPicturesConfirmedByHashDetail. Nothing here holds state; every constant is an inline constexpr
 * array, so all files that include it share one definition.
 */
#pragma once

// Codes and messages of the builder's fatal errors and non-fatal issues.
namespace vexilo::analyzer::builder_codes {

// One code covers two failures: a picture with no decode/display identity, and a picture not yet
// indexed when its structures are built. Only the message chosen tells a reader which one
// happened.
inline constexpr char kPictureIdentity[] = "analyzer.picture_identity";
inline constexpr char kPictureIdentityMessage[] = "Picture output has no decode/display identity";
inline constexpr char kPictureNotIndexedMessage[] = "Picture output was not indexed before structures";
// Separate from kPictureIdentity: here the picture has an identity, but there is no output event
// to place it in output order.
inline constexpr char kPictureOutputOrder[] = "analyzer.picture_output_order";
inline constexpr char kPictureOutputOrderMessage[] = "Lifecycle picture has no HEVC output event";
// Covers both a bad identity and out-of-range bounds under one code. The dropped-event case
// further down, kVpsLayerSetDropped, has its own code.
inline constexpr char kVpsLayerSetIdentity[] = "analyzer.vps_layer_set_identity";
inline constexpr char kVpsLayerSetIdentityMessage[] = "VPS layer-set event has invalid identity or bounds";
inline constexpr char kVpsLayerSetParent[] = "analyzer.vps_layer_set_parent";
inline constexpr char kVpsLayerSetParentMessage[] = "VPS layer-set event has no parent VPS";
inline constexpr char kSliceIdentity[] = "analyzer.slice_identity";
inline constexpr char kSliceIdentityMessage[] = "FFmpeg observer produced a slice without its NAL identity";
// Short-term and long-term RPS events share this code, and the two messages below tell them apart.
inline constexpr char kRpsIdentity[] = "analyzer.rps_identity";
inline constexpr char kShortTermRpsIdentityMessage[] = "Short-term RPS event has no parent slice";
inline constexpr char kLongTermRpsIdentityMessage[] = "Long-term RPS event has no parent slice";
// The RPL, DPB and reference-state codes follow the same "no parent slice" pattern. Each has its
// own code, so a reader can filter by the kind of event.
inline constexpr char kRplIdentity[] = "analyzer.rpl_identity";
inline constexpr char kRplIdentityMessage[] = "Reference-list event has no parent slice";
inline constexpr char kDpbIdentity[] = "analyzer.dpb_identity";
inline constexpr char kDpbIdentityMessage[] = "DPB event has no parent slice";
inline constexpr char kReferenceStateIdentity[] = "analyzer.reference_state_identity";
inline constexpr char kReferenceStateIdentityMessage[] = "Reference-state marker has no parent slice";

// The extradata messages speak of "some" parameter sets or SEI messages as a group, not of one
// object. They say the byte location in the packets is unknown, not that the data is lost.
inline constexpr char kExtradataParameterSet[] = "analyzer.extradata_parameter_set";
inline constexpr char kExtradataParameterSetMessage[] =
    "Some HEVC parameter sets came from decoder extradata without packet byte location";
inline constexpr char kExtradataSei[] = "analyzer.extradata_sei";
inline constexpr char kExtradataSeiMessage[] =
    "Some HEVC SEI messages came from decoder extradata without packet byte location";
// The CTU, CU, PU and TU identity codes split by what is missing: a picture, a slice, a CU, a
// quadtree, a part or a transform identity. CTU and PU each get a second code for a missing slice
// alone.
inline constexpr char kCtuIdentity[] = "analyzer.ctu_identity";
inline constexpr char kCtuIdentityMessage[] = "Some CTU events have no picture identity";
inline constexpr char kCtuSliceIdentity[] = "analyzer.ctu_slice_identity";
inline constexpr char kCtuSliceIdentityMessage[] = "Some CTU events have no slice identity";
inline constexpr char kCuIdentity[] = "analyzer.cu_identity";
inline constexpr char kCuIdentityMessage[] = "Some CU events have no picture or quadtree identity";
inline constexpr char kPuIdentity[] = "analyzer.pu_identity";
inline constexpr char kPuIdentityMessage[] = "Some PU events have no picture, CU, or part identity";
inline constexpr char kPuSliceIdentity[] = "analyzer.pu_slice_identity";
inline constexpr char kPuSliceIdentityMessage[] = "Some PU events have no slice identity";
inline constexpr char kTuIdentity[] = "analyzer.tu_identity";
inline constexpr char kTuIdentityMessage[] = "Some TU events have no picture, CU, or transform identity";
// Unlike the identity codes, which report events that arrived malformed, this one reports
// well-formed events that were discarded because a collector was full.
inline constexpr char kObserverPartial[] = "analyzer.observer_partial";
inline constexpr char kObserverPartialMessage[] = "Some CTU/CU/PU/TU observer events were dropped by bounded collectors";
// Omitted is for a picture whose blocks are too large for its cache document. Invalid, below, is
// for blocks that failed validation. In both cases only the blocks are left out.
inline constexpr char kPictureBlocksOmitted[] = "analyzer.picture_blocks_omitted";
inline constexpr char kPictureBlocksOmittedMessage[] =
    "A picture's coding blocks did not fit its cache document and were left out";
inline constexpr char kPictureBlocksInvalid[] = "analyzer.picture_blocks_invalid";
inline constexpr char kPictureBlocksInvalidMessage[] =
    "A picture's coding blocks did not pass validation and were left out; its summary, slices and NAL units stay";
// Packet-level: decoding continued. kPictureDropped and kPictureRejected record what that packet's
// loss did to a picture.
inline constexpr char kPacketRejected[] = "analyzer.packet_rejected";
inline constexpr char kPacketRejectedMessage[] = "FFmpeg rejected a damaged packet; decoding went on past it";
// Both of the kinds of sample named in the message, zero-size or too short for a length field,
// fall under this one code.
inline constexpr char kEmptyPacket[] = "analyzer.empty_packet";
inline constexpr char kEmptyPacketMessage[] =
    "The file gave a video sample without a NAL unit (a zero-size sample, or one too short for a length field); it "
    "was passed over and decoding went on past it";
inline constexpr char kPictureDropped[] = "analyzer.picture_dropped";
inline constexpr char kPictureDroppedMessage[] =
    "FFmpeg put out no picture for a packet it rejected; that picture is missing from the stream's pictures";
// The desktop's own decode says the same of these two, in the words both take from
// ffmpeg::PacketUnitsLeftOut.
inline constexpr char kSlicesCutOff[] = "analyzer.slices_cut_off";
// Code only: no message constant in this namespace pairs with this code or with the next one.
inline constexpr char kParameterSetChanged[] = "analyzer.parameter_set_changed_in_picture";
inline constexpr char kMisplacedSequenceEnd[] = "analyzer.sequence_end_before_non_irap_picture";
inline constexpr char kInputEndedEarly[] = "analyzer.input_ended_early";
inline constexpr char kInputEndedEarlyMessage[] =
    "FFmpeg stopped reading the input before its end; the pictures read before are analysed";
// Has no code of its own here. It is the per-picture wording that matches kPictureDroppedMessage.
inline constexpr char kPictureNotPutOutMessage[] =
    "FFmpeg put out no picture for this packet, which begins one; that picture is missing from the stream's "
    "pictures";
inline constexpr char kPictureRejected[] = "analyzer.picture_rejected";
inline constexpr char kPictureRejectedMessage[] =
    "FFmpeg rejected a packet that carried this picture; its decoded samples may be wrong";
inline constexpr char kPictureReferenceMissing[] = "analyzer.picture_reference_missing";
// The picture still has decoded samples, but they were predicted from a picture the decoder
// generated.
inline constexpr char kPictureReferenceMissingMessage[] =
    "A picture this one is predicted from is missing; the decoder put a generated picture in its place";
inline constexpr char kPictureIncomplete[] = "analyzer.picture_incomplete";
inline constexpr char kPictureIncompleteMessage[] =
    "The picture's slices do not cover it; some of its CTUs are missing";

// What FFmpeg's decoding shows that the syntax does not.
inline constexpr char kPictureHashMismatch[] = "analyzer.picture_hash_mismatch";
// Recorded by recordPictureHashMismatches against the matched picture, with the mismatch's facts
// as detail.
inline constexpr char kPictureHashMismatchMessage[] =
    "The decoded picture does not match the decoded picture hash the stream carries for it: FFmpeg decoded it "
    "differently from the standard, or the hash is wrong";
// recordUnimplementedDecoderTools uses this one code in both cases: as an error with the message
// below, or as a caution with the confirmed message when a hash-confirmed count is supplied.
inline constexpr char kDecoderToolUnimplemented[] = "analyzer.decoder_tool_unimplemented";
inline constexpr char kDecoderToolUnimplementedMessage[] =
    "FFmpeg does not implement a tool this stream uses; the pictures it decodes may differ from the standard's";
// The same words where the stream's decoded picture hashes confirmed every picture FFmpeg put
// out: a caution, not an error.
inline constexpr char kDecoderToolUnimplementedConfirmedMessage[] =
    "FFmpeg does not implement a tool this stream uses, but the stream's decoded picture hashes confirmed every "
    "picture it decoded";
inline constexpr char kTrackPassedOver[] = "analyzer.track_passed_over";
// Recorded as a caution, with the detail "streamIndex=…; openedStreamIndex=…; reason=…".
inline constexpr char kTrackPassedOverMessage[] =
    "FFmpeg passed over an earlier HEVC track of the file and opened another";
// Joined as kFfmpegDetail + message, then kPicturesConfirmedByHashDetail + count, giving for
// example "ffmpeg=X; picturesConfirmedByHash=12". The second fragment starts with "; " because it
// always follows the first.
inline constexpr char kFfmpegDetail[] = "ffmpeg=";
inline constexpr char kPicturesConfirmedByHashDetail[] = "; picturesConfirmedByHash=";

// Findings of a damaged stream that would otherwise make the document inconsistent.
inline constexpr char kDuplicateIdentity[] = "analyzer.duplicate_identity";
// The later event is the one dropped, so the first object with a given identity stays in the
// document.
inline constexpr char kDuplicateIdentityMessage[] =
    "Some observer events repeated the identity of an earlier object and were dropped";
inline constexpr char kVpsLayerSetDropped[] = "analyzer.vps_layer_set_dropped";
// Distinct from kVpsLayerSetIdentity: here the events are dropped rather than treated as a fatal
// identity error.
inline constexpr char kVpsLayerSetDroppedMessage[] =
    "Some VPS layer-set events were outside the VPS layer-set range and were dropped";
inline constexpr char kBlockGeometry[] = "analyzer.block_geometry";
// Events are dropped when they lie outside their picture or outside their parent block, whichever
// bound they break.
inline constexpr char kBlockGeometryMessage[] =
    "Some CTU/CU/PU/TU events lay outside their picture or parent block and were dropped";

// What the syntax observer said about a structure of one NAL unit, one record each time.
inline constexpr char kSyntaxValueTolerated[] = "analyzer.syntax_value_tolerated";
// Tolerated keeps the structure, rejected loses that one structure, and observer-failed ends
// syntax observation with what was already gathered.
inline constexpr char kSyntaxValueToleratedMessage[] =
    "A value lay outside its range; decoders accept it and the structure was kept";
inline constexpr char kSyntaxStructureRejected[] = "analyzer.syntax_structure_rejected";
inline constexpr char kSyntaxStructureRejectedMessage[] =
    "The syntax parser refused a structure; it is missing from the analysis";
inline constexpr char kSyntaxObserverFailed[] = "analyzer.syntax_observer_failed";
inline constexpr char kSyntaxObserverFailedMessage[] =
    "The syntax observer failed; the analysis holds what came before";

// Detail keys in the same "key=" form as kFfmpegDetail, carrying no separator of their own.
inline constexpr char kSliceIdDetail[] = "sliceId=";
inline constexpr char kCollectionDetail[] = "collection=";

}  // namespace vexilo::analyzer::builder_codes
