#pragma once

#include <chrono>
#include <memory>

#include "account/MembershipTransport.h"

class QNetworkAccessManager;

// The account client's own HTTP session, its default transport: no cache, a cookie jar that
// keeps nothing, redirects never followed (a 3xx reply comes back as it is, so a bearer token
// never follows it elsewhere). The body is read as it arrives and the transfer is aborted as
// soon as `maxBodyBytes` have come, so an oversized reply costs no more than the limit.
class MembershipSession {
public:
    struct Limits {
        // No byte for this long ends the transfer as timed out.
        std::chrono::milliseconds idleTimeout {25'000};
        // The whole exchange may take no longer than this.
        std::chrono::milliseconds totalTimeout {30'000};
        qint64 maxBodyBytes = 128'000;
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

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    Limits m_limits;
};
