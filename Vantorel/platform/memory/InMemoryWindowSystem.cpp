/*
 * Supplies the offscreen capabilities, which are also the constructor's default, and looks up the
 * key texts a test has set.
 */
#include "platform/memory/InMemoryWindowSystem.h"

#include <utility>

InMemoryWindowSystem::Capabilities InMemoryWindowSystem::offscreenCapabilities()
{
    Capabilities capabilities;
    capabilities.populatesNewBuffersOnWorker = true;
    capabilities.backingStoreIsProcessMemory = true;
    capabilities.headless = true;
    return capabilities;
}

InMemoryWindowSystem::InMemoryWindowSystem(Capabilities capabilities)
    : m_capabilities(std::move(capabilities))
{ }

QStringList InMemoryWindowSystem::keyTexts(std::uint16_t keyCode)
{
    // Uses find() because operator[] would add an empty entry for each unknown key code.
    const auto found = m_keyTexts.find(keyCode);
    return found == m_keyTexts.end() ? QStringList() : found->second;
}
