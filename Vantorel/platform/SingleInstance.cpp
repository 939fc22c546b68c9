#include "platform/SingleInstance.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "com.vantorel.app.instance", QtInfoMsg)

const QByteArray kReopenRequest = QByteArrayLiteral("reopen\n");
const QByteArray kActionRequestPrefix = QByteArrayLiteral("action ");
const QByteArray kReopenAnswer = QByteArrayLiteral("ok\n");
// A request is one short line; a peer that sends more, or nothing for this long, is dropped.
constexpr qsizetype kLongestRequestBytes = 64;
constexpr int kRequestTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultSocketPath()
{
    // RuntimeLocation is $XDG_RUNTIME_DIR, checked to be the user's own and private (0700);
    // without the variable Qt makes such a folder itself.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("vantorel.instance"));
}

SingleInstance::HandOver SingleInstance::handOverReopen(int timeoutMs)
{
    return handOver(kReopenRequest, timeoutMs);
}

bool SingleInstance::isValidActionName(const QString& action)
{
    if (action.isEmpty() || action.size() > kLongestActionName)
        return false;
    return std::all_of(action.begin(), action.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
}

SingleInstance::HandOver SingleInstance::handOverAction(const QString& action, int timeoutMs)
{
    if (!isValidActionName(action))
        return HandOver::unresponsive;
    return handOver(kActionRequestPrefix + action.toLatin1() + '\n', timeoutMs);
}

SingleInstance::HandOver SingleInstance::handOver(const QByteArray& request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return socket.error() == QLocalSocket::SocketTimeoutError ? HandOver::unresponsive : HandOver::noInstance;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return HandOver::unresponsive;
    QByteArray answer;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!answer.contains('\n')) {
        const int remaining = timeoutMs - int(elapsed.elapsed());
        if (remaining <= 0 || !socket.waitForReadyRead(remaining))
            return HandOver::unresponsive;
        answer += socket.readAll();
        if (answer.size() > kLongestRequestBytes)
            return HandOver::unresponsive;
    }
    socket.disconnectFromServer();
    return answer == kReopenAnswer ? HandOver::handedOver : HandOver::unresponsive;
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    auto* server = new QLocalServer(this);
    if (!server->listen(m_socketPath)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            qCWarning(
                lcInstance, "Cannot listen on %s: %s", qPrintable(m_socketPath), qPrintable(server->errorString()));
            delete server;
            return false;
        }
        // A socket file is there: it belongs to a live instance when someone accepts on it;
        // otherwise it is what an instance that ended left behind.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(kConnectTimeoutMs) || probe.error() == QLocalSocket::SocketTimeoutError) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(m_socketPath);
        if (!server->listen(m_socketPath)) {
            qCWarning(
                lcInstance, "Cannot listen on %s: %s", qPrintable(m_socketPath), qPrintable(server->errorString()));
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequestBytes)
            socket->abort();
        return;
    }
    const QByteArray request = socket->readLine(kLongestRequestBytes + 1);
    QString action;
    if (request.startsWith(kActionRequestPrefix) && request.endsWith('\n')) {
        action = QString::fromLatin1(request.sliced(kActionRequestPrefix.size()).chopped(1));
        if (!isValidActionName(action)) {
            socket->abort();
            return;
        }
    } else if (request != kReopenRequest) {
        socket->abort();
        return;
    }
    socket->write(kReopenAnswer);
    socket->flush();
    socket->disconnectFromServer();
    if (action.isEmpty()) {
        qCInfo(lcInstance, "Reopen requested by another launch");
        emit reopenRequested();
    } else {
        qCInfo(lcInstance, "Action %s requested by another launch", qPrintable(action));
        emit actionRequested(action);
    }
}
