#pragma once

#include <map>

#include <QString>
#include <QStringList>

#include "platform/HotKeyBackend.h"

// Hot keys in a GNOME session, where only the desktop sees keys pressed in other programs'
// windows: each hot key is one of GNOME's custom key bindings (the media-keys plugin's
// custom-keybindings, one relocatable custom-keybinding each, with name, command and binding),
// whose command starts the program with the action's option (`'/usr/bin/vantorel' --capture`);
// the launch hands the action to the running instance. One binding per action, at
// kBindingFolder + "vantorel-ACTION/": registering an action again rewrites it, so the desktop
// never keeps a combination the program no longer uses.
//
// A combination the desktop already binds (the window manager's, the shell's, mutter's and
// media-keys' bindings, and custom bindings the program did not write) is refused, as a grab
// another client holds is on X11; so is one the program registered for its other action.
// Bindings the program did not write are never changed. A registration that ends leaves its
// binding in place: the desktop then starts the program when it is not running.
class GnomeHotKeyBackend : public HotKeyBackend {
public:
    static constexpr const char* kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
    static constexpr const char* kCustomBindingSchema =
        "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
    static constexpr const char* kBindingFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
    // The schemas whose bindings the desktop already uses; those not installed are skipped.
    static const QStringList& desktopSchemas();

    // `programPath`: the executable the bindings start.
    explicit GnomeHotKeyBackend(QString programPath);

    // False when GNOME's media-keys schemas are not installed: then every registration fails.
    bool isAvailable() const;

    // Without a purpose there is no command to bind: refused.
    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    std::optional<RegistrationRef> registerHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    void unregisterHotKey(RegistrationRef ref) override;
    void retarget(RegistrationRef ref, const Purpose& purpose) override;

    // The path of the program's binding for `action`.
    static QString bindingPath(const std::string& action);
    // The command a binding for `action` runs.
    QString command(const std::string& action) const;

private:
    struct Registration {
        Purpose purpose;
        QString accelerator;
    };

    // True when a binding the program did not write uses the (normalized) accelerator.
    bool desktopUses(const QString& normalizedAccelerator) const;
    void writeBinding(const Purpose& purpose, const QString& accelerator);

    const QString m_programPath;
    std::map<RegistrationRef, Registration> m_registrations;
    RegistrationRef m_nextRef = 1;
};
