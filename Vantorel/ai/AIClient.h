#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "AIChatMessage.h"
#include "AIConfiguration.h"
#include "AIProgress.h"
#include "AIResponse.h"
#include "CancellationToken.h"
#include "ChatExchange.h"
#include "ProcessMode.h"

class QNetworkAccessManager;

// The HTTP side of the AI client: one shared network manager (no cache, no cookies, no
// redirects) and `send`, which turns one request to a Chat Completions provider (hosted,
// free, custom, ollama) into one POST and reads the streamed or whole reply.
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

    explicit AIClient(Timeouts timeouts = {});
    ~AIClient();
    AIClient(const AIClient&) = delete;
    AIClient& operator=(const AIClient&) = delete;

    QNetworkAccessManager& network() const { return *m_network; }
    Timeouts timeouts() const { return m_timeouts; }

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
    std::unique_ptr<QNetworkAccessManager> m_network;
    Timeouts m_timeouts;
};
