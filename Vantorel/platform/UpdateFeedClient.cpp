/*
 * Runs one HTTP GET per call as a coroutine and reports transfer problems as a Failure. fetch() is
 * stream() with a sink that gathers the chunks. In stream() the reply's signals, the timer and the
 * cancellation token all go through one local fail(), which records the first reason and aborts
 * the reply. The coroutine waits for the finish, detaches these callbacks, drains the rest of the
 * body and only then throws or returns. A sink may therefore have received part of the body before
 * a failure.
 */
#include "platform/UpdateFeedClient.h"

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace {

const QStringList kLoopbackHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};

}  // namespace

const char* UpdateFeedClient::Failure::what() const noexcept
{
    switch (m_kind) {
    case Kind::insecureAddress:
        return "the address is not HTTPS";
    case Kind::network:
        return "the transfer failed";
    case Kind::redirected:
        return "the server answered with a redirect";
    case Kind::httpStatus:
        return "the server answered with an error status";
    case Kind::tooLarge:
        return "the answer is larger than allowed";
    case Kind::timedOut:
        return "the transfer took too long";
    case Kind::cancelled:
        return "the transfer was cancelled";
    case Kind::rejected:
        return "the answer was refused";
    }
    return "update transfer failure";
}

UpdateFeedClient::UpdateFeedClient(bool allowLoopbackHTTP)
    : m_allowLoopbackHTTP(allowLoopbackHTTP)
    , m_network(new QNetworkAccessManager)
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UpdateFeedClient::~UpdateFeedClient()
{
    // A transfer still running holds the manager through its reply; it ends with it.
    m_network->deleteLater();
}

bool UpdateFeedClient::isAllowedAddress(const QUrl& url, bool allowLoopbackHTTP)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    // The host must equal a list entry as text, on any port; no name is resolved here.
    return allowLoopbackHTTP && url.scheme() == u"http" && kLoopbackHosts.contains(url.host().toLower());
}

// The sink shares ownership of the buffer. An exception from stream() passes through co_await, so
// a partial body is never returned.
QCoro::Task<QByteArray> UpdateFeedClient::fetch(QUrl url, qsizetype maxBytes, CancellationToken token)
{
    auto body = std::make_shared<QByteArray>();
    const Sink collect = [body](const QByteArray& chunk) {
        body->append(chunk);
        return true;
    };
    QCoro::Task<> transfer = stream(url, maxBytes, kFeedTimeout, collect, token);
    co_await transfer;
    co_return *body;
}

// Parameters are taken by value so that they live in the coroutine's frame while it is suspended;
// a reference could dangle by then.
QCoro::Task<> UpdateFeedClient::stream(
    QUrl url, qint64 maxBytes, std::chrono::milliseconds timeout, Sink sink, CancellationToken token)
{
    if (!isAllowedAddress(url, m_allowLoopbackHTTP))
        throw Failure(Failure::Kind::insecureAddress);
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Compressed answers could grow past the limit after it was checked.
    request.setRawHeader("Accept-Encoding", "identity");
    const QPointer<QNetworkReply> reply = m_network->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
        if (r)
            r->deleteLater();
    });

    std::optional<Failure::Kind> failure;
    qint64 received = 0;
    const auto fail = [&](Failure::Kind kind) {
        // The first reason is kept, and it is set before abort(), which itself makes the reply
        // finish with an error: a timeout is thus reported as timedOut, not as network.
        if (!failure)
            failure = kind;
        if (reply && reply->isRunning())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A status of 0 means that none is known yet; that case is left to the check after the
        // transfer.
        if (status >= 300 && status < 400)
            fail(Failure::Kind::redirected);
        else if (status != 0 && status != 200)
            fail(Failure::Kind::httpStatus);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Refuses an announced excess before the body arrives; the running count in readyRead
        // covers answers that announce no length.
        if (length.isValid() && length.toLongLong() > maxBytes)
            fail(Failure::Kind::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
        // Nothing reaches the sink here once a failure is set, such as the body of an error page.
        if (failure)
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > maxBytes) {
            fail(Failure::Kind::tooLarge);
            return;
        }
        if (!sink(chunk))
            fail(Failure::Kind::rejected);
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&] { fail(Failure::Kind::timedOut); });
    timer.start(timeout);
    const QMetaObject::Connection cancelled = token.onCancel(reply, [&] { fail(Failure::Kind::cancelled); });

    // A reply that has already finished would not emit finished again, and the wait would not end.
    if (reply->isRunning()) {
        auto finished = qCoro(reply.data(), &QNetworkReply::finished);
        co_await finished;
    }
    // The callbacks capture locals of this coroutine by reference, so they are detached before
    // those locals go. Disconnecting the reply's own signals covers neither the token's connection
    // nor the timer, hence three steps.
    QObject::disconnect(cancelled);
    if (reply)
        reply->disconnect();
    timer.stop();
    if (!reply)
        throw Failure(Failure::Kind::cancelled);
    if (!failure) {
        // The last bytes may arrive with the finish.
        const QByteArray rest = reply->readAll();
        received += rest.size();
        if (received > maxBytes)
            failure = Failure::Kind::tooLarge;
        else if (!rest.isEmpty() && !sink(rest))
            failure = Failure::Kind::rejected;
    }
    if (!failure && reply->error() != QNetworkReply::NoError)
        failure = Failure::Kind::network;
    if (!failure) {
        // Here a missing status is a failure as well. Only 200 passes, so even 204 or 206 gives
        // httpStatus.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            failure = Failure::Kind::redirected;
        else if (status != 200)
            failure = Failure::Kind::httpStatus;
    }
    if (failure)
        throw Failure(*failure, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}
