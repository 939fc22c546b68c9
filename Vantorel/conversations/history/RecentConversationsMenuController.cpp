/*
 * Keeps a submenu of recent conversations in step with an asynchronous load. Each opening of the
 * menu calls reload(), which renders the cached rows at once and starts runLoad(); finishLoad()
 * then updates the cache and renders again. m_revision identifies the newest load, so that older
 * results are dropped. While the menu is open with an entry highlighted, render() only sets
 * m_needsRender, and willHighlight() or didClose() makes up for it later. After invalidate() the
 * menu's signals are disconnected and the loading and rendering methods return early.
 */
#include "conversations/history/RecentConversationsMenuController.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QMenu>
#include <QTimer>

#include "conversations/history/HistoryText.h"
#include "shell/LocalizedText.h"

namespace {

// One fixed spelling of the id, used to order conversations with equal times.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

RecentConversationsMenuController::RecentConversationsMenuController(Load load, std::function<void(QUuid)> onSelect,
    std::function<void()> onBrowse, std::function<bool()> isAvailable, QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_load(std::move(load))
    , m_onSelect(std::move(onSelect))
    , m_onBrowse(std::move(onBrowse))
    , m_isAvailable(std::move(isAvailable))
{
    m_menu->setTitle(localizedText(QStringLiteral("最近 AI 会话")));
    m_menu->setToolTipsVisible(true);
    const QPointer<RecentConversationsMenuController> self(this);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [self] {
        if (self)
            self->willOpen();
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [self] {
        if (self)
            self->didClose();
    });
    connect(m_menu.get(), &QMenu::hovered, this, [self](QAction* action) {
        if (self)
            self->willHighlight(action);
    });
    reload();
}

RecentConversationsMenuController::~RecentConversationsMenuController()
{
    // A load still running finds the controller gone and drops its result.
    ++m_revision;
}

bool RecentConversationsMenuController::available() const
{
    // An empty isAvailable closure counts as unavailable, which disables the conversation entries.
    return !m_invalidated && m_isAvailable && m_isAvailable();
}

void RecentConversationsMenuController::reload()
{
    if (m_invalidated)
        return;
    // If load 1 is still running when reload() starts load 2, the later arrival of result 1 no
    // longer matches m_revision and is ignored.
    const int revision = ++m_revision;
    m_isLoading = true;
    m_hasFailed = false;
    // Shows the loading line when nothing is cached, and otherwise keeps the cached rows while
    // removing an earlier failure notice.
    render();
    // The closure is passed by value, so the coroutine has its own copy if the controller is
    // destroyed during the load.
    runLoad(QPointer<RecentConversationsMenuController>(this), m_load, revision);
}

QCoro::Task<> RecentConversationsMenuController::runLoad(
    QPointer<RecentConversationsMenuController> self, Load load, int revision)
{
    // No value means the load failed; an empty list means it succeeded and found nothing.
    std::optional<QList<ConversationSummary>> result;
    try {
        if (load) {
            QCoro::Task<QList<ConversationSummary>> loading = load();
            result = co_await std::move(loading);
        } else {
            result = QList<ConversationSummary> {};
        }
    } catch (...) {
        result.reset();
    }
    if (self)
        self->finishLoad(revision, std::move(result));
}

void RecentConversationsMenuController::finishLoad(int revision, std::optional<QList<ConversationSummary>> result)
{
    if (m_invalidated || revision != m_revision)
        return;
    m_isLoading = false;
    if (result) {
        // Newest first; equal times by the id's canonical text.
        std::stable_sort(
            result->begin(), result->end(), [](const ConversationSummary& a, const ConversationSummary& b) {
                if (a.updatedAt != b.updatedAt)
                    return a.updatedAt > b.updatedAt;
                return idText(a.id) < idText(b.id);
            });
        m_cached = std::move(*result);
        m_hasLoaded = true;
        m_hasFailed = false;
    } else {
        // The cache is left as it was, so conversations loaded earlier can still be opened under
        // the failure notice.
        m_hasFailed = true;
    }
    render();
}

QString RecentConversationsMenuController::truncatedMenuTitle(const QString& displayTitle)
{
    const QFontMetricsF metrics(QApplication::font("QMenu"));
    return HistoryText::truncatedToWidth(displayTitle, kTitleWidthPoints, kTitleCutCharacters,
        [&](const QString& text) { return metrics.horizontalAdvance(text); });
}

void RecentConversationsMenuController::render()
{
    if (m_invalidated)
        return;
    // Rebuilding now would delete the highlighted action, so the work is put off. With the menu
    // closed, or open with neither kind of entry highlighted, the rebuild goes ahead.
    if (m_isTracking && (m_highlightedConversationID || m_highlightedBrowse)) {
        m_needsRender = true;
        return;
    }
    m_needsRender = false;
    const bool enabled = available();
    // The same items again are left in place, so that an open menu keeps the entry the
    // keyboard is on.
    QStringList signature {QString::number(enabled), QString::number(m_hasFailed),
        QString::number(m_isLoading && m_cached.isEmpty()), QString::number(m_hasLoaded)};
    // Covers what the rows and their tooltips show. Seventeen significant digits tell any two
    // different doubles apart, so even a tiny change of time counts as a change.
    for (const ConversationSummary& summary : m_cached.mid(0, kMaximumItems))
        signature << summary.id.toString() << summary.title << QString::number(summary.updatedAt, 'g', 17)
                  << summary.preview;
    if (signature == m_renderedSignature && !m_menu->isEmpty())
        return;
    m_renderedSignature = signature;
    // Makes willHighlight() ignore hover signals while the actions are being replaced.
    m_isRendering = true;
    m_menu->clear();
    const QPointer<RecentConversationsMenuController> self(this);
    const auto disabledLine = [&](const QString& source) {
        m_menu->addAction(HistoryText::menuItemText(localizedText(source)))->setEnabled(false);
    };
    for (const ConversationSummary& summary : m_cached.mid(0, kMaximumItems)) {
        const QString title = HistoryText::displayTitle(summary.title);
        QAction* item = m_menu->addAction(HistoryText::menuItemText(truncatedMenuTitle(title)));
        // willHighlight() recognises a conversation entry by this id; the browse entry carries a
        // property instead.
        item->setData(summary.id);
        item->setEnabled(enabled);
        QStringList tip;
        // An empty preview is left out, so the tooltip has no blank last line.
        for (const QString& line :
            {title, QDateTime::fromMSecsSinceEpoch(qint64(summary.updatedAt * 1000)).toString("yyyy/MM/dd HH:mm"),
                summary.preview}) {
            if (!line.isEmpty())
                tip.append(line);
        }
        item->setToolTip(HistoryText::plainToolTip(tip.join(u'\n')));
        const QUuid id = summary.id;
        connect(item, &QAction::triggered, this, [self, id] {
            if (self)
                self->selectConversation(id);
        });
    }
    // With nothing cached there is no browse entry, only the status lines below.
    if (!m_cached.isEmpty()) {
        m_menu->addSeparator();
        QAction* browse = m_menu->addAction(HistoryText::menuItemText(localizedText(QStringLiteral("所有会话…"))));
        browse->setProperty("browsesHistory", true);
        browse->setEnabled(enabled);
        connect(browse, &QAction::triggered, this, [self] {
            if (self)
                self->browseHistory();
        });
    }
    if (m_hasFailed) {
        if (!m_cached.isEmpty()) {
            m_menu->addSeparator();
            disabledLine(QStringLiteral("更新失败，仍可打开已有记录"));
        } else {
            disabledLine(QStringLiteral("暂时无法读取历史记录"));
        }
        // Stays enabled even when the conversation entries are not, so a failed load can be tried
        // again.
        QAction* retry = m_menu->addAction(HistoryText::menuItemText(localizedText(QStringLiteral("重新加载"))));
        connect(retry, &QAction::triggered, this, [self] {
            if (self)
                self->reload();
        });
    } else if (m_isLoading && m_cached.isEmpty()) {
        disabledLine(QStringLiteral("正在读取历史记录…"));
    } else if (m_hasLoaded && m_cached.isEmpty()) {
        disabledLine(QStringLiteral("还没有 AI 会话"));
        disabledLine(QStringLiteral("截图并 AI 解释后，会话会出现在这里"));
    }
    m_isRendering = false;
}

void RecentConversationsMenuController::willOpen()
{
    if (m_invalidated)
        return;
    m_isTracking = true;
    // A highlight left from the last opening would make the render inside reload() wait, so it is
    // cleared first.
    m_highlightedConversationID.reset();
    m_highlightedBrowse = false;
    reload();
}

void RecentConversationsMenuController::didClose()
{
    m_isTracking = false;
    m_highlightedConversationID.reset();
    m_highlightedBrowse = false;
    // Tracking and highlight are already reset, so this render is not put off again.
    if (m_needsRender)
        render();
}

void RecentConversationsMenuController::willHighlight(QAction* action)
{
    if (m_isRendering || m_invalidated)
        return;
    const QVariant data = action ? action->data() : QVariant();
    m_highlightedConversationID.reset();
    // canConvert() alone also accepts other types, such as a string, so the exact type is checked
    // too.
    if (data.canConvert<QUuid>() && data.metaType() == QMetaType::fromType<QUuid>())
        m_highlightedConversationID = data.value<QUuid>();
    m_highlightedBrowse = action && action->property("browsesHistory").toBool();
    if (!m_highlightedConversationID && !m_highlightedBrowse && m_needsRender) {
        const QPointer<RecentConversationsMenuController> self(this);
        // Waits for the event loop because render() deletes actions, and one of them may be the
        // sender of the hover signal being handled. If the pointer has reached another entry by
        // then, render() puts the work off again.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->render();
        });
    }
}

void RecentConversationsMenuController::selectConversation(const QUuid& id)
{
    // Asked again at the click, since availability can have changed after the entry was rendered.
    if (available() && m_onSelect)
        m_onSelect(id);
}

void RecentConversationsMenuController::browseHistory()
{
    if (!available())
        return;
    // After the menu has finished closing, so that the browser is not shown under it.
    const QPointer<RecentConversationsMenuController> self(this);
    QTimer::singleShot(0, this, [self] {
        // Checked a second time because the controller can be destroyed or invalidated, or become
        // unavailable, before the timer fires.
        if (self && self->available() && self->m_onBrowse)
            self->m_onBrowse();
    });
}

void RecentConversationsMenuController::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    // Makes the result of a load still running out of date.
    ++m_revision;
    // Ends the show, hide and hover handling, so opening the menu no longer starts a load.
    m_menu->disconnect(this);
    for (QAction* action : m_menu->actions())
        action->setEnabled(false);
}
