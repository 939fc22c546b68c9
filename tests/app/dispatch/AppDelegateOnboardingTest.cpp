#include <memory>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "ChatStubServer.h"
#include "TestSupport.h"
#include "ai/AISettingsStore.h"
#include "app/AppComposition.h"
#include "app/AppDelegate.h"
#include "widgets/ActionButton.h"
#include "capture/session/CaptureSession.h"
#include "capture/toolbar/AnnotationOptionsView.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/history/ConversationHistoryBrowserController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "onboarding/FirstLaunchGuideWindow.h"
#include "onboarding/OnboardingKeys.h"
#include "onboarding/SpotlightCalloutWindow.h"
#include "onboarding/TourSummaryWindow.h"
#include "pins/PinWindow.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformServices.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "settings/AboutWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/HotKey.h"
#include "shell/KeychainVault.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr uint16_t kKeyS = 1;
constexpr uint32_t kControlShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;

// The delegate of an installed application at its first launch, on the 800 × 600 screen.
class AppDelegateOnboardingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void start(std::function<void(AppDelegate::Configuration&)> change = {})
    {
        AppDelegate::Configuration configuration;
        configuration.defaults = &defaults;
        configuration.usageReporter = std::make_unique<ProductUsageReporter>(
            defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://api.example.test/v1/product-usage"),
            "1.0.0", false);
        configuration.arguments = {"/usr/bin/vantorel"};
        configuration.showsFirstLaunchGuideOnLaunch = true;
        configuration.platform = PlatformServices::inMemory();
        configuration.shortcutStore = &store;
        configuration.registerHotKey = [this](ShortcutAction action, uint16_t keyCode, uint64_t bits,
                                           GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, bits, std::move(handler), hotKeys, action);
        };
        configuration.captureOperation = [](CancellationToken) -> QCoro::Task<std::vector<DisplaySnapshot>> {
            QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(40, 90, 160));
            co_return std::vector<DisplaySnapshot> {
                DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), Rect(0, 0, 800, 600), 1)};
        };
        configuration.captureFailureHandler = [](const std::exception_ptr&) {};
        configuration.presentStatusMenu = [](QMenu*) {};
        configuration.frontmostWindow = [] { return std::optional<ActiveWindow::Window>(); };
        configuration.activateWindow = [](std::uint32_t) {};
        configuration.applicationState = [] { return Qt::ApplicationActive; };
        if (change)
            change(configuration);
        delegate = AppComposition::build(std::move(configuration));
        delegate->performStartup();
    }

    static void selectCard(CaptureSession* session)
    {
        const Rect card = *session->practiceSelectionTarget();
        session->selectionMouseDown(Point {card.origin.x + 2, card.origin.y + 2});
        session->selectionMouseDragged(
            Point {card.origin.x + card.size.width - 2, card.origin.y + card.size.height - 2});
        session->selectionMouseUp();
    }

    bool guideShown()
    {
        return QTest::qWaitFor(
            [this] { return delegate->onboarding().firstLaunchGuide() != nullptr; }, TestSupport::kPatientWaitMs);
    }

    // The end of the tour: a practised pin on the desktop, which brings up the summary.
    void finishThePracticeWithAPin()
    {
        QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        delegate->pinBoard().presentPin(image, Rect(200, 200, 120, 80));
        ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
        delegate->onboarding().pinPracticeCompleted(delegate->pinBoard().pins().constFirst());
    }

    // The practice capture from the capture hot key, with the tour on its first step.
    bool startTour()
    {
        if (!guideShown() || !hotKeys.press(kKeyS, kControlShift))
            return false;
        return QTest::qWaitFor(
            [this] {
                return delegate->onboarding().spotlightTour() && delegate->onboarding().spotlightTour()->isActive();
            },
            TestSupport::kPatientWaitMs);
    }

    UserDefaults defaults {QString()};
    ShortcutSettingsStore store {defaults, ShortcutSettingsStore::kStandardStorageKey};
    InMemoryHotKeyBackend hotKeys;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateOnboardingTest, AFirstLaunchShowsTheGuideAndKeepsOnboardingInProgress)
{
    start();
    ASSERT_TRUE(guideShown());
    EXPECT_EQ(defaults.boolValue(OnboardingKeys::kInProgress), true);
    EXPECT_TRUE(delegate->onboarding().isOnboardingPending());
    // Closing the guide leaves onboarding in progress: the next launch shows it again.
    delegate->onboarding().firstLaunchGuide()->close();
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide(), nullptr);
    EXPECT_TRUE(delegate->onboarding().isOnboardingPending());
}

TEST_F(AppDelegateOnboardingTest, ATakenDefaultCaptureKeyIsRepairedAndTheGuideNamesTheNewOne)
{
    hotKeys.setTaken(kKeyS, kControlShift);
    start();
    ASSERT_TRUE(guideShown());
    // At a first launch the guide, not the settings window, deals with the taken key.
    EXPECT_EQ(delegate->shortcutSettingsWindow(), nullptr);
    EXPECT_TRUE(delegate->shortcutAvailable());
    const QString now = delegate->shortcuts()->configuration().capture.displayText();
    EXPECT_NE(now, QStringLiteral("Meta+Shift+S"));
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide()->detail()->text(),
        localizedText("默认快捷键已被其他程序占用，现在改用 %@ 截图。同时按下这组键，再拖动鼠标框住开放时间。", {now}));
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide()->shortcutLabel()->text(), now);
}

// The guide asks the display capture whether the practice can start, whatever the session: a
// desktop that asks the user itself when a capture is made (the portal) lets it start, and only
// a capture refused without a question keeps the gate closed.
TEST_F(AppDelegateOnboardingTest, TheGuideAsksTheDisplayCaptureWhetherThePracticeCanStart)
{
    using Guidance = DisplayCaptureBackend::PermissionGuidance;
    struct Case {
        const char* name;
        bool permitted;
        Guidance guidance;
        bool ready;
    };
    const Case cases[] = {
        {"permitted", true, Guidance::none, true},
        {"the desktop asks when capturing", false, Guidance::desktopQuestion, true},
        {"refused", false, Guidance::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start([&c](AppDelegate::Configuration& configuration) {
            auto capture = std::make_shared<InMemoryDisplayCapture>();
            capture->permitted = c.permitted;
            capture->guidance = c.guidance;
            configuration.platform.displayCapture = capture;
        });
        ASSERT_TRUE(guideShown());
        FirstLaunchGuideWindow* guide = delegate->onboarding().firstLaunchGuide();
        EXPECT_EQ(guide->isPermissionReady(), c.ready);
        EXPECT_EQ(guide->sample()->isVisibleTo(guide), c.ready);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AppDelegateOnboardingTest, CompletedOnboardingShowsNoGuide)
{
    defaults.setBool(OnboardingKeys::kCompleted, true);
    start();
    QTest::qWait(100);
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide(), nullptr);
    // The menu's command still opens it, and no key changes.
    delegate->showWelcome();
    EXPECT_NE(delegate->onboarding().firstLaunchGuide(), nullptr);
    EXPECT_FALSE(defaults.contains(OnboardingKeys::kInProgress));
}

TEST_F(AppDelegateOnboardingTest, TheHotKeyStartsThePracticeOnTheGuidesCard)
{
    start();
    ASSERT_TRUE(startTour());
    CaptureSession* session = delegate->capture().session();
    ASSERT_TRUE(session);
    EXPECT_EQ(delegate->onboarding().spotlightTour()->step(), TourStep::selectPracticeCard);
    EXPECT_EQ(session->tourInteraction(), CaptureTourInteraction::selection());
    ASSERT_TRUE(session->practiceSelectionTarget().has_value());

    // A selection over the card moves the tour on to the arrow tool.
    selectCard(session);
    EXPECT_EQ(delegate->onboarding().spotlightTour()->step(), TourStep::pickArrowTool);
    ASSERT_TRUE(delegate->onboarding().spotlightTour()->calloutWindow());
    EXPECT_EQ(
        delegate->onboarding().spotlightTour()->calloutWindow()->titleLabel()->text(), localizedText("先试试箭头标注"));

    session->selectTool(AnnotationTool::arrow);
    EXPECT_EQ(delegate->onboarding().spotlightTour()->step(), TourStep::drawArrow);
    session->selectTool(AnnotationTool::pen);
    EXPECT_EQ(delegate->onboarding().spotlightTour()->step(), TourStep::pickArrowTool);
}

// While the user draws, the callout stays off the toolbar and the options row it shows for the
// chosen tool (shape, colour, width): the drawing steps place it beside both.
TEST_F(AppDelegateOnboardingTest, TheDrawingCalloutsLeaveTheToolbarAndItsOptionsUncovered)
{
    start();
    ASSERT_TRUE(startTour());
    CaptureSession* session = delegate->capture().session();
    selectCard(session);
    OnboardingSpotlightTour* tour = delegate->onboarding().spotlightTour();
    struct Case {
        TourStep toolStep;
        AnnotationTool tool;
        TourStep drawingStep;
    };
    const Case cases[] = {
        {TourStep::pickArrowTool, AnnotationTool::arrow, TourStep::drawArrow},
        {TourStep::pickRectangleTool, AnnotationTool::rectangle, TourStep::drawRectangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tool));
        tour->setStep(c.toolStep);
        session->selectTool(c.tool);
        ASSERT_EQ(tour->step(), c.drawingStep);
        CaptureToolbar* toolbar = session->toolbar();
        ASSERT_TRUE(toolbar && toolbar->isVisible());
        ASSERT_TRUE(toolbar->options()->isVisibleTo(toolbar));
        const QRect options(toolbar->options()->mapToGlobal(QPoint(0, 0)), toolbar->options()->size());
        EXPECT_FALSE(tour->calloutWindow()->frameGeometry().intersects(toolbar->frameGeometry()))
            << "callout " << tour->calloutWindow()->frameGeometry().y() << " toolbar " << toolbar->frameGeometry().y();
        EXPECT_FALSE(tour->calloutWindow()->frameGeometry().intersects(options));
        session->selectTool(std::nullopt);
    }
}

TEST_F(AppDelegateOnboardingTest, AFailedPracticeExplanationStillLetsTheTourGoOnToThePin)
{
    start();
    ASSERT_TRUE(startTour());
    selectCard(delegate->capture().session());
    OnboardingSpotlightTour* tour = delegate->onboarding().spotlightTour();
    tour->setStep(TourStep::clickAI);
    // The explanation could not even start (its image could not be made).
    delegate->onboarding().tourSteps().handleTourEvent(
        CaptureTourEvent::processingFinished(ProcessMode::explain, false));
    EXPECT_EQ(tour->step(), TourStep::waitingAI);
    ASSERT_TRUE(tour->calloutWindow());
    EXPECT_TRUE(tour->calloutWindow()->isVisible());
    EXPECT_EQ(tour->calloutWindow()->detailLabel()->text(), localizedText("也可以先把截图贴到桌面。"));
    tour->calloutWindow()->nextButton()->invoke();
    EXPECT_EQ(tour->step(), TourStep::clickPin);
    EXPECT_EQ(delegate->capture().session()->tourInteraction(), CaptureTourInteraction::pin());
}

// A build without an AI service cannot translate or explain: once the text is recognised (or
// its recognition failed), the callout goes on to the pin, which is the last of three stages,
// and no callout promises translation.
TEST_F(AppDelegateOnboardingTest, ABuildWithoutAnAIServiceGoesFromRecognitionToThePin)
{
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", "none");
    struct Unset {
        ~Unset() { qunsetenv("VANTOREL_HOSTED_AI_BASE_URL"); }
    } unset;
    start();
    ASSERT_TRUE(startTour());
    CaptureSession* session = delegate->capture().session();
    selectCard(session);
    OnboardingSpotlightTour* tour = delegate->onboarding().spotlightTour();
    ASSERT_TRUE(tour->calloutWindow());
    EXPECT_EQ(tour->calloutWindow()->badgeLabel()->text(), QStringLiteral("1 / 3"));

    // The rectangle is drawn: the tour lights text recognition, which the user clicks.
    tour->setStep(TourStep::drawRectangle);
    delegate->onboarding().tourSteps().handleTourEvent(
        CaptureTourEvent::annotationCommitted(AnnotationTool::rectangle));
    ASSERT_EQ(tour->step(), TourStep::clickOCR);
    session->process(ProcessMode::ocr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tour->calloutWindow() && tour->calloutWindow()->isVisible()
                && tour->calloutWindow()->nextButton()->isVisible();
        },
        TestSupport::kPatientWaitMs));
    SpotlightCalloutWindow* callout = tour->calloutWindow();
    EXPECT_EQ(callout->nextButton()->text(), localizedText("继续下一步"));
    EXPECT_EQ(callout->badgeLabel()->text(), QStringLiteral("2 / 3"));
    EXPECT_NE(callout->detailLabel()->text(), localizedText("截图里的文字可以直接选中、复制。接下来试试翻译。"));

    callout->nextButton()->invoke();
    EXPECT_EQ(tour->step(), TourStep::clickPin);
    EXPECT_EQ(session->tourInteraction(), CaptureTourInteraction::pin());
    EXPECT_EQ(session->toolbar()->guidedTargetID(), std::optional<QString>(QStringLiteral("capture.pin")));
    EXPECT_EQ(tour->calloutWindow()->badgeLabel()->text(), QStringLiteral("3 / 3"));
}

// The practice explains in a practice conversation of the coordinator, so the follow-up the
// tour promises can be asked: the panel offers the sample question and stays locked, the tour
// reads the panel, and going on to the pin ends the practice.
TEST_F(AppDelegateOnboardingTest, ThePracticeExplainsInAConversationTheTourFollows)
{
    // No AI service is reachable: the answer fails and the tour offers to go on.
    qputenv("VANTOREL_HOSTED_AI_BASE_URL", "http://127.0.0.1:9/v1");
    struct Unset {
        ~Unset() { qunsetenv("VANTOREL_HOSTED_AI_BASE_URL"); }
    } unset;
    start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(startTour());
    CaptureSession* session = delegate->capture().session();
    selectCard(session);
    OnboardingSpotlightTour* tour = delegate->onboarding().spotlightTour();
    // On from the translation's reading step: the explain button is lit.
    delegate->onboarding().tourSteps().advanceAfterReading(ProcessMode::translate);
    ASSERT_EQ(tour->step(), TourStep::clickAI);
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();
    AIConversationPanel* panel = coordinator->panel();

    session->process(ProcessMode::explain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->conversation().has_value(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(coordinator->practiceConversationID(), coordinator->conversation()->id);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->practiceInteractionLocked());
    EXPECT_EQ(panel->practiceQuestion(), std::optional<QString>(localizedText("周末哪天开得更久？")));
    EXPECT_EQ(tour->step(), TourStep::waitingAI);
    EXPECT_EQ(tour->readingWindow(), panel);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tour->calloutWindow() && tour->calloutWindow()->isVisible()
                && tour->calloutWindow()->detailLabel()->text() == localizedText("也可以先把截图贴到桌面。");
        },
        TestSupport::kPatientWaitMs));
    EXPECT_EQ(tour->readingWindow(), panel);
    tour->calloutWindow()->nextButton()->invoke();
    EXPECT_EQ(tour->step(), TourStep::clickPin);
    EXPECT_EQ(coordinator->practiceConversationID(), std::nullopt);
    EXPECT_FALSE(panel->practiceInteractionLocked());
    EXPECT_FALSE(panel->isVisible());
}

// A streamed answer of the stub: its pieces, then the end of the stream.
ChatStubServer::Response streamedAnswer(const QStringList& pieces)
{
    QList<QByteArray> events;
    for (const QString& piece : pieces) {
        const QJsonObject delta {{"content", piece}};
        events.append("data: "
            + QJsonDocument(QJsonObject {{"choices", QJsonArray {QJsonObject {{"delta", delta}}}}})
                  .toJson(QJsonDocument::Compact)
            + "\n\n");
    }
    const QJsonObject last {{"delta", QJsonObject {}}, {"finish_reason", "stop"}};
    events.append(
        "data: " + QJsonDocument(QJsonObject {{"choices", QJsonArray {last}}}).toJson(QJsonDocument::Compact) + "\n\n");
    events.append("data: [DONE]\n\n");
    return ChatStubServer::Response::eventStream(events, 20);
}

// The practice's main path with an AI service that answers: the explanation completes and the
// panel offers the sample question; sending it answers the follow-up, the tour offers the next
// step, and the next step ends the practice conversation and leads to the pin, which ends the
// tour with the pin coach.
TEST_F(AppDelegateOnboardingTest, AnAnsweredPracticeFollowUpLeadsOnToThePin)
{
    ChatStubServer server;
    ASSERT_TRUE(server.listen());
    server.enqueue(streamedAnswer({"Saturday 9-17, ", "Sunday 10-16."}));
    server.enqueue(streamedAnswer({"Saturday ", "is open longer."}));
    KeychainVault vault(PlatformServices::inMemory().keychain);
    AISettingsStore settings(defaults, vault);
    settings.connectHosted(QStringLiteral("vt-session-token"));
    const HostedServiceForTest hostedService(delegate, server.url());
    // A history of its own: the conversation stays there, out of the later first-launch checks.
    QTemporaryDir history;
    start([&](AppDelegate::Configuration& c) {
        c.aiSettings = &settings;
        c.conversationDirectory = history.path();
    });
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(startTour());
    const QPointer<CaptureSession> session = delegate->capture().session();
    selectCard(session);
    OnboardingSpotlightTour* tour = delegate->onboarding().spotlightTour();
    delegate->onboarding().tourSteps().advanceAfterReading(ProcessMode::translate);
    ASSERT_EQ(tour->step(), TourStep::clickAI);
    ConversationCoordinator& coordinator = delegate->conversations()->coordinator();
    AIConversationPanel* panel = coordinator.panel();

    session->process(ProcessMode::explain);
    // needsQuestion: the answer is complete, the sample question is offered, and the tour only
    // keeps the panel in its spotlight.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return coordinator.conversation() && !coordinator.isGenerating() && panel->suggestionButton()->isVisible();
        },
        TestSupport::kPatientWaitMs))
        << coordinator.statusText().value_or(QString()).toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(coordinator.conversation()->messages.last().text, QStringLiteral("Saturday 9-17, Sunday 10-16."));
    EXPECT_EQ(tour->step(), TourStep::waitingAI);
    EXPECT_EQ(tour->readingWindow(), panel);
    EXPECT_TRUE(!tour->calloutWindow() || !tour->calloutWindow()->isVisible())
        << "the tour went on before the question";
    const QString question = localizedText("周末哪天开得更久？");
    EXPECT_EQ(panel->suggestionButton()->text(), question);

    // answered: the follow-up is the sample question, and the tour offers the pin.
    panel->suggestionButton()->invoke();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !coordinator.isGenerating() && tour->calloutWindow() && tour->calloutWindow()->isVisible()
                && tour->calloutWindow()->detailLabel()->text()
                == localizedText("把这张时间表留在桌面，换个窗口也能看。");
        },
        TestSupport::kPatientWaitMs));
    ASSERT_EQ(server.requests().size(), 2);
    const QJsonArray sent = QJsonDocument::fromJson(server.requests().last().body).object().value("messages").toArray();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().toObject().value("role").toString(), QStringLiteral("user"));
    EXPECT_TRUE(QJsonDocument(sent.last().toObject()).toJson().contains(question.toUtf8()))
        << "the follow-up was not the sample question";
    EXPECT_EQ(coordinator.conversation()->messages.last().text, QStringLiteral("Saturday is open longer."));
    EXPECT_EQ(coordinator.conversation()->messages.last().status, ConversationMessageStatus::complete);

    // Next: the pin step, the practice over and the panel free again.
    tour->calloutWindow()->nextButton()->invoke();
    EXPECT_EQ(tour->step(), TourStep::clickPin);
    EXPECT_EQ(coordinator.practiceConversationID(), std::nullopt);
    EXPECT_FALSE(panel->practiceInteractionLocked());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tourInteraction(), CaptureTourInteraction::pin());

    session->pinImage();
    ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return !delegate->onboarding().spotlightTour() && delegate->onboarding().pinPracticeCoach()
                && delegate->onboarding().pinPracticeCoach()->isActive();
        },
        TestSupport::kPatientWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return delegate->conversations()->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
}

// The summary's history button opens the history browser, and with saving off the summary
// says so instead of promising a searchable history.
TEST_F(AppDelegateOnboardingTest, TheSummaryOpensTheHistoryAndTellsWhenSavingIsOff)
{
    defaults.setBool(ConversationDesk::kHistoryEnabledKey, false);
    start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    // The first-launch check reads the history too; the test ends once it is done.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs));
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    delegate->pinBoard().presentPin(image, Rect(200, 200, 120, 80));
    ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
    delegate->onboarding().showTourSummary(delegate->pinBoard().pins().first());
    TourSummaryWindow* summary = delegate->onboarding().tourSummary();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->historyText()->text(),
        localizedText("历史自动保存已关闭") + QLatin1Char('\n') + localizedText("当前会话仍可继续提问"));
    ASSERT_NE(delegate->historyBrowser(), nullptr);
    EXPECT_FALSE(delegate->historyBrowser()->isVisible());
    static_cast<ActionButton*>(summary->historyButton())->invoke();
    EXPECT_TRUE(delegate->historyBrowser()->isVisible());
}

TEST_F(AppDelegateOnboardingTest, EscEndsTheTourAndTheCaptureButNotOnboarding)
{
    start();
    ASSERT_TRUE(startTour());
    QWidget target;
    target.show();
    QTest::keyClick(&target, Qt::Key_Escape);
    EXPECT_EQ(delegate->onboarding().spotlightTour(), nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return delegate->capture().session() == nullptr; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide(), nullptr);
    EXPECT_TRUE(delegate->onboarding().isOnboardingPending());
}

// Deactivation must not end the practice capture while its tour runs.
TEST_F(AppDelegateOnboardingTest, DeactivationLeavesThePracticeCaptureAndItsTour)
{
    start();
    ASSERT_TRUE(startTour());
    CaptureSession* session = delegate->capture().session();
    ASSERT_TRUE(session);
    // The tour's own windows take the keyboard now and then: the application is deactivated.
    delegate->capture().deactivated();
    EXPECT_FALSE(session->ended());
    EXPECT_EQ(delegate->capture().session(), session);
    ASSERT_TRUE(delegate->onboarding().spotlightTour());
    EXPECT_TRUE(delegate->onboarding().spotlightTour()->isActive());
    // The practice goes on.
    selectCard(session);
    EXPECT_EQ(delegate->onboarding().spotlightTour()->step(), TourStep::pickArrowTool);
}

// The end of the tour: the summary beside the practised pin leads to the history browser and is
// forgotten once it closes.
TEST_F(AppDelegateOnboardingTest, TheTourSummaryIsForgottenOnceItCloses)
{
    start();
    ASSERT_TRUE(guideShown());
    finishThePracticeWithAPin();
    const QPointer<TourSummaryWindow> summary = delegate->onboarding().tourSummary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->isVisible());
    EXPECT_FALSE(delegate->onboarding().isOnboardingPending());
    summary->close();
    EXPECT_EQ(delegate->onboarding().tourSummary(), nullptr);
}

TEST_F(AppDelegateOnboardingTest, TheTourSummarysHistoryButtonOpensTheHistoryBrowser)
{
    start();
    ASSERT_TRUE(guideShown());
    finishThePracticeWithAPin();
    TourSummaryWindow* summary = delegate->onboarding().tourSummary();
    ASSERT_TRUE(summary);
    ASSERT_TRUE(delegate->historyBrowser());
    EXPECT_FALSE(delegate->historyBrowser()->isVisible());
    static_cast<ActionButton*>(summary->historyButton())->invoke();
    EXPECT_TRUE(delegate->historyBrowser()->isVisible());
}

// A history page with one stored conversation, or none.
ConversationHistoryBrowserController::Load historyOf(int count, int* calls = nullptr)
{
    return [count, calls](QString, int limit, int) -> QCoro::Task<QList<ConversationSummary>> {
        if (calls)
            ++*calls;
        QList<ConversationSummary> page;
        for (int i = 0; i < std::min(count, limit); ++i)
            page.append(ConversationSummary {QUuid::createUuid(), QStringLiteral("kept"), 1, 1, false, {}});
        co_return page;
    };
}

TEST_F(AppDelegateOnboardingTest, AFirstLaunchWithStoredConversationsCompletesOnboardingWithoutTheGuide)
{
    int calls = 0;
    start([&](AppDelegate::Configuration& c) { c.loadHistoryPage = historyOf(1, &calls); });
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs));
    EXPECT_GE(calls, 1);
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide(), nullptr);
    EXPECT_EQ(defaults.boolValue(OnboardingKeys::kCompleted), true);
    EXPECT_FALSE(delegate->onboarding().isOnboardingPending());
}

// The first-launch check asks the history the program really keeps, through the same path as
// the status menu and the browser: a conversation stored by an earlier installation means an
// existing user, and no guide; an empty history still shows it.
TEST_F(AppDelegateOnboardingTest, TheFirstLaunchCheckReadsTheStoredHistory)
{
    struct Case {
        const char* what;
        bool stored;
        bool guide;
    } const cases[] = {
        {"a stored conversation", true, false},
        {"an empty history", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& key : {OnboardingKeys::kCompleted, OnboardingKeys::kInProgress, OnboardingKeys::kDismissed})
            defaults.remove(key);
        QTemporaryDir history;
        if (c.stored) {
            ConversationStore store(history.path());
            // Recent, so that the purge of old history at opening keeps it.
            store.save(AIConversation::make(
                QUuid::createUuid(), QStringLiteral("kept"), double(QDateTime::currentSecsSinceEpoch())));
        }
        start([&](AppDelegate::Configuration& configuration) { configuration.conversationDirectory = history.path(); });
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs));
        EXPECT_EQ(delegate->onboarding().firstLaunchGuide() != nullptr, c.guide);
        EXPECT_EQ(defaults.boolValue(OnboardingKeys::kCompleted) == true, !c.guide);
        EXPECT_EQ(delegate->onboarding().isOnboardingPending(), c.guide);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(AppDelegateOnboardingTest, AnEmptyHistoryStillShowsTheGuide)
{
    start([&](AppDelegate::Configuration& c) { c.loadHistoryPage = historyOf(0); });
    ASSERT_TRUE(guideShown());
    EXPECT_NE(defaults.boolValue(OnboardingKeys::kCompleted), true);
}

TEST_F(AppDelegateOnboardingTest, ATakenKeyOpensTheSettingsWhenHistoryMeansNoGuide)
{
    hotKeys.setTaken(kKeyS, kControlShift);
    start([&](AppDelegate::Configuration& c) { c.loadHistoryPage = historyOf(1); });
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(delegate->onboarding().firstLaunchGuide(), nullptr);
    EXPECT_NE(delegate->shortcutSettingsWindow(), nullptr);
}

TEST_F(AppDelegateOnboardingTest, ClosingTheSettingsOpenedToRepairAShortcutBringsTheGuideBack)
{
    start();
    ASSERT_TRUE(guideShown());
    FirstLaunchGuideWindow* guide = delegate->onboarding().firstLaunchGuide();
    delegate->onboarding().guideRequestedShortcutRepair();
    ShortcutSettingsWindow* settings = delegate->shortcutSettingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->recording(), ShortcutAction::capture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == settings; }, TestSupport::kPatientWaitMs));
    settings->close();
    EXPECT_EQ(delegate->shortcutSettingsWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == guide; }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(guide->isVisible());
}

QStringList s_lifecycleLines;

void keepLifecycleLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "com.vantorel.app.lifecycle")
        s_lifecycleLines.append(message);
}

// While onboarding is pending the guide takes every capture request: a capture left open would
// cover it, so it ends, and the lifecycle log says where the request went.
TEST_F(AppDelegateOnboardingTest, ARequestTheGuideTakesEndsTheOpenCaptureAndIsLogged)
{
    start();
    ASSERT_TRUE(guideShown());
    // A capture that opened beside the guide (the router would have sent the request there).
    delegate->capture().startCaptureTask(CaptureIntent::capture);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return delegate->capture().session() != nullptr; }, TestSupport::kPatientWaitMs));
    const QPointer<CaptureSession> open = delegate->capture().session();

    s_lifecycleLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLifecycleLine);
    delegate->captureRequests().startCapture();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(!open || open->ended());
    EXPECT_EQ(delegate->capture().session(), nullptr);
    EXPECT_FALSE(delegate->capture().hasCaptureTask());
    ASSERT_TRUE(delegate->onboarding().firstLaunchGuide());
    EXPECT_TRUE(delegate->onboarding().firstLaunchGuide()->isVisible());
    EXPECT_TRUE(s_lifecycleLines.contains(QStringLiteral("Capture entry routed to guide; captureShortcut=false")))
        << s_lifecycleLines.join(QLatin1Char('\n')).toStdString();
}

// A reopen brings forward what the user was last dealing with, first match: the guide (or the
// guide a pending onboarding owes) before the settings, the settings before About, About before
// the tour summary, and the summary before the status menu.
TEST_F(AppDelegateOnboardingTest, AReopenBringsForwardTheGuideFirstAndTheTourSummaryBeforeTheMenu)
{
    start();
    ASSERT_TRUE(guideShown());
    // Hides every open window of the list, reopens, and says which of them came back.
    const auto reopenShows = [this](const QList<QWidget*>& windows) {
        for (QWidget* window : windows)
            window->hide();
        delegate->applicationShouldHandleReopen(false);
        QList<QWidget*> shown;
        for (QWidget* window : windows) {
            if (window->isVisible())
                shown.append(window);
        }
        return shown;
    };

    delegate->showSettingsWindow();
    const QPointer<ShortcutSettingsWindow> settings = delegate->shortcutSettingsWindow();
    ASSERT_TRUE(settings);
    QPointer<FirstLaunchGuideWindow> guide = delegate->onboarding().firstLaunchGuide();
    EXPECT_EQ(reopenShows({guide, settings}), QList<QWidget*> {guide.data()}) << "the guide goes first";

    guide->close();
    ASSERT_FALSE(delegate->onboarding().firstLaunchGuide());
    ASSERT_TRUE(delegate->onboarding().isOnboardingPending());
    EXPECT_EQ(reopenShows({settings}), QList<QWidget*> {}) << "the settings went before the pending onboarding";
    guide = delegate->onboarding().firstLaunchGuide();
    ASSERT_TRUE(guide) << "a pending onboarding shows the guide";
    EXPECT_TRUE(guide->isVisible());
    guide->close();

    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    delegate->pinBoard().presentPin(image, Rect(200, 200, 120, 80));
    delegate->onboarding().pinPracticeCompleted(delegate->pinBoard().pins().constFirst());
    ASSERT_FALSE(delegate->onboarding().isOnboardingPending());
    delegate->showAbout();
    const QPointer<AboutWindow> about = delegate->aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(reopenShows({settings, about}), QList<QWidget*> {settings.data()});
    settings->close();
    // The summary last: opening a settings-like window closes it.
    delegate->onboarding().showTourSummary(delegate->pinBoard().pins().constFirst());
    const QPointer<TourSummaryWindow> summary = delegate->onboarding().tourSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(reopenShows({about, summary}), QList<QWidget*> {about.data()});
    about->close();
    ASSERT_TRUE(summary);
    EXPECT_EQ(reopenShows({summary}), QList<QWidget*> {summary.data()});
    EXPECT_FALSE(delegate->statusBar()->isRevealScheduled());
    summary->close();
    delegate->applicationShouldHandleReopen(false);
    EXPECT_TRUE(delegate->statusBar()->isRevealScheduled());
}

TEST_F(AppDelegateOnboardingTest, LosingTheKeyboardKeepsThePracticeCaptureAndTheTour)
{
    start();
    ASSERT_TRUE(startTour());
    QPointer<CaptureSession> session = delegate->capture().session();
    delegate->capture().deactivated();
    EXPECT_TRUE(session && !session->ended());
    ASSERT_TRUE(delegate->onboarding().spotlightTour());
    EXPECT_TRUE(delegate->onboarding().spotlightTour()->isActive());
}

// A window that puts the practice capture aside (sign-in from the tour's translation, the
// settings, About) ends the tour with it; the capture requests that follow are served, not
// swallowed by a tour with nothing left to guide.
TEST_F(AppDelegateOnboardingTest, ATourThatLosesItsCaptureToAWindowEndsAndRequestsGoOn)
{
    start();
    ASSERT_TRUE(startTour());
    QPointer<CaptureSession> practice = delegate->capture().session();
    delegate->showSettingsWindow();
    EXPECT_EQ(delegate->onboarding().spotlightTour(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !practice || practice->ended(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(delegate->shortcutSettingsWindow());
    delegate->shortcutSettingsWindow()->close();
    ASSERT_TRUE(delegate->onboarding().firstLaunchGuide());
    EXPECT_TRUE(delegate->onboarding().isOnboardingPending());

    // The capture hot key takes the practice capture again.
    ASSERT_TRUE(hotKeys.press(kKeyS, kControlShift));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return delegate->onboarding().spotlightTour() && delegate->onboarding().spotlightTour()->isActive()
                && delegate->capture().session();
        },
        TestSupport::kPatientWaitMs));
}

TEST_F(AppDelegateOnboardingTest, ATourWhoseCaptureWasPutAsideEndsAtTheNextRequest)
{
    start();
    ASSERT_TRUE(startTour());
    QPointer<CaptureSession> practice = delegate->capture().session();
    // Whatever put it aside, the tour has no capture in front any more.
    ASSERT_TRUE(practice->beginConfiguring());
    delegate->captureRequests().startCapture();
    EXPECT_TRUE(!practice || practice->ended());
    // The request went on to the guide (onboarding is pending), which stays ready for a new
    // practice.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return delegate->onboarding().spotlightTour() == nullptr; }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(delegate->onboarding().firstLaunchGuide());
    ASSERT_TRUE(hotKeys.press(kKeyS, kControlShift));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return delegate->onboarding().spotlightTour() && delegate->onboarding().spotlightTour()->isActive()
                && delegate->capture().session();
        },
        TestSupport::kPatientWaitMs));
}

}  // namespace
