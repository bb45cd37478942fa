#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexilo::analysis {

// A dense picture's blocks are most of what reading its document costs: a block collection of
// this many records is verified, decoded and validated on a thread of its own beside the rest.
inline constexpr std::uint64_t kBlocksWorthAThread = 65'536;

// The cores this process may run on, at least one.
inline std::size_t usableCores() noexcept
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

// Starts `work` on a thread of its own when it is worth one and the process has a core beside
// the asking thread's; otherwise, or when no thread can be had, it runs in the thread that asks
// for its result (on a single core a thread beside would only add switches between the two).
// The future joins the thread when it goes, so nothing the work refers to can be freed under it.
template <typename Work>
[[nodiscard]] std::future<std::invoke_result_t<Work&>> startBeside(bool worthAThread, Work work)
{
    if (worthAThread && usableCores() > 1) {
        try {
            return std::async(std::launch::async, work);
        } catch (...) {
            // No thread to be had, or no memory for one: the work waits for its result to be
            // asked for.
        }
    }
    return std::async(std::launch::deferred, std::move(work));
}

// Called before each thread startThreadsBeside starts; a test makes it throw to see a start fail
// part way. Set it only while no thread is being started.
inline std::function<void()>& beforeStartingThreadBeside()
{
    static std::function<void()> hook;
    return hook;
}

// Starts up to `wanted` threads running `body`. A start that fails, for want of a thread or of
// the memory for one, ends the starting: the threads already in `threads` do the work (none
// leaves it to the caller's thread), and no joinable thread is ever dropped by the failure.
template <typename Body>
void startThreadsBeside(std::vector<std::thread>& threads, std::size_t wanted, const Body& body) noexcept
{
    for (std::size_t started = 0; started < wanted; ++started) {
        try {
            if (const std::function<void()>& hook = beforeStartingThreadBeside()) {
                hook();
            }
            threads.emplace_back(body);
        } catch (...) {
            return;
        }
    }
}

}  // namespace vexilo::analysis
