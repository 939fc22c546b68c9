/*
 * Runs a throwaway D-Bus session bus, and on request a GNOME Keyring on it, for tests of secret
 * storage. start() launches dbus-daemon, reads its address from standard output and publishes it
 * in the environment, then feeds the keyring its password and polls until it answers. The lock and
 * unlock methods talk to that keyring through call(), so they need a successful start(true) first.
 * The destructor ends the keyring before the bus it uses.
 */
#include "SecretServiceSession.h"

#include <csignal>
#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

// A session bus that starts no service on demand, so a test decides what runs on it.
constexpr const char* kBusConfiguration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// A daemon must not outlive a test that crashed.
void endWithTheTest()
{
    // Runs in the forked child before exec, so the death signal is set on the daemon and not on
    // the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

GDBusConnection* sessionBus()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection from g_bus_get_sync ends the process by default when its bus closes, which
    // would take the test down too. The caller owns the returned reference.
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// Blocks for at most 5 seconds and returns null on any error, including a D-Bus error reply.
// Floating parameters are consumed; the caller must unref the reply.
GVariant* call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
    const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &error);
    if (error)
        g_error_free(error);
    return reply;
}

bool nameHasOwner(GDBusConnection* bus, const char* name)
{
    GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name));
    if (!reply)
        return false;
    // g_variant_get writes a gboolean, which is an int, so a C++ bool here would be overrun.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

SecretServiceSession::SecretServiceSession() = default;

SecretServiceSession::~SecretServiceSession()
{
    for (QProcess* process : {&m_keyring, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // A process stopped by freezeKeyring() acts on SIGTERM only once it continues; without
        // SIGCONT the wait below would run its full 3 seconds and end in SIGKILL.
        if (process == &m_keyring)
            ::kill(pid_t(process->processId()), SIGCONT);
        process->terminate();
        if (!process->waitForFinished(3'000)) {
            process->kill();
            process->waitForFinished(3'000);
        }
    }
}

bool SecretServiceSession::start(bool withKeyring, QString* reason)
{
    const QString configuration = m_directory.filePath("bus.conf");
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly) || file.write(kBusConfiguration) < 0) {
        *reason = "cannot write the bus configuration";
        return false;
    }
    file.close();
    m_bus.setChildProcessModifier(&endWithTheTest);
    // With --nofork the daemon stays the child that m_bus tracks and can stop; descriptor 1 is the
    // standard output read below.
    m_bus.start("dbus-daemon", {"--config-file=" + configuration, "--nofork", "--print-address=1"});
    if (!m_bus.waitForStarted(5'000)) {
        *reason = "dbus-daemon does not start";
        return false;
    }
    QDeadlineTimer deadline(10'000);
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    const QByteArray address = m_bus.readLine().trimmed();
    if (address.isEmpty()) {
        *reason = "dbus-daemon gave no address";
        return false;
    }
    // GIO looks up this variable when it first connects to the session bus, so it must be set
    // before sessionBus() runs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (!withKeyring)
        return true;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(address));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setChildProcessModifier(&endWithTheTest);
    m_keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring.waitForStarted(5'000)) {
        *reason = "gnome-keyring-daemon does not start";
        return false;
    }
    m_keyring.write(kPassword);
    m_keyring.waitForBytesWritten(5'000);
    // With --unlock the daemon reads the password from standard input up to its end, so the
    // channel has to be closed.
    m_keyring.closeWriteChannel();
    GDBusConnection* bus = sessionBus();
    bool ready = false;
    while (bus && !(ready = nameHasOwner(bus, kSecretsName)) && !deadline.hasExpired())
        QThread::msleep(20);
    // The login collection exists once the daemon has taken the password.
    while (ready && !deadline.hasExpired()) {
        // Any reply ends the wait, whatever the value of Locked: an error, and so null, comes back
        // while the collection's object is absent.
        GVariant* reply = call(bus, kSecretsName, kLoginCollection, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        if (reply) {
            g_variant_unref(reply);
            break;
        }
        QThread::msleep(20);
    }
    if (bus)
        g_object_unref(bus);
    if (!ready)
        *reason = "the keyring did not appear on the bus";
    return ready;
}

bool SecretServiceSession::lockDefaultCollection()
{
    GDBusConnection* bus = sessionBus();
    const char* paths[] = {kLoginCollection};
    GVariant* reply = call(bus, kSecretsName, kServicePath, "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

bool SecretServiceSession::unlockDefaultCollection()
{
    // The daemon's own unlock with the password, through a plain transfer session of this
    // connection: what the unlock prompt does when the user types the password.
    GDBusConnection* bus = sessionBus();
    GVariant* opened = call(bus, kSecretsName, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")));
    bool unlocked = false;
    if (opened) {
        GVariant* output = nullptr;
        const char* session = nullptr;
        // output is a new reference to release, while session points into opened, so opened must
        // stay alive until the secret has been built.
        g_variant_get(opened, "(v&o)", &output, &session);
        const QByteArray password(kPassword);
        // The struct holds session, parameters, value and content type; a plain session needs no
        // parameters, hence the zero-length array. The floating tuple is taken over by the outer
        // one below, so it is not unreffed here.
        GVariant* secret = g_variant_new("(o@ay@ays)", session,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.constData(), password.size(), 1), "text/plain");
        GVariant* reply = call(bus, kSecretsName, kServicePath,
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", kLoginCollection, secret));
        unlocked = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    g_object_unref(bus);
    return unlocked;
}

// A stopped daemon keeps its bus name but answers nothing, so a call() to it returns null after
// the 5-second timeout.
void SecretServiceSession::freezeKeyring(bool frozen)
{
    ::kill(pid_t(m_keyring.processId()), frozen ? SIGSTOP : SIGCONT);
}
