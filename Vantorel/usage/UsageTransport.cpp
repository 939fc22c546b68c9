/*
 * Runs one HTTP exchange as a coroutine and reduces it to a status code. Signals of the reply
 * restart an idle timer while a second timer measures the whole exchange, and either timer or the
 * token can abort the reply. An abort also leads to the finished signal, so these outcomes meet at
 * one resumption point, where flags set by the callbacks tell them apart.
 */
#include "usage/UsageTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "platform/StatelessNetwork.h"

namespace {

constexpr qint64 kDiscardChunkBytes = 16 * 1024;

void discardAvailable(QNetworkReply* reply)
{
    char sink[kDiscardChunkBytes];
    while (reply->bytesAvailable() > 0 && reply->read(sink, sizeof sink) > 0) { }
}

}  // namespace

namespace UsageTransport {

QCoro::Task<int> send(ProductUsageReporter::Request request, CancellationToken token, Limits limits)
{
    token.throwIfCancelled();
    const QUrl url = request.request.url();
    if (!url.isValid() || url.host().isEmpty())
        throw Error("The usage service has no valid address.");

    QNetworkAccessManager network;
    StatelessNetwork::prepare(network);
    QNetworkRequest networkRequest = request.request;
    StatelessNetwork::prepare(networkRequest);

    QNetworkReply* reply = network.sendCustomRequest(networkRequest, request.method, request.body);
    bool timedOut = false;
    // Coarse timers may fire 5 % early; a time limit should not.
    QTimer idleTimer;
    idleTimer.setSingleShot(true);
    idleTimer.setTimerType(Qt::PreciseTimer);
    QTimer totalTimer;
    totalTimer.setSingleShot(true);
    totalTimer.setTimerType(Qt::PreciseTimer);
    const auto timeOut = [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    };
    QObject::connect(&idleTimer, &QTimer::timeout, reply, timeOut);
    QObject::connect(&totalTimer, &QTimer::timeout, reply, timeOut);
    const auto progressed = [&idleTimer, limits] { idleTimer.start(limits.idleMs); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, progressed);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progressed](qint64 sent, qint64) {
        if (sent > 0)
            progressed();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, progressed] {
        progressed();
        discardAvailable(reply);
    });
    bool cancelled = false;
    token.onCancel(reply, [reply, &cancelled] {
        cancelled = true;
        reply->abort();
    });
    idleTimer.start(limits.idleMs);
    // Progress does not restart this one: with the default limits, bytes at 7 s move the idle
    // limit to 15 s, but the exchange still ends at 10 s.
    totalTimer.start(limits.totalMs);

    // A finished reply would not emit again, so awaiting its signal would never resume.
    if (!reply->isFinished()) {
        auto finished = qCoro(reply, &QNetworkReply::finished);
        co_await finished;
    }
    idleTimer.stop();
    totalTimer.stop();
    reply->disconnect();
    reply->deleteLater();

    // An abort gives the reply an error of its own, so the flags are read before it.
    if (cancelled)
        throw TaskCancelled();
    if (timedOut)
        throw Error("The usage service did not answer in time.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt also reports a 404 as an error; taking the status first makes it a return value.
    if (status.isValid())
        co_return status.toInt();
    if (reply->error() != QNetworkReply::NoError)
        throw Error(reply->errorString().toStdString());
    co_return 0;
}

}  // namespace UsageTransport
