/*
 * Sends requests over a network access made on demand and turns each outcome into a reply or an
 * exception. Inside send, the reply's signal, the deadline timer and the cancel callback write to
 * one shared Transfer and abort the reply. The code after the wait then reads the flags in order:
 * cancellation, size cap, time-out, network error. Exchanges may overlap; they are counted, and
 * the idle timer drops the network access only when none is left.
 */
#include "account/MembershipSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "platform/StatelessNetwork.h"

namespace {

// The flags record why send aborted a reply, since Qt reports an abort as OperationCanceledError
// whatever the reason.
struct Transfer {
    QByteArray body;
    bool capped = false;
    bool timedOut = false;
    bool cancelled = false;
};

// Disconnects first because abort() can emit signals, which must not reach the callbacks during
// teardown. Deletion is deferred because the coroutine may be running inside the reply's own
// finished signal.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};

// Takes what has arrived, never more than the limit; true when the limit is reached.
bool drain(QNetworkReply* reply, Transfer& transfer, qint64 limit)
{
    // With a limit of 128,000 and 127,000 bytes held, at most 1,000 more are read.
    const qint64 room = limit - transfer.body.size();
    if (room > 0 && reply->isOpen())
        transfer.body.append(reply->read(room));
    return transfer.body.size() >= limit;
}

MembershipTransportError transportError(QNetworkReply::NetworkError error)
{
    using Kind = MembershipTransportError::Kind;
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // the idle time-out aborts this way
        return {Kind::timedOut, "the account service did not answer in time"};
    case QNetworkReply::RemoteHostClosedError:
        return {Kind::connectionLost, "the connection to the account service was lost"};
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return {Kind::cannotConnectToHost, "the account service could not be reached"};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {Kind::notConnectedToInternet, "no network connection"};
    default:
        return {Kind::other, "the account service exchange failed"};
    }
}

// Errors below the HTTP layer; a reply that carries one is no answer of the service, even
// when some of it arrived.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors below ContentAccessDenied and HTTP errors from there
    // on, so a 404 is not a failure here and reaches the client with its status.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

MembershipSession::MembershipSession()
    : MembershipSession(Limits {})
{ }

MembershipSession::MembershipSession(Limits limits)
    : m_limits(limits)
{
    m_idle.setSingleShot(true);
    QObject::connect(&m_idle, &QTimer::timeout, &m_idle, [this] {
        if (m_exchanges == 0)
            m_network.reset();
    });
}

QNetworkAccessManager& MembershipSession::network()
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        StatelessNetwork::prepare(*m_network);
    }
    return *m_network;
}

void MembershipSession::exchangeEnded()
{
    // With two exchanges under way, the first to end takes the count from 2 to 1 and starts
    // nothing; the second starts the timer.
    if (--m_exchanges == 0)
        m_idle.start(m_limits.idleRelease);
}

// Defined here because unique_ptr needs the complete QNetworkAccessManager to delete it.
MembershipSession::~MembershipSession() = default;

MembershipTransport MembershipSession::makeTransport()
{
    return makeTransport(Limits {});
}

MembershipTransport MembershipSession::makeTransport(Limits limits)
{
    // Copies of the returned function share this session. A running send uses the session without
    // owning it, so a copy must outlive the exchange.
    auto session = std::make_shared<MembershipSession>(limits);
    return [session](MembershipRequest request, CancellationToken token) {
        return session->send(std::move(request), std::move(token));
    };
}

QCoro::Task<MembershipReply> MembershipSession::send(MembershipRequest request, CancellationToken token)
{
    // Thrown before anything is counted or created, so a cancelled call leaves the session as it
    // was.
    token.throwIfCancelled();
    QNetworkRequest networkRequest(request.url);
    StatelessNetwork::prepare(networkRequest);
    networkRequest.setTransferTimeout(int(m_limits.idleTimeout.count()));
    for (const auto& [name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);

    // Counted until the reply is gone (declared before it, so it ends after it), whichever way
    // the exchange ends: the network access is never let go under a reply.
    ++m_exchanges;
    m_idle.stop();
    const std::unique_ptr<MembershipSession, void (*)(MembershipSession*)> exchange(
        this, [](MembershipSession* session) { session->exchangeEnded(); });
    QNetworkAccessManager& network = this->network();
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.method == "POST" ? network.post(networkRequest, request.body) : network.get(networkRequest));
    QNetworkReply* const raw = reply.get();
    auto transfer = std::make_shared<Transfer>();
    const qint64 limit = m_limits.maxBodyBytes;

    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, transfer, limit] {
        if (!transfer->capped && drain(raw, *transfer, limit)) {
            transfer->capped = true;
            raw->abort();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, transfer] {
        // Set before abort(), which can emit finished and resume send at once; send must already
        // see the flag.
        transfer->timedOut = true;
        raw->abort();
    });
    deadline.start(m_limits.totalTimeout);
    token.onCancel(raw, [raw, transfer] {
        transfer->cancelled = true;
        raw->abort();
    });

    // A finished reply does not emit the signal again, so waiting for it would never end.
    if (!raw->isFinished()) {
        auto finished = qCoro(raw, &QNetworkReply::finished);
        co_await finished;
    }
    deadline.stop();
    if (transfer->cancelled || token.isCancelled())
        throw TaskCancelled();
    // Takes bytes that arrived after the last readyRead; they too can reach the limit.
    if (!transfer->capped)
        transfer->capped = drain(raw, *transfer, limit);

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the network error: the cap's own abort would otherwise be reported as a
    // time-out.
    if (transfer->capped)
        co_return MembershipReply {status.isValid(), status.toInt(), transfer->body};
    if (transfer->timedOut)
        throw MembershipTransportError(MembershipTransportError::Kind::timedOut, "the exchange took too long");
    if (isTransferFailure(raw->error()))
        throw transportError(raw->error());
    if (!status.isValid())
        co_return MembershipReply {false, 0, transfer->body};
    co_return MembershipReply {true, status.toInt(), transfer->body};
}
