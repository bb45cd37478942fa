#pragma once

#include "vexilo/application/ProjectTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexilo::application {

enum class DecodeTerminalKind : std::uint32_t {
    None = 0,
    Finished = 1,
    Error = 2,
    Canceled = 3,
};

// Shared by the controller and one decode task. The GUI thread sets the cancel flag while the
// decode thread polls it; the terminal record is written under the mutex before the terminal
// signal and read by the controller only after the task's thread has ended.
struct DecodeTaskSharedState {
    std::atomic<bool> cancelRequested{false};

    std::mutex mutex;
    DecodeTerminalKind terminalKind = DecodeTerminalKind::None;
    ProjectTaskSummary summary;
    ProjectTaskError error;

    // A decode that only makes thumbnails gives way while the owner holds it: to the listing it
    // waits for, and to the frame the user waits for.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;

    void writeTerminal(DecodeTerminalKind kind, const ProjectTaskSummary& taskSummary, const ProjectTaskError& taskError)
    {
        const std::lock_guard lock(mutex);
        terminalKind = kind;
        summary = taskSummary;
        error = taskError;
    }

    // Sets the cancel flag and wakes a decode that is held.
    void requestCancel()
    {
        {
            const std::lock_guard lock(holdMutex);
            cancelRequested.store(true);
        }
        holdChanged.notify_all();
    }

    void setHeld(bool hold)
    {
        {
            const std::lock_guard lock(holdMutex);
            held = hold;
        }
        holdChanged.notify_all();
    }

    // Polled by the decode: waits while it is held, and tells whether it is to stop.
    bool waitWhileHeld()
    {
        std::unique_lock lock(holdMutex);
        holdChanged.wait(lock, [this] { return !held || cancelRequested.load(); });
        return cancelRequested.load();
    }
};

}  // namespace vexilo::application
