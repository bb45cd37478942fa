#pragma once

// The buffering period, picture timing and decoding unit information SEI: their payloads carry
// neither the lengths of their fields nor which of them are present; the HRD parameters in the
// VUI of the SPS they depend on do.

#include "vexilo/analysis/records/NalParameterSetRecords.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexilo::analyzer {

// What an SPS says of the HRD SEI that depend on it. The lengths are the fields' lengths in
// bits (the syntax values plus one).
struct SeiHrdContext {
    bool frameFieldInfoPresent = false;
    // The rest stands only with HRD parameters in the SPS's VUI.
    bool hrdParametersPresent = false;
    bool nalHrdParametersPresent = false;
    bool vclHrdParametersPresent = false;
    bool subPicHrdParamsPresent = false;
    bool subPicCpbParamsInPicTimingSei = false;
    std::uint32_t cpbCnt = 1;
    std::uint32_t initialCpbRemovalDelayLength = 0;
    std::uint32_t auCpbRemovalDelayLength = 0;
    std::uint32_t dpbOutputDelayLength = 0;
    std::uint32_t duCpbRemovalDelayIncrementLength = 0;
    std::uint32_t dpbOutputDelayDuLength = 0;
};

// The context of the SPS with this id, or null when no such SPS is known.
using SeiHrdContextOfSps = std::function<const SeiHrdContext*(std::uint32_t spsId)>;

// Whether the payload type is one of these three.
[[nodiscard]] bool isHrdSeiPayload(std::uint32_t payloadType) noexcept;
// Whether its fields follow the SPS active for its picture rather than one it names itself
// (picture timing and decoding unit information; a buffering period names its SPS).
[[nodiscard]] bool dependsOnActiveSps(std::uint32_t payloadType) noexcept;

// Decodes the fields of one of these payloads, as appendSeiPayloadFields does the others.
// `activeSps` is the context of the SPS active for the message's picture (null when that is
// not known); a buffering period looks its own SPS up in `spsById`. Where the fields that
// follow cannot be read without HRD parameters, an entry named kSeiUnreadHrdFieldsEntry says why.
void appendHrdSeiPayloadFields(std::uint32_t payloadType, std::span<const std::uint8_t> payload,
                               const SeiHrdContext* activeSps, const SeiHrdContextOfSps& spsById,
                               std::vector<analysis::SyntaxElementInfo>& entries, bool& overflow);

} // namespace vexilo::analyzer
