/*
 * Lays out the usage-statistics window in a fixed 500 by 360 area and ties its controls to the
 * reporter's on/off setting. The constructor builds the widgets, fits the buttons to their titles,
 * centres the window and calls refresh(). A click on the box or the erase button writes the
 * setting first and then calls refresh(), which reads it back, so the window shows what the
 * reporter holds and not what was clicked.
 */
#include "usage-window/ProductUsagePrivacyWindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/BuildInfo.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

namespace {

constexpr int kContentWidth = 500;
constexpr int kContentHeight = 360;
constexpr int kHeadingFontPixels = 22;
constexpr int kExplanationFontPixels = 13;
constexpr int kStatusFontPixels = 12;
constexpr int kButtonFontPixels = 12;
constexpr double kSecondaryTextOpacity = 0.6;

const QString kTitleText = QStringLiteral("隐私与使用统计");
const QString kHeadingText = QStringLiteral("帮助改进 Vantorel");
const QString kExplanationText = QStringLiteral("Vantorel 默认收集每天的功能使用次数和 App "
                                                "版本，帮助改进截图工作流。统计使用随机安装标识，不包含截图、文字、对话"
                                                "、邮箱、文件路径或设备硬件信息。你可以随时关闭，不影响任何功能。");
const QString kToggleText = QStringLiteral("分享使用统计");
const QString kStatusOnText = QStringLiteral("关闭会清除本机待发送数据，并请求删除已上传统计。");
const QString kStatusOffText = QStringLiteral("使用统计已关闭。重新开启后不会补报关闭期间的使用记录。");
const QString kPrivacyButtonText = QStringLiteral("查看隐私政策");
const QString kEraseButtonText = QStringLiteral("关闭使用统计");

// A frame given from the bottom left of the content, as a widget's geometry from the top left.
QRect frameFromBottom(int x, int y, int width, int height)
{
    // For the heading, y 305 and height 30 give a top of 360 - 305 - 30 = 25.
    return QRect(x, kContentHeight - y - height, width, height);
}

QFont fontOfSize(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Keeps the widget's own text colour and changes just its opacity, so the result suits a light or
// a dark palette as it stands at this call.
void useSecondaryTextColor(QWidget* widget)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(kSecondaryTextOpacity);
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QPushButton* textButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(fontOfSize(kButtonFontPixels, QFont::Medium));
    // fitButtonsToTheirTexts() can leave the privacy button narrower than its title; the tooltip
    // still gives the title in full.
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

ProductUsagePrivacyWindow::ProductUsagePrivacyWindow(ProductUsageReporter& reporter, QWidget* parent)
    : UtilityWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , openURL([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , m_reporter(&reporter)
{
    setWindowTitle(localizedText(kTitleText));
    setFixedSize(kContentWidth, kContentHeight);

    m_heading = new QLabel(localizedText(kHeadingText), this);
    m_heading->setFont(fontOfSize(kHeadingFontPixels, QFont::DemiBold));
    m_heading->setGeometry(frameFromBottom(28, 305, 444, 30));

    m_explanation = new QLabel(localizedText(kExplanationText), this);
    m_explanation->setWordWrap(true);
    m_explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_explanation->setFont(fontOfSize(kExplanationFontPixels));
    useSecondaryTextColor(m_explanation);
    m_explanation->setGeometry(frameFromBottom(28, 177, 444, 115));

    m_toggle = new QCheckBox(localizedText(kToggleText), this);
    m_toggle->setGeometry(frameFromBottom(28, 141, 444, 26));
    // Only the user's clicks change the setting; `refresh()` sets the box silently.
    connect(m_toggle, &QCheckBox::clicked, this, &ProductUsagePrivacyWindow::changeSharing);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setFont(fontOfSize(kStatusFontPixels));
    useSecondaryTextColor(m_status);
    m_status->setGeometry(frameFromBottom(28, 82, 444, 50));

    m_privacyButton = textButton(localizedText(kPrivacyButtonText), this);
    m_privacyButton->setGeometry(frameFromBottom(22, 27, 170, 30));
    connect(m_privacyButton, &QPushButton::clicked, this, &ProductUsagePrivacyWindow::openPrivacyPolicy);

    m_eraseButton = textButton(localizedText(kEraseButtonText), this);
    m_eraseButton->setGeometry(frameFromBottom(230, 27, 246, 30));
    const QPointer<ProductUsagePrivacyWindow> window(this);
    connect(m_eraseButton, &QPushButton::clicked, this, [window] {
        if (!window)
            return;
        if (window->m_reporter)
            window->m_reporter->setEnabled(false);
        window->refresh();
    });

    // Must follow both setGeometry() calls, since it starts from the buttons' present frames.
    fitButtonsToTheirTexts();

    // On a 1920 by 1040 available area at the origin, the centre (959, 519) minus the window's own
    // (249, 179) puts the corner at (710, 340).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    refresh();
}

void ProductUsagePrivacyWindow::fitButtonsToTheirTexts()
{
    // Where a language's title outgrows the privacy button's frame, the button widens into the
    // room the erase button's own title leaves; the erase button keeps its right edge.
    constexpr int kGapPoints = 8;
    const int privacyNeeded = m_privacyButton->sizeHint().width();
    if (privacyNeeded <= m_privacyButton->width())
        return;
    // QRect::right() is left + width - 1, hence the + 1: the erase button spans 230 to 476. If the
    // privacy title needs 250 and the erase title 150, the new left edge is min(22 + 250 + 8, 476
    // - 150) = 280; if the erase title needs 220, it is 256. The outer max() keeps the edge from
    // moving left of 230.
    const QRect erase = m_eraseButton->geometry();
    const int eraseLeft = std::max(erase.left(),
        std::min(m_privacyButton->x() + privacyNeeded + kGapPoints, erase.right() + 1 - m_eraseButton->sizeHint().width()));
    m_eraseButton->setGeometry(eraseLeft, erase.y(), erase.right() + 1 - eraseLeft, erase.height());
    // With the edge at 280 the privacy button gets its full 250; at 256 it is held to 256 - 8 - 22
    // = 226, which preserves the gap.
    m_privacyButton->resize(
        std::min(privacyNeeded, eraseLeft - kGapPoints - m_privacyButton->x()), m_privacyButton->height());
}

void ProductUsagePrivacyWindow::refresh()
{
    // A reporter that no longer exists counts as off.
    const bool enabled = m_reporter && m_reporter->isEnabled();
    m_toggle->setChecked(enabled);
    m_eraseButton->setEnabled(enabled);
    m_status->setText(localizedText(enabled ? kStatusOnText : kStatusOffText));
}

std::optional<QUrl> ProductUsagePrivacyWindow::privacyPolicyURL(const QUrl& website)
{
    // An address without a host, or with a scheme other than http or https, is refused, and
    // openPrivacyPolicy() then opens nothing.
    if (!website.isValid() || website.host().isEmpty() || (website.scheme() != u"https" && website.scheme() != u"http"))
        return std::nullopt;
    QUrl url = website;
    // Replaces the whole path, so a website address ending in /zh?x=1#top comes to end in
    // /privacy. A null string removes the query or fragment together with its ? or #.
    url.setPath(QStringLiteral("/privacy"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void ProductUsagePrivacyWindow::changeSharing()
{
    if (m_reporter)
        m_reporter->setEnabled(m_toggle->isChecked());
    refresh();
}

void ProductUsagePrivacyWindow::openPrivacyPolicy()
{
    // openURL is replaceable and may be empty; calling an empty std::function would throw.
    if (const std::optional<QUrl> url = privacyPolicyURL(BuildInfo::websiteURL()); url && openURL)
        openURL(*url);
}
