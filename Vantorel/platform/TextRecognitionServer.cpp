#include "platform/TextRecognitionServer.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/TextRecognitionStream.h"

namespace {

TextRecognitionWire::Reply failed(const QString& detail)
{
    TextRecognitionWire::Reply reply;
    reply.kind = TextRecognitionWire::ReplyKind::error;
    // Source texts: the program looks the descriptions up in the interface language.
    reply.error = PlatformError(TextRecognitionEngine::kDomain, TextRecognitionEngine::kRecognitionFailedError,
        QString::fromUtf8(TextRecognitionEngine::kRecognitionFailedText),
        std::make_shared<const PlatformError>(
            TextRecognitionEngine::kDomain, TextRecognitionEngine::kRecognitionFailedError, detail));
    return reply;
}

}  // namespace

TextRecognitionServer::TextRecognitionServer(TextRecognitionEngine& engine, std::chrono::milliseconds requestSilence)
    : m_engine(engine)
    , m_requestSilence(requestSilence)
{ }

bool TextRecognitionServer::followParent(int argc, char** argv)
{
    if (argc < 2)
        return true;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Asked after the request, so that a parent gone before it is seen here.
    return QByteArray(argv[1]).toLongLong() == ::getppid();
}

TextRecognitionServer::End TextRecognitionServer::serve(int inputFd, int outputFd)
{
    const auto failedReply = [](const char* what, const std::exception& reason) {
        return TextRecognitionWire::encodeReply(
            failed(QStringLiteral("%1: %2").arg(QLatin1StringView(what), QString::fromUtf8(reason.what()))));
    };
    TextRecognitionStream::Patience patience;
    patience.silence = m_requestSilence;
    for (;;) {
        QByteArray reply;
        bool last = false;
        try {
            const std::optional<QByteArray> payload = TextRecognitionStream::readFrame(inputFd, patience);
            if (!payload)
                return End::inputClosed;
            try {
                reply = TextRecognitionWire::encodeReply(answer(TextRecognitionWire::decodeRequest(*payload)));
            } catch (const TextRecognitionWire::Malformed& malformed) {
                // The frame was read whole: the next one starts where it should.
                reply = failedReply("The helper received a malformed request", malformed);
            } catch (const std::exception& other) {
                // No memory for the request's fields or the reply: the next request may fit.
                reply = failedReply("The helper could not answer a request", other);
            }
        } catch (const TextRecognitionWire::Malformed& malformed) {
            // A frame header that does not add up: where the next frame starts is unknown.
            reply = failedReply("The helper received a malformed request", malformed);
            last = true;
        } catch (const TextRecognitionStream::Abandoned& abandoned) {
            // A request too large to hold, or one that stopped short: the rest of the stream
            // cannot be followed, but the program may still read why.
            reply = failedReply("The helper could not read a request", abandoned);
            last = true;
        } catch (const TextRecognitionStream::Broken& broken) {
            std::fprintf(stderr, "vantorel-ocr-helper: %s\n", broken.what());
            return End::broken;
        }
        try {
            TextRecognitionStream::write(outputFd, reply.constData(), std::size_t(reply.size()));
        } catch (const TextRecognitionStream::Broken& broken) {
            std::fprintf(stderr, "vantorel-ocr-helper: %s\n", broken.what());
            return End::broken;
        }
        if (last)
            return End::broken;
    }
}

TextRecognitionWire::Reply TextRecognitionServer::answer(const TextRecognitionWire::Request& request)
{
    using Wire = TextRecognitionWire;
    Wire::Reply reply;
    try {
        switch (request.kind) {
        case Wire::RequestKind::supportedLanguages:
            reply.kind = Wire::ReplyKind::languages;
            reply.languages = m_engine.supportedRecognitionLanguages();
            break;
        case Wire::RequestKind::recognize:
            reply.kind = Wire::ReplyKind::observations;
            reply.observations = m_engine.recognize(request.image, request.request);
            break;
        case Wire::RequestKind::prepare:
            reply.kind = Wire::ReplyKind::prepared;
            m_engine.prepare(request.request);
            break;
        }
    } catch (const PlatformError& error) {
        reply = {};
        reply.kind = Wire::ReplyKind::error;
        reply.error = error;
    } catch (const std::exception& error) {
        reply = failed(QString::fromUtf8(error.what()));
    }
    return reply;
}
