/*
 * Turns the bytes of an XML feed into a list of verified releases, or into one error that refuses
 * them all. parse() collects the raw text of an item in ItemFields while the reader passes through
 * it; at the item's end tag verifiedItem() converts and checks those fields, rebuilds
 * signedMessage() from the converted values and verifies the signature over it. Only items that
 * pass reach m_items. newestAfter() then picks from that list through isNewer(), which compares
 * the padded number lists from versionParts().
 */
#include "platform/UpdateFeed.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include "platform/Ed25519Signature.h"

namespace {

constexpr qsizetype kSha256Bytes = 32;
constexpr int kMaxVersionParts = 4;

const QByteArray kSignedMessageTag = "vantorel-update-v1";

bool isHTTPURL(const QUrl& url)
{
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (url.scheme() == u"https" || url.scheme() == u"http");
}

// Splits a version into exactly four numbers, padding with zeros: "1.2" gives 1, 2, 0, 0 and so
// equals "1.2.0". At most six digits per part keep the conversion to qint64 from overflowing.
std::optional<QList<qint64>> versionParts(const QString& text)
{
    static const QRegularExpression kPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,6}(\\.[0-9]{1,6}){0,3}")));
    if (!kPattern.match(text).hasMatch())
        return std::nullopt;
    QList<qint64> parts;
    for (const QString& part : text.split(u'.'))
        parts.append(part.toLongLong());
    while (parts.size() < kMaxVersionParts)
        parts.append(0);
    return parts;
}

// Raw text of one item before any check. The optionals tell an absent element from an empty one: a
// missing link is accepted, an empty link is malformed.
struct ItemFields {
    std::optional<QString> version;
    std::optional<QString> link;
    QString notes;
    bool hasEnclosure = false;
    QString url;
    QString length;
    QString sha256;
    QString signature;
};

std::variant<UpdateFeedItem, UpdateFeed::Error> verifiedItem(const ItemFields& fields, const QByteArray& publicKey)
{
    using Error = UpdateFeed::Error;
    if (!fields.version || !fields.hasEnclosure)
        return Error::malformed;
    if (fields.signature.isEmpty())
        return Error::unsigned_;
    UpdateFeedItem item;
    item.version = fields.version->trimmed();
    item.downloadURL = QUrl(fields.url, QUrl::StrictMode);
    bool lengthOK = false;
    item.length = fields.length.toLongLong(&lengthOK);
    const auto hash = QByteArray::fromHex(fields.sha256.toLatin1());
    item.sha256 = hash;
    if (fields.link)
        item.downloadPage = QUrl(fields.link->trimmed(), QUrl::StrictMode);
    item.notes = fields.notes.trimmed();
    const auto signature = QByteArray::fromBase64Encoding(
        fields.signature.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // fromHex() skips characters that are not hex digits, so the text length is checked too: 32
    // pairs separated by spaces decode to 32 bytes but are 95 characters long and are refused.
    if (!UpdateFeed::isVersion(item.version) || !isHTTPURL(item.downloadURL) || !lengthOK || item.length <= 0
        || fields.sha256.size() != 2 * kSha256Bytes || hash.size() != kSha256Bytes
        || (fields.link && !isHTTPURL(item.downloadPage)) || !signature)
        return Error::malformed;
    item.signature = signature.decoded;
    if (!Ed25519Signature::verify(item.signedMessage(), item.signature, publicKey))
        return Error::badSignature;
    return item;
}

}  // namespace

// The signing side must build the same bytes: the tag, then six fields, each after a line feed,
// with the hash in lower-case hex. An absent download page still leaves its empty line. In a
// checked item only the notes can hold line breaks; being last, they cannot shift the fields
// before them.
QByteArray UpdateFeedItem::signedMessage() const
{
    QByteArray message = kSignedMessageTag;
    for (const QByteArray& field : {version.toUtf8(), downloadURL.toEncoded(), QByteArray::number(length),
             sha256.toHex(), downloadPage.toEncoded(), notes.toUtf8()}) {
        message += '\n';
        message += field;
    }
    return message;
}

std::variant<UpdateFeed, UpdateFeed::Error> UpdateFeed::parse(const QByteArray& xml, const QByteArray& publicKey)
{
    if (xml.size() > kMaxFeedBytes)
        return Error::tooLarge;
    QXmlStreamReader reader(xml);
    UpdateFeed feed;
    bool sawChannel = false;
    std::optional<ItemFields> item;
    // The first error of an item; the feed is read to its end so that a later XML error wins
    // over nothing but an item error still refuses the feed.
    std::optional<Error> itemError;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return Error::malformed;  // no entity definitions, no external subsets
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            const bool ours = reader.namespaceUri() == kNamespace;
            if (reader.namespaceUri().isEmpty() && name == u"channel") {
                sawChannel = true;
            } else if (reader.namespaceUri().isEmpty() && name == u"item") {
                if (item)
                    return Error::malformed;
                item.emplace();
            } else if (item && ours && name == u"version") {
                // readElementText() also consumes the end tag. A child element inside raises a
                // reader error, which ends the loop and makes the feed malformed.
                item->version = reader.readElementText();
            } else if (item && reader.namespaceUri().isEmpty() && name == u"link") {
                item->link = reader.readElementText();
            } else if (item && reader.namespaceUri().isEmpty() && name == u"description") {
                item->notes = reader.readElementText();
            } else if (item && reader.namespaceUri().isEmpty() && name == u"enclosure") {
                if (item->hasEnclosure)
                    return Error::malformed;
                const QXmlStreamAttributes attributes = reader.attributes();
                item->hasEnclosure = true;
                item->url = attributes.value(QStringLiteral("url")).toString();
                item->length = attributes.value(QStringLiteral("length")).toString();
                item->sha256 = attributes.value(kNamespace, QStringLiteral("sha256")).toString();
                item->signature = attributes.value(kNamespace, QStringLiteral("edSignature")).toString();
            }
        } else if (token == QXmlStreamReader::EndElement && reader.namespaceUri().isEmpty() && reader.name() == u"item"
            && item) {
            auto verified = verifiedItem(*item, publicKey);
            if (auto* error = std::get_if<Error>(&verified)) {
                if (!itemError)
                    itemError = *error;
            } else {
                feed.m_items.append(std::get<UpdateFeedItem>(std::move(verified)));
            }
            item.reset();
        }
    }
    // Broken XML outranks an item's error: an unsigned item followed by a syntax error gives
    // malformed, not unsigned_. A channel without items is valid and gives an empty feed.
    if (reader.hasError() || !sawChannel)
        return Error::malformed;
    if (itemError)
        return *itemError;
    return feed;
}

bool UpdateFeed::isVersion(const QString& text)
{
    return versionParts(text).has_value();
}

bool UpdateFeed::isNewer(const QString& candidate, const QString& current)
{
    const auto a = versionParts(candidate);
    const auto b = versionParts(current);
    if (!a)
        return false;
    // An unreadable current version counts as older than any valid candidate.
    if (!b)
        return true;
    // Compares part by part: 1.10.0 beats 1.9.3 at the second part, 10 against 9.
    return *a > *b;
}

std::optional<UpdateFeedItem> UpdateFeed::newestAfter(const QString& current) const
{
    std::optional<UpdateFeedItem> newest;
    for (const UpdateFeedItem& item : m_items) {
        // Strictly newer, so of two items with equal versions the earlier one in the feed stays.
        if (isNewer(item.version, current) && (!newest || isNewer(item.version, newest->version)))
            newest = item;
    }
    return newest;
}
