#pragma once

#include "vexilo/threading/OneTimeSignal.h"

#include <QThread>

#include <functional>
#include <memory>

namespace vexilo::threading {

// A QThread that is joined before it goes: join(), and the destructor, return once the thread
// has exited, past everything Qt does to end it.
// Qt's threads are detached, and QThread::wait() learns that the thread is done from a flag
// under QThread's QMutex, a futex inside uninstrumented Qt, after the ending thread signaled
// the QThread's done-condition under that lock. Deleting the QThread destroys that condition,
// and ThreadSanitizer, which sees the signal but not the lock that orders it, reports a race;
// anything else Qt's ending touches (the thread's event dispatcher, its descriptors) would
// look raced as well. This thread raises a signal of our own as it exits, once Qt is done
// with it, and join() waits for that signal: everything the thread did is then seen to come
// before whatever its owner does next, deleting it included.
class JoinedThread : public QThread {
public:
    // Runs an event loop (QThread::run()), or the run() of a subclass.
    explicit JoinedThread(QObject* parent = nullptr);
    // Runs `body` instead.
    explicit JoinedThread(std::function<void()> body, QObject* parent = nullptr);
    // Joins: whoever owns the thread ends it first (quit(), or the end of its body).
    ~JoinedThread() override;

    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

    // Waits until the thread has exited; at once for a thread never started. Started once only.
    void join();

protected:
    void run() override;

private:
    std::function<void()> body_;
    std::shared_ptr<OneTimeSignal> exited_;
};

}  // namespace vexilo::threading
