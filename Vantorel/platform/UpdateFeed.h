#pragma once

#include <optional>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The update feed: an RSS-style XML file whose items each describe one release and carry an
// Ed25519 signature of the maker. This reader knows no network and no windows: it takes the
// feed's bytes and the public key and answers the verified releases or why there are none.
//
//   <rss version="2.0" xmlns:vantorel="https://dorvik.dev/xmlns/vantorel-update">
//     <channel>
//       <item>
//         <title>Vantorel 1.2.0</title>
//         <vantorel:version>1.2.0</vantorel:version>
//         <link>https://…/download/</link>                    (the download page)
//         <description>Plain-text release notes</description>
//         <enclosure url="https://…/Vantorel-1.2.0-x86_64.AppImage" length="…"
//                    vantorel:sha256="<64 hex digits>" vantorel:edSignature="<base64>"/>
//       </item>
//     </channel>
//   </rss>
//
// The signature covers signedMessage(): every field that is used (version, download address,
// length, SHA-256 of the file, download page and notes), so nothing of an item is trusted
// before it has been checked; the download itself is then checked against length and hash.
struct UpdateFeedItem {
    QString version;
    QUrl downloadURL;
    qint64 length = 0;
    // 32 bytes.
    QByteArray sha256;
    // Absent when the item names none.
    QUrl downloadPage;
    QString notes;
    // 64 bytes.
    QByteArray signature;

    QByteArray signedMessage() const;
    bool operator==(const UpdateFeedItem&) const = default;
};

class UpdateFeed {
public:
    // Feeds are small; anything larger is refused unread.
    static constexpr qsizetype kMaxFeedBytes = 1024 * 1024;
    // The XML namespace of the feed's own elements and attributes.
    static inline const QString kNamespace = QStringLiteral("https://dorvik.dev/xmlns/vantorel-update");

    enum class Error {
        // Larger than kMaxFeedBytes.
        tooLarge,
        // Not well-formed XML, not an RSS channel, or an item missing or garbling a field.
        malformed,
        // An item without a signature.
        unsigned_,
        // An item whose signature does not verify with the key.
        badSignature,
    };

    // Every item must be complete and correctly signed, or the whole feed is refused.
    static std::variant<UpdateFeed, Error> parse(const QByteArray& xml, const QByteArray& publicKey);

    // Numeric dotted versions ("1.10.0" is newer than "1.9.3"; missing parts count as 0).
    // A version that is not of that form is never newer.
    static bool isNewer(const QString& candidate, const QString& current);
    static bool isVersion(const QString& text);

    const QList<UpdateFeedItem>& items() const { return m_items; }
    // The newest item that is newer than `current`.
    std::optional<UpdateFeedItem> newestAfter(const QString& current) const;

private:
    QList<UpdateFeedItem> m_items;
};
