/*
 * Drives a PinProcessingController through whole runs on pins, with recognition and text
 * generation replaced by steps that the test settles by hand. Calling process() shows the panel
 * and starts a run; the run then asks for a recognition and, for a translation, for a generation.
 * Each request adds a step to the fixture's lists, so a test waits for the list to grow before it
 * resolves or fails the step. It then waits until isProcessing() turns false before it reads the
 * final panel text, status and usage counts.
 */
#include <memory>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "ProcessingTestSupport.h"
#include "TestSupport.h"
#include "ai/AIError.h"
#include "ai/HostedServiceErrors.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/processing/ProcessingRun.h"
#include "capture/result-panel/ResultPanel.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "pins/PinProcessingController.h"
#include "pins/PinWindow.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

using CaptureCore::Rect;
using Counter = ProductUsageReporter::Counter;

namespace {

QString L(const char* source)
{
    // The expected wording goes through the same kind of lookup as the interface text, so the
    // checks do not depend on one interface language.
    return localizedText(QString::fromUtf8(source));
}

QImage filledImage()
{
    // The size matters to the explain test, which expects 300 × 200 to be handed on whatever the
    // pin's frame is.
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// A controller whose recognition and translation the test settles, with two pins on screen.
class PinProcessingControllerTest : public ::testing::Test {
public:
    // translationTarget() gives access to a function shared beyond this fixture. The old one is
    // copied in the initializer, before the body replaces it, and the destructor puts it back so
    // that other tests are not left with German.
    PinProcessingControllerTest()
        : savedTarget(ResultPanel::translationTarget())
    {
        // Every translation here goes to German without asking.
        ResultPanel::translationTarget() = [](const QString&, const QStringList&) -> ResultPanel::TranslationTarget {
            return ResultLanguage::german;
        };
    }
    ~PinProcessingControllerTest() override { ResultPanel::translationTarget() = savedTarget; }

    void SetUp() override
    {
        settings = AIConfiguration::defaultProfile(AIProvider::hosted);
        // The tests steer a translation through its recognized text alone, so the image is left
        // out.
        settings.includeImage = false;
        settings.language = QStringLiteral("German");
        // The operations capture the fixture and read its members when they are called, not now.
        // Changing settings later in a test would therefore affect the runs that follow.
        controller = std::make_unique<PinProcessingController>(operations());
        controller->onUsage = [this](Counter counter) { usage.append(counter); };
        controller->onTextProcessing = [this] { ++textProcessing; };
        controller->onSignInRequired = [this] { ++signInRequests; };
        // The frames lie apart, A across x 100 to 400 and B across 500 to 700, so that a run can
        // move from one pin to the other without them covering each other.
        pinA = std::make_unique<PinWindow>(filledImage(), Rect(100, 400, 300, 200));
        pinB = std::make_unique<PinWindow>(filledImage(), Rect(500, 100, 200, 150));
        pinA->orderFront();
        pinB->orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pinA.get(), TestSupport::kPatientWaitMs));
    }

    void TearDown() override
    {
        // A run cancelled while it waits on a step ends once the step settles: settle the ones
        // still open, so that no run is left suspended when the test ends.
        for (const auto& step : recognitions) {
            // Steps that the test has already resolved or failed are left alone.
            if (!step->settled)
                step->fail(TaskCancelled());
        }
        for (const auto& step : generations) {
            if (!step->settled)
                step->fail(TaskCancelled());
        }
        // Lets the resumed runs finish now, while the controller and the lists they use still
        // exist.
        QCoreApplication::processEvents();
    }

    ProcessingRun::Operations operations()
    {
        ProcessingRun::Operations ops;
        ops.recognize = [this](QImage) {
            // The step is stored before it is awaited, so the growth of the list tells the test
            // that the run has reached recognition. Entries keep the order of the requests: index
            // 0 belongs to the first run that got this far.
            recognitions.push_back(std::make_shared<Step<QString>>());
            return awaitStep(recognitions.back());
        };
        ops.generate = [this](AIConfiguration, QString, ProcessMode mode, QString text, std::optional<QByteArray>,
                           ProcessingRun::ProgressFunction progress, CancellationToken) {
            // Mode, text and progress function are recorded before the step is added. Once a test
            // sees the new generation, all three are already valid for it.
            generatedModes.append(mode);
            generatedTexts.append(text);
            lastProgress = progress;
            generations.push_back(std::make_shared<Step<AIResponse>>());
            return awaitStep(generations.back());
        };
        ops.aiSettings = [this](ProcessMode) {
            // This step is settled from the start, so a run passes it without any help from the
            // test.
            return awaitStep(settledStep(std::pair<AIConfiguration, QString>(settings, QStringLiteral("key"))));
        };
        return ops;
    }

    ResultPanel* panel() const { return controller->existingPanel(); }

    ResultPanel::TranslationTargetFunction savedTarget;
    AIConfiguration settings;
    std::unique_ptr<PinProcessingController> controller;
    std::unique_ptr<PinWindow> pinA;
    std::unique_ptr<PinWindow> pinB;
    std::vector<std::shared_ptr<Step<QString>>> recognitions;
    std::vector<std::shared_ptr<Step<AIResponse>>> generations;
    QList<ProcessMode> generatedModes;
    QStringList generatedTexts;
    // Holds the progress function of the latest generation only; a test that needs an earlier one
    // must copy it.
    ProcessingRun::ProgressFunction lastProgress;
    // In the order reported, so comparing the whole list also catches a count that is doubled or
    // comes from the wrong run.
    QList<Counter> usage;
    int textProcessing = 0;
    int signInRequests = 0;
};

}  // namespace

TEST_F(PinProcessingControllerTest, OcrShowsItsTextInAPanelBesideThePin)
{
    // The checks up to the next wait read what process() has set up by the time it returns. The
    // panel, its waiting text and the pairing must not depend on recognition having begun.
    controller->process(ProcessMode::ocr, pinA.get());
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->textView()->toPlainText(), L("正在识别贴图中的文字…"));
    EXPECT_EQ(panel()->statusLabel()->text(), L("本机提取文字"));
    EXPECT_EQ(panel()->windowTitle(), L("提取文字"));
    EXPECT_EQ(textProcessing, 1);
    EXPECT_TRUE(controller->isProcessing());
    ASSERT_NE(controller->sourcePairing(), nullptr);
    EXPECT_EQ(controller->sourcePairing()->source(), pinA.get());
    EXPECT_EQ(controller->sourcePairing()->result(), panel());
    // Beside the pin, not over it.
    EXPECT_FALSE(panel()->frameGeometry().intersects(pinA->frameGeometry()));

    // The request may come only after process() has returned, so recognitions[0] must not be
    // touched before this wait succeeds.
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    recognitions[0]->resolve(QStringLiteral("Hello pin"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(panel()->textView()->toPlainText(), "Hello pin");
    EXPECT_EQ(panel()->statusLabel()->text(), L("本机识别完成"));
    EXPECT_EQ(panel()->copyText(), "Hello pin");
    EXPECT_EQ(panel()->copyButton()->toolTip(), L("复制文字"));
    // Counted once, for the finished run.
    EXPECT_EQ(usage, QList<Counter> {Counter::ocr});
}

TEST_F(PinProcessingControllerTest, OcrThatFindsNothingSaysSoInThePinsWords)
{
    controller->process(ProcessMode::ocr, pinA.get());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    // An empty text is a successful recognition, not a failure: the run keeps the normal
    // completion status and still counts as OCR.
    recognitions[0]->resolve(QString());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(panel()->textView()->toPlainText(), L("没有识别到文字。"));
    EXPECT_EQ(panel()->statusLabel()->text(), L("本机识别完成"));
    // The notice is shown in the text view but is not a result, so there is nothing to copy.
    EXPECT_TRUE(panel()->copyText().isEmpty());
    EXPECT_EQ(usage, QList<Counter> {Counter::ocr});
}

TEST_F(PinProcessingControllerTest, AStaleRunStaysSilent)
{
    // A's translation is streaming when OCR starts on B.
    controller->process(ProcessMode::translate, pinA.get());
    // A translation recognizes first and generates second, so it needs both steps settled in this
    // order.
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    recognitions[0]->resolve(QStringLiteral("Bonjour"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return generations.size() == 1; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(generatedModes, QList<ProcessMode> {ProcessMode::translate});
    EXPECT_EQ(panel()->textView()->toPlainText(), L("正在翻译…"));
    // Kept apart as the handle on A's run, since lastProgress is overwritten by any later
    // generation.
    const ProcessingRun::ProgressFunction staleProgress = lastProgress;

    controller->process(ProcessMode::ocr, pinB.get());
    EXPECT_EQ(controller->sourcePin(), pinB.get());
    // The second request shows that B's run is really under way, so the text and status saved next
    // are B's and not left over from A.
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 2; }, TestSupport::kPatientWaitMs));
    const QString shown = panel()->textView()->toPlainText();
    const QString status = panel()->statusLabel()->text();

    // A's late events and its final answer change nothing and count nothing.
    staleProgress(AIProgress {AIProgress::Kind::answering, QStringLiteral("Guten")});
    generations[0]->resolve(AIResponse {QStringLiteral("Guten Tag"), QStringLiteral("default"), false, std::nullopt});
    ProcessingFixture::flush();
    // That nothing happens cannot be waited for with a condition. The flush and the short pause
    // give a late update the time to show itself.
    QTest::qWait(20);
    EXPECT_EQ(panel()->textView()->toPlainText(), shown);
    EXPECT_EQ(panel()->statusLabel()->text(), status);
    EXPECT_TRUE(usage.isEmpty());
    // The end of A's run must not mark B's run as finished.
    EXPECT_TRUE(controller->isProcessing());

    recognitions[1]->resolve(QStringLiteral("B text"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(panel()->textView()->toPlainText(), "B text");
    // B's OCR is the only entry; A's translation is missing although its answer did arrive.
    EXPECT_EQ(usage, QList<Counter> {Counter::ocr});
}

TEST_F(PinProcessingControllerTest, AFailedTranslationKeepsItsPartAndPointsToTheToolbar)
{
    controller->process(ProcessMode::translate, pinA.get());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    recognitions[0]->resolve(QStringLiteral("Bonjour"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return generations.size() == 1; }, TestSupport::kPatientWaitMs));
    // Delivered before the failure, so that there is a partial answer to keep.
    lastProgress(AIProgress {AIProgress::Kind::answering, QStringLiteral("Guten")});
    generations[0]->fail(AIError(QStringLiteral("boom")));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    // The part comes first, then a blank line, the "not completed" line and the error's own
    // message: "Guten", an empty line, the marker, "boom".
    EXPECT_EQ(panel()->textView()->toPlainText(),
        QStringLiteral("Guten\n\n") + L("—— 翻译未完成 ——") + QStringLiteral("\nboom"));
    EXPECT_EQ(panel()->statusLabel()->text(), L("可从贴图工具栏重试"));
    // The partial translation can still be copied, unlike the notice of an empty recognition.
    EXPECT_FALSE(panel()->copyText().isEmpty());
    EXPECT_TRUE(usage.isEmpty());
    // An ordinary error must not open the sign-in window; the next test covers the one that does.
    EXPECT_EQ(signInRequests, 0);
}

// Signed out, the hosted service refuses the translation: the owner is asked to open the sign-in
// window, as a capture does.
TEST_F(PinProcessingControllerTest, ATranslationThatNeedsSignInAsksForIt)
{
    controller->process(ProcessMode::translate, pinA.get());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    recognitions[0]->resolve(QStringLiteral("Bonjour"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return generations.size() == 1; }, TestSupport::kPatientWaitMs));
    // The error is built like "boom" in the test before, from a message alone, so it is the
    // message that marks it as a sign-in refusal.
    generations[0]->fail(AIError(HostedServiceErrors::signInRequiredMessage()));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(signInRequests, 1);
    // The request for sign-in comes on top of the usual failure status and does not replace it.
    EXPECT_EQ(panel()->statusLabel()->text(), L("可从贴图工具栏重试"));
}

// The input notice is the last part of the pin's status line: after the phase and its seconds,
// and after the final note.
TEST_F(PinProcessingControllerTest, TheInputNoticeEndsTheStatusLine)
{
    controller->process(ProcessMode::translate, pinA.get());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    recognitions[0]->resolve(QStringLiteral("Bonjour"));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return generations.size() == 1; }, TestSupport::kPatientWaitMs));
    const QString notice = QStringLiteral("图片已改为文字");
    const QString separator = QStringLiteral(" · ");
    // The target language is shown by its own name, Deutsch, following the fixture's German
    // target.
    const QString language = QStringLiteral("Deutsch");
    // The notice arrives as a progress event of its own and carries no answer text.
    lastProgress(AIProgress {AIProgress::Kind::inputNotice, notice});
    EXPECT_TRUE(panel()->statusLabel()->toolTip().startsWith(language + separator));
    EXPECT_TRUE(panel()->statusLabel()->toolTip().endsWith(separator + notice));
    // This event does not repeat the notice. The line can end with it again only if the run
    // remembers it from the event before.
    lastProgress(AIProgress {AIProgress::Kind::answering, QStringLiteral("Hallo")});
    // The seconds depend on the machine's pace: the parts around them do not.
    const QString streaming = panel()->statusLabel()->toolTip();
    EXPECT_TRUE(streaming.startsWith(language + separator + L("正在生成"))) << streaming.toStdString();
    EXPECT_TRUE(streaming.endsWith(separator + notice)) << streaming.toStdString();
    AIResponse response;
    response.text = QStringLiteral("Hallo");
    // Marks the answer as cut off, which produces the final note checked below.
    response.truncated = true;
    generations[0]->resolve(response);
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    // Language, final note, notice. The note contains a separator of its own, so the line has four
    // visible parts. No seconds are left in it, which allows an exact comparison.
    EXPECT_EQ(panel()->statusLabel()->toolTip(),
        language + separator + L("达到输出上限 · 结果可能不完整") + separator + notice);
}

TEST_F(PinProcessingControllerTest, ClosingThePinOrThePanelCancelsTheRun)
{
    controller->process(ProcessMode::ocr, pinA.get());
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    // The checks that follow have no wait before them: closing the pin hides the panel, ends the
    // run and clears the source pin within the call.
    pinA->close();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_EQ(controller->sourcePin(), nullptr);
    // The recognition was still open when its run was cancelled. Its late answer must not be
    // counted.
    recognitions[0]->resolve(QStringLiteral("late"));
    ProcessingFixture::flush();
    EXPECT_TRUE(usage.isEmpty());

    controller->process(ProcessMode::ocr, pinB.get());
    // The panel hidden by the first half is shown again for a new run on another pin.
    ASSERT_TRUE(panel()->isVisible());
    panel()->closeButton()->click();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(controller->isProcessing());
}

TEST_F(PinProcessingControllerTest, ExplainHandsThePinOnAndHidesAnEarlierResult)
{
    // Gives explain an earlier result to hide. It also accounts for the single text processing
    // expected at the end, as explain adds none.
    controller->process(ProcessMode::ocr, pinB.get());
    ASSERT_TRUE(panel()->isVisible());

    // Empty until the callback runs, so a callback that never came is told apart from one with
    // wrong values.
    std::optional<Rect> explainedFrame;
    std::optional<CaptureCore::Size> explainedSize;
    PinWindow* sourceDuringExplain = nullptr;
    controller->onExplain = [&](const QImage&, const Rect& frame, const CaptureCore::Size& size) {
        explainedFrame = frame;
        explainedSize = size;
        // Read inside the callback, because pin A must already be the source by the time the owner
        // is told, not only after process() returns.
        sourceDuringExplain = controller->sourcePin();
    };
    // Pin A starts with a 300 × 200 frame around a 300 × 200 image. Zooming makes the two differ,
    // so the checks can tell the frame from the image size.
    pinA->zoom(0.5);
    controller->process(ProcessMode::explain, pinA.get());
    EXPECT_FALSE(panel()->isVisible());
    ASSERT_TRUE(explainedFrame.has_value());
    EXPECT_EQ(*explainedFrame, pinA->modelFrame());
    EXPECT_EQ(explainedSize->width, 300);
    EXPECT_EQ(explainedSize->height, 200);
    EXPECT_EQ(sourceDuringExplain, pinA.get());
    EXPECT_EQ(controller->sourcePin(), pinA.get());
    EXPECT_EQ(textProcessing, 1);
    // The controller generates nothing itself for explain; that is left to the owner's callback.
    EXPECT_TRUE(generatedModes.isEmpty());
}

TEST_F(PinProcessingControllerTest, MovingThePinKeepsThePanelBesideIt)
{
    // A pin across the screen's width near its edge: a long result grows the panel over the
    // pin, so it is placed afresh on the far side with a height the space there allows.
    PinWindow wide(filledImage(), Rect(50, 50, 900, 200));
    // The pin spans x 50 to 950 on a screen 1000 wide. The 50 left on either side cannot hold the
    // panel, so it has to go above or below.
    wide.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide, TestSupport::kPatientWaitMs));
    controller->process(ProcessMode::ocr, &wide);
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return recognitions.size() == 1; }, TestSupport::kPatientWaitMs));
    QStringList lines;
    // Sixty lines, far more than the waiting text needs, force the panel to grow once the result
    // is in.
    for (int i = 1; i <= 60; ++i)
        lines.append(QStringLiteral("Recognized line %1").arg(i));
    recognitions[0]->resolve(lines.join('\n'));
    ASSERT_TRUE(ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
    ASSERT_NE(panel(), nullptr);
    EXPECT_FALSE(panel()->frameGeometry().intersects(wide.frameGeometry()));
    // The limit records that the panel was placed under a height cap to stay clear of the pin.
    ASSERT_TRUE(panel()->presentationHeightLimit().has_value());

    // From now on the pairing, not the first placement, keeps the panel where it is.
    wide.move(wide.x(), wide.y() - 40);
    EXPECT_FALSE(panel()->presentationHeightLimit().has_value());
}

// The capture and a pin run the same processing run; only their wording differs. A pin's run
// speaks of the pin where the capture's would speak of the selection.
TEST_F(PinProcessingControllerTest, OneRunServesCaptureAndPin)
{
    struct Case {
        const char* name;
        ProcessMode mode;
        QString shown;
        QString status;
        QString captureWords;  // what the capture's run says instead
    };
    // Both cases recognize nothing, yet they end differently: for OCR that is a completed run,
    // while a translation is left without text to send and gets the retry status.
    const Case cases[] = {
        {"nothing recognized", ProcessMode::ocr, L("没有识别到文字。"), L("本机识别完成"),
            L("没有识别到文字。可以调整选区后重试。")},
        {"nothing to send", ProcessMode::translate,
            L("没有识别到文字，当前 AI 服务暂时只能处理文字。请尝试选取文字区域。"), L("可从贴图工具栏重试"),
            L("没有识别到文字，当前 AI 服务暂时只能处理文字。请调整选区后重试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fixture, so the list keeps growing: the first case waits for 1
        // recognition, the second for 2.
        const std::size_t before = recognitions.size();
        controller->process(c.mode, pinA.get());
        ASSERT_TRUE(ProcessingFixture::waitUntil(
            [&] { return recognitions.size() == before + 1; }, TestSupport::kPatientWaitMs));
        recognitions.back()->resolve(QString());
        ASSERT_TRUE(
            ProcessingFixture::waitUntil([&] { return !controller->isProcessing(); }, TestSupport::kPatientWaitMs));
        // If the two wordings were the same, the next check could not show whose words the run
        // used, so the test stops here instead.
        ASSERT_NE(c.shown, c.captureWords);
        EXPECT_EQ(panel()->textView()->toPlainText(), c.shown);
        EXPECT_EQ(panel()->statusLabel()->text(), c.status);
    }
    // The translation ended before it asked for a generation.
    EXPECT_TRUE(generatedModes.isEmpty());
}
