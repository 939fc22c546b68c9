/*
 * Checks with one table how hostedErrorMessage turns a reply body and status into a message. A
 * known string under error.code decides; otherwise the status does, with 429 reported as busy and
 * the other statuses tried as a general failure.
 */
#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/HostedServiceErrors.h"

using AITest::text;

TEST(HostedServiceErrorsTest, MapsCodesExactlyElseTheStatus)
{
    struct Case {
        QByteArray body;
        qint64 status;
        const char* message;
    };
    // A timeout code sent with status 200 still gives the timeout message, so the code outranks
    // the status. Codes must match in case, type and place: "DAILY_LIMIT", a plain string as the
    // error and a top-level code all fall back to the status. The number 429 as a code does too,
    // and with status 500 it gives the general message, not the busy one.
    const Case cases[] = {
        {R"({"error":{"code":"upstream_idle_timeout"}})", 504, "等待 AI 响应超时。请稍后重试。"},
        {R"({"error":{"code":"upstream_first_content_timeout","message":"x"}})", 200, "等待 AI 响应超时。请稍后重试。"},
        {R"({"error":{"code":"daily_limit"}})", 429, "今日请求次数已用完，将于下一个 UTC 00:00 重置。"},
        {R"({"error":{"code":"concurrency_limit"}})", 409, "当前已有请求正在处理，请等待请求结束后重试。"},
        {R"({"error":{"code":"context_too_large"}})", 400, "截图与对话内容过长，请缩小选区或新建截图会话后重试。"},
        {R"({"error":{"code":"body_too_large"}})", 413, "截图及对话超出上传大小限制，请缩小截图区域后重试。"},
        {R"({"error":{"code":"unsupported_image_input"}})", 400, "AI 服务暂不支持图片输入，请尝试选取文字区域。"},
        {R"({"error":{"code":"upstream_rate_limited"}})", 503, "AI 服务当前繁忙，请稍后重试。"},
        {R"({"error":{"code":"upstream_stream_incomplete"}})", 502, "回答中途断开，已显示的内容仍会保留，请重试。"},
        {R"({"error":{"code":"provider_region_unconfigured"}})", 503, "AI 服务暂时不可用，请稍后重试。"},
        {R"({"error":{"code":"service_paused"}})", 503, "AI 服务暂时不可用，请稍后重试。"},
        {"<html>bad gateway</html>", 429, "AI 服务当前繁忙，请稍后重试。"},
        {"<html>bad gateway</html>", 500, "AI 服务暂时无法完成请求，请稍后重试。"},
        {R"({"error":{"code":429}})", 500, "AI 服务暂时无法完成请求，请稍后重试。"},
        {R"({"error":{"code":"DAILY_LIMIT"}})", 400, "AI 服务暂时无法完成请求，请稍后重试。"},
        {R"({"error":{"code":"something_new"}})", 429, "AI 服务当前繁忙，请稍后重试。"},
        {R"({"error":"daily_limit"})", 400, "AI 服务暂时无法完成请求，请稍后重试。"},
        {R"({"code":"daily_limit"})", 400, "AI 服务暂时无法完成请求，请稍后重试。"},
        {"", 401, "AI 服务暂时无法完成请求，请稍后重试。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostedErrorMessage(c.body, c.status), text(c.message)) << c.body.constData() << " " << c.status;
}
