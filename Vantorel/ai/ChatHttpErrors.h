#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

// The texts of HTTP statuses and transport failures of a Chat Completions exchange.
namespace ChatHttpErrors {

// Returns for 200–299; otherwise throws AIError: the hosted service's message for the body
// and status, or, for the other providers, the status table's text (the body is not read).
void httpStatusError(qint64 status, const QByteArray& body, bool hosted);

// How a transfer ended when it did not deliver a reply.
enum class TransportFailure {
    timedOut,  // no data within the idle limit, or the whole exchange over its limit
    interrupted,  // aborted from outside the caller
    other,  // no connection, connection lost, host not found, failed TLS, …
    incomplete,  // the reply had begun and ended before its end (short of its length)
    notUnderstood,  // the reply's bytes could not be decoded (a failed decompression)
};

// `replyBegun`: the status and header fields had arrived, so a closed connection cut a reply
// short rather than failing to reach the service.
TransportFailure classify(QNetworkReply::NetworkError error, bool replyBegun = false);
// The user-facing text of a transport failure (looked up).
QString transportFailureMessage(TransportFailure failure);

}  // namespace ChatHttpErrors

using ChatHttpErrors::httpStatusError;
