/*
 * Turns JSON objects into lines that carry the secret, and a stream of bytes back into objects.
 * encode() keeps no state, while receive() holds the unfinished tail in m_buffer between calls and
 * passes each complete line to take(), which parses it and checks the secret.
 */
#include "account-web/LoginChallengeChannel.h"

#include <utility>

#include <QJsonDocument>
#include <QRandomGenerator>

namespace {

constexpr QLatin1StringView kSecretKey("secret");

// Compares in time that does not depend on where the texts first differ.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // An empty secret matches nothing, not even another empty one.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differing bits of any pair stay set in the sum, so it is zero only if all bytes agree.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

LoginChallengeChannel::LoginChallengeChannel(QByteArray secret)
    : m_secret(std::move(secret))
{ }

QByteArray LoginChallengeChannel::makeSecret()
{
    // The 32 bytes are filled as eight 32-bit numbers and become 64 hex digits, so the secret
    // holds no newline that would break the line protocol.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

QByteArray LoginChallengeChannel::encode(QJsonObject message) const
{
    message.insert(kSecretKey, QString::fromLatin1(m_secret));
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QList<QJsonObject> LoginChallengeChannel::receive(const QByteArray& bytes)
{
    QList<QJsonObject> messages;
    m_buffer.append(bytes);
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        // This newline ends an overlong line whose start is already gone, so the piece before it
        // is skipped, not parsed.
        if (m_discarding)
            m_discarding = false;
        else
            take(m_buffer.mid(start, end - start), messages);
        start = end + 1;
    }
    m_buffer.remove(0, start);
    if (m_buffer.size() > kMaxLineBytes) {
        // The rest of this line is dropped as it comes.
        m_buffer.clear();
        // One overlong line counts once, however often its pieces overflow: two pieces of 300 KiB
        // without a newline clear the buffer twice but add one refusal.
        if (!m_discarding)
            ++m_refused;
        m_discarding = true;
    }
    return messages;
}

void LoginChallengeChannel::take(const QByteArray& line, QList<QJsonObject>& messages)
{
    // Blank lines are skipped without counting as refused.
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        ++m_refused;
        return;
    }
    QJsonObject message = document.object();
    if (!sameSecret(message.value(kSecretKey).toString().toLatin1(), m_secret)) {
        ++m_refused;
        return;
    }
    message.remove(kSecretKey);
    messages.append(message);
}
