// Large buffers handed to a worker to be freed there, and the pages of memory faulted in or
// freed ahead of the thread that would otherwise stop for them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "capture-core/BlockRelease.h"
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

TEST(MemoryTuningTest, ReleasesRunOneAtATimeInTheOrderGiven)
{
    std::atomic<int> running {0};
    std::atomic<int> mostAtOnce {0};
    std::mutex orderMutex;
    std::vector<int> order;
    for (int task = 0; task < 4; ++task) {
        MemoryTuning::runOnWorker([&, task] {
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            // Long enough for a second worker, were there one, to start the next release.
            QThread::msleep(30);
            {
                const std::lock_guard lock(orderMutex);
                order.push_back(task);
            }
            --running;
        });
    }
    MemoryTuning::waitForReleases();
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3}));
}

namespace {

// `pages` pages of memory: a private mapping, or a shared one on a memory file (as a window's
// backing store shared with the X server is).
struct Mapping {
    Mapping(bool shared, std::size_t pages)
        : bytes(pages * std::size_t(sysconf(_SC_PAGESIZE)))
    {
        if (shared) {
            fd = memfd_create("memory-tuning-test", 0);
            if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
                return;
        }
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, shared ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS,
            shared ? fd : -1, 0);
        data = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    }
    ~Mapping()
    {
        if (data)
            munmap(data, bytes);
        if (fd >= 0)
            close(fd);
    }
    // How many of its pages are in memory.
    std::size_t residentPages() const
    {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident(bytes / page);
        if (mincore(data, bytes, resident.data()) != 0)
            return 0;
        return std::size_t(std::count_if(resident.cbegin(), resident.cend(), [](unsigned char r) { return r & 1; }));
    }
    std::size_t bytes = 0;
    int fd = -1;
    unsigned char* data = nullptr;
};

}  // namespace

TEST(MemoryTuningTest, AValueReleasedAfterObjectsIsFreedOnlyOnceTheLastOfThemIsGone)
{
    struct Case {
        const char* what;
        int objects;  // made for the case
        bool duplicate;  // the first object handed twice
        bool withNull;  // a null entry among them
    };
    const Case cases[] = {
        {"no objects", 0, false, false},
        {"only a null entry", 0, false, true},
        {"one object", 1, false, false},
        {"two objects and a null entry", 2, false, true},
        {"one object handed twice", 1, true, false},
        {"three objects", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<QObject>> objects;
        QList<QObject*> handed;
        for (int i = 0; i < c.objects; ++i) {
            objects.push_back(std::make_unique<QObject>());
            handed.append(objects.back().get());
        }
        if (c.duplicate)
            handed.append(objects.front().get());
        if (c.withNull)
            handed.append(nullptr);

        auto where = std::make_shared<std::atomic<QThread*>>(nullptr);
        MemoryTuning::releaseOnWorkerAfter(handed, DestructionWitness(where));
        while (!objects.empty()) {
            QCoreApplication::sendPostedEvents();
            MemoryTuning::waitForReleases();
            EXPECT_EQ(where->load(), nullptr) << objects.size() << " object(s) still there";
            objects.pop_back();
        }
        // Not while the last object is still being destroyed: once the event loop is back.
        MemoryTuning::waitForReleases();
        EXPECT_EQ(where->load(), nullptr);
        QCoreApplication::sendPostedEvents();
        MemoryTuning::waitForReleases();
        EXPECT_NE(where->load(), nullptr);
        EXPECT_NE(where->load(), QThread::currentThread());
    }
}

TEST(MemoryTuningTest, PopulatingFaultsPagesInAndKeepsWhatTheyHold)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "private");
        Mapping fresh(shared, 64);
        ASSERT_TRUE(fresh.data);
        ASSERT_EQ(fresh.residentPages(), 0U);
        // From inside page 0 to inside page 62: the pages holding the range, and no other.
        const std::size_t page = fresh.bytes / 64;
        MemoryTuning::populatePages(fresh.data + 10, fresh.bytes - page - 20);
        EXPECT_EQ(fresh.residentPages(), 63U);

        Mapping written(shared, 16);
        ASSERT_TRUE(written.data);
        for (std::size_t i = 0; i < written.bytes; ++i)
            written.data[i] = static_cast<unsigned char>(i * 7 + 3);
        MemoryTuning::populatePages(written.data, written.bytes);
        bool kept = true;
        for (std::size_t i = 0; i < written.bytes; ++i)
            kept = kept && written.data[i] == static_cast<unsigned char>(i * 7 + 3);
        EXPECT_TRUE(kept);
    }
}

// Over several slices' worth: every whole page goes, in the last slice as in the first.
TEST(MemoryTuningTest, DiscardingReachesEveryWholeSharedPageOfALargeRange)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 2 * CaptureCore::BlockRelease::kSliceBytes / page + 4;
    Mapping memory(true, pages);
    ASSERT_TRUE(memory.data);
    std::memset(memory.data, 0x5a, memory.bytes);
    // From the middle of the first page to the middle of the last.
    MemoryTuning::discardSharedPages(memory.data + page / 2, memory.bytes - page);
    std::size_t kept = 0;
    std::vector<std::size_t> notFreed;
    for (std::size_t p = 0; p < pages; ++p) {
        const bool edge = p == 0 || p == pages - 1;
        const bool zero = memory.data[p * page] == 0 && memory.data[p * page + page - 1] == 0;
        if (edge)
            kept += memory.data[p * page] == 0x5a && memory.data[p * page + page - 1] == 0x5a;
        else if (!zero)
            notFreed.push_back(p);
    }
    EXPECT_EQ(kept, 2U);
    EXPECT_TRUE(notFreed.empty()) << notFreed.size() << " pages kept, the first " << notFreed.front();
}

TEST(MemoryTuningTest, DiscardingFreesWholeSharedPagesOnlyAndLeavesPrivateMemory)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "private");
        Mapping memory(shared, 8);
        ASSERT_TRUE(memory.data);
        std::memset(memory.data, 0x5a, memory.bytes);
        // From the middle of page 1 to the middle of page 6: pages 2 to 5 lie wholly inside.
        MemoryTuning::discardSharedPages(memory.data + page + page / 2, 5 * page);
        for (std::size_t p = 0; p < 8; ++p) {
            SCOPED_TRACE(p);
            const bool freed = shared && p >= 2 && p <= 5;
            EXPECT_EQ(memory.data[p * page], freed ? 0 : 0x5a);
            EXPECT_EQ(memory.data[p * page + page - 1], freed ? 0 : 0x5a);
        }
    }
}
