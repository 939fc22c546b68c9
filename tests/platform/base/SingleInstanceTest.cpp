#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A socket file with nobody behind it, as an instance that was killed leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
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
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.isListening());
}

TEST_F(SingleInstanceTest, AStaleSocketIsNoInstanceAndIsReplaced)
{
    leaveStaleSocket(socketPath);
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::noInstance);
    SingleInstance running(socketPath);
    ASSERT_TRUE(running.listen());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath), SingleInstance::HandOver::handedOver);
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsUnresponsive)
{
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath));
    EXPECT_EQ(handOverFromAnotherLaunch(socketPath, 300), SingleInstance::HandOver::unresponsive);
}

// Only the instance's "ok" line counts as taken: a peer that hangs up, answers something else
// or more than a line has not taken the launch.
TEST_F(SingleInstanceTest, AnyAnswerButOkIsUnresponsive)
{
    const QByteArray answers[] = {
        QByteArray(), QByteArray("no\n"), QByteArray("ok"), QByteArray("ok\nok\n"), QByteArray(100, 'o') + '\n'};
    for (const QByteArray& answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        QLocalServer peer;
        ASSERT_TRUE(peer.listen(socketPath));
        QObject::connect(&peer, &QLocalServer::newConnection, &peer, [&peer, answer] {
            QLocalSocket* socket = peer.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, answer] {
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
    EXPECT_EQ(actions.count(), 2);
}

TEST_F(SingleInstanceTest, OnlyTheReopenRequestIsAnswered)
{
    SingleInstance running(socketPath);
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QSignalSpy actions(&running, &SingleInstance::actionRequested);
    ASSERT_TRUE(running.listen());
    for (const QByteArray& request : {QByteArray("quit\n"), QByteArray("reopen now\n"), QByteArray(200, 'x'),
             QByteArray("action \n"), QByteArray("action Capture\n"), QByteArray("action capture now\n")}) {
        QLocalSocket client;
        client.connectToServer(socketPath);
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(request);
        client.flush();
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

}  // namespace
