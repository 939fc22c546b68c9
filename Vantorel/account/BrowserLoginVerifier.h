#pragma once

#include <functional>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "account/AccountServiceSettings.h"
#include "account/WebLoginProof.h"
#include "account/WebMembershipRecords.h"
#include "platform/CancellationToken.h"

class WebMembershipBilling;

// The verification in the user's own browser, for one flow: the service starts a flow, the
// program opens its page in the default browser and polls the flow's status until the service
// reports it verified. Opening the browser proves nothing by itself (the desktop may accept
// the request and show nothing), so only the service's "verified" counts.
//
// Polling: a wait before the first status request and between "pending" replies; after 1, 2
// and 3 retryable failures in a row, 2, 4 and 8 extra waits; a fourth ends the flow. At most
// 150 status requests, never past the flow's deadline.
class BrowserLoginVerifier {
public:
    using OpenBrowser = std::function<bool(const QUrl&)>;
    // One wait between polls; throws TaskCancelled when `token` is cancelled.
    using Delay = std::function<QCoro::Task<>(CancellationToken token)>;
    using Clock = std::function<QDateTime()>;

    static constexpr qsizetype kIdentifierBodyLength = 43;
    static constexpr qint64 kMaxLifetimeSeconds = 300;
    static constexpr qsizetype kMaxBrowserURLBytes = 2048;
    static constexpr int kMaxStatusRequests = 150;
    static constexpr int kMaxFailuresInARow = 3;
    static constexpr double kPollWaitSeconds = 2;

    BrowserLoginVerifier(WebMembershipBilling& billing, AccountServiceSettings settings, OpenBrowser openBrowser,
        Delay delay, Clock now);

    // The window's wait: 2 seconds.
    static Delay standardDelay();

    // The proof of a verified flow. Throws TaskCancelled, WebMembershipError with one of this
    // flow's texts, BrowserLoginPollingError after four failed polls in a row, or whatever the
    // client throws otherwise. Called once per verifier.
    QCoro::Task<WebLoginProof> verify(QString email, CancellationToken token);

    // The page to open for a flow; throws the invalid-address WebMembershipError.
    QUrl validatedURL(const BrowserLoginChallenge& challenge) const;

private:
    WebMembershipBilling& m_billing;
    AccountServiceSettings m_settings;
    OpenBrowser m_openBrowser;
    Delay m_delay;
    Clock m_now;
};
