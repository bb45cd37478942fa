// A thread joined before it goes: everything it did, Qt's own ending of it included, comes
// before what its owner does next. Under ThreadSanitizer a QThread deleted after its wait()
// is reported here; a JoinedThread must not be.

#include "vexilo/threading/JoinedThread.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

namespace vexilo::threading {
namespace {

constexpr int kFinishWaitMs = 30000;

// Writes the value from its own run(), as a thread class of the program would.
class WritingThread final : public JoinedThread {
public:
    explicit WritingThread(int& written) : written_(written) {}

protected:
    void run() override { written_ = 1; }

private:
    int& written_;
};

struct ThreadKind {
    const char* name;
    std::function<JoinedThread*(int& written)> make;
};

const ThreadKind kThreadKinds[] = {
    {"body", [](int& written) { return new JoinedThread([&written] { written = 1; }); }},
    {"event loop", [](int& written) {
         auto* thread = new JoinedThread;
         QObject::connect(
             thread, &QThread::started, thread, [thread, &written] { written = 1; thread->quit(); },
             Qt::DirectConnection);
         return thread;
     }},
    {"subclass", [](int& written) { return new WritingThread(written); }},
};

TEST(JoinedThreadTest, AThreadDeletedOnceItHasFinishedIsSeenToHaveEnded)
{
    for (const ThreadKind& kind : kThreadKinds) {
        int written = 0;
        std::unique_ptr<JoinedThread> thread(kind.make(written));
        thread->start();
        // Finished before anyone waits, so that QThread::wait() would return at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return thread->isFinished(); }, kFinishWaitMs)) << kind.name;
        thread.reset();
        EXPECT_EQ(written, 1) << kind.name;
    }
}

TEST(JoinedThreadTest, AThreadNeverStartedIsDeletedAtOnce)
{
    for (const ThreadKind& kind : kThreadKinds) {
        int written = 0;
        std::unique_ptr<JoinedThread>(kind.make(written)).reset();
        EXPECT_EQ(written, 0) << kind.name;
    }
}

}  // namespace
}  // namespace vexilo::threading
