// Writes a feed offering one release, signed with a key pair made for this run, and prints the
// public key (base64) for the program under test:
//   update_feed_sign_tool <feed-file> <version> <download-url>
#include <cstdio>

#include <QFile>
#include <QUrl>

#include "UpdateFeedSigner.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <feed-file> <version> <download-url>\n", argv[0]);
        return 2;
    }
    const UpdateFeedSigner signer;
    const UpdateFeedItem item = signer.signedItem(UpdateFeedSigner::release(
        QString::fromUtf8(argv[2]), QUrl(QString::fromUtf8(argv[3])), QByteArray("release ") + argv[2]));
    QFile feed(QString::fromLocal8Bit(argv[1]));
    if (!feed.open(QIODevice::WriteOnly) || feed.write(UpdateFeedSigner::feed({item})) < 0)
        return 1;
    std::printf("%s\n", signer.publicKeyBase64().constData());
    return 0;
}
