#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QHash>
#include <QList>
#include <QObject>

#include "shell/ShortcutAction.h"
#include "shell/ShortcutBinding.h"
#include "shell/ShortcutConfiguration.h"
#include "shell/ShortcutRegistration.h"

class ShortcutSettingsStore;

// Owns the shortcut configuration in force and the global hot keys of capture and explain:
// registers them, reports the ones that could not be registered, moves unregistered standard
// shortcuts to another modifier set, applies an edited configuration all or nothing, and routes
// each hot-key press to capture, explain or, while the settings window records, the recorder.
class GlobalShortcutController : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    // Registers one global hot key for `action`; none when the combination is refused.
    using RegisterOperation = std::function<std::shared_ptr<ShortcutRegistration>(
        ShortcutAction action, uint16_t keyCode, uint64_t modifierBits, Handler handler)>;
    using RecordShortcut = std::function<void(uint16_t keyCode, uint64_t modifierBits)>;

    // The modifier sets a taken standard shortcut moves to, in order: Meta+Ctrl+Shift, then
    // Ctrl+Alt+Shift.
    static constexpr std::array<uint64_t, 2> kFallbackModifierSets {0x160000, 0x1A0000};
    // The actions that are global hot keys, in order.
    static const QList<ShortcutAction>& registeredActions();

    // Loads the configuration from the store; registers nothing yet.
    GlobalShortcutController(ShortcutSettingsStore& store, RegisterOperation registerOperation, Handler onCapture,
        Handler onExplain, QObject* parent = nullptr);
    ~GlobalShortcutController() override;

    const ShortcutConfiguration& configuration() const { return m_configuration; }

    // Registers what is not registered yet; answers the actions still unregistered.
    QList<ShortcutAction> registerAll();
    // The registered actions whose binding has no live registration, in order.
    QList<ShortcutAction> failedActions() const;
    // For shortcuts the user never saved: moves each unregistered action to the first fallback
    // modifier set that registers, then saves and adopts the result. Never fails.
    void repairDefaultShortcuts();
    // Registers the new capture and explain bindings, saves the configuration, then adopts it
    // and releases the combinations it no longer uses. Throws ShortcutError (invalid, or a
    // combination refused) or the store's error; then nothing has changed.
    void apply(const ShortcutConfiguration& configuration);

    // Runs the action as a press of its hot key does (while the settings window records, the
    // recorder gets the action's combination). For a launch that names the action, in a
    // session where the desktop, not this program, holds the keys. An action that is no global
    // hot key does nothing.
    void performAction(ShortcutAction action);

    // Set while the settings window records a combination; an empty function ends recording.
    void setRecordShortcut(RecordShortcut recordShortcut);
    bool isRecording() const { return bool(m_recordShortcut); }

private:
    using Registrations = QHash<ShortcutBinding, std::shared_ptr<ShortcutRegistration>>;

    Handler handlerFor(const ShortcutBinding& binding);
    void handleHotKey(const ShortcutBinding& binding);

    ShortcutSettingsStore& m_store;
    const RegisterOperation m_register;
    const Handler m_onCapture;
    const Handler m_onExplain;
    Registrations m_registrations;
    ShortcutConfiguration m_configuration;
    RecordShortcut m_recordShortcut;
};
