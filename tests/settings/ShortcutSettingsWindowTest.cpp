/*
 * Drives the shortcut settings window against an in-memory hot-key backend, a fake login service
 * and a defaults file in a temporary folder. The fixture's openWindow registers the hot keys
 * before it builds the window. Recording a combination fills a draft; saving hands the draft to
 * the controller, which replaces the registrations. Presses and late answers from the backend are
 * followed by sendPostedEvents, so that queued work is done before a test looks. Further tests
 * cover the login, update, language and privacy controls, the layout and the keyboard.
 */
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "FakeAppUpdater.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/GlobalShortcutController.h"
#include "shell/HotKey.h"
#include "shell/LanguagePreferences.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"
#include "shell/LoginItemService.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "usage/ProductUsageReporter.h"

namespace {

// The bits carry Mac names, while the window records Ctrl as Command, Alt as Option and Meta as
// Control. Ctrl+Alt+K is thus {40, kCommand | kOption}, and Meta+Shift+S is {1, kControl |
// kShift}.
constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
// Key codes of the bindings, not Qt keys: a press of Qt::Key_K is recorded as 40 and one of
// Qt::Key_C as 8.
constexpr uint16_t kKKeyCode = 40;
constexpr uint16_t kCKeyCode = 8;
// The capture binding the controller starts with, as nothing has been saved in a fresh defaults
// file.
const ShortcutBinding kStandardCapture {1, kControl | kShift};

// Registering sets the status to 1 and unregistering to 0. Tests write other values themselves: 2
// for an item waiting for approval, and 7 for a status that disables the toggle.
class FakeLoginItemService : public LoginItemService {
public:
    int value = 0;
    int status() const override { return value; }
    void registerMainApplication() override { value = 1; }
    void unregisterMainApplication() override { value = 0; }
};

// Each test has its own folder, backend and controller. Members are destroyed in reverse order, so
// the controller goes before the backend that its registrations use; a window from openWindow is a
// local of the test and goes before them all.
class ShortcutSettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory puts every registration into the in-memory backend instead of asking the
        // desktop. The first handler after it runs for the capture hot key and is counted; the
        // second does nothing.
        m_controller = std::make_unique<GlobalShortcutController>(
            m_store,
            [this](ShortcutAction action, uint16_t keyCode, uint64_t modifierBits,
                GlobalShortcutController::Handler handler) {
                return HotKey::registration(keyCode, modifierBits, std::move(handler), m_backend, action);
            },
            [this] { ++m_captures; }, [] {});
    }

    // Registers first, so that the window can show a failed registration from the start. An
    // updater or reporter passed in must outlive the window; left null, the matching controls are
    // disabled or absent.
    std::unique_ptr<ShortcutSettingsWindow> openWindow(
        AppUpdating* updater = nullptr, ProductUsageReporter* usageReporter = nullptr)
    {
        m_controller->registerAll();
        auto window = std::make_unique<ShortcutSettingsWindow>(*m_controller,
            std::make_unique<LoginItemController>(m_loginService, m_defaults), LanguagePreferences(m_defaults), updater,
            usageReporter);
        // A save that works raises both counters; closing without a save raises m_dismissals
        // alone.
        window->onChange = [this] { ++m_changes; };
        window->onDismiss = [this] { ++m_dismissals; };
        window->show();
        // This only asks for activation. Tests that depend on the focus also wait until the window
        // is active.
        window->activateWindow();
        return window;
    }

    // The backend is asked with Carbon modifiers, not with the binding's own bits, hence the
    // conversion.
    bool isRegistered(const ShortcutBinding& binding) const
    {
        return m_backend.isRegistered(binding.keyCode, binding.carbonModifiers());
    }

    // Declared first, so the folder exists before the defaults file in it is named, and is removed
    // after the other members are gone.
    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    InMemoryHotKeyBackend m_backend;
    // Shared with the window's LoginItemController, so a test can change the status under an open
    // window.
    std::shared_ptr<FakeLoginItemService> m_loginService = std::make_shared<FakeLoginItemService>();
    std::unique_ptr<GlobalShortcutController> m_controller;
    int m_captures = 0;
    int m_changes = 0;
    int m_dismissals = 0;
};

}  // namespace

TEST_F(ShortcutSettingsWindowTest, ARecordedShortcutIsSavedAndBecomesTheHotKey)
{
    const auto window = openWindow();
    QPushButton* capture = window->recorderButton(ShortcutAction::capture);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->text(), "Meta+Shift+S");

    QTest::mouseClick(capture, Qt::LeftButton);
    EXPECT_EQ(window->recording(), ShortcutAction::capture);
    EXPECT_EQ(capture->text(), localizedText("请按组合键…"));
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    const ShortcutBinding recorded {kKKeyCode, kCommand | kOption};
    // An accepted combination ends the recording by itself; no second click is needed.
    EXPECT_EQ(window->recording(), std::nullopt);
    EXPECT_EQ(window->draft().capture, recorded);
    EXPECT_EQ(capture->text(), recorded.displayText());
    EXPECT_EQ(window->statusLabel()->text(), localizedText("点击保存后生效。"));
    // Nothing has changed before the save.
    EXPECT_EQ(m_controller->configuration().capture, kStandardCapture);

    QTest::mouseClick(window->saveButton(), Qt::LeftButton);
    EXPECT_EQ(m_controller->configuration().capture, recorded);
    // The save moves the registration: the new combination is held and the old one is given up, so
    // it is free for other programs.
    EXPECT_TRUE(isRegistered(recorded));
    EXPECT_FALSE(isRegistered(kStandardCapture));
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_dismissals, 1);
    EXPECT_FALSE(window->isVisible());

    m_backend.press(recorded.keyCode, recorded.carbonModifiers());
    // Lets a handler queued by the press run before the count is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_captures, 1);
}

TEST_F(ShortcutSettingsWindowTest, RefusedCombinationsKeepTheRecordingGoing)
{
    const auto window = openWindow();
    // One recording serves all the cases below, so each refused press must leave it running for
    // the next.
    window->startRecording(ShortcutAction::explain);
    QPushButton* explain = window->recorderButton(ShortcutAction::explain);

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* message;
    };
    // Two rules are covered. The first two cases have Ctrl but are common editing keys; the last
    // two lack Ctrl, Alt and Meta, and Shift does not count as one of these.
    const Case cases[] = {
        {"Ctrl+C is an editing key", Qt::Key_C, Qt::ControlModifier, "这个组合用于常用编辑或窗口操作，请换一个。"},
        {"Ctrl+Shift+Z is redo", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier,
            "这个组合用于常用编辑或窗口操作，请换一个。"},
        {"a plain key", Qt::Key_K, Qt::NoModifier, "请使用包含 Ctrl、Alt 或 Meta 的组合键。"},
        {"Shift alone is not enough", Qt::Key_K, Qt::ShiftModifier, "请使用包含 Ctrl、Alt 或 Meta 的组合键。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(window.get(), c.key, c.modifiers);
        EXPECT_EQ(window->statusLabel()->text(), localizedText(c.message));
        EXPECT_TRUE(window->statusIsError());
        EXPECT_EQ(window->recording(), ShortcutAction::explain);
        EXPECT_EQ(explain->text(), localizedText("请按组合键…"));
    }
    // A lone modifier is no combination: it neither records nor complains.
    QTest::keyClick(window.get(), Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(window->recording(), ShortcutAction::explain);

    // The C key that was refused with Ctrl alone is accepted once Alt is added, and this clears
    // the error.
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(window->draft().explain, (ShortcutBinding {kCKeyCode, kCommand | kOption}));
    EXPECT_FALSE(window->statusIsError());

    // Escape ends a recording without recording.
    window->startRecording(ShortcutAction::pin);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->recording(), std::nullopt);
    EXPECT_EQ(window->statusLabel()->text(), localizedText("已取消录入。"));
    EXPECT_EQ(window->draft().pin, ShortcutConfiguration::standard().pin);
}

TEST_F(ShortcutSettingsWindowTest, ACombinationTakenByAnotherProgramIsReportedAndNothingChanges)
{
    // Ctrl+Alt+K is marked as held by another program. The standard capture combination stays
    // free, so the window opens without a problem.
    const ShortcutBinding taken {kKKeyCode, kCommand | kOption};
    m_backend.setTaken(taken.keyCode, taken.carbonModifiers());
    const auto window = openWindow();
    window->startRecording(ShortcutAction::capture);
    // Feeds the binding in directly, past the translation from Qt keys.
    window->record(taken.keyCode, taken.modifierBits);
    window->saveShortcuts();

    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->statusIsError());
    EXPECT_TRUE(window->statusLabel()->text().contains(taken.displayText()))
        << window->statusLabel()->text().toStdString();
    // The refused choice stays in the draft for the user to change, while the controller keeps the
    // old combination and its registration.
    EXPECT_EQ(window->draft().capture, taken);
    EXPECT_EQ(m_controller->configuration().capture, kStandardCapture);
    EXPECT_TRUE(isRegistered(kStandardCapture));
    EXPECT_EQ(m_changes, 0);

    // Two actions on one combination: saving says so and keeps the window open.
    window->startRecording(ShortcutAction::capture);
    // Now two of the program's own actions collide, which is a different refusal from a
    // combination held elsewhere.
    window->record(0, kControl | kShift);  // the explain combination
    window->saveShortcuts();
    EXPECT_EQ(window->statusLabel()->text(), localizedText("三个操作不能使用相同的快捷键。"));
    EXPECT_TRUE(window->isVisible());

    // "恢复默认" then closing without saving changes nothing.
    window->restoreDefaults();
    EXPECT_EQ(window->draft(), ShortcutConfiguration::standard());
    window->close();
    // Both refused saves left the window open, so this close is the first dismissal.
    EXPECT_EQ(m_dismissals, 1);
    EXPECT_EQ(m_changes, 0);
}

TEST_F(ShortcutSettingsWindowTest, AWindowOpenedWithTheCaptureKeyTakenSaysSoInRed)
{
    // Marked before openWindow, so its registerAll already fails for capture and the window has to
    // show that without any action by the user.
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto window = openWindow();
    EXPECT_TRUE(window->statusIsError());
    EXPECT_EQ(window->statusLabel()->text(),
        localizedText("%@的快捷键未注册，请换一个组合后保存。", {localizedText("开始截图")}));
}

// A desktop that answers its hot-key registrations later: the window opened before the answer
// follows it, unless the user has started an edit by then.
TEST_F(ShortcutSettingsWindowTest, AnAnswerThatComesWhileTheWindowIsOpenUpdatesItsStatus)
{
    // Registrations now stay pending until answerPending, so the window opens before the refusal
    // is known and must not show an error yet.
    m_backend.setAnswersLater(true);
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const QString takenText = localizedText("%@的快捷键未注册，请换一个组合后保存。", {localizedText("开始截图")});

    const auto window = openWindow();
    EXPECT_FALSE(window->statusIsError());
    // The refusal arrives here, and the posted events carry it to the open window.
    m_backend.answerPending();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window->statusIsError());
    EXPECT_EQ(window->statusLabel()->text(), takenText);

    // An edit begun before the answer keeps its own line.
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers(), false);
    window->close();
    m_controller = std::make_unique<GlobalShortcutController>(
        m_store,
        [this](
            ShortcutAction action, uint16_t keyCode, uint64_t modifierBits, GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, modifierBits, std::move(handler), m_backend, action);
        },
        [] {}, [] {});
    // Marked once more before the second window opens, so that it too has a refusal still to come.
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto editing = openWindow();
    // Starting a recording counts as an edit. The status line belongs to it from here on, and the
    // late refusal must not overwrite it.
    editing->startRecording(ShortcutAction::explain);
    const QString recordingText = editing->statusLabel()->text();
    m_backend.answerPending();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(editing->statusLabel()->text(), recordingText);
    EXPECT_EQ(editing->recording(), ShortcutAction::explain);
}

TEST_F(ShortcutSettingsWindowTest, ARegisteredHotKeyPressedWhileRecordingIsRecordedNotCaptured)
{
    const auto window = openWindow();
    window->startRecording(ShortcutAction::capture);
    // The press comes from the hot-key backend, not as a key event in the window. During a
    // recording it has to become the recorded combination instead of starting a capture, or a user
    // could not choose the present shortcut again.
    m_backend.press(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_captures, 0);
    EXPECT_EQ(window->recording(), std::nullopt);
    EXPECT_EQ(window->draft().capture, kStandardCapture);
    // The controller has to leave its recording state too, or later presses would still be taken
    // as input.
    EXPECT_FALSE(m_controller->isRecording());
}

TEST_F(ShortcutSettingsWindowTest, CtrlWClosesTheWindowWhileRecordingAndRecordsNothing)
{
    const auto window = openWindow();
    window->startRecording(ShortcutAction::capture);
    // Ctrl+W keeps its meaning as the close command during a recording, so the draft stays as it
    // was.
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(m_dismissals, 1);
    EXPECT_EQ(window->draft().capture, kStandardCapture);
    // Closing also ends the recording in the controller, which lives on after the window.
    EXPECT_FALSE(m_controller->isRecording());
}

TEST_F(ShortcutSettingsWindowTest, TheLoginToggleFollowsAndSwitchesTheLoginItem)
{
    const auto window = openWindow();
    QCheckBox* toggle = window->loginToggle();
    EXPECT_EQ(toggle->checkState(), Qt::Unchecked);
    EXPECT_EQ(window->loginStatusLabel()->text(), localizedText("关闭时，仅在你打开应用后运行。"));

    toggle->click();
    EXPECT_EQ(m_loginService->value, 1);
    EXPECT_EQ(toggle->checkState(), Qt::Checked);
    EXPECT_EQ(window->loginStatusLabel()->text(), localizedText("登录后在菜单栏待命。"));

    // Waiting for approval: the mixed state, and a click unregisters.
    m_loginService->value = 2;
    // A status written straight into the fake sends no signal, so the window is asked to read it
    // again.
    window->refreshLoginItem();
    EXPECT_EQ(toggle->checkState(), Qt::PartiallyChecked);
    // Left to itself, a tristate check box would go on from partly checked to checked. The window
    // has to set the state from the service, which is 0 after the click.
    toggle->click();
    EXPECT_EQ(m_loginService->value, 0);
    EXPECT_EQ(toggle->checkState(), Qt::Unchecked);

    // A value other than the 0, 1 and 2 used above: the toggle is disabled, so a click cannot act
    // on it.
    m_loginService->value = 7;
    window->refreshLoginItem();
    EXPECT_FALSE(toggle->isEnabled());
}

TEST_F(ShortcutSettingsWindowTest, TheUpdateTogglesFollowTheUpdater)
{
    {
        // The block closes this window, which has no updater, before the next one opens with one.
        const auto window = openWindow();
        EXPECT_FALSE(window->updateChecksToggle()->isEnabled());
        EXPECT_FALSE(window->updateDownloadsToggle()->isEnabled());
        EXPECT_EQ(window->updateStatusLabel()->text(), AppUpdating::noUpdateText());
    }
    FakeAppUpdater updater;
    const auto window = openWindow(&updater);
    // The fake starts with checks on and downloads off, so the first toggle is checked and the
    // second is merely available.
    EXPECT_TRUE(window->updateChecksToggle()->isChecked());
    EXPECT_TRUE(window->updateDownloadsToggle()->isEnabled());
    EXPECT_EQ(window->updateStatusLabel()->text(), localizedText("关闭自动安装时，会在安装前询问你。"));

    window->updateChecksToggle()->click();
    EXPECT_FALSE(updater.checks);
    EXPECT_FALSE(updater.downloads);
    // Automatic downloads depend on automatic checks, so the second toggle is locked while the
    // first is off.
    EXPECT_FALSE(window->updateDownloadsToggle()->isEnabled());

    // A change made elsewhere reaches the open window.
    updater.setAutomaticallyChecksForUpdates(true);
    // The fake's setter emits updaterChanged, and the window follows the signal without being
    // asked to refresh.
    EXPECT_TRUE(window->updateChecksToggle()->isChecked());
    // This click gets through because the checks are back on; a disabled check box would ignore
    // it.
    window->updateDownloadsToggle()->click();
    EXPECT_TRUE(updater.downloads);

    updater.driver = false;
    updater.failed = true;
    // The two fields were written directly, so the signal is sent by hand once both are set.
    emit updater.updaterChanged();
    EXPECT_EQ(window->updateStatusLabel()->text(), AppUpdating::failedToStartText());
    EXPECT_FALSE(window->updateChecksToggle()->isEnabled());
}

TEST_F(ShortcutSettingsWindowTest, ChoosingAnotherInterfaceLanguageOffersARelaunch)
{
    const auto window = openWindow();
    QList<AppLanguage> offered;
    window->onApplyInterfaceLanguage = [&](AppLanguage language) { offered.append(language); };
    const QList<AppLanguage>& languages = AppLanguages::allCases();
    const AppLanguage launch = launchInterfaceLanguage();
    // A language that differs from the running one wherever the test runs: French if the program
    // started in German, otherwise German.
    const AppLanguage other = launch == AppLanguage::german ? AppLanguage::french : AppLanguage::german;

    // The argument is a row in the list, in the order of allCases.
    window->changeInterfaceLanguage(int(languages.indexOf(other)));
    // The choice is saved at once but needs a relaunch to show, so the owner is offered one and
    // the button appears.
    EXPECT_EQ(LanguagePreferences(m_defaults).interfaceLanguage(), other);
    EXPECT_EQ(offered, QList<AppLanguage> {other});
    EXPECT_FALSE(window->applyLanguageButton()->isHidden());
    // The note is written in the language just chosen, not in the running one.
    EXPECT_EQ(window->languageNote()->text(), localizedText("重新打开 Vantorel 以应用界面语言。", other));

    // Going back to the running language is saved as well, but needs no relaunch: there is no
    // second offer, and the button disappears.
    window->changeInterfaceLanguage(int(languages.indexOf(launch)));
    EXPECT_EQ(offered.size(), 1);
    EXPECT_TRUE(window->applyLanguageButton()->isHidden());
    // No row has the number 42, so the call is ignored and the saved language stays.
    window->changeInterfaceLanguage(42);
    EXPECT_EQ(LanguagePreferences(m_defaults).interfaceLanguage(), launch);

    // In the translation and explanation lists row 0 means no fixed language and is stored as
    // nullopt, so the languages start at row 1. Row 1 is the first of allCases, and row 2 the one
    // at index 1.
    window->changeTranslationLanguage(1);
    EXPECT_EQ(LanguagePreferences(m_defaults).translationLanguage(), ResultLanguages::allCases().first());
    EXPECT_EQ(window->languageNote()->text(), localizedText("翻译语言已保存，下次翻译生效。"));
    window->changeTranslationLanguage(0);
    EXPECT_EQ(LanguagePreferences(m_defaults).translationLanguage(), std::nullopt);
    window->changeExplanationLanguage(2);
    EXPECT_EQ(LanguagePreferences(m_defaults).explanationLanguage(), ResultLanguages::allCases().at(1));
}

// ---- The usage-statistics privacy link ---------------------------------------------------

TEST_F(ShortcutSettingsWindowTest, WithoutAUsageReporterThereIsNoPrivacyLink)
{
    const auto window = openWindow();
    EXPECT_EQ(window->privacyButton(), nullptr);
    // Called although there is no link: without a reporter it has to do nothing.
    window->openUsagePrivacy();
    EXPECT_EQ(window->usagePrivacyWindow(), nullptr);
}

TEST_F(ShortcutSettingsWindowTest, ThePrivacyLinkShowsOneRefreshedPrivacyWindow)
{
    // No automatic uploads; nothing here reaches the network.
    ProductUsageReporter reporter(
        m_defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://usage.example.test"), "1.0.0", false);
    const auto window = openWindow(nullptr, &reporter);
    QPushButton* link = window->privacyButton();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->accessibleName(), localizedText("隐私与使用统计…"));
    // Its "&" ("Privacy & Usage…") is shown as one, not taken for a mnemonic.
    EXPECT_EQ(link->text(), localizedText("隐私与使用统计…").replace(u'&', QStringLiteral("&&")));
    // The privacy window does not exist until the first click on the link.
    EXPECT_EQ(window->usagePrivacyWindow(), nullptr);

    QTest::mouseClick(link, Qt::LeftButton);
    ProductUsagePrivacyWindow* privacy = window->usagePrivacyWindow();
    ASSERT_NE(privacy, nullptr);
    EXPECT_TRUE(privacy->isVisible());
    EXPECT_TRUE(privacy->toggle()->isChecked());

    // Statistics turned off while the window is closed show at the next opening, in the same
    // window.
    privacy->close();
    EXPECT_FALSE(privacy->isVisible());
    // Written straight into the shared defaults, past the closed window, so the toggle can show it
    // only if the next opening reads the setting again.
    m_defaults.setBool(QStringLiteral("privacy.productUsage.enabled.v1"), false);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(window->usagePrivacyWindow(), privacy);
    EXPECT_TRUE(privacy->isVisible());
    EXPECT_FALSE(privacy->toggle()->isChecked());
    EXPECT_FALSE(privacy->eraseButton()->isEnabled());
}

// The program's note without a tray host is long: its row is as tall as its text, and the
// shortcuts below it move down instead of being covered.
TEST_F(ShortcutSettingsWindowTest, TheNoteGetsARowAsTallAsItsText)
{
    const auto window = openWindow();
    // An area far larger than the page, so the window is not cut and the positions below come from
    // the layout alone.
    window->fitToArea(QRect(0, 0, 4000, 4000));
    QPushButton* capture = window->recorderButton(ShortcutAction::capture);
    const int captureTopBefore = capture->geometry().top();
    const QString note = localizedText(
        "未找到系统托盘，Vantorel 没有托盘图标。再次启动 Vantorel 可打开菜单；按 %@ 截图，按 %@ 截图并 AI 解释。",
        {QStringLiteral("Meta+Shift+S"), QStringLiteral("Meta+Shift+A")});
    window->setNote(note);
    QLabel* label = window->noteLabel();
    ASSERT_FALSE(label->isHidden());
    // heightForWidth gives the height the wrapped text needs at the label's present width, so a
    // smaller label would cut it off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Makes sure that the note really takes two lines or more; a single line would not test the
    // growing row.
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
    EXPECT_LE(label->geometry().bottom(), capture->geometry().top());
    EXPECT_GT(capture->geometry().top(), captureTopBefore);
    // The save button is still on the page, below everything else.
    EXPECT_LE(window->saveButton()->geometry().bottom(), window->content()->height());
    // The page grows beyond its usual height to make room, instead of squeezing the rows below the
    // note.
    EXPECT_GT(window->content()->height(), ShortcutSettingsWindow::kHeightPoints);

    // An empty note gives its row back, and the shortcuts return to exactly where they were.
    window->setNote(QString());
    EXPECT_EQ(capture->geometry().top(), captureTopBefore);
}

// At twice the scale a 1440-pixel screen has 720 points: the window keeps inside the
// available area and its page scrolls to the buttons at its bottom.
TEST_F(ShortcutSettingsWindowTest, TheWindowFitsASmallScreenAndItsPageScrolls)
{
    const auto window = openWindow();
    // Of the 720 points, 680 are available here, which is less than the page needs.
    window->fitToArea(QRect(0, 0, 1280, 680));
    EXPECT_LE(window->height(), 680);
    EXPECT_LE(window->width(), 1280);
    QScrollArea* scroll = window->scrollArea();
    // A maximum above 0 means that the page is taller than the view.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "only the height is cut";
    scroll->ensureWidgetVisible(window->saveButton());
    // The button's own geometry is relative to the page and stays the same when it scrolls, so it
    // is mapped to the viewport to see whether it is visible.
    const QRect save(window->saveButton()->mapTo(scroll->viewport(), QPoint(0, 0)), window->saveButton()->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(save));

    // A large enough area shows the whole page without scrolling.
    window->fitToArea(QRect(0, 0, 1280, 1000));
    EXPECT_EQ(window->size(), window->content()->size());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

// Every button of the window is in the Tab chain in reading order, Space and Return press the
// one with the focus, and the focused button looks different from the same button without it.
TEST_F(ShortcutSettingsWindowTest, TabWalksEveryButtonInOrderAndSpaceOrReturnPressesIt)
{
    ProductUsageReporter reporter(
        m_defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://usage.example.test"), "1.0.0", false);
    const auto window = openWindow(nullptr, &reporter);
    // Qt reports a focus widget only while a window of the program is active, so the walk below
    // depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Just the buttons to look for, in reading order. Other controls may come between them in the
    // Tab chain, and the walk passes over those.
    const std::vector<QWidget*> expected = {window->privacyButton(), window->loginToggle(),
        window->recorderButton(ShortcutAction::capture), window->recorderButton(ShortcutAction::explain),
        window->recorderButton(ShortcutAction::pin), window->restoreButton(), window->saveButton()};
    for (QWidget* widget : expected)
        ASSERT_NE(widget, nullptr);

    // Walk forward from the first control: each expected control comes, in this order.
    window->privacyButton()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> reached;
    // The limit of 40 steps ends the walk if a control cannot be reached. Each one is noted at its
    // first visit, so going round the chain again adds nothing.
    for (int step = 0; step < 40 && reached.size() < expected.size(); ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (std::find(expected.begin(), expected.end(), focus) != expected.end()
            && std::find(reached.begin(), reached.end(), focus) == reached.end())
            reached.push_back(focus);
        // The key goes to the focused control, as from a real keyboard, or to the window if
        // nothing has the focus.
        QTest::keyClick(focus ? focus : window.get(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);

    // Space on each recorder button starts recording; Escape ends it.
    for (ShortcutAction action : {ShortcutAction::capture, ShortcutAction::explain, ShortcutAction::pin}) {
        QPushButton* recorder = window->recorderButton(action);
        recorder->setFocus(Qt::TabFocusReason);
        QTest::keyClick(recorder, Qt::Key_Space);
        EXPECT_EQ(window->recording(), action);
        EXPECT_EQ(recorder->text(), localizedText("请按组合键…"));
        // Sent to the button that has the focus, not to the window as in the tests above; both
        // ways have to end the recording.
        QTest::keyClick(recorder, Qt::Key_Escape);
        EXPECT_EQ(window->recording(), std::nullopt);
        EXPECT_NE(recorder->text(), localizedText("请按组合键…"));
    }

    // Space on the login toggle switches the login item.
    window->loginToggle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->loginToggle(), Qt::Key_Space);
    EXPECT_EQ(m_loginService->value, 1);
    EXPECT_EQ(window->loginToggle()->checkState(), Qt::Checked);

    // Return on Restore Defaults restores them (and says that saving is still to come).
    window->restoreButton()->setFocus(Qt::TabFocusReason);
    // A QPushButton reacts to Return only under some conditions, such as being an auto-default
    // button, so Space working does not prove this.
    QTest::keyClick(window->restoreButton(), Qt::Key_Return);
    EXPECT_EQ(window->statusLabel()->text(), localizedText("点击保存后生效。"));

    // Space on Save Shortcuts saves a shortcut recorded from the keyboard.
    QPushButton* capture = window->recorderButton(ShortcutAction::capture);
    capture->setFocus(Qt::TabFocusReason);
    QTest::keyClick(capture, Qt::Key_Space);
    // Sent to the window, which records it for the capture action that Space has just chosen.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    const ShortcutBinding recorded {kKKeyCode, kCommand | kOption};
    // Stops the test if the recording failed, as the save after it would then prove nothing.
    ASSERT_EQ(window->draft().capture, recorded);
    window->saveButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->saveButton(), Qt::Key_Space);
    EXPECT_EQ(m_controller->configuration().capture, recorded);

    // Space on the privacy link opens the privacy window.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->privacyButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->privacyButton(), Qt::Key_Space);
    ASSERT_NE(window->usagePrivacyWindow(), nullptr);
    EXPECT_TRUE(window->usagePrivacyWindow()->isVisible());
}

TEST_F(ShortcutSettingsWindowTest, TheFocusedButtonShowsAFocusRing)
{
    const auto window = openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (QPushButton* button : {window->recorderButton(ShortcutAction::capture), window->restoreButton()}) {
        // Puts the focus elsewhere, so that the first picture shows the button without it.
        window->loginToggle()->setFocus(Qt::TabFocusReason);
        const QImage unfocused = button->grab().toImage();
        // The Tab reason marks the focus as reached from the keyboard; a style may draw its ring
        // only then.
        button->setFocus(Qt::TabFocusReason);
        // Without the focus, two equal pictures would say nothing about the ring.
        ASSERT_TRUE(button->hasFocus()) << button->text().toStdString();
        const QImage focused = button->grab().toImage();
        // Any difference between the pictures is enough; neither the shape nor the colour of the
        // ring is fixed here.
        EXPECT_NE(focused, unfocused) << button->text().toStdString();
    }
}
