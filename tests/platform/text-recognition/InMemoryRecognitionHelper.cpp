// A text recognition helper for TextRecognitionHelperEngineTest: the helper's serving loop over
// an InMemoryTextRecognitionEngine, which answers with what it was sent, so that the test can
// see it arrive intact, and which can be made to fail, crash or exit in the middle of a call,
// to sleep or work for ever in it or fall silent halfway through its answer, or to stay after
// its input closed.
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "TextRecognitionHelperTestHooks.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/TextRecognitionServer.h"
#include "platform/TextRecognitionStream.h"
#include "platform/TextRecognitionWire.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"

namespace {

PlatformError chainOfThree()
{
    using Hooks = TextRecognitionHelperTestHooks;
    return PlatformError(TextRecognitionEngine::kDomain, TextRecognitionEngine::kDataUnavailableError,
        QString::fromUtf8(TextRecognitionEngine::kDataUnavailableText),
        std::make_shared<const PlatformError>(Hooks::kMiddleDomain, Hooks::kMiddleCode, QStringLiteral("middle"),
            std::make_shared<const PlatformError>(PlatformError::kPosixDomain, 2, QStringLiteral("deepest"))));
}

}  // namespace

int main(int argc, char** argv)
{
    using Hooks = TextRecognitionHelperTestHooks;
    // As the real helper does: the test shows that it is not killed when the thread that
    // started it ends.
    if (!TextRecognitionServer::followParent(argc, argv))
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    InMemoryTextRecognitionEngine engine;
    bool stays = false;
    engine.onRecognize = [&engine, &stays](const QImage& image, const TextRecognitionRequest& request) {
        if (image.width() == Hooks::kCrashWidth)
            std::abort();
        if (image.width() == Hooks::kExitWidth)
            ::_exit(Hooks::kExitStatus);
        if (image.width() == Hooks::kStaysWidth)
            stays = true;
        if (image.width() == Hooks::kSleepsWidth) {
            for (;;)
                ::pause();
        }
        if (image.width() == Hooks::kSpinsWidth) {
            for (volatile unsigned long turns = 0;; turns = turns + 1) { }
        }
        if (image.width() == Hooks::kHalfAnswerWidth) {
            TextRecognitionWire::Reply reply;
            reply.kind = TextRecognitionWire::ReplyKind::languages;
            reply.languages = {QStringLiteral("a language the program never reads whole")};
            const QByteArray answer = TextRecognitionWire::encodeReply(reply);
            TextRecognitionStream::write(
                TextRecognitionHelperEngine::kHelperSocketFd, answer.constData(), std::size_t(answer.size() / 2));
            for (;;)
                ::pause();
        }
        if (image.width() == Hooks::kWrongKindWidth) {
            const QByteArray prepared = TextRecognitionWire::encodeReply({});
            TextRecognitionStream::write(
                TextRecognitionHelperEngine::kHelperSocketFd, prepared.constData(), std::size_t(prepared.size()));
        }
        engine.recognitionError.reset();
        if (request.recognitionLanguages.contains(QLatin1StringView(Hooks::kFailingLanguage)))
            engine.recognitionError = chainOfThree();
        engine.observations = {{CaptureCore::Rect(0.25, 0.5, 0.125, 0.0625), Hooks::describe(image, request)},
            {CaptureCore::Rect(0, 0, 1, 1), std::nullopt}};
    };
    engine.onPrepare = [](const TextRecognitionRequest& request) {
        if (request.recognitionLanguages.contains(QLatin1StringView(Hooks::kFailingLanguage)))
            throw chainOfThree();
    };
    engine.supportedLanguages = {QStringLiteral("zh-Hans"), QStringLiteral("en-US"), QString::number(::getpid())};
    const TextRecognitionServer::End end = TextRecognitionServer(engine).serve(
        TextRecognitionHelperEngine::kHelperSocketFd, TextRecognitionHelperEngine::kHelperSocketFd);
    while (stays)
        ::pause();
    return end == TextRecognitionServer::End::inputClosed ? 0 : 2;
}
