#include "shell/GlobalShortcutController.h"

#include <utility>

#include <QPointer>

#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutError.h"
#include "shell/ShortcutSettingsStore.h"

const QList<ShortcutAction>& GlobalShortcutController::registeredActions()
{
    static const QList<ShortcutAction> actions {ShortcutAction::capture, ShortcutAction::explain};
    return actions;
}

GlobalShortcutController::GlobalShortcutController(ShortcutSettingsStore& store, RegisterOperation registerOperation,
    Handler onCapture, Handler onExplain, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_register(std::move(registerOperation))
    , m_onCapture(std::move(onCapture))
    , m_onExplain(std::move(onExplain))
    , m_configuration(store.load())
{ }

GlobalShortcutController::~GlobalShortcutController() = default;

GlobalShortcutController::Handler GlobalShortcutController::handlerFor(const ShortcutBinding& binding)
{
    return [controller = QPointer<GlobalShortcutController>(this), binding] {
        if (controller)
            controller->handleHotKey(binding);
    };
}

QList<ShortcutAction> GlobalShortcutController::registerAll()
{
    for (ShortcutAction action : registeredActions()) {
        const ShortcutBinding binding = m_configuration.binding(action);
        if (m_registrations.contains(binding))
            continue;
        if (std::shared_ptr<ShortcutRegistration> registration = m_register(
                action, binding.keyCode, binding.modifierBits, handlerFor(binding)))
            m_registrations.insert(binding, std::move(registration));
        else
            m_registrations.remove(binding);
    }
    return failedActions();
}

QList<ShortcutAction> GlobalShortcutController::failedActions() const
{
    QList<ShortcutAction> failed;
    for (ShortcutAction action : registeredActions()) {
        if (!m_registrations.contains(m_configuration.binding(action)))
            failed.append(action);
    }
    return failed;
}

void GlobalShortcutController::repairDefaultShortcuts()
{
    // Shortcuts the user saved, even ones that no longer load, are the user's; only the
    // standard ones are moved.
    if (m_store.defaults().contains(m_store.storageKey()))
        return;
    const QList<ShortcutAction> failed = failedActions();
    if (failed.isEmpty())
        return;

    ShortcutConfiguration candidate = m_configuration;
    Registrations registrations = m_registrations;
    for (ShortcutAction action : failed) {
        const uint16_t keyCode = candidate.binding(action).keyCode;
        for (uint64_t modifierSet : kFallbackModifierSets) {
            const ShortcutBinding fallback {keyCode, modifierSet};
            if (fallback == candidate.capture || fallback == candidate.explain || fallback == candidate.pin)
                continue;
            std::shared_ptr<ShortcutRegistration> registration = m_register(
                action, fallback.keyCode, fallback.modifierBits, handlerFor(fallback));
            if (!registration)
                continue;
            candidate.setBinding(fallback, action);
            registrations.insert(fallback, std::move(registration));
            break;
        }
    }
    if (candidate == m_configuration)
        return;
    try {
        m_store.save(candidate);
    } catch (const ShortcutError&) {
        // Nothing is adopted; the registrations made above end with the copy.
        return;
    }
    m_configuration = candidate;
    m_registrations = std::move(registrations);
}

void GlobalShortcutController::apply(const ShortcutConfiguration& configuration)
{
    configuration.validate();
    Registrations registrations = m_registrations;
    for (ShortcutAction action : registeredActions()) {
        const ShortcutBinding binding = configuration.binding(action);
        // A binding that moves from one action to the other keeps its registration.
        if (registrations.contains(binding))
            continue;
        std::shared_ptr<ShortcutRegistration> registration = m_register(
            action, binding.keyCode, binding.modifierBits, handlerFor(binding));
        if (!registration) {
            throw ShortcutError(
                localizedText(QStringLiteral("%@ 无法注册，可能已被系统或其他应用占用。原快捷键保持不变。"),
                    {binding.displayText()}));
        }
        registrations.insert(binding, std::move(registration));
    }
    m_store.save(configuration);

    const ShortcutConfiguration previous = std::exchange(m_configuration, configuration);
    for (auto it = registrations.begin(); it != registrations.end();) {
        if (it.key() == configuration.capture || it.key() == configuration.explain)
            ++it;
        else
            it = registrations.erase(it);
    }
    // A combination that moved from one action to the other kept its registration; it now
    // runs the other action.
    for (ShortcutAction action : registeredActions()) {
        const ShortcutBinding binding = configuration.binding(action);
        const bool moved = (binding == previous.capture && action != ShortcutAction::capture)
            || (binding == previous.explain && action != ShortcutAction::explain);
        if (moved && registrations.value(binding))
            registrations.value(binding)->serve(action);
    }
    m_registrations = std::move(registrations);
}

void GlobalShortcutController::setRecordShortcut(RecordShortcut recordShortcut)
{
    m_recordShortcut = std::move(recordShortcut);
}

void GlobalShortcutController::performAction(ShortcutAction action)
{
    if (registeredActions().contains(action))
        handleHotKey(m_configuration.binding(action));
}

void GlobalShortcutController::handleHotKey(const ShortcutBinding& binding)
{
    if (m_recordShortcut) {
        m_recordShortcut(binding.keyCode, binding.modifierBits);
        return;
    }
    if (binding == m_configuration.capture) {
        if (m_onCapture)
            m_onCapture();
    } else if (binding == m_configuration.explain) {
        if (m_onExplain)
            m_onExplain();
    }
}
