/*
 * Builds the closing window of the tour: a table of shortcuts and, with AI, a section on past
 * conversations. The constructor lays everything out by hand with a cursor y that each block moves
 * down by its height, and fixes the window size last. present() uses that final size to place the
 * window by its anchor. Two callbacks lead out: onHistory from the button and onDismiss from an
 * accepted close.
 */
#include "onboarding/TourSummaryWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "widgets/ActionButton.h"
#include "onboarding/PinPracticeSteps.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/SystemFont.h"

namespace {

constexpr int kControlWidth = TourSummaryWindow::kWidth - 2 * TourSummaryWindow::kMargin;
constexpr double kLeftShare = 0.65;
// The least room between a row's name and its value.
constexpr int kNameValueGap = 12;

// QLabel measures with its current font and wrapping, so both must be set before the call. The
// floor of 20 matches the height of a row's value.
int measured(const QLabel* label)
{
    return std::max(label->heightForWidth(kControlWidth), 20);
}

}  // namespace

TourSummaryWindow::TourSummaryWindow(const ShortcutConfiguration& shortcuts, const QList<ShortcutAction>& failedActions,
    bool historySavingEnabled, AppLanguage language, TourPlan plan)
    : UtilityWindow(nullptr, Qt::Window)
{
    // Resolved once here, so the texts below and in addHistorySection() share one language.
    language = resolveAppLanguage(language, preferredLanguageCodes());
    setObjectName(QStringLiteral("tour-summary"));
    // A QWidget subclass paints its style sheet background only with this attribute; the rule
    // below matches by the object name set above.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#tour-summary { background: rgb(33,33,33); } QLabel { color: white; }"));
    const QString title = localizedText(QStringLiteral("完成"), language);
    setWindowTitle(title);

    int y = 34;
    auto* heading = new QLabel(title, this);
    heading->setWordWrap(true);
    heading->setFont(systemFont(22, QFont::DemiBold));
    const int headingHeight = measured(heading);
    heading->setGeometry(kMargin, y, kControlWidth, headingHeight);
    y += headingHeight + 16;

    const QString inUse = localizedText(QStringLiteral("已被占用"), language);
    struct Row {
        QString left;
        QString right;
    };
    QList<Row> rows {
        {localizedText(QStringLiteral("开始截图"), language),
            failedActions.contains(ShortcutAction::capture) ? inUse : shortcuts.capture.displayText()},
        {localizedText(QStringLiteral("贴到桌面"), language), shortcuts.pin.displayText()},
        {localizedText(QStringLiteral("复制图片"), language), QStringLiteral("↩")},
        {localizedText(QStringLiteral("保存截图"), language), QStringLiteral("Ctrl+S")},
    };
    if (plan.aiAvailable()) {
        // Index 1 puts the explain row right after the capture row.
        rows.insert(1,
            {localizedText(QStringLiteral("截图并 AI 解释"), language),
                failedActions.contains(ShortcutAction::explain) ? inUse : shortcuts.explain.displayText()});
    }
    // The rows split the control width: 65 % for the name, the rest for the value, whose right edge is the
    // controls' right edge.
    const double leftWidth = kControlWidth * kLeftShare;
    // The top is 0 so that translated(0, y) can move this frame to each row.
    const QRect valueFrame(qRound(kMargin + leftWidth), 0, qRound(kControlWidth - leftWidth), 20);
    for (const Row& row : rows) {
        auto* right = new QLabel(row.right, this);
        right->setFont(systemFont(13, QFont::Medium));
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->setGeometry(valueFrame.translated(0, y));
        m_values.append(right);
        // A name longer than its share wraps onto another line rather than running into the
        // value beside it.
        const int valueText = right->fontMetrics().horizontalAdvance(row.right);
        // With a control width of 300 the name's share is 195. A value 100 wide leaves 300 - 100 -
        // 12 = 188, so the name gets 188; a value 60 wide leaves 228 and the name keeps 195.
        const int nameWidth = std::min(qRound(leftWidth), kControlWidth - valueText - kNameValueGap);
        auto* left = new QLabel(row.left, this);
        left->setFont(systemFont(13, QFont::Normal));
        left->setStyleSheet(QStringLiteral("color: rgba(235,235,245,153);"));
        left->setWordWrap(true);
        const int nameHeight = std::max(left->heightForWidth(nameWidth), 20);
        left->setGeometry(kMargin, y, nameWidth, nameHeight);
        m_names.append(left);
        // Only the name can be taller than 20: one wrapped to 36 moves the next row down by 38,
        // while the value stays beside its first line.
        y += nameHeight + 2;
    }
    if (plan.aiAvailable())
        y = addHistorySection(y, historySavingEnabled, language);
    setFixedSize(kWidth, y + 16);
}

// Below the rows: a separator, how to pick up a past conversation and the history button.
// Returns the layout cursor below them.
int TourSummaryWindow::addHistorySection(int y, bool historySavingEnabled, AppLanguage language)
{
    y += 8;
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("color: rgba(255,255,255,38);"));
    separator->setGeometry(kMargin, y, kControlWidth, 1);
    y += 13;

    auto* historyHeading = new QLabel(localizedText(QStringLiteral("找回截图，接着问"), language), this);
    historyHeading->setWordWrap(true);
    historyHeading->setFont(systemFont(15, QFont::DemiBold));
    const int historyHeadingHeight = measured(historyHeading);
    historyHeading->setGeometry(kMargin, y, kControlWidth, historyHeadingHeight);
    y += historyHeadingHeight + 4;

    const QString historyText = historySavingEnabled
        ? localizedText(QStringLiteral("下次从托盘菜单打开「最近 AI 会话」，搜一个关键词，就能接着聊。"), language)
        : localizedText(QStringLiteral("历史自动保存已关闭"), language) + QLatin1Char('\n')
            + localizedText(QStringLiteral("当前会话仍可继续提问"), language);
    m_historyText = new QLabel(historyText, this);
    m_historyText->setWordWrap(true);
    m_historyText->setFont(systemFont(13, QFont::Normal));
    m_historyText->setStyleSheet(QStringLiteral("color: rgba(235,235,245,153);"));
    const int historyHeight = measured(m_historyText);
    m_historyText->setGeometry(kMargin, y, kControlWidth, historyHeight);
    y += historyHeight + 6;

    // The handler is looked up at click time, so onHistory may be set after construction. The
    // QPointer turns a call after the window's destruction into nothing.
    const QPointer<TourSummaryWindow> self(this);
    auto* button = new ActionButton(
        localizedText(QStringLiteral("查看 AI 历史会话"), language), QStringLiteral("clock.arrow.circlepath"),
        std::nullopt,
        [self] {
            if (self && self->onHistory)
                self->onHistory();
        },
        this);
    button->setObjectName(QStringLiteral("tour-history"));
    const QSize fitted = button->sizeHint();
    button->setGeometry(kMargin, y, fitted.width(), fitted.height());
    m_historyButton = button;
    y += fitted.height();
    return y;
}

// The order is that of the rows from the top, so the explain value is second when the plan has AI.
QStringList TourSummaryWindow::rowValues() const
{
    QStringList values;
    for (const QLabel* label : m_values)
        values.append(label->text());
    return values;
}

// Takes the anchor's screen, then the primary screen, and with neither the anchor's own frame,
// which is empty without an anchor. Moving comes before show() so that the window opens in its
// place.
void TourSummaryWindow::present(QWidget* anchor)
{
    QRectF visible;
    const QRectF anchorFrame = anchor ? QRectF(anchor->frameGeometry()) : QRectF();
    if (anchor && anchor->screen())
        visible = QRectF(anchor->screen()->availableGeometry());
    else if (QGuiApplication::primaryScreen())
        visible = QRectF(QGuiApplication::primaryScreen()->availableGeometry());
    else
        visible = anchorFrame;
    move(TourSummaryPlacement::frame(anchorFrame, QSizeF(size()), visible).topLeft().toPoint());
    show();
    raise();
    WindowLevel::makeKey(this);
}

void TourSummaryWindow::closeEvent(QCloseEvent* event)
{
    UtilityWindow::closeEvent(event);
    // The base class may refuse the close; the handler then stays for the next attempt.
    if (event->isAccepted() && onDismiss) {
        // The member is cleared before the call, so a handler that closes the window again is not
        // run twice. The local copy keeps the function alive while it runs.
        const std::function<void()> handler = onDismiss;
        onDismiss = nullptr;
        handler();
    }
}
