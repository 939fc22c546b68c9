#include "ai/ChatExchange.h"

#include <cstring>
#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include "ai/AIError.h"
#include "ai/ChatHttpErrors.h"
#include "ai/ChatWireFormat.h"
#include "ai/UnsupportedImageInput.h"

namespace {

constexpr qint64 kReadChunkBytes = 64 * 1024;

// Decodes one complete line; invalid sequences become U+FFFD.
QString decodeLine(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

// Errors a reply reports on its own behalf (a lost connection, a time-out, TLS, a proxy), as
// opposed to the ones Qt derives from an HTTP status.
bool isTransferError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError
        && (error < 200 || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure);
}

}  // namespace

ChatExchange::ChatExchange(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_decoder(m_setup.hosted, m_setup.configuredModel)
{
    // Coarse timers may fire 5 % early; a time limit should not.
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    m_totalTimer.setSingleShot(true);
    m_totalTimer.setTimerType(Qt::PreciseTimer);
    const auto timeOut = [this] {
        m_timedOut = true;
        failWithTransportError();
    };
    connect(&m_idleTimer, &QTimer::timeout, this, timeOut);
    connect(&m_totalTimer, &QTimer::timeout, this, timeOut);
}

ChatExchange::~ChatExchange()
{
    QObject::disconnect(m_cancelConnection);
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
    }
}

void ChatExchange::start()
{
    m_reply = m_setup.network->post(m_setup.request, m_setup.body);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        restartIdleTimer();
        pump();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        restartIdleTimer();
        pump();
        // The idle limit is the server's silence: reading a large batch on a busy machine may
        // take longer than the limit itself, and that time is not the server's.
        restartIdleTimer();
    });
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0)
            restartIdleTimer();
    });
    connect(m_reply, &QNetworkReply::finished, this, &ChatExchange::pump);
    m_cancelConnection = m_setup.token.onCancel(this, [this] { fail(TaskCancelled()); });
    m_idleTimer.start(m_setup.timeouts.idle);
    m_totalTimer.start(m_setup.timeouts.total);
}

ChatExchange::Outcome ChatExchange::takeOutcome()
{
    return std::exchange(m_outcome, std::monostate());
}

void ChatExchange::restartIdleTimer()
{
    if (!m_concluded)
        m_idleTimer.start(m_setup.timeouts.idle);
}

void ChatExchange::conclude(Outcome outcome)
{
    if (m_concluded)
        return;
    m_concluded = true;
    m_outcome = std::move(outcome);
    m_idleTimer.stop();
    m_totalTimer.stop();
    QObject::disconnect(m_cancelConnection);
    // Closes a stream that the server keeps open after its end, and any transfer cut short.
    if (m_reply) {
        m_reply->disconnect(this);
        // The rest of a 4xx/5xx reply is dropped by deleting it: aborting it would report a
        // second error for it inside Qt.
        if (!m_reply->isFinished() && m_phase != Phase::errorBody)
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // The waiting coroutine resumes from the event loop, never inside a reply's signal.
    QMetaObject::invokeMethod(this, &ChatExchange::finished, Qt::QueuedConnection);
}

void ChatExchange::failWithTransportError()
{
    if (m_setup.token.isCancelled()) {
        fail(TaskCancelled());
        return;
    }
    ChatHttpErrors::TransportFailure failure = ChatHttpErrors::TransportFailure::other;
    if (m_timedOut)
        failure = ChatHttpErrors::TransportFailure::timedOut;
    else if (m_reply)
        failure = ChatHttpErrors::classify(m_reply->error(), m_phase != Phase::awaitingHeaders);
    fail(AIError(ChatHttpErrors::transportFailureMessage(failure)));
}

void ChatExchange::pump()
{
    // A progress callback may spin a nested event loop; the outer call keeps reading.
    if (m_pumping || m_concluded)
        return;
    m_pumping = true;
    try {
        while (!m_concluded) {
            if (m_setup.token.isCancelled()) {
                fail(TaskCancelled());
                break;
            }
            if (m_phase == Phase::awaitingHeaders) {
                const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                const qint64 code = status.isValid() ? status.toLongLong() : 0;
                if (code >= 100 && code <= 199 && !m_reply->isFinished()) {
                    break;  // an interim reply (103 Early Hints, …): the real one follows
                }
                if (status.isValid()) {
                    m_status = code;
                    if (m_status < 200 || m_status > 299) {
                        m_phase = Phase::errorBody;
                    } else {
                        const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
                        m_phase = type.toLower().contains(QStringLiteral("text/event-stream")) ? Phase::stream
                                                                                               : Phase::wholeBody;
                    }
                } else if (m_reply->isFinished()) {
                    if (isTransferError(m_reply->error()))
                        failWithTransportError();
                    else
                        fail(AIError::localized(QStringLiteral("模型服务没有返回有效的 HTTP 响应。")));
                    break;
                } else {
                    break;  // wait for the header fields
                }
            }
            if (m_phase == Phase::errorBody) {
                readErrorBody();
                break;
            }
            if (!readSuccessBody())
                break;
            if (m_reply->bytesAvailable() > 0)
                continue;
            if (!m_reply->isFinished())
                break;
            if (m_reply->error() != QNetworkReply::NoError) {
                failWithTransportError();
                break;
            }
            endOfReading();
        }
    } catch (...) {
        conclude(std::current_exception());
    }
    m_pumping = false;
}

void ChatExchange::readErrorBody()
{
    while (m_errorBody.size() < kErrorBodyByteLimit && m_reply->bytesAvailable() > 0)
        m_errorBody.append(m_reply->read(kErrorBodyByteLimit - m_errorBody.size()));
    if (m_errorBody.size() < kErrorBodyByteLimit && !m_reply->isFinished())
        return;  // more of the body may come
    if (m_errorBody.size() < kErrorBodyByteLimit && isTransferError(m_reply->error())) {
        failWithTransportError();
        return;
    }
    if (m_setup.imageAttached && ChatWireFormat::isImageInputRejection(m_status, m_errorBody)) {
        fail(UnsupportedImageInput());
        return;
    }
    httpStatusError(m_status, m_errorBody, m_setup.hosted);
    // Unreachable for a status outside 200–299; kept so that the exchange always ends.
    fail(AIError(ChatHttpErrors::transportFailureMessage(ChatHttpErrors::TransportFailure::other)));
}

bool ChatExchange::readSuccessBody()
{
    while (!m_concluded && m_reply && m_reply->bytesAvailable() > 0) {
        if (m_setup.token.isCancelled()) {
            fail(TaskCancelled());
            return false;
        }
        const QByteArray chunk = m_reply->read(kReadChunkBytes);
        if (chunk.isEmpty())
            break;
        // A whole reply is nearly all answer, and its parser takes no more than the answer's
        // limit; a stream is bounded by its answer text (handleLine) and by everything received.
        const bool whole = m_phase == Phase::wholeBody;
        const qint64 room = (whole ? kReplyByteLimit : kReceivedByteLimit) - m_received;
        const qsizetype usable = static_cast<qsizetype>(qMin<qint64>(chunk.size(), room));
        if (whole) {
            m_bodyBuffer.append(chunk.constData(), usable);
            m_received += usable;
        } else if (!processStreamBytes(chunk.constData(), usable)) {
            return false;
        }
        if (usable < chunk.size()) {
            if (whole)
                throwAnswerTooLarge();
            fail(AIError::localized(QStringLiteral("模型返回的数据超出接收上限，已停止接收。请重试。")));
            return false;
        }
    }
    return !m_concluded;
}

void ChatExchange::throwAnswerTooLarge()
{
    throw AIError::localized(QStringLiteral("模型响应过大，请缩小选区后重试。"));
}

bool ChatExchange::processStreamBytes(const char* data, qsizetype size)
{
    qsizetype offset = 0;
    while (offset < size) {
        const void* found = std::memchr(data + offset, '\n', static_cast<size_t>(size - offset));
        if (!found) {
            m_lineBuffer.append(data + offset, size - offset);
            m_received += size - offset;
            return true;
        }
        const qsizetype end = static_cast<const char*>(found) - data;
        m_lineBuffer.append(data + offset, end - offset);
        // The line feed counts once its line has been handled, as each byte does.
        const bool goOn = handleLine();
        m_received += end - offset + 1;
        offset = end + 1;
        if (!goOn)
            return false;
    }
    return true;
}

bool ChatExchange::handleLine()
{
    if (m_lineBuffer.endsWith('\r'))
        m_lineBuffer.chop(1);
    const QString line = decodeLine(m_lineBuffer);
    m_lineBuffer.clear();
    const std::optional<AIProgress> event = m_decoder.consume(line);
    if (m_decoder.textBytes > kReplyByteLimit)
        throwAnswerTooLarge();
    if (event) {
        deliver(*event);
        if (m_concluded)
            return false;
        if (m_setup.token.isCancelled()) {
            fail(TaskCancelled());
            return false;
        }
    }
    if (m_decoder.done) {
        // Stop at the end marker even when the server keeps the reply open.
        endOfReading();
        return false;
    }
    return true;
}

void ChatExchange::deliver(const AIProgress& event)
{
    const bool firstAnswer = event.kind == AIProgress::Kind::answering && !m_answerDelivered;
    if (!firstAnswer && m_lastDelivery && m_lastDelivery->elapsed() < kProgressSpacing.count())
        return;  // nothing is lost: each answering event carries the whole text
    if (m_setup.progress)
        m_setup.progress(event);
    if (!m_lastDelivery)
        m_lastDelivery.emplace();
    m_lastDelivery->start();
    if (event.kind == AIProgress::Kind::answering)
        m_answerDelivered = true;
}

void ChatExchange::endOfReading()
{
    if (m_setup.token.isCancelled()) {
        fail(TaskCancelled());
        return;
    }
    if (m_phase == Phase::wholeBody) {
        conclude(WholeReply {std::exchange(m_bodyBuffer, {}), m_status});
        return;
    }
    // The last line without a line feed keeps a trailing carriage return.
    if (!m_lineBuffer.isEmpty()) {
        const QString line = decodeLine(m_lineBuffer);
        m_lineBuffer.clear();
        m_decoder.consume(line);
    }
    m_decoder.dispatchEvent();
    if (m_decoder.textBytes > kReplyByteLimit)
        throwAnswerTooLarge();
    AIResponse response = m_decoder.finish();
    if (m_setup.progress)
        m_setup.progress(AIProgress::answering(response.text));
    if (m_concluded)
        return;
    conclude(std::move(response));
}
