#pragma once

#include "conversation-store/ConversationPinState.h"

// The nearest pin state that the store accepts: a reading card whose frame or reading position
// went out of range (a screen that vanished, a broken layout) is saved where it can still be
// restored, instead of being refused as unreadable.
ConversationPinState clampedPinState(const ConversationPinState& state);
