#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "platform/BuildInfo.h"
#include "platform/InMemoryHotKeyBackend.h"
#include "platform/UserDefaults.h"
#include "settings/AboutWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"

namespace {

const ShortcutBinding kStandardCapture = ShortcutConfiguration::standard().capture;

class AppDelegateSettingsTest : public ::testing::Test {
protected:
    std::unique_ptr<AppDelegate> start(bool trayAvailable)
    {
        AppDelegate::Configuration configuration;
        configuration.defaults = &m_defaults;
        configuration.usageReporter = std::make_unique<ProductUsageReporter>(
            m_defaults, [] { return QDateTime::currentDateTimeUtc(); },
            QUrl("https://api.example.test/v1/product-usage"), "1.0.0", false);
        configuration.arguments = QStringList {"/usr/bin/vantorel"};
        configuration.shortcutStore = &m_store;
        configuration.registerHotKey = [this](uint16_t keyCode, uint64_t modifierBits,
                                           GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, modifierBits, std::move(handler), m_backend);
        };
        configuration.presentStatusMenu = [](QMenu*) {};
        configuration.systemTrayAvailable = [trayAvailable] { return trayAvailable; };
        auto delegate = std::make_unique<AppDelegate>(std::move(configuration));
        delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        return delegate;
    }

    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    InMemoryHotKeyBackend m_backend;
};

}  // namespace

TEST_F(AppDelegateSettingsTest, ATakenCaptureKeyOpensTheSettingsWindowAtStartUp)
{
    m_backend.setTaken(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    const auto delegate = start(true);
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->statusIsError());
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
    EXPECT_FALSE(delegate->shortcutSettingsWindow()->statusIsError());
}

TEST_F(AppDelegateSettingsTest, WithoutATrayHostTheSettingsWindowSaysHowToReachTheProgram)
{
    const auto delegate = start(false);
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->noteLabel()->isHidden());
    EXPECT_TRUE(window->noteLabel()->text().contains(kStandardCapture.displayText()));
}

TEST_F(AppDelegateSettingsTest, AnOrdinaryStartUpOpensNoWindow)
{
    const auto delegate = start(true);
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
    EXPECT_EQ(delegate->aboutWindow(), about);
    about->close();
    EXPECT_EQ(delegate->aboutWindow(), nullptr);

    QList<QUrl> opened;
    bool opens = true;
    QStringList alerts;
    delegate->setOpenURL([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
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
    EXPECT_TRUE(alerts.first().contains(BuildInfo::websiteURL().host() + "/feedback/"));
}
