/*
 * Talks to sway over one local socket, connecting when a send finds it unconnected. Callbacks wait
 * in a queue and replies are matched to them purely by order, with events skipped; a lost
 * connection answers those waiting with nullopt.
 */
#include "platform/wayland/sway/SwayIpcClient.h"

#include <utility>

SwayIpcClient::SwayIpcClient(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &SwayIpcClient::readReplies);
    connect(&m_socket, &QLocalSocket::disconnected, this, &SwayIpcClient::failPending);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QLocalSocket::ConnectedState)
            failPending();
    });
}

SwayIpcClient::~SwayIpcClient()
{
    // Disconnecting first keeps abort() from calling failPending(), so waiting callbacks are
    // dropped uncalled.
    m_socket.disconnect(this);
    m_socket.abort();
}

QString SwayIpcClient::socketFromEnvironment()
{
    return qEnvironmentVariable("SWAYSOCK");
}

void SwayIpcClient::ensureConnected()
{
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        return;
    // Leftover bytes of the old connection must not precede the new stream.
    m_decoder = {};
    m_socket.connectToServer(m_socketPath);
}

void SwayIpcClient::send(SwayIpcMessage::Type type, const QByteArray& payload, Reply onReply)
{
    ensureConnected();
    if (m_socket.state() == QLocalSocket::UnconnectedState) {
        if (onReply)
            onReply(std::nullopt);
        return;
    }
    // An empty callback is queued too, since its reply takes a place in the order.
    m_pending.push_back(std::move(onReply));
    m_socket.write(SwayIpcMessage {type, payload}.encode());
}

void SwayIpcClient::readReplies()
{
    m_decoder.append(m_socket.readAll());
    while (const std::optional<SwayIpcMessage> message = m_decoder.next()) {
        if (message->isEvent() || m_pending.empty())
            continue;
        Reply reply = std::move(m_pending.front());
        m_pending.pop_front();
        if (reply)
            reply(message->payload);
    }
    if (m_decoder.failed())
        m_socket.abort();
}

void SwayIpcClient::failPending()
{
    // Emptied before the calls, so a request sent from a callback is not failed here.
    std::deque<Reply> pending;
    pending.swap(m_pending);
    for (Reply& reply : pending) {
        if (reply)
            reply(std::nullopt);
    }
}
