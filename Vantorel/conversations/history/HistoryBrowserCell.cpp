/*
 * Builds a history row once, in its constructor, from a conversation summary: two label lines and,
 * when a deletion callback is given, a button on the right. The summary is not kept; the texts
 * made from it live in the labels, their "fullText" properties, the tooltip and the accessible
 * name. titleText() and detailText() read the labels back. A click on the button only runs the
 * callback, so taking the row off the list is left to the caller.
 */
#include "conversations/history/HistoryBrowserCell.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "conversations/history/HistoryText.h"
#include "shell/LocalizedText.h"

namespace {

constexpr qreal kTitlePointSize = 12.5;
constexpr qreal kDetailPointSize = 11;
constexpr int kMarginPoints = 8;
constexpr int kDeleteButtonPoints = 28;

QLabel* plainLabel(qreal pointSize, bool medium, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Clicks and hovering pass through the label to the row beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    if (medium)
        font.setWeight(QFont::Medium);
    label->setFont(font);
    // An ignored width hint keeps a long title or preview from widening the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace

HistoryBrowserCell::HistoryBrowserCell(
    const ConversationSummary& summary, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeightPoints);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMarginPoints, kMarginPoints / 2, kMarginPoints / 2, kMarginPoints / 2);
    auto* lines = new QVBoxLayout;
    m_title = plainLabel(kTitlePointSize, true, this);
    m_detail = plainLabel(kDetailPointSize, false, this);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(m_title);
    lines->addWidget(m_detail);
    row->addLayout(lines, 1);

    const QString collapsed = HistoryText::collapsedTitle(summary.title);
    // A title of nothing but whitespace collapses to an empty string and gets the fixed text
    // instead.
    const QString title = collapsed.isEmpty() ? localizedText(QStringLiteral("截图解释")) : collapsed;
    const QString detailText = detail(summary);
    // The labels cut at the end, as the width allows.
    m_title->setProperty("fullText", title);
    m_detail->setProperty("fullText", detailText);
    m_title->setText(title);
    m_detail->setText(detailText);
    setToolTip(HistoryText::plainToolTip(collapsed + u'\n' + summary.preview));
    setAccessibleName(title + QStringLiteral(", ") + detailText);

    if (onDelete) {
        m_delete = new QToolButton(this);
        m_delete->setAutoRaise(true);
        m_delete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        m_delete->setFixedSize(kDeleteButtonPoints, kDeleteButtonPoints);
        const QString label = localizedText(QStringLiteral("删除会话"));
        m_delete->setToolTip(HistoryText::plainToolTip(label));
        m_delete->setAccessibleName(label);
        // The lambda owns the callback, and the connection ends with the row.
        connect(m_delete, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
        row->addWidget(m_delete, 0, Qt::AlignVCenter);
    }
}

QString HistoryBrowserCell::titleText() const
{
    return m_title->text();
}

QString HistoryBrowserCell::detailText() const
{
    return m_detail->text();
}

QString HistoryBrowserCell::detail(const ConversationSummary& summary)
{
    // updatedAt is in seconds with a fraction and Qt wants whole milliseconds: 12.5 becomes 12500.
    // The resulting QDateTime is in local time.
    const QDateTime updated = QDateTime::fromMSecsSinceEpoch(qint64(summary.updatedAt * 1000));
    return updated.toString(QStringLiteral("MM/dd HH:mm")) + QStringLiteral(" · ") + summary.preview;
}
