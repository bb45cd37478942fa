/*
 * Reports whether damage is a read error carrying FFmpeg's end-of-file code, the mark of an early
 * end.
 */
#include "vexilo/media/DecodeDamage.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vexilo::media {

bool isEarlyEnd(const DecodeDamage& damage) noexcept
{
    return damage.kind == DecodeDamageKind::ReadError && damage.ffmpegCode == AVERROR_EOF;
}

} // namespace vexilo::media
