#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexilo::threading {

// Raised once by one thread and awaited by another, under a standard mutex: Qt's own semaphores
// and blocking queued calls wait on futexes inside uninstrumented Qt, so ThreadSanitizer would
// see nothing ordering what was written before the raise and read after the wait.
class OneTimeSignal {
public:
    // Notifies under the lock: the waiter may destroy this signal as soon as it sees the flag.
    void raise()
    {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        raisedChanged_.notify_all();
    }

    [[nodiscard]] bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return raisedChanged_.wait_for(lock, limit, [this] { return raised_; });
    }

    void wait()
    {
        std::unique_lock lock(mutex_);
        raisedChanged_.wait(lock, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable raisedChanged_;
    bool raised_ = false;
};

}  // namespace vexilo::threading
