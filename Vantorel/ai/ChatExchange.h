#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "ai/AIStreamDecoder.h"
#include "platform/CancellationToken.h"

class QNetworkAccessManager;
class QNetworkReply;

// One POST to a Chat Completions endpoint and the reading of its reply as it arrives: a
// server-sent-event stream is cut into lines for the stream decoder, with throttled progress;
// any other 2xx reply is collected whole; a non-2xx reply's start is read for the error
// mapping. Limits are enforced while reading, and the idle and total time limits and the
// caller's cancellation abort the transfer. Lives on the thread of its network manager.
class ChatExchange : public QObject {
    Q_OBJECT
public:
    using ProgressHandler = std::function<void(const AIProgress&)>;

    // A streamed answer's own text (UTF-8 bytes) may be this long; what else a stream carries
    // (the model's reasoning, event envelopes, keep-alive comments) counts only against the
    // larger limit on every byte received, which keeps memory bounded. A whole reply may be
    // this long in all.
    static constexpr qint64 kReplyByteLimit = 8000000;
    static constexpr qint64 kReceivedByteLimit = 64 * 1024 * 1024;
    static constexpr qsizetype kErrorBodyByteLimit = 65536;
    static constexpr std::chrono::milliseconds kProgressSpacing {80};

    struct Timeouts {
        std::chrono::milliseconds idle {45000};  // longest wait for more data
        std::chrono::milliseconds total {90000};  // longest time for the whole exchange
    };

    struct Setup {
        QNetworkAccessManager* network = nullptr;
        QNetworkRequest request;
        QByteArray body;
        bool hosted = false;
        QString configuredModel;
        // The request carried an image, so an error reply may be a refusal of it.
        bool imageAttached = false;
        ProgressHandler progress;
        CancellationToken token;
        Timeouts timeouts;
    };

    // A 2xx reply that was not a stream, to be parsed by the caller.
    struct WholeReply {
        QByteArray body;
        qint64 status = 0;
    };
    using Outcome = std::variant<std::monostate, AIResponse, WholeReply, std::exception_ptr>;

    explicit ChatExchange(Setup setup, QObject* parent = nullptr);
    ~ChatExchange() override;

    void start();
    bool isFinished() const { return m_concluded; }
    // The outcome once finished (the exception of a failure, TaskCancelled included).
    Outcome takeOutcome();

signals:
    // Emitted once, from the event loop, after the outcome is set.
    void finished();

private:
    enum class Phase { awaitingHeaders, errorBody, stream, wholeBody };

    void pump();
    void readErrorBody();
    bool readSuccessBody();  // false once the exchange concluded
    bool processStreamBytes(const char* data, qsizetype size);  // false once concluded or done
    bool handleLine();
    void deliver(const AIProgress& event);
    void endOfReading();
    void failWithTransportError();
    [[noreturn]] static void throwAnswerTooLarge();
    void conclude(Outcome outcome);
    template <typename Error>
    void fail(const Error& error)
    {
        conclude(std::make_exception_ptr(error));
    }
    void restartIdleTimer();

    Setup m_setup;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    QMetaObject::Connection m_cancelConnection;
    Phase m_phase = Phase::awaitingHeaders;
    qint64 m_status = 0;
    bool m_pumping = false;
    bool m_concluded = false;
    bool m_timedOut = false;
    Outcome m_outcome;

    // Reading state.
    QByteArray m_lineBuffer;
    QByteArray m_bodyBuffer;
    QByteArray m_errorBody;
    qint64 m_received = 0;
    std::optional<QElapsedTimer> m_lastDelivery;  // absent: long ago
    bool m_answerDelivered = false;
    AIStreamDecoder m_decoder;
};
