/*
 * Builds the history list as a fresh tree of widgets on each setItems call and reports what the
 * user chooses through callbacks. setItems drops the old content, sizes the window by the number
 * of items, and places sorted rows and the footer at fixed coordinates. The buttons change no data
 * themselves: they pass on a conversation's ID, and a changed list shows only after another
 * setItems. present then places and shows the window, whose background is painted here, and hiding
 * it fires onClosed.
 */
#include "conversations/panel/ConversationHistoryPopover.h"

#include <algorithm>

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/ActionButton.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

constexpr int kListInsetPoints = 8;
// The part of the height that the list does not get. Two rows make a window of 196, of which the
// list takes 132, or exactly 2 * 66.
constexpr int kFooterRoomPoints = 64;
constexpr qreal kCornerRadiusPoints = 10;

QString dateText(double seconds)
{
    // The time is in seconds since the epoch with a fraction, so 1.5 becomes 1500 ms. It is shown
    // in local time, with the locale of the interface language rather than the system's.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
    return QLocale(AppLanguages::code(launchInterfaceLanguage())).toString(date, QStringLiteral("MM/dd HH:mm"));
}

}  // namespace

ConversationHistoryPopover::ConversationHistoryPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Leaves the corners outside the rounded shape see-through; without it the window would show
    // as a full rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
}

int ConversationHistoryPopover::heightFor(qsizetype count)
{
    // No items give 64, raised to 142; two give 196; six give exactly 460. Seven would need 526,
    // so the height stays at 460 and the list scrolls.
    return int(std::min<qsizetype>(
        std::max<qsizetype>(kFooterRoomPoints + kRowHeightPoints * count, kMinimumHeightPoints), kMaximumHeightPoints));
}

QList<ConversationSummary> ConversationHistoryPopover::ordered(const QList<ConversationSummary>& items)
{
    QList<ConversationSummary> sorted = items;
    // The comparison has to be strict: with >= two equal times would each come before the other,
    // which the sort does not allow.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ConversationSummary& a, const ConversationSummary& b) { return a.updatedAt > b.updatedAt; });
    return sorted;
}

QString ConversationHistoryPopover::displayTitle(const ConversationSummary& item)
{
    return item.title.isEmpty() ? localizedText(QStringLiteral("截图解释")) : item.title;
}

void ConversationHistoryPopover::clearContent()
{
    // Deleting the content also deletes the rows and buttons inside it. On the first call the
    // pointer is null and the delete does nothing.
    delete m_content;
    m_content = new QWidget(this);
}

void ConversationHistoryPopover::setItems(const QList<ConversationSummary>& items, bool historySavingEnabled)
{
    clearContent();
    const int height = heightFor(items.size());
    setFixedSize(kWidthPoints, height);
    m_content->setGeometry(0, 0, kWidthPoints, height);
    // The callbacks below hold this guarded pointer, which turns null when the popover is
    // destroyed, and test it before use.
    const QPointer<ConversationHistoryPopover> self(this);

    if (!items.isEmpty()) {
        auto* scroll = new QScrollArea(m_content);
        scroll->setFrameStyle(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setGeometry(
            kListInsetPoints, kListInsetPoints, kWidthPoints - 2 * kListInsetPoints, height - kFooterRoomPoints);
        // Created without a parent; setWidget below hands it to the scroll area, which then owns
        // it and the row buttons.
        auto* list = new QWidget;
        list->setAutoFillBackground(false);
        const QList<ConversationSummary> rows = ordered(items);
        // The list has its full height even when the window is capped: seven rows take 462 in an
        // area of 396, and the rest is reached by scrolling.
        list->setFixedSize(kWidthPoints - 2 * kListInsetPoints, int(kRowHeightPoints * rows.size()));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const ConversationSummary item = rows.at(i);
            const int y = int(kRowHeightPoints * i);
            QString detail = dateText(item.updatedAt);
            if (item.isKept)
                detail += localizedText(QStringLiteral(" · 保留"));
            auto* open = new ActionButton(
                displayTitle(item) + QLatin1Char('\n') + detail, std::nullopt,
                localizedText(QStringLiteral("打开会话：%@"), {item.title}),
                [self, id = item.id] {
                    if (const QPointer<ConversationHistoryPopover> popover = self; popover && popover->onOpen)
                        popover->onOpen(id);
                },
                list);
            open->setAccessibleName(open->toolTip());
            open->setStyleSheet(QStringLiteral("text-align: left;"));
            // Row 2 starts at y 132. Across a row the three buttons take x 6 to 226, 236 to 264
            // and 272 to 300, inside the list's width of 308.
            open->setGeometry(6, y + 4, 220, 54);
            auto* keep = new ConversationIconButton(
                item.isKept ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"),
                localizedText(item.isKept ? QStringLiteral("取消永久保留") : QStringLiteral("保留此会话")),
                [self, id = item.id, kept = item.isKept] {
                    if (const QPointer<ConversationHistoryPopover> popover = self; popover && popover->onKeep)
                        popover->onKeep(id, !kept);
                },
                list);
            keep->setObjectName(QStringLiteral("keep"));
            keep->setGeometry(236, y + 16, 28, 28);
            auto* remove = new ConversationIconButton(
                QStringLiteral("trash"), localizedText(QStringLiteral("删除会话")),
                [self, id = item.id] {
                    if (const QPointer<ConversationHistoryPopover> popover = self; popover && popover->onDelete)
                        popover->onDelete(id);
                },
                list);
            remove->setObjectName(QStringLiteral("delete"));
            remove->setGeometry(272, y + 16, 28, 28);
        }
        scroll->setWidget(list);
    } else {
        auto* empty = new QLabel(localizedText(QStringLiteral("还没有历史记录\n新的截图会开始独立会话。")), m_content);
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: rgba(170,170,170,1);"));
        empty->setGeometry(16, 24, 292, 50);
    }
    auto* footer = new QLabel(historySavingEnabled
            ? localizedText(QStringLiteral("30 天未使用自动清理\n保留的会话除外"))
            : localizedText(QStringLiteral("历史自动保存已关闭\n当前会话仍可继续提问")),
        m_content);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setWordWrap(true);
    footer->setStyleSheet(QStringLiteral("color: rgba(130,130,130,1);"));
    footer->setGeometry(16, height - 43, 254, 32);
    auto* settings = new ConversationIconButton(
        QStringLiteral("ellipsis"), localizedText(QStringLiteral("历史记录设置")), nullptr, m_content);
    // The callback has to hand over the button it belongs to, so the button is made with no
    // callback first and gets it afterwards.
    const QPointer<ConversationIconButton> settingsButton(settings);
    settings->callback = [self, settingsButton] {
        if (const QPointer<ConversationHistoryPopover> popover = self; popover && popover->onSettings && settingsButton)
            popover->onSettings(settingsButton.data());
    };
    settings->setObjectName(QStringLiteral("settings"));
    settings->setGeometry(280, height - 42, 28, 28);
    // A child added to a window already on screen stays hidden until shown, as happens when the
    // items are set again while the popover is open.
    m_content->show();
}

void ConversationHistoryPopover::present(QWidget* anchor)
{
    // Centres the popover under the anchor, 4 points below it. For an anchor 28 wide the left edge
    // lies at 14 - 162 = -148 from the anchor's own.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - kWidthPoints / 2, anchor->height() + 4));
    move(below);
    show();
}

void ConversationHistoryPopover::hideEvent(QHideEvent* event)
{
    // Hooked to hiding, so the different ways of closing end in one callback.
    QWidget::hideEvent(event);
    if (onClosed)
        onClosed();
}

void ConversationHistoryPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp and
    // inside the window.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadiusPoints, kCornerRadiusPoints);
    painter.fillPath(path, QColor(38, 38, 40, 245));
    painter.setPen(QColor(255, 255, 255, 30));
    painter.drawPath(path);
}
