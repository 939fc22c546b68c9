#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "conversation-store/ConversationSummary.h"

// The history browser's list and load state, and what its status line and controls show for
// it; no widgets, so that every combination tests without a display.
struct HistoryBrowserState {
    static constexpr int kPageSize = 50;
    // One more than a page, to learn whether an older page exists.
    static constexpr int kFetchLimit = kPageSize + 1;

    QList<ConversationSummary> items;
    int offset = 0;
    bool nextPageAvailable = false;
    bool isLoading = false;
    bool didFail = false;
    bool isDeleting = false;
    std::optional<QString> pendingDeletionError;
    bool canDelete = false;
    QString searchText;  // as typed, untrimmed

    // A page as the load returned it (up to kFetchLimit rows).
    void applyPage(const QList<ConversationSummary>& fetched);
    // The offsets of the neighbouring pages; none when there is none to go to now.
    std::optional<int> nextPageOffset() const;
    std::optional<int> previousPageOffset() const;

    QString statusText() const;
    bool pagingHidden() const;
    bool previousEnabled() const;
    bool nextEnabled() const;
    bool retryVisible() const { return didFail; }
    bool clearHidden() const { return !canDelete || didFail; }
    bool clearEnabled() const { return !isLoading && !isDeleting && !didFail; }
    bool searchEnabled() const { return !isDeleting; }
    bool rowsOpenable() const { return !isLoading && !isDeleting && !didFail; }
};
