#pragma once

#include <deque>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A stand-in for the usage service on 127.0.0.1: each request takes the next queued answer
// (or the default one) and is recorded. An answer is a status after a delay. While the stub
// is offline it refuses connections, which the client sees as a network failure. One request
// per connection.
class UsageStubServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        int delayMs = 0;
        // Extra headers, e.g. a "Location" for a redirect.
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const;
        QJsonObject json() const;
    };

    explicit UsageStubServer(QObject* parent = nullptr);
    ~UsageStubServer() override;

    bool listen();
    // Offline: connections are refused until it is online again, on the same port.
    bool setOffline(bool offline);
    // "http://127.0.0.1:<port>" + `path`.
    QUrl url(const QString& path = QStringLiteral("/v1/product-usage")) const;

    void enqueue(const Answer& answer);
    void setDefaultAnswer(const Answer& answer) { m_defaultAnswer = answer; }

    const QList<Request>& requests() const { return m_requests; }
    QList<Request> requests(const QByteArray& method) const;

signals:
    void requestReceived(const UsageStubServer::Request& request);

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
    };

    void accept();
    void read(Connection* connection);
    void answer(QTcpSocket* socket, const Answer& answer);

    QTcpServer m_server;
    quint16 m_port = 0;
    std::deque<Answer> m_queue;
    Answer m_defaultAnswer;
    QList<Request> m_requests;
    QList<Connection*> m_connections;
};
