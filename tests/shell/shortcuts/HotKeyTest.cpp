/*
 * Exercises the life of a global hot key against an in-memory backend, and once against the X11
 * backend without a display. A test creates a HotKey with an action, registers a key code with
 * modifier bits, and has the backend press the matching combination in Carbon form. The press only
 * queues the action, so runQueuedActions must run before a counter is read. Because backends are
 * passed by reference, each test declares its backend before the hot keys, which are then
 * destroyed first.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/x11/X11HotKeyBackend.h"
#include "shell/HotKey.h"

namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
// Carbon form of kShift | kCommand: 0x200 for Shift plus 0x100 for Command. The backend is asked
// in this form, while registerHotKey takes the modifier bits.
constexpr uint32_t kCarbonShiftCommand = 0x300;
// Carbon form of kControl | kShift: 0x1000 plus 0x200.
constexpr uint32_t kCarbonControlShift = 0x1200;

void runQueuedActions()
{
    // Delivers what a press has posted without starting an event loop, so a test decides exactly
    // when the action runs.
    QCoreApplication::sendPostedEvents();
}

}  // namespace

TEST(HotKeyTest, IdsCountUpAcrossTheProcessAndAreNotReused)
{
    InMemoryHotKeyBackend backend;
    // The temporary hot key dies at the end of this statement, but its id stays spent.
    const uint32_t first = HotKey::create([] {}, backend)->id();
    std::vector<std::shared_ptr<HotKey>> kept;
    for (int i = 1; i < 100; ++i)
        kept.push_back(HotKey::create([] {}, backend));
    // The loop made 99 more hot keys, so the last one has first + 99.
    EXPECT_EQ(kept.back()->id(), first + 99);
    kept.clear();
    // Even with the earlier hot keys gone, the count goes on at first + 100 instead of returning
    // to a freed id.
    EXPECT_EQ(HotKey::create([] {}, backend)->id(), first + 100);
}

TEST(HotKeyTest, PressRunsOnlyTheOwnActionAfterTheEvent)
{
    InMemoryHotKeyBackend backend;
    int firstRuns = 0;
    int secondRuns = 0;
    const auto first = HotKey::create([&] { ++firstRuns; }, backend);
    const auto second = HotKey::create([&] { ++secondRuns; }, backend);
    ASSERT_EQ(first->registerHotKey(1, kControl | kShift), HotKey::Outcome::registered);
    ASSERT_EQ(second->registerHotKey(0, kControl | kShift), HotKey::Outcome::registered);

    EXPECT_TRUE(backend.press(0, kCarbonControlShift));
    EXPECT_EQ(secondRuns, 0) << "the action runs after the event, not inside it";
    runQueuedActions();
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(firstRuns, 0);

    EXPECT_TRUE(backend.press(1, kCarbonControlShift));
    runQueuedActions();
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
    // A combination nobody registered reaches no handler.
    EXPECT_FALSE(backend.press(17, 0x100));
}

TEST(HotKeyTest, RegisteringTheSameCombinationAgainAsksTheSystemOnce)
{
    InMemoryHotKeyBackend backend;
    const auto hotKey = HotKey::create([] {}, backend);
    EXPECT_EQ(hotKey->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
    EXPECT_EQ(hotKey->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
    // The second call reports success from the binding already in force, without a second request
    // to the backend.
    EXPECT_EQ(backend.registerCallCount(), 1);
    EXPECT_EQ(hotKey->binding(), (ShortcutBinding {1, kShift | kCommand}));
}

TEST(HotKeyTest, RefusedChangeKeepsTheOldCombinationWorking)
{
    InMemoryHotKeyBackend backend;
    int runs = 0;
    const auto hotKey = HotKey::create([&] { ++runs; }, backend);
    ASSERT_EQ(hotKey->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
    // Marks key 0 with Shift and Command as held elsewhere, so the change below is refused.
    backend.setTaken(0, kCarbonShiftCommand);

    EXPECT_EQ(hotKey->registerHotKey(0, kShift | kCommand), HotKey::Outcome::refused);
    EXPECT_EQ(hotKey->binding(), (ShortcutBinding {1, kShift | kCommand}));
    EXPECT_TRUE(backend.press(1, kCarbonShiftCommand));
    runQueuedActions();
    EXPECT_EQ(runs, 1);

    // A successful change registers the new combination, then frees the old one.
    ASSERT_EQ(hotKey->registerHotKey(2, kShift | kCommand), HotKey::Outcome::registered);
    EXPECT_TRUE(backend.isRegistered(2, kCarbonShiftCommand));
    EXPECT_FALSE(backend.isRegistered(1, kCarbonShiftCommand));
    // One registration left shows that neither the refused attempt nor the replaced combination
    // lingers.
    EXPECT_EQ(backend.registrationCount(), 1);
}

TEST(HotKeyTest, ReleasingFreesTheCombinationForAnotherHotKey)
{
    InMemoryHotKeyBackend backend;
    auto hotKey = HotKey::create([] {}, backend);
    ASSERT_EQ(hotKey->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
    const auto rival = HotKey::create([] {}, backend);
    EXPECT_EQ(rival->registerHotKey(1, kShift | kCommand), HotKey::Outcome::refused) << "one combination, one registration";

    // Dropping the last reference unregisters the combination, which lets the rival's repeated
    // request succeed.
    hotKey.reset();
    EXPECT_FALSE(backend.isRegistered(1, kCarbonShiftCommand));
    EXPECT_EQ(rival->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
}

TEST(HotKeyTest, QueuedActionKeepsItsHotKeyAlive)
{
    InMemoryHotKeyBackend backend;
    int runs = 0;
    auto hotKey = HotKey::create([&] { ++runs; }, backend);
    ASSERT_EQ(hotKey->registerHotKey(1, kShift | kCommand), HotKey::Outcome::registered);
    ASSERT_TRUE(backend.press(1, kCarbonShiftCommand));
    const std::weak_ptr<HotKey> watcher = hotKey;
    // The queued action now holds the remaining reference. Without it the press would be lost, or
    // would run on a destroyed object.
    hotKey.reset();
    EXPECT_FALSE(watcher.expired());
    runQueuedActions();
    EXPECT_EQ(runs, 1);
    // Running the action releases that reference, so the hot key ends here and takes its
    // registration with it.
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(backend.registrationCount(), 0);
}

TEST(HotKeyTest, RegistrationOperationGivesNothingForARefusedCombination)
{
    InMemoryHotKeyBackend backend;
    backend.setTaken(1, kCarbonControlShift);
    // registration() creates and registers in one step, and returns null instead of an
    // unregistered hot key.
    EXPECT_EQ(HotKey::registration(
                  1, kControl | kShift, [] {}, backend),
        nullptr);
    EXPECT_EQ(backend.handlerCount(), 0) << "the refused hot key took its handler with it";
    int runs = 0;
    const auto registration = HotKey::registration(
        0, kControl | kShift, [&] { ++runs; }, backend);
    ASSERT_NE(registration, nullptr);
    EXPECT_TRUE(backend.press(0, kCarbonControlShift));
    runQueuedActions();
    EXPECT_EQ(runs, 1);
}

TEST(HotKeyTest, WithoutAnXDisplayEveryRegistrationFails)
{
    // The tests run on the offscreen platform, as on a Wayland session: no X connection.
    X11HotKeyBackend backend;
    EXPECT_FALSE(backend.isAvailable());
    EXPECT_EQ(HotKey::registration(
                  1, kControl | kShift, [] {}, backend),
        nullptr);
    EXPECT_EQ(backend.handlerCount(), 0);
}
