#pragma once

// Where the running application is in its life, from its launch to the end of its termination.
// The phases only move forward, except that a termination request answered "no" goes back to
// terminating.
enum class LifecyclePhase {
    // Start-up has not run yet (a replacement may be waiting for the instance it replaces).
    launching,
    // Start-up has run: the hot keys, the menus and the status item exist.
    running,
    // A termination request has stopped the activities and is saving the conversation state.
    terminating,
    // A quit, or a relaunch whose replacement runs, has stopped the activities and ends the
    // program itself once it is done; other termination requests are refused meanwhile.
    quitting,
    // A termination request was answered "later": its reply is awaited.
    awaitingReply,
    // The state is saved: a termination request is answered "now".
    prepared,
    // The application's termination has been carried out.
    terminated,
};

namespace LifecyclePhases {

// Activities have stopped for the end of the program.
constexpr bool isTerminating(LifecyclePhase phase)
{
    return phase >= LifecyclePhase::terminating;
}

// A quit, or a relaunch whose replacement runs, owns the end of the program.
constexpr bool isPreparingRelaunch(LifecyclePhase phase)
{
    return phase == LifecyclePhase::quitting;
}

}  // namespace LifecyclePhases
