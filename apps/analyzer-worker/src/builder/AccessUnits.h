#pragma once

#include "vexilo/analysis/StreamAnalysis.h"

namespace vexilo::analyzer {

// Gives every NAL unit of an access unit, and the SEI messages in it, the picture of that unit
// (kUndecodedPictureId where its picture was not decoded). Runs once the slices carry their
// pictures.
void linkNalUnitsToAccessUnits(analysis::StreamAnalysis& document);

} // namespace vexilo::analyzer
