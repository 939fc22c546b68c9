// How many readers an image gets: each bound (lines, pixels, cores, memory, the hard cap) in
// turn the one that holds, and one reader however short everything is.
#include "platform/tesseract/TextReaderPlan.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;

}  // namespace

TEST(TextReaderPlanTest, ChoosesTheReadersFromTheLinesPixelsCoresAndMemory)
{
    struct Case {
        const char* name;
        TextReaderPlan::Inputs inputs;
        int readers;
        std::int64_t budget;
    };
    // The mixed 1200 × 800 page: ten lines, on eight cores with plenty of memory.
    const TextReaderPlan::Inputs page {10, 1200, 800, 16 * kGiB, 40 * kMiB, 8};
    const auto with = [&](auto change) {
        TextReaderPlan::Inputs inputs = page;
        change(inputs);
        return inputs;
    };
    const Case cases[] = {
        {"a page on a large machine: the hard cap", page, TextReaderPlan::kMaxReaders, TextReaderPlan::kMaxEngineBytes},
        {"one line: one reader", with([](auto& i) { i.bands = 1; }), 1, TextReaderPlan::kMaxEngineBytes},
        {"no line found: still one", with([](auto& i) { i.bands = 0; }), 1, TextReaderPlan::kMaxEngineBytes},
        {"two lines: two", with([](auto& i) { i.bands = 2; }), 2, TextReaderPlan::kMaxEngineBytes},
        {"a small image of three lines: one reader per 12 000 pixels", with([](auto& i) {
             i.bands = 3;
             i.imageWidth = 200;
             i.imageHeight = 100;
         }),
            2, TextReaderPlan::kMaxEngineBytes},
        {"a tiny image of several lines: one reader", with([](auto& i) {
             i.imageWidth = 120;
             i.imageHeight = 60;
         }),
            1, TextReaderPlan::kMaxEngineBytes},
        {"four cores: one is left to the interface", with([](auto& i) { i.cores = 4; }), 3,
            TextReaderPlan::kMaxEngineBytes},
        {"one core", with([](auto& i) { i.cores = 1; }), 1, TextReaderPlan::kMaxEngineBytes},
        {"no core reported", with([](auto& i) { i.cores = 0; }), 1, TextReaderPlan::kMaxEngineBytes},
        {"costly engines fit the budget fewer times", with([](auto& i) { i.readerBytes = 90 * kMiB; }), 2,
            TextReaderPlan::kMaxEngineBytes},
        {"engines costlier than the budget: one reader all the same", with([](auto& i) { i.readerBytes = 300 * kMiB; }),
            1, TextReaderPlan::kMaxEngineBytes},
        {"little memory available: a quarter of it", with([](auto& i) { i.availableBytes = 400 * kMiB; }), 2,
            100 * kMiB},
        {"almost none available", with([](auto& i) { i.availableBytes = 20 * kMiB; }), 1, 5 * kMiB},
        {"nothing available", with([](auto& i) { i.availableBytes = 0; }), 1, 0},
        {"a nonsense figure counts as nothing", with([](auto& i) { i.availableBytes = -kGiB; }), 1, 0},
        {"memory unknown: the hard cap alone", with([](auto& i) { i.availableBytes.reset(); }),
            TextReaderPlan::kMaxReaders, TextReaderPlan::kMaxEngineBytes},
        {"the engines' cost unknown: no memory bound", with([](auto& i) { i.readerBytes = 0; }),
            TextReaderPlan::kMaxReaders, TextReaderPlan::kMaxEngineBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextReaderPlan plan = TextReaderPlan::choose(c.inputs);
        EXPECT_EQ(plan.readers, c.readers);
        EXPECT_EQ(plan.engineBudgetBytes, c.budget);
        // What the plan allows, its readers' engines fit, unless one reader is already too many.
        if (plan.readers > 1)
            EXPECT_LE(plan.readers * c.inputs.readerBytes, plan.engineBudgetBytes);
    }
}

// A page starts a second engine of one language string only when it has lines enough for each
// (kBandsPerEngineStart): a start costs some six lines' reading. Never more than its readers.
TEST(TextReaderPlanTest, StartsMoreEnginesOfAStringOnlyForPagesOfManyLines)
{
    struct Case {
        int bands;
        int cores;
        int enginesPerString;
    };
    constexpr int per = TextReaderPlan::kBandsPerEngineStart;
    const Case cases[] = {
        {0, 8, 1},
        {5, 8, 1},
        {per, 8, 1},
        {per + 1, 8, 2},
        {3 * per, 8, 3},
        {10 * per, 8, TextReaderPlan::kMaxReaders},
        {10 * per, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, " << c.cores << " cores");
        const TextReaderPlan plan = TextReaderPlan::choose({c.bands, 3840, 2160, 16 * kGiB, 40 * kMiB, c.cores});
        EXPECT_EQ(plan.enginesPerString, c.enginesPerString);
    }
}
