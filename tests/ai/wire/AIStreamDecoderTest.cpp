/*
 * Feeds server-sent event streams line by line into the stream decoder and checks the progress
 * events, the final response and the errors that come out. Lines collect in the decoder until a
 * blank line dispatches them as one event, and finish then turns the accumulated state into a
 * response or throws. The feed helpers run a whole stream and fold each outcome into one value,
 * which lets most tests be tables of streams and expectations. Some tests call consume and
 * dispatchEvent directly to look at the buffer between lines.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/AIStreamDecoder.h"
#include "ai/UnsupportedImageInput.h"

using AITest::aiErrorOf;
using AITest::text;

namespace {

// A run ends in one of three ways: a response, an error message or a refused image. The events
// gathered before a failure are kept in each case.
struct Fed {
    QList<AIProgress> events;
    std::optional<AIResponse> response;
    std::optional<QString> error;
    bool unsupportedImage = false;
};

// Feeds a recorded stream the way the transport does: every line, one more dispatch at the
// end (whose event is not delivered), then finish.
Fed feed(AIStreamDecoder& decoder, const QString& stream)
{
    Fed fed;
    // A line feed at the end of the stream yields an empty last string, which the decoder takes as
    // a blank line. So "data: [DONE]\n" is dispatched inside the loop, while the same text without
    // the line feed waits for the extra dispatch below.
    QStringList lines = stream.split(u'\n');
    try {
        for (const QString& line : lines) {
            if (auto event = decoder.consume(line))
                fed.events.append(*event);
        }
        decoder.dispatchEvent();
        // Reached only if no line has thrown, so a response never appears together with an error.
        fed.response = decoder.finish();
    } catch (const AIError& error) {
        fed.error = error.message();
    } catch (const UnsupportedImageInput&) {
        fed.unsupportedImage = true;
    }
    return fed;
}

Fed feed(const QString& stream, bool hosted = false)
{
    AIStreamDecoder decoder(hosted, QStringLiteral("configured-model"));
    return feed(decoder, stream);
}

// Builds one data line with a single choice. The delta is raw JSON, and extra lands beside it
// inside the choice, so it has to start with a comma: ,"finish_reason":"stop" for example. The
// line has no line feed of its own; callers add the blank line that ends the event.
QString chunk(const QString& delta, const QString& extra = {})
{
    return QStringLiteral(R"(data: {"choices":[{"delta":%1%2}]})").arg(delta, extra);
}

// Each answering event carries the whole text so far and not just the new piece, so the expected
// lists grow: "Hel", then "Hello".
QStringList answers(const QList<AIProgress>& events)
{
    QStringList texts;
    for (const AIProgress& event : events)
        texts.append(event.kind == AIProgress::Kind::answering ? event.text : QStringLiteral("<thinking>"));
    return texts;
}

}  // namespace

TEST(AIStreamDecoderTest, DecodesARecordedStream)
{
    // The comment, event, id and retry lines must be skipped, and neither the empty first content
    // nor the usage chunk may produce an event. The data lines have no space, one space or two
    // after the colon; a second space stays in the payload, where JSON allows it. The chunk with
    // "lo" names no model, so the last name seen, "m-2", remains.
    const QString stream = QStringLiteral(
        ": keep-alive\n"
        "\n"
        "event: message\n"
        "id: 7\n"
        "retry: 1000\n"
        R"(data: {"model":"m-1","choices":[{"delta":{"role":"assistant","content":""}}]})"
        "\n"
        "\n"
        R"(data:{"model":"m-2","choices":[{"delta":{"content":"Hel"}}]})"
        "\n"
        "\n"
        R"(data:  {"choices":[{"delta":{"content":"lo"}}]})"
        "\n"
        "\n"
        R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
        "\n"
        "\n"
        R"(data: {"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})"
        "\n"
        "\n"
        "data: [DONE]\n"
        "\n");
    const Fed fed = feed(stream);
    ASSERT_TRUE(fed.response) << fed.error.value_or("?").toStdString();
    EXPECT_EQ(answers(fed.events), QStringList({"Hel", "Hello"}));
    EXPECT_EQ(fed.response->text, "Hello");
    EXPECT_EQ(fed.response->model, "m-2");
    EXPECT_FALSE(fed.response->truncated);
}

TEST(AIStreamDecoderTest, SplitsNothingAndJoinsMultiLineEvents)
{
    AIStreamDecoder decoder(false, "m");
    // The JSON is cut between two tokens, where the line feed put in by joining does no harm.
    // Nothing is decoded until the blank line arrives, and the buffer is empty again afterwards.
    EXPECT_FALSE(decoder.consume(R"(data: {"choices":[{"delta":)"));
    EXPECT_FALSE(decoder.consume(R"(data: {"content":"two lines"}}]})"));
    const auto event = decoder.consume("");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text, "two lines");
    EXPECT_TRUE(decoder.eventLines.isEmpty());

    // The lines of one event are joined with a line feed: "[DO" and "NE]" make no end marker.
    AIStreamDecoder split(false, "m");
    split.consume("data: [DO");
    split.consume("data: NE]");
    EXPECT_THROW(split.consume(""), AIError);
    EXPECT_FALSE(split.done);

    // Exactly one space is removed after the colon.
    AIStreamDecoder spaces(false, "m");
    spaces.consume("data:  [DONE]");
    // The space that is left keeps this from being the end marker. It is then parsed as JSON,
    // which [DONE] is not, hence the exception and a decoder that is not done.
    EXPECT_EQ(spaces.eventLines, QStringList {" [DONE]"});
    EXPECT_THROW(spaces.dispatchEvent(), AIError);
    EXPECT_FALSE(spaces.done);
    AIStreamDecoder bare(false, "m");
    bare.consume("data:[DONE]");
    EXPECT_FALSE(bare.dispatchEvent());
    EXPECT_TRUE(bare.done);
    // "Data:" is not a data field.
    AIStreamDecoder capital(false, "m");
    capital.consume("Data: [DONE]");
    EXPECT_TRUE(capital.eventLines.isEmpty());
    // Dispatching with nothing buffered is harmless and returns no event, as happens whenever two
    // blank lines follow each other.
    EXPECT_FALSE(capital.dispatchEvent());
    EXPECT_FALSE(capital.done);
}

TEST(AIStreamDecoderTest, EndsByMarkerFinishReasonOrNotAtAll)
{
    // A row expects either a text or an error. Rows without an error must set text, because the
    // check at the end dereferences it.
    struct Case {
        const char* name;
        QString stream;
        std::optional<QString> text;
        bool truncated = false;
        const char* error = nullptr;
    };
    // Either the marker or a finish reason is enough to end a stream; with neither, even received
    // text such as "partial" is an error. The reason "length" marks an answer as truncated, and a
    // later null does not clear it, so "A" and "B" give a truncated "AB". An answer of blanks
    // alone counts as none, and "length" then selects the message about the limit. In the row
    // without a last blank line, "B" is added by the extra dispatch after the loop.
    const Case cases[] = {
        {"[DONE] without finish reason", chunk(R"({"content":"A"})") + "\n\ndata: [DONE]\n\n", "A"},
        {"finish reason without [DONE]",
            chunk(R"({"content":"A"})") + "\n\n" + chunk(R"({})", R"(,"finish_reason":"stop")") + "\n\n", "A"},
        {"finish reason in a chunk without delta",
            chunk(R"({"content":"A"})") + "\n\n"
                + R"(data: {"choices":[{"finish_reason":"length"}]})"
                  "\n\n",
            "A", true},
        {"null finish reason keeps the earlier one",
            chunk(R"({"content":"A"})", R"(,"finish_reason":"length")") + "\n\n"
                + chunk(R"({"content":"B"})", R"(,"finish_reason":null)") + "\n\ndata: [DONE]\n",
            "AB", true},
        {"stream that just stops", chunk(R"({"content":"partial"})") + "\n\n", std::nullopt, false,
            "模型连接在回答完成前中断，请重试。"},
        {"empty stream", "", std::nullopt, false, "模型连接在回答完成前中断，请重试。"},
        {"blank answer, length", chunk(R"({"content":"  "})", R"(,"finish_reason":"length")") + "\n\n", std::nullopt,
            false, "AI 本次未能在生成上限内给出回答，请重试。"},
        {"no answer, [DONE]", "data: [DONE]\n\n", std::nullopt, false, "AI 服务没有返回可用回答，请重试。"},
        {"last event without a blank line",
            chunk(R"({"content":"A"})") + "\n\n" + chunk(R"({"content":"B"})", R"(,"finish_reason":"stop")"), "AB"},
        {"invalid JSON", "data: {not json\n\n", std::nullopt, false, "模型返回了无法识别的流式响应。"},
        {"JSON that is no object", "data: [1,2]\n\n", std::nullopt, false, "模型返回了无法识别的流式响应。"},
        {"content parts",
            chunk(R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})") + "\n\ndata: [DONE]\n\n",
            "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.stream);
        if (c.error) {
            EXPECT_EQ(fed.error, text(c.error));
            continue;
        }
        // The message falls back to "?" when the stream failed without an error text, as a refused
        // image does.
        ASSERT_TRUE(fed.response) << fed.error.value_or("?").toStdString();
        EXPECT_EQ(fed.response->text, *c.text);
        EXPECT_EQ(fed.response->truncated, c.truncated);
    }
}

TEST(AIStreamDecoderTest, ThinksOnlyBeforeTheAnswerStarts)
{
    // Five chunks give three events. Empty reasoning is dropped, and reasoning that arrives after
    // "Yes" no longer reports thinking, which would otherwise replace an answer already on
    // display.
    const QString stream = chunk(R"({"reasoning_content":"Let me see"})") + "\n\n"
        + chunk(R"({"reasoning_content":""})") + "\n\n" + chunk(R"({"content":"Yes"})") + "\n\n"
        + chunk(R"({"reasoning_content":"more"})") + "\n\n" + chunk(R"({"content":"!"})", R"(,"finish_reason":"stop")")
        + "\n\n";
    const Fed fed = feed(stream);
    EXPECT_EQ(answers(fed.events), QStringList({"<thinking>", "Yes", "Yes!"}));
    ASSERT_TRUE(fed.response);
    EXPECT_EQ(fed.response->text, "Yes!");
}

TEST(AIStreamDecoderTest, KeepsTheConfiguredModelForHostedOrWithoutNames)
{
    const QString stream = QStringLiteral(R"(data: {"model":"served","choices":[{"delta":{"content":"x"}}]})"
                                          "\n\ndata: [DONE]\n");
    // A hosted decoder reports "default", neither the served name nor the configured one. Other
    // decoders prefer the served name and use the configured one when no chunk carries any.
    EXPECT_EQ(feed(stream, true).response->model, "default");
    EXPECT_EQ(feed(stream, false).response->model, "served");
    EXPECT_EQ(feed(chunk(R"({"content":"x"})") + "\n\ndata: [DONE]\n", false).response->model, "configured-model");
}

TEST(AIStreamDecoderTest, TurnsErrorEventsIntoErrors)
{
    const QString refusal = QStringLiteral(
        R"(data: {"error":{"message":"This model does not support image input.","code":400}})");
    const QString refusal422 = QStringLiteral(R"(data: {"error":{"message":"Model only supports text","status":422}})");
    struct Case {
        const char* name;
        QString stream;
        bool hosted;
        bool unsupportedImage = false;
        const char* error = nullptr;
    };
    // A refused image is told apart by its wording together with a 400 or 422 in code or status,
    // or by a plain error string, and just as long as no text has arrived. The same wording with
    // 500, or after "A" was shown, is an ordinary failure. Hosted streams map known codes to their
    // own messages and fall back to the status, so code "x" with 429 reads as busy. The mere
    // presence of the error key counts: null fails the stream although the chunk also holds
    // content.
    const Case cases[] = {
        {"refusal before text", refusal + "\n\n", false, true},
        {"refusal with status 422", refusal422 + "\n\n", false, true},
        {"refusal with a server code",
            QStringLiteral(R"(data: {"error":{"message":"does not support images.","code":500}})") + "\n\n", false,
            false, "模型服务在生成过程中返回错误，请重试。"},
        {"refusal after text", chunk(R"({"content":"A"})") + "\n\n" + refusal + "\n\n", false, false,
            "模型服务在生成过程中返回错误，请重试。"},
        {"hosted refusal after text",
            chunk(R"({"content":"A"})") + "\n\n"
                + R"(data: {"error":{"code":"upstream_stream_error","message":"does not support images."}})"
                  "\n\n",
            true, false, "回答中途断开，已显示的内容仍会保留，请重试。"},
        {"hosted error code", QStringLiteral(R"(data: {"error":{"code":"concurrency_limit"}})") + "\n\n", true, false,
            "当前已有请求正在处理，请等待请求结束后重试。"},
        {"hosted unknown code, status 429", QStringLiteral(R"(data: {"error":{"code":"x","status":429}})") + "\n\n",
            true, false, "AI 服务当前繁忙，请稍后重试。"},
        {"null error", QStringLiteral(R"(data: {"error":null,"choices":[{"delta":{"content":"x"}}]})") + "\n\n", false,
            false, "模型服务在生成过程中返回错误，请重试。"},
        {"string error refusing images", QStringLiteral(R"(data: {"error":"Model only supports text"})") + "\n\n",
            false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.stream, c.hosted);
        // Checked for every row, so an ordinary error must not be reported as a refused image
        // either.
        EXPECT_EQ(fed.unsupportedImage, c.unsupportedImage);
        if (c.error) {
            EXPECT_EQ(fed.error, text(c.error));
        }
        EXPECT_FALSE(fed.response);
    }
}
