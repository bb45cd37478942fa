#pragma once

#include "vexilo/analysis/StreamAnalysis.h"

#include <unordered_set>

namespace vexilo::analyzer {

using NalUnitIds = std::unordered_set<analysis::StableId, analysis::StableIdHash>;

// Gives every NAL unit of an access unit, and the SEI messages in it, the picture of that unit
// (kUndecodedPictureId where its picture was not decoded). Runs once the slices carry their
// pictures. `packetStarts` are the NAL units that begin a packet of the stream: the stream's
// reader cut its packets where access units begin (an elementary stream's whole access units, a
// container's samples), so each begins one; within a packet (a sample that also carries what
// leads the next access unit) the rule every reader follows places them.
void linkNalUnitsToAccessUnits(analysis::StreamAnalysis& document, const NalUnitIds& packetStarts);

} // namespace vexilo::analyzer
