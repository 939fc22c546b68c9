#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "shell/ShortcutAction.h"
#include "shell/ShortcutBinding.h"
#include "shell/ShortcutConfiguration.h"
#include "shell/ShortcutRegistration.h"

class ShortcutSettingsStore;

// Owns the shortcut configuration in force and the global hot keys of capture and explain:
// registers them, reports the ones that could not be registered, moves unregistered standard
// shortcuts to another modifier set, applies an edited configuration all or nothing, and routes
// each hot-key press to capture, explain or, while the settings window records, the recorder.
//
// Where the desktop's hot-key service answers later (a pending ShortcutRegistration), nothing
// waits for it: a registration counts as neither failed nor confirmed until its answer, which
// updates failedActions() and emits answered(). Repairs and applies run one at a time, in the
// order asked for, each adopting its result only once every registration it made is answered;
// an answer for a registration the controller no longer holds (a newer configuration replaced
// it, or the controller ended) changes nothing.
class GlobalShortcutController : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    // Registers one global hot key for `action`: the registration (possibly pending), or none
    // when the combination is refused at once.
    using RegisterOperation = std::function<std::shared_ptr<ShortcutRegistration>(
        ShortcutAction action, uint16_t keyCode, uint64_t modifierBits, Handler handler)>;
    using RecordShortcut = std::function<void(uint16_t keyCode, uint64_t modifierBits)>;
    // The end of an apply: no error once the configuration is adopted, else the error
    // (ShortcutError, or the store's error) with nothing changed.
    using Applied = std::function<void(std::exception_ptr error)>;

    // The modifier sets a taken standard shortcut moves to, in order: Meta+Ctrl+Shift, then
    // Ctrl+Alt+Shift.
    static constexpr std::array<uint64_t, 2> kFallbackModifierSets {0x160000, 0x1A0000};
    // The actions that are global hot keys, in order.
    static const QList<ShortcutAction>& registeredActions();

    // Loads the configuration from the store; registers nothing yet.
    GlobalShortcutController(ShortcutSettingsStore& store, RegisterOperation registerOperation, Handler onCapture,
        Handler onExplain, QObject* parent = nullptr);
    // Withdraws the registrations still waiting for their answers; an apply still running never
    // calls its onApplied. Runs the whenAnswered functions still waiting.
    ~GlobalShortcutController() override;

    const ShortcutConfiguration& configuration() const { return m_configuration; }

    // Registers what is not registered yet; answers the actions known to be unregistered now
    // (the pending ones are not among them yet).
    QList<ShortcutAction> registerAll();
    // The registered actions whose binding has no live or pending registration, in order.
    QList<ShortcutAction> failedActions() const;
    // True while a registration waits for the desktop's answer or a repair or apply runs:
    // failedActions() and configuration() may still change without a call.
    bool isAwaitingAnswers() const;
    // Runs `then` once nothing awaits an answer, at once when nothing does, or when the
    // controller ends first.
    void whenAnswered(std::function<void()> then);
    // Resumes once `controller` awaits no answer, has ended, or `bound` has passed.
    static QCoro::Task<> untilAnswered(QPointer<GlobalShortcutController> controller, std::chrono::milliseconds bound);

    // For shortcuts the user never saved: moves each unregistered action to the first fallback
    // modifier set that registers, then saves and adopts the result. Never fails. Which
    // actions are unregistered is read once the registrations made so far are answered; the
    // repair has ended once isAwaitingAnswers() is false.
    void repairDefaultShortcuts();
    // Registers the new capture and explain bindings, saves the configuration, then adopts it
    // and releases the combinations it no longer uses; then calls `onApplied` without an
    // error. An invalid configuration, a refused combination or the store's error reach
    // `onApplied` instead, and nothing has changed. Where every answer comes at once, so does
    // `onApplied`, before apply returns.
    void apply(const ShortcutConfiguration& configuration, Applied onApplied);

    // Runs the action as a press of its hot key does (while the settings window records, the
    // recorder gets the action's combination). For a launch that names the action, in a
    // session where the desktop, not this program, holds the keys. An action that is no global
    // hot key does nothing.
    void performAction(ShortcutAction action);

    // Set while the settings window records a combination; an empty function ends recording.
    void setRecordShortcut(RecordShortcut recordShortcut);
    bool isRecording() const { return bool(m_recordShortcut); }

signals:
    // An answer of the desktop, come after the call that asked for it, changed (or may have
    // changed) failedActions() or configuration().
    void answered();

private:
    using Registrations = QHash<ShortcutBinding, std::shared_ptr<ShortcutRegistration>>;
    using Registered = std::function<void(std::shared_ptr<ShortcutRegistration> registration)>;
    struct Repair;
    struct Application;

    Handler handlerFor(const ShortcutBinding& binding);
    void handleHotKey(const ShortcutBinding& binding);

    // Registers `binding` for `action`; `onRegistered` gets the registration, or none when it
    // is refused: at once, or once the desktop has answered.
    void registerBinding(ShortcutAction action, const ShortcutBinding& binding, Registered onRegistered);
    void registrationAnswered(const ShortcutBinding& binding,
        const std::shared_ptr<ShortcutRegistration>& registration, bool registered);
    bool registrationsPending() const;
    // The registrations without the ones the desktop refused meanwhile.
    static Registrations live(Registrations registrations);

    void runOperation(std::function<void()> start);
    void startOperations();
    void endOperation();
    void settle();

    void repairNow();
    void repairStep(const std::shared_ptr<Repair>& repair);
    void finishRepair(const std::shared_ptr<Repair>& repair);
    void applyStep(const std::shared_ptr<Application>& application);
    void adopt(const std::shared_ptr<Application>& application);
    void endApply(const std::shared_ptr<Application>& application, std::exception_ptr error);

    ShortcutSettingsStore& m_store;
    const RegisterOperation m_register;
    const Handler m_onCapture;
    const Handler m_onExplain;
    Registrations m_registrations;
    ShortcutConfiguration m_configuration;
    RecordShortcut m_recordShortcut;
    // Registrations made for a repair or an apply, waiting for their answers.
    std::vector<std::shared_ptr<ShortcutRegistration>> m_asking;
    std::deque<std::function<void()>> m_operations;
    bool m_operating = false;
    bool m_startingOperations = false;
    // The running operation waited for an answer.
    bool m_operationWaited = false;
    // A repair waiting for the answers to the registrations made before it.
    std::function<void()> m_afterRegistrations;
    std::vector<std::function<void()>> m_answerWaiters;
};
