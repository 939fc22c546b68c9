/*
 * Judges one pressed combination by the same two tests, in the same order, as
 * ShortcutConfiguration::validate, which alone also looks for duplicates among the actions.
 */
#include "shell/ShortcutRecording.h"

#include "shell/ShortcutBinding.h"
#include "shell/ShortcutConfiguration.h"

namespace ShortcutRecording {

Verdict classify(uint16_t keyCode, uint64_t modifierBits)
{
    if (!ShortcutBinding::isKnownKey(keyCode) || (modifierBits & ShortcutBinding::kStrongModifierMask) == 0)
        return Verdict::needsModifier;
    if (ShortcutConfiguration::isReservedCombination(ShortcutBinding {keyCode, modifierBits}))
        return Verdict::reserved;
    return Verdict::accepted;
}

}  // namespace ShortcutRecording
