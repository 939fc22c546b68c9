#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "ai/AIChatMessage.h"
#include "ai/AIConfiguration.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "ai/ChatExchange.h"
#include "capture-core/ProcessMode.h"
#include "platform/CancellationToken.h"

class AIImageCapabilityStore;
class OnDeviceLanguageModel;
class QNetworkAccessManager;

// The AI client. `generate` is the one request operation the rest of the application calls:
// it settles an automatic translation target, sends the request to the on-device model or an
// HTTP provider, and sends the OCR text alone when the model takes no image. `send` is its
// HTTP side: one shared network manager (no cache, no cookies, no redirects) turning one
// request to a Chat Completions provider (hosted, free, custom, ollama) into one POST and
// reading the streamed or whole reply.
//
// Everything runs on the main thread's event loop without blocking it: the network is read
// as data arrives, and building a body with a large image, preparing the hosted image and
// parsing a whole reply run on worker threads.
class AIClient {
public:
    using ProgressHandler = std::function<void(const AIProgress&)>;
    using Timeouts = ChatExchange::Timeouts;

    static constexpr qint64 kImageByteLimit = 12000000;
    static constexpr qint64 kHostedBodyByteLimit = 4194304;

    // The process-wide client; build it first on the main thread.
    static AIClient& shared();

    // Without a store or model, the process-wide image capability store and the system's
    // on-device model.
    explicit AIClient(Timeouts timeouts = {}, AIImageCapabilityStore* imageCapabilities = nullptr,
        OnDeviceLanguageModel* onDeviceModel = nullptr);
    ~AIClient();
    AIClient(const AIClient&) = delete;
    AIClient& operator=(const AIClient&) = delete;

    // Told, on the main thread, of a session token the hosted service refused (the request
    // then fails with HostedSessionRejected): the owner of the sign-in forgets it.
    std::function<void(const QString& rejectedToken)> onHostedSessionRejected;

    QNetworkAccessManager& network() const { return *m_network; }
    Timeouts timeouts() const { return m_timeouts; }
    AIImageCapabilityStore& imageCapabilities() const { return *m_imageCapabilities; }

    // One translate or explain request (a follow-up is explain with earlier turns ending in
    // the new question). `configuration` is validated and complete; `image` is the
    // screenshot's PNG. `progress` runs on the main thread; an `inputNotice` event comes
    // before a request that carries the OCR text in place of the image, and the response
    // then carries the same notice. Throws AIError, TranslationChoiceRequired (the user must
    // choose the target), TaskCancelled, and what `send` and the on-device model pass on.
    QCoro::Task<AIResponse> generate(AIConfiguration configuration, QString apiKey, ProcessMode mode, QString ocrText,
        std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress,
        CancellationToken token = {});

    // Throws AIError when `ocrText` is blank: a request without the image would carry nothing.
    static void requireRecognizedText(const QString& ocrText);

    // One request to the on-device model (never with the image). The response has no notice.
    QCoro::Task<AIResponse> generateOnDevice(ProcessMode mode, QString ocrText, QString language,
        QList<AIChatMessage> messages, ProgressHandler progress, CancellationToken token = {});

    // One request. `progress` runs on the main thread: answering events at most once per
    // 0.08 s besides the first and the final one, and `thinking` while the model reasons.
    // Throws AIError, UnsupportedImageInput (the service refused the image), the errors of
    // the body builder and parsers, and TaskCancelled when `token` is cancelled.
    QCoro::Task<AIResponse> send(AIConfiguration configuration, QString apiKey, ProcessMode mode, QString ocrText,
        std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress,
        CancellationToken token = {});

    // The hosted image budget for a probe body of `probeBytes`: the most raw image bytes whose
    // Base64 text fits in what is left of the body limit.
    static qint64 hostedImageBudget(qint64 probeBytes);

private:
    // Tells onHostedSessionRejected when `error` is a refused session token.
    void noteRejectedSession(const std::exception_ptr& error, const QString& apiKey) const;

    std::unique_ptr<QNetworkAccessManager> m_network;
    Timeouts m_timeouts;
    AIImageCapabilityStore* m_imageCapabilities;
    OnDeviceLanguageModel* m_onDeviceModel;
};
