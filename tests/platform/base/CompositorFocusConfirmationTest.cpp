#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

#include <QSignalSpy>
#include <QTest>

#include "platform/CompositorFocusConfirmation.h"

namespace {

using Outcome = CompositorFocusConfirmation::Outcome;

constexpr std::uint32_t kOverlay = 0x400016;
constexpr std::uint32_t kOtherWindow = 0x40002c;

// The X server and mutter as far as the focus goes. The program gave the overlay the X focus at
// once when it mapped it; mutter heard the window before lose the focus, so its active window
// is none, and it hears the overlay take the focus only once it has handled the overlay's map
// (`looksUntilMapHandled` looks later). A focus change it hears makes the window its active one.
struct Desktop {
    std::uint32_t inputFocus = kOverlay;
    std::uint32_t active = 0;
    int looksUntilMapHandled = 0;
    bool shown = true;
    int looks = 0;

    bool mapHandled() const { return looks >= looksUntilMapHandled; }
    std::optional<CompositorFocusConfirmation::Focus> read()
    {
        ++looks;
        if (!shown)
            return std::nullopt;
        return CompositorFocusConfirmation::Focus {inputFocus, active};
    }
    // Away through PointerRoot and back: the focus-in reaches mutter once it knows the window.
    void refocus()
    {
        inputFocus = kOverlay;
        if (mapHandled())
            active = kOverlay;
    }
};

}  // namespace

TEST(CompositorFocusConfirmationTest, FocusesAgainUntilTheCompositorFollowsAndNoFurther)
{
    constexpr int kMaxRefocus = 5;
    struct Case {
        const char* name;
        Desktop desktop;
        Outcome outcome;
        bool repeats;  // the focus was given again
        std::uint32_t activeAfter;
        std::uint32_t inputFocusAfter;
    };
    const Case cases[] = {
        {"mutter heard the overlay take the focus", {kOverlay, kOverlay, 0, true}, Outcome::confirmed, false, kOverlay,
            kOverlay},
        {"mutter handles the map late", {kOverlay, 0, 3, true}, Outcome::confirmed, true, kOverlay, kOverlay},
        // A window of another program took the focus meanwhile: it is not the overlay's to take back.
        {"the focus went to another window", {kOtherWindow, kOtherWindow, 0, true}, Outcome::focusMovedOn, false,
            kOtherWindow, kOtherWindow},
        {"the overlay closed", {kOverlay, 0, 0, false}, Outcome::windowGone, false, 0, kOverlay},
        // A compositor that never names the overlay active is not asked for ever.
        {"the compositor never follows", {kOverlay, 0, INT_MAX, true}, Outcome::gaveUp, true, 0, kOverlay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop = c.desktop;
        CompositorFocusConfirmation confirmation(
            kOverlay, [&desktop] { return desktop.read(); }, [&desktop] { desktop.refocus(); }, nullptr, 1,
            kMaxRefocus);
        QSignalSpy finished(&confirmation, &CompositorFocusConfirmation::finished);
        confirmation.start();
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(finished.first().first().value<Outcome>(), c.outcome);
        EXPECT_FALSE(confirmation.isRunning());
        EXPECT_EQ(confirmation.refocusCount() > 0, c.repeats);
        EXPECT_LE(confirmation.refocusCount(), kMaxRefocus);
        EXPECT_EQ(desktop.active, c.activeAfter);
        EXPECT_EQ(desktop.inputFocus, c.inputFocusAfter);
        // Nothing more happens once it has finished.
        const int looks = desktop.looks;
        QTest::qWait(20);
        EXPECT_EQ(desktop.looks, looks);
    }
}

TEST(CompositorFocusConfirmationTest, LeavesTheCompositorItsOwnTimeBeforeTheFirstLook)
{
    Desktop desktop;
    CompositorFocusConfirmation confirmation(
        kOverlay, [&desktop] { return desktop.read(); }, [&desktop] { desktop.refocus(); }, nullptr, 50);
    QSignalSpy finished(&confirmation, &CompositorFocusConfirmation::finished);
    confirmation.start();
    EXPECT_EQ(desktop.looks, 0);
    // Mutter catches up on its own within the interval: no focus change was needed.
    desktop.active = kOverlay;
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.first().first().value<Outcome>(), Outcome::confirmed);
    EXPECT_EQ(confirmation.refocusCount(), 0);
}
