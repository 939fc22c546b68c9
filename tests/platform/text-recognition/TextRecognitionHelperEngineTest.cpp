// The engine as the program holds it, against a helper process serving an in-memory engine
// (InMemoryRecognitionHelper.cpp): what crosses, what fails, and the helper's life.
#include "platform/TextRecognitionHelperEngine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "TextRecognitionHelperTestHooks.h"

namespace {

using Hooks = TextRecognitionHelperTestHooks;

QString lookedUp(const QString& text)
{
    return QStringLiteral("looked up: ") + text;
}

QString testHelper()
{
    return QStringLiteral(VANTOREL_TEST_RECOGNITION_HELPER);
}

// Whether a process of that id exists at all: a zombie not yet reaped does.
bool processExists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Whether this process has any child, running or not yet reaped.
bool hasChildren()
{
    siginfo_t info {};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

QImage pattern(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 31 % 256, y * 17 % 256, (x + y) % 256, 200 + x % 56));
    return image.convertToFormat(format);
}

// The error thrown by `call`, or a failure when it throws none.
PlatformError thrownBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const PlatformError& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return {};
}

std::string text(const QString& string)
{
    return string.toStdString();
}

// Releasing the spare memory ends the running helper and reaps it: nothing of it is left, not
// even a zombie.
void expectReleasedAndReaped(TextRecognitionHelperEngine& engine)
{
    const int pid = engine.helperPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processExists(pid));
    engine.releaseSpareMemory();
    EXPECT_EQ(engine.helperPid(), 0);
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(hasChildren());
}

// A reading the helper did not finish fails as every reading does, its detail names the helper
// and why it ended, and the helper (`pid`) is gone.
void expectHelperFailure(
    const TextRecognitionHelperEngine& engine, const PlatformError& error, const char* why, int pid)
{
    EXPECT_EQ(error.code(), TextRecognitionEngine::kRecognitionFailedError);
    EXPECT_EQ(error.localizedDescription(), lookedUp(QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText)));
    ASSERT_NE(error.underlying(), nullptr);
    const QString detail = error.underlying()->localizedDescription();
    EXPECT_TRUE(detail.contains(QLatin1StringView(why))) << text(detail);
    EXPECT_TRUE(detail.contains(testHelper())) << text(detail);
    EXPECT_EQ(engine.helperPid(), 0);
    EXPECT_FALSE(processExists(pid));
}

}  // namespace

TEST(TextRecognitionHelperEngineTest, ResultsAndErrorsArriveIntactWithTheirDescriptionsLookedUp)
{
    TextRecognitionHelperEngine engine(lookedUp, testHelper());
    const QStringList languages = engine.supportedRecognitionLanguages();
    ASSERT_EQ(languages.size(), 3);
    EXPECT_EQ(languages.mid(0, 2), (QStringList {QStringLiteral("zh-Hans"), QStringLiteral("en-US")}));
    // The helper answers with its own process id: the one this engine started.
    EXPECT_EQ(languages[2].toInt(), engine.helperPid());

    const TextRecognitionRequest request {{QStringLiteral("en-US"), QStringLiteral("ja")}, false};
    QImage padded(pattern(9, 4, QImage::Format_RGB888));
    for (const QImage& image : {pattern(40, 30), padded, pattern(5, 3, QImage::Format_Grayscale8)}) {
        SCOPED_TRACE(image.format());
        const std::vector<RecognizedTextObservation> observations = engine.recognize(image, request);
        ASSERT_EQ(observations.size(), 2u);
        EXPECT_EQ(observations[0].topCandidate, Hooks::describe(image, request));
        EXPECT_EQ(observations[0].boundingBox.origin.x, 0.25);
        EXPECT_EQ(observations[0].boundingBox.size.height, 0.0625);
        EXPECT_FALSE(observations[1].topCandidate.has_value());
    }
    EXPECT_NO_THROW(engine.prepare(request));

    const TextRecognitionRequest failing {{QLatin1StringView(Hooks::kFailingLanguage)}, true};
    const std::function<void()> failingCalls[] = {
        [&] { engine.recognize(pattern(4, 4), failing); },
        [&] { engine.prepare(failing); },
    };
    for (const auto& call : failingCalls) {
        const PlatformError error = thrownBy(call);
        EXPECT_EQ(error.domain(), TextRecognitionEngine::kDomain);
        EXPECT_EQ(error.code(), TextRecognitionEngine::kDataUnavailableError);
        EXPECT_EQ(
            error.localizedDescription(), lookedUp(QString::fromUtf8(TextRecognitionEngine::kDataUnavailableText)));
        const PlatformError* middle = error.underlying();
        ASSERT_NE(middle, nullptr);
        EXPECT_EQ(middle->domain(), Hooks::kMiddleDomain);
        EXPECT_EQ(middle->code(), Hooks::kMiddleCode);
        EXPECT_EQ(middle->localizedDescription(), lookedUp(QStringLiteral("middle")));
        const PlatformError* deepest = middle->underlying();
        ASSERT_NE(deepest, nullptr);
        EXPECT_EQ(deepest->domain(), PlatformError::kPosixDomain);
        EXPECT_EQ(deepest->code(), 2);
        EXPECT_EQ(deepest->localizedDescription(), lookedUp(QStringLiteral("deepest")));
        EXPECT_EQ(deepest->underlying(), nullptr);
    }
    // An error is an answer: the helper goes on serving.
    EXPECT_EQ(engine.supportedRecognitionLanguages()[2].toInt(), languages[2].toInt());
}

// The recognition queue's worker thread expires when idle: a helper started from a thread
// that has ended must still serve, and calls from several threads are answered one at a time.
TEST(TextRecognitionHelperEngineTest, TheHelperOutlivesTheThreadThatStartedItAndServesAnyThread)
{
    TextRecognitionHelperEngine engine({}, testHelper());
    int started = 0;
    std::thread([&] { started = engine.supportedRecognitionLanguages()[2].toInt(); }).join();
    ASSERT_GT(started, 0);
    // The kill on the starting thread's end would arrive at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::thread> threads;
    std::atomic<int> answered = 0;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const QImage image = pattern(20 + t, 10 + i);
                const TextRecognitionRequest request {{QString::number(t)}, true};
                try {
                    if (engine.recognize(image, request)[0].topCandidate == Hooks::describe(image, request))
                        ++answered;
                } catch (const PlatformError& error) {
                    ADD_FAILURE() << text(
                        error.underlying() ? error.underlying()->localizedDescription() : error.localizedDescription());
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 15);
    EXPECT_EQ(engine.helperPid(), started);
}

// A helper that cannot be started is the engine being unavailable, on every call, naming the
// file and the reason; the next call tries again.
TEST(TextRecognitionHelperEngineTest, AHelperThatCannotBeStartedIsAnUnavailableEngine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notExecutable = folder.filePath(QStringLiteral("not-executable"));
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    struct Case {
        const char* name;
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", folder.filePath(QStringLiteral("missing/vantorel-ocr-helper")), "No such file or directory"},
        {"not executable", notExecutable, "Permission denied"},
        {"a folder", folder.path(), "Permission denied"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TextRecognitionHelperEngine engine(lookedUp, testCase.path);
        const std::function<void()> calls[] = {
            [&] { engine.supportedRecognitionLanguages(); },
            [&] { engine.recognize(pattern(4, 4), {}); },
            [&] { engine.prepare({}); },
        };
        for (const auto& call : calls) {
            const PlatformError error = thrownBy(call);
            EXPECT_EQ(error.code(), TextRecognitionEngine::kEngineUnavailableError);
            EXPECT_EQ(error.localizedDescription(),
                lookedUp(QString::fromUtf8(TextRecognitionEngine::kEngineUnavailableText)));
            ASSERT_NE(error.underlying(), nullptr);
            const QString detail = error.underlying()->localizedDescription();
            EXPECT_TRUE(detail.contains(testCase.path)) << text(detail);
            EXPECT_TRUE(detail.contains(QLatin1StringView(testCase.reason))) << text(detail);
        }
        EXPECT_EQ(engine.helperPid(), 0);
    }
    EXPECT_FALSE(hasChildren());

    // Installed meanwhile: found by the next call.
    const QString installed = folder.filePath(QStringLiteral("vantorel-ocr-helper"));
    TextRecognitionHelperEngine engine({}, installed);
    EXPECT_THROW(engine.supportedRecognitionLanguages(), PlatformError);
    ASSERT_TRUE(QFile::copy(testHelper(), installed));
    EXPECT_EQ(engine.supportedRecognitionLanguages().size(), 3);
}

// A helper that ends in the middle of a call, dies while idle or answers another request than
// the one sent, fails that call as a recognition failure saying what happened, without hanging or signalling the program; the next
// call starts a new helper.
TEST(TextRecognitionHelperEngineTest, AHelperThatDiesFailsThatCallAndTheNextStartsAfresh)
{
    struct Case {
        const char* name;
        std::function<void(int pid)> beforeCall;
        QImage image;
        const char* howItEnded;
    };
    const Case cases[] = {
        {"crashes in the call", {}, pattern(Hooks::kCrashWidth, 4), "signal 6"},
        {"exits in the call", {}, pattern(Hooks::kExitWidth, 4), "status 3"},
        // Out of step: what it says after that cannot be trusted, so it is ended.
        {"answers another request", {}, pattern(Hooks::kWrongKindWidth, 4), "another kind"},
        // Larger than the socket's buffer: the write itself meets the closed socket.
        {"killed while idle", [](int pid) { ::kill(pid, SIGKILL); }, pattern(1500, 1000), "signal 9"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TextRecognitionHelperEngine engine(lookedUp, testHelper());
        const int first = engine.supportedRecognitionLanguages()[2].toInt();
        if (testCase.beforeCall) {
            testCase.beforeCall(first);
            // The helper is dead (not yet reaped) before the call writes.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            siginfo_t info {};
            while (::waitid(P_PID, id_t(first), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != first) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(info.si_pid, first);
        }
        expectHelperFailure(
            engine, thrownBy([&] { engine.recognize(testCase.image, {}); }), testCase.howItEnded, first);

        const int second = engine.supportedRecognitionLanguages()[2].toInt();
        EXPECT_GT(second, 0);
        EXPECT_NE(second, first);
        const QImage image = pattern(8, 8);
        EXPECT_EQ(engine.recognize(image, {})[0].topCandidate, Hooks::describe(image, {}));
    }
}

// A helper that stops, sleeps in a call or falls silent halfway through its answer uses no
// processor time: once it has used none for the stall bound it is killed and reaped. One that
// works for ever is killed likewise at the call's deadline. The call fails as a recognition
// failure saying why, and the next call starts a new helper.
TEST(TextRecognitionHelperEngineTest, AHelperThatMissesItsDeadlineIsKilledAndTheNextCallStartsAfresh)
{
    struct Case {
        const char* name;
        bool stopped;
        QImage image;
        const char* why;
    };
    const Case cases[] = {
        {"stops", true, pattern(8, 8), "it used no processor time for 2000 ms"},
        {"sleeps in the call", false, pattern(Hooks::kSleepsWidth, 4), "it used no processor time for 2000 ms"},
        {"falls silent halfway through its answer", false, pattern(Hooks::kHalfAnswerWidth, 4),
            "it used no processor time for 2000 ms"},
        {"works for ever", false, pattern(Hooks::kSpinsWidth, 4), "it did not answer within 6000 ms"},
    };
    // Time enough for a helper on a loaded machine to start and answer a small image.
    const TextRecognitionHelperEngine::Deadlines deadlines {
        std::chrono::seconds(6), std::chrono::milliseconds(0), std::chrono::seconds(2)};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TextRecognitionHelperEngine engine(lookedUp, testHelper(), deadlines);
        const int first = engine.supportedRecognitionLanguages()[2].toInt();
        if (testCase.stopped)
            ::kill(first, SIGSTOP);
        expectHelperFailure(engine, thrownBy([&] { engine.recognize(testCase.image, {}); }), testCase.why, first);

        const QImage image = pattern(8, 8);
        EXPECT_EQ(engine.recognize(image, {})[0].topCandidate, Hooks::describe(image, {}));
        EXPECT_NE(engine.helperPid(), first);
    }
    EXPECT_FALSE(hasChildren());
}

// Shutting the engine down ends the call under way at once, though its stopped helper's
// deadline is far off, and fails every later call without starting a helper.
TEST(TextRecognitionHelperEngineTest, ShuttingDownEndsTheCallUnderWayAndFailsLaterOnes)
{
    ASSERT_FALSE(hasChildren());
    int helper = 0;
    {
        TextRecognitionHelperEngine engine(
            lookedUp, testHelper(), {std::chrono::minutes(10), {}, std::chrono::minutes(10)});
        helper = engine.supportedRecognitionLanguages()[2].toInt();
        ::kill(helper, SIGSTOP);
        std::promise<PlatformError> failure;
        std::future<PlatformError> failed = failure.get_future();
        std::thread reading([&] { failure.set_value(thrownBy([&] { engine.recognize(pattern(8, 8), {}); })); });
        // Mostly the call is waiting by now; ended before it began, it must fail all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.shutDown();
        const bool ended = failed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended)
            ::kill(helper, SIGKILL);
        reading.join();
        ASSERT_TRUE(ended) << "the call went on after the shutdown";
        EXPECT_EQ(failed.get().code(), TextRecognitionEngine::kRecognitionFailedError);

        const PlatformError later = thrownBy([&] { engine.supportedRecognitionLanguages(); });
        EXPECT_EQ(later.code(), TextRecognitionEngine::kRecognitionFailedError);
    }
    EXPECT_FALSE(processExists(helper));
    EXPECT_FALSE(hasChildren());
}

// Releasing the spare memory ends the helper and reaps it; before a call there is nothing to
// end and nothing is started. The engine's end ends it too.
TEST(TextRecognitionHelperEngineTest, ReleasingSpareMemoryOrEndingTheEngineEndsTheHelper)
{
    ASSERT_FALSE(hasChildren());
    int ended = 0;
    {
        TextRecognitionHelperEngine engine({}, testHelper());
        engine.releaseSpareMemory();
        EXPECT_EQ(engine.helperPid(), 0);
        EXPECT_FALSE(hasChildren());

        engine.prepare({});
        const int first = engine.helperPid();
        expectReleasedAndReaped(engine);

        const QImage image = pattern(6, 6);
        EXPECT_EQ(engine.recognize(image, {})[0].topCandidate, Hooks::describe(image, {}));
        ended = engine.helperPid();
        EXPECT_NE(ended, first);
        EXPECT_TRUE(processExists(ended));
    }
    EXPECT_FALSE(processExists(ended));
    EXPECT_FALSE(hasChildren());
}

// A helper that does not exit when its input closes is killed after the grace period and
// reaped, so that neither it nor a zombie is left; the next call starts a new one.
TEST(TextRecognitionHelperEngineTest, AHelperThatStaysAfterItsInputClosedIsKilledAndReaped)
{
    ASSERT_FALSE(hasChildren());
    TextRecognitionHelperEngine engine(lookedUp, testHelper());
    const QImage staying = pattern(Hooks::kStaysWidth, 4);
    EXPECT_EQ(engine.recognize(staying, {})[0].topCandidate, Hooks::describe(staying, {}));
    const int stuck = engine.helperPid();
    expectReleasedAndReaped(engine);

    const QImage image = pattern(5, 5);
    EXPECT_EQ(engine.recognize(image, {})[0].topCandidate, Hooks::describe(image, {}));
    EXPECT_NE(engine.helperPid(), stuck);
}

// An image larger than a message may carry fails alone; the helper goes on serving.
TEST(TextRecognitionHelperEngineTest, AnImageTooLargeToSendFailsWithoutEndingTheHelper)
{
    TextRecognitionHelperEngine engine(lookedUp, testHelper());
    const int helper = engine.supportedRecognitionLanguages()[2].toInt();
    QImage wide(TextRecognitionWire::kMaxImageSidePixels + 1, 1, QImage::Format_Grayscale8);
    wide.fill(0);
    const PlatformError error = thrownBy([&] { engine.recognize(wide, {}); });
    EXPECT_EQ(error.code(), TextRecognitionEngine::kRecognitionFailedError);
    EXPECT_EQ(error.localizedDescription(), lookedUp(QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText)));
    const QImage image = pattern(3, 3);
    EXPECT_EQ(engine.recognize(image, {})[0].topCandidate, Hooks::describe(image, {}));
    EXPECT_EQ(engine.helperPid(), helper);
}

TEST(TextRecognitionHelperEngineTest, TheInstalledHelperIsLookedForBesideTheProgram)
{
    const QString path = TextRecognitionHelperEngine::installedProgram();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/vantorel-ocr-helper"))) << text(path);
}
