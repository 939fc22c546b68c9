/*
 * Turns requests for hot keys into chains of asynchronous D-Bus calls. Registering, unregistering
 * and retargeting put an Operation in m_queue; runNext moves the front one to m_running and starts
 * it, and each reply's callback takes the next step. A chain has to end in finish(), which clears
 * m_running and starts the next operation. m_registrations holds the granted keys: granted() adds
 * an entry, unregisterHotKey removes it before the service is told, and shortcutPressed looks
 * presses up there. Refs only grow, so the last match in that map is the newest registration.
 */
#include "platform/wayland/kde/KdeHotKeyBackend.h"

#include <utility>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QPointer>

#include "platform/KeyCodeMapping.h"

namespace {

Q_LOGGING_CATEGORY(lcKdeHotKeys, "com.vantorel.platform.kdehotkeys", QtInfoMsg)

// setShortcut's flags: the keys are the ones in force now, and the service's saved keys do not
// replace them.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

// An error, a time-out included, comes back as a message of another type, so one test covers both
// a refused and an unanswered call.
bool answered(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

KdeHotKeyBackend::KdeHotKeyBackend(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // QtDBus needs to know a type before it can carry it as an argument; setShortcut sends a key
    // list and reads one back.
    qDBusRegisterMetaType<QList<int>>();
    // Presses of every component's shortcuts (any object path), heard from the start: no
    // registration is answered before its presses can arrive. shortcutPressed keeps the
    // program's own.
    m_bus.connect(QString::fromLatin1(kService), QString(), QString::fromLatin1(kComponentInterface),
        QStringLiteral("globalShortcutPressed"), this, SLOT(shortcutPressed(QString, QString, qlonglong)));
}

KdeHotKeyBackend::~KdeHotKeyBackend()
{
    // The shortcuts the service may still count as in use: the registrations left, the one
    // being set up or moved, and the ones whose release had not run yet.
    std::map<std::string, Purpose> actions;
    // emplace keeps the first purpose entered for an action, so an action with several
    // registrations gets a single setInactive call.
    for (const auto& [ref, registration] : m_registrations)
        actions.emplace(registration.purpose.action, registration.purpose);
    if (m_running)
        actions.emplace(m_running->purpose.action, m_running->purpose);
    // Only releases matter here: a queued registration has sent the service nothing yet, and a
    // release's entry has already left m_registrations, so the queue alone still knows its action.
    for (const std::shared_ptr<Operation>& operation : m_queue) {
        if (operation->kind == Operation::Kind::release)
            actions.emplace(operation->purpose.action, operation->purpose);
    }
    for (const auto& [action, purpose] : actions) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "setInactive");
        call << actionID(purpose);
        // Sent after everything already on its way, and not waited for.
        m_bus.send(call);
    }
}

bool KdeHotKeyBackend::isAvailable() const
{
    // interface() is null without a bus connection, so it is tested before use. The question goes
    // to the bus and blocks until the bus replies; an error reads as false.
    return m_bus.isConnected() && m_bus.interface()
        && m_bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
}

// The key goes in the low bits and the modifiers are or-ed above it. For a key that maps to
// Qt::Key_A (0x41) with Command and Shift: 0x41 | 0x04000000 | 0x02000000 = 0x06000041.
std::optional<int> KdeHotKeyBackend::qtKeyCombination(uint16_t keyCode, uint32_t modifiers)
{
    const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(keyCode);
    // A modifier on its own is no shortcut, so these keys are refused like a key with no Qt
    // counterpart.
    if (!key || *key == Qt::Key_Shift || *key == Qt::Key_Control || *key == Qt::Key_Alt || *key == Qt::Key_Meta
        || *key == Qt::Key_CapsLock)
        return std::nullopt;
    int combination = int(*key);
    if (modifiers & kCommandKey)
        combination |= int(Qt::CTRL);
    if (modifiers & kShiftKey)
        combination |= int(Qt::SHIFT);
    if (modifiers & kOptionKey)
        combination |= int(Qt::ALT);
    // Command already took Qt::CTRL, so Control gets Qt::META; sharing one bit would make two
    // different hot keys the same combination.
    if (modifiers & kControlKey)
        combination |= int(Qt::META);
    return combination;
}

// The service gets four strings in a fixed order: component, action, component title, action
// title. The first two identify the shortcut, and takeKeyBack reads them at the same positions. An
// action without a title shows its own name.
QStringList KdeHotKeyBackend::actionID(const Purpose& purpose) const
{
    const QString action = QString::fromStdString(purpose.action);
    return {QString::fromLatin1(kComponentName), action, QString::fromLatin1(kComponentTitle),
        purpose.title.empty() ? action : QString::fromStdString(purpose.title)};
}

void KdeHotKeyBackend::call(const char* method, const QList<QVariant>& arguments, OnReply onReply)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
        QString::fromLatin1(kInterface), QString::fromLatin1(method));
    message.setArguments(arguments);
    // The watcher is the backend's child: when the backend ends first, the watcher goes with it
    // and the reply is never handled.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [backend = QPointer<KdeHotKeyBackend>(this), watcher, onReply = std::move(onReply)] {
            // deleteLater, because this runs inside the watcher's own signal; the watcher is still
            // read below and goes once control is back in the event loop.
            watcher->deleteLater();
            if (backend)
                onReply(watcher->reply());
        });
}

void KdeHotKeyBackend::setShortcut(const Purpose& purpose, const QList<int>& keys, OnKeys onGiven)
{
    // D-Bus arguments are typed, so the keys travel as a list of int and the flags as an unsigned
    // int, here 2 | 4 = 6.
    call("setShortcut",
        {actionID(purpose), QVariant::fromValue(keys), QVariant::fromValue(uint(kSetPresent | kNoAutoloading))},
        [onGiven = std::move(onGiven)](const QDBusMessage& reply) {
            // A failure is reported as nullopt, which differs from an empty list: the latter means
            // the service answered but gave no key. giveKey tries to take the key back only in the
            // second case.
            if (!answered(reply) || reply.arguments().isEmpty()) {
                qCWarning(lcKdeHotKeys, "setShortcut failed: %s", qPrintable(reply.errorMessage()));
                onGiven(std::nullopt);
                return;
            }
            onGiven(qdbus_cast<QList<int>>(reply.arguments().first()));
        });
}

// Refs start at 1, so passing 0 as `except` leaves no registration out.
bool KdeHotKeyBackend::hasOtherRegistration(const std::string& action, RegistrationRef except) const
{
    for (const auto& [ref, registration] : m_registrations) {
        if (ref != except && registration.purpose.action == action)
            return true;
    }
    return false;
}

// The map is walked in ascending ref order, so the last match is the newest. The pointer leads
// into m_registrations and holds only until that entry is erased.
const KdeHotKeyBackend::Registration* KdeHotKeyBackend::newestRegistration(const std::string& action) const
{
    const Registration* newest = nullptr;
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.purpose.action == action)
            newest = &registration;
    }
    return newest;
}

// ---- The queue ------------------------------------------------------------------------------

void KdeHotKeyBackend::enqueue(std::shared_ptr<Operation> operation)
{
    m_queue.push_back(std::move(operation));
    // A running operation reaches the new one through finish(), and a scheduled run finds it in
    // the queue; a second run is needed in neither case.
    if (m_running || m_runScheduled)
        return;
    // Started from the event loop, so that nothing is answered inside the caller's call.
    m_runScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the run, so that operations added from now on can schedule another
            // one.
            m_runScheduled = false;
            runNext();
        },
        Qt::QueuedConnection);
}

void KdeHotKeyBackend::runNext()
{
    // An operation can finish inside its own start function, and finish() then calls back in here.
    // Returning leaves the next operation to the loop below, so a long queue of such operations
    // does not nest calls.
    if (m_starting)
        return;
    m_starting = true;
    // The loop stops as soon as an operation stays in m_running to wait for a reply; finish()
    // resumes it later.
    while (!m_running && !m_queue.empty()) {
        m_running = std::move(m_queue.front());
        m_queue.pop_front();
        // A second owner: finish() resets m_running while the start function may still be using
        // the operation.
        const std::shared_ptr<Operation> operation = m_running;
        switch (operation->kind) {
        case Operation::Kind::registration:
            startRegistration(operation);
            break;
        case Operation::Kind::release:
            startRelease(operation);
            break;
        case Operation::Kind::retarget:
            startRetarget(operation);
            break;
        }
    }
    m_starting = false;
}

// Each chain calls this once, as its last step. A path that left it out would keep m_running set
// and stop the queue for good.
void KdeHotKeyBackend::finish()
{
    m_running.reset();
    runNext();
}

// ---- Registration -----------------------------------------------------------------------------

std::optional<HotKeyBackend::RegistrationRef> KdeHotKeyBackend::registerHotKey(uint16_t, uint32_t, HotKeyID)
{
    return std::nullopt;
}

std::optional<HotKeyBackend::Request> KdeHotKeyBackend::requestHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer answer)
{
    const std::optional<int> key = qtKeyCombination(keyCode, modifiers);
    if (!key || purpose.action.empty())
        return std::nullopt;
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::registration;
    // The ref is given out before the service is asked, so the caller can withdraw the request
    // with unregisterHotKey while it is still pending.
    operation->ref = m_nextRef++;
    operation->purpose = purpose;
    operation->key = *key;
    operation->id = id;
    operation->answer = std::move(answer);
    // Copied first, since the move below empties the pointer.
    const RegistrationRef ref = operation->ref;
    enqueue(std::move(operation));
    return Request {ref, true};
}

void KdeHotKeyBackend::startRegistration(const std::shared_ptr<Operation>& operation)
{
    // Withdrawn while still queued: the service has heard nothing, so there is nothing to undo.
    if (operation->withdrawn) {
        finish();
        return;
    }
    // Checked when the registration runs, against what the service has confirmed by then.
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.key == operation->key && registration.purpose.action != operation->purpose.action) {
            answer(operation, false);
            return;
        }
        // Overwritten on each match, so the key of the action's newest registration is the one
        // refused() restores.
        if (registration.purpose.action == operation->purpose.action)
            operation->previousKey = registration.key;
    }
    call("doRegister", {actionID(operation->purpose)}, [this, operation](const QDBusMessage& reply) {
        if (!answered(reply)) {
            qCWarning(lcKdeHotKeys, "doRegister failed: %s", qPrintable(reply.errorMessage()));
            answer(operation, false);
            return;
        }
        if (operation->withdrawn) {
            // Nothing was given yet: the action exists in the service, as it does after any run.
            finish();
            return;
        }
        giveKey(operation);
    });
}

void KdeHotKeyBackend::giveKey(const std::shared_ptr<Operation>& operation)
{
    // Success means the key is in the list the service returns. An answer without it leads once to
    // takeKeyBack; a failed call or a second miss ends in refused().
    setShortcut(operation->purpose, {operation->key}, [this, operation](const std::optional<QList<int>>& given) {
        if (given && given->contains(operation->key))
            granted(operation);
        else if (given && !operation->tookBack)
            takeKeyBack(operation);
        else
            refused(operation);
    });
}

void KdeHotKeyBackend::takeKeyBack(const std::shared_ptr<Operation>& operation)
{
    // Set before the retry, so that giveKey and takeKeyBack cannot call each other without end.
    operation->tookBack = true;
    // The service keeps the keys of earlier runs: one of this program's actions that no
    // registration of this run holds gives its key up.
    call("action", {operation->key}, [this, operation](const QDBusMessage& reply) {
        const QStringList holder = answered(reply) && !reply.arguments().isEmpty()
            ? reply.arguments().first().toStringList()
            : QStringList();
        // All of this must hold before another action loses its key: the holder belongs to this
        // component, is not the action being registered, and has no registration in this run.
        if (holder.size() >= 2 && holder.at(0) == QLatin1String(kComponentName)
            && holder.at(1) != QString::fromStdString(operation->purpose.action)
            && !hasOtherRegistration(holder.at(1).toStdString(), 0)) {
            // An empty key list frees the key. The retry runs whatever the reply, as giveKey
            // checks the outcome itself.
            setShortcut({holder.at(1).toStdString(), {}}, {},
                [this, operation](const std::optional<QList<int>>&) { giveKey(operation); });
            return;
        }
        refused(operation);
    });
}

void KdeHotKeyBackend::refused(const std::shared_ptr<Operation>& operation)
{
    qCInfo(lcKdeHotKeys, "The desktop refused key %x for %s", operation->key, operation->purpose.action.c_str());
    // Another shortcut has the key: the action keeps the key it had.
    const QList<int> previous = operation->previousKey ? QList<int> {*operation->previousKey} : QList<int> {};
    // The answer waits for this reply, so the next operation starts only after the service has
    // dealt with the restored key. An action that had no key gets an empty list.
    setShortcut(operation->purpose, previous,
        [this, operation](const std::optional<QList<int>>&) { answer(operation, false); });
}

void KdeHotKeyBackend::granted(const std::shared_ptr<Operation>& operation)
{
    if (operation->withdrawn) {
        // Given to a request nobody waits for any more: given up again at once.
        releaseKey(operation->purpose, operation->key, [this] { finish(); });
        return;
    }
    // Stored before the answer goes out, so a receiver that unregisters the ref at once finds it
    // here.
    m_registrations[operation->ref] = {operation->purpose, operation->key, operation->id};
    answer(operation, true);
}

void KdeHotKeyBackend::answer(const std::shared_ptr<Operation>& operation, bool registered)
{
    const QPointer<KdeHotKeyBackend> self(this);
    if (!operation->withdrawn && operation->answer) {
        // Taken out of the operation first: the receiver may call unregisterHotKey for this ref,
        // which clears operation->answer and would destroy the function while it runs.
        const Answer deliver = std::exchange(operation->answer, nullptr);
        deliver(registered);
    }
    if (self)
        finish();
}

// ---- Release and retarget -----------------------------------------------------------------

void KdeHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    // m_running may be null, hence the first test. A running chain is not cut short; it sees the
    // flag at a later step and gives back what it was granted.
    const auto withdraw = [ref](const std::shared_ptr<Operation>& operation) {
        if (operation && operation->kind == Operation::Kind::registration && operation->ref == ref) {
            operation->withdrawn = true;
            operation->answer = nullptr;
        }
    };
    withdraw(m_running);
    for (const std::shared_ptr<Operation>& operation : m_queue)
        withdraw(operation);

    // A request not yet granted has no entry, and the flag set above is enough for it. An unknown
    // ref ends here too.
    const auto it = m_registrations.find(ref);
    if (it == m_registrations.end())
        return;
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::release;
    operation->ref = ref;
    operation->purpose = it->second.purpose;
    operation->key = it->second.key;
    // Its presses end now; the service hears of it in turn.
    m_registrations.erase(it);
    enqueue(std::move(operation));
}

void KdeHotKeyBackend::startRelease(const std::shared_ptr<Operation>& operation)
{
    releaseKey(operation->purpose, operation->key, [this] { finish(); });
}

// `key` is the one being given up. Say ref 1 holds key A and ref 2, withdrawn, was just given B
// for the same action: the newest entry is ref 1, A differs from B, and the action is set back to
// A.
void KdeHotKeyBackend::releaseKey(const Purpose& purpose, int key, Step then)
{
    const Registration* newest = newestRegistration(purpose.action);
    if (!newest) {
        call("setInactive", {actionID(purpose)}, [then = std::move(then)](const QDBusMessage&) { then(); });
        return;
    }
    // The action's newest registration holds its key, as it does after a change; a key given to
    // a withdrawn request goes back to it.
    if (newest->key != key) {
        setShortcut(newest->purpose, {newest->key}, [then = std::move(then)](const std::optional<QList<int>>&) { then(); });
        return;
    }
    // The remaining registration uses the same key, so no call is needed and `then` runs at once,
    // inside the caller.
    then();
}

// Queued even for a ref whose registration is still pending, so it runs after that registration
// has been granted or refused.
void KdeHotKeyBackend::retarget(RegistrationRef ref, const Purpose& purpose)
{
    auto operation = std::make_shared<Operation>();
    operation->kind = Operation::Kind::retarget;
    operation->ref = ref;
    operation->purpose = purpose;
    enqueue(std::move(operation));
}

void KdeHotKeyBackend::startRetarget(const std::shared_ptr<Operation>& operation)
{
    const auto it = m_registrations.find(operation->ref);
    // The ref was refused or has ended meanwhile, or it already serves this action; no call is
    // made.
    if (it == m_registrations.end() || it->second.purpose.action == operation->purpose.action) {
        finish();
        return;
    }
    // Copied, because the entry is overwritten next and the callbacks run after the iterator may
    // have become invalid.
    const Purpose previous = it->second.purpose;
    const int key = it->second.key;
    // Changed before the service replies, so a press of the new action finds this registration
    // from the start.
    it->second.purpose = operation->purpose;
    const Step move = [this, operation, key] {
        // The chain reaches finish() whatever the replies say, so the queue goes on.
        call("doRegister", {actionID(operation->purpose)}, [this, operation, key](const QDBusMessage&) {
            setShortcut(operation->purpose, {key}, [this](const std::optional<QList<int>>&) { finish(); });
        });
    };
    // The key leaves its former action first, so that the service gives it to the new one.
    if (hasOtherRegistration(previous.action, operation->ref))
        move();
    else
        setShortcut(previous, {}, [move](const std::optional<QList<int>>&) { move(); });
}

// ---- Presses --------------------------------------------------------------------------------

void KdeHotKeyBackend::shortcutPressed(const QString& component, const QString& action, qlonglong /*timestamp*/)
{
    // The connection takes the signal from any object path, so presses of other programs'
    // components arrive here as well.
    if (component != QLatin1String(kComponentName))
        return;
    qCInfo(lcKdeHotKeys, "Shortcut %s pressed", qPrintable(action));
    // The action's newest registration.
    std::optional<HotKeyID> id;
    // No early exit: a later match has a higher ref and replaces the earlier one.
    for (const auto& [ref, registration] : m_registrations) {
        if (QString::fromStdString(registration.purpose.action) == action)
            id = registration.id;
    }
    // Dispatched from a copy after the loop, since a handler that unregisters would change the map
    // being walked.
    if (id)
        dispatchPress(*id);
}
