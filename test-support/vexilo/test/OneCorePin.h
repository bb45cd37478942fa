#pragma once

#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>

namespace vexilo::test {

// Holds the calling thread, and the threads it starts meanwhile, to the first `cores` cores it
// may use, for as long as the pin lives: work that would spread over every core sees only those.
class CorePin {
public:
    explicit CorePin(std::size_t cores)
    {
        CPU_ZERO(&before_);
        EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
        cpu_set_t kept;
        CPU_ZERO(&kept);
        for (std::size_t core = 0, pinned = 0; core < CPU_SETSIZE && pinned < cores; ++core) {
            if (CPU_ISSET(core, &before_)) {
                CPU_SET(core, &kept);
                ++pinned;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof kept, &kept), 0);
    }
    ~CorePin() { EXPECT_EQ(sched_setaffinity(0, sizeof before_, &before_), 0); }
    CorePin(const CorePin&) = delete;
    CorePin& operator=(const CorePin&) = delete;

private:
    cpu_set_t before_;
};

// The same, to the first core: work that would spread over cores sees none beside it.
class OneCorePin : public CorePin {
public:
    OneCorePin() : CorePin(1) { }
};

}  // namespace vexilo::test
