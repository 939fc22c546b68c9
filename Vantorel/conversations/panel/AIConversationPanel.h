#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include "capture-core/Geometry.h"
#include "conversation-store/ConversationMessage.h"
#include "conversation-store/ConversationSummary.h"
#include "conversation-view/ConversationTextView.h"
#include "conversations/panel/ConversationPanelState.h"
#include "conversations/panel/ConversationView.h"
#include "shell/ShortcutBinding.h"
#include "widgets/ContentSizedPanel.h"

class ActionButton;
class ConversationComposer;
class ConversationHistoryPopover;
class ConversationIconButton;
class ConversationMaterialView;
class ConversationTranscript;
class QLabel;
class QScrollArea;
class QTextEdit;
class QWidget;

// The floating panel in which one AI conversation is read and continued: the transcript
// (questions, and Markdown answers with their formulas), a status line, a retry row and the composer well, with
// history and close buttons in the top corner and copy and pin beside the composer. It is
// passive: the run it shows renders states into it (as a ConversationView, through apply()),
// its coordinator decides when it shows, and every user action leaves through one of the on…
// closures. Rectangles in its interface are
// model rectangles (global points, y up).
//
// Files: AIConversationPanel.cpp (construction, layout, placement, composer state),
// AIConversationPanelRendering.cpp (apply, actions and keys), AIConversationPanelHistory.cpp
// (the history popover and its settings menu).
class AIConversationPanel : public ContentSizedPanel, public ConversationView {
    Q_OBJECT
public:
    static constexpr qreal kWidthPoints = 416;
    static constexpr qreal kInitialHeightPoints = 112;
    // Renders of a streaming answer are coalesced to at most one per this interval.
    static constexpr int kRenderIntervalMs = 40;
    static constexpr int kCopyFeedbackMs = 1400;
    // A reader this close to the end keeps following a streaming answer.
    static constexpr qreal kFollowEndSlackPoints = 24;

    explicit AIConversationPanel(QWidget* parent = nullptr);
    ~AIConversationPanel() override;

    // ---- Closures (each set by the coordinator, holding it weakly) --------------------------
    std::function<void(const QString&)> onSend;
    std::function<void()> onStop;
    std::function<void()> onRetry;
    std::function<void()> onContinue;
    std::function<void(const QString&)> onDraftChanged;
    std::function<void()> onClosePanel;
    std::function<void()> onOpenHistory;
    std::function<void(const QUuid&)> onSelectConversation;
    std::function<void(const QUuid&)> onDeleteConversation;
    std::function<void(const QUuid&, bool)> onKeepConversation;
    std::function<void(const ConversationMessage&)> onPinAnswer;
    std::function<void(bool)> onHistorySavingChanged;
    std::function<void()> onClearOtherHistory;

    // ---- Coordinator side ------------------------------------------------------------------
    // Renders `state`. Applying a new conversation happens at once; a change of the same
    // conversation is rendered at most once per kRenderIntervalMs (flushRender() forces it).
    void apply(const ConversationPanelState& state);
    // Renders a coalesced state now, if one waits.
    void flushRender();
    bool hasPendingRender() const { return m_pendingRender; }
    void layoutPanel();
    // Lays out, places beside `anchor` (else centred the first time, else where it was) and
    // brings the panel forward with the keyboard.
    void show(const std::optional<CaptureCore::Rect>& anchor);
    void dismiss();
    void showHistory(const QList<ConversationSummary>& items);

    // ConversationView: the panel's run renders here; what is typed counts while it is shown.
    void showConversation(const ConversationPanelState& state) override { apply(state); }
    std::optional<QString> typedDraft() const override;
    bool canShowHistoryTip() const override { return isVisible(); }
    void questionAsked() override { setPracticeQuestion(std::nullopt); }
    void showHistorySaving(bool enabled) override { setHistorySavingEnabled(enabled); }

    bool historySavingEnabled() const { return m_historySavingEnabled; }
    void setHistorySavingEnabled(bool enabled);
    const QUuid& historyRevision() const { return m_historyRevision; }
    bool practiceInteractionLocked() const { return m_practiceInteractionLocked; }
    void setPracticeInteractionLocked(bool locked);
    const std::optional<QString>& practiceQuestion() const { return m_practiceQuestion; }
    void setPracticeQuestion(const std::optional<QString>& question);

    ConversationComposer* composerView() const { return m_composer; }
    ConversationTextView* transcriptView() const { return m_transcriptView; }
    const ConversationPanelState& state() const { return m_state; }
    const std::optional<ConversationMessage>& latestAnswer() const { return m_latestAnswer; }
    bool isShowingRetry() const { return m_isShowingRetry; }
    bool hasPositioned() const { return m_hasPositioned; }
    ConversationHistoryPopover* historyPopover() const;
    const QList<ConversationSummary>& historyItems() const { return m_historyItems; }

    // ---- Actions (buttons and keys end here) -------------------------------------------------
    void sendOrStop();
    void submit();
    void retryOrContinue();
    void retry();
    void copyAnswer();
    void pinAnswer();
    void toggleHistory();
    void closePanel();
    void escape();
    void sendPracticeQuestion();
    void toggleHistorySaving();
    // After the user confirmed.
    void clearOtherHistoryConfirmed();
    void deleteConversationConfirmed(const QUuid& id);

    // Views, for tests and the pin snapshot.
    ConversationIconButton* historyButton() const { return m_historyButton; }
    ConversationIconButton* closeButton() const { return m_closeButton; }
    ConversationIconButton* copyButton() const { return m_copyButton; }
    ConversationIconButton* pinButton() const { return m_pinButton; }
    ConversationIconButton* sendButton() const { return m_sendButton; }
    ActionButton* retryButton() const { return m_retryButton; }
    ActionButton* suggestionButton() const { return m_suggestionButton; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* practiceHint() const { return m_practiceHint; }
    QScrollArea* transcriptScrollView() const { return m_transcriptScroll; }
    QWidget* composerWell() const { return m_composerWell; }

protected:
    void cancelOperation() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const ConversationPanelState& state);
    void updateComposerState();
    void composerTextChanged();
    void closeHistoryPopover();
    void restoreCopyButtonLater(QUuid token);
    // Takes the keyboard, borrowing it from a capture overlay that holds the grab.
    void takeKeyboard();
    void returnKeyboard();
    // Key equivalents; true when handled.
    bool handleKey(QKeyEvent* event);
    // The pin key the user bound (Ctrl+T unless rebound).
    static ShortcutBinding pinShortcut();

    bool m_historySavingEnabled = true;
    QUuid m_historyRevision = QUuid::createUuid();
    bool m_practiceInteractionLocked = false;
    std::optional<QString> m_practiceQuestion;

    ConversationMaterialView* m_material = nullptr;
    ConversationTextView* m_transcriptView = nullptr;
    QScrollArea* m_transcriptScroll = nullptr;
    std::unique_ptr<ConversationTranscript> m_transcript;
    ConversationComposer* m_composer = nullptr;
    QScrollArea* m_composerScroll = nullptr;
    QWidget* m_composerWell = nullptr;
    QLabel* m_practiceHint = nullptr;
    ActionButton* m_suggestionButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    ConversationIconButton* m_historyButton = nullptr;
    ConversationIconButton* m_closeButton = nullptr;
    ConversationIconButton* m_copyButton = nullptr;
    ConversationIconButton* m_pinButton = nullptr;
    ConversationIconButton* m_sendButton = nullptr;
    ActionButton* m_retryButton = nullptr;
    QPointer<ConversationHistoryPopover> m_historyPopover;

    ConversationPanelState m_state;
    std::optional<QUuid> m_renderedConversationID;
    bool m_hasRendered = false;
    bool m_hasPositioned = false;
    bool m_isUpdatingDraft = false;
    std::optional<ConversationMessage> m_latestAnswer;
    QUuid m_copyFeedbackID = QUuid::createUuid();
    bool m_isShowingRetry = false;
    QList<ConversationSummary> m_historyItems;
    QPointer<QWidget> m_keyboardLender;

    // Coalescing of renders while an answer streams.
    bool m_pendingRender = false;
    ConversationPanelState m_pendingState;
    QTimer m_renderTimer;
    qint64 m_lastRenderAtMs = 0;
};
