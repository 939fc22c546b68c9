#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/wayland/sway/SwayCommands.h"
#include "platform/wayland/sway/SwayIpcClient.h"
#include "platform/wayland/sway/SwayIpcMessage.h"
#include "platform/wayland/sway/SwayWindowPlacement.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = TestSupport::kPatientWaitMs;

// A stand-in for sway's IPC socket: it records every request and answers with `onRequest`.
class FakeSway : public QObject {
public:
    FakeSway()
    {
        m_server.listen(m_folder.filePath(QStringLiteral("sway-ipc.sock")));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                m_clients.append(socket);
                auto decoder = std::make_shared<SwayIpcMessage::Decoder>();
                connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] {
                    decoder->append(socket->readAll());
                    while (const auto message = decoder->next()) {
                        requests.push_back(*message);
                        if (const auto reply = onRequest(*message))
                            socket->write(SwayIpcMessage {message->type, *reply}.encode());
                    }
                });
            }
        });
    }

    QString path() const { return m_server.fullServerName(); }
    void dropClients()
    {
        for (const QPointer<QLocalSocket>& socket : m_clients) {
            if (socket)
                socket->abort();
        }
    }
    std::vector<std::string> commandTexts() const
    {
        std::vector<std::string> texts;
        for (const QString& command : commands())
            texts.push_back(command.toStdString());
        return texts;
    }
    QStringList commands() const
    {
        QStringList list;
        for (const SwayIpcMessage& message : requests) {
            if (message.type == SwayIpcMessage::runCommand)
                list << QString::fromUtf8(message.payload);
        }
        return list;
    }

    std::function<std::optional<QByteArray>(const SwayIpcMessage&)> onRequest = [](const SwayIpcMessage&) {
        return QByteArray("[{\"success\":true}]");
    };
    std::vector<SwayIpcMessage> requests;

private:
    QTemporaryDir m_folder;
    QLocalServer m_server;
    QList<QPointer<QLocalSocket>> m_clients;
};

QByteArray treeWith(const QList<qint64>& ours)
{
    QByteArray nodes;
    for (const qint64 id : ours)
        nodes += (nodes.isEmpty() ? "" : ",") + QByteArray("{\"id\":") + QByteArray::number(id)
            + ",\"type\":\"con\",\"pid\":" + QByteArray::number(QCoreApplication::applicationPid()) + "}";
    return "{\"id\":1,\"type\":\"root\",\"nodes\":[{\"id\":5,\"type\":\"workspace\",\"nodes\":[" + nodes
        + ",{\"id\":99,\"type\":\"con\",\"pid\":1}]}]}";
}

}  // namespace

TEST(SwayIpcClientTest, AnswersRequestsInOrderAndSkipsEvents)
{
    FakeSway sway;
    int served = 0;
    sway.onRequest = [&](const SwayIpcMessage& message) -> std::optional<QByteArray> {
        ++served;
        return "reply to " + message.payload;
    };
    SwayIpcClient client(sway.path());
    QStringList replies;
    client.send(SwayIpcMessage::runCommand, "first",
        [&](std::optional<QByteArray> reply) { replies << QString::fromUtf8(reply.value_or("none")); });
    client.send(SwayIpcMessage::getTree, "second",
        [&](std::optional<QByteArray> reply) { replies << QString::fromUtf8(reply.value_or("none")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }, kWaitMs));
    EXPECT_EQ(replies, (QStringList {QStringLiteral("reply to first"), QStringLiteral("reply to second")}));
    ASSERT_EQ(sway.requests.size(), 2u);
    EXPECT_EQ(sway.requests[1].type, SwayIpcMessage::getTree);
}

TEST(SwayIpcClientTest, ALostConnectionAnswersWithNothingAndTheNextRequestReconnects)
{
    FakeSway sway;
    // Sway answers nothing and then drops the connection.
    sway.onRequest = [](const SwayIpcMessage&) -> std::optional<QByteArray> { return std::nullopt; };
    SwayIpcClient client(sway.path());
    std::optional<std::optional<QByteArray>> answer;
    client.send(SwayIpcMessage::getTree, {}, [&](std::optional<QByteArray> reply) { answer = reply; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway.requests.size() == 1; }, kWaitMs));
    sway.dropClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    EXPECT_EQ(*answer, std::nullopt);

    sway.onRequest = [](const SwayIpcMessage&) -> std::optional<QByteArray> { return QByteArray("[]"); };
    std::optional<QByteArray> again;
    client.send(SwayIpcMessage::getTree, {}, [&](std::optional<QByteArray> reply) { again = reply; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.has_value(); }, kWaitMs));
    EXPECT_EQ(*again, QByteArray("[]"));

    // No sway at all: answered at once, with nothing.
    SwayIpcClient nowhere(QStringLiteral("/nonexistent/sway-ipc.sock"));
    bool answered = false;
    nowhere.send(SwayIpcMessage::getTree, {}, [&](std::optional<QByteArray> reply) {
        answered = true;
        EXPECT_EQ(reply, std::nullopt);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, kWaitMs));
}

TEST(SwayWindowPlacementTest, FloatsTheShownWindowAtItsGeometryAndFollowsItsMoves)
{
    FakeSway sway;
    // The program has one other window (12), which is not placed; the new window maps only
    // after two reads of the tree (its first frame is on the way) as 20, and after a hide and
    // show as 31. Taking 12 while the window is not mapped yet would float the wrong window.
    int treeReads = 0;
    QList<qint64> later = {12, 20};
    sway.onRequest = [&](const SwayIpcMessage& message) -> std::optional<QByteArray> {
        if (message.type != SwayIpcMessage::getTree)
            return QByteArray("[{\"success\":true}]");
        ++treeReads;
        return treeReads <= 2 ? treeWith({12}) : treeWith(later);
    };
    SwayWindowPlacement placement(sway.path(), QCoreApplication::applicationPid());

    QWidget pin(nullptr, Qt::FramelessWindowHint);  // as every floating window is
    pin.setGeometry(1930, 40, 300, 200);
    placement.keepPlaced(&pin);
    EXPECT_TRUE(sway.requests.empty());  // nothing to place while hidden
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sway.commands().isEmpty(); }, kWaitMs));
    EXPECT_EQ(sway.commandTexts().front(), SwayCommands::placeFloating(20, QRect(1930, 40, 300, 200)).toStdString());

    // Qt moves a Wayland window to the origin of each output its surface enters: that is not
    // the program's move, so nothing is sent and the program's position comes back.
    pin.move(pin.screen()->geometry().topLeft());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pin.pos() == QPoint(1930, 40); }, kWaitMs));
    EXPECT_EQ(sway.commands().size(), 1);

    // A drag's many moves in one turn reach sway as the last place.
    pin.move(1940, 50);
    pin.move(1950, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway.commands().size() == 2; }, kWaitMs));
    EXPECT_EQ(sway.commandTexts().back(), SwayCommands::placeFloating(20, QRect(1950, 60, 300, 200)).toStdString());

    // Shown again, the window is a new container: found and placed again.
    pin.hide();
    later = {12, 31};
    treeReads = 0;
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway.commands().size() == 3; }, kWaitMs));
    EXPECT_EQ(sway.commandTexts().back(), SwayCommands::placeFloating(31, QRect(1950, 60, 300, 200)).toStdString());

    // Released, its moves are its own again.
    placement.release(&pin);
    pin.move(0, 0);
    placement.focusOutput(QStringLiteral("HEADLESS-2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway.commands().size() == 4; }, kWaitMs));
    EXPECT_EQ(sway.commandTexts().back(), "focus output \"HEADLESS-2\"");
}

TEST(SwayWindowPlacementTest, WaitsForAWindowThatSwayMapsLate)
{
    FakeSway sway;
    // Under load sway maps the window only after many reads of the tree.
    constexpr int kReadsBeforeMapped = 25;
    int treeReads = 0;
    sway.onRequest = [&](const SwayIpcMessage& message) -> std::optional<QByteArray> {
        if (message.type != SwayIpcMessage::getTree)
            return QByteArray("[{\"success\":true}]");
        ++treeReads;
        return treeReads <= kReadsBeforeMapped ? treeWith({12}) : treeWith({12, 40});
    };
    // Read the tree as often as the test likes, with a bound it never reaches.
    SwayWindowPlacement placement(sway.path(), QCoreApplication::applicationPid(),
        {.firstRetry = 1ms, .longestRetry = 4ms, .bound = std::chrono::milliseconds(kWaitMs)});

    QWidget pin(nullptr, Qt::FramelessWindowHint);
    pin.setGeometry(100, 120, 300, 200);
    placement.keepPlaced(&pin);
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sway.commands().isEmpty(); }, kWaitMs)) << treeReads << " tree reads";
    EXPECT_GT(treeReads, kReadsBeforeMapped);
    EXPECT_EQ(sway.commandTexts().front(), SwayCommands::placeFloating(40, QRect(100, 120, 300, 200)).toStdString());
}

namespace {

// The warnings the placement logs, kept while it lives.
class PlacementWarnings {
public:
    PlacementWarnings()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&PlacementWarnings::handle);
    }
    ~PlacementWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList texts() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_current && type == QtWarningMsg && QLatin1String(context.category) == "com.vantorel.platform.sway") {
            const QMutexLocker lock(&s_current->m_mutex);
            s_current->m_texts << text;
        }
    }

    static inline PlacementWarnings* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
};

}  // namespace

TEST(SwayWindowPlacementTest, GivesUpOnAWindowThatNeverMapsAtTheBoundAndTriesAgainWhenShownAgain)
{
    PlacementWarnings warnings;
    FakeSway sway;
    // The window maps after the read numbered `mappedAfter` (never, at first).
    int mappedAfter = std::numeric_limits<int>::max();
    int treeReads = 0;
    sway.onRequest = [&](const SwayIpcMessage& message) -> std::optional<QByteArray> {
        if (message.type != SwayIpcMessage::getTree)
            return QByteArray("[{\"success\":true}]");
        ++treeReads;
        return treeReads > mappedAfter ? treeWith({12, 41}) : treeWith({12});
    };
    SwayWindowPlacement placement(
        sway.path(), QCoreApplication::applicationPid(), {.firstRetry = 1ms, .longestRetry = 4ms, .bound = 200ms});

    QWidget pin(nullptr, Qt::FramelessWindowHint);
    pin.setGeometry(100, 120, 300, 200);
    placement.keepPlaced(&pin);
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.texts().isEmpty(); }, kWaitMs));
    EXPECT_TRUE(sway.commands().isEmpty());
    EXPECT_GT(treeReads, 1);

    // Given up, the wait is over: shown again, the window is looked for anew and placed.
    pin.hide();
    mappedAfter = treeReads + 3;
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sway.commands().isEmpty(); }, kWaitMs));
    EXPECT_EQ(sway.commandTexts().front(), SwayCommands::placeFloating(41, QRect(100, 120, 300, 200)).toStdString());
    EXPECT_EQ(warnings.texts().size(), 1);
}

TEST(SwayWindowPlacementTest, AWaitOutlivesNeitherThePlacementNorTheWindow)
{
    FakeSway sway;
    int treeReads = 0;
    bool mapped = false;  // whether the program's window 41 is in the tree
    sway.onRequest = [&](const SwayIpcMessage& message) -> std::optional<QByteArray> {
        if (message.type != SwayIpcMessage::getTree)
            return QByteArray("[{\"success\":true}]");
        ++treeReads;
        return mapped ? treeWith({12, 41}) : treeWith({12});
    };
    const SwayWindowPlacement::FindPatience patience {.firstRetry = 1ms, .longestRetry = 1ms, .bound = 600s};

    // The placement goes while it waits for its window, and then a window goes while waiting.
    auto placement = std::make_unique<SwayWindowPlacement>(sway.path(), QCoreApplication::applicationPid(), patience);
    QWidget pin(nullptr, Qt::FramelessWindowHint);
    placement->keepPlaced(&pin);
    pin.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeReads >= 3; }, kWaitMs));
    placement.reset();

    SwayWindowPlacement other(sway.path(), QCoreApplication::applicationPid(), patience);
    auto card = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    other.keepPlaced(card.get());
    card->show();
    const int readsBefore = treeReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { return treeReads >= readsBefore + 3; }, kWaitMs));
    card.reset();

    // A window released while it waits for its next look is no longer looked for, even once it
    // maps. The tree reads of another process's placement, whose window never maps, tell the time.
    SwayWindowPlacement clock(sway.path(), 777, patience);
    QWidget unmapped(nullptr, Qt::FramelessWindowHint);
    clock.keepPlaced(&unmapped);
    unmapped.show();
    const auto clockReads = [&](int reads) {
        const int from = treeReads;
        return QTest::qWaitFor([&] { return treeReads >= from + reads; }, kWaitMs);
    };
    SwayWindowPlacement slow(
        sway.path(), QCoreApplication::applicationPid(), {.firstRetry = 100ms, .longestRetry = 100ms, .bound = 600s});
    pin.hide();
    slow.keepPlaced(&pin);
    pin.show();
    ASSERT_TRUE(clockReads(20));
    slow.release(&pin);
    mapped = true;
    ASSERT_TRUE(clockReads(40));
    EXPECT_TRUE(sway.commands().isEmpty()) << sway.commands().join(QLatin1Char('\n')).toStdString();
}
