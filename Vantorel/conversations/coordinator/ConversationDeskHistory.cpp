// The history operations: a page of the list, opening a stored conversation, keeping,
// deleting and clearing, the saving switch, and the drafts of every open conversation.
#include "conversations/coordinator/ConversationDesk.h"

#include <QDateTime>

#include <QCoro/QCoroFuture>

#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/ScreenCoordinates.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"

namespace {

// Seconds since the epoch with the milliseconds as a fraction, so 1500 ms gives 1.5. Both the
// expiry purge and the updatedAt stamp take their time from here, which keeps them on one scale.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// ---- The list --------------------------------------------------------------------------------------

QCoro::Task<QList<ConversationSummary>> ConversationDesk::historyPage(
    QPointer<ConversationDesk> desk, QString query, int limit, int offset)
{
    // The desk is reached through a guarded pointer, not through this, because it can be destroyed
    // while the coroutine is suspended. Failures are thrown to the caller here, while
    // runHistoryReload shows them itself.
    if (!desk || desk->m_invalidated)
        throw UserFacingError::localized(QStringLiteral("暂时无法读取会话"));
    // The local shared pointer keeps the store alive across the waits below, even if the desk goes
    // away.
    const std::shared_ptr<ConversationStore> store = desk->store();
    if (!store) {
        // Without a store, a recorded storage error is thrown to the caller; with no error
        // recorded, the page is simply empty.
        if (desk->m_storageError)
            throw UserFacingError(*desk->m_storageError);
        co_return QList<ConversationSummary>();
    }
    // Every save, deletion and clearing queued before it has run: one queue holds them all.
    auto idle = desk->m_queue.waitUntilIdle();
    co_await idle;
    // The desk may have been destroyed or invalidated during the wait, so the first check is
    // repeated before its members are touched.
    if (!desk || desk->m_invalidated)
        throw UserFacingError::localized(QStringLiteral("暂时无法读取会话"));
    // Collected after the wait, so conversations opened in the meantime are spared by the purge
    // too. The job receives a copy and never reaches back into the desk.
    const QSet<QUuid> keep = desk->protectedConversationIDs();
    const double startedAt = now();
    // Purging and listing share one job, with the purge first, so limit and offset are applied to
    // what the purge left.
    auto listing = store->run([keep, startedAt, query, limit, offset](ConversationStore& s) {
        s.purgeExpired(startedAt, keep);
        return s.summaries(query, limit, offset);
    });
    QList<ConversationSummary> page = co_await listing;
    // The page no longer depends on the desk, so it is returned even if the desk has gone; only
    // the recovery notice is skipped.
    if (desk)
        desk->tellStoreRecovery();
    co_return page;
}

void ConversationDesk::reloadPanelHistory()
{
    if (m_invalidated)
        return;
    // The panel revision and the navigation ID are taken now, before any waiting. runHistoryReload
    // compares them at the end to tell whether its result is still wanted.
    runHistoryReload(QPointer<ConversationDesk>(this), m_panel->historyRevision(), m_coordinator->navigationID());
}

QCoro::Task<> ConversationDesk::runHistoryReload(QPointer<ConversationDesk> desk, QUuid revision, QUuid navigationID)
{
    if (!desk)
        co_return;
    QList<ConversationSummary> items;
    const std::shared_ptr<ConversationStore> store = desk->store();
    if (store) {
        // The list shows what the queued saves, deletions and clearings left.
        auto idle = desk->m_queue.waitUntilIdle();
        co_await idle;
        if (!desk)
            co_return;
        const QSet<QUuid> keep = desk->protectedConversationIDs();
        const double startedAt = now();
        try {
            auto listing = store->run([keep, startedAt](ConversationStore& s) {
                s.purgeExpired(startedAt, keep);
                // No limit and offset 0: the panel gets the whole list, unlike the pages of
                // historyPage.
                return s.summaries(QString(), std::nullopt, 0);
            });
            items = co_await listing;
        } catch (...) {
            // A failed read goes to the storage failure display and leaves the list in the panel
            // as it was.
            if (desk)
                desk->showStorageFailure(StoreJobQueue::describe(std::current_exception()));
            co_return;
        }
        if (desk)
            desk->tellStoreRecovery();
    }
    const QPointer<ConversationDesk> d = desk;
    // The result is dropped if the panel was hidden, its history changed or the user navigated
    // elsewhere during the wait; a late list would otherwise replace a newer view. Without a store
    // this point is reached with an empty list.
    if (!d || d->m_invalidated || d->m_panel->historyRevision() != revision
        || d->m_coordinator->navigationID() != navigationID || !d->m_panel->isVisible())
        co_return;
    d->m_panel->showHistory(items);
}

// The conversations in use: held by a run or shown on a reading card. Purging and clearing spare
// them, and deleting everything closes them first. An ID found by several of the loops counts
// once.
QSet<QUuid> ConversationDesk::protectedConversationIDs() const
{
    QSet<QUuid> ids;
    for (const auto& [id, run] : m_runs) {
        // An entry counts only while its run still carries the ID it is filed under. If the entry
        // for A holds a run that has moved on to B, A is not protected by it.
        if (run && !run->isInvalidated() && run->id() == id)
            ids.insert(id);
    }
    for (const ConversationRun* run : runs()) {
        if (const std::optional<QUuid> id = run->id())
            ids.insert(*id);
    }
    for (const QUuid& id : m_readingCards.conversationIDs())
        ids.insert(id);
    return ids;
}

// ---- Keeping, clearing, the switch, drafts ---------------------------------------------------------

void ConversationDesk::keepConversation(const QUuid& id, bool kept)
{
    if (m_invalidated)
        return;
    // The run that holds the conversation saves it with the new flag, so its next draft save or
    // the close of its card keeps the choice.
    if (ConversationRun* holder = run(id))
        holder->setKept(kept);
    // Queued before the reload below, which waits for the queue to be idle and therefore lists the
    // conversation with its new flag.
    enqueueStoreJob([id, kept](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto keeping = store->run([id, kept](ConversationStore& s) { s.setKept(id, kept); });
        co_await keeping;
    });
    reloadPanelHistory();
}

void ConversationDesk::clearOtherHistory()
{
    if (m_invalidated)
        return;
    // A restore under way would bring back cards of conversations cleared here.
    m_desktopRestoreID = QUuid::createUuid();
    // The set is fixed at the time of the call, on the desk's side, and the queued job works from
    // this copy.
    const QSet<QUuid> keep = protectedConversationIDs();
    enqueueStoreJob([keep](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto clearing = store->run([keep](ConversationStore& s) { s.deleteAll(keep); });
        co_await clearing;
    });
    reloadPanelHistory();
}

void ConversationDesk::setHistorySaving(bool enabled)
{
    m_defaults.setBool(kHistoryEnabledKey, enabled);
    // Applying is separate from storing the setting: applyHistorySaving changes the running state
    // without writing the preference.
    applyHistorySaving(enabled);
}

void ConversationDesk::applyHistorySaving(bool enabled)
{
    if (enabled) {
        // Every conversation on screen is written before the card states that refer to them.
        commitDrafts();
        for (const QUuid& id : m_readingCards.conversationIDs())
            m_cardStates->persist(id);
    } else {
        // A restore under way stops, and no pending card state is written any more.
        m_desktopRestoreID = QUuid::createUuid();
        // Pending writes are cancelled before the states are forgotten, so a late one cannot put a
        // state back.
        m_cardStates->cancelAll();
        forgetCardStatesAfterSaves();
    }
    renderAll();
}

void ConversationDesk::commitDrafts()
{
    if (m_invalidated)
        return;
    for (ConversationRun* run : runs()) {
        // The draft is captured first so that the save scheduled next includes it.
        run->captureDraft();
        run->scheduleSave();
    }
}

// ---- Opening a stored conversation ---------------------------------------------------------------

void ConversationDesk::openConversation(const QUuid& id, const std::optional<CaptureCore::Rect>& anchor,
    std::optional<int> level, LevelProvider levelProvider, OpenFailureHandler onFailure)
{
    if (m_invalidated)
        return;
    // The given anchor wins; otherwise the frame of a visible panel is used, converted to model
    // coordinates. With a hidden panel and no anchor it stays empty.
    std::optional<CaptureCore::Rect> fallback = anchor;
    if (!fallback && m_panel->isVisible())
        fallback = ScreenCoordinates::current().toModel(QRectF(m_panel->frameGeometry()));
    if (!levelProvider) {
        // The default provider is called again after loading, when the panel may be gone, so it
        // holds a guarded pointer. An explicit level is returned even then.
        const QPointer<AIConversationPanel> panel(m_panel);
        levelProvider = [panel, level]() -> std::optional<int> {
            if (level)
                return level;
            if (!panel)
                return std::nullopt;
            return WindowLevel::level(panel);
        };
    }
    // An empty level means there is nothing to open over, and the request ends without reporting a
    // failure.
    const std::optional<int> shownLevel = levelProvider();
    if (!shownLevel)
        return;
    // The cheapest match is tried first: a card already on screen, then a run holding the
    // conversation, then the store.
    if (AnswerPinWindow* card = readingCard(id)) {
        card->orderFront();
        card->activateWindow();
        reportUsage(ProductUsageReporter::Counter::historyOpen);
        return;
    }
    if (ConversationRun* holder = run(id)) {
        // Still loading it: the first opening shows it.
        if (!holder->conversation())
            return;
        // An explicit anchor always wins. Without one, a run in the panel passes none, even when
        // the fallback holds the panel's frame, while any other run uses the fallback.
        const std::optional<CaptureCore::Rect> cardAnchor = anchor ? anchor
            : isPanelRun(holder)                                   ? std::nullopt
                                                                   : fallback;
        try {
            openReadingCard(holder, cardAnchor, shownLevel, std::nullopt);
            reportUsage(ProductUsageReporter::Counter::historyOpen);
        } catch (const UserFacingError& error) {
            reportOpenFailure(onFailure, error.message());
        }
        return;
    }
    // The panel takes it while it holds nothing and no other conversation is open.
    const bool panelIsFree = m_coordinator->isFree() && historyWindowIDs().isEmpty();
    ConversationRun* target = makeRun();
    // The returned ID marks this particular load. runOpen and failOpen compare it with the run's
    // current one to see whether the run has since been given other work.
    const QUuid navigation = target->startLoading(id);
    if (panelIsFree)
        m_coordinator->takeRun(target);
    // Adopted before the load starts, so a second request for the same conversation finds this run
    // and returns early instead of loading it twice.
    adopt(target);
    runOpen(
        OpenRequest {this, target, id, navigation, std::move(levelProvider), anchor, fallback, std::move(onFailure)});
}

QCoro::Task<> ConversationDesk::runOpen(OpenRequest request)
{
    if (!request.desk || !request.target)
        co_return;
    // Saves already under way are awaited first, so the load reads what they wrote. The desk and
    // the run are checked again after the wait.
    if (const std::optional<QFuture<void>> pending = request.desk->saveTask()) {
        QFuture<void> waiting = *pending;
        co_await waiting;
    }
    if (!request.desk || !request.target)
        co_return;
    const QString unavailable = localizedText(QStringLiteral("这条历史记录已不可用。"));
    const std::shared_ptr<ConversationStore> storage = request.desk->store();
    if (!storage) {
        request.desk->failOpen(request, unavailable);
        co_return;
    }
    std::optional<AIConversation> loaded;
    std::optional<QString> failure;
    try {
        const QUuid id = request.id;
        auto loading = storage->run([id](ConversationStore& s) { return s.conversation(id); });
        loaded = co_await loading;
    } catch (...) {
        // Kept as text rather than handled here, so the recovery notice and the checks below run
        // whether or not the load succeeded.
        failure = StoreJobQueue::describe(std::current_exception());
    }
    if (!request.desk)
        co_return;
    // Needs only the desk, so it comes before the check for the run: a recovery is still reported
    // when the run has gone.
    request.desk->tellStoreRecovery();
    if (!request.target)
        co_return;
    ConversationDesk* desk = request.desk;
    // A read that threw gives its own description; one that found no conversation gives the
    // general unavailable text.
    if (failure || !loaded) {
        desk->failOpen(request, failure.value_or(unavailable));
        co_return;
    }
    ConversationRun* target = request.target;
    // With a different navigation ID the run belongs to a later request, so its loading state is
    // left alone and it is not released.
    if (target->navigationID() != request.navigation || target->isInvalidated() || desk->m_invalidated)
        co_return;
    target->endLoading();
    // Asked again because the window's level may have changed, or the window closed, during the
    // load. If there is no level now, the run is released quietly.
    const std::optional<int> level = request.levelProvider();
    if (!level) {
        desk->releaseRun(target);
        co_return;
    }
    // Opening counts as an update: the new time is set before the conversation moves into the run,
    // so the scheduled save stores it.
    loaded->updatedAt = now();
    target->setConversation(std::move(*loaded));
    target->scheduleSave();
    target->render();
    const bool inPanel = desk->isPanelRun(target);
    if (inPanel)
        WindowLevel::apply(desk->m_panel, *level);
    const std::optional<CaptureCore::Rect> anchor = request.anchor ? request.anchor
        : inPanel                                                  ? std::nullopt
                                                                   : request.fallbackAnchor;
    try {
        desk->openReadingCard(target, anchor, level, std::nullopt);
    } catch (const UserFacingError& error) {
        // By now the run holds the conversation, so failOpen also resets it before release.
        desk->failOpen(request, error.message());
        co_return;
    }
    desk->reportUsage(ProductUsageReporter::Counter::historyOpen);
}

void ConversationDesk::failOpen(const OpenRequest& request, const QString& description)
{
    ConversationRun* target = request.target;
    // A failure from an outdated load is dropped whole: the run stays untouched and the failure
    // handler is not called.
    if (!target || target->navigationID() != request.navigation)
        return;
    target->endLoading();
    if (target->conversation())
        target->reset();
    releaseRun(target);
    reportOpenFailure(request.onFailure, description);
}

void ConversationDesk::reportOpenFailure(const OpenFailureHandler& onFailure, const QString& description)
{
    // A caller's handler takes the place of the status line, so a failure is shown in one place,
    // not both.
    if (onFailure) {
        onFailure(description);
        return;
    }
    m_storageError = localizedText(QStringLiteral("历史未保存：%@"), {description});
    renderAll();
}

// ---- Deletion ---------------------------------------------------------------------------------------

void ConversationDesk::deleteConversation(const QUuid& id)
{
    if (m_invalidated)
        return;
    // Closes every window of the conversation; its last saves run before the deletion.
    deleteConversations(id);
    reloadPanelHistory();
}

void ConversationDesk::closeConversationForDeletion(const QUuid& conversationID)
{
    // Done before anything closes, so neither a desktop restore nor a pending card state write
    // brings the card back.
    m_excludedDesktopRestoreIDs.insert(conversationID);
    m_cardStates->cancel(conversationID);
    // Held for the whole call: a run let go here must not go before it returns.
    const QPointer<ConversationRun> holder = run(conversationID);
    if (holder) {
        // The coordinator is told while the run is still the panel's, before it is forgotten and
        // released.
        if (isPanelRun(holder))
            m_coordinator->conversationDeleted();
        holder->forget();
        releaseRun(holder);
    }
    dropSourcePreview(conversationID);
    // The card leaves the collection before it closes, so a lookup made during the close no longer
    // finds it.
    if (QWidget* card = m_readingCards.take(conversationID))
        card->close();
}

QFuture<void> ConversationDesk::deleteConversations(const std::optional<QUuid>& id)
{
    // No ID means everything. A running restore is made outdated first, so it cannot reopen cards
    // during the deletion.
    if (!id)
        m_desktopRestoreID = QUuid::createUuid();
    // These are just the conversations to close on screen. With 3 open out of 50 stored, 3 are
    // closed here and the queued job deletes from the whole store.
    const QSet<QUuid> targets = id ? QSet<QUuid> {*id} : protectedConversationIDs();
    for (const QUuid& target : targets)
        closeConversationForDeletion(target);
    // Shared because both this call and the queued job need the promise, and the job can outlive
    // the call.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> deletion = done->future();
    // Without a store the windows are still closed, but the future returned has already finished
    // with the error.
    if (!store()) {
        done->setException(std::make_exception_ptr(UserFacingError::localized(QStringLiteral("暂时无法读取会话"))));
        done->finish();
        showStorageFailure(localizedText(QStringLiteral("暂时无法读取会话")));
        return deletion;
    }
    // A job of the one queue: it starts after every job queued before it (the last saves of the
    // windows just closed among them), later jobs wait for it, and its failure reaches the status
    // line. The returned future ends with it either way.
    enqueueStoreJob(
        [id, done](std::shared_ptr<ConversationStore> store) { return runDeletion(std::move(store), id, done); });
    return deletion;
}

QCoro::Task<> ConversationDesk::runDeletion(
    std::shared_ptr<ConversationStore> store, std::optional<QUuid> id, std::shared_ptr<QPromise<void>> done)
{
    std::exception_ptr failure;
    try {
        if (!store)
            throw UserFacingError::localized(QStringLiteral("暂时无法读取会话"));
        if (id) {
            const QUuid target = *id;
            auto removing = store->run([target](ConversationStore& s) { s.remove(target); });
            co_await removing;
        } else {
            // The empty set spares nothing, unlike clearOtherHistory, which passes the
            // conversations in use.
            auto clearing = store->run([](ConversationStore& s) { s.deleteAll({}); });
            co_await clearing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever awaits the deletion learns that it failed; the queue reports it on the status line.
    if (failure)
        done->setException(failure);
    // The exception has to be set before finishing, since a finished promise accepts no result.
    // Finishing comes before the rethrow, so a caller awaiting the future is released on failure
    // too.
    done->finish();
    if (failure)
        std::rethrow_exception(failure);
}
