/*
 * Builds update feeds that a driver holding the matching public key can verify. An item goes
 * through release(), which fills in its fields, then signedItem(), then feed(), which writes the
 * XML; a field changed after signing may no longer fit the signature. The last step needs no key,
 * so one feed can mix items from several signers with unsigned ones.
 */
#include "UpdateFeedSigner.h"

#include <QCryptographicHash>

#include <sodium.h>

UpdateFeedSigner::UpdateFeedSigner()
    : m_publicKey(crypto_sign_PUBLICKEYBYTES, '\0')
    , m_secretKey(crypto_sign_SECRETKEYBYTES, '\0')
{
    // A repeated call returns 1, so several signers in one process are fine and only a negative
    // result is an error.
    if (sodium_init() < 0)
        qFatal("libsodium did not start");
    crypto_sign_keypair(
        reinterpret_cast<unsigned char*>(m_publicKey.data()), reinterpret_cast<unsigned char*>(m_secretKey.data()));
}

QByteArray UpdateFeedSigner::sign(const QByteArray& message) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    // Ed25519 signatures have a fixed size, so the length output is not needed and null is passed.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
        reinterpret_cast<const unsigned char*>(m_secretKey.constData()));
    return signature;
}

UpdateFeedItem UpdateFeedSigner::signedItem(UpdateFeedItem item) const
{
    item.signature = sign(item.signedMessage());
    return item;
}

UpdateFeedItem UpdateFeedSigner::release(const QString& version, const QUrl& downloadURL, const QByteArray& payload)
{
    UpdateFeedItem item;
    item.version = version;
    item.downloadURL = downloadURL;
    // Length and hash come from the same payload, so a test that serves other bytes breaks the
    // match.
    item.length = payload.size();
    item.sha256 = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
    item.downloadPage = QUrl(QStringLiteral("https://vantorel.example/download/"));
    item.notes = QStringLiteral("Faster captures.\nFewer surprises.");
    return item;
}

QByteArray UpdateFeedSigner::feed(const QList<UpdateFeedItem>& items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:vantorel=\"https://dorvik.dev/xmlns/vantorel-update\">\n"
                     "<channel><title>Vantorel</title>\n";
    // Escapes the double quote as well as <, > and &, so the result also fits the quoted
    // attributes below: "a&b" becomes "a&amp;b".
    const auto escaped = [](const QString& text) { return text.toHtmlEscaped().toUtf8(); };
    for (const UpdateFeedItem& item : items) {
        xml += "<item><title>Vantorel " + escaped(item.version) + "</title>";
        xml += "<vantorel:version>" + escaped(item.version) + "</vantorel:version>";
        if (!item.downloadPage.isEmpty())
            xml += "<link>" + escaped(item.downloadPage.toString(QUrl::FullyEncoded)) + "</link>";
        xml += "<description>" + escaped(item.notes) + "</description>";
        xml += "<enclosure url=\"" + escaped(item.downloadURL.toString(QUrl::FullyEncoded)) + "\" length=\""
            + QByteArray::number(item.length) + "\" type=\"application/octet-stream\" vantorel:sha256=\""
            + item.sha256.toHex() + "\"";
        // An unsigned item gets no attribute at all, not an empty one.
        if (!item.signature.isEmpty())
            xml += " vantorel:edSignature=\"" + item.signature.toBase64() + "\"";
        xml += "/></item>\n";
    }
    xml += "</channel></rss>\n";
    return xml;
}
