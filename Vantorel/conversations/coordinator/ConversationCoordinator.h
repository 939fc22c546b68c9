#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "ai/AIChatMessage.h"
#include "ai/AIConfiguration.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "capture-core/Geometry.h"
#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationPinState.h"
#include "conversation-store/ConversationSummary.h"
#include "conversations/cards/PinnedConversationContent.h"
#include "conversations/cards/ReadingCardCoordinator.h"
#include "conversations/cards/ReadingCardTable.h"
#include "conversations/coordinator/StoreJobQueue.h"
#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

class AIConversationPanel;
class AISettingsStore;
class AnswerPinWindow;
class ReadingCardStateSaver;
class ConversationStore;
class PairedWindowSnapController;
class SourceImagePreviewController;
class TextRecognitionEngine;
class UserDefaults;
struct RequestPhaseLabel;

// The engine behind one conversation panel: it turns an explain request into a conversation,
// streams the AI answer into the panel, takes follow-ups, stop, retry and continue, and saves
// every change through its serial store-job queue. Everything runs on the main thread; the
// store works on its own thread and is only ever awaited.
//
// Files: ConversationCoordinator.cpp (construction, explain, reset, panel presence),
// ConversationCoordinatorGeneration.cpp (one answer from request to end; follow-up, stop,
// retry, continue), ConversationCoordinatorSaving.cpp (saves, drafts, the history switch,
// history list operations, pending work before quitting), ConversationCoordinatorCards.cpp
// (reading cards, history windows, their desktop state, restore and deletion).
//
// The coordinator the application builds is the owner: it holds every reading card, and one
// history-window coordinator (with a hidden panel of its own) for each further conversation a
// card shows. A card's actions reach whichever coordinator holds its conversation.
class ConversationCoordinator : public QObject, public ReadingCardCoordinator {
    Q_OBJECT
public:
    enum class PracticeProgress { generating, needsQuestion, answered, unavailable };

    using ProgressHandler = std::function<void(const AIProgress&)>;
    // The explain configuration and its key; throws the configuration's or the key's error.
    using SettingsOperation = std::function<QCoro::Task<std::pair<AIConfiguration, QString>>()>;
    using GenerateOperation = std::function<QCoro::Task<AIResponse>(AIConfiguration configuration, QString key,
        QString ocrText, std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress,
        CancellationToken token)>;
    // On-device text recognition; the lines joined by line feeds.
    using RecognizeOperation = std::function<QCoro::Task<QString>(QImage image)>;
    using SaveOperation = std::function<QCoro::Task<>(std::shared_ptr<ConversationStore> store, AIConversation)>;

    static inline const QString kHistoryEnabledKey = QStringLiteral("ai.history.enabled");
    static inline const QString kFirstHistoryTipShownKey = QStringLiteral(
        "vantorel.onboarding.firstHistoryTipShown.v1");
    static constexpr int kDraftSaveDelayMs = 300;
    static constexpr double kStreamingSaveIntervalSeconds = 1;
    static constexpr int kTickIntervalMs = 1000;
    static constexpr int kTitleCharacters = 48;
    static constexpr double kPointSizeAspectTolerance = 0.02;
    // A card being streamed into is drawn at most once per this interval.
    static constexpr qint64 kCardRenderIntervalMs = 40;

    struct Services {
        SettingsOperation settings;
        GenerateOperation generate;
        RecognizeOperation recognize;
        SaveOperation save;
    };

    // `panel` is driven by this coordinator for its whole life (it is not owned). Without a
    // store nothing is saved or listed and `storageError` stays on the status line.
    ConversationCoordinator(std::shared_ptr<ConversationStore> store, AIConversationPanel* panel,
        std::optional<QString> storageError, UserDefaults& defaults, bool pruneOnInitialization, Services services,
        QObject* parent = nullptr);
    ~ConversationCoordinator() override;

    // The standard services: explain settings from `settingsStore`, AIClient::shared(),
    // recognition with `recognizer`, and ConversationStore::save on the store's thread.
    static SettingsOperation defaultSettings(AISettingsStore* settingsStore);
    static GenerateOperation defaultGenerate();
    static RecognizeOperation defaultRecognize(std::shared_ptr<TextRecognitionEngine> recognizer);
    static SaveOperation defaultSave();

    // ---- Explanation and panel presence ------------------------------------------------
    // A new conversation from a capture; the answer starts and the panel shows beside `anchor`.
    void explain(const QImage& image, std::optional<CaptureCore::Size> pointSize, bool practice,
        const std::optional<CaptureCore::Rect>& anchor);
    // Lets go of what the panel shows: stops the answer, keeps the draft, saves, dismisses.
    void resetCurrentConversation();
    // Keeps the panel snapped beside `window` (the pin an explanation came from) while both are
    // visible; none ends the pairing. The window is remembered for reopenPanel().
    void pairWithSourceWindow(QWidget* window);
    void reopenPanel(const std::optional<CaptureCore::Rect>& anchor);
    void endPractice();
    void closePanel();
    bool hasVisibleWindow() const;
    void restoreWindowLevels();
    void screenParametersChanged();

    // ---- Generation ----------------------------------------------------------------------
    void requestAnswer();
    void sendFollowUp(const QString& text);
    void stopGenerating();
    void retryAnswer();
    void continueAnswer();
    void render();
    std::optional<QString> statusText() const;
    bool isCurrentRequest(const QUuid& requestID, const QUuid& conversationID) const;

    // ---- Saving --------------------------------------------------------------------------
    void scheduleSave(bool offerHistoryTip = false);
    void enqueueStoreJob(StoreJobQueue::Job job);
    // Stores a reading card's desktop state once `after` (the save of its conversation) has
    // finished; a state out of range is clamped, not refused.
    void enqueuePinStateSave(const ConversationPinState& state, std::optional<QFuture<void>> after);
    void updateDraft(const QString& text);
    void captureComposerDraft();
    // Stores the typed drafts of every open conversation: the owner's and each history
    // window's (asked of the owner; a history window hands it on).
    void commitDrafts();
    void applyHistorySaving(bool enabled);
    QSet<QUuid> protectedConversationIDs() const;
    void reloadPanelHistory();
    // One page of the history list for the status menu and the history browser, read once the
    // saves, deletions and clearings queued before it have run; throws when history cannot be
    // read. Asked of the owner.
    static QCoro::Task<QList<ConversationSummary>> historyPage(
        QPointer<ConversationCoordinator> owner, QString query, int limit, int offset);
    void keepConversation(const QUuid& id, bool kept);
    void deleteConversation(const QUuid& id);
    void clearOtherHistory();
    bool isHistorySavingEnabled() const;

    // ---- Reading cards and history windows (ConversationCoordinatorCards.cpp) ---------------
    // The panel's pin action: opens (or brings forward) the card of this conversation.
    void pinAnswer(const ConversationMessage& message);
    // Opens the card of this coordinator's conversation beside `anchor` (else on the panel's
    // spot), or at a saved frame and reading position; brings an open one forward. Throws
    // AIError when the card cannot be built.
    AnswerPinWindow* openReadingCard(const std::optional<CaptureCore::Rect>& anchor, std::optional<int> level,
        const std::optional<ConversationPinState>& pinState);
    // Before a new explanation replaces the conversation: one that has a card goes on in a
    // history window of its own, so an answer still streaming into the card keeps streaming.
    void handOverPinnedConversation();
    // The coordinator that holds (or loads) `conversationID`: this one, else a history window.
    ConversationCoordinator* coordinatorFor(const QUuid& conversationID);
    ConversationCoordinator* makeHistoryCoordinator(const QUuid& conversationID);
    ConversationCoordinator* owner();
    const ConversationCoordinator* owner() const;
    bool isHistoryCoordinator() const { return !m_historyOwner.isNull(); }
    AnswerPinWindow* readingCard(const QUuid& conversationID) const;
    QList<QUuid> readingCardIDs() const { return m_readingCards.conversationIDs(); }
    QList<QUuid> historyWindowIDs() const;
    ConversationCoordinator* historyWindow(const QUuid& conversationID) const;
    // The source screenshot preview of a card, once it has been shown.
    SourceImagePreviewController* sourcePreview(const QUuid& conversationID) const;
    ReadingCardStateSaver* cardStates() const { return m_cardStates; }
    // Closes every card; outside quitting their stored states go too.
    void closeReadingCards();
    // Deletes one stored conversation (or all with none) after closing every window that shows
    // it and waiting for those windows' last saves; the returned future ends with the deletion.
    QFuture<void> deleteConversations(const std::optional<QUuid>& id);
    // Returns the window level to show an opened conversation at; none cancels the opening.
    using LevelProvider = std::function<std::optional<int>()>;
    // Takes the description of the failure to open a stored conversation.
    using OpenFailureHandler = std::function<void(const QString& description)>;
    // Shows a stored conversation again as a reading card: brings its card forward when it has
    // one, else loads it through the store queue into this coordinator's owner (when that is
    // free) or into a new history window. Without `onFailure` a failure goes to the status line.
    void openConversation(const QUuid& id, const std::optional<CaptureCore::Rect>& anchor = std::nullopt,
        std::optional<int> level = std::nullopt, LevelProvider levelProvider = {}, OpenFailureHandler onFailure = {});
    // Reopens the cards stored at the last quit, once per launch.
    QCoro::Task<> restoreDesktopCards();
    // Before quitting: every card's state, every draft and conversation written; returns when
    // all saving is done.
    QCoro::Task<> saveDesktopState();
    bool isPreparingForTermination() const { return m_preparingForTermination; }
    // The quit or relaunch that saveDesktopState() prepared for did not happen: cards are saved,
    // and removed when closed, as before.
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

    // ---- Quitting --------------------------------------------------------------------------
    // Whether a conversation, a card or a store job is still to be written.
    bool hasPendingWork() const;
    // Takes the typed draft, saves (the owner also every card's state), and resumes once the
    // store queue is idle; the owner then flushes each history window in turn.
    QCoro::Task<> flushPendingState();
    // After this every entry point and every late result does nothing.
    void invalidate();

    // ---- State -----------------------------------------------------------------------------
    AIConversationPanel* panel() const { return m_panel; }
    const std::shared_ptr<ConversationStore>& store() const { return m_queue.store(); }
    const std::optional<AIConversation>& conversation() const { return m_conversation; }
    bool isGenerating() const { return m_isGenerating; }
    const QUuid& requestID() const { return m_requestID; }
    const std::optional<QString>& status() const { return m_status; }
    const std::optional<QString>& inputNotice() const { return m_inputNotice; }
    const std::optional<QString>& storageError() const { return m_storageError; }
    const std::optional<QUuid>& practiceConversationID() const { return m_practiceConversationID; }
    bool hasRequestTask() const { return m_requestTask.has_value(); }
    bool hasTimerTask() const { return m_timerTask.has_value(); }
    QWidget* sourceWindow() const { return m_sourceWindow.data(); }
    PairedWindowSnapController* sourcePairing() const { return m_sourcePairing.get(); }
    // The last store job's link, absent while the queue is idle.
    std::optional<QFuture<void>> saveTask() const { return m_queue.lastLink(); }
    quint64 saveRevision() const { return m_queue.revision(); }
    const StoreJobQueue& storeQueue() const { return m_queue; }

    std::function<void(PracticeProgress)> onPracticeProgress;
    std::function<void(ProductUsageReporter::Counter)> onUsage;
    // Ends the capture session that holds the explained capture.
    std::function<void()> onDetachSource;
    // An answer failed because the user must sign in first (signed out, or the session was
    // refused): the owner leads the user to sign in, as a capture's Translate does.
    std::function<void()> onSignInRequired;
    // A conversation (by id) was pinned to the desktop as a reading card.
    std::function<void(const QUuid&)> onPinSucceeded;

    // Whether `pointSize` agrees with the pixel aspect of an image of `pixelSize`.
    static bool pointSizeMatches(const CaptureCore::Size& pointSize, const QSize& pixelSize);
    // The first line of a recognised text, cut to kTitleCharacters; nothing when it has none.
    static std::optional<QString> titleFromRecognizedText(const QString& text);

private:
    struct RequestContext;
    static QCoro::Task<> runRequest(QPointer<ConversationCoordinator> coordinator, QUuid conversationID,
        QUuid requestID, ProductUsageReporter::Counter counter, CancellationToken token);
    static QCoro::Task<> runTicker(QPointer<ConversationCoordinator> coordinator, QUuid conversationID, QUuid requestID,
        std::shared_ptr<RequestPhaseLabel> phase, double startedAt, CancellationToken token);
    static QCoro::Task<> runDraftSave(QPointer<ConversationCoordinator> coordinator, CancellationToken token);
    static QCoro::Task<> runHistoryReload(
        QPointer<ConversationCoordinator> coordinator, QUuid revision, QUuid navigationID);
    void handleStreamEvent(const AIProgress& event, const QUuid& conversationID, const QUuid& requestID,
        const std::shared_ptr<RequestPhaseLabel>& phase);
    void failRequest(const QUuid& conversationID, const QUuid& requestID, const std::exception_ptr& error);
    void completeRequest(const AIResponse& response, ProductUsageReporter::Counter counter);
    void finishGeneration(bool offerHistoryTip);
    void wirePanel();
    void wireCardState();
    // The card content of this conversation, with the panel's viewport and reading place.
    PinnedConversationContent cardContent() const;
    void updateReadingCard();
    // Takes a history window out of the table; it goes once the running call has returned.
    void releaseHistoryWindow(const QUuid& conversationID, const ConversationCoordinator* only = nullptr);
    // Empties every window of a conversation about to be deleted; the save its holder still
    // runs, if any.
    std::optional<QFuture<void>> closeConversationForDeletion(const QUuid& conversationID);
    // Queues a card's state on this (the owner's) store-job queue.
    void writeCardState(ConversationPinState state);
    static QCoro::Task<> retire(QPointer<ConversationCoordinator> window, QPointer<ConversationCoordinator> owner);
    // The coordinator that holds `conversationID` now, starting from the one that began a
    // request for it (which it stays when nobody holds it).
    static QPointer<ConversationCoordinator> holderOf(
        const QPointer<ConversationCoordinator>& origin, const QUuid& conversationID);
    struct OpenRequest {
        QPointer<ConversationCoordinator> requester;
        QPointer<ConversationCoordinator> target;
        QPointer<ConversationCoordinator> owner;
        QUuid id;
        QUuid navigation;
        LevelProvider levelProvider;
        std::optional<CaptureCore::Rect> anchor;
        std::optional<CaptureCore::Rect> fallbackAnchor;
        OpenFailureHandler onFailure;
    };
    static QCoro::Task<> runOpen(OpenRequest request);
    static void failOpen(const OpenRequest& request, const QString& description);
    void reportOpenFailure(const OpenFailureHandler& onFailure, const QString& description);
    static QCoro::Task<> flushWindow(QPointer<ConversationCoordinator> window);
    static QCoro::Task<> runDeletion(QList<QFuture<void>> closedSaves, std::shared_ptr<ConversationStore> store,
        std::optional<QUuid> id, std::shared_ptr<QPromise<void>> done);
    void showStorageFailure(const QString& description);
    void storeJobSucceeded();
    void endSourcePairing();
    // Hides and drops the source screenshot preview of a card.
    void dropSourcePreview(const QUuid& conversationID);
    // Removes every stored card state, after the pending saves (on the owning coordinator).
    void forgetCardStatesAfterSaves();

    AIConversationPanel* const m_panel;
    UserDefaults& m_defaults;
    const Services m_services;
    StoreJobQueue m_queue;

    std::optional<AIConversation> m_conversation;
    bool m_isGenerating = false;
    std::optional<QUuid> m_practiceConversationID;
    QUuid m_requestID = QUuid::createUuid();
    QUuid m_navigationID = QUuid::createUuid();
    std::optional<CancellationToken> m_requestTask;
    std::optional<CancellationToken> m_timerTask;
    std::optional<CancellationToken> m_draftTask;
    std::optional<QString> m_status;
    std::optional<QString> m_inputNotice;
    std::optional<QString> m_storageError;
    // Whether m_storageError came from a failed store job (a later success clears it), not
    // from the store being unavailable.
    bool m_storageErrorFromJob = false;
    double m_lastCheckpoint = -1e300;
    bool m_invalidated = false;

    // Reading cards and history windows (kept on the owner).
    std::unique_ptr<AIConversationPanel> m_ownedPanel;
    QPointer<ConversationCoordinator> m_historyOwner;
    std::map<QUuid, QPointer<ConversationCoordinator>> m_historyWindows;
    ReadingCardTable m_readingCards;
    // Built when a card's source button is first used: the screenshot is decoded then.
    std::map<QUuid, std::unique_ptr<SourceImagePreviewController>> m_sourcePreviews;
    ReadingCardStateSaver* m_cardStates = nullptr;
    std::optional<QUuid> m_loadingConversationID;
    QUuid m_desktopRestoreID = QUuid::createUuid();
    QSet<QUuid> m_excludedDesktopRestoreIDs;
    bool m_hasRestoredDesktopCards = false;
    qint64 m_lastCardRenderMs = 0;
    bool m_cardRenderPending = false;
    bool m_preparingForTermination = false;
    QPointer<QWidget> m_sourceWindow;
    std::unique_ptr<PairedWindowSnapController> m_sourcePairing;
};
