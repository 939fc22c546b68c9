#pragma once

#include <deque>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the AI client: each request takes the
// next queued response (or the default one), whose body is written in chunks with delays.
// A response can close early (a Content-Length larger than what is sent), stay open after
// its last chunk, or trickle forever, so that the client's stream handling, limits and
// time-outs can be driven. Every request is recorded. One request per connection.
class ChatStubServer : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Chunk {
        QByteArray data;
        int delayMs = 0;  // wait before writing this chunk
    };

    struct Response {
        enum class Framing {
            contentLength,  // "Content-Length" of the body actually sent
            closeDelimited,  // no length: the body ends when the server closes
        };

        // Interim (1xx) replies sent before this one, each as its status line and header fields
        // ("103 Early Hints", {{"Link", "</s.css>; rel=preload"}}).
        QList<QPair<QByteArray, QList<Header>>> interim;
        int status = 200;
        QList<Header> headers;
        QList<Chunk> chunks;
        Framing framing = Framing::contentLength;
        // A "Content-Length" to announce instead of the real one (closing before it is reached
        // simulates a dropped connection).
        std::optional<qint64> declaredLength;
        // Keep the connection open after the last chunk instead of closing it.
        bool keepOpen = false;
        // After the chunks, write `repeatChunk` every `repeatEveryMs` until the client goes.
        std::optional<Chunk> repeatChunk;

        // A whole JSON reply.
        static Response json(int status, const QByteArray& body);
        // A server-sent-event reply of the given raw lines' chunks, closed at the end.
        static Response eventStream(const QList<QByteArray>& chunks, int delayMs = 0);
        // The same from a JSON description (see chat_stub_server's script format).
        static Response fromJson(const QJsonObject& object);
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        QList<Header> headers;
        QByteArray body;

        // The first header of that name (case-insensitive), if any.
        std::optional<QByteArray> header(const QByteArray& name) const;
        QJsonObject toJson() const;
    };

    explicit ChatStubServer(QObject* parent = nullptr);
    ~ChatStubServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" + `path`.
    QUrl url(const QString& path = QStringLiteral("/v1")) const;

    void enqueue(const Response& response);
    // The response once the queue is empty (404 with an empty JSON object by default).
    void setDefaultResponse(const Response& response);

    QList<Request> requests() const { return m_requests; }
    // Connections that the client closed before the response was complete.
    int abandonedConnections() const { return m_abandoned; }

signals:
    void requestReceived(const ChatStubServer::Request& request);

private:
    struct Connection;

    void accept();
    void readRequest(Connection* connection);
    void respond(Connection* connection, const Request& request);
    void writeNext(Connection* connection);
    void finishConnection(Connection* connection);

    QTcpServer m_server;
    std::deque<Response> m_queue;
    Response m_defaultResponse;
    QList<Request> m_requests;
    QList<Connection*> m_connections;
    int m_abandoned = 0;
};
