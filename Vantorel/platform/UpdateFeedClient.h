#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"

class QNetworkAccessManager;

// Fetches the update feed and downloads releases. Only HTTPS is spoken (plain HTTP only to the
// loopback host, and only when the caller allows it for a test feed); redirects are not
// followed; every transfer has a byte limit and a time limit. Main thread only.
class UpdateFeedClient {
public:
    class Failure : public std::exception {
    public:
        enum class Kind { insecureAddress, network, redirected, httpStatus, tooLarge, timedOut, cancelled, rejected };
        explicit Failure(Kind kind, int httpStatus = 0)
            : m_kind(kind)
            , m_httpStatus(httpStatus)
        { }
        Kind kind() const { return m_kind; }
        int httpStatus() const { return m_httpStatus; }
        const char* what() const noexcept override;

    private:
        Kind m_kind;
        int m_httpStatus;
    };

    // Receives the body piece by piece; answering false ends the transfer (`rejected`).
    using Sink = std::function<bool(const QByteArray& chunk)>;

    static constexpr std::chrono::seconds kFeedTimeout {30};

    explicit UpdateFeedClient(bool allowLoopbackHTTP = false);
    ~UpdateFeedClient();

    // HTTPS, or HTTP to 127.0.0.1, ::1 or localhost when allowed.
    static bool isAllowedAddress(const QUrl& url, bool allowLoopbackHTTP);

    // The whole body, at most `maxBytes`.
    QCoro::Task<QByteArray> fetch(QUrl url, qsizetype maxBytes, CancellationToken token = {});
    // Streams the body to `sink`, at most `maxBytes`; `timeout` bounds the whole transfer.
    QCoro::Task<> stream(
        QUrl url, qint64 maxBytes, std::chrono::milliseconds timeout, Sink sink, CancellationToken token = {});

private:
    bool m_allowLoopbackHTTP;
    QNetworkAccessManager* m_network;
};
