#pragma once

#include <optional>

#include <QString>

#include "conversation-store/AIConversation.h"

// What a conversation surface renders: the conversation (none while the panel is empty),
// whether an answer is being generated for it, and the status line the coordinator prepared.
struct ConversationPanelState {
    std::optional<AIConversation> conversation;
    bool isGenerating = false;
    std::optional<QString> status;
};
