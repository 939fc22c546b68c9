/*
 * Checks on-device generation with a scripted model in place of a real one, first through
 * OnDeviceGeneration itself and then through AIClient, which adds the input notice and the choice
 * of translation target. Each test sets up a ScriptedModel, starts a request through run() and
 * compares the collected events, the outcome and what the model was asked. The model moves its own
 * clock forward with each snapshot, so the spacing of progress can be checked exactly and without
 * waiting.
 */
#include <chrono>
#include <memory>
#include <stdexcept>

#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "ai/AIClient.h"
#include "ai/AIImageCapabilityStore.h"
#include "ai/ChatWireFormat.h"
#include "ai/OnDeviceGeneration.h"
#include "ai/OnDeviceLanguageModel.h"
#include "ai/TranslationChoiceRequired.h"
#include "platform/UserDefaults.h"

using namespace std::chrono_literals;
using AITest::text;
using Kind = OnDeviceTranscript::Entry::Kind;

namespace {

const char* const kInputNotice = "当前模型不支持图片输入，已改用 OCR 文字；图表、颜色和布局信息可能丢失。";

// An on-device model that plays back snapshots, each 10 ms after the last on the test's clock.
class ScriptedModel : public OnDeviceLanguageModel {
public:
    // When set, the model counts as unavailable and this is the reason given.
    std::optional<QString> unavailable;
    QStringList snapshots;
    // Runs before snapshot `index` is handed out; may cancel or throw.
    std::function<void(int index)> beforeSnapshot;
    // Moves only when a stream produces a snapshot, so it does not depend on how fast the test
    // runs.
    std::chrono::steady_clock::time_point now {};

    // Counts the streams opened. A value of 0 shows that a request was turned down before it got
    // to the model. The three fields below keep the arguments of the latest stream.
    int sessions = 0;
    OnDeviceTranscript transcript;
    QString prompt;
    GenerationOptions options;

    std::optional<QString> availabilityMessage() const override { return unavailable; }

    std::unique_ptr<ResponseStream> streamResponse(
        const OnDeviceTranscript& transcript, const QString& prompt, const GenerationOptions& options) override
    {
        ++sessions;
        // The parameters hide the members of the same name, so this-> is needed to store them.
        this->transcript = transcript;
        this->prompt = prompt;
        this->options = options;
        // The stream keeps a plain pointer to the model, so the model has to outlive it. In these
        // tests the model is a local that stays in scope until the request has ended.
        return std::make_unique<Stream>(this);
    }

    // Returns a function that reads the model's time whenever it is called, so the generation sees
    // each step of 10 ms. It too must not outlive the model.
    OnDeviceGeneration::Clock clock()
    {
        return [this] { return now; };
    }

private:
    class Stream : public ResponseStream {
    public:
        explicit Stream(ScriptedModel* model)
            : m_model(model)
        { }

        // Moves the time, runs the hook, then hands out the snapshot. An exception from the hook
        // goes to whoever awaits the stream, and that snapshot is never delivered. Past the last
        // snapshot the empty result ends the stream, without moving the clock or calling the hook.
        QCoro::Task<std::optional<QString>> next() override
        {
            if (m_index >= m_model->snapshots.size())
                co_return std::nullopt;
            m_model->now += 10ms;
            if (m_model->beforeSnapshot)
                m_model->beforeSnapshot(m_index);
            co_return m_model->snapshots.at(m_index++);
        }

    private:
        ScriptedModel* m_model;
        int m_index = 0;
    };
};

// The result of run(). One of response, error, cancelled and choice is filled in, depending on how
// the request ended.
struct Generation {
    std::optional<AIResponse> response;
    std::optional<QString> error;
    bool cancelled = false;
    // The source language of a target question the user has to answer.
    std::optional<std::optional<QString>> choice;
    QList<AIProgress> events;
};

// Hands a recording progress callback to start and waits for the task that start returns. The
// callback refers to the local result, which is still alive because the wait ends before the
// return. Exceptions of other types are not caught and reach the test.
template <typename Start>
Generation run(Start start)
{
    Generation result;
    try {
        result.response = AITest::waitFor(start([&result](const AIProgress& event) { result.events.append(event); }));
    } catch (const AIError& error) {
        result.error = error.message();
    } catch (const TaskCancelled&) {
        result.cancelled = true;
    } catch (const TranslationChoiceRequired& choice) {
        result.choice = choice.sourceLanguage();
    }
    return result;
}

// Also checks that each event is an answer. It therefore suits direct calls of OnDeviceGeneration,
// but not calls through AIClient, which can begin with an input notice.
QStringList answers(const QList<AIProgress>& events)
{
    QStringList texts;
    for (const AIProgress& event : events) {
        EXPECT_EQ(event.kind, AIProgress::Kind::answering);
        texts.append(event.text);
    }
    return texts;
}

// fromString() gives a null UUID for text it cannot parse, so a malformed identifier is rejected.
bool isUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

}  // namespace

TEST(OnDeviceGenerationTest, OnLinuxTheModelIsUnavailableAndARequestFailsWithThatMessage)
{
    const QString message = text("本机 AI 模型在 Linux 上不可用。");
    EXPECT_EQ(OnDeviceGeneration::onDeviceAvailabilityMessage(), message);

    UserDefaults defaults {QString()};
    AIImageCapabilityStore store(defaults);
    // No model is passed, so the client falls back on what the platform offers.
    AIClient client({}, &store);
    AIConfiguration builtIn = AIConfiguration::defaultProfile(AIProvider::builtIn);
    builtIn.language = QStringLiteral("English");
    const Generation outcome = run([&](auto progress) {
        return client.generate(
            builtIn, QString(), ProcessMode::explain, QStringLiteral("Total: 42"), std::nullopt, {}, progress);
    });
    EXPECT_EQ(outcome.error, message);
    // The notice comes before the failure, although no image was passed in.
    ASSERT_EQ(outcome.events.size(), 1);
    EXPECT_EQ(outcome.events.first(), AIProgress::inputNotice(text(kInputNotice)));
}

TEST(OnDeviceGenerationTest, AFirstRequestSendsTheScreenshotTextAsThePrompt)
{
    const auto request = OnDeviceGeneration::makeOnDeviceTranscript(
        ProcessMode::explain, QStringLiteral("E = mc²"), QStringLiteral("German"), {});
    // The instructions are the only entry. The recognized text is not in the transcript, since it
    // is itself the question.
    ASSERT_EQ(request.transcript.entries.size(), 1);
    const OnDeviceTranscript::Entry& instructions = request.transcript.entries.first();
    EXPECT_EQ(instructions.kind, Kind::instructions);
    ASSERT_EQ(instructions.segments.size(), 1);
    EXPECT_EQ(instructions.segments.first().text,
        ChatWireFormat::systemPrompt(ProcessMode::explain, QStringLiteral("German")));
    EXPECT_EQ(request.prompt, QStringLiteral("Screenshot OCR:\nE = mc²"));
}

// With turns present the recognized text moves into the transcript, behind the instructions, and
// the last user turn becomes the prompt. Three turns thus give four entries: instructions, text,
// q1 and a1, with q2 left to be asked.
TEST(OnDeviceGenerationTest, AFollowUpReplaysTheEarlierTurnsAndAsksTheLastQuestion)
{
    const QList<AIChatMessage> turns = {
        {AIChatMessage::Role::user, QStringLiteral("q1")},
        {AIChatMessage::Role::assistant, QStringLiteral("a1")},
        {AIChatMessage::Role::user, QStringLiteral("q2")},
    };
    const auto request = OnDeviceGeneration::makeOnDeviceTranscript(
        ProcessMode::translate, QStringLiteral("ocr"), QStringLiteral("English"), turns);
    const QList<OnDeviceTranscript::Entry>& entries = request.transcript.entries;
    ASSERT_EQ(entries.size(), 4);
    const std::pair<Kind, QString> expected[] = {
        {Kind::instructions, ChatWireFormat::systemPrompt(ProcessMode::translate, QStringLiteral("English"))},
        {Kind::prompt, QStringLiteral("Screenshot OCR:\nocr")},
        {Kind::prompt, QStringLiteral("q1")},
        {Kind::response, QStringLiteral("a1")},
    };
    QSet<QString> identifiers;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, expected[i].first) << i;
        ASSERT_EQ(entries[i].segments.size(), 1);
        EXPECT_EQ(entries[i].segments.first().text, expected[i].second) << i;
        EXPECT_TRUE(isUuid(entries[i].id));
        EXPECT_TRUE(isUuid(entries[i].segments.first().id));
        identifiers << entries[i].id << entries[i].segments.first().id;
    }
    // Four entries with one segment each carry two identifiers apiece, and the set holds 8 only if
    // all of them differ.
    EXPECT_EQ(identifiers.size(), 8);
    EXPECT_EQ(request.prompt, QStringLiteral("q2"));
}

TEST(OnDeviceGenerationTest, ProgressIsSpacedWhileStreamingAndTheFinalTextComesOnceMore)
{
    ScriptedModel model;
    // The length of a snapshot tells when it came: i characters at 10 × i ms. The first is shown
    // at 10 ms, the next ones at 90, 170 and 250 ms, which are lengths 9, 17 and 25. Length 31
    // comes at 310 ms, only 60 ms after the last one shown, so it appears only because the final
    // text is sent regardless of spacing.
    for (int i = 1; i <= 31; ++i)
        model.snapshots.append(QString(i, u'x'));
    const Generation outcome = run([&](auto progress) {
        return OnDeviceGeneration::generate(model, ProcessMode::explain, QStringLiteral("ocr"),
            QStringLiteral("English"), {}, progress, {}, model.clock());
    });
    ASSERT_TRUE(outcome.response) << outcome.error.value_or("?").toStdString();
    // Snapshots every 10 ms: the first at once, then one per 80 ms, then the final text.
    EXPECT_EQ(answers(outcome.events),
        (QStringList {QString(1, u'x'), QString(9, u'x'), QString(17, u'x'), QString(25, u'x'), QString(31, u'x')}));
    EXPECT_EQ(outcome.response->text, QString(31, u'x'));
    EXPECT_EQ(outcome.response->model, QStringLiteral("Apple 本机模型"));
    EXPECT_FALSE(outcome.response->truncated);
    // The notice is added by AIClient, so a direct call has none.
    EXPECT_EQ(outcome.response->inputNotice, std::nullopt);
    EXPECT_EQ(model.options.temperature, 0.2);
    EXPECT_EQ(model.options.maximumResponseTokens, 2048);
    EXPECT_EQ(model.options.sampling, std::nullopt);
}

TEST(OnDeviceGenerationTest, FailuresOfAGeneration)
{
    struct Case {
        const char* name;
        QString ocrText;
        std::optional<QString> unavailable;
        QStringList snapshots;
        std::function<void(int)> beforeSnapshot;
        std::optional<QString> error;
        QStringList delivered;
        int sessions;
    };
    // Long enough to be turned down before a session is opened.
    const QString tooLong(4001, u'字');
    // An unavailable model and an overlong text fail with 0 sessions. In the white-space row the
    // first snapshot is shown at once, the second comes 10 ms later and is held back, and the
    // blank end result becomes an error instead of a final event. In the last row the model fails
    // at index 1, and the "a" already shown stays delivered.
    const Case cases[] = {
        {"unavailable", QStringLiteral("ocr"), QStringLiteral("not now"), {QStringLiteral("a")}, {},
            QStringLiteral("not now"), {}, 0},
        {"over the on-device limit", tooLong, std::nullopt, {QStringLiteral("a")}, {},
            text("当前截图和对话较长，超出本机模型的处理范围。可切换云端服务后重试，或缩小选区开始新会话。"), {}, 0},
        {"only white space", QStringLiteral("ocr"), std::nullopt, {QStringLiteral(" "), QStringLiteral(" \n ")}, {},
            text("AI 服务没有返回可用回答，请重试。"), {QStringLiteral(" ")}, 1},
        {"no snapshot at all", QStringLiteral("ocr"), std::nullopt, {}, {}, text("AI 服务没有返回可用回答，请重试。"),
            {}, 1},
        {"context window exceeded", QStringLiteral("ocr"), std::nullopt, {QStringLiteral("a"), QStringLiteral("ab")},
            [](int index) {
                if (index == 1)
                    throw OnDeviceLanguageModel::ContextWindowExceeded();
            },
            text("当前截图和对话超出 AI 服务的处理范围。内容已保留，可以重新截图开始一段对话。"), {QStringLiteral("a")},
            1},
    };
    for (const Case& c : cases) {
        // A new model for each row starts the session count and the clock at zero again.
        ScriptedModel model;
        model.unavailable = c.unavailable;
        model.snapshots = c.snapshots;
        model.beforeSnapshot = c.beforeSnapshot;
        const Generation outcome = run([&](auto progress) {
            return OnDeviceGeneration::generate(
                model, ProcessMode::explain, c.ocrText, QStringLiteral("English"), {}, progress, {}, model.clock());
        });
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(answers(outcome.events), c.delivered) << c.name;
        EXPECT_EQ(model.sessions, c.sessions) << c.name;
    }
}

// "a" is shown at 10 ms, and "ab" at 20 ms is held back by the spacing. The token is cancelled
// while "abc" is being produced, so neither that snapshot nor a final text follows.
TEST(OnDeviceGenerationTest, CancellingBetweenSnapshotsEndsAtTheNextOneAndOtherErrorsPassThrough)
{
    ScriptedModel model;
    model.snapshots = {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")};
    CancellationToken token;
    model.beforeSnapshot = [&](int index) {
        if (index == 2)
            token.cancel();
    };
    const Generation cancelled = run([&](auto progress) {
        return OnDeviceGeneration::generate(model, ProcessMode::explain, QStringLiteral("ocr"),
            QStringLiteral("English"), {}, progress, token, model.clock());
    });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(answers(cancelled.events), QStringList {QStringLiteral("a")});

    // The same model can be used again because each stream starts at the first snapshot. This call
    // goes without run(), as the exception itself is what is checked: it must arrive with its own
    // type and not as an AIError.
    model.beforeSnapshot = [](int) { throw std::runtime_error("framework failure"); };
    EXPECT_THROW(AITest::waitFor(OnDeviceGeneration::generate(model, ProcessMode::explain, QStringLiteral("ocr"),
                     QStringLiteral("English"), {}, {}, {}, model.clock())),
        std::runtime_error);
}

TEST(OnDeviceGenerationTest, TheClientAnswersOnDeviceWithTheNoticeAndTheChosenTranslationTarget)
{
    ScriptedModel model;
    model.snapshots = {QStringLiteral("Hello"), QStringLiteral("Hello there")};
    UserDefaults defaults {QString()};
    AIImageCapabilityStore store(defaults);
    AIClient client({}, &store, &model);
    AIConfiguration builtIn = AIConfiguration::defaultProfile(AIProvider::builtIn);
    builtIn.language = QStringLiteral("English");
    // These languages take precedence over the fixed language above, as the system prompt checked
    // at the end names Japanese and not English.
    builtIn.automaticTranslationLanguages = QStringList {QStringLiteral("ja-JP")};

    const Generation blank = run([&](auto progress) {
        return client.generate(
            builtIn, QString(), ProcessMode::translate, QStringLiteral(" \n"), QByteArray("png"), {}, progress);
    });
    // Blank text gives no language: the target question comes first.
    ASSERT_TRUE(blank.choice);
    EXPECT_EQ(*blank.choice, std::nullopt);
    EXPECT_TRUE(blank.events.isEmpty());
    // Without automatic languages there is no target to ask about, so the same blank text now ends
    // in the error about unusable text. The image bytes do not help, because this model is given
    // text only.
    AIConfiguration explain = builtIn;
    explain.automaticTranslationLanguages.reset();
    const Generation noText = run([&](auto progress) {
        return client.generate(
            explain, QString(), ProcessMode::explain, QStringLiteral(" \n"), QByteArray("png"), {}, progress);
    });
    EXPECT_EQ(noText.error, text("当前 AI 服务暂不支持图片输入，且截图中没有识别到可用文字。请尝试选取文字区域。"));
    EXPECT_TRUE(noText.events.isEmpty());
    // Covers both requests above: neither opened a session.
    EXPECT_EQ(model.sessions, 0);

    const Generation answered = run([&](auto progress) {
        return client.generate(builtIn, QString(), ProcessMode::translate,
            QStringLiteral("今天天气很好，我们一起去公园散步。"), std::nullopt, {}, progress);
    });
    ASSERT_TRUE(answered.response) << answered.error.value_or("?").toStdString();
    EXPECT_EQ(answered.response->inputNotice, text(kInputNotice));
    EXPECT_EQ(answered.response->model, QStringLiteral("Apple 本机模型"));
    // The client is not given the model's clock, so the number of partial answers is left open.
    // Only the notice at the start and the full text at the end are fixed.
    ASSERT_GE(answered.events.size(), 2);
    EXPECT_EQ(answered.events.first(), AIProgress::inputNotice(text(kInputNotice)));
    EXPECT_EQ(answered.events.last(), AIProgress::answering(QStringLiteral("Hello there")));
    ASSERT_FALSE(model.transcript.entries.isEmpty());
    EXPECT_EQ(model.transcript.entries.first().segments.first().text,
        ChatWireFormat::systemPrompt(ProcessMode::translate, QStringLiteral("Japanese")));
}
