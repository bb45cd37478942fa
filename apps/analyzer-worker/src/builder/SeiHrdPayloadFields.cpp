/*
 * Decodes the buffering period, picture timing and decoding unit information SEI, whose field
 * lengths and presence come from an SeiHrdContext rather than the payload.
 * appendHrdSeiPayloadFields wraps the payload in a BitReader and a FieldReader over one EntrySink,
 * then hands them to the decoder for the type. Each decoder reads in syntax order with stop
 * fields, so the first failed read ends the payload. Where no usable context exists, it adds one
 * unread-fields entry that says why and reads nothing after it.
 */
#include "builder/SeiHrdPayloadFields.h"

#include "builder/SeiFieldReader.h"
#include "vexilo/analysis/records/SeiSliceErrorRecords.h"

#include <string>

namespace vexilo::analyzer {
namespace {

using namespace sei;
using Payload = std::span<const std::uint8_t>;

enum HrdPayloadType : std::uint32_t {
    kBufferingPeriod = 0,
    kPicTiming = 1,
    kDecodingUnitInfo = 130,
};

constexpr const char* kSpsNotKnown = "not read: the SPS that gives these fields their lengths is not known";
constexpr const char* kNoHrdInSps =
    "not read: the SPS carries no hrd_parameters() in its VUI (those of a VPS are not read)";

// The entry carries value 0 and the reason as its display text, so the list shows that fields
// exist but were left unread.
void addUnreadFields(EntrySink& sink, const char* why)
{
    sink.add(std::string(analysis::kSeiUnreadHrdFieldsEntry), std::int64_t{0}, why);
}

// The context that lets the fields after this point be read, or null after saying why not.
const SeiHrdContext* hrdParametersOf(const SeiHrdContext* sps, EntrySink& sink)
{
    // Each of the two cases adds its own reason, so one call adds at most one unread entry.
    if (sps == nullptr) {
        addUnreadFields(sink, kSpsNotKnown);
        return nullptr;
    }
    if (!sps->hrdParametersPresent) {
        addUnreadFields(sink, kNoHrdInSps);
        return nullptr;
    }
    return sps;
}

// The context already holds lengths in bits, so the value is used as the width with no plus one
// here. A failed read ends the payload.
Field lengthField(const char* name, std::uint32_t length)
{
    return bitsField(name, length, OnFailure::Stop);
}

constexpr Field flagField(const char* name)
{
    return bitsField(name, 1, OnFailure::Stop);
}

// The initial CPB removal delays and offsets of one HRD kind ("nal" or "vcl"), per CPB.
bool readInitialCpbRemovals(FieldReader& fields, const char* kind, const SeiHrdContext& hrd, bool alternatives)
{
    // Entry names run like nal_initial_cpb_removal_delay[0]: the field keeps the unindexed name
    // and the entry gets the index.
    const std::string prefix = std::string(kind) + "_initial_";
    const char* names[] = {"cpb_removal_delay", "cpb_removal_offset", "alt_cpb_removal_delay",
                           "alt_cpb_removal_offset"};
    // With alternatives, all four names are read in order for each CPB; without them, only the
    // first two are read. All four use the same initial delay length.
    const std::size_t perCpb = alternatives ? 4 : 2;
    for (std::uint32_t i = 0; i < hrd.cpbCnt; ++i) {
        for (std::size_t n = 0; n < perCpb; ++n) {
            const std::string name = prefix + names[n];
            std::int64_t ignored = 0;
            if (!fields.read(lengthField(name.c_str(), hrd.initialCpbRemovalDelayLength), indexed(name.c_str(), i),
                             ignored)) {
                return false;
            }
        }
    }
    return true;
}

// The SPS id comes first because it picks the context that gives every later length. An empty
// spsById counts as an unknown SPS.
void decodeBufferingPeriod(FieldReader& fields, Payload payload, const SeiHrdContextOfSps& spsById)
{
    std::int64_t spsId = 0;
    if (!fields.read({"bp_seq_parameter_set_id", Coding::Ue, 0, OnFailure::Stop}, spsId)) {
        return;
    }
    const SeiHrdContext* hrd =
        hrdParametersOf(spsById ? spsById(static_cast<std::uint32_t>(spsId)) : nullptr, fields.sink());
    if (hrd == nullptr) {
        return;
    }
    std::int64_t irapCpbParamsPresent = 0;
    // The IRAP flag is present only without sub-picture HRD parameters. Otherwise it stays 0, and
    // the two offsets below are not read.
    if (!hrd->subPicHrdParamsPresent && !fields.read(flagField("irap_cpb_params_present_flag"), irapCpbParamsPresent)) {
        return;
    }
    if (irapCpbParamsPresent != 0 && !(fields.read(lengthField("cpb_delay_offset", hrd->auCpbRemovalDelayLength)) &&
                                       fields.read(lengthField("dpb_delay_offset", hrd->dpbOutputDelayLength)))) {
        return;
    }
    if (!fields.read(flagField("concatenation_flag")) ||
        !fields.read(lengthField("au_cpb_removal_delay_delta_minus1", hrd->auCpbRemovalDelayLength))) {
        return;
    }
    // Either condition adds the alt delay and alt offset for each CPB.
    const bool alternatives = hrd->subPicHrdParamsPresent || irapCpbParamsPresent != 0;
    // NAL sets come before VCL ones, and a NAL failure skips the VCL sets through the short
    // circuit.
    if ((hrd->nalHrdParametersPresent && !readInitialCpbRemovals(fields, "nal", *hrd, alternatives)) ||
        (hrd->vclHrdParametersPresent && !readInitialCpbRemovals(fields, "vcl", *hrd, alternatives))) {
        return;
    }
    // The last flag is read only when bits remain before the payload's trailing one bit.
    if (moreDataBeforeTrailingBits(fields.bits(), payload)) {
        fields.read(flagField("use_alt_cpb_params_flag"));
    }
}

// The decoding units a picture timing message lists, when it carries them.
void readDecodingUnits(FieldReader& fields, const SeiHrdContext& hrd)
{
    std::int64_t unitsMinus1 = 0;
    std::int64_t commonDelay = 0;
    if (!fields.read({"num_decoding_units_minus1", Coding::Ue, 0, OnFailure::Stop}, unitsMinus1) ||
        !fields.read(flagField("du_common_cpb_removal_delay_flag"), commonDelay)) {
        return;
    }
    // The common flag picks both the name and whether one shared increment or one per unit is
    // read.
    const Field increment = lengthField(commonDelay != 0 ? "du_common_cpb_removal_delay_increment_minus1"
                                                         : "du_cpb_removal_delay_increment_minus1",
                                        hrd.duCpbRemovalDelayIncrementLength);
    if (commonDelay != 0 && !fields.read(increment)) {
        return;
    }
    const Field nalus{"num_nalus_in_du_minus1", Coding::Ue, 0, OnFailure::Stop};
    // Every unit takes at least one bit, so the payload's end ends the loop.
    for (std::int64_t i = 0; i <= unitsMinus1; ++i) {
        std::int64_t ignored = 0;
        if (!fields.read(nalus, indexed(nalus.name, i), ignored)) {
            return;
        }
        // Every unit but the last carries its own increment. With unitsMinus1 = 2, the order is
        // nalus[0], increment[0], nalus[1], increment[1], nalus[2].
        if (commonDelay == 0 && i < unitsMinus1 && !fields.read(increment, indexed(increment.name, i), ignored)) {
            return;
        }
    }
}

void decodePicTiming(FieldReader& fields, Payload payload, const SeiHrdContext* sps)
{
    // Picture timing needs the active SPS even for frame field info, so without it nothing is
    // read.
    if (sps == nullptr) {
        addUnreadFields(fields.sink(), kSpsNotKnown);
        return;
    }
    if (sps->frameFieldInfoPresent &&
        !(fields.read(bitsField("pic_struct", 4, OnFailure::Stop)) &&
          fields.read(bitsField("source_scan_type", 2, OnFailure::Stop)) && fields.read(flagField("duplicate_flag")))) {
        return;
    }
    if (!sps->hrdParametersPresent) {
        // Without them the delays are absent, unless HRD parameters elsewhere put them there.
        if (moreDataBeforeTrailingBits(fields.bits(), payload)) {
            addUnreadFields(fields.sink(), kNoHrdInSps);
        }
        return;
    }
    // HRD parameters with neither NAL nor VCL sets carry no delays, so the message ends without an
    // unread entry.
    if (!sps->nalHrdParametersPresent && !sps->vclHrdParametersPresent) {
        return;
    }
    if (!fields.read(lengthField("au_cpb_removal_delay_minus1", sps->auCpbRemovalDelayLength)) ||
        !fields.read(lengthField("pic_dpb_output_delay", sps->dpbOutputDelayLength))) {
        return;
    }
    if (!sps->subPicHrdParamsPresent) {
        return;
    }
    // The decoding unit list needs both the DU output delay and the flag that places CPB
    // parameters in picture timing.
    if (fields.read(lengthField("pic_dpb_output_du_delay", sps->dpbOutputDelayDuLength)) &&
        sps->subPicCpbParamsInPicTimingSei) {
        readDecodingUnits(fields, *sps);
    }
}

void decodeDecodingUnitInfo(FieldReader& fields, const SeiHrdContext* sps)
{
    // decoding_unit_idx is read before the context check, so it is recorded even when the SPS is
    // unknown.
    if (!fields.read({"decoding_unit_idx", Coding::Ue, 0, OnFailure::Stop})) {
        return;
    }
    const SeiHrdContext* hrd = hrdParametersOf(sps, fields.sink());
    if (hrd == nullptr) {
        return;
    }
    // The increment appears only when CPB parameters are not carried in picture timing messages.
    if (!hrd->subPicCpbParamsInPicTimingSei &&
        !fields.read(lengthField("du_spt_cpb_removal_delay_increment", hrd->duCpbRemovalDelayIncrementLength))) {
        return;
    }
    std::int64_t outputDelayPresent = 0;
    if (fields.read(flagField("dpb_output_du_delay_present_flag"), outputDelayPresent) && outputDelayPresent != 0) {
        fields.read(lengthField("pic_spt_dpb_output_du_delay", hrd->dpbOutputDelayDuLength));
    }
}

} // namespace

bool isHrdSeiPayload(std::uint32_t payloadType) noexcept
{
    return payloadType == kBufferingPeriod || dependsOnActiveSps(payloadType);
}

bool dependsOnActiveSps(std::uint32_t payloadType) noexcept
{
    return payloadType == kPicTiming || payloadType == kDecodingUnitInfo;
}

// Unknown payload types add nothing. The same payload span goes to the decoders that look for its
// trailing bits.
void appendHrdSeiPayloadFields(std::uint32_t payloadType, Payload payload, const SeiHrdContext* activeSps,
                               const SeiHrdContextOfSps& spsById, Entries& entries, bool& overflow)
{
    EntrySink sink(entries, overflow);
    BitReader reader(payload);
    FieldReader fields(reader, sink);
    switch (payloadType) {
    case kBufferingPeriod:
        decodeBufferingPeriod(fields, payload, spsById);
        break;
    case kPicTiming:
        decodePicTiming(fields, payload, activeSps);
        break;
    case kDecodingUnitInfo:
        decodeDecodingUnitInfo(fields, activeSps);
        break;
    default:
        break;
    }
}

} // namespace vexilo::analyzer
