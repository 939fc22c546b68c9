#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"

namespace {

constexpr uint32_t kSuperShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;
const int kSuperShiftS = int(Qt::META | Qt::SHIFT | Qt::Key_S);
const int kSuperShiftA = int(Qt::META | Qt::SHIFT | Qt::Key_A);
const HotKeyBackend::Purpose kCapture {"capture", "Capture"};
const HotKeyBackend::Purpose kExplain {"explain", "Explain"};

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

// A private bus with the stand-in service on it.
class KdeHotKeyBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted(5'000))
            GTEST_SKIP() << "dbus-daemon does not start";
        QDeadlineTimer deadline(10'000);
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
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_connection->interface()->isServiceRegistered(KdeHotKeyBackend::kService).value(); },
            TestSupport::kPatientWaitMs))
            << "the stand-in service did not appear";
        m_backend = std::make_unique<KdeHotKeyBackend>(*m_connection);
    }

    void TearDown() override
    {
        m_backend.reset();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(connectionName());
        stop(m_stub);
        stop(m_bus);
    }

    static QString connectionName() { return QStringLiteral("kglobalaccel-test"); }

    QDBusMessage stub(const char* method, const QList<QVariant>& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            KdeHotKeyBackend::kService, "/stub", "dev.vantorel.test.Stub", QString::fromLatin1(method));
        call.setArguments(arguments);
        return m_connection->call(call);
    }
    QList<int> keys(const QString& action)
    {
        const QDBusMessage reply = stub("Keys", {KdeHotKeyBackend::kComponentName, action});
        return reply.arguments().isEmpty() ? QList<int> {} : qdbus_cast<QList<int>>(reply.arguments().first());
    }
    bool active(const QString& action)
    {
        const QDBusMessage reply = stub("Active", {KdeHotKeyBackend::kComponentName, action});
        return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
    }

    QProcess m_bus;
    QProcess m_stub;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<KdeHotKeyBackend> m_backend;
};

TEST(KdeKeyCombinationTest, TheModelsKeysBecomeQtKeyCombinations)
{
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(1, kSuperShift), kSuperShiftS);
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(0, HotKeyBackend::kCommandKey | HotKeyBackend::kOptionKey),
        int(Qt::CTRL | Qt::ALT | Qt::Key_A));
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(96, 0), int(Qt::Key_F5));
    EXPECT_FALSE(KdeHotKeyBackend::qtKeyCombination(56, kSuperShift)) << "a modifier key alone";
    EXPECT_FALSE(KdeHotKeyBackend::qtKeyCombination(300, kSuperShift));
}

TEST_F(KdeHotKeyBackendTest, EachActionIsAShortcutOfTheProgramAndItsPressesReachTheHandlers)
{
    ASSERT_TRUE(m_backend->isAvailable());
    std::vector<uint32_t> pressed;
    m_backend->installHandler([&](HotKeyBackend::HotKeyID id) {
        pressed.push_back(id.id);
        return true;
    });
    ASSERT_TRUE(m_backend->registerHotKeyFor(kCapture, 1, kSuperShift, {7, 1}));
    ASSERT_TRUE(m_backend->registerHotKeyFor(kExplain, 0, kSuperShift, {7, 2}));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftA});
    EXPECT_FALSE(m_backend->registerHotKey(1, HotKeyBackend::kCommandKey, {7, 3})) << "no action to name";

    stub("Press", {KdeHotKeyBackend::kComponentName, "explain"});
    stub("Press", {KdeHotKeyBackend::kComponentName, "pin"});
    stub("Press", {KdeHotKeyBackend::kComponentName, "capture"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.size() == 2; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(pressed, (std::vector<uint32_t> {2, 1}));
}

TEST_F(KdeHotKeyBackendTest, AKeyAnotherShortcutHasIsTakenAndAChangeKeepsTheOldKeyUntilItWorks)
{
    stub("Take", {"kwin", "Overview", kSuperShiftA});
    const auto capture = m_backend->registerHotKeyFor(kCapture, 1, kSuperShift, {7, 1});
    ASSERT_TRUE(capture);
    // A refused change leaves the action its key.
    EXPECT_FALSE(m_backend->registerHotKeyFor(kCapture, 0, kSuperShift, {7, 2}));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    // And the program's other action cannot have it either.
    EXPECT_FALSE(m_backend->registerHotKeyFor(kExplain, 1, kSuperShift, {7, 3}));

    // A change: the new key first, then the old registration ends; the action stays active.
    const auto changed = m_backend->registerHotKeyFor(kCapture, 0, HotKeyBackend::kControlKey, {7, 4});
    ASSERT_TRUE(changed);
    m_backend->unregisterHotKey(*capture);
    EXPECT_EQ(keys("capture"), QList<int> {int(Qt::META | Qt::Key_A)});
    EXPECT_TRUE(active("capture"));
    // The last registration ending leaves the shortcut inactive.
    m_backend->unregisterHotKey(*changed);
    EXPECT_FALSE(active("capture"));
}

TEST_F(KdeHotKeyBackendTest, ASwapMovesEachKeyAndAnEarlierRunsKeyIsTakenBack)
{
    const auto capture = m_backend->registerHotKeyFor(kCapture, 1, kSuperShift, {7, 1});
    const auto explain = m_backend->registerHotKeyFor(kExplain, 0, kSuperShift, {7, 2});
    ASSERT_TRUE(capture && explain);
    m_backend->retarget(*capture, kExplain);
    m_backend->retarget(*explain, kCapture);
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftA});

    // A new run: the service still has the keys of the last one.
    m_backend = std::make_unique<KdeHotKeyBackend>(*m_connection);
    ASSERT_TRUE(m_backend->registerHotKeyFor(kCapture, 1, kSuperShift, {7, 3}));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("explain"), QList<int> {});
}

}  // namespace
