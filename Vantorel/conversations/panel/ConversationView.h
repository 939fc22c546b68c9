#pragma once

#include <optional>

#include <QString>

#include "conversations/panel/ConversationPanelState.h"

// Where a conversation run shows itself: the conversation panel or a reading card. The run
// pushes every change of its state here and asks for what the user has typed; the view's own
// controls reach the run through the closures its owner wired.
class ConversationView {
public:
    virtual ~ConversationView() = default;

    // Renders the run's state, each streamed change included.
    virtual void showConversation(const ConversationPanelState& state) = 0;
    // The text in the view's composer while the view is where the user types; none otherwise.
    virtual std::optional<QString> typedDraft() const = 0;
    // Whether the first-history tip (it points at the panel's history button) may show here now.
    virtual bool canShowHistoryTip() const = 0;
    // The user asked a question of their own: a suggested one is no longer offered.
    virtual void questionAsked() { }
    // Whether conversations are saved to the history (the view's switch shows it).
    virtual void showHistorySaving(bool /*enabled*/) { }
};
