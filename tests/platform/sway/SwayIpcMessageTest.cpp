/*
 * Checks the framing of sway IPC messages in both directions: encode() is compared with bytes
 * built by header(), and a Decoder is fed streams in pieces and with broken headers. Bytes go in
 * through append(), and next() is then called until it yields nothing.
 */
#include <cstdint>
#include <cstring>

#include <QByteArray>

#include <gtest/gtest.h>

#include "platform/wayland/sway/SwayIpcMessage.h"

namespace {

// Builds the 14-byte header independently of encode(): six magic bytes, then length and type as
// 4-byte integers in the machine's own byte order.
QByteArray header(const char* magic, std::uint32_t length, std::uint32_t type)
{
    QByteArray bytes(magic, 6);
    char raw[4];
    std::memcpy(raw, &length, 4);
    bytes.append(raw, 4);
    std::memcpy(raw, &type, 4);
    bytes.append(raw, 4);
    return bytes;
}

}  // namespace

TEST(SwayIpcMessageTest, EncodesMagicLengthTypeAndPayload)
{
    const QByteArray encoded = SwayIpcMessage {SwayIpcMessage::runCommand, "focus output \"HEADLESS-2\""}.encode();
    // The payload is 25 bytes long, its two quotes included; the length field leaves out the
    // header.
    EXPECT_EQ(encoded, header("i3-ipc", 25, 0) + "focus output \"HEADLESS-2\"");
    const SwayIpcMessage tree {SwayIpcMessage::getTree, {}};
    EXPECT_EQ(tree.encode(), header("i3-ipc", 0, 4));
}

TEST(SwayIpcMessageTest, DecodesWholeMessagesFromAnyCutOfTheStream)
{
    const QByteArray stream = SwayIpcMessage {SwayIpcMessage::getTree, "{\"id\":1}"}.encode()
        + SwayIpcMessage {SwayIpcMessage::runCommand, "[{\"success\":true}]"}.encode()
        + SwayIpcMessage {SwayIpcMessage::kEventBit | 3u, "{}"}.encode();
    // Every way of cutting the stream in two gives the same three messages.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // The stream is 22 + 32 + 16 = 70 bytes. A cut at 30 leaves one whole message and 8 header
        // bytes, so the first loop yields one message and the second two.
        SCOPED_TRACE(cut);
        SwayIpcMessage::Decoder decoder;
        std::vector<SwayIpcMessage> messages;
        decoder.append(stream.left(cut));
        while (auto message = decoder.next())
            messages.push_back(*message);
        decoder.append(stream.mid(cut));
        while (auto message = decoder.next())
            messages.push_back(*message);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].type, SwayIpcMessage::getTree);
        EXPECT_EQ(messages[0].payload, QByteArray("{\"id\":1}"));
        EXPECT_FALSE(messages[0].isEvent());
        EXPECT_EQ(messages[1].payload, QByteArray("[{\"success\":true}]"));
        EXPECT_TRUE(messages[2].isEvent());
        EXPECT_FALSE(decoder.failed());
    }
}

TEST(SwayIpcMessageTest, ABrokenStreamFailsForGood)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each case must fail without waiting for more bytes: "x" already differs from the magic, and
    // an oversized length is refused before any payload arrives.
    const Case cases[] = {
        {"wrong magic", header("i3-ipX", 0, 0)},
        {"wrong magic, seen early", QByteArray("x3")},
        {"impossible length", header("i3-ipc", SwayIpcMessage::kMaxPayload + 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayIpcMessage::Decoder decoder;
        decoder.append(c.bytes);
        EXPECT_FALSE(decoder.next());
        EXPECT_TRUE(decoder.failed());
        // A good message after the break is not read as one.
        decoder.append(SwayIpcMessage {SwayIpcMessage::getTree, "{}"}.encode());
        EXPECT_FALSE(decoder.next());
    }
}
