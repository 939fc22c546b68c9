#include "platform/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
constexpr useconds_t kConnectRetryMicroseconds = 10'000;

// Closes the socket it holds.
struct Descriptor {
    explicit Descriptor(int descriptor)
        : fd(descriptor)
    { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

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
    // Plain socket calls and no Qt event machinery: a launch hands over before its application
    // object exists, so that `vantorel --capture` ends without starting Qt's window platform.
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return HandOver::noInstance;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return HandOver::noInstance;
    // A listening instance whose queue of unaccepted connections is full answers EAGAIN: it
    // is there but busy, as QLocalSocket's time-out would say.
    QElapsedTimer connecting;
    connecting.start();
    while (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return HandOver::noInstance;
        if (connecting.elapsed() >= kConnectTimeoutMs)
            return HandOver::unresponsive;
        ::usleep(kConnectRetryMicroseconds);
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const auto waitFor = [&](short events) {
        for (;;) {
            const int remaining = timeoutMs - int(elapsed.elapsed());
            if (remaining <= 0)
                return false;
            pollfd descriptor {socket.fd, events, 0};
            const int polled = ::poll(&descriptor, 1, remaining);
            if (polled > 0)
                return true;
            if (polled == 0 || errno != EINTR)
                return false;
        }
    };
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t written = ::send(
            socket.fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return HandOver::unresponsive;
        } else if (!waitFor(POLLOUT)) {
            return HandOver::unresponsive;
        }
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!waitFor(POLLIN))
            return HandOver::unresponsive;
        char buffer[kLongestRequestBytes + 1];
        const ssize_t received = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (received == 0)
            return HandOver::unresponsive;  // closed before answering
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return HandOver::unresponsive;
        }
        answer.append(buffer, received);
        if (answer.size() > kLongestRequestBytes)
            return HandOver::unresponsive;
    }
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
