#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "capture-core/BlockRelease.h"

using CaptureCore::BlockRelease::Range;
namespace BlockRelease = CaptureCore::BlockRelease;

namespace CaptureCore::BlockRelease {

void PrintTo(const Range& range, std::ostream* out)
{
    *out << '[' << range.start << ", +" << range.bytes << ')';
}

}  // namespace CaptureCore::BlockRelease

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSlice = 2 * kPage;

TEST(BlockReleaseTest, SlicesCoverTheWholePagesInsideTheRangeOnly)
{
    struct Case {
        const char* name;
        std::uintptr_t start;
        std::size_t bytes;
        std::vector<Range> expected;
    };
    const Case cases[] = {
        {"empty", 4096, 0, {}},
        {"inside one page", 100, 1000, {}},
        {"one page less a byte at each end", 4097, 4094, {}},
        {"one aligned page", 4096, 4096, {{4096, 4096}}},
        {"two slices exactly", 0, 4 * kPage, {{0, kSlice}, {kSlice, kSlice}}},
        {"partial pages at both ends", 4000, 3 * kPage + 200, {{4096, kSlice}, {4096 + kSlice, kPage}}},
        {"ends a byte short of a page", 8192, 3 * kPage - 1, {{8192, kSlice}}},
        {"past the end of the address space", UINTPTR_MAX - 10, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BlockRelease::pageSlices(c.start, c.bytes, kPage, kSlice), c.expected);
    }
}

// A mapping of several slices' worth, filled, then discarded but for part of a page at each
// end: the whole pages read back as zeros in every slice, the partial ones keep their bytes.
TEST(BlockReleaseTest, DiscardingEmptiesEveryWholePageAndKeepsThePartialOnes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = 2 * BlockRelease::kSliceBytes + 3 * page;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* memory = static_cast<unsigned char*>(mapped);
    std::memset(memory, 0xab, bytes);
    const std::size_t margin = 100;

    BlockRelease::discardPagesInSlices(memory + margin, bytes - 2 * margin);

    std::size_t keptAtStart = 0;
    std::size_t keptAtEnd = 0;
    std::size_t nonZeroInside = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i < page)
            keptAtStart += memory[i] == 0xab;
        else if (i >= bytes - page)
            keptAtEnd += memory[i] == 0xab;
        else
            nonZeroInside += memory[i] != 0;
    }
    EXPECT_EQ(keptAtStart, page);
    EXPECT_EQ(keptAtEnd, page);
    EXPECT_EQ(nonZeroInside, 0u);
    munmap(mapped, bytes);
}

// Blocks below and above the sliced size are freed (the sanitizers see a leak or a bad free
// otherwise), and the allocator stays usable for a block of the same size afterwards.
TEST(BlockReleaseTest, FreesSmallAndLargeBlocks)
{
    for (const std::size_t bytes : {std::size_t(64), BlockRelease::kSlicedReleaseMinBytes + 12345}) {
        SCOPED_TRACE(bytes);
        void* block = std::calloc(bytes, 1);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5a, bytes);
        BlockRelease::freeBlock(block, bytes);
        void* again = std::malloc(bytes);
        ASSERT_NE(again, nullptr);
        std::memset(again, 0x11, bytes);
        std::free(again);
    }
    BlockRelease::freeBlock(nullptr, BlockRelease::kSlicedReleaseMinBytes);
}

}  // namespace
