#include "vexilo/threading/JoinedThread.h"

#include <utility>
#include <vector>

namespace vexilo::threading {
namespace {

// The exit signals of the thread that holds them, raised as it exits. The destructors of
// thread_local objects run after the thread's function has returned, so after QThread has
// finished the thread and signaled its done-condition.
class ExitSignals {
public:
    ExitSignals() = default;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    ~ExitSignals()
    {
        for (const std::shared_ptr<OneTimeSignal>& exited : signals_) {
            exited->raise();
        }
    }

    void add(std::shared_ptr<OneTimeSignal> exited) { signals_.push_back(std::move(exited)); }

private:
    std::vector<std::shared_ptr<OneTimeSignal>> signals_;
};

thread_local ExitSignals exitSignalsOfThisThread;

}  // namespace

JoinedThread::JoinedThread(QObject* parent) : JoinedThread(std::function<void()>(), parent) {}

JoinedThread::JoinedThread(std::function<void()> body, QObject* parent)
    : QThread(parent), body_(std::move(body)), exited_(std::make_shared<OneTimeSignal>())
{
    // started() is emitted on the new thread, before run(), whatever a subclass makes of run().
    connect(
        this, &QThread::started, this, [exited = exited_] { exitSignalsOfThisThread.add(exited); },
        Qt::DirectConnection);
}

JoinedThread::~JoinedThread()
{
    join();
}

void JoinedThread::join()
{
    wait();
    // Finished is set before the thread exits; a thread never started (or that could not be
    // made) is not finished and raises nothing.
    if (isFinished()) {
        exited_->wait();
    }
}

void JoinedThread::run()
{
    if (body_) {
        body_();
    } else {
        QThread::run();
    }
}

}  // namespace vexilo::threading
