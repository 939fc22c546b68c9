/*
 * Plays a small HTTP server for tests on the loopback address. Each accepted socket is paired with
 * a buffer, and bytes collect there until a whole request has arrived. The request is then logged
 * and announced, an answer is taken from the queue, and a timer sends it after its delay.
 * Everything runs through the Qt event loop, so a test must keep that loop turning while it waits.
 */
#include "UsageStubServer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

std::optional<QByteArray> UsageStubServer::Request::header(const QByteArray& name) const
{
    // Names match without regard to case, as HTTP requires, and the first of several equal headers
    // wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QJsonObject UsageStubServer::Request::json() const
{
    // A body that is not a JSON object, an empty one included, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

UsageStubServer::UsageStubServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &UsageStubServer::accept);
}

UsageStubServer::~UsageStubServer()
{
    for (Connection* connection : m_connections) {
        // Disconnecting first keeps the signals of the abort from reaching an object that is being
        // destroyed.
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection->socket;
        delete connection;
    }
}

bool UsageStubServer::listen()
{
    // Port 0 lets the system pick a free port. The pick is stored, so listening again after an
    // offline spell takes the same port and earlier URLs stay valid.
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

bool UsageStubServer::setOffline(bool offline)
{
    if (offline) {
        // Only the listener closes; connections already accepted stay open.
        m_server.close();
        return true;
    }
    return m_server.isListening() || listen();
}

QUrl UsageStubServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void UsageStubServer::enqueue(const Answer& answer)
{
    m_queue.push_back(answer);
}

QList<UsageStubServer::Request> UsageStubServer::requests(const QByteArray& method) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.method == method)
            matching.append(request);
    }
    return matching;
}

void UsageStubServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Without a parent the socket no longer belongs to the server, so the destructor has to
        // delete it.
        socket->setParent(nullptr);
        auto* connection = new Connection {socket, {}};
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(connection); });
    }
}

void UsageStubServer::read(Connection* connection)
{
    // A request may arrive in pieces, so parsing starts again from the top of the buffer on each
    // read until everything is there.
    connection->buffer += connection->socket->readAll();
    const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 skips the blank line: with headerEnd at 60 and a Content-Length of 5, 69 bytes are
    // needed. Without that header the body counts as empty.
    if (connection->buffer.size() < headerEnd + 4 + contentLength)
        return;
    request.body = connection->buffer.mid(headerEnd + 4, contentLength);
    connection->buffer.clear();
    // Later bytes on this socket are never read as a second request.
    connection->socket->disconnect(this);

    Answer next = m_defaultAnswer;
    if (!m_queue.empty()) {
        next = m_queue.front();
        m_queue.pop_front();
    }
    // Logged before the delay starts, so a test can see a request whose answer is still pending.
    m_requests.append(request);
    emit requestReceived(request);
    // The socket may be gone when the timer fires; the guarded pointer is null then and the answer
    // is dropped.
    QPointer<QTcpSocket> socket(connection->socket);
    QTimer::singleShot(next.delayMs, this, [this, socket, next] {
        if (socket)
            answer(socket, next);
    });
}

void UsageStubServer::answer(QTcpSocket* socket, const Answer& answer)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Stub\r\n";
    for (const auto& [name, value] : answer.headers)
        response += name + ": " + value + "\r\n";
    // The length of 2 is that of the "{}" body.
    response += "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    socket->write(response);
    socket->flush();
    socket->disconnectFromHost();
}
