/*
 * Turns a JSON object from the page into a variant map and hands it, with the nonce as received,
 * to a callback.
 */
#include "verification-helper/LoginChallengeBridge.h"

#include <utility>

#include <QJsonObject>

LoginChallengeBridge::LoginChallengeBridge(Receiver receiver, QObject* parent)
    : QObject(parent)
    , m_receiver(std::move(receiver))
{ }

void LoginChallengeBridge::postMessage(const QString& nonce, const QJsonValue& body)
{
    if (!body.isObject() || !m_receiver)
        return;
    m_receiver(nonce, body.toObject().toVariantMap());
}
