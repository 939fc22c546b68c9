#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers each path with its canned response
// (404 for unknown paths), one request per connection, and counts the requests per path.
class HttpStubServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Announce no length and close after the body.
        bool omitLength = false;
    };

    explicit HttpStubServer(QObject* parent = nullptr);

    void setResponse(const QByteArray& path, Response response);
    QUrl url(const QByteArray& path) const;
    int requestCount(const QByteArray& path) const { return m_requests.value(path); }

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    QMap<QByteArray, Response> m_responses;
    QMap<QByteArray, int> m_requests;
};
