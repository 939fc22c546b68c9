/*
 * Ties one conversation panel to the run it shows and to the desk that holds the conversations.
 * Panel callbacks go to the current run or to the desk. An explanation resets the old run, builds
 * a conversation from the screenshot, and has a new run attached to the panel, adopted by the desk
 * and asked for an answer. A reset does not itself clear the run pointer, so whether the
 * coordinator is free depends on the run's conversation and loading state. The panel can also be
 * paired with a source window, and that pairing ends with each reset.
 */
#include "conversations/coordinator/ConversationCoordinator.h"

#include <cmath>

#include <QBuffer>
#include <QDateTime>

#include "capture-core/SnapshotError.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/panel/AIConversationPanel.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"

namespace {

// Seconds since the epoch with a millisecond fraction: 1500 ms becomes 1.5.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Gives nothing for a null image, a failed save or empty output; explain() turns that into a
// failed message.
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

// conversation() returns a reference, so without a run it needs an empty value that outlives the
// call.
const std::optional<AIConversation> kNoConversation;

}  // namespace

ConversationCoordinator::ConversationCoordinator(ConversationDesk& desk, AIConversationPanel* panel)
    : m_desk(desk)
    , m_panel(panel)
{
    wirePanel();
    m_panel->setHistorySavingEnabled(m_desk.isHistorySavingEnabled());
}

ConversationCoordinator::~ConversationCoordinator()
{
    endSourcePairing();
}

void ConversationCoordinator::wirePanel()
{
    const QPointer<ConversationCoordinator> self(this);
    // Every closure holds the coordinator weakly and asks it for the run the panel shows at the
    // moment of the call.
    const auto withRun = [self](const std::function<void(ConversationRun&)>& action) {
        if (const QPointer<ConversationCoordinator> c = self; c && !c->m_invalidated && c->m_run)
            action(*c->m_run);
    };
    m_panel->onSend = [withRun](
                          const QString& text) { withRun([&text](ConversationRun& r) { r.sendFollowUp(text); }); };
    m_panel->onStop = [withRun] { withRun([](ConversationRun& r) { r.stopGenerating(); }); };
    m_panel->onRetry = [withRun] { withRun([](ConversationRun& r) { r.retryAnswer(); }); };
    m_panel->onContinue = [withRun] { withRun([](ConversationRun& r) { r.continueAnswer(); }); };
    m_panel->onDraftChanged = [withRun](const QString& text) {
        withRun([&text](ConversationRun& r) { r.updateDraft(text); });
    };
    m_panel->onPinAnswer = [self](const ConversationMessage& message) {
        if (const QPointer<ConversationCoordinator> c = self; c && c->m_run)
            c->m_desk.pinAnswer(c->m_run, message);
    };
    m_panel->onClosePanel = [self] {
        if (const QPointer<ConversationCoordinator> c = self)
            c->closePanel();
    };
    // The history controls reach the desk, which holds every conversation.
    m_panel->onOpenHistory = [self] {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.reloadPanelHistory();
    };
    m_panel->onSelectConversation = [self](const QUuid& id) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.openConversation(id);
    };
    m_panel->onDeleteConversation = [self](const QUuid& id) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.deleteConversation(id);
    };
    m_panel->onKeepConversation = [self](const QUuid& id, bool kept) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.keepConversation(id, kept);
    };
    m_panel->onHistorySavingChanged = [self](bool enabled) {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.setHistorySaving(enabled);
    };
    m_panel->onClearOtherHistory = [self] {
        if (const QPointer<ConversationCoordinator> c = self)
            c->m_desk.clearOtherHistory();
    };
}

// Compares shapes, not sizes: 800 × 600 points for 1600 × 1200 pixels gives a ratio of 1 and a
// difference of 0, while 800 × 500 gives 1.6 / 1.333 and a difference of 0.2. Non-finite or
// non-positive sizes are refused before any division.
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

// ---- The panel's run ---------------------------------------------------------------------------

const std::optional<AIConversation>& ConversationCoordinator::conversation() const
{
    return m_run ? m_run->conversation() : kNoConversation;
}

bool ConversationCoordinator::isGenerating() const
{
    return m_run && m_run->isGenerating();
}

std::optional<QString> ConversationCoordinator::statusText() const
{
    return m_run ? m_run->statusText() : m_desk.storageError();
}

// Answers only while the run is in practice and has a conversation; closePanel() and endPractice()
// use it to tell whether a practice is under way.
std::optional<QUuid> ConversationCoordinator::practiceConversationID() const
{
    if (!m_run || !m_run->isPractice() || !m_run->conversation())
        return std::nullopt;
    return m_run->conversation()->id;
}

// A run that is still loading counts as taken although it has no conversation yet.
bool ConversationCoordinator::isFree() const
{
    return !m_run || (!m_run->conversation() && !m_run->isLoading());
}

// Hands a different previous run to the desk for release; taking the same run again only attaches
// it once more. `run` must not be null.
void ConversationCoordinator::takeRun(ConversationRun* run)
{
    if (m_run && m_run != run)
        m_desk.releaseRun(m_run);
    m_run = run;
    run->attach(m_panel, m_panel);
}

// Clears the pointer only for the run shown now, so letting go of an older run leaves its
// successor in place.
void ConversationCoordinator::releaseRun(const ConversationRun* run)
{
    if (m_run == run)
        m_run.clear();
}

// The conversation is set first, so that the panel and the desk both receive a run that already
// has its id.
ConversationRun* ConversationCoordinator::startRun(AIConversation conversation)
{
    ConversationRun* run = m_desk.makeRun();
    run->setConversation(std::move(conversation));
    takeRun(run);
    m_desk.adopt(run);
    return run;
}

void ConversationCoordinator::conversationDeleted()
{
    if (onDetachSource)
        onDetachSource();
    resetCurrentConversation();
}

void ConversationCoordinator::render()
{
    if (m_run) {
        m_run->render();
        return;
    }
    // Without a run the panel shows the desk's own state: the saving setting and a storage error,
    // if there is one.
    m_panel->setHistorySavingEnabled(m_desk.isHistorySavingEnabled());
    ConversationPanelState state;
    state.status = m_desk.storageError();
    m_panel->apply(state);
}

// ---- Explanation and panel presence ---------------------------------------------------------------

void ConversationCoordinator::explain(const QImage& image, std::optional<CaptureCore::Size> pointSize, bool practice,
    const std::optional<CaptureCore::Rect>& anchor)
{
    if (m_invalidated || m_desk.isInvalidated())
        return;
    // A conversation that has a card goes on there, an answer still streaming included: the
    // panel lets go of its run and takes a new one.
    if (m_run && m_run->conversation() && m_desk.readingCard(m_run->conversation()->id)) {
        // The run lives on with its card, so its practice mode and progress callback are taken off
        // before it is let go.
        m_run->setPractice(false);
        m_run->onPracticeProgress = nullptr;
        // Cleared without a reset or release, so the reset below finds no run and cannot disturb
        // the answer on the card.
        m_run.clear();
    }
    // A new explanation belongs to no window until its caller pairs it with one.
    endSourcePairing();
    // Cleared here because the reset below keeps the source window.
    m_sourceWindow.clear();
    resetCurrentConversation();
    if (m_run)
        m_desk.releaseRun(m_run);

    std::optional<QSizeF> imagePointSize;
    // A point size whose shape does not fit the picture is dropped, and the conversation goes
    // without one.
    if (pointSize && pointSizeMatches(*pointSize, image.size()))
        imagePointSize = QSizeF(pointSize->width, pointSize->height);
    const double createdAt = now();
    const std::optional<QByteArray> png = encodePNG(image);
    // When encoding fails, the conversation holds just a failed assistant message; it is shown at
    // the anchor, but no answer is requested and practice is not switched on.
    if (!png) {
        ConversationMessage failed;
        failed.role = ConversationMessageRole::assistant;
        failed.status = ConversationMessageStatus::failed;
        failed.error = QString::fromStdString(CaptureCore::SnapshotError::allocation().errorDescription());
        failed.createdAt = createdAt;
        AIConversation conversation = AIConversation::make(
            QUuid::createUuid(), localizedText(QStringLiteral("截图解释")), createdAt);
        conversation.messages.append(failed);
        startRun(std::move(conversation))->render();
        m_panel->show(anchor);
        return;
    }

    AIConversation conversation = AIConversation::make(
        QUuid::createUuid(), localizedText(QStringLiteral("新的截图")), createdAt);
    conversation.imagePNG = *png;
    conversation.imagePointSize = imagePointSize;
    ConversationRun* run = startRun(std::move(conversation));
    // Practice mode and its callback are set before the answer is requested, so progress has
    // somewhere to go from the start.
    run->setPractice(practice);
    if (practice) {
        const QPointer<ConversationCoordinator> self(this);
        // Looks up the coordinator's own callback at each report, so one set or replaced later is
        // still the one called.
        run->onPracticeProgress = [self](PracticeProgress progress) {
            if (self && self->onPracticeProgress)
                self->onPracticeProgress(progress);
        };
    }
    m_panel->setPracticeInteractionLocked(practice);
    run->requestAnswer();
    m_panel->setPracticeQuestion(
        practice ? std::optional<QString>(localizedText(QStringLiteral("周末哪天开得更久？"))) : std::nullopt);
    m_panel->show(anchor);
}

void ConversationCoordinator::resetCurrentConversation()
{
    // The source window is remembered: reopening the explanation pairs the panel with it again.
    endSourcePairing();
    m_navigationID = QUuid::createUuid();
    if (m_run)
        m_run->reset();
    m_panel->dismiss();
}

void ConversationCoordinator::reopenPanel(const std::optional<CaptureCore::Rect>& anchor)
{
    if (m_invalidated || !conversation())
        return;
    // An explanation pinned to the desktop goes on in its card: the panel showing it as well
    // would be a second editor of the same draft.
    if (AnswerPinWindow* card = m_desk.readingCard(conversation()->id)) {
        card->orderFront();
        WindowLevel::makeKey(card);
        return;
    }
    // The anchor is passed on only when the panel is hidden; a visible one is shown without a new
    // placement.
    const std::optional<CaptureCore::Rect> placement = m_panel->isVisible() ? std::nullopt : anchor;
    render();
    m_panel->show(placement);
    // Comes after show(), because pairing needs both the window and the panel to be visible.
    pairWithSourceWindow(m_sourceWindow);
}

void ConversationCoordinator::pairWithSourceWindow(QWidget* window)
{
    endSourcePairing();
    // Remembered even when no pairing is possible now, so that reopenPanel() can try again; null
    // forgets the earlier window.
    m_sourceWindow = window;
    if (window && window->isVisible() && m_panel->isVisible())
        m_sourcePairing = std::make_unique<PairedWindowSnapController>(window, m_panel);
}

// Does nothing without a pairing, so callers need not check. It leaves m_sourceWindow alone; those
// who want it forgotten clear it themselves.
void ConversationCoordinator::endSourcePairing()
{
    if (!m_sourcePairing)
        return;
    m_sourcePairing->invalidate();
    m_sourcePairing.reset();
}

void ConversationCoordinator::endPractice()
{
    // Read before practice is switched off below, since practiceConversationID() answers nothing
    // after that. The lock and the question are removed either way, but the conversation is reset
    // only when it was a practice.
    const bool current = practiceConversationID().has_value();
    m_panel->setPracticeInteractionLocked(false);
    if (m_run) {
        m_run->setPractice(false);
        m_run->onPracticeProgress = nullptr;
    }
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
    // Reported before the reset, while the run still has the practice conversation this test
    // depends on.
    if (practiceConversationID() && onPracticeProgress)
        onPracticeProgress(PracticeProgress::unavailable);
    resetCurrentConversation();
}

// From here on explain(), reopenPanel(), closePanel() and the run actions sent through `withRun`
// return without effect. The panel, the run and the pairing are left as they are; the destructor
// ends the pairing.
void ConversationCoordinator::invalidate()
{
    m_invalidated = true;
    m_navigationID = QUuid::createUuid();
}
