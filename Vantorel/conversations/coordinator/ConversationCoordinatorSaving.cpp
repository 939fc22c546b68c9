// Saving through the store-job queue, drafts, the history switch, the history list
// operations of the panel, and the pending work before quitting.
#include "conversations/coordinator/ConversationCoordinator.h"

#include <QDateTime>

#include <QCoro/QCoroFuture>

#include "ai/AIError.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/coordinator/PinStateClamp.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationComposer.h"

namespace {

// Seconds since the Unix epoch with milliseconds as the fraction: 1500 ms gives 1.5. Dividing by
// 1000.0 rather than 1000 keeps that fraction.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// An empty conversation gives nullopt, so two copies without messages compare as equal in
// scheduleSave.
std::optional<QUuid> lastMessageID(const AIConversation& conversation)
{
    if (conversation.messages.isEmpty())
        return std::nullopt;
    return conversation.messages.last().id;
}

}  // namespace

bool ConversationCoordinator::isHistorySavingEnabled() const
{
    // A setting that was never written counts as on.
    return m_defaults.boolValue(kHistoryEnabledKey).value_or(true);
}

void ConversationCoordinator::enqueueStoreJob(StoreJobQueue::Job job)
{
    m_queue.enqueue(std::move(job));
}

// The state is clamped before the job is queued, so the store receives the clamped copy whatever
// the caller does with its own state later. When a future is passed, the job waits for it before
// writing.
void ConversationCoordinator::enqueuePinStateSave(const ConversationPinState& state, std::optional<QFuture<void>> after)
{
    const ConversationPinState clamped = clampedPinState(state);
    enqueueStoreJob([clamped, after](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        if (after) {
            // Captures are const inside this lambda, so a local copy is awaited; copies of a
            // QFuture share one result.
            QFuture<void> conversationSaved = *after;
            co_await conversationSaved;
        }
        auto saving = store->run([clamped](ConversationStore& s) { s.savePinState(clamped); });
        co_await saving;
    });
}

void ConversationCoordinator::showStorageFailure(const QString& description)
{
    // Filled positionally: a database message is never read as a format.
    m_storageError = localizedText(QStringLiteral("历史未保存：%@"), {description});
    // Marks the error as coming from a job, which is what lets storeJobSucceeded remove it. An
    // error set without this flag stays after a successful job.
    m_storageErrorFromJob = true;
    render();
}

void ConversationCoordinator::storeJobSucceeded()
{
    // A failure is shown until the history is written again, not for the rest of the run.
    if (!m_storageErrorFromJob)
        return;
    m_storageErrorFromJob = false;
    m_storageError.reset();
    render();
}

// Queues a write of the whole conversation as it is now and returns before the write is done. With
// history switched off or no conversation it does nothing. The tip is considered after the write;
// if the write throws, the co_await rethrows and the tip code is not reached.
void ConversationCoordinator::scheduleSave(bool offerHistoryTip)
{
    if (!isHistorySavingEnabled() || !m_conversation)
        return;
    // A copy: later changes need a save of their own. The image bytes are shared, not copied
    // or encoded again.
    const AIConversation copy = *m_conversation;
    // Taken out of the coordinator here, so the job can still write the copy when the coordinator
    // has gone by the time it runs.
    const SaveOperation save = m_services.save;
    const QPointer<ConversationCoordinator> self(this);
    enqueueStoreJob([copy, save, offerHistoryTip, self](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto saving = save(store, copy);
        co_await saving;
        if (!offerHistoryTip)
            co_return;
        // The coordinator may have been destroyed during the write, and the QPointer is then null.
        // Its other state may have changed too, so the conditions for the tip are tested now and
        // not when the save was queued.
        const QPointer<ConversationCoordinator> c = self;
        if (!c || !c->isHistorySavingEnabled() || c->m_isGenerating || !c->m_panel->isVisible())
            co_return;
        if (!c->m_conversation || c->m_conversation->id != copy.id)
            co_return;
        // Example: the copy ends with message A, and message B was added while it was being
        // written. The IDs differ, so the tip is not shown for an outdated state.
        if (lastMessageID(*c->m_conversation) != lastMessageID(copy))
            co_return;
        if (c->m_defaults.boolValue(kFirstHistoryTipShownKey).value_or(false))
            co_return;
        c->m_storageError.reset();
        c->m_storageErrorFromJob = false;
        // Stored before rendering, so later saves stop at the check above and the tip is not
        // offered again.
        c->m_defaults.setBool(kFirstHistoryTipShownKey, true);
        c->m_status = localizedText(QStringLiteral("已存入最近 AI 会话，点时钟可找回并接着问。"));
        c->render();
    });
}

// The conversation is taken by value and moved into the closure, so the work given to the store
// owns its data and refers to no coordinator.
ConversationCoordinator::SaveOperation ConversationCoordinator::defaultSave()
{
    return [](std::shared_ptr<ConversationStore> store, AIConversation conversation) -> QCoro::Task<> {
        auto saving = store->run(
            [conversation = std::move(conversation)](ConversationStore& s) { s.save(conversation); });
        co_await saving;
    };
}

// ---- Drafts ------------------------------------------------------------------------------

void ConversationCoordinator::updateDraft(const QString& text)
{
    if (m_invalidated || !m_conversation)
        return;
    m_conversation->draft = text;
    m_conversation->updatedAt = now();
    // Every edit restarts the delay: the sleep of the previous edit is cancelled, so a run of
    // quick edits ends in one save.
    if (m_draftTask)
        m_draftTask->cancel();
    const CancellationToken token;
    // Keeps a copy of the token, through which the next edit or flushPendingState can cancel this
    // sleep.
    m_draftTask = token;
    runDraftSave(QPointer<ConversationCoordinator>(this), token);
}

// Holds a QPointer instead of using this, because the coordinator may be destroyed during the
// sleep. A cancelled sleep ends without saving; whoever cancelled it takes care of the save.
QCoro::Task<> ConversationCoordinator::runDraftSave(
    QPointer<ConversationCoordinator> coordinator, CancellationToken token)
{
    try {
        auto sleeping = sleepFor(kDraftSaveDelayMs / 1000.0, token);
        co_await sleeping;
    } catch (const TaskCancelled&) {
        co_return;
    }
    // scheduleSave copies the conversation at this point, after the delay, so the latest draft is
    // written.
    if (const QPointer<ConversationCoordinator> c = coordinator)
        c->scheduleSave();
}

void ConversationCoordinator::captureComposerDraft()
{
    if (!m_conversation)
        return;
    // The reading card's composer comes before the panel's. With neither a card nor a visible
    // panel, the draft stays as it was, so a hidden composer's text does not replace it.
    if (AnswerPinWindow* card = readingCard(m_conversation->id))
        m_conversation->draft = card->composerView()->toPlainText();
    else if (m_panel->isVisible())
        m_conversation->draft = m_panel->composerView()->toPlainText();
}

void ConversationCoordinator::commitDrafts()
{
    // The owner holds the map of history windows, so a call on another coordinator is passed to it
    // and covers the same conversations.
    ConversationCoordinator* main = owner();
    if (main != this) {
        main->commitDrafts();
        return;
    }
    if (m_invalidated)
        return;
    // The capture has to come before the save, which copies the conversation at once.
    captureComposerDraft();
    scheduleSave();
    for (const auto& [id, window] : m_historyWindows) {
        if (!window)
            continue;
        window->captureComposerDraft();
        window->scheduleSave();
    }
}

// ---- History switch, protection, keeping, clearing -------------------------------------------

void ConversationCoordinator::applyHistorySaving(bool enabled)
{
    ConversationCoordinator* main = owner();
    if (enabled) {
        // Every conversation on screen is written, the owner's and each history window's, before
        // the card states that refer to them.
        main->commitDrafts();
        // Queued after the conversation saves from commitDrafts.
        for (const QUuid& id : main->m_readingCards.conversationIDs())
            main->m_cardStates->persist(id);
    } else {
        main->forgetCardStatesAfterSaves();
    }
    main->render();
    if (main != this)
        render();
}

// Computed from the owner, so the result is the same whichever coordinator asks. Clearing and
// expiry use it to spare conversations that are open, loading or on a reading card.
QSet<QUuid> ConversationCoordinator::protectedConversationIDs() const
{
    const ConversationCoordinator* main = owner();
    QSet<QUuid> ids;
    if (main->m_conversation)
        ids.insert(main->m_conversation->id);
    // A conversation still loading is not yet in m_conversation, so without this it could be
    // deleted before it appears.
    if (main->m_loadingConversationID)
        ids.insert(*main->m_loadingConversationID);
    for (const auto& [id, window] : main->m_historyWindows) {
        ids.insert(id);
        // The window's current conversation is added beside its map key in case they differ; when
        // they are equal, the set keeps one entry.
        if (window && window->m_conversation)
            ids.insert(window->m_conversation->id);
    }
    for (const QUuid& id : main->m_readingCards.conversationIDs())
        ids.insert(id);
    return ids;
}

void ConversationCoordinator::keepConversation(const QUuid& id, bool kept)
{
    if (m_invalidated)
        return;
    // Whichever coordinator holds the conversation saves it with the new flag, so its next
    // draft save or the close of its card keeps the choice.
    ConversationCoordinator* main = owner();
    if (ConversationCoordinator* holder = main->coordinatorFor(id)) {
        if (holder->m_conversation && holder->m_conversation->id == id) {
            holder->m_conversation->isKept = kept;
            holder->scheduleSave();
        }
    }
    // Also sets the flag directly in the store. This covers a conversation no coordinator holds,
    // and the case where scheduleSave does nothing because history is switched off.
    enqueueStoreJob([id, kept](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto keeping = store->run([id, kept](ConversationStore& s) { s.setKept(id, kept); });
        co_await keeping;
    });
    reloadPanelHistory();
}

void ConversationCoordinator::deleteConversation(const QUuid& id)
{
    if (m_invalidated)
        return;
    // Closes every window of the conversation and waits for their last saves.
    deleteConversations(id);
    reloadPanelHistory();
}

void ConversationCoordinator::clearOtherHistory()
{
    if (m_invalidated)
        return;
    // Fixed at the moment of the call: a conversation opened while the job waits in the queue is
    // not in this set.
    const QSet<QUuid> keep = protectedConversationIDs();
    enqueueStoreJob([keep](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto clearing = store->run([keep](ConversationStore& s) { s.deleteAll(keep); });
        co_await clearing;
    });
    reloadPanelHistory();
}

void ConversationCoordinator::reloadPanelHistory()
{
    if (m_invalidated)
        return;
    // The panel revision and navigation ID are recorded now, so that a result arriving after the
    // user has moved on can be recognised and dropped.
    runHistoryReload(QPointer<ConversationCoordinator>(this), m_panel->historyRevision(), m_navigationID);
}

// Without a store the list stays empty and is still shown if the final checks pass. The
// coordinator is tested again after each wait, as it may be destroyed meanwhile.
QCoro::Task<> ConversationCoordinator::runHistoryReload(
    QPointer<ConversationCoordinator> coordinator, QUuid revision, QUuid navigationID)
{
    if (!coordinator)
        co_return;
    QList<ConversationSummary> items;
    const std::shared_ptr<ConversationStore> store = coordinator->store();
    if (store) {
        // The list shows what the queued saves, deletions and clearings left.
        auto idle = coordinator->m_queue.waitUntilIdle();
        co_await idle;
        if (!coordinator)
            co_return;
        // Read after the wait, so conversations opened while the queue was emptying are protected
        // from the purge as well.
        const QSet<QUuid> keep = coordinator->protectedConversationIDs();
        const double startedAt = now();
        try {
            auto listing = store->run([keep, startedAt](ConversationStore& s) {
                // Purging and listing share one store call, in this order, so the list leaves out
                // what has just expired.
                s.purgeExpired(startedAt, keep);
                return s.summaries(QString(), std::nullopt, 0);
            });
            items = co_await listing;
        } catch (...) {
            // The failure is shown and the panel keeps the list it had.
            if (coordinator)
                coordinator->showStorageFailure(StoreJobQueue::describe(std::current_exception()));
            co_return;
        }
    }
    const QPointer<ConversationCoordinator> c = coordinator;
    if (!c || c->m_panel->historyRevision() != revision || c->m_navigationID != navigationID
        || !c->m_panel->isVisible())
        co_return;
    c->m_panel->showHistory(items);
}

// Throws when there is no usable owner or store. Queued jobs finish first, so the page reflects
// them.
QCoro::Task<QList<ConversationSummary>> ConversationCoordinator::historyPage(
    QPointer<ConversationCoordinator> owner, QString query, int limit, int offset)
{
    if (!owner || owner->m_invalidated || !owner->store())
        throw AIError::localized(QStringLiteral("暂时无法读取会话"));
    // Held here so the query can run even if the owner is destroyed during the wait; the owner is
    // not used after it.
    const std::shared_ptr<ConversationStore> store = owner->store();
    auto idle = owner->m_queue.waitUntilIdle();
    co_await idle;
    auto listing = store->run(
        [query, limit, offset](ConversationStore& s) { return s.summaries(query, limit, offset); });
    co_return co_await listing;
}

// ---- Quitting ----------------------------------------------------------------------------

bool ConversationCoordinator::hasPendingWork() const
{
    // Deliberately broad: an open conversation counts as pending even when unchanged, because its
    // composer text is captured only during the flush.
    return (m_conversation.has_value() && isHistorySavingEnabled() && store()) || !m_queue.isIdle()
        || !m_historyWindows.empty() || !m_readingCards.isEmpty() || m_cardStates->hasPendingWork();
}

// The order matters: capture the draft, queue the save, queue the card states, wait for the queue,
// then flush the history windows one after another.
QCoro::Task<> ConversationCoordinator::flushPendingState()
{
    const QPointer<ConversationCoordinator> self(this);
    // The save below already includes the draft, so the delayed one is not needed.
    if (m_draftTask)
        m_draftTask->cancel();
    captureComposerDraft();
    scheduleSave();
    // The card states join the store-job queue awaited below.
    if (!isHistoryCoordinator())
        m_cardStates->flush(m_readingCards.conversationIDs());
    auto idle = m_queue.waitUntilIdle();
    co_await idle;
    if (!self)
        co_return;
    // The map may change while a flush is awaited, which could invalidate an iterator over it. The
    // list is a stable copy, and a window destroyed meanwhile becomes a null pointer in it.
    QList<QPointer<ConversationCoordinator>> windows;
    for (const auto& [id, window] : m_historyWindows)
        windows.append(window);
    for (const QPointer<ConversationCoordinator>& window : windows) {
        auto flushing = flushWindow(window);
        co_await flushing;
    }
}
