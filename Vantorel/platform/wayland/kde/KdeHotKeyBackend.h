#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/HotKeyBackend.h"

class QDBusMessage;

// Hot keys in a KDE Plasma session, through the desktop's global shortcut service
// (org.kde.kglobalaccel on the session bus): each action is one shortcut of the program's
// component, so it is listed, and can be changed, in the desktop's shortcut settings. A
// combination the service gives to another shortcut is refused, as a grab another client holds
// is on X11; so is one the program registered for its other action. A registration of an
// action replaces its key; when the last registration of an action ends, the shortcut is
// marked inactive (the key stays the program's in the desktop's settings, unused while it
// does not run). Presses arrive as the component's globalShortcutPressed signal and are
// offered to the handlers of the action's newest registration.
//
// The service is never waited for: a slow or vanished service must not hold up the interface,
// so every call is asynchronous and registrations are answered later (requestHotKeyFor; the
// synchronous registerHotKey and registerHotKeyFor refuse). The work runs one operation at a
// time, in the order it was asked for, so the service sees the same sequence of calls a
// blocking client would make and answers arrive in order. Each operation is a short chain of
// calls, its next step run from the previous call's reply.
class KdeHotKeyBackend : public QObject, public HotKeyBackend {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.kde.kglobalaccel";
    static constexpr const char* kPath = "/kglobalaccel";
    static constexpr const char* kInterface = "org.kde.KGlobalAccel";
    static constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
    static constexpr const char* kComponentName = "vantorel";
    static constexpr const char* kComponentTitle = "Vantorel";
    // Longest wait for the service's answer to one call; a call that times out counts as failed.
    static constexpr int kCallTimeoutMs = 3000;

    explicit KdeHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    // Replies still to come are dropped unhandled. Every action the service may still hold for
    // the program is marked inactive, without waiting for the service.
    ~KdeHotKeyBackend() override;

    // True when the service runs on the bus (asks the bus, not the service).
    bool isAvailable() const;

    // Only requestHotKeyFor registers: there is no purpose to name here.
    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    // Pending at once; refused at once only for a combination with no Qt key or no action.
    std::optional<Request> requestHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer answer) override;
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
    struct Operation {
        enum class Kind {
            // Register `ref` for `purpose` with `key`, answering through `answer`.
            registration,
            // `ref` (with `purpose` and `key`) has ended: its action gives the key up.
            release,
            // `ref` now serves `purpose`.
            retarget,
        };
        Kind kind = Kind::registration;
        RegistrationRef ref = 0;
        Purpose purpose;
        int key = 0;
        HotKeyID id;
        Answer answer;
        // The request was withdrawn: it is not answered, and a key it was given is given up.
        bool withdrawn = false;
        // The key the action had when the registration started, kept when the new one is refused.
        std::optional<int> previousKey;
        // The service's key was taken back from an earlier run's action once already.
        bool tookBack = false;
    };
    using Step = std::function<void()>;
    using OnReply = std::function<void(const QDBusMessage& reply)>;
    using OnKeys = std::function<void(const std::optional<QList<int>>& given)>;

    QStringList actionID(const Purpose& purpose) const;
    // Calls the service without waiting; `onReply` runs with the reply or the error (a time-out
    // included), unless the backend has ended by then.
    void call(const char* method, const QList<QVariant>& arguments, OnReply onReply);
    // Sets the action's keys; `onGiven` gets the keys the service gave it, none when it failed.
    void setShortcut(const Purpose& purpose, const QList<int>& keys, OnKeys onGiven);
    bool hasOtherRegistration(const std::string& action, RegistrationRef except) const;
    const Registration* newestRegistration(const std::string& action) const;

    void enqueue(std::shared_ptr<Operation> operation);
    void runNext();
    void finish();

    void startRegistration(const std::shared_ptr<Operation>& operation);
    void giveKey(const std::shared_ptr<Operation>& operation);
    void takeKeyBack(const std::shared_ptr<Operation>& operation);
    void granted(const std::shared_ptr<Operation>& operation);
    void refused(const std::shared_ptr<Operation>& operation);
    void answer(const std::shared_ptr<Operation>& operation, bool registered);
    void startRelease(const std::shared_ptr<Operation>& operation);
    void releaseKey(const Purpose& purpose, int key, Step then);
    void startRetarget(const std::shared_ptr<Operation>& operation);

    QDBusConnection m_bus;
    // Registrations the service confirmed, by ref.
    std::map<RegistrationRef, Registration> m_registrations;
    RegistrationRef m_nextRef = 1;
    std::deque<std::shared_ptr<Operation>> m_queue;
    std::shared_ptr<Operation> m_running;
    bool m_runScheduled = false;
    bool m_starting = false;
};
