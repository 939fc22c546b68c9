/*
 * Checks three decisions by table: where a capture or explain request goes, what becomes of a
 * capture that already runs, and whether a menu command is enabled. Rows start from a default
 * state and set just the flags they are about, so the defaults are tested along with the rules.
 * Rows with several flags set fix which rule wins; a row with one flag fixes the outcome but not
 * its rank. A failure prints the row's name and the loop goes on.
 */
#include <gtest/gtest.h>

#include "app/CaptureRouting.h"

using CaptureRouting::MenuCommand;
using CaptureRouting::MenuState;
using CaptureRouting::RequestState;
using CaptureRouting::Route;
using CaptureRouting::RunningSessionOutcome;

namespace {

// Lets a row give only its differences from a default RequestState: the intent is set first, then
// the change runs on the same object.
RequestState request(CaptureIntent intent, std::function<void(RequestState&)> change = {})
{
    RequestState state;
    state.intent = intent;
    // Calling an empty std::function throws std::bad_function_call, so rows without a change have
    // to skip the call.
    if (change)
        change(state);
    return state;
}

}  // namespace

// The pin coach wins over the tour and over quitting, since its row sets all of them and still
// expects focusPinCoach; the tour in turn comes before quitting. Further down, pending onboarding
// beats a running session, and a saving session drops the explain request that a merely running
// one would take. Keep these combined rows when adding a gate, as they are what holds the order.
TEST(CaptureRoutingTest, TheGatesApplyInOrder)
{
    const auto capture = CaptureIntent::capture;
    const auto explain = CaptureIntent::explain;
    struct Case {
        const char* name;
        RequestState state;
        Route expected;
    } const cases[] = {
        {"nothing in the way", request(capture), Route::startCapture},
        {"explain with nothing running", request(explain), Route::startCapture},
        {"the pin coach takes every request",
            request(
                explain, [](auto& s) { s.pinCoachActive = s.pinCoachHasPin = s.tourActive = s.terminating = true; }),
            Route::focusPinCoach},
        {"a coach whose pin has gone drops it", request(capture, [](auto& s) { s.pinCoachActive = true; }),
            Route::ignore},
        {"the tour's explain step takes the explain request",
            request(explain,
                [](auto& s) {
                    // terminating is set too, so this row fails if the quitting check moves ahead
                    // of the tour. The same four tour flags with a capture intent expect
                    // pulseTourRing instead.
                    s.tourActive = s.tourHasCapture = s.tourAtClickAI = s.tourHasRing = s.terminating = true;
                }),
            Route::explainTourPractice},
        {"any other request during the tour pulses the ring",
            request(capture, [](auto& s) { s.tourActive = s.tourHasCapture = s.tourAtClickAI = s.tourHasRing = true; }),
            Route::pulseTourRing},
        {"a tour without a ring (reading a result) drops it",
            request(explain, [](auto& s) { s.tourActive = s.tourHasCapture = true; }), Route::ignore},
        // A tour whose capture ended or was put aside for a window must not hold every request.
        {"a tour that lost its capture ends, whatever it shows",
            request(capture, [](auto& s) { s.tourActive = s.tourHasRing = s.tourAtClickAI = true; }),
            Route::endStrandedTour},
        {"a tour that lost its capture ends, without a ring too",
            request(explain, [](auto& s) { s.tourActive = true; }), Route::endStrandedTour},
        {"a stranded tour still gives way to the pin coach",
            request(capture, [](auto& s) { s.pinCoachActive = s.pinCoachHasPin = s.tourActive = true; }),
            Route::focusPinCoach},
        {"quitting", request(capture, [](auto& s) { s.terminating = true; }), Route::ignore},
        {"the permission window reopens", request(capture, [](auto& s) { s.permissionWindowReopening = true; }),
            Route::ignore},
        {"a capture task runs", request(explain, [](auto& s) { s.captureTaskRunning = true; }), Route::ignore},
        {"the running capture saves", request(explain, [](auto& s) { s.sessionRunning = s.sessionSaving = true; }),
            Route::ignore},
        {"onboarding pending", request(capture, [](auto& s) { s.onboardingPending = s.sessionRunning = true; }),
            Route::routeToGuide},
        {"the capture hot key while the guide is key",
            request(capture, [](auto& s) { s.captureShortcut = s.guideIsKeyWindow = true; }), Route::routeToGuide},
        {"the menu's capture while the guide is key", request(capture, [](auto& s) { s.guideIsKeyWindow = true; }),
            Route::startCapture},
        {"explain during a capture goes to it", request(explain, [](auto& s) { s.sessionRunning = true; }),
            Route::explainInSession},
        {"capture during a capture starts (and so ends) one",
            request(capture, [](auto& s) { s.sessionRunning = true; }), Route::startCapture},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureRouting::route(c.state), c.expected) << c.name;
}

// Saving outranks the rest: its row sets every flag and expects keep. For a running capture that
// isn't saving, an explanation, configuring, a pending tour or an explain intent is enough by
// itself for replace. With none of these the result is endOnly.
TEST(CaptureRoutingTest, ANewCaptureReplacesOnlyACaptureThatHoldsMoreThanASelection)
{
    const auto capture = CaptureIntent::capture;
    const auto explain = CaptureIntent::explain;
    struct Case {
        const char* name;
        CaptureIntent intent;
        // These bools stand in the order the call below passes them, and the compiler can't notice
        // a swap: {true, false, true, false, false} reads as running and configuring.
        bool running, saving, configuring, hasExplanation, pendingTour;
        RunningSessionOutcome expected;
    } const cases[] = {
        {"nothing runs", capture, false, false, false, false, false, RunningSessionOutcome::none},
        {"saving", explain, true, true, true, true, true, RunningSessionOutcome::keep},
        {"a plain capture is closed", capture, true, false, false, false, false, RunningSessionOutcome::endOnly},
        {"an explanation is replaced", capture, true, false, false, true, false, RunningSessionOutcome::replace},
        {"a configuring capture is replaced", capture, true, false, true, false, false, RunningSessionOutcome::replace},
        {"the tour's practice replaces it", capture, true, false, false, false, true, RunningSessionOutcome::replace},
        {"explain replaces a plain capture", explain, true, false, false, false, false, RunningSessionOutcome::replace},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureRouting::runningSessionOutcome(
                      c.intent, c.running, c.saving, c.configuring, c.hasExplanation, c.pendingTour),
            c.expected)
            << c.name;
    }
}

// A capture task or a save holds back new captures, while other commands stay enabled during a
// save. Quitting disables even none, which is enabled otherwise.
TEST(CaptureRoutingTest, MenuEnabling)
{
    // Unlike request(), this calls change without a check, so idle rows pass {} as the state and
    // not an empty function.
    const auto state = [](std::function<void(MenuState&)> change) {
        MenuState s;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        MenuCommand command;
        // {} gives a default MenuState, in which canCheckForUpdates has to be false for the row
        // without a driver to hold.
        MenuState state;
        bool expected;
    } const cases[] = {
        {"capture when idle", MenuCommand::startCapture, {}, true},
        {"explain while a capture task runs", MenuCommand::startExplanation,
            state([](auto& s) { s.captureTaskRunning = true; }), false},
        {"capture while saving", MenuCommand::startCapture, state([](auto& s) { s.sessionSaving = true; }), false},
        {"settings while saving", MenuCommand::other, state([](auto& s) { s.sessionSaving = true; }), true},
        {"a submenu", MenuCommand::none, {}, true},
        {"updates without a driver", MenuCommand::checkForUpdates, {}, false},
        {"updates that can check", MenuCommand::checkForUpdates, state([](auto& s) { s.canCheckForUpdates = true; }),
            true},
        {"anything while quitting", MenuCommand::none, state([](auto& s) { s.terminating = true; }), false},
        {"anything while the permission window reopens", MenuCommand::other,
            state([](auto& s) { s.permissionWindowReopening = true; }), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureRouting::isMenuCommandEnabled(c.command, c.state), c.expected) << c.name;
}
