/*
 * Runs the listening end of the one-instance rule on Qt's event loop and passes the launching
 * calls on to SingleInstanceClient. listen() prepares the folder, takes the socket and connects
 * acceptConnections(), which ties each new connection to readRequest(). That reads one line,
 * answers it and emits the matching signal. m_server stays null until listen() has succeeded, so
 * isListening() and the destructor test it first.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "com.vantorel.app.instance", QtInfoMsg)

const QByteArray kReopenRequest = QByteArray(
    SingleInstanceClient::kReopenRequest.data(), qsizetype(SingleInstanceClient::kReopenRequest.size()));
const QByteArray kActionRequestPrefix = QByteArray(
    SingleInstanceClient::kActionRequestPrefix.data(), qsizetype(SingleInstanceClient::kActionRequestPrefix.size()));
const QByteArray kTakenAnswer = QByteArray(
    SingleInstanceClient::kTakenAnswer.data(), qsizetype(SingleInstanceClient::kTakenAnswer.size()));
// The longest valid request is 40 bytes: 7 for "action ", 32 for the name and 1 for the newline.
constexpr qsizetype kLongestRequestBytes = qsizetype(SingleInstanceClient::kLongestLineBytes);
// A peer that sends nothing for this long is dropped.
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
    return QFile::decodeName(QByteArray::fromStdString(SingleInstanceClient::defaultSocketPath()));
}

SingleInstance::HandOver SingleInstance::handOverReopen(int timeoutMs)
{
    return SingleInstanceClient::handOverReopen(QFile::encodeName(m_socketPath).toStdString(), timeoutMs);
}

bool SingleInstance::isValidActionName(const QString& action)
{
    // Latin-1 turns a character outside it into '?', which is no letter either.
    return SingleInstanceClient::isValidActionName(action.toLatin1().toStdString());
}

SingleInstance::HandOver SingleInstance::handOverAction(const QString& action, int timeoutMs)
{
    // A valid name holds only a to z, so the Latin-1 conversion below loses nothing.
    if (!isValidActionName(action))
        return HandOver::unresponsive;
    return SingleInstanceClient::handOverAction(
        QFile::encodeName(m_socketPath).toStdString(), action.toLatin1().toStdString(), timeoutMs);
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    // The launching side trusts only a private folder (SingleInstanceClient); the fallback
    // folder of a session without $XDG_RUNTIME_DIR is made here, private from the start.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_socketPath).absolutePath());
    // An existing folder is no error here, since the privacy check below decides whether it will
    // do. mkdir makes only the last level of the path, so a missing parent ends in the warning.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcInstance, "Cannot make %s: %s", folder.constData(), std::strerror(errno));
        return false;
    }
    if (!SingleInstanceClient::isPrivateFolder(folder.toStdString(), unsigned(::getuid()))) {
        qCWarning(lcInstance, "Not listening in %s: the folder is not private to this user", folder.constData());
        return false;
    }
    auto* server = new QLocalServer(this);
    if (!server->listen(m_socketPath)) {
        // Only an address in use can mean another instance or a leftover file; any other error is
        // final.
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
        // A time-out counts as a live instance as well: it may just be busy, and removing its
        // socket file would cut it off from later launches.
        if (probe.waitForConnected(kConnectTimeoutMs) || probe.error() == QLocalSocket::SocketTimeoutError) {
            delete server;
            return false;
        }
        // The leftover file has to go first, as the second listen() cannot bind a path that
        // exists.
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
    // Takes all waiting connections at once; a later signal that finds none ends at the null
    // pointer.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // The time runs from here and arriving data does not renew it, so a line sent in pieces
        // must be complete within it. With the socket as context, the timer lapses once the socket
        // is deleted.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are read now.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    // Part of a line stays in the socket's buffer, and the next readyRead looks at it again
    // together with the new bytes.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequestBytes)
            socket->abort();
        return;
    }
    // A line over the limit comes back cut, without its newline, and so matches neither form
    // below.
    const QByteArray request = socket->readLine(kLongestRequestBytes + 1);
    QString action;
    if (request.startsWith(kActionRequestPrefix) && request.endsWith('\n')) {
        // "action capture\n" loses its 7-byte prefix and its newline, which leaves "capture".
        action = QString::fromLatin1(request.sliced(kActionRequestPrefix.size()).chopped(1));
        if (!isValidActionName(action)) {
            socket->abort();
            return;
        }
    } else if (request != kReopenRequest) {
        // Closing without an answer makes handOver() on the other side return unresponsive.
        socket->abort();
        return;
    }
    // The answer goes out before the signal, so the waiting launch does not depend on how long the
    // connected slots take.
    socket->write(kTakenAnswer);
    socket->flush();
    socket->disconnectFromServer();
    // An empty action can only mean reopen, because "action \n" was refused above as an invalid
    // name.
    if (action.isEmpty()) {
        qCInfo(lcInstance, "Reopen requested by another launch");
        emit reopenRequested();
    } else {
        qCInfo(lcInstance, "Action %s requested by another launch", qPrintable(action));
        emit actionRequested(action);
    }
}
