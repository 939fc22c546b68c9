// A run's state, where it shows, its drafts and its saves.
#include "conversations/coordinator/ConversationRun.h"

#include <QDateTime>

#include "conversation-store/ConversationStore.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/panel/ConversationView.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"

namespace {

// Seconds since the epoch with the milliseconds as a fraction, so 1500 ms gives 1.5. This is
// wall-clock time and can jump when the system clock is set.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Two conversations without messages both give nullopt and compare equal, so scheduleSave() treats
// them as unchanged.
std::optional<QUuid> lastMessageID(const AIConversation& conversation)
{
    if (conversation.messages.isEmpty())
        return std::nullopt;
    return conversation.messages.last().id;
}

}  // namespace

ConversationRun::ConversationRun(ConversationDesk& desk)
    : QObject(&desk)
    , m_desk(desk)
{ }

ConversationRun::~ConversationRun()
{
    cancelTasks();
}

void ConversationRun::cancelTasks()
{
    // The tokens are cancelled but stay in their members, so hasRequestTask() and hasTimerTask()
    // still answer true afterwards.
    for (std::optional<CancellationToken>* task : {&m_requestTask, &m_timerTask, &m_draftTask}) {
        if (*task)
            (*task)->cancel();
    }
}

void ConversationRun::attach(ConversationView* view, QObject* lifetime)
{
    // Nothing is drawn here; the caller has to call render() for the new view to show the state.
    // Without a lifetime object view() returns null even if a view was passed.
    m_view = view;
    m_viewLifetime = view ? lifetime : nullptr;
}

std::optional<QUuid> ConversationRun::id() const
{
    // A held conversation wins over one still loading, so during a switch this still gives the old
    // id.
    if (m_conversation)
        return m_conversation->id;
    return m_loadingID;
}

void ConversationRun::setConversation(AIConversation conversation)
{
    m_loadingID.reset();
    m_conversation = std::move(conversation);
    m_status.reset();
    m_inputNotice.reset();
}

QUuid ConversationRun::startLoading(const QUuid& id)
{
    m_navigationID = QUuid::createUuid();
    m_loadingID = id;
    return m_navigationID;
}

void ConversationRun::reset()
{
    // The order matters: the delayed save is dropped first because the typed text is taken here
    // and stored by the save at the end. stopGenerating() returns early on an idle run without
    // saving, hence the explicit scheduleSave().
    m_navigationID = QUuid::createUuid();
    m_loadingID.reset();
    cancelDraftSave();
    captureDraft();
    stopGenerating();
    scheduleSave();
}

void ConversationRun::forget()
{
    reset();
    m_conversation.reset();
    m_status.reset();
    render();
}

void ConversationRun::invalidate()
{
    m_invalidated = true;
    // Fresh ids make late answers and loadings fail their comparison. Unlike reset(), this neither
    // saves nor renders.
    m_requestID = QUuid::createUuid();
    m_navigationID = QUuid::createUuid();
    cancelTasks();
}

void ConversationRun::render()
{
    ConversationView* shown = view();
    if (!shown)
        return;
    shown->showHistorySaving(m_desk.isHistorySavingEnabled());
    ConversationPanelState state;
    state.conversation = m_conversation;
    state.isGenerating = m_isGenerating;
    state.status = statusText();
    shown->showConversation(state);
}

// ---- Saving ------------------------------------------------------------------------------------

void ConversationRun::scheduleSave(bool offerHistoryTip)
{
    if (!m_desk.isHistorySavingEnabled() || !m_conversation)
        return;
    // A copy: later changes need a save of their own. The image bytes are shared, not copied
    // or encoded again.
    const AIConversation copy = *m_conversation;
    // Copied out so that the job can still save after the run is gone; only the history tip below
    // needs the run.
    const ConversationServices::SaveOperation save = m_desk.services().save;
    const QPointer<ConversationRun> self(this);
    // The captures are read after a co_await, and a coroutine lambda keeps them in the lambda
    // object, not in its frame. The queue must keep that object alive until the job ends.
    m_desk.enqueueStoreJob(
        [copy, save, offerHistoryTip, self](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
            auto saving = save(store, copy);
            co_await saving;
            if (!offerHistoryTip)
                co_return;
            const QPointer<ConversationRun> run = self;
            // Saving took time, so what held when the tip was offered is checked again from here
            // on, including that the same conversation still ends with the same message.
            if (!run || run->m_invalidated || !run->m_desk.isHistorySavingEnabled() || run->m_isGenerating)
                co_return;
            const ConversationView* shown = run->view();
            if (!shown || !shown->canShowHistoryTip())
                co_return;
            if (!run->m_conversation || run->m_conversation->id != copy.id)
                co_return;
            if (lastMessageID(*run->m_conversation) != lastMessageID(copy))
                co_return;
            // Another save may have shown the tip during the wait; reading the flag again keeps it
            // to one showing.
            if (run->m_desk.defaults().boolValue(ConversationDesk::kFirstHistoryTipShownKey).value_or(false))
                co_return;
            run->m_desk.defaults().setBool(ConversationDesk::kFirstHistoryTipShownKey, true);
            // statusText() returns a storage error before anything else, so an old one would hide
            // the tip.
            run->m_desk.clearStorageError();
            run->showStatus(localizedText(QStringLiteral("已存入最近 AI 会话，点时钟可找回并接着问。")));
        });
}

void ConversationRun::showStatus(const QString& text)
{
    m_status = text;
    render();
}

void ConversationRun::updateDraft(const QString& text)
{
    if (m_invalidated || !m_conversation)
        return;
    m_conversation->draft = text;
    m_conversation->updatedAt = now();
    // Each change restarts the delay: with edits at 0 and 200 ms the first wait is cancelled and
    // one save follows at about 500 ms.
    if (m_draftTask)
        m_draftTask->cancel();
    const CancellationToken token;
    m_draftTask = token;
    runDraftSave(QPointer<ConversationRun>(this), token);
}

QCoro::Task<> ConversationRun::runDraftSave(QPointer<ConversationRun> run, CancellationToken token)
{
    try {
        auto sleeping = sleepFor(kDraftSaveDelayMs / 1000.0, token);
        co_await sleeping;
    } catch (const TaskCancelled&) {
        co_return;
    }
    // The save copies the conversation as it is now, not as it was when the wait began.
    if (const QPointer<ConversationRun> r = run)
        r->scheduleSave();
}

void ConversationRun::cancelDraftSave()
{
    if (m_draftTask)
        m_draftTask->cancel();
}

void ConversationRun::captureDraft()
{
    if (!m_conversation)
        return;
    // No value from the view leaves the stored draft alone, while an empty string replaces it.
    if (const ConversationView* shown = view()) {
        if (const std::optional<QString> typed = shown->typedDraft())
            m_conversation->draft = *typed;
    }
}

void ConversationRun::setKept(bool kept)
{
    if (!m_conversation)
        return;
    m_conversation->isKept = kept;
    scheduleSave();
}

void ConversationRun::touch()
{
    // This does not save; the new time reaches the store with the next save.
    if (m_conversation)
        m_conversation->updatedAt = now();
}
