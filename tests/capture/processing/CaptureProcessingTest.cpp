/*
 * Drives a capture session through ProcessingFixture and checks what a user and the app would
 * notice: panel text and status, copyability, usage counters and tour events. A test queues or
 * arranges a result, calls process(), waits until a finished event or a request appears, then
 * compares. Handles from queueRecognition() and queueGeneration() can be resolved later by hand,
 * which holds a run at one step while it is superseded, cancelled or inspected. Where a run must
 * stay silent there is nothing to wait for, so the test lets a fixed time pass and checks that
 * nothing changed.
 */
#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "ProcessingTestSupport.h"
#include "TestSupport.h"
#include "ai/AIError.h"
#include "ai/HostedServiceErrors.h"
#include "ai/HostedSessionRejected.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/PlatformError.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutConfiguration.h"
#include "widgets/ConversationIconButton.h"

using Counter = ProductUsageReporter::Counter;
using CaptureCore::Rect;

namespace {

// Expected wording passes through localizedText rather than being compared as a bare literal. The
// source must be decoded as UTF-8 because it holds Chinese characters and "·".
QString text(const char* source, const QList<TextArgument>& arguments = {})
{
    return localizedText(QString::fromUtf8(source), arguments);
}

// Builds an expected status line: {"English", "notice"} gives "English · notice", a single part
// gets no separator and an empty list gives an empty string. An empty part would still leave a
// separator behind, so an absent notice has to be left out of the list.
QString joined(const QStringList& parts)
{
    return parts.join(QStringLiteral(" · "));
}

// Replaces the panel's translation direction for one test.
struct TargetOverride {
    // The initialiser list copies the current function before the body replaces it, so the
    // destructor has the former one to put back.
    explicit TargetOverride(ResultPanel::TranslationTargetFunction target)
        : saved(ResultPanel::translationTarget())
    {
        // translationTarget() gives access to one shared function, so this assignment affects each
        // panel until the override goes out of scope.
        ResultPanel::translationTarget() = std::move(target);
    }
    // Runs on an early return from a failed ASSERT as well, so a replaced target cannot leak into
    // the next test.
    ~TargetOverride() { ResultPanel::translationTarget() = saved; }
    ResultPanel::TranslationTargetFunction saved;
};

// The defaults describe a complete answer: not cut off and without a notice. Tests name only what
// departs from that.
AIResponse response(const QString& answer, bool truncated = false, std::optional<QString> notice = std::nullopt)
{
    return AIResponse {answer, QStringLiteral("default"), truncated, std::move(notice)};
}

}  // namespace

// ---- OCR ---------------------------------------------------------------------------------

TEST(CaptureProcessing, OcrShowsTheTextOrSaysNothingWasFoundAndAlwaysCounts)
{
    // `recognised` is what the engine delivers and `shown` what the panel must display. They
    // differ for an empty result, which ends as not succeeded and not copyable although the status
    // still reports a completed recognition.
    struct Case {
        const char* name;
        QString recognised;
        QString shown;
        bool copyable;
        bool succeeded;
    };
    const Case cases[] = {
        {"text", QStringLiteral("Hello\nworld"), QStringLiteral("Hello\nworld"), true, true},
        {"no text", QString(), text("没有识别到文字。可以调整选区后重试。"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingFixture f;
        // Resolved before the run starts, so the run finds its result as soon as it asks for it.
        f.queueRecognition()->resolve(c.recognised);
        f.session->process(ProcessMode::ocr);
        // The finished event marks the end of the run. ASSERT stops the test here on a timeout,
        // since the checks below would otherwise read a panel in mid-run.
        ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));

        EXPECT_EQ(f.panelText(), c.shown);
        EXPECT_EQ(f.panelStatus(), text("本机识别完成"));
        EXPECT_EQ(f.panelCopyable(), c.copyable);
        // Recognition counts as used even when it found no text, unlike a failed run, which counts
        // nothing.
        EXPECT_EQ(f.usage, QList<Counter> {Counter::ocr});
        // Recognition works without an AI service, so the run must not ask for the service
        // settings.
        EXPECT_EQ(f.settingsCalls, 0);
        EXPECT_EQ(f.finishedEvents(),
            QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(ProcessMode::ocr, c.succeeded)});
        EXPECT_EQ(f.session->result()->windowTitle(), text("提取文字"));
        EXPECT_EQ(f.session->result()->copyButton()->toolTip(), text("复制文字"));
        EXPECT_EQ(f.session->mode(), ProcessMode::ocr);
    }
}

TEST(CaptureProcessing, AFailedStepShowsItsMessageWithTheRetryHintAndCountsNothing)
{
    // `recognitionCalls` tells how far the run got before it failed: 0 means it stopped before
    // recognition, 1 that recognition had been asked.
    struct Case {
        const char* name;
        ProcessMode mode;
        std::function<void(ProcessingFixture&)> arrange;
        QString message;
        int recognitionCalls;
    };
    const Case cases[] = {
        {"recognition fails", ProcessMode::ocr,
            [](ProcessingFixture& f) {
                f.queueRecognition()->fail(PlatformError(QStringLiteral("OCR"), 3, QStringLiteral("engine broke")));
            },
            QStringLiteral("engine broke"), 1},
        {"settings unavailable", ProcessMode::translate,
            [](ProcessingFixture& f) {
                // Settings are fetched ahead of recognition, so this failure leaves the
                // recognition count at 0.
                f.settingsError = std::make_exception_ptr(AIError(QStringLiteral("not signed in")));
            },
            QStringLiteral("not signed in"), 0},
        {"no text and no image", ProcessMode::translate,
            [](ProcessingFixture& f) { f.queueRecognition()->resolve(QString()); },
            text("没有识别到文字，当前 AI 服务暂时只能处理文字。请调整选区后重试。"), 1},
        {"no text for the on-device model", ProcessMode::explain,
            [](ProcessingFixture& f) {
                // Replaces the whole configuration, so includeImage has to be set after it. The
                // case shows that the flag alone does not let an empty text through: the built-in
                // provider still ends with the text-only message.
                f.settings = AIConfiguration::defaultProfile(AIProvider::builtIn);
                f.settings.includeImage = true;
                f.queueRecognition()->resolve(QString());
            },
            text("没有识别到文字，当前 AI 服务暂时只能处理文字。请调整选区后重试。"), 1},
        {"generation fails", ProcessMode::explain,
            [](ProcessingFixture& f) { f.queueGeneration()->fail(AIError(QStringLiteral("service down"))); },
            QStringLiteral("service down"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingFixture f;
        // Must come before process(), which can ask for settings and recognition before it
        // returns.
        c.arrange(f);
        f.session->process(c.mode);
        ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));

        EXPECT_EQ(f.panelText(), c.message);
        EXPECT_EQ(f.panelStatus(), text("可从截图工具栏重试"));
        EXPECT_FALSE(f.panelCopyable());
        // Covers failures after recognition too: a run that recognised its text but got no answer
        // is not counted.
        EXPECT_TRUE(f.usage.isEmpty());
        EXPECT_EQ(f.recognitionCalls, c.recognitionCalls);
        EXPECT_EQ(f.finishedEvents(), QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(c.mode, false)});
        // The mode stays marked after a failure.
        EXPECT_EQ(f.session->mode(), c.mode);
    }
}

// ---- Stale runs ----------------------------------------------------------------------------

// A build without an AI service can never translate or explain, so their failure promises no
// retry from the toolbar; a failed recognition, which works on the device, still does.
TEST(CaptureProcessing, ABuildWithoutAnAIServicePromisesARetryOnlyForRecognition)
{
    // Set before the fixture and its session are created, so the whole run sees a build without a
    // service. The variable belongs to the process and would otherwise reach later tests.
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", "none");
    // A local guard, so the variable is removed even when an ASSERT leaves the test early.
    struct Unset {
        ~Unset() { qunsetenv("VANTOREL_HOSTED_AI_BASE_URL"); }
    } unset;
    // An empty `status` means that the failed run offers no retry hint at all.
    struct Case {
        ProcessMode mode;
        QString status;
    };
    const Case cases[] = {
        {ProcessMode::translate, QString()},
        {ProcessMode::explain, QString()},
        {ProcessMode::ocr, text("可从截图工具栏重试")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ProcessingFixture f;
        // Each mode is made to fail at a step it really reaches: OCR at recognition, the other two
        // at the settings, which OCR does not ask for.
        if (c.mode == ProcessMode::ocr)
            f.queueRecognition()->fail(PlatformError(QStringLiteral("OCR"), 3, QStringLiteral("engine broke")));
        else
            f.settingsError = std::make_exception_ptr(AIError(QStringLiteral("no service in this build")));
        f.session->process(c.mode);
        ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(f.panelStatus(), c.status);
    }
}

TEST(CaptureProcessing, ALateResultOfASupersededRunChangesNothing)
{
    ProcessingFixture f;
    // Left unresolved, this keeps the OCR run in progress while the next run overtakes it.
    const auto firstRecognition = f.queueRecognition();
    f.session->process(ProcessMode::ocr);
    // A small selection reaches recognition before process() returns. This also makes sure the
    // queued recognition was taken by the OCR run; otherwise the translation below would pick it
    // up and hang.
    ASSERT_EQ(f.recognitionCalls, 1);

    // Translate while the OCR run still recognises; the translation finishes first.
    f.session->process(ProcessMode::translate);
    // Nothing is queued for the translation, so it runs on the fixture's own results, which end in
    // "answer".
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.panelText(), "answer");

    firstRecognition->resolve(QStringLiteral("late OCR text"));
    // Gives a wrongly accepted result time to reach the panel. Without the wait the checks could
    // pass before it arrived.
    QTest::qWait(20);
    EXPECT_EQ(f.panelText(), "answer");
    // The superseded run is neither counted nor reported as finished: the one counter and the one
    // event belong to the translation.
    EXPECT_EQ(f.usage, QList<Counter> {Counter::translate});
    EXPECT_EQ(f.finishedEvents(),
        QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(ProcessMode::translate, true)});
}

TEST(CaptureProcessing, AFailedRenderIsNotOverwrittenByTheRunItReplaced)
{
    ProcessingFixture f;
    const auto recognition = f.queueRecognition();
    f.session->process(ProcessMode::ocr);
    ASSERT_EQ(f.recognitionCalls, 1);

    // A selection that no display covers cannot be rendered.
    f.session->selection().set(Rect(1000, 1000, 50, 50));
    // This run fails before process() returns, so the panel and the event are read below without
    // waiting.
    f.session->process(ProcessMode::ocr);
    const QString renderFailure = f.panelText();
    // Makes sure the captured text is a failure message and not the waiting text of the first run,
    // which would make the comparison at the end meaningless.
    ASSERT_NE(renderFailure, text("正在识别当前截图中的文字…"));
    ASSERT_EQ(
        f.finishedEvents(), QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(ProcessMode::ocr, false)});

    // A run that fails at its first step must still supersede the earlier one, even though it has
    // no result of its own that could arrive later.
    recognition->resolve(QStringLiteral("text of the earlier run"));
    QTest::qWait(20);
    EXPECT_EQ(f.panelText(), renderFailure);
    EXPECT_EQ(f.panelStatus(), text("可从截图工具栏重试"));
    EXPECT_TRUE(f.usage.isEmpty());
    EXPECT_EQ(f.finishedEvents().size(), 1);
}

TEST(CaptureProcessing, EndingTheSessionDuringGenerationSilencesTheRunAndCancelsTheRequest)
{
    ProcessingFixture f;
    const auto generation = f.queueGeneration();
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return f.generateCalls.size() == 1; }, TestSupport::kPatientWaitMs));
    // A copy that outlives the call record's use. It shares its state with the session's token, so
    // the cancellation by finish() becomes visible through it.
    const CancellationToken token = f.generateCalls.first().token;
    // Checked first, so that the cancellation seen below can be put down to finish().
    EXPECT_FALSE(token.isCancelled());

    f.session->finish(true);
    EXPECT_TRUE(token.isCancelled());
    // Cancelling the token does not stop an answer that is already on its way, so the session has
    // to drop it by itself: no counter, no event.
    generation->resolve(response(QStringLiteral("too late")));
    QTest::qWait(20);
    EXPECT_TRUE(f.usage.isEmpty());
    EXPECT_TRUE(f.finishedEvents().isEmpty());
}

TEST(CaptureProcessing, CancellingHidesThePanelAndDropsTheRun)
{
    ProcessingFixture f;
    const auto recognition = f.queueRecognition();
    f.session->process(ProcessMode::ocr);
    // The panel appears as soon as the run starts, before any result is there.
    ASSERT_TRUE(f.session->result()->isVisible());
    f.session->cancelProcessing();
    EXPECT_FALSE(f.session->result()->isVisible());

    // A late result could bring the hidden panel back, so visibility is checked again after it.
    // Cancelling also reports no finished event, not even a failed one.
    recognition->resolve(QStringLiteral("late"));
    QTest::qWait(20);
    EXPECT_FALSE(f.session->result()->isVisible());
    EXPECT_TRUE(f.usage.isEmpty());
    EXPECT_TRUE(f.finishedEvents().isEmpty());
}

// ---- Translation -----------------------------------------------------------------------------

TEST(CaptureProcessing, TranslationStreamsIntoThePanelAndCountsWhenComplete)
{
    // A truncated answer is shown and can be copied but is not a success and is not counted. A
    // notice only adds a part to the status; that run still succeeds and counts.
    struct Case {
        const char* name;
        bool truncated;
        std::optional<QString> notice;
        QString status;
        bool succeeded;
    };
    const Case cases[] = {
        {"complete", false, std::nullopt, QStringLiteral("English"), true},
        {"truncated", true, std::nullopt, joined({QStringLiteral("English"), text("达到输出上限 · 结果可能不完整")}),
            false},
        {"text instead of the image", false, QStringLiteral("image replaced"),
            joined({QStringLiteral("English"), QStringLiteral("image replaced")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingFixture f;
        // Kept open so that the waiting state and a partial answer can be checked before the final
        // one arrives.
        const auto generation = f.queueGeneration();
        f.session->process(ProcessMode::translate);
        ASSERT_TRUE(f.waitUntil([&] { return f.generateCalls.size() == 1; }, TestSupport::kPatientWaitMs));
        // Refers into the fixture's list, so it holds only while no further generate call is
        // recorded. This run makes one.
        const GenerateCall& call = f.generateCalls.first();
        EXPECT_EQ(call.mode, ProcessMode::translate);
        // The fixture's default recognition text, since no recognition was queued.
        EXPECT_EQ(call.text, "recognised");
        EXPECT_EQ(call.key, "key");
        EXPECT_FALSE(call.imagePNG.has_value());  // the configuration sends no image
        EXPECT_EQ(f.panelText(), text("正在处理…\n\n仍可复制、保存或固定当前截图。"));
        EXPECT_EQ(f.panelStatus(), text("正在生成"));
        EXPECT_FALSE(f.panelCopyable());

        // Progress carries the text so far, and the final response replaces it: "Hel" becomes
        // "Hello", not "HelHello".
        call.progress(AIProgress::answering(QStringLiteral("Hel")));
        EXPECT_EQ(f.panelText(), "Hel");
        // The answer started within the first second, hence 0 seconds. Copying is already possible
        // with a partial text.
        EXPECT_EQ(f.panelStatus(), joined({QStringLiteral("English"), text("正在生成 · %d 秒", {qint64(0)})}));
        EXPECT_TRUE(f.panelCopyable());

        generation->resolve(response(QStringLiteral("Hello"), c.truncated, c.notice));
        ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(f.panelText(), "Hello");
        EXPECT_EQ(f.panelStatus(), c.status);
        EXPECT_TRUE(f.panelCopyable());
        EXPECT_EQ(f.usage, c.truncated ? QList<Counter> {} : QList<Counter> {Counter::translate});
        EXPECT_EQ(f.finishedEvents(),
            QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(ProcessMode::translate, c.succeeded)});
        EXPECT_EQ(f.session->result()->windowTitle(), text("翻译"));
        EXPECT_EQ(f.session->result()->copyButton()->toolTip(), text("复制译文"));
    }
}

TEST(CaptureProcessing, AConnectionLostAfterPartOfTheAnswerKeepsThePartCopyable)
{
    ProcessingFixture f;
    const auto generation = f.queueGeneration();
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return f.generateCalls.size() == 1; }, TestSupport::kPatientWaitMs));
    f.generateCalls.first().progress(AIProgress::answering(QStringLiteral("Half an")));
    generation->fail(AIError(QStringLiteral("dropped")));
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));

    // The received part stays on top, followed by a blank line, the marker for an unfinished
    // answer and the error. A failure without any received text shows the error alone.
    EXPECT_EQ(f.panelText(), QStringLiteral("Half an\n\n%1\ndropped").arg(text("—— 回答未完成 ——")));
    // The target language stays in the status because translated text is still shown; a failure
    // without text has just the retry hint.
    EXPECT_EQ(f.panelStatus(), joined({QStringLiteral("English"), text("可从截图工具栏重试")}));
    EXPECT_TRUE(f.panelCopyable());
    EXPECT_TRUE(f.usage.isEmpty());
    EXPECT_EQ(f.finishedEvents().first().succeeded, false);
}

TEST(CaptureProcessing, ASelectionWithoutTextGoesToAServiceThatReadsTheImage)
{
    ProcessingFixture f;
    // This flag is what lets an empty text through. With the fixture's default configuration the
    // same empty recognition ends in a message asking for another selection.
    f.settings.includeImage = true;
    f.queueRecognition()->resolve(QString());
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));

    ASSERT_EQ(f.generateCalls.size(), 1);
    EXPECT_TRUE(f.generateCalls.first().text.isEmpty());
    ASSERT_TRUE(f.generateCalls.first().imagePNG.has_value());
    // Decoding the bytes proves that they are a real PNG of the expected size; undecodable data
    // would give a null image of size 0 × 0.
    const QImage sent = QImage::fromData(*f.generateCalls.first().imagePNG, "PNG");
    EXPECT_EQ(sent.size(), QSize(200, 120));
    EXPECT_EQ(f.finishedEvents().first().succeeded, true);
}

TEST(CaptureProcessing, ThinkingANoticeAndTheTimerUpdateOnlyTheStatusLine)
{
    ProcessingFixture f;
    const auto generation = f.queueGeneration();
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return f.generateCalls.size() == 1; }, TestSupport::kPatientWaitMs));
    const GenerateCall& call = f.generateCalls.first();

    // The seconds a tick may show when it is seen `sinceCall` ms after generation started: at
    // least `first`, at most what has passed (a loaded machine may deliver a tick late).
    QElapsedTimer sinceCall;
    // Starts after the wait has noticed the call, so slightly later than the session's own clock.
    // The 100 ms added in tickShows and the bound of 900 instead of 1000 below allow for that.
    sinceCall.start();
    const auto tickShows = [&](const QString& phase, const QString& notice, qint64 first) {
        // With `first` 1 and 950 ms passed, (950 + 100) / 1000 gives 1, so just "1" is accepted;
        // at 2150 ms it gives 2, so "1" or "2". The maximum keeps the range from being empty when
        // the clock lags.
        const qint64 last = std::max(first, (sinceCall.elapsed() + 100) / 1000);
        for (qint64 seconds = first; seconds <= last; ++seconds) {
            QStringList parts {QStringLiteral("English")};
            // An empty notice must be left out, or joined() would produce two separators in a row.
            if (!notice.isEmpty())
                parts.append(notice);
            parts.append(text("%@ · %d 秒", {phase, seconds}));
            if (f.panelStatus() == joined(parts))
                return true;
        }
        return false;
    };

    // The first tick, one second after generation starts, with nothing received yet.
    ASSERT_TRUE(f.waitUntil([&] { return f.panelStatus() != text("正在生成"); }, TestSupport::kPatientWaitMs));
    EXPECT_GE(sinceCall.elapsed(), 900);
    EXPECT_TRUE(tickShows(text("等待模型响应"), QString(), 1)) << f.panelStatus().toStdString();
    EXPECT_EQ(f.panelText(), text("正在处理…\n\n仍可复制、保存或固定当前截图。"));

    // A notice goes between the language and the phase. The status is rewritten at once without
    // seconds, which return with the next tick.
    call.progress(AIProgress::inputNotice(QStringLiteral("notice")));
    EXPECT_EQ(f.panelStatus(), joined({QStringLiteral("English"), QStringLiteral("notice"), text("等待模型响应")}));

    // Thinking replaces the waiting text and the phase but keeps the notice. There is no answer
    // yet, so the panel stays uncopyable.
    call.progress(AIProgress::thinking());
    EXPECT_EQ(f.panelText(), text("模型正在思考，尚未生成正文…\n\n回答生成后会逐步显示。"));
    const QString thinking = joined({QStringLiteral("English"), QStringLiteral("notice"), text("模型正在思考")});
    EXPECT_EQ(f.panelStatus(), thinking);
    EXPECT_FALSE(f.panelCopyable());

    // The next tick keeps counting from the start of generation, in the current phase.
    ASSERT_TRUE(f.waitUntil([&] { return f.panelStatus() != thinking; }, TestSupport::kPatientWaitMs));
    // Expects at least 2: changing the phase must not restart the count.
    EXPECT_TRUE(tickShows(text("模型正在思考"), QStringLiteral("notice"), 2)) << f.panelStatus().toStdString();

    generation->resolve(response(QStringLiteral("done")));
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    const QString final = f.panelStatus();
    // Longer than the one second between ticks, so a timer still running would have changed the
    // status by now.
    QTest::qWait(1200);
    EXPECT_EQ(f.panelStatus(), final);  // the timer stopped with the run
}

TEST(CaptureProcessing, TheTargetQuestionResumesTheRunOnce)
{
    // Declared before the fixture and therefore destroyed after it, so the replacement stays in
    // force until the session is gone.
    TargetOverride target([](const QString&, const QStringList&) -> ResultPanel::TranslationTarget {
        return ResultPanel::TranslationChoiceNeeded {QStringLiteral("en")};
    });
    ProcessingFixture f;
    f.settings.automaticTranslationLanguages = QStringList {QStringLiteral("en-US")};
    f.session->process(ProcessMode::translate);
    ResultPanel* panel = f.session->result();
    // The run is suspended at this point: text has been recognised, but no request goes out until
    // a language is chosen.
    ASSERT_TRUE(f.waitUntil([&] { return panel->isQuestionPending(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.panelText(), text("翻译成哪种语言？"));
    EXPECT_TRUE(f.generateCalls.isEmpty());
    // English, the detected source, is not offered.
    EXPECT_FALSE(panel->translationChoices().contains(ResultLanguage::english));

    // The picker has one entry ahead of the choices, so choice i sits at index i + 1; a language
    // at position 3 is picked with 4. A missing language gives -1 + 1 = 0, which selects no
    // choice.
    const int german = int(panel->translationChoices().indexOf(ResultLanguage::german)) + 1;
    panel->translationPicker()->setCurrentIndex(german);
    panel->translationButton()->click();
    // The second click must have no effect: one request and one finished event are expected below.
    panel->translationButton()->click();
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));

    ASSERT_EQ(f.generateCalls.size(), 1);
    EXPECT_EQ(f.generateCalls.first().configuration.language, "German");
    // The answer replaces the automatic list: the request names the language in English, while the
    // panel's status shows its own name, "Deutsch".
    EXPECT_FALSE(f.generateCalls.first().configuration.automaticTranslationLanguages.has_value());
    EXPECT_EQ(f.panelStatus(), "Deutsch");
    EXPECT_EQ(f.finishedEvents().size(), 1);
}

TEST(CaptureProcessing, ACancelledQuestionEndsTheRunAsAnInterruptedConnection)
{
    TargetOverride target([](const QString&, const QStringList&) -> ResultPanel::TranslationTarget {
        return ResultPanel::TranslationChoiceNeeded {std::nullopt};
    });
    ProcessingFixture f;
    f.settings.automaticTranslationLanguages = QStringList {QStringLiteral("en-US")};
    f.session->process(ProcessMode::translate);
    ResultPanel* panel = f.session->result();
    ASSERT_TRUE(f.waitUntil([&] { return panel->isQuestionPending(); }, TestSupport::kPatientWaitMs));
    // No source language was detected, so none is left out of the choices.
    EXPECT_EQ(panel->translationChoices().size(), 9);

    // Cancelling resumes the waiting run with an error, so it ends through the ordinary failure
    // path with a finished event and a retry hint.
    panel->cancelTranslationChoice();
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.panelText(), text("连接已中断，请重试。"));
    EXPECT_EQ(f.panelStatus(), text("可从截图工具栏重试"));
    EXPECT_TRUE(f.generateCalls.isEmpty());
    EXPECT_EQ(f.finishedEvents().first().succeeded, false);
}

TEST(CaptureProcessing, ADecidedTargetNeedsNoQuestion)
{
    // The parameter hides the text() helper inside the lambda. EXPECT works here, while ASSERT
    // would not compile in a function that returns a value.
    TargetOverride target([](const QString& text, const QStringList&) -> ResultPanel::TranslationTarget {
        EXPECT_EQ(text, "recognised");
        return ResultLanguage::japanese;
    });
    ProcessingFixture f;
    f.settings.automaticTranslationLanguages = QStringList {QStringLiteral("ja-JP")};
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    ASSERT_EQ(f.generateCalls.size(), 1);
    EXPECT_EQ(f.generateCalls.first().configuration.language, "Japanese");
    EXPECT_EQ(f.panelStatus(), QString::fromUtf8("日本語"));
}

// ---- Explanation without a taker ---------------------------------------------------------

TEST(CaptureProcessing, AnExplanationNobodyTakesRunsHereAndCountsNothing)
{
    ProcessingFixture f;
    // No onExplain handler is set, so the session generates the explanation itself and shows it in
    // its own panel.
    f.session->process(ProcessMode::explain);
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.panelText(), "answer");
    // An explanation has no target language to name, so its status is empty once it completes.
    EXPECT_EQ(f.panelStatus(), QString());
    EXPECT_TRUE(f.usage.isEmpty());
    EXPECT_EQ(f.session->result()->windowTitle(), text("AI 解释"));
    EXPECT_EQ(f.session->result()->copyButton()->toolTip(), text("复制解释"));
    EXPECT_EQ(
        f.finishedEvents(), QList<CaptureTourEvent> {CaptureTourEvent::processingFinished(ProcessMode::explain, true)});
}

TEST(CaptureProcessing, ASessionDroppedWhileTheQuestionWaitsEndsTheRunQuietly)
{
    TargetOverride target([](const QString&, const QStringList&) -> ResultPanel::TranslationTarget {
        return ResultPanel::TranslationChoiceNeeded {std::nullopt};
    });
    ProcessingFixture f;
    f.settings.automaticTranslationLanguages = QStringList {QStringLiteral("en-US")};
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return f.session->result()->isQuestionPending(); }, TestSupport::kPatientWaitMs));

    // Takes all tour events, not just the finished ones, because the session is about to go away
    // and must not report anything more.
    const int eventsBefore = int(f.tourEvents.size());
    // Destroys the session while its run is suspended on the question. The run must end without
    // touching the panel or sending a request.
    f.session.reset();
    f.flush();
    EXPECT_EQ(f.tourEvents.size(), eventsBefore);
    EXPECT_TRUE(f.generateCalls.isEmpty());
    // Gives the fixture a session again before it is torn down; this one has no displays.
    f.session = std::make_unique<CaptureSession>(std::vector<CaptureCore::DisplaySnapshot> {}, f.preferences,
        CaptureIntent::capture, ShortcutConfiguration::standard());
}

// ---- Key events of the session -----------------------------------------------------------

TEST(CaptureProcessing, OnlyTheSessionsWindowsOwnKeyEvents)
{
    ProcessingFixture f;
    // A completed run brings up the result panel, so the panel and its copy button can serve as
    // cases.
    f.session->process(ProcessMode::ocr);
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    QWidget elsewhere;
    struct Case {
        const char* name;
        QWidget* window;
        bool owned;
    };
    const Case cases[] = {
        {"toolbar", static_cast<QWidget*>(f.session->toolbar()), true},
        {"result panel", f.session->result(), true},
        {"a control inside the result panel", f.session->result()->copyButton(), true},
        {"overlay", static_cast<QWidget*>(f.session->overlays().first().data()), true},
        {"another window", &elsewhere, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy button is a child widget, so ownership has to be decided by the window it
        // belongs to and not by comparing the widget alone.
        EXPECT_EQ(f.session->isSessionEvent(c.window), c.owned);
    }
    // An event without a window belongs to the key window, and with none to nobody.
    QApplication::setActiveWindow(nullptr);
    EXPECT_FALSE(f.session->isSessionEvent(nullptr));
}

TEST(CaptureProcessing, DuringATourStepTheWaitingTextOnlySaysTheScreenshotIsRead)
{
    ProcessingFixture f;
    // Set before process(), because the waiting text is shown while the run is in progress.
    // Outside a tour step it also mentions copying, saving and pinning.
    f.session->setTourInteraction(CaptureTourInteraction::processing(ProcessMode::translate));
    const auto generation = f.queueGeneration();
    f.session->process(ProcessMode::translate);
    ASSERT_TRUE(f.waitUntil([&] { return f.generateCalls.size() == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.panelText(), text("正在读取截图…"));
    generation->resolve(response(QStringLiteral("done")));
    ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(f.finishedEvents().first(), CaptureTourEvent::processingFinished(ProcessMode::translate, true));
}

// ---- Sign-in needed ------------------------------------------------------------------------

TEST(CaptureProcessing, ARunThatNeedsASignedInAccountAsksForTheSignIn)
{
    // `refusedSession` comes last with a default, so just the case that needs it has to name it.
    struct Case {
        const char* name;
        ProcessMode mode;
        QString message;
        int signInRequests;
        bool refusedSession = false;
    };
    const Case cases[] = {
        {"translate without a token", ProcessMode::translate, HostedServiceErrors::signInRequiredMessage(), 1},
        {"explain without a token", ProcessMode::explain, HostedServiceErrors::signInRequiredMessage(), 1},
        {"translate with a token the service refused", ProcessMode::translate,
            HostedServiceErrors::signInRequiredMessage(), 1, true},
        {"another failure", ProcessMode::translate, QStringLiteral("service down"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingFixture f;
        int signInRequests = 0;
        f.session->onSignInRequired = [&signInRequests] { ++signInRequests; };
        // The two errors reach the same outcome in different ways. HostedSessionRejected is given
        // no message, yet the panel must show the sign-in text. The AIErrors differ just in their
        // message, so that text is what decides whether a sign-in is asked for.
        if (c.refusedSession)
            f.queueGeneration()->fail(HostedSessionRejected());
        else
            f.queueGeneration()->fail(AIError(c.message));
        f.session->process(c.mode);
        ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(f.panelText(), c.message);
        // One request per failed run, and none for an unrelated failure.
        EXPECT_EQ(signInRequests, c.signInRequests);
    }
}

// ---- Large selections ----------------------------------------------------------------------

TEST(CaptureProcessing, ALargeSelectionIsComposedOffTheMainThreadAndAStaleOneStaysSilent)
{
    struct Case {
        const char* name;
        // Done right after the run starts, while the selection is being composed.
        std::function<void(ProcessingFixture&)> meanwhile;
        bool runs;
    };
    const Case cases[] = {
        {"kept", [](ProcessingFixture&) {}, true},
        {"cancelled while composing", [](ProcessingFixture& f) { f.session->cancelProcessing(); }, false},
        {"ended while composing", [](ProcessingFixture& f) { f.session->finish(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2400 × 1500 pixels: more than is composed on the main thread.
        ProcessingFixture f(QSize(2400, 1500));
        // Covers 3,600,000 pixels, against 200 × 120 = 24,000 for the image a default fixture
        // sends.
        f.session->selection().set(Rect(0, 0, 2400, 1500));
        // Returns while composing is still going on, unlike a small selection, for which
        // recognition has been asked by the time process() returns.
        f.session->process(ProcessMode::ocr);
        // The panel waits; recognition has not been asked yet.
        EXPECT_EQ(f.recognitionCalls, 0);
        EXPECT_EQ(f.panelText(), text("正在识别当前截图中的文字…"));
        // Follows process() without a wait in between, so the interruption comes before the
        // composed image is used.
        c.meanwhile(f);
        if (c.runs) {
            ASSERT_TRUE(f.waitUntil([&] { return !f.finishedEvents().isEmpty(); }, TestSupport::kPatientWaitMs));
            EXPECT_EQ(f.recognitionCalls, 1);
            EXPECT_EQ(f.panelText(), "recognised");
        } else {
            // The condition is never true, so this waits the full 300 ms for a stale image to turn
            // up. The result is ignored because a timeout is what is wanted.
            f.waitUntil([] { return false; }, 300);
            EXPECT_EQ(f.recognitionCalls, 0);
            EXPECT_TRUE(f.finishedEvents().isEmpty());
            EXPECT_TRUE(f.usage.isEmpty());
        }
    }
}

TEST(CaptureProcessing, ALargeSelectionIsExplainedOnceComposedAndEncodedOffTheMainThread)
{
    struct Case {
        const char* name;
        std::function<void(ProcessingFixture&)> meanwhile;
        // Tells whether the image may still be handed to onExplain. A newer run or the end of the
        // session must stop the handover.
        bool explained;
    };
    const Case cases[] = {
        {"kept", [](ProcessingFixture&) {}, true},
        {"OCR started meanwhile", [](ProcessingFixture& f) { f.session->process(ProcessMode::ocr); }, false},
        {"ended meanwhile", [](ProcessingFixture& f) { f.session->finish(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingFixture f(QSize(2400, 1500));
        f.session->selection().set(Rect(0, 0, 2400, 1500));
        QList<QSize> explained;
        // With a handler set, the explanation is handed over instead of being generated in the
        // session's panel. Recording sizes shows both how often it was called and with what image.
        f.session->onExplain = [&explained](const QImage& image, const Rect&) { explained.append(image.size()); };
        f.session->process(ProcessMode::explain);
        EXPECT_TRUE(explained.isEmpty());
        c.meanwhile(f);
        if (c.explained) {
            // Waits for the handler itself, since the handover is what this test is about.
            ASSERT_TRUE(f.waitUntil([&] { return !explained.isEmpty(); }, TestSupport::kPatientWaitMs));
            // Comparing the whole list also proves that the handler ran once, with the selection
            // at full size.
            EXPECT_EQ(explained, QList<QSize> {QSize(2400, 1500)});
            EXPECT_TRUE(f.session->hasExplanation());
        } else {
            // Allows more time than the recognition test, as the image is also encoded before it
            // is handed over.
            f.waitUntil([] { return false; }, 500);
            EXPECT_TRUE(explained.isEmpty());
        }
    }
}
