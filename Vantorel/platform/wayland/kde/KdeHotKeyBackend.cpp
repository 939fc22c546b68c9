#include "platform/wayland/kde/KdeHotKeyBackend.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLoggingCategory>

#include "platform/KeyCodeMapping.h"

namespace {

Q_LOGGING_CATEGORY(lcKdeHotKeys, "com.vantorel.platform.kdehotkeys", QtInfoMsg)

// setShortcut's flags: the keys are the ones in force now, and the service's saved keys do not
// replace them.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

}  // namespace

KdeHotKeyBackend::KdeHotKeyBackend(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    qDBusRegisterMetaType<QList<int>>();
}

bool KdeHotKeyBackend::isAvailable() const
{
    return m_bus.isConnected() && m_bus.interface()
        && m_bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
}

std::optional<int> KdeHotKeyBackend::qtKeyCombination(uint16_t keyCode, uint32_t modifiers)
{
    const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(keyCode);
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
    if (modifiers & kControlKey)
        combination |= int(Qt::META);
    return combination;
}

QStringList KdeHotKeyBackend::actionID(const Purpose& purpose) const
{
    const QString action = QString::fromStdString(purpose.action);
    return {QString::fromLatin1(kComponentName), action, QString::fromLatin1(kComponentTitle),
        purpose.title.empty() ? action : QString::fromStdString(purpose.title)};
}

std::optional<QList<int>> KdeHotKeyBackend::setShortcut(const Purpose& purpose, const QList<int>& keys)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "setShortcut");
    call << actionID(purpose) << QVariant::fromValue(keys) << QVariant::fromValue(uint(kSetPresent | kNoAutoloading));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcKdeHotKeys, "setShortcut failed: %s", qPrintable(reply.errorMessage()));
        return std::nullopt;
    }
    return qdbus_cast<QList<int>>(reply.arguments().first());
}

void KdeHotKeyBackend::setInactive(const Purpose& purpose)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "setInactive");
    call << actionID(purpose);
    m_bus.call(call, QDBus::Block, kCallTimeoutMs);
}

QStringList KdeHotKeyBackend::keyHolder(int key) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "action");
    call << key;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().toStringList();
}

bool KdeHotKeyBackend::hasOtherRegistration(const std::string& action, RegistrationRef except) const
{
    for (const auto& [ref, registration] : m_registrations) {
        if (ref != except && registration.purpose.action == action)
            return true;
    }
    return false;
}

void KdeHotKeyBackend::listenForPresses()
{
    if (m_listening)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "getComponent");
    call << QString::fromLatin1(kComponentName);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    m_listening = m_bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kComponentInterface),
        QStringLiteral("globalShortcutPressed"), this, SLOT(shortcutPressed(QString, QString, qlonglong)));
}

std::optional<HotKeyBackend::RegistrationRef> KdeHotKeyBackend::registerHotKey(uint16_t, uint32_t, HotKeyID)
{
    return std::nullopt;
}

std::optional<HotKeyBackend::RegistrationRef> KdeHotKeyBackend::registerHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id)
{
    const std::optional<int> key = qtKeyCombination(keyCode, modifiers);
    if (!key || purpose.action.empty())
        return std::nullopt;
    std::optional<int> previousKey;
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.key == *key && registration.purpose.action != purpose.action)
            return std::nullopt;
        if (registration.purpose.action == purpose.action)
            previousKey = registration.key;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "doRegister");
    call << actionID(purpose);
    const QDBusMessage registered = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (registered.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcKdeHotKeys, "doRegister failed: %s", qPrintable(registered.errorMessage()));
        return std::nullopt;
    }
    std::optional<QList<int>> given = setShortcut(purpose, {*key});
    if (given && !given->contains(*key)) {
        // The service keeps the keys of earlier runs: one of this program's actions that no
        // registration of this run holds gives its key up.
        const QStringList holder = keyHolder(*key);
        if (holder.size() >= 2 && holder.at(0) == QLatin1String(kComponentName)
            && holder.at(1) != QString::fromStdString(purpose.action)
            && !hasOtherRegistration(holder.at(1).toStdString(), 0)) {
            setShortcut({holder.at(1).toStdString(), {}}, {});
            given = setShortcut(purpose, {*key});
        }
    }
    if (!given || !given->contains(*key)) {
        qCInfo(lcKdeHotKeys, "The desktop refused key %x for %s", *key, purpose.action.c_str());
        // Another shortcut has the key: the action keeps the key it had.
        setShortcut(purpose, previousKey ? QList<int> {*previousKey} : QList<int> {});
        return std::nullopt;
    }
    listenForPresses();
    const RegistrationRef ref = m_nextRef++;
    m_registrations[ref] = {purpose, *key, id};
    return ref;
}

void KdeHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    const auto it = m_registrations.find(ref);
    if (it == m_registrations.end())
        return;
    const Purpose purpose = it->second.purpose;
    m_registrations.erase(it);
    // A newer registration of the action holds its key now.
    if (!hasOtherRegistration(purpose.action, 0))
        setInactive(purpose);
}

void KdeHotKeyBackend::retarget(RegistrationRef ref, const Purpose& purpose)
{
    const auto it = m_registrations.find(ref);
    if (it == m_registrations.end() || it->second.purpose.action == purpose.action)
        return;
    const Purpose previous = it->second.purpose;
    it->second.purpose = purpose;
    // The key leaves its former action first, so that the service gives it to the new one.
    if (!hasOtherRegistration(previous.action, ref))
        setShortcut(previous, {});
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), "doRegister");
    call << actionID(purpose);
    m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    setShortcut(purpose, {it->second.key});
}

void KdeHotKeyBackend::shortcutPressed(const QString& component, const QString& action, qlonglong /*timestamp*/)
{
    if (component != QLatin1String(kComponentName))
        return;
    qCInfo(lcKdeHotKeys, "Shortcut %s pressed", qPrintable(action));
    // The action's newest registration.
    std::optional<HotKeyID> id;
    for (const auto& [ref, registration] : m_registrations) {
        if (QString::fromStdString(registration.purpose.action) == action)
            id = registration.id;
    }
    if (id)
        dispatchPress(*id);
}
