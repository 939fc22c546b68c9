#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "conversation-store/AIConversation.h"
#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

class ConversationDesk;
class ConversationView;
struct RequestPhaseLabel;

// One conversation while it is open: its state, the AI answer streaming into it, follow-up,
// stop, retry and continue, its typed draft and its saves (queued on the desk's store-job
// queue). It owns no window: it shows itself in one ConversationView at a time (the panel, or
// the reading card it moved to) and keeps streaming and saving whichever view it is in, or
// while in none. Main thread only.
//
// Files: ConversationRun.cpp (state, drafts, saves), ConversationRunGeneration.cpp (one answer
// from request to end; follow-up, stop, retry, continue).
class ConversationRun : public QObject {
    Q_OBJECT
public:
    enum class PracticeProgress { generating, needsQuestion, answered, unavailable };

    static constexpr int kDraftSaveDelayMs = 300;
    static constexpr double kStreamingSaveIntervalSeconds = 1;
    static constexpr int kTickIntervalMs = 1000;
    static constexpr int kTitleCharacters = 48;

    // Registered with `desk`, which outlives it (it is the parent).
    explicit ConversationRun(ConversationDesk& desk);
    ~ConversationRun() override;

    // ---- What it shows and where ---------------------------------------------------------------
    // From now on the state goes to `view` (none: nowhere); `lifetime` is the view's object, so
    // a view that goes is never called.
    void attach(ConversationView* view, QObject* lifetime);
    ConversationView* view() const { return m_viewLifetime ? m_view : nullptr; }
    // The conversation it holds, else the one it is loading (none for an empty run).
    std::optional<QUuid> id() const;
    // Takes a new or loaded conversation; the status texts start empty.
    void setConversation(AIConversation conversation);
    // Loading `id` from the store: it shows nothing until setConversation(); every earlier
    // loading becomes stale. Returns the loading's navigation id.
    QUuid startLoading(const QUuid& id);
    void endLoading() { m_loadingID.reset(); }
    // Lets go of what it shows: stops the answer, takes the typed draft, saves, and makes every
    // pending loading stale. The conversation stays.
    void reset();
    // The conversation was deleted: reset, then nothing left to show or save.
    void forget();
    // After this every entry point and every late result does nothing.
    void invalidate();
    void render();

    // ---- Generation (ConversationRunGeneration.cpp) ------------------------------------------
    void requestAnswer();
    void sendFollowUp(const QString& text);
    void stopGenerating();
    void retryAnswer();
    void continueAnswer();
    bool isCurrentRequest(const QUuid& requestID, const QUuid& conversationID) const;
    std::optional<QString> statusText() const;
    // Its answers report to the onboarding tour's practice (through onPracticeProgress).
    void setPractice(bool practice) { m_isPractice = practice; }
    bool isPractice() const { return m_isPractice; }
    std::function<void(PracticeProgress)> onPracticeProgress;

    // ---- Saving ---------------------------------------------------------------------------------
    void scheduleSave(bool offerHistoryTip = false);
    void updateDraft(const QString& text);
    // Takes the text typed in its view into the draft (it does not save).
    void captureDraft();
    // Cancels the pending draft save; the text is taken and saved by the caller.
    void cancelDraftSave();
    void setKept(bool kept);
    void touch();

    // ---- State -----------------------------------------------------------------------------------
    const std::optional<AIConversation>& conversation() const { return m_conversation; }
    bool isGenerating() const { return m_isGenerating; }
    bool isLoading() const { return m_loadingID.has_value(); }
    const QUuid& navigationID() const { return m_navigationID; }
    const QUuid& requestID() const { return m_requestID; }
    const std::optional<QString>& status() const { return m_status; }
    const std::optional<QString>& inputNotice() const { return m_inputNotice; }
    bool hasRequestTask() const { return m_requestTask.has_value(); }
    bool hasTimerTask() const { return m_timerTask.has_value(); }
    bool isInvalidated() const { return m_invalidated; }
    // The status line shows `text` now (until the next change of state).
    void showStatus(const QString& text);

    // The first line of a recognised text, cut to kTitleCharacters; nothing when it has none.
    static std::optional<QString> titleFromRecognizedText(const QString& text);

private:
    static QCoro::Task<> runRequest(QPointer<ConversationRun> run, QUuid conversationID, QUuid requestID,
        ProductUsageReporter::Counter counter, CancellationToken token);
    static QCoro::Task<> runTicker(QPointer<ConversationRun> run, QUuid conversationID, QUuid requestID,
        std::shared_ptr<RequestPhaseLabel> phase, double startedAt, CancellationToken token);
    static QCoro::Task<> runDraftSave(QPointer<ConversationRun> run, CancellationToken token);
    void handleStreamEvent(const AIProgress& event, const QUuid& conversationID, const QUuid& requestID,
        const std::shared_ptr<RequestPhaseLabel>& phase);
    void failRequest(const QUuid& conversationID, const QUuid& requestID, const std::exception_ptr& error);
    void completeRequest(const AIResponse& response, ProductUsageReporter::Counter counter);
    void finishGeneration(bool offerHistoryTip);
    void reportPractice(PracticeProgress progress);
    void cancelTasks();

    ConversationDesk& m_desk;
    ConversationView* m_view = nullptr;
    QPointer<QObject> m_viewLifetime;

    std::optional<AIConversation> m_conversation;
    std::optional<QUuid> m_loadingID;
    bool m_isGenerating = false;
    bool m_isPractice = false;
    QUuid m_requestID = QUuid::createUuid();
    QUuid m_navigationID = QUuid::createUuid();
    std::optional<CancellationToken> m_requestTask;
    std::optional<CancellationToken> m_timerTask;
    std::optional<CancellationToken> m_draftTask;
    std::optional<QString> m_status;
    std::optional<QString> m_inputNotice;
    double m_lastCheckpoint = -1e300;
    bool m_invalidated = false;
};
