#include "ai/ChatHttpErrors.h"

#include "ai/AIError.h"
#include "ai/HostedServiceErrors.h"
#include "ai/HostedSessionRejected.h"

namespace {

constexpr qint64 kUnauthorizedStatus = 401;

}  // namespace

namespace ChatHttpErrors {

void httpStatusError(qint64 status, const QByteArray& body, bool hosted)
{
    if (status >= 200 && status <= 299)
        return;
    // A refused session token would be refused again: the user signs in afresh.
    if (hosted && status == kUnauthorizedStatus)
        throw HostedSessionRejected();
    if (hosted)
        throw AIError(hostedErrorMessage(body, status));
    if (status == 401 || status == 403)
        throw AIError::localized(QStringLiteral("AI 服务暂时无法授权访问（%d）。请稍后重试。"), {status});
    if (status == 402)
        throw AIError::localized(QStringLiteral("AI 服务暂时不可用（402）。请稍后重试。"));
    if (status == 429)
        throw AIError::localized(QStringLiteral("AI 服务当前繁忙（429）。请稍后重试。"));
    if (status >= 300 && status <= 399)
        throw AIError::localized(QStringLiteral("AI 服务连接异常，请稍后重试。"));
    throw AIError::localized(QStringLiteral("AI 请求失败（HTTP %d）。请稍后重试。"), {status});
}

TransportFailure classify(QNetworkReply::NetworkError error, bool replyBegun)
{
    if (replyBegun) {
        // Qt reports a body that ends short of its length, or a chunked body that stops, as a
        // closed connection, and a body it cannot decompress as a protocol failure.
        if (error == QNetworkReply::RemoteHostClosedError)
            return TransportFailure::incomplete;
        if (error == QNetworkReply::ProtocolFailure || error == QNetworkReply::UnknownContentError)
            return TransportFailure::notUnderstood;
    }
    switch (error) {
    case QNetworkReply::TimeoutError:
        return TransportFailure::timedOut;
    case QNetworkReply::OperationCanceledError:
        return TransportFailure::interrupted;
    default:
        return TransportFailure::other;
    }
}

QString transportFailureMessage(TransportFailure failure)
{
    switch (failure) {
    case TransportFailure::timedOut:
        return localizedText(QStringLiteral("等待 AI 响应超时。请稍后重试。"));
    case TransportFailure::interrupted:
        return localizedText(QStringLiteral("连接已中断，请重试。"));
    case TransportFailure::incomplete:
        return localizedText(QStringLiteral("模型响应不完整，请重试。"));
    case TransportFailure::notUnderstood:
        return localizedText(QStringLiteral("无法解读模型的响应，请重试。"));
    case TransportFailure::other:
        break;
    }
    return localizedText(QStringLiteral("AI 服务连接异常，请稍后重试。"));
}

}  // namespace ChatHttpErrors
