/*
 * Runs a private dbus-daemon and a Python service process for each test and talks to that service
 * over one named connection. Each step of the setup feeds the next: the daemon prints its address,
 * the service and the connection both take it, and the test body starts once the service's name is
 * on the bus. The helpers all go through stub(), a blocking call on m_connection, so they need a
 * setup that finished.
 */
#include "KglobalaccelBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QTest>

#include "TestSupport.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"

namespace {

// A process that never started is NotRunning too, so TearDown() can call this after a skipped or
// failed SetUp().
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3'000)) {
        process.kill();
        process.waitForFinished(3'000);
    }
}

}  // namespace

void KglobalaccelBusTest::SetUp()
{
    m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!m_bus.waitForStarted(5'000))
        GTEST_SKIP() << "dbus-daemon does not start";
    QDeadlineTimer deadline(10'000);
    // Waits for a whole line, since the address may arrive in pieces. If nothing comes in ten
    // seconds, m_address stays empty and the assertion below ends the setup.
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromLatin1(m_bus.readLine().trimmed());
    ASSERT_FALSE(m_address.isEmpty());
    m_stub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_stub.start("/usr/bin/python3",  // python3-dbus is for the system interpreter
        {QString::fromLocal8Bit(VANTOREL_KGLOBALACCEL_STUB), m_address});
    ASSERT_TRUE(m_stub.waitForStarted(5'000));
    m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, connectionName()));
    ASSERT_TRUE(m_connection->isConnected());
    // A started process has not yet claimed its name on the bus, and calls made before that would
    // find no service.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_connection->interface()->isServiceRegistered(KdeHotKeyBackend::kService).value(); },
        TestSupport::kPatientWaitMs))
        << "the stand-in service did not appear";
}

void KglobalaccelBusTest::TearDown()
{
    // Qt keeps a connection under its name until disconnectFromBus(); without that call the next
    // test's connectToBus() would get this one, whose bus is gone.
    m_connection.reset();
    QDBusConnection::disconnectFromBus(connectionName());
    stop(m_stub);
    stop(m_bus);
}

QDBusMessage KglobalaccelBusTest::stub(const char* method, const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        KdeHotKeyBackend::kService, "/stub", "dev.vantorel.test.Stub", QString::fromLatin1(method));
    call.setArguments(arguments);
    return m_connection->call(call);
}

QList<int> KglobalaccelBusTest::keys(const QString& action)
{
    const QDBusMessage reply = stub("Keys", {KdeHotKeyBackend::kComponentName, action});
    return reply.arguments().isEmpty() ? QList<int> {} : qdbus_cast<QList<int>>(reply.arguments().first());
}

bool KglobalaccelBusTest::active(const QString& action)
{
    const QDBusMessage reply = stub("Active", {KdeHotKeyBackend::kComponentName, action});
    return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

void KglobalaccelBusTest::hold(const char* method)
{
    stub("Hold", {QString::fromLatin1(method)});
}

void KglobalaccelBusTest::release(const char* method)
{
    stub("Release", {QString::fromLatin1(method)});
}

int KglobalaccelBusTest::held(const char* method)
{
    const QDBusMessage reply = stub("Held", {QString::fromLatin1(method)});
    // -1 tells a reply without a value from a true count of zero.
    return reply.arguments().isEmpty() ? -1 : reply.arguments().first().toInt();
}

bool KglobalaccelBusTest::waitUntilHeld(const char* method, int count)
{
    // At least `count`, not exactly: further calls may arrive between two polls. qWaitFor()
    // processes events meanwhile, so the code under test can go on sending.
    return QTest::qWaitFor([&] { return held(method) >= count; }, TestSupport::kPatientWaitMs);
}
