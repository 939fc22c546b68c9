#include "conversations/coordinator/ConversationDesk.h"

#include <algorithm>

#include <QDateTime>

#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/coordinator/PinStateClamp.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kFloatingWindowLevel = 3;

double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

ConversationDesk::ConversationDesk(std::shared_ptr<ConversationStore> store, AIConversationPanel* panel,
    std::optional<QString> storageError, UserDefaults& defaults, bool prune, ConversationServices services,
    QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_defaults(defaults)
    , m_services(std::move(services))
    , m_queue(std::move(store))
    , m_storageError(std::move(storageError))
{
    const QPointer<ConversationDesk> self(this);
    m_queue.onFailure = [self](const QString& description) {
        if (self)
            self->showStorageFailure(description);
    };
    m_queue.onSuccess = [self] {
        if (!self)
            return;
        self->storeJobSucceeded();
        self->tellStoreRecovery();
    };
    wireCardState();
    m_coordinator = std::make_unique<ConversationCoordinator>(*this, panel);
    if (m_queue.store() && prune) {
        m_queue.startInitial([](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
            const double startedAt = now();
            auto pruning = store->run([startedAt](ConversationStore& s) { s.purgeExpired(startedAt, {}); });
            co_await pruning;
        });
    }
}

ConversationDesk::~ConversationDesk()
{
    // The cards end with the desk; their close handlers have nobody to tell any more.
    for (QWidget* card : m_readingCards.cards()) {
        if (auto* pin = qobject_cast<AnswerPinWindow*>(card))
            pin->onClose = nullptr;
        delete card;
    }
    m_coordinator.reset();
}

// ---- Runs ----------------------------------------------------------------------------------------

ConversationRun* ConversationDesk::makeRun()
{
    return new ConversationRun(*this);
}

void ConversationDesk::adopt(ConversationRun* run)
{
    const std::optional<QUuid> id = run->id();
    if (!id)
        return;
    const auto found = m_runs.find(*id);
    if (found != m_runs.end() && found->second && found->second != run)
        releaseRun(found->second);
    m_runs[*id] = run;
}

ConversationRun* ConversationDesk::run(const QUuid& conversationID) const
{
    const auto found = m_runs.find(conversationID);
    if (found == m_runs.end() || !found->second || found->second->isInvalidated())
        return nullptr;
    // A run that let go of its loading no longer stands for the id.
    return found->second->id() == conversationID ? found->second.data() : nullptr;
}

void ConversationDesk::releaseRun(ConversationRun* run)
{
    if (!run)
        return;
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if (it->second == run || !it->second)
            it = m_runs.erase(it);
        else
            ++it;
    }
    m_coordinator->releaseRun(run);
    // The call that let it go may still be running in it: it goes once that has returned.
    run->invalidate();
    run->deleteLater();
}

bool ConversationDesk::isPanelRun(const ConversationRun* run) const
{
    return run && m_coordinator->run() == run;
}

QList<ConversationRun*> ConversationDesk::runs() const
{
    QList<ConversationRun*> result;
    if (ConversationRun* own = m_coordinator->run(); own && !own->isInvalidated())
        result.append(own);
    for (const auto& [id, run] : m_runs) {
        if (run && !run->isInvalidated() && !result.contains(run.data()))
            result.append(run.data());
    }
    return result;
}

QList<QUuid> ConversationDesk::historyWindowIDs() const
{
    QList<QUuid> ids;
    for (const auto& [id, run] : m_runs) {
        if (run && !run->isInvalidated() && !isPanelRun(run) && run->id() == id)
            ids.append(id);
    }
    return ids;
}

// ---- Queue and shared state ----------------------------------------------------------------------

bool ConversationDesk::isHistorySavingEnabled() const
{
    return m_defaults.boolValue(kHistoryEnabledKey).value_or(true);
}

void ConversationDesk::enqueueStoreJob(StoreJobQueue::Job job)
{
    m_queue.enqueue(std::move(job));
}

void ConversationDesk::enqueuePinStateSave(const ConversationPinState& state)
{
    // The pin row refers to the conversation row: one queue runs its save first.
    const ConversationPinState clamped = clampedPinState(state);
    enqueueStoreJob([clamped](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto saving = store->run([clamped](ConversationStore& s) { s.savePinState(clamped); });
        co_await saving;
    });
}

void ConversationDesk::showStorageFailure(const QString& description)
{
    // Filled positionally: a database message is never read as a format.
    m_storageError = localizedText(QStringLiteral("历史未保存：%@"), {description});
    m_storageErrorFromJob = true;
    renderAll();
}

void ConversationDesk::storeJobSucceeded()
{
    // A failure is shown until the history is written again, not for the rest of the run.
    if (!m_storageErrorFromJob)
        return;
    m_storageErrorFromJob = false;
    m_storageError.reset();
    renderAll();
}

void ConversationDesk::tellStoreRecovery()
{
    const std::shared_ptr<ConversationStore>& current = store();
    if (!current)
        return;
    // Not a job's failure: a later successful save leaves it, as it leaves the notice of opening.
    if (std::optional<QString> notice = current->takeRecoveryNotice()) {
        m_storageError = std::move(notice);
        m_storageErrorFromJob = false;
        renderAll();
    }
}

void ConversationDesk::clearStorageError()
{
    m_storageError.reset();
    m_storageErrorFromJob = false;
}

void ConversationDesk::reportUsage(ProductUsageReporter::Counter counter)
{
    if (onUsage)
        onUsage(counter);
}

void ConversationDesk::renderAll()
{
    if (!m_coordinator)
        return;
    m_coordinator->render();
    for (ConversationRun* run : runs()) {
        if (!isPanelRun(run))
            run->render();
    }
}

// ---- Windows and screens ---------------------------------------------------------------------------

bool ConversationDesk::hasVisibleWindow() const
{
    if (m_panel->isVisible())
        return true;
    const QList<QWidget*> cards = m_readingCards.cards();
    return std::any_of(cards.cbegin(), cards.cend(), [](const QWidget* card) { return card && card->isVisible(); });
}

void ConversationDesk::restoreWindowLevels()
{
    // Windows opened while a capture ran took its level, above the window manager; every
    // conversation window goes back to the floating level once the capture has ended.
    WindowLevel::apply(m_panel, kFloatingWindowLevel);
    for (QWidget* card : m_readingCards.cards()) {
        if (card)
            WindowLevel::apply(card, kFloatingWindowLevel);
    }
    for (const auto& [id, preview] : m_sourcePreviews) {
        if (preview && preview->panel())
            WindowLevel::apply(preview->panel(), kFloatingWindowLevel);
    }
}

// ---- Quitting --------------------------------------------------------------------------------------

bool ConversationDesk::hasPendingWork() const
{
    const QList<ConversationRun*> open = runs();
    const bool unsaved = isHistorySavingEnabled() && store()
        && std::any_of(open.cbegin(), open.cend(), [](const ConversationRun* run) { return run->conversation(); });
    return unsaved || !m_queue.isIdle() || !historyWindowIDs().isEmpty() || !m_readingCards.isEmpty()
        || m_cardStates->hasPendingWork();
}

QCoro::Task<> ConversationDesk::flushPendingState()
{
    // Every conversation first, then the card states that refer to them; one queue keeps that
    // order in the store.
    for (ConversationRun* run : runs()) {
        run->cancelDraftSave();
        run->captureDraft();
        run->scheduleSave();
    }
    m_cardStates->flush(m_readingCards.conversationIDs());
    auto idle = m_queue.waitUntilIdle();
    co_await idle;
}

void ConversationDesk::invalidate()
{
    m_invalidated = true;
    m_coordinator->invalidate();
    for (ConversationRun* run : runs())
        run->invalidate();
}
