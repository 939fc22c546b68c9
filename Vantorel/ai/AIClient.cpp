#include "ai/AIClient.h"

#include <exception>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "ai/AIError.h"
#include "ai/AIImageCapabilityStore.h"
#include "ai/ChatHttpErrors.h"
#include "ai/ChatWireFormat.h"
#include "ai/HostedServiceErrors.h"
#include "ai/HostedSessionRejected.h"
#include "ai/OnDeviceLanguageModel.h"
#include "ai/UploadImagePreparation.h"
#include "platform/StatelessNetwork.h"

namespace {

template <typename Value>
using Attempt = std::variant<Value, std::exception_ptr>;

template <typename Value>
Value unwrap(Attempt<Value>&& attempt)
{
    if (auto* error = std::get_if<std::exception_ptr>(&attempt))
        std::rethrow_exception(*error);
    return std::move(std::get<Value>(attempt));
}

// Runs `work` on a worker thread and hands back its value or its exception.
template <typename Work>
auto runOffThread(Work work) -> QFuture<Attempt<decltype(work())>>
{
    using Value = decltype(work());
    return QtConcurrent::run([work = std::move(work)]() -> Attempt<Value> {
        try {
            return work();
        } catch (...) {
            return std::current_exception();
        }
    });
}

QByteArray plainImageDataURL(const QByteArray& png)
{
    static const QByteArray prefix = QByteArrayLiteral("data:image/png;base64,");
    QByteArray url;
    url.reserve(prefix.size() + (png.size() + 2) / 3 * 4);
    url.append(prefix);
    url.append(png.toBase64());
    return url;
}

QNetworkRequest makeRequest(const QUrl& endpoint, const QString& apiKey)
{
    // No transfer time-out of Qt's own: it would end the reply as cancelled, which reads as a
    // dropped connection. The exchange's idle and total timers are the limits.
    QNetworkRequest request(endpoint);
    StatelessNetwork::prepare(request);
    // Qt's guard against a decompression bomb would end a large compressed answer early; the
    // exchange's own limit on the bytes received bounds memory instead.
    request.setDecompressedSafetyCheckThreshold(ChatExchange::kReceivedByteLimit);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("X-Request-ID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    if (!apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return request;
}

}  // namespace

AIClient& AIClient::shared()
{
    // Never released: replies may still be finishing while the application quits.
    static AIClient* client = new AIClient();
    return *client;
}

AIClient::AIClient(Timeouts timeouts, AIImageCapabilityStore* imageCapabilities, OnDeviceLanguageModel* onDeviceModel)
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_timeouts(timeouts)
    , m_imageCapabilities(imageCapabilities ? imageCapabilities : &AIImageCapabilityStore::shared())
    , m_onDeviceModel(onDeviceModel ? onDeviceModel : &OnDeviceLanguageModel::system())
{
    StatelessNetwork::prepare(*m_network);
    if (auto* application = QCoreApplication::instance(); application && m_network->thread() != application->thread())
        m_network->moveToThread(application->thread());
}

AIClient::~AIClient() = default;

void AIClient::noteRejectedSession(const std::exception_ptr& error, const QString& apiKey) const
{
    try {
        std::rethrow_exception(error);
    } catch (const HostedSessionRejected&) {
        if (onHostedSessionRejected)
            onHostedSessionRejected(apiKey);
    } catch (...) {
        // Any other failure says nothing about the token.
    }
}

qint64 AIClient::hostedImageBudget(qint64 probeBytes)
{
    const qint64 remaining = qMax<qint64>(0, kHostedBodyByteLimit - probeBytes);
    return remaining / 4 * 3;
}

QCoro::Task<AIResponse> AIClient::send(AIConfiguration configuration, QString apiKey, ProcessMode mode, QString ocrText,
    std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress, CancellationToken token)
{
    token.throwIfCancelled();
    configuration.validate();
    const bool hosted = configuration.provider == AIProvider::hosted;
    // Without a session token the hosted service would refuse the request anyway; the
    // screenshot is not sent anonymously.
    if (hosted && apiKey.isEmpty())
        throw AIError(HostedServiceErrors::signInRequiredMessage());
    ChatWireFormat::validateConversation(ocrText, messages, false);
    if (!hosted && image && image->size() > kImageByteLimit)
        throw AIError::localized(QStringLiteral("截图超过 12 MB，请缩小选区后重试。"));
    const QNetworkRequest request = makeRequest(configuration.endpoint(), apiKey);
    const bool attachImage = configuration.includeImage && image.has_value();

    // Base64 of a large screenshot, the hosted image preparation and the body itself are
    // worker-thread work. (Awaitables are built before co_await: GCC 12 destroys a capturing
    // lambda twice when it is a temporary of the awaited expression.)
    auto bodyFuture = runOffThread([=]() -> QByteArray {
        std::optional<QByteArray> dataURL;
        if (attachImage) {
            if (hosted) {
                const QByteArray probe = ChatWireFormat::makeChatRequestBody(
                    QByteArrayLiteral("data:image/jpeg;base64,"), ocrText, messages, true, mode, configuration, true);
                dataURL = uploadImageDataURL(*image, hostedImageBudget(probe.size()));
            } else {
                dataURL = plainImageDataURL(*image);
            }
        }
        QByteArray built = ChatWireFormat::makeChatRequestBody(
            dataURL, ocrText, messages, hosted, mode, configuration, true);
        if (hosted && built.size() > kHostedBodyByteLimit)
            throw AIError::localized(
                QStringLiteral("截图和对话超过 AI 服务的上传范围，请缩小选区后重试。原图与对话仍保留在历史中。"));
        return built;
    });
    QByteArray body = unwrap(co_await bodyFuture);
    token.throwIfCancelled();

    ChatExchange::Setup setup;
    setup.network = m_network.get();
    setup.request = request;
    setup.body = std::move(body);
    setup.hosted = hosted;
    setup.configuredModel = configuration.model;
    setup.imageAttached = attachImage;
    setup.progress = std::move(progress);
    setup.token = token;
    setup.timeouts = m_timeouts;
    std::unique_ptr<ChatExchange, void (*)(ChatExchange*)> exchange(
        new ChatExchange(std::move(setup)), [](ChatExchange* object) { object->deleteLater(); });
    exchange->start();
    if (!exchange->isFinished()) {
        auto finished = qCoro(exchange.get(), &ChatExchange::finished);
        co_await finished;
    }
    ChatExchange::Outcome outcome = exchange->takeOutcome();

    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        noteRejectedSession(*error, apiKey);
        std::rethrow_exception(*error);
    }
    if (auto* response = std::get_if<AIResponse>(&outcome))
        co_return std::move(*response);
    if (auto* whole = std::get_if<ChatExchange::WholeReply>(&outcome)) {
        token.throwIfCancelled();
        auto parsed = runOffThread([reply = std::move(*whole), model = configuration.model, hosted] {
            return ChatWireFormat::parseChatCompletion(reply.body, reply.status, model, hosted);
        });
        Attempt<AIResponse> result = co_await parsed;
        if (auto* error = std::get_if<std::exception_ptr>(&result))
            noteRejectedSession(*error, apiKey);
        AIResponse response = unwrap(std::move(result));
        token.throwIfCancelled();
        co_return response;
    }
    // Unreachable: a finished exchange always has an outcome.
    throw AIError(ChatHttpErrors::transportFailureMessage(ChatHttpErrors::TransportFailure::other));
}
