#include <chrono>
#include <optional>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ChatStubServer.h"
#include "ai/AIClient.h"
#include "ai/UnsupportedImageInput.h"

using namespace std::chrono_literals;
using AITest::text;
using Response = ChatStubServer::Response;

namespace {

struct Outcome {
    std::optional<AIResponse> response;
    std::optional<QString> error;
    bool unsupportedImage = false;
    bool cancelled = false;
    QList<AIProgress> events;
    qint64 elapsedMs = 0;
};

QByteArray sse(const QString& data)
{
    return "data: " + data.toUtf8() + "\n\n";
}

QByteArray contentChunk(const QString& content)
{
    const QJsonObject chunk {{"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"content", content}}}}}}};
    return sse(QString::fromUtf8(QJsonDocument(chunk).toJson(QJsonDocument::Compact)));
}

// For the tests that move megabytes: a busy machine with the sanitizer build may take minutes,
// and only the size limits are under test there.
const AIClient::Timeouts kPatient {std::chrono::minutes(3), std::chrono::minutes(8)};

class AIClientTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        qputenv("VANTOREL_HOSTED_AI_BASE_URL", server.url().toString().toUtf8());
    }
    void TearDown() override { qunsetenv("VANTOREL_HOSTED_AI_BASE_URL"); }

    AIConfiguration custom() const
    {
        AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::custom);
        configuration.baseURL = server.url().toString();
        configuration.model = QStringLiteral("stub-model");
        configuration.language = QStringLiteral("English");
        return configuration;
    }

    AIConfiguration hosted() const
    {
        AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::hosted);
        configuration.language = QStringLiteral("English");
        return configuration;
    }

    Outcome send(const AIConfiguration& configuration, const QString& key = QStringLiteral("sk-test"),
        std::optional<QByteArray> image = std::nullopt, CancellationToken token = {},
        std::function<void(const AIProgress&)> onEvent = {})
    {
        return sendWith(client, configuration, key, image, token, onEvent);
    }

    Outcome sendWith(AIClient& client, const AIConfiguration& configuration,
        const QString& key = QStringLiteral("sk-test"), std::optional<QByteArray> image = std::nullopt,
        CancellationToken token = {}, std::function<void(const AIProgress&)> onEvent = {})
    {
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        try {
            outcome.response = AITest::waitFor(client.send(
                configuration, key, ProcessMode::explain, QStringLiteral("ocr"), image, {},
                [&](const AIProgress& event) {
                    outcome.events.append(event);
                    if (onEvent)
                        onEvent(event);
                },
                token));
        } catch (const AIError& error) {
            outcome.error = error.message();
        } catch (const UnsupportedImageInput&) {
            outcome.unsupportedImage = true;
        } catch (const TaskCancelled&) {
            outcome.cancelled = true;
        }
        outcome.elapsedMs = clock.elapsed();
        return outcome;
    }

    static QStringList answers(const QList<AIProgress>& events)
    {
        QStringList texts;
        for (const AIProgress& event : events)
            texts.append(event.kind == AIProgress::Kind::answering ? event.text : QStringLiteral("<thinking>"));
        return texts;
    }

    ChatStubServer server;
    // Limits far above what a test needs even on a loaded machine; the time-out tests use a
    // client of their own with short ones.
    AIClient client {AIClient::Timeouts {10s, 60s}};
};

}  // namespace

TEST_F(AIClientTransportTest, StreamsAnAnswerWithTheRequestAsWritten)
{
    // CR LF line ends, a comment, a character split across two network reads, an invalid byte,
    // and a final line without a line feed.
    const QByteArray ni = QString::fromUtf8("你").toUtf8();
    Response response = Response::eventStream({});
    response.chunks = {
        {": keep-alive\r\n\r\n", 0},
        {"data: {\"model\":\"served\",\"choices\":[{\"delta\":{\"content\":\"" + ni.left(1), 0},
        {ni.mid(1) + "\\u597d\"}}]}\r\n\r\n", 30},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"\xff!\"},\"finish_reason\":\"stop\"}]}", 30},
    };
    server.enqueue(response);
    const Outcome outcome = send(custom(), QStringLiteral(" sk-with spaces "));
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->text, QString::fromUtf8("你好\uFFFD!"));
    EXPECT_EQ(outcome.response->model, "served");
    ASSERT_FALSE(outcome.events.isEmpty());
    EXPECT_EQ(outcome.events.first().text, QString::fromUtf8("你好"));
    EXPECT_EQ(outcome.events.last().text, QString::fromUtf8("你好\uFFFD!"));

    ASSERT_EQ(server.requests().size(), 1);
    const ChatStubServer::Request request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer  sk-with spaces "));
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    const QByteArray id = request.header("X-Request-ID").value_or("");
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QString::fromLatin1(id))
                    .hasMatch())
        << id.constData();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), "stub-model");
    EXPECT_TRUE(body.value("stream").toBool());
}

TEST_F(AIClientTransportTest, SendsNoAuthorizationForAnEmptyKeyAndAFreshRequestID)
{
    server.enqueue(Response::eventStream({contentChunk("a"), "data: [DONE]\n\n"}));
    server.enqueue(Response::eventStream({contentChunk("b"), "data: [DONE]\n\n"}));
    EXPECT_TRUE(send(custom(), QString()).response);
    EXPECT_TRUE(send(custom(), QString()).response);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
    EXPECT_NE(server.requests()[0].header("X-Request-ID"), server.requests()[1].header("X-Request-ID"));
}

TEST_F(AIClientTransportTest, ReadsWholeRepliesByContentType)
{
    const QByteArray json =
        R"({"model":"whole","choices":[{"message":{"content":"Whole answer"},"finish_reason":"length"}]})";
    for (const std::optional<QByteArray>& contentType :
        {std::optional<QByteArray>("application/json"), std::optional<QByteArray>()}) {
        SCOPED_TRACE(contentType.value_or("none").constData());
        Response response;
        if (contentType)
            response.headers = {{"Content-Type", *contentType}};
        response.chunks = {{json, 0}};
        server.enqueue(response);
        const Outcome outcome = send(custom());
        ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
        EXPECT_EQ(outcome.response->text, "Whole answer");
        EXPECT_EQ(outcome.response->model, "whole");
        EXPECT_TRUE(outcome.response->truncated);
        EXPECT_TRUE(outcome.events.isEmpty());
    }

    // The same object announced as an event stream, in any letter case: its chunk has no
    // delta, so only the finish reason counts.
    Response stream;
    stream.headers = {{"Content-Type", "Text/Event-Stream; charset=UTF-8"}};
    stream.chunks = {{sse(QString::fromUtf8(json)), 0}};
    server.enqueue(stream);
    EXPECT_EQ(send(custom()).error, text("AI 本次未能在生成上限内给出回答，请重试。"));
}

TEST_F(AIClientTransportTest, MapsStatusesAndReadsErrorBodiesFirst)
{
    struct Case {
        const char* name;
        bool hosted;
        int status;
        QByteArray body;
        QString message;
    };
    const QString unauthorized = text("AI 服务暂时无法授权访问（%d）。请稍后重试。");
    const QString failed = text("AI 请求失败（HTTP %d）。请稍后重试。");
    const Case cases[] = {
        {"401", false, 401, R"({"error":{"message":"bad key"}})", QString(unauthorized).replace("%d", "401")},
        {"403", false, 403, "", QString(unauthorized).replace("%d", "403")},
        {"402", false, 402, "", text("AI 服务暂时不可用（402）。请稍后重试。")},
        {"429", false, 429, R"({"error":{"code":"daily_limit"}})", text("AI 服务当前繁忙（429）。请稍后重试。")},
        {"404", false, 404, "", QString(failed).replace("%d", "404")},
        {"500", false, 500, "oops", QString(failed).replace("%d", "500")},
        {"hosted 429 with a code", true, 429, R"({"error":{"code":"daily_limit"}})",
            text("今日请求次数已用完，将于下一个 UTC 00:00 重置。")},
        {"hosted 401 without a body", true, 401, "",
            text("请先登录账户，再使用 AI 服务。截图、贴图和本机文字识别仍可正常使用。")},
        {"hosted 401 with a code", true, 401, R"({"error":{"code":"service_unavailable"}})",
            text("请先登录账户，再使用 AI 服务。截图、贴图和本机文字识别仍可正常使用。")},
        {"hosted 500 with a code", true, 500, R"({"error":{"code":"service_unavailable"}})",
            text("AI 服务暂时不可用，请稍后重试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(Response::json(c.status, c.body));
        const Outcome outcome = send(c.hosted ? hosted() : custom());
        EXPECT_EQ(outcome.error, c.message);
    }
}

TEST_F(AIClientTransportTest, ARefusedSessionTokenIsHandedBackToBeForgotten)
{
    struct Case {
        const char* name;
        bool hosted;
        Response reply;
        QStringList rejected;
    };
    Response streamed401 = Response::json(401, R"({"error":{"code":"unauthorized"}})");
    streamed401.headers = {{"Content-Type", "text/event-stream"}};
    const Case cases[] = {
        {"hosted 401", true, Response::json(401, ""), {u"vst-session"_qs}},
        {"hosted 401 as an event stream", true, streamed401, {u"vst-session"_qs}},
        {"hosted 403", true, Response::json(403, ""), {}},
        {"hosted 500", true, Response::json(500, ""), {}},
        {"another provider's 401", false, Response::json(401, ""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList rejected;
        client.onHostedSessionRejected = [&rejected](const QString& token) { rejected.append(token); };
        server.enqueue(c.reply);
        const Outcome outcome = send(c.hosted ? hosted() : custom(), u"vst-session"_qs);
        EXPECT_TRUE(outcome.error);
        EXPECT_EQ(rejected, c.rejected);
    }
    client.onHostedSessionRejected = nullptr;
}

TEST_F(AIClientTransportTest, RefusesRedirectsWithoutFollowingThem)
{
    for (bool isHosted : {false, true}) {
        SCOPED_TRACE(isHosted ? "hosted" : "custom");
        Response redirect = Response::json(302, "");
        redirect.headers.append({"Location", server.url("/elsewhere").toString().toUtf8()});
        server.enqueue(redirect);
        server.enqueue(Response::eventStream({contentChunk("followed"), "data: [DONE]\n\n"}));
        const qsizetype before = server.requests().size();
        const Outcome outcome = send(isHosted ? hosted() : custom());
        EXPECT_EQ(outcome.error,
            isHosted ? text("AI 服务暂时无法完成请求，请稍后重试。") : text("AI 服务连接异常，请稍后重试。"));
        EXPECT_EQ(server.requests().size(), before + 1);
        // Drop the unused stream for the next round.
        send(custom());
    }
}

TEST_F(AIClientTransportTest, KeepsOnlyTheStartOfALongErrorBody)
{
    // Read whole, this body would name a known code; cut at 65,536 bytes it is no JSON.
    const QByteArray body = R"({"pad":")" + QByteArray(100000, 'x') + R"(","error":{"code":"daily_limit"}})";
    server.enqueue(Response::json(500, body));
    EXPECT_EQ(send(hosted()).error, text("AI 服务暂时无法完成请求，请稍后重试。"));

    const QByteArray shortBody = R"({"error":{"code":"daily_limit"}})";
    server.enqueue(Response::json(500, shortBody));
    EXPECT_EQ(send(hosted()).error, text("今日请求次数已用完，将于下一个 UTC 00:00 重置。"));
}

TEST_F(AIClientTransportTest, ReportsARefusedImageOnlyWhenOneWasSent)
{
    const QByteArray refusal =
        R"({"error":{"message":"This model does not support image input.","code":"invalid_request"}})";
    const QByteArray image = "\x89PNG fake bytes";

    server.enqueue(Response::json(400, refusal));
    EXPECT_TRUE(send(custom(), "k", image).unsupportedImage);

    AIConfiguration textOnly = custom();
    textOnly.includeImage = false;
    server.enqueue(Response::json(400, refusal));
    EXPECT_EQ(send(textOnly, "k", image).error, text("AI 请求失败（HTTP %d）。请稍后重试。").replace("%d", "400"));
    server.enqueue(Response::json(400, refusal));
    EXPECT_EQ(send(custom(), "k").error, text("AI 请求失败（HTTP %d）。请稍后重试。").replace("%d", "400"));

    // A streamed refusal before any text.
    server.enqueue(Response::eventStream({sse(R"({"error":{"message":"Model only supports text","code":422}})")}));
    EXPECT_TRUE(send(custom(), "k", image).unsupportedImage);
}

TEST_F(AIClientTransportTest, SendsTheImageAsGivenToOtherProvidersWithinTwelveMegabytes)
{
    const QByteArray image = "\x89PNG\r\n\x1a\n/+/";
    server.enqueue(Response::eventStream({contentChunk("ok"), "data: [DONE]\n\n"}));
    ASSERT_TRUE(send(custom(), "k", image).response);
    const QByteArray body = server.requests().last().body;
    EXPECT_TRUE(body.contains("\"url\":\"data:image/png;base64," + image.toBase64() + "\""))
        << body.left(400).constData();

    AIConfiguration textOnly = custom();
    textOnly.includeImage = false;
    server.enqueue(Response::eventStream({contentChunk("ok"), "data: [DONE]\n\n"}));
    EXPECT_TRUE(send(textOnly, "k", QByteArray(12000000, 'x')).response);
    EXPECT_FALSE(server.requests().last().body.contains("image_url"));
    const qsizetype before = server.requests().size();
    EXPECT_EQ(send(textOnly, "k", QByteArray(12000001, 'x')).error, text("截图超过 12 MB，请缩小选区后重试。"));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AIClientTransportTest, RefusesAHostedRequestWithoutASignedInAccount)
{
    const Outcome outcome = send(hosted(), QString(), QByteArray("\x89PNG"));
    EXPECT_EQ(outcome.error, text("请先登录账户，再使用 AI 服务。截图、贴图和本机文字识别仍可正常使用。"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AIClientTransportTest, FitsTheHostedImageIntoTheBodyLimit)
{
    EXPECT_EQ(AIClient::hostedImageBudget(1000), 3144978);
    EXPECT_EQ(AIClient::hostedImageBudget(4194304), 0);
    EXPECT_EQ(AIClient::hostedImageBudget(5000000), 0);

    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.enqueue(Response::eventStream({contentChunk("seen"), "data: [DONE]\n\n"}));
    const Outcome outcome = send(hosted(), "vtk", png);
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->model, "default");
    const QJsonObject body = QJsonDocument::fromJson(server.requests().last().body).object();
    EXPECT_EQ(body.value("task").toString(), "explain");
    EXPECT_EQ(body.value("target_language").toString(), "en");
    const QString url = body.value("messages")
                            .toArray()[0]
                            .toObject()
                            .value("content")
                            .toArray()[1]
                            .toObject()
                            .value("image_url")
                            .toObject()
                            .value("url")
                            .toString();
    EXPECT_TRUE(url.startsWith("data:image/png;base64,")) << url.left(40).toStdString();
}

TEST_F(AIClientTransportTest, SpacesProgressButAlwaysDeliversTheFirstAnswerAndTheFinalText)
{
    // Everything in one network read: the second answer comes too soon after the first.
    server.enqueue(Response::eventStream({sse(R"({"choices":[{"delta":{"reasoning_content":"hmm"}}]})")
        + contentChunk("A") + contentChunk("B") + "data: [DONE]\n\n"}));
    const Outcome outcome = send(custom());
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(answers(outcome.events), QStringList({"<thinking>", "A", "AB"}));

    // Spaced out, each answer arrives.
    server.enqueue(Response::eventStream({contentChunk("A"), contentChunk("B"), "data: [DONE]\n\n"}, 150));
    EXPECT_EQ(answers(send(custom()).events), QStringList({"A", "AB", "AB"}));
}

TEST_F(AIClientTransportTest, StopsAtTheEndMarkerWhileTheServerKeepsTheReplyOpen)
{
    Response response = Response::eventStream({contentChunk("done"), "data: [DONE]\n\n"});
    response.keepOpen = true;
    server.enqueue(response);
    AIClient patient {AIClient::Timeouts {5s, 60s}};
    const Outcome outcome = sendWith(patient, custom());
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->text, "done");
    EXPECT_LT(outcome.elapsedMs, 4000);
}

TEST_F(AIClientTransportTest, CutsOffAnOversizedReplyWhileReading)
{
    // An answer that never ends: it fails once its text passes 8,000,000 bytes.
    Response endless = Response::eventStream({contentChunk("start")});
    endless.repeatChunk = ChatStubServer::Chunk {contentChunk(QString(65000, u'a')), 1};
    server.enqueue(endless);
    // Megabytes go through the sanitizer build here: time is not under test.
    AIClient patient {kPatient};
    EXPECT_EQ(sendWith(patient, custom()).error, text("模型响应过大，请缩小选区后重试。"));

    // Bytes that are no answer (keep-alive comments) are bounded by the limit on everything
    // received, whose text does not ask for a smaller area.
    Response chatter = Response::eventStream({contentChunk("start")});
    chatter.repeatChunk = ChatStubServer::Chunk {": " + QByteArray(65000, 'p') + "\n", 1};
    server.enqueue(chatter);
    EXPECT_EQ(sendWith(patient, custom()).error, text("模型返回的数据超出接收上限，已停止接收。请重试。"));

    // A whole reply of exactly 8,000,000 bytes is read; one byte more is not.
    const QByteArray prefix = R"({"choices":[{"message":{"content":")";
    const QByteArray suffix = R"("}}]})";
    const QByteArray exact = prefix + QByteArray(8000000 - prefix.size() - suffix.size(), 'a') + suffix;
    server.enqueue(Response::json(200, exact));
    const Outcome full = sendWith(patient, custom());
    ASSERT_TRUE(full.response) << full.error.value_or("?").toStdString();
    EXPECT_EQ(full.response->text.size(), 8000000 - prefix.size() - suffix.size());
    server.enqueue(Response::json(200, exact + " "));
    EXPECT_EQ(sendWith(patient, custom()).error, text("模型响应过大，请缩小选区后重试。"));
}

TEST_F(AIClientTransportTest, ALongReasoningBeforeAShortAnswerIsNotTooLarge)
{
    // 40,000 reasoning chunks of a realistic size: over 8 MB on the wire, an answer of 11
    // characters.
    const QByteArray reasoning = sse(QStringLiteral(
        R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"stub-model",)"
        R"("choices":[{"index":0,"delta":{"reasoning_content":"Considering the layout of the table and )"
        R"(the figures in it once more."},"finish_reason":null}]})"));
    QByteArray thinking;
    for (int i = 0; i < 40000; ++i)
        thinking += reasoning;
    ASSERT_GT(thinking.size(), 8000000);
    server.enqueue(Response::eventStream({thinking, contentChunk("Hello world"), "data: [DONE]\n\n"}));
    AIClient patient {kPatient};
    const Outcome outcome = sendWith(patient, custom());
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->text, "Hello world");
}

// Qt 6.4's HTTP/1.1 reader takes a 1xx head other than 100 for the final reply and drops the
// real one that follows, so this cannot pass on it; the exchange itself waits past an interim
// status that the network layer reports before the final one.
TEST_F(AIClientTransportTest, DISABLED_WaitsPastInterimReplies)
{
    Response hinted = Response::eventStream({contentChunk("after hints"), "data: [DONE]\n\n"});
    hinted.interim = {{"103 Early Hints", {{"Link", "</style.css>; rel=preload; as=style"}}}, {"100 Continue", {}}};
    server.enqueue(hinted);
    const Outcome outcome = send(custom());
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->text, "after hints");

    Response whole = Response::json(200, R"({"choices":[{"message":{"content":"whole"}}]})");
    whole.interim = {{"103 Early Hints", {{"Link", "</a.js>; rel=preload"}}}};
    server.enqueue(whole);
    EXPECT_EQ(send(custom()).response.value_or(AIResponse {}).text, "whole");
}

TEST_F(AIClientTransportTest, TellsAnIncompleteOrUnreadableReplyApart)
{
    struct Case {
        const char* name;
        Response response;
        const char* expected;
    };
    Response shortStream = Response::eventStream({contentChunk("half")});
    shortStream.declaredLength = 100000;
    Response shortJson = Response::json(200, R"({"choices":[{"message":{"content":"cut)");
    shortJson.declaredLength = 4096;
    Response badGzip = Response::json(200, QByteArray("\x1f\x8b\x08\x00garbage that is not deflate", 31));
    badGzip.headers.append(ChatStubServer::Header {"Content-Encoding", "gzip"});
    Response html = Response::eventStream({"<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
                                           "<body>Bad Gateway</body></html>\n"});
    const Case cases[] = {
        {"a stream short of its length", shortStream, "模型响应不完整，请重试。"},
        {"a whole reply short of its length", shortJson, "模型响应不完整，请重试。"},
        {"a body that does not decompress", badGzip, "无法解读模型的响应，请重试。"},
        {"a page sent as an event stream", html, "模型返回了无法识别的流式响应。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        EXPECT_EQ(send(custom()).error, text(c.expected));
    }
}

TEST_F(AIClientTransportTest, TellsAnIdleStallAndTheTotalTimeLimitAsTimeOuts)
{
    Response stall = Response::eventStream({contentChunk("thinking…")});
    stall.keepOpen = true;
    server.enqueue(stall);
    // The total limit is far off, so only the idle limit can end this one, however slowly
    // the machine runs.
    AIClient idleOnly {AIClient::Timeouts {1s, 60s}};
    const Outcome idle = sendWith(idleOnly, custom());
    EXPECT_EQ(idle.error, text("等待 AI 响应超时。请稍后重试。"));
    EXPECT_GE(idle.elapsedMs, 950);
    EXPECT_LT(idle.elapsedMs, 30'000);

    // Keep-alive comments every 50 ms keep the idle timer quiet; the total limit still ends it.
    Response trickle = Response::eventStream({contentChunk("slow")});
    trickle.repeatChunk = ChatStubServer::Chunk {": ping\n", 50};
    server.enqueue(trickle);
    AIClient hasty {AIClient::Timeouts {1s, 2500ms}};
    const Outcome total = sendWith(hasty, custom());
    EXPECT_EQ(total.error, text("等待 AI 响应超时。请稍后重试。"));
    EXPECT_GE(total.elapsedMs, 2450);
}

TEST_F(AIClientTransportTest, ReportsConnectionsThatEndTooSoon)
{
    // (A reply that begins and is cut short is told apart in
    // TellsAnIncompleteOrUnreadableReplyApart.)
    // A stream that simply ends after some text, without marker or finish reason.
    server.enqueue(Response::eventStream({contentChunk("partial")}));
    EXPECT_EQ(send(custom()).error, text("模型连接在回答完成前中断，请重试。"));

    // Nobody listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    AIConfiguration nowhere = custom();
    nowhere.baseURL = QStringLiteral("http://127.0.0.1:%1/v1").arg(probe.serverPort());
    probe.close();
    EXPECT_EQ(send(nowhere).error, text("AI 服务连接异常，请稍后重试。"));
}

TEST_F(AIClientTransportTest, ACancelledCallEndsWithCancellationNotAMessage)
{
    Response slow = Response::eventStream({contentChunk("first"), contentChunk("never")}, 0);
    slow.chunks[1].delayMs = 5000;
    server.enqueue(slow);
    CancellationToken token;
    const Outcome outcome = send(custom(), "k", std::nullopt, token,
        [&](const AIProgress&) { QTimer::singleShot(20, [token] { token.cancel(); }); });
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.error);
    EXPECT_LT(outcome.elapsedMs, 4000);

    // Cancelled before it starts: nothing is sent.
    CancellationToken early;
    early.cancel();
    const qsizetype before = server.requests().size();
    EXPECT_TRUE(send(custom(), "k", std::nullopt, early).cancelled);
    EXPECT_EQ(server.requests().size(), before);
}
