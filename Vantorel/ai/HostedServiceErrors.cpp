/*
 * Turns an error reply of the hosted service into text for the user and recognizes failures that
 * ask for a sign-in. The body is parsed for a code, the code is looked up in a fixed table, and
 * the status decides only when no row matches. Sign-in failures are found by comparing message
 * text, so whatever raises one has to take its text from the same function that the check uses.
 */
#include "ai/HostedServiceErrors.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "ai/AIError.h"
#include "shell/LocalizedText.h"

namespace HostedServiceErrors {

namespace {

struct CodeRow {
    const char* code;
    const char* message;
};

const CodeRow kCodeRows[] = {
    {"daily_limit", "今日请求次数已用完，将于下一个 UTC 00:00 重置。"},
    {"concurrency_limit", "当前已有请求正在处理，请等待请求结束后重试。"},
    {"context_too_large", "截图与对话内容过长，请缩小选区或新建截图会话后重试。"},
    {"body_too_large", "截图及对话超出上传大小限制，请缩小截图区域后重试。"},
    {"unsupported_image_input", "AI 服务暂不支持图片输入，请尝试选取文字区域。"},
    {"upstream_timeout", "等待 AI 响应超时。请稍后重试。"},
    {"upstream_first_content_timeout", "等待 AI 响应超时。请稍后重试。"},
    {"upstream_idle_timeout", "等待 AI 响应超时。请稍后重试。"},
    {"upstream_rate_limited", "AI 服务当前繁忙，请稍后重试。"},
    {"upstream_stream_error", "回答中途断开，已显示的内容仍会保留，请重试。"},
    {"upstream_incomplete", "回答中途断开，已显示的内容仍会保留，请重试。"},
    {"upstream_stream_incomplete", "回答中途断开，已显示的内容仍会保留，请重试。"},
    {"service_unavailable", "AI 服务暂时不可用，请稍后重试。"},
    {"service_paused", "AI 服务暂时不可用，请稍后重试。"},
    {"provider_unconfigured", "AI 服务暂时不可用，请稍后重试。"},
    {"provider_routing_unconfigured", "AI 服务暂时不可用，请稍后重试。"},
    {"provider_routing_invalid", "AI 服务暂时不可用，请稍后重试。"},
    {"provider_region_unconfigured", "AI 服务暂时不可用，请稍后重试。"},
};

constexpr qint64 kTooManyRequestsStatus = 429;
const char* const kBusyText = "AI 服务当前繁忙，请稍后重试。";
const char* const kUnavailableText = "AI 服务暂时无法完成请求，请稍后重试。";
const char* const kSignInText = "请先登录账户，再使用 AI 服务。截图、贴图和本机文字识别仍可正常使用。";

}  // namespace

QString errorCode(const QByteArray& body)
{
    // Malformed JSON gives a null document, which is no object, so a broken or empty body ends
    // here with an empty code.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {};
    const QJsonValue error = document.object().value(u"error");
    if (!error.isObject())
        return {};
    const QJsonValue code = error.toObject().value(u"code");
    // A code that is a number or null counts as no code.
    return code.isString() ? code.toString() : QString();
}

QString hostedErrorMessage(const QByteArray& body, qint64 status)
{
    const QString code = errorCode(body);
    if (!code.isEmpty()) {
        // The code wins over the status: "daily_limit" with status 429 gives the daily limit text,
        // while an unlisted code with 429 falls through to the busy text.
        for (const CodeRow& row : kCodeRows) {
            if (code == QLatin1String(row.code))
                return localizedText(QString::fromUtf8(row.message));
        }
    }
    return localizedText(QString::fromUtf8(status == kTooManyRequestsStatus ? kBusyText : kUnavailableText));
}

QString signInRequiredMessage()
{
    return localizedText(QString::fromUtf8(kSignInText));
}

bool requiresSignIn(const std::exception_ptr& failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered first.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const AIError& error) {
        // HostedSessionRejected is caught here too, as it derives from AIError and carries this
        // same text.
        return error.message() == signInRequiredMessage();
    } catch (...) {
        // Any other failure is shown as it is.
    }
    return false;
}

}  // namespace HostedServiceErrors
