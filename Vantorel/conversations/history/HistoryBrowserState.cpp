/*
 * Derives the browser's status line, paging offsets and control states from the plain fields that
 * its owner sets. applyPage() changes only the rows and nextPageAvailable; offset and the loading
 * and error flags are left to the caller.
 */
#include "conversations/history/HistoryBrowserState.h"

#include <algorithm>

#include "shell/LocalizedText.h"

void HistoryBrowserState::applyPage(const QList<ConversationSummary>& fetched)
{
    // 51 fetched rows mean another page exists and 50 are shown; exactly 50 mean this is the last
    // page.
    nextPageAvailable = fetched.size() >= kFetchLimit;
    items = fetched.mid(0, kPageSize);
}

std::optional<int> HistoryBrowserState::nextPageOffset() const
{
    if (isLoading || !nextPageAvailable)
        return std::nullopt;
    return offset + kPageSize;
}

std::optional<int> HistoryBrowserState::previousPageOffset() const
{
    if (isLoading || offset <= 0)
        return std::nullopt;
    return std::max(offset - kPageSize, 0);
}

QString HistoryBrowserState::statusText() const
{
    // The first match wins, so a deletion under way hides an earlier deletion error, and that
    // error hides the loading text.
    if (isDeleting)
        return localizedText(QStringLiteral("正在删除…"));
    if (pendingDeletionError)
        return localizedText(QStringLiteral("未能删除历史记录"));
    if (isLoading)
        return localizedText(QStringLiteral("正在读取…"));
    if (didFail)
        return localizedText(QStringLiteral("暂时无法读取会话"));
    if (!items.isEmpty()) {
        // Counted from one: offset 50 with 20 rows reads 51–70.
        return localizedText(
            QStringLiteral("%d–%d · 按最近使用排序"), {qint64(offset + 1), qint64(offset + items.size())});
    }
    if (!searchText.isEmpty())
        return localizedText(QStringLiteral("没有找到相关会话"));
    return localizedText(QStringLiteral("还没有 AI 会话"));
}

bool HistoryBrowserState::pagingHidden() const
{
    return didFail || (!isLoading && offset == 0 && !nextPageAvailable);
}

bool HistoryBrowserState::previousEnabled() const
{
    return !isLoading && !isDeleting && offset >= 1;
}

bool HistoryBrowserState::nextEnabled() const
{
    return !isLoading && !isDeleting && nextPageAvailable;
}
