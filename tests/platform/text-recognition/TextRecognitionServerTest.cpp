#include "platform/TextRecognitionServer.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/TextRecognitionStream.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"

namespace {

using Wire = TextRecognitionWire;

QByteArray frame(const QByteArray& payload)
{
    const std::uint64_t length = std::uint64_t(payload.size());
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + payload;
}

}  // namespace

// Garbage inside a whole frame is answered as a failed recognition and serving goes on; a
// frame header that does not add up is answered too, but ends serving: the stream is lost.
// An engine's exception of another kind is a failed recognition with its message.
TEST(TextRecognitionServerTest, MalformedRequestsAreAnsweredAndOnlyALostStreamEndsServing)
{
    InMemoryTextRecognitionEngine engine;
    engine.onPrepare = [](const TextRecognitionRequest&) { throw std::runtime_error("no room for the engine"); };
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // A reply that never comes fails the read instead of hanging the test.
    const timeval patience {30, 0};
    ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    std::optional<TextRecognitionServer::End> end;
    std::thread serving([&] { end = TextRecognitionServer(engine).serve(ends[1], ends[1]); });
    const auto send = [&](const QByteArray& bytes) {
        TextRecognitionStream::write(ends[0], bytes.constData(), std::size_t(bytes.size()));
    };
    const auto reply = [&] {
        try {
            const std::optional<QByteArray> payload = TextRecognitionStream::readFrame(ends[0]);
            EXPECT_TRUE(payload.has_value());
            return Wire::decodeReply(payload.value_or(QByteArray()));
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
            return Wire::Reply();
        }
    };
    const auto expectFailure = [](const Wire::Reply& failure, const char* detail) {
        EXPECT_EQ(failure.kind, Wire::ReplyKind::error);
        EXPECT_EQ(failure.error.code(), TextRecognitionEngine::kRecognitionFailedError);
        EXPECT_EQ(
            failure.error.localizedDescription(), QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText));
        ASSERT_NE(failure.error.underlying(), nullptr);
        EXPECT_TRUE(failure.error.underlying()->localizedDescription().contains(QLatin1StringView(detail)))
            << failure.error.underlying()->localizedDescription().toStdString();
    };

    send(frame(QByteArray("\x09garbage")));
    expectFailure(reply(), "malformed request");
    send(Wire::encodeSupportedLanguages().head);
    const Wire::Reply languages = reply();
    EXPECT_EQ(languages.kind, Wire::ReplyKind::languages);
    EXPECT_EQ(languages.languages, engine.supportedLanguages);
    send(Wire::encodePrepare({}).head);
    expectFailure(reply(), "no room for the engine");
    EXPECT_FALSE(end.has_value());

    const std::uint64_t tooLong = Wire::kMaxPayloadBytes + 1;
    send(QByteArray(reinterpret_cast<const char*>(&tooLong), sizeof tooLong));
    expectFailure(reply(), "malformed request");
    serving.join();
    EXPECT_EQ(end, TextRecognitionServer::End::broken);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(TextRecognitionServerTest, ServingEndsWhenItsInputCloses)
{
    InMemoryTextRecognitionEngine engine;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[0]);
    EXPECT_EQ(TextRecognitionServer(engine).serve(ends[1], ends[1]), TextRecognitionServer::End::inputClosed);
    ::close(ends[1]);
}
