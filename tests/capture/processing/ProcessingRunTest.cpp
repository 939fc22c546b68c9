/*
 * Drives a ProcessingRun on its own: a fixture supplies hand-settled recognition and generation
 * steps, a recording sink, and lists of the usage and finish reports. A test starts a run, settles
 * the step the run is waiting on, turns the event loop until a condition holds, then compares what
 * the sink and the lists received. The steps are shared between fixture and run, so the test
 * decides how far a run gets before its token or wanted flag changes.
 */
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "ProcessingTestSupport.h"
#include "TestSupport.h"
#include "capture/processing/ProcessingRun.h"
#include "shell/LocalizedText.h"

using Counter = ProductUsageReporter::Counter;

namespace {

// Expected strings take the same localizedText lookup as the interface texts, so the comparisons
// are made on its result and not on the raw source string.
QString text(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

// A result panel stand-in that remembers what it was shown.
struct RecordingSink : ProcessingSink {
    void setPresentation(const QString& title_, const QString& resultName_, const QString& copyLabel_) override
    {
        title = title_;
        resultName = resultName_;
        copyLabel = copyLabel_;
    }
    void update(const QString& text_, const QString& status_, bool copyable_) override
    {
        text = text_;
        status = status_;
        copyable = copyable_;
        ++updates;
    }
    // Changes the status without touching the updates counter, so that counter reflects full text
    // updates alone.
    void setStatusLine(const QString& status_) override { status = status_; }
    // Answers without suspending and replaces only the language; the other settings pass through
    // unchanged. The counter shows how often the run asked.
    QCoro::Task<AIConfiguration> resolveTranslationConfiguration(AIConfiguration configuration, QString) override
    {
        ++questions;
        configuration.language = targetLanguage;
        co_return configuration;
    }

    QString title;
    QString resultName;
    QString copyLabel;
    QString text;
    QString status;
    bool copyable = false;
    int updates = 0;
    int questions = 0;
    QString targetLanguage = QStringLiteral("German");
};

// A run outside any capture session: steps the test settles, a sink, and what the run reported.
struct RunFixture {
    RunFixture()
    {
        settings = AIConfiguration::defaultProfile(AIProvider::hosted);
        settings.includeImage = false;
    }

    // The callbacks capture the fixture and not the run, so returning the run by value leaves them
    // valid, but the fixture has to outlive whatever the run still calls.
    ProcessingRun make()
    {
        ProcessingRun::Operations operations;
        // Counted before the wait, so a test can tell that the run has reached recognition while
        // its step is still open.
        operations.recognize = [this](QImage) {
            ++recognitions;
            return awaitStep(recognition);
        };
        operations.generate = [this](AIConfiguration configuration, QString, ProcessMode, QString recognised,
                                  std::optional<QByteArray>, ProcessingRun::ProgressFunction, CancellationToken) {
            // Recorded before the wait, so the request can be checked while the generation step is
            // still unsettled.
            generatedLanguage = configuration.language;
            generatedText = recognised;
            return awaitStep(generation);
        };
        operations.aiSettings = [this](ProcessMode) {
            // A step that is already settled, so reading the settings never holds the run up; the
            // settings are taken as they stand at the call.
            return awaitStep(settledStep(std::pair<AIConfiguration, QString>(settings, QStringLiteral("key"))));
        };
        ProcessingRun run(operations, sink, token);
        // Reads the flag through the fixture at each check, so a change made after the start is
        // seen.
        run.isWanted = [this] { return wanted; };
        run.onUsage = [this](Counter counter) { usage.append(counter); };
        run.onFinished = [this](bool succeeded) { finished.append(succeeded); };
        return run;
    }

    AIConfiguration settings;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<Step<QString>> recognition = std::make_shared<Step<QString>>();
    std::shared_ptr<Step<AIResponse>> generation = std::make_shared<Step<AIResponse>>();
    CancellationToken token;
    bool wanted = true;
    int recognitions = 0;
    QString generatedLanguage;
    QString generatedText;
    QList<Counter> usage;
    QList<bool> finished;
};

}  // namespace

TEST(ProcessingRun, RecognisesIntoItsSinkWithoutASession)
{
    RunFixture f;
    ProcessingRun::start(f.make(), ProcessMode::ocr, QImage(4, 4, QImage::Format_ARGB32));
    // Works whether or not the run is already waiting: awaitStep looks at the settled flag before
    // it listens for the signal, so an early answer is not lost.
    f.recognition->resolve(QStringLiteral("Hello"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !f.finished.isEmpty(); }, TestSupport::kPatientWaitMs));

    EXPECT_EQ(f.sink->text, "Hello");
    EXPECT_EQ(f.sink->status, text("本机识别完成"));
    EXPECT_TRUE(f.sink->copyable);
    EXPECT_EQ(f.sink->title, text("提取文字"));
    EXPECT_EQ(f.sink->copyLabel, text("复制文字"));
    // The text is named for what it is, not for the action that made it.
    EXPECT_EQ(f.sink->resultName, text("识别出的文字"));
    EXPECT_EQ(f.usage, QList<Counter> {Counter::ocr});
    EXPECT_EQ(f.finished, QList<bool> {true});
}

TEST(ProcessingRun, TranslatesThroughTheSinksTargetQuestion)
{
    RunFixture f;
    ProcessingRun::start(f.make(), ProcessMode::translate, QImage(4, 4, QImage::Format_ARGB32));
    f.recognition->resolve(QStringLiteral("Bonjour"));
    // The generate operation has been entered but its step is still open, so the sink must still
    // show the progress text checked below.
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !f.generatedText.isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.sink->questions, 1);
    // The settings came from the default profile; "German" can only be the sink's answer to the
    // target question.
    EXPECT_EQ(f.generatedLanguage, "German");
    EXPECT_EQ(f.generatedText, "Bonjour");
    EXPECT_EQ(f.sink->text, text("正在处理…\n\n仍可复制、保存或固定当前截图。"));

    f.generation->resolve(AIResponse {QStringLiteral("Guten Tag"), QStringLiteral("default"), false, std::nullopt});
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !f.finished.isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.sink->text, "Guten Tag");
    // The status names the target language in that language, "Deutsch" for "German", so it is
    // compared without the localizedText lookup.
    EXPECT_EQ(f.sink->status, "Deutsch");
    EXPECT_EQ(f.sink->title, text("翻译"));
    EXPECT_EQ(f.sink->resultName, text("译文"));
    // Recognition ran too, yet only the translation is counted.
    EXPECT_EQ(f.usage, QList<Counter> {Counter::translate});
    EXPECT_EQ(f.finished, QList<bool> {true});
}

TEST(ProcessingRun, ARunThatIsNoLongerCurrentEndsAtTheNextCheckpointSilently)
{
    struct Case {
        const char* name;
        ProcessMode mode;
        // Makes the run no longer current while it waits for recognition.
        std::function<void(RunFixture&)> drop;
        // A failure instead of a result once it is dropped.
        bool fails;
    };
    // The first row cancels the token while the run is still wanted, and the others clear the flag
    // with the token intact, so each check is proved alone.
    const Case cases[] = {
        {"token cancelled", ProcessMode::ocr, [](RunFixture& f) { f.token.cancel(); }, false},
        {"no longer wanted", ProcessMode::ocr, [](RunFixture& f) { f.wanted = false; }, false},
        {"no longer wanted, then a failure", ProcessMode::ocr, [](RunFixture& f) { f.wanted = false; }, true},
        {"translation no longer wanted", ProcessMode::translate, [](RunFixture& f) { f.wanted = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        ProcessingRun::start(f.make(), c.mode, QImage(4, 4, QImage::Format_ARGB32));
        // Dropping the run any earlier could end it at a previous checkpoint; one recognition call
        // proves that it got this far.
        ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return f.recognitions == 1; }, TestSupport::kPatientWaitMs));
        // Taken while recognition is pending, so updates made before that point are not held
        // against the run.
        const int updatesBefore = f.sink->updates;
        c.drop(f);
        if (c.fails)
            f.recognition->fail(TaskCancelled());
        else
            f.recognition->resolve(QStringLiteral("late"));
        // Nothing signals that a run ended silently, so the event loop gets a short while in which
        // a wrong late update would show up.
        ProcessingFixture::flush();
        QTest::qWait(20);
        EXPECT_EQ(f.sink->updates, updatesBefore);
        // This matters for the translation row: its run must stop between recognition and
        // generation.
        EXPECT_TRUE(f.generatedText.isEmpty());
        EXPECT_TRUE(f.usage.isEmpty());
        // Not even a false is reported, also in the row where recognition fails after the drop.
        EXPECT_TRUE(f.finished.isEmpty());
    }
}
