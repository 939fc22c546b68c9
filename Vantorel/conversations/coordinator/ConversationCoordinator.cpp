#include "conversations/coordinator/ConversationCoordinator.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QDateTime>

#include "capture-core/SnapshotError.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "pins/PairedWindowSnapController.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "shell/WeakCall.h"
#include "widgets/ConversationComposer.h"

namespace {

constexpr int kFloatingWindowLevel = 3;

double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::optional<QByteArray> encodePNG(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return png;
}

}  // namespace

ConversationCoordinator::ConversationCoordinator(std::shared_ptr<ConversationStore> store, AIConversationPanel* panel,
    std::optional<QString> storageError, UserDefaults& defaults, bool pruneOnInitialization, Services services,
    QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_defaults(defaults)
    , m_services(std::move(services))
    , m_queue(std::move(store))
    , m_storageError(std::move(storageError))
{
    const QPointer<ConversationCoordinator> self(this);
    m_queue.onFailure = [self](const QString& description) {
        if (self)
            self->showStorageFailure(description);
    };
    m_queue.onSuccess = [self] {
        if (self)
            self->storeJobSucceeded();
    };
    wirePanel();
    wireCardState();
    m_panel->setHistorySavingEnabled(isHistorySavingEnabled());
    if (m_queue.store() && pruneOnInitialization) {
        m_queue.startInitial([](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
            const double startedAt = now();
            auto pruning = store->run([startedAt](ConversationStore& s) { s.purgeExpired(startedAt, {}); });
            co_await pruning;
        });
    }
}

ConversationCoordinator::~ConversationCoordinator()
{
    if (m_requestTask)
        m_requestTask->cancel();
    if (m_timerTask)
        m_timerTask->cancel();
    if (m_draftTask)
        m_draftTask->cancel();
    // The cards end with their owner; their close handlers have nobody to tell any more.
    for (QWidget* card : m_readingCards.cards()) {
        if (auto* pin = qobject_cast<AnswerPinWindow*>(card))
            pin->onClose = nullptr;
        delete card;
    }
}

void ConversationCoordinator::wirePanel()
{
    const QPointer<ConversationCoordinator> self(this);
    // Every closure holds the coordinator weakly, locked for the whole call (weakCall where the
    // panel's arguments go to one method as they are).
    m_panel->onSend = [self](const QString& text) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->sendFollowUp(text);
    };
    m_panel->onStop = weakCall(this, &ConversationCoordinator::stopGenerating);
    m_panel->onRetry = weakCall(this, &ConversationCoordinator::retryAnswer);
    m_panel->onContinue = weakCall(this, &ConversationCoordinator::continueAnswer);
    m_panel->onDraftChanged = [self](const QString& text) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->updateDraft(text);
    };
    m_panel->onClosePanel = weakCall(this, &ConversationCoordinator::closePanel);
    m_panel->onOpenHistory = weakCall(this, &ConversationCoordinator::reloadPanelHistory);
    m_panel->onSelectConversation = [self](const QUuid& id) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->openConversation(id);
    };
    m_panel->onDeleteConversation = weakCall(this, &ConversationCoordinator::deleteConversation);
    m_panel->onKeepConversation = weakCall(this, &ConversationCoordinator::keepConversation);
    m_panel->onHistorySavingChanged = [self](bool enabled) {
        if (const QPointer<ConversationCoordinator> c = self) {
            c->m_defaults.setBool(kHistoryEnabledKey, enabled);
            c->applyHistorySaving(enabled);
        }
    };
    m_panel->onClearOtherHistory = weakCall(this, &ConversationCoordinator::clearOtherHistory);
    m_panel->onPinAnswer = weakCall(this, &ConversationCoordinator::pinAnswer);
}

bool ConversationCoordinator::pointSizeMatches(const CaptureCore::Size& pointSize, const QSize& pixelSize)
{
    const double w = pointSize.width;
    const double h = pointSize.height;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || pixelSize.height() <= 0)
        return false;
    const double pixelAspect = double(pixelSize.width()) / double(pixelSize.height());
    if (pixelAspect <= 0)
        return false;
    return std::abs((w / h) / pixelAspect - 1) < kPointSizeAspectTolerance;
}

void ConversationCoordinator::explain(const QImage& image, std::optional<CaptureCore::Size> pointSize, bool practice,
    const std::optional<CaptureCore::Rect>& anchor)
{
    if (m_invalidated)
        return;
    // A conversation that has a card goes on there, an answer still streaming included.
    handOverPinnedConversation();
    // A new explanation belongs to no window until its caller pairs it with one.
    endSourcePairing();
    m_sourceWindow.clear();
    resetCurrentConversation();

    std::optional<QSizeF> imagePointSize;
    if (pointSize && pointSizeMatches(*pointSize, image.size()))
        imagePointSize = QSizeF(pointSize->width, pointSize->height);
    const double createdAt = now();
    const std::optional<QByteArray> png = encodePNG(image);
    if (!png) {
        ConversationMessage failed;
        failed.role = ConversationMessageRole::assistant;
        failed.status = ConversationMessageStatus::failed;
        failed.error = QString::fromStdString(CaptureCore::SnapshotError::allocation().errorDescription());
        failed.createdAt = createdAt;
        AIConversation conversation = AIConversation::make(
            QUuid::createUuid(), localizedText(QStringLiteral("截图解释")), createdAt);
        conversation.messages.append(failed);
        m_conversation = std::move(conversation);
        render();
        m_panel->show(anchor);
        return;
    }

    AIConversation conversation = AIConversation::make(
        QUuid::createUuid(), localizedText(QStringLiteral("新的截图")), createdAt);
    conversation.imagePNG = *png;
    conversation.imagePointSize = imagePointSize;
    m_conversation = std::move(conversation);
    m_status.reset();
    m_inputNotice.reset();
    m_practiceConversationID = practice ? std::optional<QUuid>(m_conversation->id) : std::nullopt;
    m_panel->setPracticeInteractionLocked(practice);
    requestAnswer();
    m_panel->setPracticeQuestion(
        practice ? std::optional<QString>(localizedText(QStringLiteral("周末哪天开得更久？"))) : std::nullopt);
    m_panel->show(anchor);
}

void ConversationCoordinator::resetCurrentConversation()
{
    // The source window is remembered: reopening the explanation pairs the panel with it again.
    endSourcePairing();
    m_navigationID = QUuid::createUuid();
    if (m_draftTask)
        m_draftTask->cancel();
    captureComposerDraft();
    stopGenerating();
    scheduleSave();
    m_panel->dismiss();
}

void ConversationCoordinator::reopenPanel(const std::optional<CaptureCore::Rect>& anchor)
{
    if (m_invalidated || !m_conversation)
        return;
    // An explanation pinned to the desktop goes on in its card: the panel showing it as well
    // would be a second editor of the same draft.
    if (AnswerPinWindow* card = readingCard(m_conversation->id)) {
        card->orderFront();
        WindowLevel::makeKey(card);
        return;
    }
    const std::optional<CaptureCore::Rect> placement = m_panel->isVisible() ? std::nullopt : anchor;
    render();
    m_panel->show(placement);
    pairWithSourceWindow(m_sourceWindow);
}

void ConversationCoordinator::pairWithSourceWindow(QWidget* window)
{
    endSourcePairing();
    m_sourceWindow = window;
    if (window && window->isVisible() && m_panel->isVisible())
        m_sourcePairing = std::make_unique<PairedWindowSnapController>(window, m_panel);
}

void ConversationCoordinator::endSourcePairing()
{
    if (!m_sourcePairing)
        return;
    m_sourcePairing->invalidate();
    m_sourcePairing.reset();
}

void ConversationCoordinator::endPractice()
{
    const bool current = m_practiceConversationID && m_conversation && *m_practiceConversationID == m_conversation->id;
    m_panel->setPracticeInteractionLocked(false);
    m_practiceConversationID.reset();
    m_panel->setPracticeQuestion(std::nullopt);
    if (current) {
        endSourcePairing();
        m_sourceWindow.clear();
        resetCurrentConversation();
    }
}

void ConversationCoordinator::closePanel()
{
    if (m_invalidated)
        return;
    if (m_conversation && m_practiceConversationID == m_conversation->id && onPracticeProgress)
        onPracticeProgress(PracticeProgress::unavailable);
    resetCurrentConversation();
}

bool ConversationCoordinator::hasVisibleWindow() const
{
    const ConversationCoordinator* main = owner();
    if (main->m_panel->isVisible())
        return true;
    for (const auto& [id, window] : main->m_historyWindows) {
        if (window && window->m_panel->isVisible())
            return true;
    }
    const QList<QWidget*> cards = main->m_readingCards.cards();
    return std::any_of(cards.cbegin(), cards.cend(), [](const QWidget* card) { return card && card->isVisible(); });
}

void ConversationCoordinator::restoreWindowLevels()
{
    // Windows opened while a capture ran took its level, above the window manager; every
    // conversation window goes back to the floating level once the capture has ended.
    ConversationCoordinator* main = owner();
    WindowLevel::apply(main->m_panel, kFloatingWindowLevel);
    for (const auto& [id, window] : main->m_historyWindows) {
        if (window)
            WindowLevel::apply(window->m_panel, kFloatingWindowLevel);
    }
    for (QWidget* card : main->m_readingCards.cards()) {
        if (card)
            WindowLevel::apply(card, kFloatingWindowLevel);
    }
    for (const auto& [id, preview] : main->m_sourcePreviews) {
        if (preview && preview->panel())
            WindowLevel::apply(preview->panel(), kFloatingWindowLevel);
    }
}

void ConversationCoordinator::invalidate()
{
    m_invalidated = true;
    m_requestID = QUuid::createUuid();
    m_navigationID = QUuid::createUuid();
    if (m_requestTask)
        m_requestTask->cancel();
    if (m_timerTask)
        m_timerTask->cancel();
    if (m_draftTask)
        m_draftTask->cancel();
}
