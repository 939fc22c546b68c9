#pragma once

#include <functional>
#include <optional>
#include <variant>

#include <QSizeF>

#include "capture-core/Geometry.h"
#include "conversation-store/ConversationPinState.h"
#include "conversations/cards/PinnedConversationContent.h"
#include "conversations/cards/ReadingPosition.h"
#include "conversations/panel/ConversationPanelState.h"
#include "conversations/panel/ConversationView.h"
#include "pins/PinWindow.h"

class ActionButton;
class PinResizeOverlay;
class QAbstractButton;
class AnswerPinTextView;
class ConversationComposer;
class ConversationIconButton;
class ConversationMaterialView;
class QFrame;
class QLabel;

// A conversation pinned to the desktop (a reading card): a pin window (level 3, frameless, on
// every desktop) showing the rendered conversation as read-only, scrollable text, with a
// follow-up composer, a send or stop button, retry or continue, a status line and a button
// for the source screenshot. The conversation desk builds it hidden, places and shows it; the
// run it shows feeds it states (as a ConversationView) and takes the user's actions through
// the on… callbacks.
//
// The reader's place (first visible character and line offset) survives every re-wrap, resize
// and streamed update; the frame and that place are the card's desktop state.
//
// Files: AnswerPinWindow.cpp (construction, keys, mouse, copy and export),
// AnswerPinWindowLayout.cpp (layout, updates, desktop state), AnswerPinWindowControls.cpp
// (the follow-up controls).
class AnswerPinWindow : public PinWindow, public ConversationView {
    Q_OBJECT
public:
    // Sizes and gaps, in points.
    static constexpr double kHorizontalInsetPoints = 16;
    static constexpr double kHeaderHeightPoints = 30;
    static constexpr double kChromeWidthPoints = 32;
    static constexpr double kChromeHeightPoints = 44;
    static constexpr double kMaximumOpeningHeightPoints = 560;
    static constexpr double kAnchorOffsetPoints = 24;
    static constexpr double kScreenInsetPoints = 8;
    static constexpr double kMinimumReadingWidthPoints = 200;
    static constexpr double kMinimumReadingHeightPoints = 64;
    static constexpr double kFallbackScreenWidthPoints = 1200;
    static constexpr double kFallbackScreenHeightPoints = 800;
    static constexpr double kFooterGapPoints = 8;
    static constexpr double kStatusGapPoints = 6;
    static constexpr double kRetryHeightPoints = 24;
    static constexpr double kMinimumInputHeightPoints = 32;
    static constexpr double kMaximumInputHeightPoints = 86;
    static constexpr double kMaximumStatusHeightPoints = 34;
    static constexpr double kHeaderButtonPoints = 28;
    static constexpr double kSendButtonPoints = 26;
    // A reader this close to the end follows a streamed answer.
    static constexpr double kFollowStreamDistancePoints = 24;
    static constexpr double kStatusFontPixels = 11;
    static constexpr double kComposerFontPixels = 13;

    // Builds the hidden card. `anchorFrame` in global points (y up); the card's top edge is
    // level with it, 24 points right of its left edge. Throws UserFacingError when it cannot be built.
    AnswerPinWindow(const PinnedConversationContent& content, const QString& answerText, bool isConversationSnapshot,
        const CaptureCore::Rect& anchorFrame);
    ~AnswerPinWindow() override;

    // ---- What the desk calls ----------------------------------------------------------
    // Applies a new state and content (each streamed change included), keeping the reader's
    // place, and following the stream when the reader was at the end.
    void update(const ConversationPanelState& state, const PinnedConversationContent& content);

    // ---- ConversationView: the run it shows ----------------------------------------------
    // Each drawing lays the whole transcript out again: while an answer streams, the card is
    // drawn at most once per kStreamRenderIntervalMs, and the end of the answer at once.
    static constexpr qint64 kStreamRenderIntervalMs = 40;
    void showConversation(const ConversationPanelState& state) override;
    // The card is where its conversation is typed: its composer's text.
    std::optional<QString> typedDraft() const override;
    bool canShowHistoryTip() const override { return false; }
    // Lays everything out for the current frame, then scrolls to `position` (the current place
    // when none is given).
    void relayout(const std::optional<ReadingPosition>& position = std::nullopt);
    // The frame without the footer (top edge kept) and the reading place.
    ConversationPinState desktopState(const QUuid& conversationID) const;
    // Takes a saved frame and place, with the footer closed; an invalid state changes nothing.
    void restoreDesktopState(const ConversationPinState& state);
    void setSourceVisible(bool visible);
    void setSourceButtonVisible(bool visible);

    std::function<void(const QString&)> onSend;
    std::function<void()> onStop;
    std::function<void()> onRetry;
    std::function<void()> onContinue;
    std::function<void(const QString&)> onDraftChanged;
    std::function<void()> onToggleSource;
    std::function<void()> onDesktopStateChanged;

    // ---- State -------------------------------------------------------------------------
    const QString& answerText() const { return m_answerText; }
    const PinnedConversationContent& pinnedContent() const { return m_pinnedContent; }
    const ConversationPanelState& state() const { return m_state; }
    bool isConversationSnapshot() const { return m_isConversationSnapshot; }
    bool isComposerVisible() const { return m_isComposerVisible; }
    bool isSourceVisible() const { return m_isSourceVisible; }
    bool showsRetry() const { return m_showsRetry; }
    double footerHeight() const { return m_footerHeight; }
    double collapsedHeight() const { return m_collapsedHeight; }
    double inputHeight() const { return m_inputHeight; }
    double statusHeight() const { return m_statusHeight; }
    QSizeF readingMinimumSize() const { return m_readingMinimumSize; }
    ReadingPosition readingPosition() const;

    AnswerPinTextView* answerView() const { return m_answerView; }
    ConversationComposer* composerView() const { return m_composerView; }
    ConversationIconButton* followUpButton() const { return m_followUpButton; }
    ConversationIconButton* sourceButton() const { return m_sourceButton; }
    ConversationIconButton* sendButton() const { return m_sendButton; }
    // The resize chrome's close button.
    QAbstractButton* closeButton() const;
    PinResizeOverlay* chrome() const { return m_resizeOverlay; }
    ActionButton* retryButton() const { return m_retryButton; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QFrame* composerWell() const { return m_composerWell; }

    // ---- The controls' actions ---------------------------------------------------------
    void toggleComposer();
    void submitFollowUp();
    void retryOrContinue();
    // Esc: keeps an input method's composition, else deselects, else hides the composer.
    void handleEscape();

    // ---- Pin behaviour -------------------------------------------------------------------
    bool canProcessImage() const override { return false; }
    bool closesOnDoubleClick() const override { return false; }
    bool closesOnEscape() const override { return false; }
    QString copyMenuTitle() const override;
    QString saveFileBaseName() const override;
    QImage exportImage() const override;
    void copyContents(QClipboard* clipboard) const override;
    // A selection is copied as text, at once.
    bool copiesPicture() const override { return !hasSelection(); }
    void copyToGeneralPasteboard() override;
    void presentSavePanel() override;

    // The card's own keys before the pin's; true when handled.
    bool handleKey(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void installControls();
    void updateControls();
    void updateFooterLayout();
    void composerTextChanged();
    void readingPositionDidChange();
    void replaceText(const AttributedText& text);
    void setOwnFrame(const QRect& geometry);
    void layoutChrome();
    bool hasSelection() const;
    void collapseSelection();
    const ConversationMessage* lastAnswer() const;
    // Export of a long conversation: drawn on a worker first, then copied or saved.
    static QCoro::Task<> prepareExport(QPointer<AnswerPinWindow> card, bool save);

    QString m_answerText;
    PinnedConversationContent m_pinnedContent;
    const bool m_isConversationSnapshot;
    ConversationPanelState m_state;
    bool m_hasRenderedConversation = false;
    bool m_isUpdatingDraft = false;
    bool m_isComposerVisible = false;
    bool m_showsRetry = false;
    bool m_isSourceVisible = false;
    bool m_hasInstalledContent = false;
    bool m_isAdjustingFrame = false;
    bool m_isRestoringDesktopState = false;
    bool m_isScrollingItself = false;
    double m_collapsedHeight = 0;
    QSizeF m_readingMinimumSize;
    double m_footerHeight = 0;
    double m_inputHeight = kMinimumInputHeightPoints;
    double m_statusHeight = 0;
    qint64 m_lastStreamRenderMs = 0;
    bool m_streamRenderPending = false;
    ConversationPanelState m_pendingState;
    // A picture drawn ahead for the next copy or save (or the error drawing it gave).
    mutable std::optional<std::variant<QImage, QString>> m_preparedExport;

    ConversationMaterialView* m_materialView = nullptr;
    AnswerPinTextView* m_answerView = nullptr;
    ConversationComposer* m_composerView = nullptr;
    QFrame* m_composerWell = nullptr;
    QLabel* m_statusLabel = nullptr;
    ConversationIconButton* m_followUpButton = nullptr;
    ConversationIconButton* m_sourceButton = nullptr;
    ConversationIconButton* m_sendButton = nullptr;
    PinResizeOverlay* m_resizeOverlay = nullptr;
    ActionButton* m_retryButton = nullptr;
};
