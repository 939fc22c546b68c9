#pragma once

#include <map>
#include <utility>

#include <QString>

#include "platform/HotKeyBackend.h"

// Hot keys on wlroots compositors (sway and others), which bind keys only through their own
// configuration: the program grabs nothing. Each hot key is a line the user adds to the
// compositor's configuration (configurationLine, shown in the settings window), which starts
// the program with the action's option; the launch hands the action to the running instance.
// A registration succeeds for every combination that has a key name, unless the program
// registered it for its other action already.
class CompositorBindingHotKeyBackend : public HotKeyBackend {
public:
    // `programPath`: the executable the lines start.
    explicit CompositorBindingHotKeyBackend(QString programPath);

    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    std::optional<RegistrationRef> registerHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    void unregisterHotKey(RegistrationRef ref) override;
    void retarget(RegistrationRef ref, const Purpose& purpose) override;
    std::optional<std::string> configurationLine(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers) const override;

private:
    using Combination = std::pair<uint16_t, uint32_t>;
    std::map<RegistrationRef, std::pair<Combination, std::string>> m_registrations;
    RegistrationRef m_nextRef = 1;
    const QString m_programPath;
};
