#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "capture-core/Geometry.h"
#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationPinState.h"
#include "conversation-store/ConversationSummary.h"
#include "conversations/cards/ReadingCardCoordinator.h"
#include "conversations/cards/ReadingCardTable.h"
#include "conversations/coordinator/ConversationServices.h"
#include "conversations/coordinator/StoreJobQueue.h"
#include "usage/ProductUsageReporter.h"

class AIConversationPanel;
class AnswerPinWindow;
class ConversationCoordinator;
class ConversationRun;
class ConversationStore;
class ReadingCardStateSaver;
class SourceImagePreviewController;
class UserDefaults;

// Every open conversation and everything the stored history is reached through: the one
// store-job queue all writes go through, the open conversations (runs) by id, their reading
// cards and source previews, each card's desktop state, the restore at launch and the flush
// before quitting, and the history operations (page, open, keep, delete, clear, the saving
// switch). The conversation panel's own run is driven by the ConversationCoordinator it
// builds; every other run is shown in a reading card (a history window) or is loading for one.
// Main thread only; the store works on its own thread and is only ever awaited.
//
// Files: ConversationDesk.cpp (construction, runs, the queue, window levels, quitting),
// ConversationDeskCards.cpp (screens, reading cards, their actions and desktop state, the
// restore, the save before quitting), ConversationDeskHistory.cpp (history page, opening, keeping, deleting, clearing,
// the saving switch).
class ConversationDesk : public QObject, public ReadingCardCoordinator {
    Q_OBJECT
public:
    static inline const QString kHistoryEnabledKey = QStringLiteral("ai.history.enabled");
    static inline const QString kFirstHistoryTipShownKey = QStringLiteral(
        "vantorel.onboarding.firstHistoryTipShown.v1");

    // `panel` is driven for the desk's whole life (it is not owned). Without a store nothing is
    // saved or listed and `storageError` stays on the status line. `prune` removes expired
    // conversations first.
    ConversationDesk(std::shared_ptr<ConversationStore> store, AIConversationPanel* panel,
        std::optional<QString> storageError, UserDefaults& defaults, bool prune, ConversationServices services,
        QObject* parent = nullptr);
    ~ConversationDesk() override;

    // The conversation panel's coordinator (explanations, panel presence).
    ConversationCoordinator& coordinator() const { return *m_coordinator; }

    // ---- Runs --------------------------------------------------------------------------------
    // A new empty run (the desk is its parent); registered under an id by adopt().
    ConversationRun* makeRun();
    // Registers `run` under the id of what it holds or loads.
    void adopt(ConversationRun* run);
    // The run that holds or loads `conversationID`.
    ConversationRun* run(const QUuid& conversationID) const;
    // Takes a run out of the table; it goes once the running call has returned.
    void releaseRun(ConversationRun* run);
    // The runs other than the panel's: those shown in a card or loading for one.
    QList<QUuid> historyWindowIDs() const;
    bool isPanelRun(const ConversationRun* run) const;

    // ---- Queue and shared state ----------------------------------------------------------------
    void enqueueStoreJob(StoreJobQueue::Job job);
    // Stores a reading card's desktop state after every job queued before it (its conversation's
    // save among them); a state out of range is clamped, not refused.
    void enqueuePinStateSave(const ConversationPinState& state);
    const StoreJobQueue& storeQueue() const { return m_queue; }
    // The last store job's link, absent while the queue is idle.
    std::optional<QFuture<void>> saveTask() const { return m_queue.lastLink(); }
    const std::shared_ptr<ConversationStore>& store() const { return m_queue.store(); }
    const ConversationServices& services() const { return m_services; }
    UserDefaults& defaults() const { return m_defaults; }
    bool isHistorySavingEnabled() const;
    const std::optional<QString>& storageError() const { return m_storageError; }
    void showStorageFailure(const QString& description);
    // After a store operation: a damaged history file that the store set aside meanwhile is
    // told once on the status line, as one found at opening is.
    void tellStoreRecovery();
    void clearStorageError();
    void reportUsage(ProductUsageReporter::Counter counter);
    // Renders every run and the panel.
    void renderAll();

    std::function<void(ProductUsageReporter::Counter)> onUsage;
    // A conversation (by id) was pinned to the desktop as a reading card.
    std::function<void(const QUuid&)> onPinSucceeded;
    // An answer failed because the user must sign in first (signed out, or the session was
    // refused): the owner leads the user to sign in, as a capture's Translate does.
    std::function<void()> onSignInRequired;

    // ---- Windows and screens ---------------------------------------------------------------------
    bool hasVisibleWindow() const;
    void restoreWindowLevels();
    void screenParametersChanged();

    // ---- Reading cards (ConversationDeskCards.cpp) ------------------------------------------------
    // Opens the card of `run` beside `anchor` (else on the panel's spot), or at a saved frame and
    // reading position; brings an open one forward. Throws UserFacingError when the card cannot be built.
    AnswerPinWindow* openReadingCard(ConversationRun* run, const std::optional<CaptureCore::Rect>& anchor,
        std::optional<int> level, const std::optional<ConversationPinState>& pinState);
    // The panel's pin action on `run`: opens (or brings forward) its card.
    void pinAnswer(ConversationRun* run, const ConversationMessage& message);
    AnswerPinWindow* readingCard(const QUuid& conversationID) const;
    QList<QUuid> readingCardIDs() const { return m_readingCards.conversationIDs(); }
    // The source screenshot preview of a card, once it has been shown.
    SourceImagePreviewController* sourcePreview(const QUuid& conversationID) const;
    ReadingCardStateSaver* cardStates() const { return m_cardStates; }
    // Closes every card; outside quitting their stored states go too.
    void closeReadingCards();
    // Reopens the cards stored at the last quit, once per launch.
    QCoro::Task<> restoreDesktopCards();
    // Before quitting: every card's state, every draft and conversation written; returns when
    // all saving is done.
    QCoro::Task<> saveDesktopState();
    bool isPreparingForTermination() const { return m_preparingForTermination; }
    // The quit or relaunch that saveDesktopState() prepared for did not happen.
    void cancelTerminationPreparation();

    // ReadingCardCoordinator: a card's actions, routed by its conversation id.
    void sendFollowUp(const QUuid& conversationID, const QString& text) override;
    void stopGenerating(const QUuid& conversationID) override;
    void retryAnswer(const QUuid& conversationID) override;
    void continueAnswer(const QUuid& conversationID) override;
    void updateDraft(const QUuid& conversationID, const QString& text) override;
    void toggleSourcePreview(const QUuid& conversationID) override;
    void scheduleDesktopStateSave(const QUuid& conversationID) override;
    void readingCardDidClose(AnswerPinWindow* card, const QUuid& conversationID) override;

    // ---- History (ConversationDeskHistory.cpp) ---------------------------------------------------
    // One page of the history list for the status menu and the history browser, read after
    // every store job queued before it and after the expired conversations were purged; throws
    // when history cannot be read. Without a store: the reason it is missing, else no rows.
    static QCoro::Task<QList<ConversationSummary>> historyPage(
        QPointer<ConversationDesk> desk, QString query, int limit, int offset);
    // Returns the window level to show an opened conversation at; none cancels the opening.
    using LevelProvider = std::function<std::optional<int>()>;
    // Takes the description of the failure to open a stored conversation.
    using OpenFailureHandler = std::function<void(const QString& description)>;
    // Shows a stored conversation again as a reading card: brings its card forward when it has
    // one, else loads it through the store queue into the panel's run (when the panel holds
    // nothing) or into a run of its own. Without `onFailure` a failure goes to the status line.
    void openConversation(const QUuid& id, const std::optional<CaptureCore::Rect>& anchor = std::nullopt,
        std::optional<int> level = std::nullopt, LevelProvider levelProvider = {}, OpenFailureHandler onFailure = {});
    // Deletes one stored conversation (or all with none) after closing every window that shows
    // it; the returned future ends with the deletion.
    QFuture<void> deleteConversations(const std::optional<QUuid>& id);
    // The panel's history list: delete one, keep one, clear all others; each reloads the list.
    void deleteConversation(const QUuid& id);
    void keepConversation(const QUuid& id, bool kept);
    void clearOtherHistory();
    void reloadPanelHistory();
    // The panel's switch: stores the choice and applies it.
    void setHistorySaving(bool enabled);
    void applyHistorySaving(bool enabled);
    // The conversations open somewhere or being opened.
    QSet<QUuid> protectedConversationIDs() const;
    // Stores the typed drafts of every open conversation.
    void commitDrafts();

    // ---- Quitting ---------------------------------------------------------------------------------
    // Whether a conversation, a card or a store job is still to be written.
    bool hasPendingWork() const;
    // Takes every typed draft, saves every run, writes every card's state, and resumes once
    // the store queue is idle.
    QCoro::Task<> flushPendingState();
    // After this every entry point and every late result does nothing.
    void invalidate();
    bool isInvalidated() const { return m_invalidated; }

private:
    struct OpenRequest {
        QPointer<ConversationDesk> desk;
        QPointer<ConversationRun> target;
        QUuid id;
        QUuid navigation;
        LevelProvider levelProvider;
        std::optional<CaptureCore::Rect> anchor;
        std::optional<CaptureCore::Rect> fallbackAnchor;
        OpenFailureHandler onFailure;
    };
    static QCoro::Task<> runOpen(OpenRequest request);
    void failOpen(const OpenRequest& request, const QString& description);
    void reportOpenFailure(const OpenFailureHandler& onFailure, const QString& description);
    static QCoro::Task<> runHistoryReload(QPointer<ConversationDesk> desk, QUuid revision, QUuid navigationID);
    static QCoro::Task<> runDeletion(
        std::shared_ptr<ConversationStore> store, std::optional<QUuid> id, std::shared_ptr<QPromise<void>> done);
    static QCoro::Task<> retire(QPointer<ConversationRun> run, QPointer<ConversationDesk> desk);
    void wireCardState();
    void writeCardState(ConversationPinState state);
    // Empties every window of a conversation about to be deleted.
    void closeConversationForDeletion(const QUuid& conversationID);
    void dropSourcePreview(const QUuid& conversationID);
    // Removes every stored card state, after the jobs queued before.
    void forgetCardStatesAfterSaves();
    void storeJobSucceeded();
    // The runs by id, the panel's first.
    QList<ConversationRun*> runs() const;

    AIConversationPanel* const m_panel;
    UserDefaults& m_defaults;
    const ConversationServices m_services;
    StoreJobQueue m_queue;
    std::optional<QString> m_storageError;
    // Whether m_storageError came from a failed store job (a later success clears it), not
    // from the store being unavailable.
    bool m_storageErrorFromJob = false;
    bool m_invalidated = false;

    std::map<QUuid, QPointer<ConversationRun>> m_runs;
    ReadingCardTable m_readingCards;
    // Built when a card's source button is first used: the screenshot is decoded then.
    std::map<QUuid, std::unique_ptr<SourceImagePreviewController>> m_sourcePreviews;
    ReadingCardStateSaver* m_cardStates = nullptr;
    QUuid m_desktopRestoreID = QUuid::createUuid();
    QSet<QUuid> m_excludedDesktopRestoreIDs;
    bool m_hasRestoredDesktopCards = false;
    bool m_preparingForTermination = false;
    std::unique_ptr<ConversationCoordinator> m_coordinator;
};
