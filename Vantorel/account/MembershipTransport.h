#pragma once

#include <functional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "platform/CancellationToken.h"

// One HTTP exchange with the account service, as the client builds it.
struct MembershipRequest {
    QUrl url;
    QByteArray method;  // "GET" or "POST"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;  // sent only with POST
};

// What came back. `body` holds at most what arrived before the transport stopped reading: a
// transport that stops at a size limit returns the bytes it has, so the client sees a body
// at or over its limit.
struct MembershipReply {
    bool isHTTP = true;
    int status = 0;
    QByteArray body;
};

// A failed transfer, by the kinds the client tells apart. (Cancellation is TaskCancelled.)
class MembershipTransportError : public std::runtime_error {
public:
    enum class Kind { timedOut, connectionLost, cannotConnectToHost, notConnectedToInternet, other };
    MembershipTransportError(Kind kind, const char* what)
        : std::runtime_error(what)
        , m_kind(kind)
    { }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The only way out to the network. Throws MembershipTransportError or TaskCancelled.
using MembershipTransport = std::function<QCoro::Task<MembershipReply>(MembershipRequest, CancellationToken)>;
