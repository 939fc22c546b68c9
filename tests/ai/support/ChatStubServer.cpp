/*
 * Plays back prepared HTTP replies over real sockets, driven by the Qt event loop. accept wires up
 * a Connection for each client, readRequest gathers bytes until a whole request is there, respond
 * picks the reply and sends its head, and writeNext sends the body until finishConnection ends it.
 * The Connection carries the state between these callbacks, and its timer brings control back to
 * writeNext after a delay. Connection objects live until the server is destroyed, because the
 * callbacks hold plain pointers to them.
 */
#include "ChatStubServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>

struct ChatStubServer::Connection {
    // Turns null by itself when the socket is deleted, hence the null checks before use.
    QPointer<QTcpSocket> socket;
    QByteArray incoming;
    // Set once a whole request is in and never reset, which is what limits a connection to one
    // request.
    bool responding = false;
    // Set when the last chunk has been handed over. A repeating response never gets there, so a
    // client leaving it counts as abandoned.
    bool complete = false;
    // The connection's own copy, so later changes to the queue or the default do not touch a reply
    // under way.
    Response response;
    qsizetype nextChunk = 0;
    // Has no parent object; the server's destructor deletes it.
    QTimer* timer = nullptr;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // The client goes by the number, so a neutral phrase serves for other codes.
    default:
        return "Status";
    }
}

}  // namespace

ChatStubServer::Response ChatStubServer::Response::json(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    // One chunk without delay; the framing stays at its default, so the length is worked out from
    // the body.
    response.chunks = {{body, 0}};
    return response;
}

ChatStubServer::Response ChatStubServer::Response::eventStream(const QList<QByteArray>& chunks, int delayMs)
{
    Response response;
    response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    response.framing = Framing::closeDelimited;
    // The delay comes before every chunk, the first included: three chunks at 50 ms end after
    // about 150 ms.
    for (const QByteArray& chunk : chunks)
        response.chunks.append({chunk, delayMs});
    return response;
}

ChatStubServer::Response ChatStubServer::Response::fromJson(const QJsonObject& object)
{
    Response response;
    response.status = object.value(u"status").toInt(200);
    // A JSON object holds each key once, so a script cannot repeat a header field.
    const QJsonObject headers = object.value(u"headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        response.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    // A chunk is either a plain string, sent at once, or an object with a delay. "base64"
    // overrides "data" and allows bytes that are not valid UTF-8.
    const auto chunkFrom = [](const QJsonValue& value) {
        if (value.isString())
            return Chunk {value.toString().toUtf8(), 0};
        const QJsonObject chunk = value.toObject();
        QByteArray data = chunk.value(u"data").toString().toUtf8();
        if (chunk.contains(u"base64"))
            data = QByteArray::fromBase64(chunk.value(u"base64").toString().toLatin1());
        return Chunk {data, chunk.value(u"delayMs").toInt(0)};
    };
    for (const QJsonValue& chunk : object.value(u"chunks").toArray())
        response.chunks.append(chunkFrom(chunk));
    // Comes after any "chunks": chunks "a" and "b" with body "c" send "abc" and a length of 3.
    if (object.contains(u"body"))
        response.chunks.append(chunkFrom(object.value(u"body")));
    if (object.value(u"framing").toString() == u"close")
        response.framing = Framing::closeDelimited;
    // Tested by presence, since an announced length of 0 differs from announcing none.
    if (object.contains(u"declaredLength"))
        response.declaredLength = object.value(u"declaredLength").toInteger();
    response.keepOpen = object.value(u"keepOpen").toBool(false);
    if (object.contains(u"repeat")) {
        response.repeatChunk = chunkFrom(object.value(u"repeat"));
    }
    return response;
}

// Tells a missing header (nullopt) from one sent with an empty value.
std::optional<QByteArray> ChatStubServer::Request::header(const QByteArray& name) const
{
    for (const Header& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return std::nullopt;
}

QJsonObject ChatStubServer::Request::toJson() const
{
    QJsonObject fields;
    // Inserting replaces an earlier entry of the same name, so the last repeated header is kept
    // here, whereas header() finds the first.
    for (const Header& header : headers)
        fields.insert(QString::fromLatin1(header.first), QString::fromUtf8(header.second));
    return QJsonObject {
        {u"method"_qs, QString::fromLatin1(method)},
        {u"target"_qs, QString::fromUtf8(target)},
        {u"headers"_qs, fields},
        {u"bodyBytes"_qs, body.size()},
        {u"body"_qs, QString::fromUtf8(body)},
    };
}

ChatStubServer::ChatStubServer(QObject* parent)
    : QObject(parent)
    , m_defaultResponse(Response::json(404, "{}"))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ChatStubServer::accept);
}

ChatStubServer::~ChatStubServer()
{
    for (Connection* connection : std::as_const(m_connections)) {
        if (connection->socket) {
            // abort() emits disconnected at once; without this the handler would run during
            // destruction and could count an abandoned connection.
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket;
        }
        delete connection->timer;
        delete connection;
    }
}

// Returns false when the port cannot be taken. Call it before url(), which needs the actual port.
bool ChatStubServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 ChatStubServer::port() const
{
    return m_server.serverPort();
}

QUrl ChatStubServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void ChatStubServer::enqueue(const Response& response)
{
    // Replies go out in the order requests are completed, whichever connection they come from.
    m_queue.push_back(response);
}

void ChatStubServer::setDefaultResponse(const Response& response)
{
    m_defaultResponse = response;
}

void ChatStubServer::accept()
{
    // One newConnection signal may stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new Connection;
        connection->socket = socket;
        connection->timer = new QTimer;
        connection->timer->setSingleShot(true);
        m_connections.append(connection);
        connect(connection->timer, &QTimer::timeout, this, [this, connection] { writeNext(connection); });
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readRequest(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
            // A client that leaves before its request is whole is not counted, nor is a close
            // after the last chunk.
            if (connection->responding && !connection->complete)
                ++m_abandoned;
            // Ends pending delays, and with them an endless repeat.
            connection->timer->stop();
        });
    }
}

void ChatStubServer::readRequest(Connection* connection)
{
    if (!connection->socket)
        return;
    connection->incoming.append(connection->socket->readAll());
    // Further bytes are stored but not parsed.
    if (connection->responding)
        return;
    const qsizetype headerEnd = connection->incoming.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting at '\n' leaves a '\r' on every line but the last, whose line end lies outside the
    // part taken.
    const QList<QByteArray> lines = connection->incoming.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qint64 contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or without a name before it.
        if (colon <= 0)
            continue;
        // The value as sent, less the space after the colon, so tests see exactly what came.
        QByteArray value = line.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        const Header header {line.left(colon).trimmed(), value};
        // Without this header, or with a value that is no number, the length stays 0 and the body
        // is taken as empty.
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = header.second.toLongLong();
        request.headers.append(header);
    }
    // Four bytes for the "\r\n\r\n" that ends the head.
    const qsizetype bodyStart = headerEnd + 4;
    if (connection->incoming.size() - bodyStart < contentLength)
        return;  // the body is still arriving
    request.body = connection->incoming.mid(bodyStart, contentLength);
    // Set before the signal, so data arriving while a slot runs cannot start a second reply.
    connection->responding = true;
    m_requests.append(request);
    // Emitted before the reply is chosen, so a directly connected slot can still enqueue the
    // answer to this request.
    emit requestReceived(request);
    respond(connection, request);
}

void ChatStubServer::respond(Connection* connection, const Request&)
{
    if (m_queue.empty()) {
        connection->response = m_defaultResponse;
    } else {
        connection->response = m_queue.front();
        m_queue.pop_front();
    }
    const Response& response = connection->response;
    // Each interim reply ends with its own blank line and has no body.
    for (const auto& [statusLine, fields] : response.interim) {
        QByteArray interim = "HTTP/1.1 " + statusLine + "\r\n";
        for (const Header& header : fields)
            interim += header.first + ": " + header.second + "\r\n";
        connection->socket->write(interim + "\r\n");
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const Header& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    qint64 bodyLength = 0;
    for (const Chunk& chunk : response.chunks)
        bodyLength += chunk.data.size();
    // A declared length wins over either framing: announcing 100 and sending 40 leaves the client
    // short by 60 when the socket closes.
    if (response.declaredLength)
        head += "Content-Length: " + QByteArray::number(*response.declaredLength) + "\r\n";
    else if (response.framing == Response::Framing::contentLength)
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    head += "Connection: close\r\n\r\n";
    connection->socket->write(head);
    connection->nextChunk = 0;
    writeNext(connection);
}

void ChatStubServer::writeNext(Connection* connection)
{
    if (!connection->socket || connection->socket->state() != QAbstractSocket::ConnectedState)
        return;
    const Response& response = connection->response;
    // Chunks without a delay go out at once; a delay waits on the connection's timer.
    while (connection->nextChunk < response.chunks.size()) {
        const Chunk& chunk = response.chunks.at(connection->nextChunk);
        // "due" tells the two visits to a delayed chunk apart. For "a" at 0 ms and "b" at 50 ms,
        // "a" goes out, then "b" sets the mark and returns; the timer calls again, finds the mark
        // and writes "b".
        if (chunk.delayMs > 0 && !connection->timer->property("due").toBool()) {
            connection->timer->setProperty("due", true);
            connection->timer->start(chunk.delayMs);
            return;
        }
        // Cleared so that the next delayed chunk waits in its turn.
        connection->timer->setProperty("due", false);
        connection->socket->write(chunk.data);
        ++connection->nextChunk;
    }
    // The first repeat follows the last chunk directly; the delay lies between repeats.
    if (response.repeatChunk) {
        connection->socket->write(response.repeatChunk->data);
        connection->timer->setProperty("due", false);
        // At least 1 ms, so a repeat without a delay does not fire on every turn of the event
        // loop.
        connection->timer->start(qMax(1, response.repeatChunk->delayMs));
        // The timer calls back here; the chunk list is exhausted, so only the repeat goes out.
        return;
    }
    finishConnection(connection);
}

void ChatStubServer::finishConnection(Connection* connection)
{
    // Set before closing, so that the disconnected handler does not take the server's own close
    // for an abandoned one.
    connection->complete = true;
    if (connection->response.keepOpen || !connection->socket)
        return;
    connection->socket->flush();
    // Closes only after the data still buffered has been written, unlike abort().
    connection->socket->disconnectFromHost();
}
