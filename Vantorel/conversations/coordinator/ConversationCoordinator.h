#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

#include "capture-core/Geometry.h"
#include "conversation-store/AIConversation.h"
#include "conversations/coordinator/ConversationRun.h"

class AIConversationPanel;
class ConversationDesk;
class PairedWindowSnapController;

// The conversation panel's coordinator: it turns an explain request into a new run shown in the
// panel, abandons and re-shows it, keeps the panel beside the window the explanation came from,
// and carries the onboarding tour's practice. The panel's controls reach its current run; its
// history controls reach the desk. A run pinned to the desktop goes on in its card when the
// next explanation comes: the coordinator only lets go of it.
class ConversationCoordinator : public QObject {
    Q_OBJECT
public:
    using PracticeProgress = ConversationRun::PracticeProgress;

    static constexpr double kPointSizeAspectTolerance = 0.02;

    // Built by `desk` for `panel`, which it drives for its whole life (it is not owned).
    ConversationCoordinator(ConversationDesk& desk, AIConversationPanel* panel);
    ~ConversationCoordinator() override;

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
    // Renders the current run into the panel, or an empty panel with the status line.
    void render();

    // The panel's run (none before the first explanation or opening); `run` shows in the panel
    // from now on.
    ConversationRun* run() const { return m_run.data(); }
    void takeRun(ConversationRun* run);
    // The panel lets go of `run` (it went on in its card, or it is gone).
    void releaseRun(const ConversationRun* run);
    // The panel's conversation was deleted: the capture that held it ends too.
    void conversationDeleted();
    // Whether the panel holds nothing: no conversation, none loading.
    bool isFree() const;
    const QUuid& navigationID() const { return m_navigationID; }
    void invalidate();

    AIConversationPanel* panel() const { return m_panel; }
    const std::optional<AIConversation>& conversation() const;
    bool isGenerating() const;
    std::optional<QString> statusText() const;
    std::optional<QUuid> practiceConversationID() const;
    QWidget* sourceWindow() const { return m_sourceWindow.data(); }
    PairedWindowSnapController* sourcePairing() const { return m_sourcePairing.get(); }

    std::function<void(PracticeProgress)> onPracticeProgress;
    // Ends the capture session that holds the explained capture.
    std::function<void()> onDetachSource;

    // Whether `pointSize` agrees with the pixel aspect of an image of `pixelSize`.
    static bool pointSizeMatches(const CaptureCore::Size& pointSize, const QSize& pixelSize);

private:
    void wirePanel();
    void endSourcePairing();
    // Makes a new run for `conversation` the panel's.
    ConversationRun* startRun(AIConversation conversation);

    ConversationDesk& m_desk;
    AIConversationPanel* const m_panel;
    QPointer<ConversationRun> m_run;
    QUuid m_navigationID = QUuid::createUuid();
    bool m_invalidated = false;
    QPointer<QWidget> m_sourceWindow;
    std::unique_ptr<PairedWindowSnapController> m_sourcePairing;
};
