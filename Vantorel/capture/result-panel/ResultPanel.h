#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "ai/AIConfiguration.h"
#include "capture-core/Geometry.h"
#include "shell/ResultLanguage.h"
#include "widgets/ContentSizedPanel.h"

class ConversationIconButton;
struct TranslationQuestionWaiter;
class ConversationMaterialView;
class PanelSelectableTextView;
class ResultTextLayout;
class QScrollArea;

// The small dark floating panel showing the text of an OCR or translation run (or an error)
// beside the capture selection or a pin, with a status line, a copy and a close button, and
// an in-panel question for the translation target. Sizes itself to its text within the
// screen. All rectangles in its interface are model rectangles (global points, y up).
class ResultPanel : public ContentSizedPanel {
    Q_OBJECT
public:
    static constexpr qreal kWidthPoints = 416;
    static constexpr qreal kMinimumHeightPoints = 96;
    static constexpr qreal kDefaultHeightLimitPoints = 560;
    static constexpr qreal kPickerRowHeightPoints = 42;
    static constexpr int kCopyFeedbackMs = 1200;

    explicit ResultPanel(std::function<void()> onClose, QWidget* parent = nullptr);
    ~ResultPanel() override;

    // Places and shows the panel the first time; later only re-lays it out and orders it front.
    void present(const CaptureCore::Rect& source, const CaptureCore::Rect& screen, const CaptureCore::Rect& toolbar);
    void prepareForNewResult();
    void update(const QString& text, const QString& status, bool copyable);
    // Only the status line (its text and tool tip); the text is left alone.
    void setStatusLine(const QString& status);
    // The panel's title (also its text view's accessible name) and the copy button's label
    // for the kind of result it shows.
    void setPresentation(const QString& title, const QString& resultName, const QString& copyLabel);
    // The configuration whose language is the translation target, asking the user when the
    // direction cannot be chosen. `target` decides the direction for the text (it throws the
    // choice-required error with the detected source base code).
    QCoro::Task<AIConfiguration> resolveTranslationConfiguration(AIConfiguration configuration, QString text);
    // Shows the in-panel question; the chosen language, or throws CancellationError.
    QCoro::Task<ResultLanguage> chooseTranslationLanguage(std::optional<QString> excluding);
    void cancelTranslationChoice();
    void copyResult();
    void layoutPanel();
    // Orders the panel out (a pending question is cancelled first).
    void orderOut();
    void orderFront();

    // The translation direction used by resolveTranslationConfiguration: the target language,
    // or that the user must choose (with the detected source language's base code, if any).
    // The AI request flow's direction unless replaced (tests).
    struct TranslationChoiceNeeded {
        std::optional<QString> sourceLanguage;
    };
    using TranslationTarget = std::variant<ResultLanguage, TranslationChoiceNeeded>;
    using TranslationTargetFunction =
        std::function<TranslationTarget(const QString& text, const QStringList& preferredLanguages)>;
    static TranslationTargetFunction& translationTarget();

    PanelSelectableTextView* textView() const { return m_textView; }
    QLabel* statusLabel() const { return m_statusLabel; }
    ConversationIconButton* copyButton() const { return m_copyButton; }
    ConversationIconButton* closeButton() const { return m_closeButton; }
    QComboBox* translationPicker() const { return m_translationPicker; }
    QPushButton* translationButton() const { return m_translationButton; }
    const QList<ResultLanguage>& translationChoices() const { return m_translationChoices; }
    const QString& copyText() const { return m_copyText; }
    bool hasPositioned() const { return m_hasPositioned; }
    bool hasUserMoved() const { return m_hasUserMoved; }
    bool isQuestionPending() const { return m_pendingQuestion.has_value(); }
    std::optional<qreal> presentationHeightLimit() const { return m_presentationHeightLimit; }
    void clearInitialPlacement();
    bool practiceInteractionLocked = false;

    // The panel's frame in model coordinates.
    CaptureCore::Rect modelFrame() const;

protected:
    void cancelOperation() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Placement {
        CaptureCore::Rect source;
        CaptureCore::Rect toolbar;
    };
    struct Question {
        QUuid id;
        // Resumed exactly once: with the language, or with nothing for a cancellation.
        std::shared_ptr<TranslationQuestionWaiter> waiter;
    };

    void translationSelectionChanged();
    void confirmTranslationLanguage();
    void showTranslationChoices(const std::optional<QString>& excluding, const Question& question);
    // Ends the pending question, if any: hides the row and hands the answer to its waiter.
    void finishQuestion(std::optional<ResultLanguage> language);
    void restoreCopyButton(const QUuid& feedbackID);
    CaptureCore::Rect visibleArea() const;
    void setModelFrame(const CaptureCore::Rect& frame);
    qreal textHeight(qreal width, bool withExclusion) const;
    bool handleKey(QKeyEvent* event);
    // Takes over another window's keyboard grab while the panel is key, and hands it back
    // when the panel goes.
    void borrowKeyboard();
    void returnKeyboard();

    std::function<void()> m_onClose;
    ConversationMaterialView* m_material = nullptr;
    PanelSelectableTextView* m_textView = nullptr;
    ResultTextLayout* m_textLayout = nullptr;  // owned by the text view's document
    QLabel* m_statusLabel = nullptr;
    ConversationIconButton* m_copyButton = nullptr;
    ConversationIconButton* m_closeButton = nullptr;
    QComboBox* m_translationPicker = nullptr;
    QPushButton* m_translationButton = nullptr;
    QString m_copyText;
    bool m_hasPositioned = false;
    bool m_beginsNewResult = true;
    std::optional<CaptureCore::Rect> m_presentationScreen;
    std::optional<qreal> m_presentationHeightLimit;
    std::optional<Placement> m_initialPlacement;
    std::optional<CaptureCore::Rect> m_lastManagedFrame;
    bool m_hasUserMoved = false;
    QUuid m_copyFeedbackID = QUuid::createUuid();
    QList<ResultLanguage> m_translationChoices;
    std::optional<Question> m_pendingQuestion;
    bool m_laying = false;
    // The key that the last accepted shortcut override acted on, and its time.
    std::optional<int> m_claimedKey;
    quint64 m_claimedKeyTimestamp = 0;
    QPointer<QWidget> m_keyboardLender;
};
