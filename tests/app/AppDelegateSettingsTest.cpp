/*
 * Exercises the windows an AppDelegate opens, at start-up and on command: shortcut settings,
 * About, update prompt and usage privacy. Each test gets a launched delegate from the fixture's
 * start(), drives the windows through their own methods and buttons, and reads the outcome from
 * the delegate, the hot key backend or recorded callbacks. Defaults, shortcut store and in-memory
 * backend belong to the fixture, so they outlive the delegate, a local of the test body. Taken
 * keys and late answers must be set on a backend before start(), because registration happens
 * during launch.
 */
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "platform/BuildInfo.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/wayland/wlroots/CompositorBindingHotKeyBackend.h"
#include "settings/AboutWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "settings/UpdatePromptWindow.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "usage/ProductUsageReporter.h"
#include "widgets/WindowAccessibility.h"

namespace {

// The capture key in force while nothing has been saved. Marking it taken is how the tests make
// start-up registration fail.
const ShortcutBinding kStandardCapture = ShortcutConfiguration::standard().capture;

// An update service whose findings the test announces.
class ScriptedDriver : public AppUpdateDriving {
public:
    // Items passed to installUpdate(), in call order. Nothing is really installed, so the size
    // counts the requests that reached the driver.
    QList<UpdateFeedItem> installs;
    bool start() override { return true; }
    bool canCheckForUpdates() const override { return true; }
    // Both automatic settings give fixed answers and their setters discard the value, so a test
    // cannot read back a change made through them.
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override { }
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override { }
    // Emits the finding before returning, with no network or timer involved, so a test needs only
    // one round of events after asking. The signal is inherited, which is why the class needs no
    // Q_OBJECT of its own.
    void checkForUpdates() override
    {
        UpdateFeedItem item;
        item.version = "9.0.0";
        item.notes = "Notes";
        emit updateFound(item, true);
    }
    void installUpdate(const UpdateFeedItem& item) override { installs.append(item); }
};

// Holds what a delegate is built from. Tests keep the delegate in a local variable, so it is
// destroyed before these members.
class AppDelegateSettingsTest : public ::testing::Test {
protected:
    // Builds and launches a delegate. Without sessionHotKeys it registers on m_backend; otherwise
    // on the given backend. The updater is passed as a plain pointer, so the caller keeps
    // ownership and must declare it before the delegate.
    std::unique_ptr<AppDelegate> start(bool trayAvailable, AppUpdateController* updater = nullptr,
        std::shared_ptr<HotKeyBackend> sessionHotKeys = nullptr)
    {
        AppDelegate::Configuration configuration = delegateTestConfiguration(m_defaults);
        useHotKeys(configuration, m_store, sessionHotKeys ? *sessionHotKeys : m_backend);
        // Must follow useHotKeys(), so that the session's backend is what the platform services
        // finally hold. The shared pointer also gives the configuration a share in its lifetime.
        if (sessionHotKeys)
            configuration.platform.hotKeys = sessionHotKeys;
        // Captured by value: the function is stored in the configuration and can be called after
        // start() has returned.
        configuration.systemTrayAvailable = [trayAvailable] { return trayAvailable; };
        configuration.appUpdater = updater;
        auto delegate = AppComposition::build(std::move(configuration));
        delegate->lifecycle().applicationDidFinishLaunching();
        // Runs the work launch has queued, so a test can look for the start-up window straight
        // away. This is not enough when the backend answers later; such a test has to wait.
        QCoreApplication::processEvents();
        return delegate;
    }

    // Records `capture` as the capture key in the delegate's settings window, saves it and
    // opens the window again; returns the reopened window's note.
    static QString noteAfterSavingCaptureKey(AppDelegate& delegate, const ShortcutBinding& capture)
    {
        ShortcutSettingsWindow* window = delegate.shortcutSettingsWindow();
        // ASSERT_NE needs a function returning void, so the failure is recorded and an empty text
        // returned. The callers' contains() checks then fail as well instead of a null pointer
        // being used.
        EXPECT_NE(window, nullptr);
        if (!window)
            return {};
        // startRecording() picks the action and record() supplies its key, so the order matters.
        // Nothing reaches the backend before saveShortcuts().
        window->startRecording(ShortcutAction::capture);
        window->record(capture.keyCode, capture.modifierBits);
        window->saveShortcuts();
        // Lets the save finish and the window close. From here `window` may no longer exist, so
        // the reopened one is fetched from the delegate again.
        QCoreApplication::processEvents();
        delegate.showShortcutSettings();
        EXPECT_NE(delegate.shortcutSettingsWindow(), nullptr);
        return delegate.shortcutSettingsWindow() ? delegate.shortcutSettingsWindow()->noteLabel()->text() : QString();
    }

    // Declaration order matters: the defaults file's path comes from this folder, and the store is
    // built on the defaults. Destruction runs the other way round.
    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    InMemoryHotKeyBackend m_backend;
};

}  // namespace

TEST_F(AppDelegateSettingsTest, ATakenCaptureKeyOpensTheSettingsWindowAtStartUp)
{
    // Backends are addressed with carbonModifiers(), while the window's record() takes
    // modifierBits. The two forms must not be swapped.
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto delegate = start(true);
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->statusIsError());
    // With a tray present the failure is told in the status alone; the note stays out of sight.
    EXPECT_TRUE(window->noteLabel()->isHidden());
    EXPECT_FALSE(delegate->shortcutAvailable());

    // A new capture shortcut saved in the window is the hot key, and the menu shows it.
    const ShortcutBinding chosen {40, ShortcutBinding::kCommandBit | ShortcutBinding::kOptionBit};
    window->startRecording(ShortcutAction::capture);
    window->record(chosen.keyCode, chosen.modifierBits);
    window->saveShortcuts();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_backend.isRegistered(chosen.keyCode, chosen.carbonModifiers()));
    EXPECT_TRUE(delegate->shortcutAvailable());
    EXPECT_EQ(delegate->captureMenuItem()->text(), localizedText("开始截图"));
    // Closing forgot the window; the settings command opens a new one.
    EXPECT_EQ(delegate->shortcutSettingsWindow(), nullptr);
    delegate->showShortcutSettings();
    ASSERT_NE(delegate->shortcutSettingsWindow(), nullptr);
    // The standard key is still taken, but the saved configuration no longer asks for it, so there
    // is no error to show.
    EXPECT_FALSE(delegate->shortcutSettingsWindow()->statusIsError());
}

TEST_F(AppDelegateSettingsTest, WhereTheDesktopAnswersLaterStartUpAndTheSettingsWindowWaitForItsAnswers)
{
    m_backend.setAnswersLater(true);
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto delegate = start(true);
    // Whether the capture key is taken is not known yet: start-up waits for the answer.
    EXPECT_EQ(delegate->shortcutSettingsWindow(), nullptr);
    // One pending registration each for the capture and the explain key.
    EXPECT_EQ(m_backend.pendingCount(), 2);

    m_backend.answerPending();
    // The answers take effect through the event loop, so the window is awaited rather than
    // expected at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate->shortcutSettingsWindow() != nullptr; }, TestSupport::kPatientWaitMs));
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    EXPECT_TRUE(window->statusIsError());
    EXPECT_FALSE(delegate->shortcutAvailable());
    EXPECT_NE(delegate->captureMenuItem()->text(), localizedText("开始截图")) << "the menu says it is taken";

    // The save waits for the desktop's answer, the window open and its button disabled.
    const ShortcutBinding chosen {40, ShortcutBinding::kCommandBit | ShortcutBinding::kOptionBit};
    window->startRecording(ShortcutAction::capture);
    window->record(chosen.keyCode, chosen.modifierBits);
    window->saveShortcuts();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isSaving());
    EXPECT_FALSE(window->saveButton()->isEnabled());
    EXPECT_EQ(delegate->shortcutSettingsWindow(), window);

    m_backend.answerPending();
    // The window closing is the sign that the save went through. `window` must not be used after
    // this wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate->shortcutSettingsWindow() == nullptr; }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(m_backend.isRegistered(chosen.keyCode, chosen.carbonModifiers()));
    EXPECT_TRUE(delegate->shortcutAvailable());
    EXPECT_EQ(delegate->captureMenuItem()->text(), localizedText("开始截图"));
}

TEST_F(AppDelegateSettingsTest, WithoutATrayHostTheSettingsWindowSaysHowToReachTheProgram)
{
    // No key is taken here, so the missing tray alone is what opens the window.
    const auto delegate = start(false);
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->noteLabel()->isHidden());
    EXPECT_TRUE(window->noteLabel()->text().contains(kStandardCapture.displayText()));
}

TEST_F(AppDelegateSettingsTest, WithoutATrayHostTheNoteNamesNoKeyThatIsNotRegistered)
{
    const ShortcutBinding standardExplain = ShortcutConfiguration::standard().explain;
    struct Case {
        const char* name;
        ShortcutBinding taken;
        ShortcutBinding stillNamed;
    };
    // An empty stillNamed has key code 0, which skips the last check in the loop. The first row
    // therefore only demands a note that leaves out the capture key.
    const Case cases[] = {
        {"the capture key taken", kStandardCapture, {}},
        {"the explain key taken", standardExplain, kStandardCapture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend for each row, so that a key taken in one does not stay taken in the
        // next. The loop saves nothing, so the shared store still yields the standard shortcuts
        // each time.
        const auto hotKeys = std::make_shared<InMemoryHotKeyBackend>();
        hotKeys->setTaken(c.taken.keyCode, c.taken.carbonModifiers());
        const auto delegate = start(false, nullptr, hotKeys);
        ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
        ASSERT_NE(window, nullptr);
        const QString note = window->noteLabel()->text();
        EXPECT_FALSE(note.isEmpty());
        EXPECT_FALSE(note.contains(c.taken.displayText())) << note.toStdString();
        if (c.stillNamed.keyCode != 0)
            EXPECT_TRUE(note.contains(c.stillNamed.displayText())) << note.toStdString();
    }

    // Once another capture key is saved, the note names it.
    const auto hotKeys = std::make_shared<InMemoryHotKeyBackend>();
    hotKeys->setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto delegate = start(false, nullptr, hotKeys);
    const ShortcutBinding chosen {40, ShortcutBinding::kCommandBit | ShortcutBinding::kOptionBit};
    const QString note = noteAfterSavingCaptureKey(*delegate, chosen);
    EXPECT_TRUE(note.contains(chosen.displayText())) << note.toStdString();
    EXPECT_TRUE(note.contains(standardExplain.displayText())) << note.toStdString();
}

TEST_F(AppDelegateSettingsTest, OnACompositorThatBindsKeysItselfTheSettingsWindowGivesTheLines)
{
    // Outlives the delegate, whose hot keys end on it.
    const auto hotKeys = std::make_shared<CompositorBindingHotKeyBackend>("/opt/vantorel");
    const auto delegate = start(false, nullptr, hotKeys);
    // The standard shortcuts in the compositor's syntax: capture is s and explain is a, both with
    // Shift and Mod4. The program path given to the backend is put in single quotes.
    const QStringList lines {
        "bindsym Shift+Mod4+s exec '/opt/vantorel' --capture", "bindsym Shift+Mod4+a exec '/opt/vantorel' --explain"};
    EXPECT_EQ(delegate->desktopConfigurationLines(), lines);
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->statusIsError()) << "every combination registers there";
    // Beside the note that there is no tray host.
    EXPECT_TRUE(window->noteLabel()->text().contains(kStandardCapture.displayText()));
    for (const QString& line : lines)
        EXPECT_TRUE(window->noteLabel()->text().contains(line)) << line.toStdString();

    // A saved change gives the new lines the next time the window opens.
    const ShortcutBinding chosen {40, ShortcutBinding::kCommandBit | ShortcutBinding::kOptionBit};
    EXPECT_TRUE(
        noteAfterSavingCaptureKey(*delegate, chosen).contains("bindsym Ctrl+Alt+k exec '/opt/vantorel' --capture"));
}

TEST_F(AppDelegateSettingsTest, TheSettingsWindowOpensThePrivacyWindowOfTheDelegatesReporter)
{
    const auto delegate = start(true);
    delegate->showShortcutSettings();
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->privacyButton(), nullptr);
    window->privacyButton()->click();
    ProductUsagePrivacyWindow* privacy = window->usagePrivacyWindow();
    ASSERT_NE(privacy, nullptr);
    EXPECT_TRUE(privacy->isVisible());
    // The switch follows the delegate's reporter.
    m_defaults.setBool(QStringLiteral("privacy.productUsage.enabled.v1"), false);
    // The reporter reads the same defaults, so a value written behind its back counts without a
    // restart.
    ASSERT_FALSE(delegate->usageReporter().isEnabled());
    // The switch is read only after closing and reopening. `privacy` is used again afterwards, so
    // this test relies on the window surviving its close, unlike the settings and About windows,
    // which the delegate forgets.
    privacy->close();
    window->privacyButton()->click();
    EXPECT_FALSE(privacy->toggle()->isChecked());
}

TEST_F(AppDelegateSettingsTest, AnOrdinaryStartUpOpensNoWindow)
{
    const auto delegate = start(true);
    // The counterpart of the tests above: with a tray and both keys free, nothing needs telling.
    EXPECT_EQ(delegate->shortcutSettingsWindow(), nullptr);
}

TEST_F(AppDelegateSettingsTest, AboutOpensOneWindowAndFeedbackOpensTheFeedbackPage)
{
    const auto delegate = start(true);
    delegate->showAbout();
    AboutWindow* about = delegate->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // Without an update controller the window offers the website.
    EXPECT_EQ(about->mode(), AboutWindow::Mode::website);
    delegate->showAbout();
    // A second command brings up the same window instead of stacking another one.
    EXPECT_EQ(delegate->aboutWindow(), about);
    about->close();
    // The delegate forgets the window during close() itself, with no events processed in between;
    // `about` is not to be used from here on.
    EXPECT_EQ(delegate->aboutWindow(), nullptr);

    QList<QUrl> opened;
    // The handler captures this by reference, so changing it later turns the next opening into a
    // failure without installing another handler.
    bool opens = true;
    QStringList alerts;
    delegate->setOpenURL([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
    // Stands in for showing the message box, which would otherwise wait for a user. Both texts are
    // joined so that one string can be checked for the headline and the address.
    delegate->setShowAlert([&](QMessageBox& alert) { alerts.append(alert.text() + " | " + alert.informativeText()); });
    delegate->showFeedback();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().path().endsWith("/feedback/"));
    EXPECT_EQ(QUrlQuery(opened.first()).queryItemValue("source"), "app");
    EXPECT_TRUE(alerts.isEmpty());

    opens = false;
    delegate->showFeedback();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(localizedText("未能打开反馈页面")));
    // When the page cannot be opened, the alert still gives its host and path, so the user can go
    // there by hand.
    EXPECT_TRUE(alerts.first().contains(BuildInfo::websiteURL().host() + "/feedback/"));
}

TEST_F(AppDelegateSettingsTest, StartUpStartsTheUpdaterAndAFoundReleaseIsOffered)
{
    // Points into the driver the controller owns, and stays null until the factory below has run.
    ScriptedDriver* driver = nullptr;
    AppUpdateConfiguration configuration;
    AppUpdateController updater(configuration, [&](const AppUpdateConfiguration&) {
        auto made = std::make_unique<ScriptedDriver>();
        driver = made.get();
        return made;
    });
    // The controller is declared before the delegate that holds a pointer to it, so it is
    // destroyed after it.
    const auto delegate = start(true, &updater);
    EXPECT_TRUE(updater.hasDriver());
    EXPECT_TRUE(delegate->validateMenuItem(delegate->statusMenuItem(AppDelegate::kCheckForUpdatesCommand)));

    // "检查更新…" in the About window offers the newer release in the update prompt.
    delegate->showAbout();
    ASSERT_NE(delegate->aboutWindow(), nullptr);
    EXPECT_EQ(delegate->aboutWindow()->mode(), AboutWindow::Mode::updater);
    delegate->aboutWindow()->button()->click();
    QCoreApplication::processEvents();
    UpdatePromptWindow* prompt = delegate->updatePrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->state(), UpdatePromptWindow::State::available);
    EXPECT_EQ(prompt->item()->version, "9.0.0");
    prompt->installButton()->click();
    // The press on the install button has travelled from the prompt to the driver exactly once.
    ASSERT_EQ(driver->installs.size(), 1);
}

// Letter values of Qt::Key equal the upper-case code points, so the expected shortcut is built by
// upper-casing the key's character: s becomes S, which is Qt::Key_S.
TEST_F(AppDelegateSettingsTest, TheCaptureItemCarriesTheLayoutsCharacterAndReopenBringsOpenWindowsBack)
{
    const auto delegate = start(true);
    // Meta+Shift+S: the S key's character with the binding's modifiers.
    EXPECT_EQ(delegate->captureMenuItem()->shortcut(),
        QKeySequence(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier,
            Qt::Key(kStandardCapture.keyEquivalent().toUpper().at(0).unicode()))));

    delegate->showShortcutSettings();
    ShortcutSettingsWindow* settings = delegate->shortcutSettingsWindow();
    // Hidden, not closed: a closed window would be forgotten and could not be brought back.
    settings->hide();
    delegate->applicationShouldHandleReopen(false);
    EXPECT_TRUE(settings->isVisible());
    // Bringing a window back takes the place of revealing the status menu; a reopen does not do
    // both.
    EXPECT_FALSE(delegate->statusBar()->isRevealScheduled());
}

// A screen reader tells the delegate's windows apart from the panes inside them: each window it
// opens is a frame or a dialog (a message box an alert), never a nameless filler.
TEST_F(AppDelegateSettingsTest, EveryWindowTheDelegateOpensIsAFrameOrADialogToScreenReaders)
{
    // Called before the delegate opens anything, because Qt keeps the accessible interface it
    // first creates for an object.
    WindowAccessibility::install();
    const auto delegate = start(true);
    delegate->showShortcutSettings();
    ASSERT_NE(delegate->shortcutSettingsWindow(), nullptr);
    delegate->shortcutSettingsWindow()->openUsagePrivacy();
    delegate->showAbout();
    delegate->showScreenRecordingPermission();
    delegate->showHistoryBrowser();
    delegate->showWelcome();
    QCoreApplication::processEvents();

    // Collects what was checked. Without the count at the end, the loop would also pass if no
    // window had opened.
    QStringList shown;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        // The list covers the whole application, including hidden widgets, menus and tool tips,
        // which have other roles and are not windows in this sense.
        if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip)
            continue;
        const QString name = QString::fromLatin1(window->metaObject()->className()) + QStringLiteral(" \"")
            + window->windowTitle() + QLatin1Char('"');
        shown << name;
        // Qt owns the returned interface, so it is not deleted here.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(face, nullptr) << name.toStdString();
        const QAccessible::Role role = face->role();
        EXPECT_TRUE(role == QAccessible::Window || role == QAccessible::Dialog || role == QAccessible::AlertMessage)
            << name.toStdString() << " has the role " << int(role);
    }
    // Settings, Privacy & Usage, About, the permission window, the history browser and the guide.
    EXPECT_GE(shown.size(), 6) << shown.join(QStringLiteral(", ")).toStdString();
}
