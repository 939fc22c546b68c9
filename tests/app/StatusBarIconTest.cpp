#include <cstdlib>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/StatusBarController.h"

namespace {

// The largest lightness difference between the icon laid on a panel and the bare panel.
int contrastOn(const QImage& icon, const QColor& panel)
{
    QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(panel);
    {
        QPainter painter(&shown);
        painter.drawImage(0, 0, icon);
    }
    int most = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            most = std::max(most, std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())));
    }
    return most;
}

}  // namespace

// The palette's text colour need not suit the panel the tray sits on.
TEST(StatusBarIconTest, TheMarkReadsOnDarkAndLightPanelsWhateverThePalette)
{
    constexpr int kReadableContrast = 128;
    const QColor panels[] = {QColor(20, 20, 24), QColor(60, 60, 64), QColor(200, 200, 200), QColor(245, 245, 245)};
    const QColor texts[] = {QColor(0, 0, 0), QColor(40, 40, 40), QColor(230, 230, 230), QColor(255, 255, 255)};
    for (const QColor& text : texts) {
        const QImage icon = StatusBarController::drawIcon(2.0, text);
        ASSERT_EQ(icon.size(), QSize(36, 36));
        for (const QColor& panel : panels) {
            SCOPED_TRACE(("text " + text.name() + " on " + panel.name()).toStdString());
            EXPECT_GE(contrastOn(icon, panel), kReadableContrast);
        }
    }
}

// A capture dims the icon and restores it; the icons of both states follow a palette changed
// since they were last drawn.
TEST(StatusBarIconTest, TheDimmedAndRestoredIconsAreDrawnForThePaletteOfTheMoment)
{
    const QPalette original = QGuiApplication::palette();
    StatusBarController controller(nullptr, {});
    const auto pixels = [](const QIcon& icon) { return icon.pixmap(QSize(36, 36), 1.0).toImage(); };
    for (const QColor& text : {QColor(0, 0, 0), QColor(255, 255, 255), QColor(0, 0, 0)}) {
        SCOPED_TRACE(text.name().toStdString());
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(palette);
        controller.setAppearsDisabled(true);
        EXPECT_EQ(pixels(controller.item()->icon()), pixels(StatusBarController::makeIcon(true)));
        controller.setAppearsDisabled(false);
        EXPECT_EQ(pixels(controller.item()->icon()), pixels(StatusBarController::makeIcon(false)));
    }
    QGuiApplication::setPalette(original);
}
