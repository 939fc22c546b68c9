#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "platform/wayland/sway/SwayIpcMessage.h"

// A connection to sway's IPC socket ($SWAYSOCK). Requests go out in order and sway answers
// them in order, so each reply goes to the oldest waiting callback; events (which only come
// after a subscription, and this client makes none) are skipped. A lost connection or a broken
// stream answers every waiting request with nothing; the next request connects again.
class SwayIpcClient : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(std::optional<QByteArray> payload)>;

    explicit SwayIpcClient(QString socketPath, QObject* parent = nullptr);
    ~SwayIpcClient() override;

    // The socket sway names in SWAYSOCK, or an empty text outside sway.
    static QString socketFromEnvironment();

    void send(SwayIpcMessage::Type type, const QByteArray& payload, Reply onReply = {});

private:
    void ensureConnected();
    void readReplies();
    void failPending();

    QString m_socketPath;
    QLocalSocket m_socket;
    SwayIpcMessage::Decoder m_decoder;
    std::deque<Reply> m_pending;
};
