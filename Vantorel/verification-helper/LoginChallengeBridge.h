#pragma once

#include <functional>

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The object the verification page reaches through the web channel. The page calls
// `window.webkit.messageHandlers.loginChallenge.postMessage(body)`; a script injected into the
// main frame's main world forwards that here with the load's nonce, which only that script
// knows, so a frame of another origin cannot post even where it reaches the channel.
class LoginChallengeBridge : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString& nonce, const QVariantMap& body)>;

    explicit LoginChallengeBridge(Receiver receiver, QObject* parent = nullptr);

    // The page's message; a body that is not a JSON object is dropped here.
    Q_INVOKABLE void postMessage(const QString& nonce, const QJsonValue& body);

private:
    Receiver m_receiver;
};
