#include <functional>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account-web/SignInWindow.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryKeychain.h"
#include "settings/UpdatePromptWindow.h"
#include "shell/KeychainVault.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "usage/ProductUsageReporter.h"
#include "widgets/InterfaceAppearance.h"
#include "widgets/PngSaveDialog.h"

namespace {

// The share of a window's pixels that are light: a dark window has almost none (its texts).
double lightShare(QWidget* window)
{
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (picture.isNull() || picture.width() * picture.height() == 0)
        return 1.0;
    qint64 light = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            light += QColor(row[x]).lightness() > 160;
    }
    return double(light) / (double(picture.width()) * picture.height());
}

// The application's look, as the program sets it at start, for one test; the earlier one after it.
class InterfaceAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedPalette = QApplication::palette();
        savedStyle = QApplication::style()->name();
        InterfaceAppearance::applyToApplication();
    }
    void TearDown() override
    {
        QApplication::setStyle(savedStyle);
        QApplication::setPalette(savedPalette);
    }

    QPalette savedPalette;
    QString savedStyle;
};

}  // namespace

// Every window the program can show that paints with the application's look — Qt's own dialogs,
// menus, drop-down lists and scroll bars, and the program's windows that take it — is dark.
TEST_F(InterfaceAppearanceTest, EveryShownWindowIsDark)
{
    using namespace AccountTest;
    ChatStubServer server;
    ASSERT_TRUE(server.listen());
    auto keychain = std::make_shared<InMemoryKeychain>();
    KeychainVault vault(keychain);
    WebMembershipBillingClient client(offlineSettings(server));
    WebMembershipController controller(
        client, std::make_unique<WebMembershipCredentials>(QStringLiteral("account"), &vault), offlineSettings(server));
    UserDefaults defaults {QString()};
    ProductUsageReporter reporter(
        defaults, [] { return QDateTime::currentDateTimeUtc(); }, server.url(), QStringLiteral("1.0"), false);

    SignInWindow signIn(controller);
    ProductUsagePrivacyWindow privacy(reporter);
    UpdatePromptWindow update;
    QMessageBox message(QMessageBox::Warning, QStringLiteral("Vantorel"), QStringLiteral("A question"),
        QMessageBox::Ok | QMessageBox::Cancel);
    QMenu menu;
    menu.addAction(QStringLiteral("Settings…"));
    menu.addAction(QStringLiteral("Quit"));
    QComboBox combo;
    combo.addItems({QStringLiteral("English"), QStringLiteral("Deutsch"), QStringLiteral("日本語")});
    QScrollArea scrolled;
    auto* tall = new QWidget;
    tall->setMinimumSize(800, 2000);
    tall->setAutoFillBackground(true);
    scrolled.setWidget(tall);
    scrolled.resize(300, 200);
    QPointer<PngSaveDialog> save = PngSaveDialog::make(QStringLiteral("Save Screenshot"), QStringLiteral("shot.png"));

    for (QWidget* window : std::initializer_list<QWidget*> {&signIn, &privacy, &update, &message, &scrolled, &combo})
        window->show();
    save->show();
    combo.showPopup();
    QTest::qWait(50);

    QStringList walked;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->width() < 8 || window->height() < 8)
            continue;
        walked.append(QString::fromLatin1(window->metaObject()->className()));
        EXPECT_LT(lightShare(window), 0.2)
            << window->metaObject()->className() << " \"" << window->windowTitle().toStdString() << "\" is light";
    }
    // The save dialog and the drop-down list are top-level windows of their own.
    for (const char* kind : {"PngSaveDialog", "QComboBoxPrivateContainer", "QMessageBox", "SignInWindow",
             "ProductUsagePrivacyWindow", "UpdatePromptWindow"})
        EXPECT_TRUE(walked.contains(QLatin1String(kind)))
            << kind << " not shown; shown: " << walked.join(u' ').toStdString();
    combo.hidePopup();
    save->done(0);

    // A menu, one popup at a time.
    menu.popup(QPoint(10, 10));
    QTest::qWait(50);
    ASSERT_TRUE(menu.isVisible());
    EXPECT_LT(lightShare(&menu), 0.2) << "the menu is light";
    menu.hide();
}
