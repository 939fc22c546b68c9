#include "platform/EventLoopDrain.h"

#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThreadPool>

namespace {

// A cancelled wait resumes on a zero timer, and what it then deletes later needs one more turn.
constexpr int kTurns = 3;
constexpr int kTurnMs = 20;
// A pool's task (opening the history file, say) is waited for this long at most.
constexpr int kPoolWaitMs = 5000;

std::mutex& poolsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<QThreadPool*>& pools()
{
    static std::vector<QThreadPool*> registered;
    return registered;
}

void turnEventLoop()
{
    for (int turn = 0; turn < kTurns; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTurnMs);
    }
}

}  // namespace

void drainAtExit(QThreadPool* pool)
{
    const std::lock_guard lock(poolsMutex());
    for (QThreadPool* known : pools()) {
        if (known == pool)
            return;
    }
    pools().push_back(pool);
}

void letCancelledWorkEnd()
{
    turnEventLoop();
    std::vector<QThreadPool*> waited;
    {
        const std::lock_guard lock(poolsMutex());
        waited = pools();
    }
    for (QThreadPool* pool : waited)
        pool->waitForDone(kPoolWaitMs);
    // What the pools handed back resumes now.
    turnEventLoop();
}
