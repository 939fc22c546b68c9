// Large buffers handed to a worker to be freed there.
#include <atomic>
#include <memory>

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "platform/MemoryTuning.h"

namespace {

// Records the thread it is destroyed on; a moved-from one records nothing.
struct DestructionWitness {
    explicit DestructionWitness(std::shared_ptr<std::atomic<QThread*>> thread)
        : where(std::move(thread))
    { }
    DestructionWitness(DestructionWitness&&) = default;
    DestructionWitness& operator=(DestructionWitness&&) = default;
    ~DestructionWitness()
    {
        if (where)
            where->store(QThread::currentThread());
    }
    std::shared_ptr<std::atomic<QThread*>> where;
};

}  // namespace

TEST(MemoryTuningTest, AReleasedValueIsDestroyedOnAWorkerAndNeverOnTheCallingThread)
{
    auto where = std::make_shared<std::atomic<QThread*>>(nullptr);
    MemoryTuning::releaseOnWorker(DestructionWitness(where));
    ASSERT_TRUE(QTest::qWaitFor([&] { return where->load() != nullptr; }, 10'000));
    EXPECT_NE(where->load(), QThread::currentThread());
}
