#include "platform/TextRecognitionServer.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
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

QByteArray header(std::uint64_t length)
{
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length);
}

// The reply read from `fd`, waiting at most 30 s for it.
Wire::Reply replyFrom(int fd)
{
    const timeval patience {30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    try {
        const std::optional<QByteArray> payload = TextRecognitionStream::readFrame(fd);
        EXPECT_TRUE(payload.has_value());
        return Wire::decodeReply(payload.value_or(QByteArray()));
    } catch (const std::exception& failure) {
        ADD_FAILURE() << failure.what();
        return Wire::Reply();
    }
}

void expectFailure(const Wire::Reply& failure, const char* detail)
{
    EXPECT_EQ(failure.kind, Wire::ReplyKind::error);
    EXPECT_EQ(failure.error.code(), TextRecognitionEngine::kRecognitionFailedError);
    EXPECT_EQ(failure.error.localizedDescription(), QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText));
    ASSERT_NE(failure.error.underlying(), nullptr);
    EXPECT_TRUE(failure.error.underlying()->localizedDescription().contains(QLatin1StringView(detail)))
        << failure.error.underlying()->localizedDescription().toStdString();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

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

// A request that stops short (inside its header or its payload) is answered with a failed
// recognition once nothing more of it has come for the silence allowed, and ends serving:
// where the next request would begin is lost.
TEST(TextRecognitionServerTest, ARequestThatStopsShortIsAnsweredOnceItFallsSilent)
{
    const QByteArray request = Wire::encodePrepare({{QStringLiteral("en-US"), QStringLiteral("zh-Hans")}, true}).head;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"half a header", request.left(3)},
        {"half a request", request.left(request.size() / 2 + 4)},
        {"a header announcing more than comes", header(4096) + QByteArray("\x03")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        InMemoryTextRecognitionEngine engine;
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::optional<TextRecognitionServer::End> end;
        std::thread serving(
            [&] { end = TextRecognitionServer(engine, std::chrono::milliseconds(300)).serve(ends[1], ends[1]); });
        TextRecognitionStream::write(ends[0], testCase.bytes.constData(), std::size_t(testCase.bytes.size()));
        expectFailure(replyFrom(ends[0]), "nothing more of a message came");
        // Unblocks a server that still waits, so that the test fails instead of hanging.
        ::shutdown(ends[0], SHUT_WR);
        serving.join();
        EXPECT_EQ(end, TextRecognitionServer::End::broken);
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

// A frame header announcing more than the helper's memory can hold (here a helper limited to
// 1 GiB, asked for the longest message) is answered with a failed recognition instead of
// ending the helper by an uncaught allocation failure; serving ends, and the helper exits.
TEST(TextRecognitionServerTest, AHeaderLargerThanTheHelpersMemoryIsAnsweredWithoutAnAbort)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string program = VANTOREL_TEST_RECOGNITION_HELPER;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0)
            environment.emplace_back(*variable);
    }
    // The sanitizer's allocator cannot run under an address-space limit: it is told the limit.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizerOptions ? sanitizerOptions : "")
        + ":allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0");
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment)
        environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        if (!kAddressSanitizer) {
            const rlimit limit {rlim_t(1) << 30, rlim_t(1) << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::dup2(ends[1], 3);
        ::execve(program.c_str(), arguments, environmentPointers.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    const QByteArray longest = header(Wire::kMaxPayloadBytes);
    TextRecognitionStream::write(ends[0], longest.constData(), std::size_t(longest.size()));
    expectFailure(replyFrom(ends[0]), "no memory for a message");
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
