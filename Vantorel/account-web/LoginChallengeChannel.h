#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// The line protocol between the program and its verification helper: one compact JSON object
// a line, each carrying the secret of this launch under "secret". The secret is made by the
// program, handed to the helper as the first line of its standard input and never written
// anywhere else; a message without it (or with another) is refused and counted.
class LoginChallengeChannel {
public:
    // Lines longer than this are dropped whole: no message of the protocol comes near it.
    static constexpr qsizetype kMaxLineBytes = 256 * 1024;

    explicit LoginChallengeChannel(QByteArray secret);

    // A fresh secret for one launch: 32 random bytes from the system's generator, as hex.
    static QByteArray makeSecret();

    // `message` with the secret added, as one line.
    QByteArray encode(QJsonObject message) const;
    // Takes the bytes read so far and returns every complete line that is a JSON object with
    // the right secret, the secret removed. Partial lines wait for the rest.
    QList<QJsonObject> receive(const QByteArray& bytes);
    int refusedCount() const { return m_refused; }

private:
    void take(const QByteArray& line, QList<QJsonObject>& messages);

    QByteArray m_secret;
    QByteArray m_buffer;
    bool m_discarding = false;
    int m_refused = 0;
};
