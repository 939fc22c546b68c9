// The conversation side of the application: the history store opened off the main thread,
// the coordinator with its panel, the explanation hand-off of a capture session and of a pin,
// and the coordinator's part in quitting.
#include "app/AppDelegate.h"

#include <utility>

#include "capture/session/CaptureSession.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationHistoryService.h"
#include "conversations/panel/AIConversationPanel.h"
#include "onboarding/TourStep.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/PreferenceMigration.h"
#include "usage/ProductUsageReporter.h"

namespace {

TourPracticeProgress tourProgress(ConversationCoordinator::PracticeProgress progress)
{
    switch (progress) {
    case ConversationCoordinator::PracticeProgress::generating:
        return TourPracticeProgress::generating;
    case ConversationCoordinator::PracticeProgress::needsQuestion:
        return TourPracticeProgress::needsQuestion;
    case ConversationCoordinator::PracticeProgress::answered:
        return TourPracticeProgress::answered;
    case ConversationCoordinator::PracticeProgress::unavailable:
        break;
    }
    return TourPracticeProgress::unavailable;
}

// Runs `first` (when set), then `second`: each save is awaited before the next starts.
QCoro::Task<> saveInTurn(std::function<QCoro::Task<>()> first, std::function<QCoro::Task<>()> second)
{
    if (first) {
        QCoro::Task<> saving = first();
        co_await saving;
    }
    QCoro::Task<> flushing = second();
    co_await flushing;
}

// A coroutine of its own, not a capturing lambda: the wait may outlive the closure. Every
// reading card's frame and reading place, every draft and conversation are written.
QCoro::Task<> flushConversations(QPointer<AppDelegate> delegate)
{
    if (!delegate || !delegate->conversations())
        co_return;
    auto saving = delegate->conversations()->saveDesktopState();
    co_await saving;
}

// The cards kept at the last quit come back, unless quitting has begun meanwhile.
QCoro::Task<> restoreCards(QPointer<ConversationDesk> desk)
{
    if (!desk || desk->isPreparingForTermination())
        co_return;
    auto restoring = desk->restoreDesktopCards();
    co_await restoring;
}

}  // namespace

void AppDelegate::buildConversations()
{
    if (m_conversationsRequested || m_conversations)
        return;
    m_conversationsRequested = true;
    openConversations(QPointer<AppDelegate>(this));
}

QCoro::Task<> AppDelegate::openConversations(QPointer<AppDelegate> delegate)
{
    const QString directory = delegate->m_conversationDirectory;
    std::shared_ptr<ConversationStore> store;
    std::optional<QString> storageError;
    // A large or damaged history is opened and repaired on the store's thread; until the
    // coordinator exists an explanation is answered in the capture's own result panel.
    try {
        auto opening = ConversationStore::open(directory);
        store = co_await opening;
        // A damaged history set aside at opening is told once, on the conversations' status line.
        storageError = store->takeRecoveryNotice();
    } catch (...) {
        storageError = localizedText(
            QStringLiteral("本地历史暂不可用：%@"), {StoreJobQueue::describe(std::current_exception())});
    }
    if (!delegate || delegate->terminating() || delegate->m_conversations)
        co_return;
    ConversationServices services;
    services.settings = ConversationServices::defaultSettings(delegate->m_aiSettings);
    services.generate = ConversationServices::defaultGenerate();
    services.recognize = ConversationServices::defaultRecognize(delegate->m_platform.textRecognition);
    services.save = ConversationServices::defaultSave();
    delegate->m_conversationPanel = std::make_unique<AIConversationPanel>();
    delegate->m_conversations = std::make_unique<ConversationDesk>(
        store, delegate->m_conversationPanel.get(), storageError, delegate->m_defaults, true, std::move(services));

    ConversationDesk* desk = delegate->m_conversations.get();
    // The history lists ask the desk from now on: one path for every read and deletion.
    if (delegate->m_historyService)
        delegate->m_historyService->attach(desk);
    desk->onUsage = [delegate](ProductUsageReporter::Counter counter) {
        if (const QPointer<AppDelegate> d = delegate)
            d->m_usageReporter->record(counter);
    };
    // Pinning the answer to the capture's explanation ends that capture.
    desk->onPinSucceeded = [delegate](const QUuid& id) {
        const QPointer<AppDelegate> d = delegate;
        if (!d || !d->m_conversations || !d->capture().session() || !d->capture().session()->hasExplanation())
            return;
        const std::optional<AIConversation>& current = d->m_conversations->coordinator().conversation();
        if (current && current->id == id)
            d->capture().endSession();
    };
    desk->coordinator().onPracticeProgress = [delegate](ConversationCoordinator::PracticeProgress progress) {
        if (const QPointer<AppDelegate> d = delegate)
            d->onboarding().tourSteps().handlePracticeProgress(tourProgress(progress), d->m_conversationPanel.get());
    };
    desk->coordinator().onDetachSource = [delegate] {
        if (const QPointer<AppDelegate> d = delegate; d && d->capture().session())
            d->capture().endSession();
    };
    desk->onSignInRequired = [delegate] {
        if (delegate)
            delegate->showSignInWindow();
    };
    // Quitting waits (bounded) for the conversation and every queued store job, after any
    // state that was registered before the store opened.
    const std::optional<ConversationState> earlier = delegate->lifecycle().conversationState();
    delegate->setConversationState(ConversationState {
        [delegate, earlier] {
            const QPointer<AppDelegate> d = delegate;
            if (earlier && earlier->hasPendingWork && earlier->hasPendingWork())
                return true;
            return d && d->m_conversations && d->m_conversations->hasPendingWork();
        },
        [delegate, earlier] {
            return saveInTurn(earlier ? earlier->saveDesktopState : std::function<QCoro::Task<>()>(),
                [delegate] { return flushConversations(delegate); });
        },
        [delegate, earlier] {
            if (earlier && earlier->cancelTermination)
                earlier->cancelTermination();
            if (const QPointer<AppDelegate> d = delegate; d && d->m_conversations)
                d->m_conversations->cancelTerminationPreparation();
        },
    });
    // A capture that is already open explains through the coordinator from now on.
    if (delegate->capture().session())
        delegate->installConversationCallbacks(delegate->capture().session());
    delegate->explainPendingPin();
    if (!delegate->terminating())
        restoreCards(QPointer<ConversationDesk>(desk));
}

void AppDelegate::installConversationCallbacks(CaptureSession* session)
{
    if (!m_conversations)
        return;
    const QPointer<AppDelegate> delegate(this);
    const QPointer<CaptureSession> weakSession(session);
    // The panel sits with the capture's panels while the capture lasts, snapped beside it.
    session->onExplain = [delegate, weakSession](const QImage& image, const CaptureCore::Rect& selection) {
        const QPointer<AppDelegate> d = delegate;
        if (!d || !d->m_conversations)
            return;
        const QPointer<CaptureSession> s = weakSession;
        if (s)
            s->attachExplanationPanel(d->m_conversationPanel.get());
        // The tour's practice explains in a practice conversation: the sample question is
        // offered and the panel stays with the tour until the practice ends.
        const bool practice = s && s == d->onboarding().practiceSession() && d->onboarding().spotlightTour();
        d->m_conversations->coordinator().explain(image, selection.size, practice, selection);
        // The answer started before the panel was shown: the tour reads the panel where it is now.
        if (practice && d->m_conversations && d->m_conversations->coordinator().isGenerating())
            d->onboarding().tourSteps().handlePracticeProgress(
                TourPracticeProgress::generating, d->m_conversationPanel.get());
    };
    session->onExplainReopen = [delegate, weakSession](const CaptureCore::Rect& selection) {
        const QPointer<AppDelegate> d = delegate;
        if (!d || !d->m_conversations)
            return;
        if (const QPointer<CaptureSession> s = weakSession)
            s->attachExplanationPanel(d->m_conversationPanel.get());
        d->m_conversations->coordinator().reopenPanel(selection);
    };
    session->onTextProcessing = [delegate] {
        if (const QPointer<AppDelegate> d = delegate; d && d->m_conversations)
            d->m_conversations->coordinator().resetCurrentConversation();
    };
}

void AppDelegate::explainPin(const QImage& image, const CaptureCore::Rect& frame, const CaptureCore::Size& originalSize)
{
    if (m_capture->session())
        m_capture->endSession();
    // Until the history store has opened there is no coordinator, and no panel to explain in:
    // the request waits for it (a large history takes seconds to open).
    if (!m_conversations) {
        m_pendingPinExplanation = m_pinProcessing ? m_pinProcessing->sourcePin() : nullptr;
        return;
    }
    m_pendingPinExplanation = nullptr;
    // The pin's original size is the size of its image in points, whatever the pin is zoomed to.
    m_conversations->coordinator().explain(image, originalSize, false, frame);
    m_conversations->coordinator().pairWithSourceWindow(m_pinProcessing ? m_pinProcessing->sourcePin() : nullptr);
}

void AppDelegate::explainPendingPin()
{
    const QPointer<PinWindow> pin = std::exchange(m_pendingPinExplanation, nullptr);
    // Dropped when the pin closed, or its processing moved on (OCR or translation of it, another
    // pin's request, a cancel): each of those leaves the pin processing without this pin.
    if (!pin || !m_pinBoard->pins().contains(pin) || terminating() || !m_conversations || !m_pinProcessing
        || m_pinProcessing->sourcePin() != pin)
        return;
    explainPin(pin->image(), pin->modelFrame(), pin->originalSize());
}

void AppDelegate::tearDownConversations()
{
    if (!m_conversations)
        return;
    m_conversations->invalidate();
    if (m_conversationPanel)
        m_conversationPanel->dismiss();
}
