// A fuzz target's checks end the run with what failed, so that a crash names the disagreement.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vexilo::ffmpeg::fuzz {

inline void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace vexilo::ffmpeg::fuzz
