#pragma once

#include <QByteArray>
#include <QList>

#include "platform/UpdateFeed.h"

// A key pair made for one test and the feeds signed with it. Never the product's key.
class UpdateFeedSigner {
public:
    UpdateFeedSigner();

    const QByteArray& publicKey() const { return m_publicKey; }
    QByteArray publicKeyBase64() const { return m_publicKey.toBase64(); }
    QByteArray sign(const QByteArray& message) const;
    // Fills in the item's signature.
    UpdateFeedItem signedItem(UpdateFeedItem item) const;

    // A feed of these items, each with its signature unless `signatureOverride` is given for it.
    static QByteArray feed(const QList<UpdateFeedItem>& items);
    // A release of `payload` at `downloadURL`.
    static UpdateFeedItem release(const QString& version, const QUrl& downloadURL, const QByteArray& payload);

private:
    QByteArray m_publicKey;
    QByteArray m_secretKey;
};
