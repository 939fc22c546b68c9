/*
 * Runs AIClient against a local stub chat server and checks what is sent, which progress events
 * arrive and what is remembered about a model's image support. A test takes its configuration and
 * key from the settings store, queues the server's replies in the order the requests will use
 * them, and calls generate(), which turns the answer or the exception into an Outcome. Server,
 * defaults and clock are shared by the calls of one test, so request counts add up and a refusal
 * recorded by one call changes the next. Replies have to be queued before generate(), because it
 * blocks until the request has ended.
 */
#include <chrono>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ChatStubServer.h"
#include "ai/AIClient.h"
#include "ai/AIImageCapabilityStore.h"
#include "ai/AISettingsStore.h"
#include "ai/TranslationChoiceRequired.h"
#include "ai/UnsupportedImageInput.h"
#include "platform/memory/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "shell/KeychainVault.h"

using namespace std::chrono_literals;
using AITest::text;
using Response = ChatStubServer::Response;

namespace {

// The expected messages are written out here, so a change of wording in the client fails the
// tests. Which refusal text applies depends on the request: kTextRefused when an image was dropped
// and the text was refused as well, kContentRefused when the request was set up without an image,
// kNoUsableText when the image cannot be used and the recognized text is blank.
const char* const kInputNotice = "当前模型不支持图片输入，已改用 OCR 文字；图表、颜色和布局信息可能丢失。";
const char* const kTextRefused = "AI 服务无法处理识别到的文字。请调整截图后重试。";
const char* const kContentRefused = "AI 服务无法处理这段内容。请调整截图后重试。";
const char* const kNoUsableText = "当前 AI 服务暂不支持图片输入，且截图中没有识别到可用文字。请尝试选取文字区域。";
constexpr qint64 kDaySeconds = 86400;

// Wraps one piece of text as a server-sent event. "Hi" becomes data:
// {"choices":[{"delta":{"content":"Hi"}}]} followed by an empty line, which ends the event. The
// JSON has to be compact, since a line break inside it would split the data line.
QByteArray contentEvent(const QString& content)
{
    const QJsonObject chunk {{"choices", QJsonArray {QJsonObject {{"delta", QJsonObject {{"content", content}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A streamed answer in pieces, a little apart.
Response answer(const QStringList& pieces)
{
    QList<QByteArray> chunks;
    for (const QString& piece : pieces)
        chunks.append(contentEvent(piece));
    // The end marker goes out as a chunk of its own, after the last piece of text.
    chunks.append("data: [DONE]\n\n");
    return Response::eventStream(chunks, 20);
}

// How a model that takes no images turns one down.
Response imageRefusal()
{
    // This form fails the whole HTTP request with status 400 and names the reason in the error
    // code.
    return Response::json(400,
        R"({"error":{"message":"This model does not support image input.","type":"invalid_request_error","code":"unsupported_image_input"}})");
}

// The same refusal as an error event of a streamed answer, before any text.
Response streamedRefusal()
{
    // Here the code is the number 400 and there is no type, so the message is the one field with
    // the same value as in imageRefusal().
    return Response::eventStream({R"(data: {"error":{"message":"This model does not support image input.","code":400}})"
                                  "\n\n"});
}

// Encodes a real image in memory, so the bytes are a valid PNG. The buffer writes straight into
// the local array, which is complete once save() returns.
QByteArray screenshotPNG()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Searches the raw body for the quoted JSON word. User text cannot match by accident: quotes
// inside a JSON string are escaped, so the closing quote would have a backslash before it.
bool carriesImage(const ChatStubServer::Request& request)
{
    return request.body.contains("\"image_url\"");
}

// What one call of generate() came to. A request ends in one way, so at most one of response,
// error, cancelled and choice is set, while events holds whatever was reported up to that point.
struct Outcome {
    std::optional<AIResponse> response;
    std::optional<QString> error;
    bool cancelled = false;
    // The outer optional says whether the user has to choose a target language. The inner one is
    // the recognized source language, empty when the text gives none.
    std::optional<std::optional<QString>> choice;
    QList<AIProgress> events;
    // How many requests the server had seen when each input notice arrived.
    QList<qsizetype> requestsAtNotice;
};

// Each test gets a new fixture, with its own temporary directory, defaults, keychain and server,
// so no record or queued reply carries over from one test to another.
class AIRequestFlowTest : public ::testing::Test {
protected:
    // The capability store gets a function that reads the fixture's clock at each call, not a copy
    // of the time. Changing now in a test therefore ages the records already stored.
    AIRequestFlowTest()
        : defaults(directory.filePath(QStringLiteral("defaults.json")))
        , keychain(std::make_shared<InMemoryKeychain>())
        , vault(keychain)
        , settings(defaults, vault)
        , capabilities(defaults, [this] { return now; })
    { }

    void SetUp() override
    {
        // The server's address is known only once it listens, so the variable that directs the
        // hosted service to the stub is set afterwards. A failed assertion here keeps the test
        // body from running.
        ASSERT_TRUE(server.listen());
        qputenv("VANTOREL_HOSTED_AI_BASE_URL", server.url().toString().toUtf8());
    }
    // The environment belongs to the whole process and would outlast the fixture, leaving later
    // tests with the address of a server that is gone.
    void TearDown() override { qunsetenv("VANTOREL_HOSTED_AI_BASE_URL"); }

    // The hosted service signed in with a session token; its configuration and key come
    // through the settings store as a capture's settings step reads them.
    std::pair<AIConfiguration, QString> signedInHosted(ProcessMode mode, const QStringList& preferred)
    {
        // Signing in has to be complete before the key is read, because the key that comes back is
        // this session token.
        AITest::waitFor(settings.connectHostedAsync(QStringLiteral("vt-session-token")));
        const AIConfiguration configuration = settings.configuration(mode, preferred);
        return {configuration, AITest::waitFor(settings.credentialAsync(configuration))};
    }

    // A compatible endpoint on the stub, saved with its key.
    std::pair<AIConfiguration, QString> customModel(bool includeImage = true)
    {
        // Starts from the custom provider's defaults and replaces what the tests depend on. The
        // returned configuration is the local copy, while the key is read back from the store, so
        // the save is exercised too.
        AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::custom);
        configuration.baseURL = server.url().toString();
        configuration.model = QStringLiteral("text-only-model");
        configuration.language = QStringLiteral("English");
        configuration.includeImage = includeImage;
        AITest::waitFor(settings.saveAsync(configuration, QStringLiteral("sk-custom"), false));
        return {configuration, AITest::waitFor(settings.credentialAsync(configuration))};
    }

    // Runs one request to its end and sorts the result into an Outcome. The defaults describe a
    // first question without cancellation. onEvent lets a test act in the middle of a request, for
    // instance cancel it.
    Outcome generate(const AIConfiguration& configuration, const QString& key, ProcessMode mode, const QString& ocrText,
        std::optional<QByteArray> image, const QList<AIChatMessage>& messages = {}, CancellationToken token = {},
        std::function<void(const AIProgress&)> onEvent = {}, bool withProgress = true)
    {
        Outcome outcome;
        AIClient::ProgressHandler progress;
        if (withProgress) {
            // Capturing by reference is sound because waitFor() returns only after the request has
            // ended, while outcome is still alive. The event is recorded before onEvent runs, so
            // an event that triggers a cancellation is still counted.
            progress = [&](const AIProgress& event) {
                outcome.events.append(event);
                // The count shows where the notice falls: 1 after an image refusal means that the
                // retry had not reached the server yet.
                if (event.kind == AIProgress::Kind::inputNotice)
                    outcome.requestsAtNotice.append(server.requests().size());
                if (onEvent)
                    onEvent(event);
            };
        }
        try {
            outcome.response = AITest::waitFor(
                client.generate(configuration, key, mode, ocrText, image, messages, progress, token));
        } catch (const AIError& error) {
            outcome.error = error.message();
        } catch (const TaskCancelled&) {
            outcome.cancelled = true;
        } catch (const TranslationChoiceRequired& choice) {
            outcome.choice = choice.sourceLanguage();
        } catch (const UnsupportedImageInput&) {
            // This exception is meant to be handled inside the client, which answers it with a
            // text-only retry or an error message. A caller that sees it fails the test.
            ADD_FAILURE() << "an image refusal escaped the request flow";
        }
        return outcome;
    }

    // Looks at the stored records directly instead of asking isImageUnsupported(), so the age of a
    // record plays no part. The result of modelKey() is dereferenced unchecked; the tests pass
    // only custom-endpoint configurations here.
    bool remembered(const AIConfiguration& configuration) const
    {
        const auto records = defaults.dictionary(AIImageCapabilityStore::kDefaultsKey);
        return records && records->contains(*AIImageCapabilityStore::modelKey(configuration));
    }

    // The order of the members matters, as they are initialized from top to bottom and destroyed
    // in reverse. The defaults need the directory, the settings need defaults and vault, and the
    // client holds a pointer to the capability store and so comes after it.
    QTemporaryDir directory;
    UserDefaults defaults;
    std::shared_ptr<InMemoryKeychain> keychain;
    KeychainVault vault;
    AISettingsStore settings;
    // A fixed starting point, so the age of a record depends only on the seconds a test adds or
    // takes away.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    AIImageCapabilityStore capabilities;
    ChatStubServer server;
    // The client writes to the same capability store that the tests query and age.
    AIClient client {AIClient::Timeouts {10s, 60s}, &capabilities};
    const QByteArray png = screenshotPNG();
};

// Keeps the answer texts and leaves out other events such as the input notice. Each text is the
// answer so far, not just the new piece, so the last one is the whole answer.
QStringList answering(const QList<AIProgress>& events)
{
    QStringList texts;
    for (const AIProgress& event : events) {
        if (event.kind == AIProgress::Kind::answering)
            texts.append(event.text);
    }
    return texts;
}

}  // namespace

TEST_F(AIRequestFlowTest, ATranslationStreamsItsTextIntoTheTargetTheTextDecides)
{
    // A Chinese text for a Chinese user goes into English.
    const auto [configuration, key] = signedInHosted(ProcessMode::translate, {QStringLiteral("zh-Hans-CN")});
    // With a fixed target language the check of target_language below would say nothing about the
    // choice made from the text.
    ASSERT_TRUE(configuration.automaticTranslationLanguages);
    ASSERT_EQ(key, QStringLiteral("vt-session-token"));
    server.enqueue(answer({QStringLiteral("The weather"), QStringLiteral(" is lovely"), QStringLiteral(" today.")}));

    const Outcome outcome = generate(
        configuration, key, ProcessMode::translate, QStringLiteral("今天天气很好，我们一起去公园散步。"), std::nullopt);
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->text, QStringLiteral("The weather is lovely today."));
    EXPECT_EQ(outcome.response->inputNotice, std::nullopt);
    const QStringList texts = answering(outcome.events);
    // How many partial texts arrive is left open. Only the last one is fixed, and it must equal
    // the three pieces joined.
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.last(), QStringLiteral("The weather is lovely today."));
    EXPECT_TRUE(outcome.requestsAtNotice.isEmpty());

    ASSERT_EQ(server.requests().size(), 1);
    const ChatStubServer::Request request = server.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer vt-session-token"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The hosted request names the task and the target language in fields of its own, so the
    // decision can be read straight from the body.
    EXPECT_EQ(body.value("task").toString(), QStringLiteral("translate"));
    EXPECT_EQ(body.value("target_language").toString(), QStringLiteral("en"));
    EXPECT_FALSE(carriesImage(request));
}

// The question has to come first even though a screenshot is at hand. No reply is queued, since
// none of the cases may reach the server.
TEST_F(AIRequestFlowTest, ATargetTheTextCannotDecideIsAskedBeforeAnythingIsSent)
{
    const auto [hosted, hostedKey] = signedInHosted(ProcessMode::translate, {QStringLiteral("en-GB")});
    auto [custom, customKey] = customModel();
    // The custom profile is given its automatic languages by hand, so that it decides the target
    // from the text as the hosted one does.
    custom.automaticTranslationLanguages = QStringList {QStringLiteral("en-GB")};
    struct Case {
        const char* name;
        AIConfiguration configuration;
        QString key;
        QString text;
        std::optional<QString> source;
    };
    // Digits and empty text give no source language, so the inner optional is empty. The English
    // sentence is recognized as "en", but the user's only language is English too, which leaves no
    // target to pick.
    const Case cases[] = {
        {"hosted, no language", hosted, hostedKey, QStringLiteral("12345 678"), std::nullopt},
        {"custom, no language", custom, customKey, QString(), std::nullopt},
        {"hosted, English for an English-only user", hosted, hostedKey,
            QStringLiteral("The weather is lovely today, so let us take a walk in the park and then have coffee."),
            QStringLiteral("en")},
    };
    for (const Case& c : cases) {
        const Outcome outcome = generate(c.configuration, c.key, ProcessMode::translate, c.text, png);
        ASSERT_TRUE(outcome.choice) << c.name;
        EXPECT_EQ(*outcome.choice, c.source) << c.name;
        EXPECT_TRUE(outcome.events.isEmpty()) << c.name;
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Follows one refusal through its life on a movable clock. The record is made on day 0, still
// holds on day 3, and has lapsed on day 8, when the image is sent again without the test clearing
// anything.
TEST_F(AIRequestFlowTest, ARefusedImageIsRetriedOnceAsTextAndTheModelIsRemembered)
{
    const auto [configuration, key] = customModel();
    EXPECT_EQ(key, QStringLiteral("sk-custom"));
    // The replies are used in order: the refusal meets the request with the image, the answer
    // meets the text-only retry.
    server.enqueue(imageRefusal());
    server.enqueue(answer({QStringLiteral("A bar chart"), QStringLiteral(" of revenue.")}));

    const Outcome first = generate(configuration, key, ProcessMode::explain, QStringLiteral("Revenue 2024: 42"), png);
    ASSERT_TRUE(first.response) << first.error.value_or("?").toStdString();
    EXPECT_EQ(first.response->text, QStringLiteral("A bar chart of revenue."));
    EXPECT_EQ(first.response->inputNotice, text(kInputNotice));
    ASSERT_FALSE(first.events.isEmpty());
    EXPECT_EQ(first.events.first(), AIProgress::inputNotice(text(kInputNotice)));
    // The notice is shown before the text-only request goes out.
    EXPECT_EQ(first.requestsAtNotice, QList<qsizetype> {1});
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(carriesImage(server.requests().at(0)));
    EXPECT_TRUE(server.requests().at(0).body.contains("data:image/png;base64,"));
    EXPECT_FALSE(carriesImage(server.requests().at(1)));
    EXPECT_EQ(server.requests().at(1).header("Authorization"), QByteArray("Bearer sk-custom"));
    EXPECT_TRUE(capabilities.isImageUnsupported(configuration));

    // A follow-up three days later sends the text alone from the start.
    now = now.addSecs(3 * kDaySeconds);
    server.enqueue(answer({QStringLiteral("It rose.")}));
    const QList<AIChatMessage> turns = {
        {AIChatMessage::Role::user, QStringLiteral("What does it show?")},
        {AIChatMessage::Role::assistant, QStringLiteral("A bar chart of revenue.")},
        {AIChatMessage::Role::user, QStringLiteral("Did it rise?")},
    };
    const Outcome followUp = generate(
        configuration, key, ProcessMode::explain, QStringLiteral("Revenue 2024: 42"), png, turns);
    ASSERT_TRUE(followUp.response) << followUp.error.value_or("?").toStdString();
    EXPECT_EQ(followUp.response->inputNotice, text(kInputNotice));
    // Two requests had been seen before this call, so a count of 2 puts the notice ahead of the
    // third. Here it comes from the record, without a new refusal.
    EXPECT_EQ(followUp.requestsAtNotice, QList<qsizetype> {2});
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(carriesImage(server.requests().at(2)));
    EXPECT_TRUE(server.requests().at(2).body.contains("Did it rise?"));

    // Eight days after the refusal the image is tried again.
    now = now.addSecs(5 * kDaySeconds);
    server.enqueue(answer({QStringLiteral("A chart.")}));
    const Outcome later = generate(configuration, key, ProcessMode::explain, QStringLiteral("Revenue 2024: 42"), png);
    ASSERT_TRUE(later.response) << later.error.value_or("?").toStdString();
    EXPECT_EQ(later.response->inputNotice, std::nullopt);
    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_TRUE(carriesImage(server.requests().at(3)));
}

// The hosted service gets the same single retry, but its refusal leaves no record. The second
// question therefore sends the image again, at the same clock time, and is answered without a
// notice.
TEST_F(AIRequestFlowTest, TheHostedServiceIsRetriedAsTextButNeverRemembered)
{
    const auto [configuration, key] = signedInHosted(ProcessMode::explain, {QStringLiteral("en-US")});
    ASSERT_TRUE(configuration.includeImage);
    server.enqueue(imageRefusal());
    server.enqueue(answer({QStringLiteral("A small teal square.")}));
    const Outcome first = generate(configuration, key, ProcessMode::explain, QStringLiteral("teal"), png);
    ASSERT_TRUE(first.response) << first.error.value_or("?").toStdString();
    EXPECT_EQ(first.response->inputNotice, text(kInputNotice));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(carriesImage(server.requests().at(0)));
    EXPECT_FALSE(carriesImage(server.requests().at(1)));
    // Checks that there are no capability records at all, not just none for this configuration.
    EXPECT_FALSE(defaults.contains(AIImageCapabilityStore::kDefaultsKey));

    server.enqueue(answer({QStringLiteral("Still a square.")}));
    const Outcome second = generate(configuration, key, ProcessMode::explain, QStringLiteral("teal"), png);
    ASSERT_TRUE(second.response) << second.error.value_or("?").toStdString();
    EXPECT_EQ(second.response->inputNotice, std::nullopt);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(carriesImage(server.requests().at(2)));
}

// Each row gives the replies, the message the user sees and the traces left behind. The number of
// replies equals the number of requests in every row, so nothing stays queued for the next one.
TEST_F(AIRequestFlowTest, RefusalsAndErrorsThatEndARequest)
{
    struct Case {
        const char* name;
        bool includeImage;
        bool knownRefusal;  // the model was remembered the day before
        QString ocrText;
        QList<Response> replies;
        std::optional<QString> error;
        qsizetype requests;
        qsizetype notices;
        bool rememberedAfter;
    };
    const QString ocr = QStringLiteral("Revenue 2024: 42");
    // Text of only spaces and line breaks counts as no text. With a fresh model the image is still
    // tried, giving one request and a record; with a remembered model nothing is sent at all.
    // Neither shows the notice, because no text-only request follows. The 429 reply is no image
    // refusal, so it leads to neither a retry nor a record.
    const Case cases[] = {
        {"the text-only retry is refused too", true, false, ocr, {imageRefusal(), streamedRefusal()},
            text(kTextRefused), 2, 1, true},
        {"a remembered model refuses the text", true, true, ocr, {streamedRefusal()}, text(kTextRefused), 1, 1, true},
        {"a request without image is refused", false, false, ocr, {streamedRefusal()}, text(kContentRefused), 1, 0,
            false},
        {"a refused image with no text to send", true, false, QStringLiteral(" \n "), {imageRefusal()},
            text(kNoUsableText), 1, 0, true},
        {"a remembered model with no text to send", true, true, QString(), {}, text(kNoUsableText), 0, 0, true},
        {"a busy service is not retried", true, false, ocr,
            {Response::json(429, R"({"error":{"message":"Rate limit reached"}})")},
            text("AI 服务当前繁忙（429）。请稍后重试。"), 1, 0, false},
    };
    for (const Case& c : cases) {
        // All rows use the same model on the same server, so the record of the row before has to
        // go first. Otherwise a fresh model would start out as a remembered one.
        defaults.remove(AIImageCapabilityStore::kDefaultsKey);
        const auto [configuration, key] = customModel(c.includeImage);
        if (c.knownRefusal) {
            // The clock goes back a day for the marking and then forward again, so the record is
            // one day old when the request runs.
            now = now.addSecs(-kDaySeconds);
            capabilities.markImageUnsupported(configuration);
            now = now.addSecs(kDaySeconds);
        }
        // The server keeps counting across rows, so only the difference belongs to this one.
        const qsizetype before = server.requests().size();
        for (const Response& reply : c.replies)
            server.enqueue(reply);
        const Outcome outcome = generate(configuration, key, ProcessMode::explain, c.ocrText, png);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
        EXPECT_EQ(outcome.requestsAtNotice.size(), c.notices) << c.name;
        EXPECT_EQ(remembered(configuration), c.rememberedAfter) << c.name;
    }
}

// The image is passed in but left out because the configuration says so. Nothing was refused and
// nothing was replaced, hence no notice and no record.
TEST_F(AIRequestFlowTest, AModelSetToTextOnlyGetsTheTextWithoutNoticeOrRecord)
{
    const auto [configuration, key] = customModel(false);
    server.enqueue(answer({QStringLiteral("42.")}));
    const Outcome outcome = generate(configuration, key, ProcessMode::explain, QStringLiteral("6 × 7"), png);
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->inputNotice, std::nullopt);
    EXPECT_TRUE(outcome.requestsAtNotice.isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(carriesImage(server.requests().first()));
    EXPECT_FALSE(defaults.contains(AIImageCapabilityStore::kDefaultsKey));
}

TEST_F(AIRequestFlowTest, CancellingKeepsOnlyARefusalAlreadyRecorded)
{
    const auto [configuration, key] = customModel();

    // Cancelled while the first request is out: nothing is remembered and nothing retried.
    CancellationToken early;
    // The lambda holds a copy of the token. Copies share their state, so cancelling this one also
    // cancels the request that was given early.
    const QMetaObject::Connection connection = QObject::connect(
        &server, &ChatStubServer::requestReceived, [early] { early.cancel(); });
    Response slowRefusal = imageRefusal();
    // The delay keeps the refusal back until the cancellation has taken effect. If it came at
    // once, it could be recorded first and the test would depend on timing.
    slowRefusal.chunks.first().delayMs = 200;
    server.enqueue(slowRefusal);
    const Outcome cancelledEarly = generate(
        configuration, key, ProcessMode::explain, QStringLiteral("ocr"), png, {}, early);
    QObject::disconnect(connection);
    EXPECT_TRUE(cancelledEarly.cancelled);
    EXPECT_FALSE(remembered(configuration));
    EXPECT_EQ(server.requests().size(), 1);

    // Cancelled once the notice is shown, after the refusal was recorded: it stays recorded.
    CancellationToken late;
    server.enqueue(imageRefusal());
    // This answer is there so that an unwanted retry would be served and show up as a third
    // request in the count below.
    server.enqueue(answer({QStringLiteral("never read")}));
    const Outcome cancelledLate = generate(configuration, key, ProcessMode::explain, QStringLiteral("ocr"), png, {},
        late, [late](const AIProgress& event) {
            if (event.kind == AIProgress::Kind::inputNotice)
                late.cancel();
        });
    EXPECT_TRUE(cancelledLate.cancelled);
    EXPECT_TRUE(remembered(configuration));
    EXPECT_EQ(server.requests().size(), 2);

    // A task cancelled before it starts sends nothing.
    CancellationToken before;
    before.cancel();
    // By now the model is remembered and an answer is still queued, so a request could succeed.
    // The count staying at 2 shows that the token is checked before anything is sent.
    EXPECT_TRUE(generate(configuration, key, ProcessMode::explain, QStringLiteral("ocr"), png, {}, before).cancelled);
    EXPECT_EQ(server.requests().size(), 2);
}

// Passes an empty handler, as a caller that only wants the final answer would. The notice then
// reaches the user through the response alone, and the refusal is recorded all the same.
TEST_F(AIRequestFlowTest, WithoutAProgressCallbackTheRetryStillCarriesTheNotice)
{
    const auto [configuration, key] = customModel();
    server.enqueue(imageRefusal());
    server.enqueue(answer({QStringLiteral("Text only.")}));
    const Outcome outcome = generate(
        configuration, key, ProcessMode::explain, QStringLiteral("ocr"), png, {}, {}, {}, false);
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    EXPECT_EQ(outcome.response->text, QStringLiteral("Text only."));
    EXPECT_EQ(outcome.response->inputNotice, text(kInputNotice));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(remembered(configuration));
}
