#pragma once

#include <map>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/HotKeyBackend.h"

// Hot keys in a KDE Plasma session, through the desktop's global shortcut service
// (org.kde.kglobalaccel on the session bus): each action is one shortcut of the program's
// component, so it is listed, and can be changed, in the desktop's shortcut settings. A
// combination the service gives to another shortcut is refused, as a grab another client holds
// is on X11; so is one the program registered for its other action. A registration of an
// action replaces its key; when the last registration of an action ends, the shortcut is
// marked inactive (the key stays the program's in the desktop's settings, unused while it
// does not run). Presses arrive as the component's globalShortcutPressed signal and are
// offered to the handlers of the action's newest registration.
class KdeHotKeyBackend : public QObject, public HotKeyBackend {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.kde.kglobalaccel";
    static constexpr const char* kPath = "/kglobalaccel";
    static constexpr const char* kInterface = "org.kde.KGlobalAccel";
    static constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
    static constexpr const char* kComponentName = "vantorel";
    static constexpr const char* kComponentTitle = "Vantorel";
    // Longest wait for the service's answer to one call.
    static constexpr int kCallTimeoutMs = 3000;

    explicit KdeHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // True when the service runs on the bus.
    bool isAvailable() const;

    // Without a purpose there is no shortcut to name: refused.
    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    std::optional<RegistrationRef> registerHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    void unregisterHotKey(RegistrationRef ref) override;
    void retarget(RegistrationRef ref, const Purpose& purpose) override;

    // Qt's key combination (key | modifiers, as the service stores keys) for the model's key
    // and the hot-key mask; none for a key with no Qt key.
    static std::optional<int> qtKeyCombination(uint16_t keyCode, uint32_t modifiers);

private slots:
    void shortcutPressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    struct Registration {
        Purpose purpose;
        int key = 0;
        HotKeyID id;
    };

    QStringList actionID(const Purpose& purpose) const;
    // Sets the action's keys; answers the keys the service gave it, none when it did not answer.
    std::optional<QList<int>> setShortcut(const Purpose& purpose, const QList<int>& keys);
    void setInactive(const Purpose& purpose);
    // The action ID of the shortcut that has `key`; empty when none has it.
    QStringList keyHolder(int key) const;
    bool hasOtherRegistration(const std::string& action, RegistrationRef except) const;
    void listenForPresses();

    QDBusConnection m_bus;
    std::map<RegistrationRef, Registration> m_registrations;
    RegistrationRef m_nextRef = 1;
    bool m_listening = false;
};
