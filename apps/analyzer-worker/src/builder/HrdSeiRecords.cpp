// The fields of the SEI messages whose syntax an SPS decides: a buffering period names its SPS;
// a picture timing or decoding unit information message follows the SPS active for its picture,
// which is known only once a slice of that picture names its PPS. Such a prefix message waits
// for the next slice; it holds at most its copied payload while it waits.
#include "builder/BuilderValues.h"
#include "builder/DocumentBuilder.h"
#include "builder/SeiHrdPayloadFields.h"
#include "builder/SeiPayloadFields.h"

namespace vexilo::analyzer {
namespace {

constexpr std::uint32_t kSuffixSeiNalUnitType = 40;

bool has(std::uint64_t word, std::uint64_t bit) noexcept
{
    return (word & bit) != 0;
}

std::uint32_t hrdLength(std::uint32_t lengthsMinus1, std::uint32_t shift) noexcept
{
    constexpr std::uint32_t kLengthMask = (1U << VEXILO_OBSERVER_HRD_LENGTH_BITS) - 1U;
    return ((lengthsMinus1 >> shift) & kLengthMask) + 1U;
}

SeiHrdContext seiHrdContextOf(const VexiloObserverParameterSetEvent& sps) noexcept
{
    const std::uint64_t vui = sps.vuiFlags;
    SeiHrdContext context;
    context.frameFieldInfoPresent = has(vui, VEXILO_OBSERVER_VUI_FRAME_FIELD_INFO_PRESENT);
    context.hrdParametersPresent = has(vui, VEXILO_OBSERVER_VUI_HRD_PARAMETERS_PRESENT);
    if (!context.hrdParametersPresent) {
        return context;
    }
    context.nalHrdParametersPresent = has(vui, VEXILO_OBSERVER_VUI_NAL_HRD_PARAMETERS_PRESENT);
    context.vclHrdParametersPresent = has(vui, VEXILO_OBSERVER_VUI_VCL_HRD_PARAMETERS_PRESENT);
    context.subPicHrdParamsPresent = has(vui, VEXILO_OBSERVER_VUI_SUB_PIC_HRD_PARAMS_PRESENT);
    context.subPicCpbParamsInPicTimingSei = has(vui, VEXILO_OBSERVER_VUI_SUB_PIC_CPB_PARAMS_IN_PIC_TIMING_SEI);
    context.cpbCnt = sps.hrdCpbCnt;
    const std::uint32_t lengths = sps.hrdLengthsMinus1;
    context.initialCpbRemovalDelayLength =
        hrdLength(lengths, VEXILO_OBSERVER_HRD_INITIAL_CPB_REMOVAL_DELAY_LENGTH_SHIFT);
    context.auCpbRemovalDelayLength = hrdLength(lengths, VEXILO_OBSERVER_HRD_AU_CPB_REMOVAL_DELAY_LENGTH_SHIFT);
    context.dpbOutputDelayLength = hrdLength(lengths, VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_LENGTH_SHIFT);
    context.duCpbRemovalDelayIncrementLength =
        hrdLength(lengths, VEXILO_OBSERVER_HRD_DU_CPB_REMOVAL_DELAY_INCREMENT_LENGTH_SHIFT);
    context.dpbOutputDelayDuLength = hrdLength(lengths, VEXILO_OBSERVER_HRD_DPB_OUTPUT_DELAY_DU_LENGTH_SHIFT);
    return context;
}

} // namespace

void DocumentBuilder::noteSeiHrdContext(const VexiloObserverParameterSetEvent& event)
{
    if (parameterSetKindOf(event.parameterSetKind) == analysis::ParameterSetKind::Sps) {
        seiHrdContexts_.insert_or_assign(event.parameterSetId, seiHrdContextOf(event));
    }
}

void DocumentBuilder::appendSeiFields(const ObserverEventRecord& record, analysis::SeiMessageInfo& sei)
{
    const std::uint32_t payloadType = record.payload.sei.payloadType;
    const std::span<const std::uint8_t> payload(record.payloadBytes.data(), record.payloadCopiedSize);
    if (!isHrdSeiPayload(payloadType)) {
        appendSeiPayloadFields(payloadType, payload, sei.syntaxElements, sei.truncated);
        return;
    }
    const bool prefix = currentNal_->nalUnitType != kSuffixSeiNalUnitType;
    if (prefix && dependsOnActiveSps(payloadType)) {
        pendingHrdSei_.push_back(
            {document_.seiMessages.size(), payloadType, record.payloadBytes, record.payloadCopiedSize});
        return;
    }
    // A suffix message follows the slices of its own picture.
    appendHrdSeiFields(payloadType, payload, activeSpsHrd_ ? &*activeSpsHrd_ : nullptr, sei);
}

void DocumentBuilder::appendHrdSeiFields(std::uint32_t payloadType, std::span<const std::uint8_t> payload,
                                         const SeiHrdContext* activeSps, analysis::SeiMessageInfo& sei) const
{
    const SeiHrdContextOfSps spsById = [this](std::uint32_t spsId) -> const SeiHrdContext* {
        const auto found = seiHrdContexts_.find(spsId);
        return found == seiHrdContexts_.end() ? nullptr : &found->second;
    };
    appendHrdSeiPayloadFields(payloadType, payload, activeSps, spsById, sei.syntaxElements, sei.truncated);
}

// Taken when the slice comes: an SPS sent again later with other values belongs to later pictures.
void DocumentBuilder::takeActiveSpsOfSlice(std::optional<std::uint16_t> ppsId)
{
    if (!ppsId) {
        return;
    }
    activeSpsHrd_.reset();
    if (const auto sps = spsIdOfPps_.find(*ppsId); sps != spsIdOfPps_.end()) {
        if (const auto context = seiHrdContexts_.find(sps->second); context != seiHrdContexts_.end()) {
            activeSpsHrd_ = context->second;
        }
    }
    appendPendingHrdSeiFields();
}

void DocumentBuilder::appendPendingHrdSeiFields()
{
    for (const PendingHrdSei& pending : pendingHrdSei_) {
        appendHrdSeiFields(pending.payloadType,
                           std::span<const std::uint8_t>(pending.payloadBytes.data(), pending.payloadSize),
                           activeSpsHrd_ ? &*activeSpsHrd_ : nullptr, document_.seiMessages[pending.position]);
    }
    pendingHrdSei_.clear();
}

} // namespace vexilo::analyzer
