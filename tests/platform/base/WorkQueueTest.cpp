#include "platform/WorkQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

TEST(WorkQueueTest, RunsQueuedWorkAndWhatItQueuesOnAtMostTheGivenThreads)
{
    WorkQueue queue;
    std::atomic<int> done = 0;
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    auto task = [&] {
        const int now = ++running;
        int most = mostAtOnce;
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) { }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        ++done;
    };
    // The one first piece queues the rest, the way a settled language queues the other lines:
    // the threads that found nothing to do at first must still be there to share it.
    queue.post([&] {
        task();
        for (int i = 0; i < 8; ++i)
            queue.post(task);
    });
    queue.run(3);
    EXPECT_EQ(done, 9) << "run() returned before the work queued by other work was done";
    EXPECT_LE(mostAtOnce, 3);
    EXPECT_GE(mostAtOnce, 2) << "the work did not run side by side";
}

TEST(WorkQueueTest, EndsAllTheWorkThenThrowsTheFirstFailure)
{
    WorkQueue queue;
    std::atomic<int> done = 0;
    queue.post([] { throw std::runtime_error("unreadable"); });
    for (int i = 0; i < 5; ++i)
        queue.post([&] { ++done; });
    EXPECT_THROW(queue.run(2), std::runtime_error);
    EXPECT_EQ(done, 5);

    // Nothing queued: returns at once.
    WorkQueue empty;
    empty.run(4);
}
