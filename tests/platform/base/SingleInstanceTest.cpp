/*
 * Checks how a later launch finds the running instance through a local socket and hands it a
 * reopen or an action. The launching side blocks until it is answered, so the helpers run it on a
 * pool thread while the test thread keeps its event loop turning for the instance. The tests put a
 * live instance, a stale socket or a misbehaving peer behind the path to reach each result:
 * handedOver, noInstance or unresponsive. The last ones cover which folder may hold the socket.
 */
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/SingleInstance.h"

namespace {

// A later launch hands over from a worker thread, as another process would: the waiting
// instance answers from this thread's event loop.
SingleInstance::HandOver handOverFromAnotherLaunch(
    const QString& socketPath, int timeoutMs = SingleInstance::kHandOverTimeoutMs)
{
    QFuture<SingleInstance::HandOver> future = QtConcurrent::run([socketPath, timeoutMs] {
        SingleInstance launch(socketPath);
        return launch.handOverReopen(timeoutMs);
    });
    // Calling result() straight away would block this thread, the instance could not answer, and
    // the hand-over would run out its time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, TestSupport::kPatientWaitMs));
    return future.result();
}

SingleInstance::HandOver handOverActionFromAnotherLaunch(const QString& socketPath, const QString& action)
{
    QFuture<SingleInstance::HandOver> future = QtConcurrent::run([socketPath, action] {
        SingleInstance launch(socketPath);
        return launch.handOverAction(action);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, TestSupport::kPatientWaitMs));
    return future.result();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Declared after the folder because its initialiser asks the folder for the path; swapping the
    // two would use the folder before it is built.
    const QString socketPath = folder.filePath("vantorel.instance");
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverToTheRunningInstance)
{
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::noInstance);

    SingleInstance running(socketPath);
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    ASSERT_TRUE(running.listen());
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::handedOver);
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::handedOver);
    EXPECT_EQ(reopened.count(), 2);

    // A second instance cannot take the socket while the first one lives…
    SingleInstance second(socketPath);
    // listen() may replace a socket whose owner is gone, but it must refuse here, where the owner
    // still lives.
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.isListening());
}

TEST_F(SingleInstanceTest, AStaleSocketIsNoInstanceAndIsReplaced)
{
    // A socket file without a listener still occupies the path, and a plain bind to it would fail.
    // A launch must see it as no instance, and listen() must get past it.
    TestSupport::leaveStaleSocket(socketPath);
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::noInstance);
    SingleInstance running(socketPath);
    ASSERT_TRUE(running.listen());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::handedOver);
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsUnresponsive)
{
    // The peer takes connections but never writes, so only the timeout ends the wait; 300 ms keeps
    // that short. The result must differ from noInstance because somebody does hold the socket.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath));
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath, 300), SingleInstance::HandOver::unresponsive);
}

// Only the instance's "ok" line counts as taken: a peer that hangs up, answers something else
// or more than a line has not taken the launch.
TEST_F(SingleInstanceTest, AnyAnswerButOkIsUnresponsive)
{
    // In turn: a hang-up without a word, a wrong word, the right word without its newline, a
    // second line after a correct one, and an overlong line.
    const QByteArray answers[] = {
        QByteArray(), QByteArray("no\n"), QByteArray("ok"), QByteArray("ok\nok\n"), QByteArray(100, 'o') + '\n'};
    for (const QByteArray& answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        QLocalServer peer;
        ASSERT_TRUE(peer.listen(socketPath));
        QObject::connect(&peer, &QLocalServer::newConnection, &peer, [&peer, answer] {
            QLocalSocket* socket = peer.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, answer] {
                // The request may arrive in pieces; until its newline is there, a later readyRead
                // brings the rest.
                if (!socket->canReadLine())
                    return;
                socket->readAll();
                socket->write(answer);
                socket->flush();
                socket->disconnectFromServer();
            });
        });
        EXPECT_EQ(handOverActionFromAnotherLaunch(socketPath, "capture"), SingleInstance::HandOver::unresponsive);
        peer.close();
    }
}

TEST_F(SingleInstanceTest, ALaunchWithAnActionHandsTheActionOver)
{
    EXPECT_EQ(handOverActionFromAnotherLaunch(socketPath, "capture"), SingleInstance::HandOver::noInstance);

    SingleInstance running(socketPath);
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QSignalSpy actions(&running, &SingleInstance::actionRequested);
    ASSERT_TRUE(running.listen());
    EXPECT_EQ(handOverActionFromAnotherLaunch(socketPath, "capture"), SingleInstance::HandOver::handedOver);
    EXPECT_EQ(handOverActionFromAnotherLaunch(socketPath, "explain"), SingleInstance::HandOver::handedOver);
    ASSERT_EQ(actions.count(), 2);
    EXPECT_EQ(actions.at(0).at(0).toString(), "capture");
    EXPECT_EQ(actions.at(1).at(0).toString(), "explain");
    EXPECT_EQ(reopened.count(), 0);

    // A name that could not be a single line of letters is never sent.
    for (const QString& bad :
        {QString(), QString("cap ture"), QString("capture\nreopen"), QString("CAPTURE"), QString(33, 'a')})
        EXPECT_EQ(handOverActionFromAnotherLaunch(socketPath, bad), SingleInstance::HandOver::unresponsive)
            << bad.toStdString();
    // An instance was listening throughout, so the unchanged count shows that none of the refused
    // names reached it. The 33 letters fail on length alone.
    EXPECT_EQ(actions.count(), 2);
}

TEST_F(SingleInstanceTest, OnlyTheReopenRequestIsAnswered)
{
    SingleInstance running(socketPath);
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QSignalSpy actions(&running, &SingleInstance::actionRequested);
    ASSERT_TRUE(running.listen());
    // These are an unknown word, extra words after a known one, 200 bytes with no newline, an
    // empty name, and a name with a capital letter.
    for (const QByteArray& request : {QByteArray("quit\n"), QByteArray("reopen now\n"), QByteArray(200, 'x'),
             QByteArray("action \n"), QByteArray("action Capture\n"), QByteArray("action capture now\n")}) {
        QLocalSocket client;
        client.connectToServer(socketPath);
        // A local connection completes once it is queued at the listening socket, so this can
        // succeed before the instance, on this same thread, has accepted it.
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(request);
        client.flush();
        // The wait also turns the instance's event loop. The instance must hang up by itself, even
        // on the 200 bytes that never form a line.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client.state() == QLocalSocket::UnconnectedState; }, TestSupport::kPatientWaitMs))
            << request.constData();
        EXPECT_TRUE(client.readAll().isEmpty());
    }
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_EQ(actions.count(), 0);
}

TEST(SingleInstanceDefaultTest, TheSocketLivesInThePrivateRuntimeFolder)
{
    EXPECT_EQ(SingleInstance::defaultSocketPath(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/vantorel.instance");
}

// $XDG_RUNTIME_DIR holds the socket only when it is the user's own folder that no one else may
// enter; otherwise another user could listen there and take the launches.
TEST(SingleInstanceDefaultTest, OnlyAPrivateFolderOfTheUserHoldsTheSocket)
{
    QTemporaryDir root;
    const unsigned uid = unsigned(getuid());
    // Sets the permissions explicitly, because those mkpath() gives depend on the process's umask.
    const auto folder = [&](const char* name, QFile::Permissions permissions) {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path.toStdString();
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const std::string privateFolder = folder("private", owner);
    const std::string groupOpen = folder("group", owner | QFile::ReadGroup | QFile::ExeGroup);
    const std::string worldWritable
        = folder("world", owner | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    const std::string fallbackParent = root.path().toStdString();
    // For uid 1000 this is vantorel-1000 under the fallback parent, so users sharing that parent
    // get separate folders.
    const std::string fallback = fallbackParent + "/vantorel-" + std::to_string(uid);
    // The runtimeDir pointers borrow from the strings above, which must outlive the table. The
    // relative case names a folder that exists under the root, yet is refused for not being an
    // absolute path. The last case passes uid + 1, which does not own the private folder, so the
    // fallback carries that other number.
    const struct {
        const char* name;
        const char* runtimeDir;
        unsigned uid;
        std::string expected;
    } cases[] = {
        {"private", privateFolder.c_str(), uid, privateFolder},
        {"unset", nullptr, uid, fallback},
        {"empty", "", uid, fallback},
        {"relative", "private", uid, fallback},
        {"missing", "/nonexistent/runtime", uid, fallback},
        {"open to the group", groupOpen.c_str(), uid, fallback},
        {"open to everyone", worldWritable.c_str(), uid, fallback},
        {"another user's", privateFolder.c_str(), uid + 1, fallbackParent + "/vantorel-" + std::to_string(uid + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleInstanceClient::runtimeFolder(c.runtimeDir, c.uid, fallbackParent), c.expected);
    }

    // Neither side uses a socket in a folder others may enter: the instance does not listen
    // there, and a launch does not hand over to whoever does.
    const QString openSocket = QString::fromStdString(groupOpen) + "/vantorel.instance";
    SingleInstance refused(openSocket);
    EXPECT_FALSE(refused.listen());
    QLocalServer stranger;
    ASSERT_TRUE(stranger.listen(openSocket));
    // A server really listens here, so noInstance can only come from the folder check; had the
    // launch connected, the silent stranger would have made it unresponsive.
    EXPECT_EQ(SingleInstanceClient::handOverAction(openSocket.toStdString(), "capture", 300),
        SingleInstanceClient::HandOver::noInstance);
    EXPECT_FALSE(stranger.waitForNewConnection(200));

    // The fallback folder does not exist until the instance makes it, private.
    SingleInstance inFallback(QString::fromStdString(fallback) + "/vantorel.instance");
    ASSERT_TRUE(inFallback.listen());
    // The new folder has to pass this check, or the hand-over below would be turned away like the
    // one above.
    EXPECT_TRUE(SingleInstanceClient::isPrivateFolder(fallback, uid));
    EXPECT_EQ(handOverFromAnotherLaunch(inFallback.socketPath()), SingleInstance::HandOver::handedOver);
}

}  // namespace
