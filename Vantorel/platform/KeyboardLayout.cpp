/*
 * Forwards each key lookup to the window system backend current at call time.
 */
#include "platform/KeyboardLayout.h"

#include "platform/WindowSystemBackend.h"

namespace KeyboardLayout {

QStringList keyTexts(uint16_t keyCode)
{
    return WindowSystemBackend::current().keyTexts(keyCode);
}

}  // namespace KeyboardLayout
