/*
 * Listens from construction on a port the system picks, which url() puts into its addresses. A
 * request is gathered until its headers end, looked up by path, answered and closed. Everything
 * runs on the event loop, so a test gets an answer only while it lets events run.
 */
#include "HttpStubServer.h"

#include <QTcpSocket>

HttpStubServer::HttpStubServer(QObject* parent)
    : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting sockets, so take them until none
        // is left.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void HttpStubServer::setResponse(const QByteArray& path, Response response)
{
    m_responses.insert(path, std::move(response));
}

QUrl HttpStubServer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path)));
}

void HttpStubServer::serve(QTcpSocket* socket)
{
    // On the heap because both lambdas use it after serve() has returned; the disconnect frees it.
    auto* buffer = new QByteArray;
    connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
        delete buffer;
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (!buffer->contains("\r\n\r\n") || buffer->isEmpty())
            return;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        const QByteArray path = requestLine.value(1);
        buffer->clear();
        m_requests[path] += 1;
        const Response response = m_responses.value(path, Response {404, {}, "not found"});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Stub\r\nConnection: close\r\n";
        for (const auto& header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        if (!response.omitLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        socket->write(head + "\r\n" + response.body);
        // Closes only after the pending bytes are written. With omitLength this close is what
        // marks the body's end.
        socket->disconnectFromHost();
    });
}
