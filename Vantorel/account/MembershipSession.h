#pragma once

#include <chrono>
#include <memory>

#include <QTimer>

#include "account/MembershipTransport.h"

class QNetworkAccessManager;

// The account client's own HTTP session, its default transport: no cache, a cookie jar that
// keeps nothing, redirects never followed (a 3xx reply comes back as it is, so a bearer token
// never follows it elsewhere). The body is read as it arrives and the transfer is aborted as
// soon as `maxBodyBytes` have come, so an oversized reply costs no more than the limit.
//
// The account service is talked to in short bursts (the sign-in window's few requests) and
// then not for hours: once no exchange has been under way for `idleRelease`, the session lets
// its network access go (its connections, their TLS state and the network thread Qt keeps for
// it) and makes a new one for the next request.
class MembershipSession {
public:
    struct Limits {
        // No byte for this long ends the transfer as timed out.
        std::chrono::milliseconds idleTimeout {25'000};
        // The whole exchange may take no longer than this.
        std::chrono::milliseconds totalTimeout {30'000};
        qint64 maxBodyBytes = 128'000;
        // How long the network access is kept after the last exchange ended.
        std::chrono::milliseconds idleRelease {30'000};
    };

    MembershipSession();
    explicit MembershipSession(Limits limits);
    ~MembershipSession();
    MembershipSession(const MembershipSession&) = delete;
    MembershipSession& operator=(const MembershipSession&) = delete;

    // Main thread only. Throws MembershipTransportError or TaskCancelled.
    QCoro::Task<MembershipReply> send(MembershipRequest request, CancellationToken token);

    // A transport over a session of its own, kept alive by the returned function.
    static MembershipTransport makeTransport();
    static MembershipTransport makeTransport(Limits limits);

    // Whether the session holds its network access now (between an exchange and the end of
    // the idle time after it). For the tests.
    bool holdsNetwork() const { return m_network != nullptr; }

private:
    QNetworkAccessManager& network();
    void exchangeEnded();

    std::unique_ptr<QNetworkAccessManager> m_network;
    Limits m_limits;
    int m_exchanges = 0;
    QTimer m_idle;
};
