// Reading cards: opening them from the panel, routing their actions to the coordinator that
// holds their conversation, history windows, each card's desktop state, the restore at launch,
// the save before quitting and the deletion of what cards show.
#include "conversations/coordinator/ConversationCoordinator.h"

#include <algorithm>

#include <QDateTime>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include "ai/AIError.h"
#include "capture-core/PanelLayout.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardRetirement.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/cards/SourceImage.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "conversations/panel/ConversationTranscript.h"
#include "platform/ScreenCoordinates.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"

namespace {

// Used to shrink the visible screen frame on each side in openReadingCard, so a newly placed card
// keeps a margin from the screen edge.
constexpr double kCardScreenInsetPoints = 8;
constexpr double kAnchorGapPoints = 8;
// The least distance a card placed to the right or left of an anchor must keep from the screen's
// edge. A side that leaves less is given up for the next choice.
constexpr double kAnchorEdgePoints = 12;
// The level restoreDesktopCards passes for each card, so a restored card does not take the level
// of the hidden panel behind it.
constexpr int kRestoredCardLevel = 3;

// Wall-clock seconds since the epoch with a millisecond fraction, the form written to a
// conversation's updatedAt.
double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The visible frame of the screen that overlaps `reference` most; else the primary screen's.
CaptureCore::Rect visibleFrameFor(const CaptureCore::Rect& reference)
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    QScreen* best = nullptr;
    double bestArea = 0;
    for (QScreen* screen : ScreenCoordinates::screens()) {
        const CaptureCore::Rect frame = coordinates.frame(screen);
        const double width = std::min(frame.maxX(), reference.maxX()) - std::max(frame.minX(), reference.minX());
        const double height = std::min(frame.maxY(), reference.maxY()) - std::max(frame.minY(), reference.minY());
        // Both sides must be positive before they are multiplied: a reference that misses the
        // screen in both directions, say by -10 and -20, would otherwise yield an area of 200 and
        // win.
        const double area = width > 0 && height > 0 ? width * height : 0;
        // The strict comparison leaves best unset when no screen overlaps the reference, and on a
        // tie keeps the screen listed first.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    // With no screen at all the callers still need a rectangle to clamp to, so a fixed one stands
    // in.
    if (!best)
        return CaptureCore::Rect(0, 0, 1440, 900);
    return coordinates.visibleFrame(best);
}

bool historySavingOff(UserDefaults& defaults)
{
    // Only a stored false counts as off. A key that was never set gives an empty optional, which
    // does not equal false, so saving is not treated as switched off.
    return defaults.boolValue(ConversationCoordinator::kHistoryEnabledKey) == std::optional<bool>(false);
}

}  // namespace

// ---- Owner and history windows ---------------------------------------------------------------

ConversationCoordinator* ConversationCoordinator::owner()
{
    // The coordinator that is not a history window has no history owner and so returns itself.
    // Callers can therefore write owner() without asking first which kind they are.
    return m_historyOwner ? m_historyOwner.data() : this;
}

const ConversationCoordinator* ConversationCoordinator::owner() const
{
    return m_historyOwner ? m_historyOwner.data() : this;
}

// Finds who answers for a conversation: this coordinator when it shows it or is still loading it,
// else a registered window. Windows are registered on the owner, so ask the owner when any
// conversation may be meant. A holder that is still loading is returned too, so callers that need
// the conversation must check m_conversation.
ConversationCoordinator* ConversationCoordinator::coordinatorFor(const QUuid& conversationID)
{
    if (m_conversation && m_conversation->id == conversationID)
        return this;
    if (m_loadingConversationID == conversationID)
        return this;
    return historyWindow(conversationID);
}

ConversationCoordinator* ConversationCoordinator::historyWindow(const QUuid& conversationID) const
{
    const auto found = m_historyWindows.find(conversationID);
    // Null means either no entry or an entry whose window has already been destroyed, since the
    // map holds weak pointers.
    return found == m_historyWindows.end() ? nullptr : found->second.data();
}

QList<QUuid> ConversationCoordinator::historyWindowIDs() const
{
    QList<QUuid> ids;
    for (const auto& [id, window] : m_historyWindows) {
        if (window)
            ids.append(id);
    }
    return ids;
}

// Builds an empty window and registers it under the id. It holds nothing yet: the caller must set
// either m_conversation or m_loadingConversationID, which is what the later checks for a current
// holder look at. It may be called on any coordinator, as the window always goes to the owner.
ConversationCoordinator* ConversationCoordinator::makeHistoryCoordinator(const QUuid& conversationID)
{
    ConversationCoordinator* main = owner();
    auto panel = std::make_unique<AIConversationPanel>();
    // Owned by the owner as a QObject too, so nothing outlives it.
    auto* window = new ConversationCoordinator(
        main->store(), panel.get(), main->m_storageError, main->m_defaults, false, main->m_services, main);
    // The constructor needs the panel's address, so ownership moves in only afterwards. The move
    // leaves the address unchanged, and the panel then lives as long as its coordinator.
    window->m_ownedPanel = std::move(panel);
    window->m_historyOwner = main;
    window->onUsage = main->onUsage;
    const QPointer<ConversationCoordinator> weakMain(main);
    // Looks up the owner's handler when a pin happens, so one assigned later is still reached.
    // onUsage above is copied instead and keeps the handler the owner had when this window was
    // made.
    window->onPinSucceeded = [weakMain](const QUuid& id) {
        if (weakMain && weakMain->onPinSucceeded)
            weakMain->onPinSucceeded(id);
    };
    // An earlier window under the same id is retired before its entry is overwritten. Otherwise it
    // would stay alive as a child of the owner with nothing in the map leading to it.
    main->releaseHistoryWindow(conversationID);
    main->m_historyWindows[conversationID] = window;
    return window;
}

void ConversationCoordinator::releaseHistoryWindow(const QUuid& conversationID, const ConversationCoordinator* only)
{
    const auto found = m_historyWindows.find(conversationID);
    if (found == m_historyWindows.end())
        return;
    const QPointer<ConversationCoordinator> window = found->second;
    // A caller that finishes late names the window it means. If another window has since been
    // registered under the same id, that one stays.
    if (only && window.data() != only)
        return;
    m_historyWindows.erase(found);
    // The call that let it go may still be running in it: it goes once that has returned.
    if (window) {
        // Deletion waits for the event loop, so the window is first made to ignore entry points
        // and late results in the meantime.
        window->invalidate();
        window->deleteLater();
    }
}

AnswerPinWindow* ConversationCoordinator::readingCard(const QUuid& conversationID) const
{
    // The table is kept on the owner, so a history window asking for its own card must go there
    // too.
    return qobject_cast<AnswerPinWindow*>(owner()->m_readingCards.card(conversationID));
}

// ---- Screens ---------------------------------------------------------------------------------

void ConversationCoordinator::screenParametersChanged()
{
    ConversationCoordinator* main = owner();
    // Hidden panels are skipped so that a display change does not bring them up.
    if (main->m_panel->isVisible())
        main->m_panel->show(std::nullopt);
    for (const auto& [id, window] : main->m_historyWindows) {
        if (window && window->m_panel->isVisible())
            window->m_panel->show(std::nullopt);
    }
    // A card left on a display that went away comes back onto the screen it overlaps most,
    // else the primary one.
    for (QWidget* widget : main->m_readingCards.cards()) {
        auto* card = qobject_cast<AnswerPinWindow*>(widget);
        if (!card || !card->isVisible())
            continue;
        const CaptureCore::Rect frame = card->modelFrame();
        // The clamp uses the full visible frame, without the inset applied when a card is opened.
        // A card the user moved close to an edge is therefore not pushed away from it.
        card->setModelFrame(CaptureCore::PanelLayout::clamp(frame, visibleFrameFor(frame)));
    }
}

// ---- Opening a card ----------------------------------------------------------------------------

PinnedConversationContent ConversationCoordinator::cardContent() const
{
    // Builds the card's text from the whole transcript, not from one message. Without a
    // conversation the list is empty and the result is the placeholder.
    const QList<ConversationMessage> messages = m_conversation ? m_conversation->messages
                                                               : QList<ConversationMessage>();
    const AttributedText text = ConversationTranscript::transcriptText(messages);
    QScrollArea* scroller = m_panel->transcriptScrollView();
    const QSizeF viewport = scroller ? QSizeF(scroller->viewport()->size()) : QSizeF(m_panel->width(), 360);
    if (text.length() == 0)
        return PinnedConversationContent::placeholder(m_panel->width());
    ReadingPosition place;
    // The scroll value is read only while the panel is on screen. Otherwise the place keeps its
    // default, which is also the case for a card updated after openReadingCard dismissed the
    // panel.
    if (scroller && m_panel->isVisible())
        place = ReadingPosition::read(m_panel->transcriptView()->document(), scroller->verticalScrollBar()->value());
    return PinnedConversationContent::make(text, viewport, place);
}

// The message only decides whether pinning is allowed: the conversation must hold a message with
// that id whose stored text is not empty. The card itself shows the whole conversation.
void ConversationCoordinator::pinAnswer(const ConversationMessage& message)
{
    if (m_invalidated || !m_conversation)
        return;
    const bool found = std::any_of(m_conversation->messages.cbegin(), m_conversation->messages.cend(),
        [&message](const ConversationMessage& m) { return m.id == message.id && !m.text.isEmpty(); });
    if (!found)
        return;
    const QUuid id = m_conversation->id;
    try {
        // If the conversation already has a card, this brings it forward and does not throw, so
        // the usage count and the pin notice below follow in that case as well.
        openReadingCard(std::nullopt, std::nullopt, std::nullopt);
    } catch (const AIError& error) {
        m_status = error.message();
        render();
        return;
    }
    if (onUsage)
        onUsage(ProductUsageReporter::Counter::pin);
    if (onPinSucceeded)
        onPinSucceeded(id);
}

// Needs a conversation already in m_conversation, else returns null. The card goes into the
// owner's table and reports to the owner, while its content and its saves come from this
// coordinator. The panel is dismissed last because its viewport, reading place and frame are used
// to build and place the card.
AnswerPinWindow* ConversationCoordinator::openReadingCard(const std::optional<CaptureCore::Rect>& anchor,
    std::optional<int> level, const std::optional<ConversationPinState>& pinState)
{
    if (m_invalidated || !m_conversation)
        return nullptr;
    const QUuid id = m_conversation->id;
    ConversationCoordinator* main = owner();
    // A conversation has at most one card. When it is open, the anchor, level and saved state
    // passed in are ignored and the card stays where the user put it.
    if (AnswerPinWindow* open = readingCard(id)) {
        open->orderFront();
        open->activateWindow();
        return open;
    }
    const PinnedConversationContent content = cardContent();
    const CaptureCore::Rect panelFrame = ScreenCoordinates::current().toModel(QRectF(m_panel->frameGeometry()));
    // A saved frame takes precedence over the anchor, and the anchor over the panel's own frame.
    // The reference also decides which screen the card lands on.
    const CaptureCore::Rect reference = pinState
        ? CaptureCore::Rect(pinState->frame.x(), pinState->frame.y(), pinState->frame.width(), pinState->frame.height())
        : anchor.value_or(panelFrame);
    auto* card = new AnswerPinWindow(content, content.plainText, true, reference);
    const CaptureCore::Rect visible = visibleFrameFor(reference);
    const CaptureCore::Rect bounds = visible.insetBy(kCardScreenInsetPoints, kCardScreenInsetPoints);
    const double width = card->width();
    const double height = card->height();
    // Without an anchor the card lines up with the reference's minX and maxY edges, so a card
    // pinned from the panel appears on the panel's spot.
    double x = reference.minX();
    if (anchor) {
        // Tries the right side, then the left, then the middle. On a screen from 0 to 1440 with a
        // card 400 wide, an anchor from 900 to 1100 gives 1108 on the right, whose end at 1508
        // passes 1428, so x becomes 492 on the left. For an anchor from 300 to 1100 the left side
        // gives -108, below 12, so the card is centred at x 500 over the anchor.
        x = reference.maxX() + kAnchorGapPoints;
        if (x + width > visible.maxX() - kAnchorEdgePoints)
            x = reference.minX() - width - kAnchorGapPoints;
        if (x < visible.minX() + kAnchorEdgePoints)
            x = reference.midX() - width / 2;
    }
    card->setModelFrame(
        CaptureCore::PanelLayout::clamp(CaptureCore::Rect(x, reference.maxY() - height, width, height), bounds));
    WindowLevel::apply(card, level.value_or(WindowLevel::level(m_panel)));
    card->setToolbarEnabled(false);
    card->updateToolbar();

    // Inserted before anything is drawn or saved: readingCard(), and with it the card updates and
    // the state saver, finds the card only through this table.
    main->m_readingCards.insert(id, card);
    // Actions go to the owner and not to this coordinator. The owner looks up the holder by id for
    // each one, so the card keeps working after its conversation moves to a history window.
    ReadingCardCoordinator::connect(card, id, main, main);
    // Only the header is read here; the picture is decoded when the preview is first shown.
    const bool hasSource = m_conversation->imagePNG
        && SourceImage::make(*m_conversation->imagePNG, m_conversation->imagePointSize).has_value();
    card->setSourceButtonVisible(hasSource);
    card->setSourceVisible(false);
    card->relayout();

    ConversationPanelState state;
    state.conversation = m_conversation;
    state.isGenerating = m_isGenerating;
    state.status = statusText();
    card->update(state, content);

    if (pinState) {
        // The frame computed above is replaced by the saved one, size included. It is clamped
        // first because the screens may have changed since it was stored.
        ConversationPinState restored = *pinState;
        const CaptureCore::Rect clamped = CaptureCore::PanelLayout::clamp(reference, bounds);
        restored.frame = QRectF(clamped.minX(), clamped.minY(), clamped.width(), clamped.height());
        card->restoreDesktopState(restored);
        // Unlike a newly pinned card, a restored one is not activated, so cards returning at
        // launch do not ask for the keyboard focus.
        card->orderFront();
        // A hidden text view has no scroll range yet: the place is found again once shown.
        card->relayout(ReadingPosition {restored.firstVisibleCharacter, restored.firstVisibleLineOffset});
    } else {
        card->orderFront();
        card->activateWindow();
    }
    // The conversation's save is scheduled before the card's state is persisted: writeCardState
    // makes the pin row wait for the holder's pending save, because that row refers to the
    // conversation row.
    scheduleSave();
    main->m_cardStates->persist(id);
    m_panel->dismiss();
    return card;
}

void ConversationCoordinator::updateReadingCard()
{
    if (!m_conversation)
        return;
    AnswerPinWindow* card = readingCard(m_conversation->id);
    if (!card)
        return;
    // Each drawing lays the whole transcript out again: while an answer streams, a card is
    // drawn at most once per interval, and the end of the answer at once.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 sinceLast = nowMs - m_lastCardRenderMs;
    // Both flags must say generating before a drawing is put off. The first drawing of a new
    // answer, when the card still shows the idle state, and the last one, when m_isGenerating is
    // already false, therefore go through at once.
    if (m_isGenerating && card->state().isGenerating && sinceLast < kCardRenderIntervalMs) {
        // One timer serves a whole burst. If the last drawing was at 1000 ms, an update at 1010
        // starts a timer of 30 ms, one at 1020 returns without a second timer, and the drawing at
        // about 1040 shows the conversation as it is by then.
        if (!m_cardRenderPending) {
            m_cardRenderPending = true;
            const QPointer<ConversationCoordinator> self(this);
            QTimer::singleShot(int(kCardRenderIntervalMs - sinceLast), this, [self] {
                if (!self)
                    return;
                self->m_cardRenderPending = false;
                // Zero makes the elapsed time look long, so this call draws even when the timer
                // fires slightly early, instead of putting itself off again.
                self->m_lastCardRenderMs = 0;
                self->updateReadingCard();
            });
        }
        return;
    }
    m_lastCardRenderMs = nowMs;
    ConversationPanelState state;
    state.conversation = m_conversation;
    state.isGenerating = m_isGenerating;
    state.status = statusText();
    card->update(state, cardContent());
}

// Moves the conversation and its running request into a new history window and leaves the owner
// empty for the next one. The card stays in the owner's table and is not touched. Nothing happens
// in a history window, or when the conversation has no card.
void ConversationCoordinator::handOverPinnedConversation()
{
    if (isHistoryCoordinator() || !m_conversation || !readingCard(m_conversation->id))
        return;
    ConversationCoordinator* window = makeHistoryCoordinator(m_conversation->id);
    window->m_conversation = std::move(m_conversation);
    window->m_status = m_status;
    window->m_inputNotice = m_inputNotice;
    // A running answer goes on there: its request finds its conversation by id.
    window->m_isGenerating = m_isGenerating;
    // The request id moves along with the conversation, so results that arrive later still match
    // as current in the window that now holds them.
    window->m_requestID = m_requestID;
    window->m_requestTask = std::move(m_requestTask);
    window->m_timerTask = std::move(m_timerTask);
    window->m_lastCheckpoint = m_lastCheckpoint;
    // Its saves follow the ones this queue still runs.
    if (const std::optional<QFuture<void>> pending = saveTask()) {
        const QFuture<void> before = *pending;
        window->enqueueStoreJob([before](std::shared_ptr<ConversationStore>) -> QCoro::Task<> {
            QFuture<void> waiting = before;
            co_await waiting;
        });
    }
    // Moving from an optional leaves it engaged with an emptied value, so the conversation and
    // both task tokens must be reset explicitly. Otherwise the owner would still seem to hold a
    // conversation.
    m_conversation.reset();
    m_isGenerating = false;
    m_requestTask.reset();
    m_timerTask.reset();
    // A new id means that nothing still carrying the old one can pass for a current request on
    // this coordinator.
    m_requestID = QUuid::createUuid();
    m_status.reset();
    m_inputNotice.reset();
    window->render();
}

// ---- What a card asks ----------------------------------------------------------------------------

void ConversationCoordinator::sendFollowUp(const QUuid& conversationID, const QString& text)
{
    // The overload without an id acts on whatever the holder shows. When nobody holds the
    // conversation any more, the action is dropped without a message, as in the four methods that
    // follow.
    if (ConversationCoordinator* holder = coordinatorFor(conversationID))
        holder->sendFollowUp(text);
}

void ConversationCoordinator::stopGenerating(const QUuid& conversationID)
{
    if (ConversationCoordinator* holder = coordinatorFor(conversationID))
        holder->stopGenerating();
}

void ConversationCoordinator::retryAnswer(const QUuid& conversationID)
{
    if (ConversationCoordinator* holder = coordinatorFor(conversationID))
        holder->retryAnswer();
}

void ConversationCoordinator::continueAnswer(const QUuid& conversationID)
{
    if (ConversationCoordinator* holder = coordinatorFor(conversationID))
        holder->continueAnswer();
}

void ConversationCoordinator::updateDraft(const QUuid& conversationID, const QString& text)
{
    if (ConversationCoordinator* holder = coordinatorFor(conversationID))
        holder->updateDraft(text);
}

void ConversationCoordinator::toggleSourcePreview(const QUuid& conversationID)
{
    ConversationCoordinator* main = owner();
    if (main->m_invalidated)
        return;
    AnswerPinWindow* card = readingCard(conversationID);
    if (!card)
        return;
    auto found = main->m_sourcePreviews.find(conversationID);
    // The preview is built on first use from the holder's stored picture and then kept on the
    // owner. Later toggles reuse it and need no holder.
    if (found == main->m_sourcePreviews.end()) {
        ConversationCoordinator* holder = coordinatorFor(conversationID);
        if (!holder || !holder->m_conversation || !holder->m_conversation->imagePNG)
            return;
        std::unique_ptr<SourceImagePreviewController> preview = SourceImagePreviewController::create(
            card, *holder->m_conversation->imagePNG, holder->m_conversation->imagePointSize);
        // When no preview can be built, the button is hidden so it offers nothing, and no entry is
        // stored.
        if (!preview) {
            card->setSourceButtonVisible(false);
            return;
        }
        // The preview is kept in the owner's map and not by the card, so its report must tolerate
        // a card that has already been destroyed.
        const QPointer<AnswerPinWindow> weakCard(card);
        preview->onVisibilityChanged = [weakCard](bool visible) {
            if (weakCard)
                weakCard->setSourceVisible(visible);
        };
        found = main->m_sourcePreviews.emplace(conversationID, std::move(preview)).first;
    }
    found->second->toggle();
}

SourceImagePreviewController* ConversationCoordinator::sourcePreview(const QUuid& conversationID) const
{
    const ConversationCoordinator* main = owner();
    const auto found = main->m_sourcePreviews.find(conversationID);
    return found == main->m_sourcePreviews.end() ? nullptr : found->second.get();
}

void ConversationCoordinator::dropSourcePreview(const QUuid& conversationID)
{
    ConversationCoordinator* main = owner();
    const auto found = main->m_sourcePreviews.find(conversationID);
    if (found == main->m_sourcePreviews.end())
        return;
    // Taken out of the map before it is hidden, so code that runs during hide() can no longer find
    // it or toggle it.
    std::unique_ptr<SourceImagePreviewController> preview = std::move(found->second);
    main->m_sourcePreviews.erase(found);
    // Cleared first, so hiding the preview does not report back to a card that may be closing.
    preview->onVisibilityChanged = nullptr;
    preview->hide();
    // It may be the one reporting right now: it goes once that call has returned.
    preview.release()->deleteLater();
}

void ConversationCoordinator::scheduleDesktopStateSave(const QUuid& conversationID)
{
    // Cards are connected to the owner, so this call reaches the owner's saver, the one that also
    // writes through the owner's queue.
    m_cardStates->schedule(conversationID);
}

void ConversationCoordinator::readingCardDidClose(AnswerPinWindow* card, const QUuid& conversationID)
{
    // A window closed from its own handler goes once that handler has returned.
    card->deleteLater();
    // closeConversationForDeletion takes the card out of the table before closing it. The close
    // then ends here, so the conversation is not reset a second time and no extra pin removal is
    // queued.
    if (!m_readingCards.remove(conversationID, card))
        return;
    dropSourcePreview(conversationID);
    // A state save still waiting must not run after the removal queued below, or the closed card
    // would return at the next launch.
    m_cardStates->cancel(conversationID);
    ConversationCoordinator* holder = coordinatorFor(conversationID);
    if (!m_preparingForTermination) {
        // Set before the reset, because the reset saves the conversation and should store the new
        // time.
        if (holder && holder->m_conversation)
            holder->m_conversation->updatedAt = now();
        if (holder)
            holder->resetCurrentConversation();
        // Removes only the card's stored state, so that it is not restored. The conversation
        // itself stays in the history.
        enqueueStoreJob([conversationID](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
            auto removing = store->run([conversationID](ConversationStore& s) { s.removePinState(conversationID); });
            co_await removing;
        });
    } else if (holder) {
        holder->resetCurrentConversation();
    }
    // Looked up after the reset. If a history window held the conversation, it is no longer needed
    // once its saves are done, and retire() runs on without being awaited here.
    if (ConversationCoordinator* window = historyWindow(conversationID))
        retire(QPointer<ConversationCoordinator>(window), QPointer<ConversationCoordinator>(this));
}

// Takes the weak pointer by value, so the coroutine frame has its own copy to test and a window
// that is already gone counts as flushed.
QCoro::Task<> ConversationCoordinator::flushWindow(QPointer<ConversationCoordinator> window)
{
    if (!window)
        co_return;
    QCoro::Task<> flushing = window->flushPendingState();
    co_await flushing;
}

QCoro::Task<> ConversationCoordinator::retire(
    QPointer<ConversationCoordinator> window, QPointer<ConversationCoordinator> owner)
{
    const QPointer<QObject> holder(window.data());
    const std::function<QCoro::Task<>()> flush = [window] { return flushWindow(window); };
    // The user may open the conversation again while the flush runs. A visible panel or a card for
    // its conversation means the window is in use and has to stay.
    const std::function<bool()> isStillShown = [window] {
        return window
            && (window->m_panel->isVisible()
                || (window->m_conversation && window->readingCard(window->m_conversation->id)));
    };
    // Passes the window itself along with the id, so a newer window registered under that id
    // meanwhile is left in place.
    const std::function<void()> release = [window, owner] {
        if (window && owner && window->m_conversation)
            owner->releaseHistoryWindow(window->m_conversation->id, window.data());
    };
    QCoro::Task<> retiring = ReadingCardRetirement::retireAfterFlush(holder, flush, isStillShown, release);
    co_await retiring;
}

// ---- Desktop state ---------------------------------------------------------------------------------

void ConversationCoordinator::wireCardState()
{
    // The saver asks for a card's state by id and hands back what is to be written. All its
    // callbacks hold this coordinator weakly and do nothing once it is gone.
    const QPointer<ConversationCoordinator> self(this);
    m_cardStates = new ReadingCardStateSaver(
        [self](const QUuid& id) -> std::optional<ConversationPinState> {
            if (!self)
                return std::nullopt;
            AnswerPinWindow* card = self->readingCard(id);
            // No state is given out for a closed card or for a conversation nobody holds, since
            // there would be nothing for the pin row to belong to.
            if (!card || !self->coordinatorFor(id))
                return std::nullopt;
            return card->desktopState(id);
        },
        [self](ConversationPinState state) {
            if (self)
                self->writeCardState(std::move(state));
        },
        this);
    // Asked through a function and not copied once, so switching history saving on or off affects
    // the cards already open.
    m_cardStates->isSavingEnabled = [self] { return self && self->isHistorySavingEnabled(); };
}

void ConversationCoordinator::writeCardState(ConversationPinState state)
{
    // Card states go through the owner's store-job queue, like every other write: one order,
    // and one place a failure is shown. The pin row refers to the conversation row: it is
    // written after the conversation's save.
    ConversationCoordinator* holder = coordinatorFor(state.conversationID);
    // The holder can be a history window with a separate queue, whose order the owner's queue
    // knows nothing about. Its last link is passed on so the state waits for that save as well.
    const std::optional<QFuture<void>> after = holder ? holder->saveTask() : std::nullopt;
    enqueuePinStateSave(state, after);
}

void ConversationCoordinator::closeReadingCards()
{
    ConversationCoordinator* main = owner();
    // A restore still loading cards compares this id before each one and after each load. Changing
    // it keeps further cards from appearing after these have been closed.
    main->m_desktopRestoreID = QUuid::createUuid();
    for (const QUuid& id : main->m_readingCards.conversationIDs())
        main->dropSourcePreview(id);
    main->m_readingCards.closeAll();
    // While quitting, the stored states are what the next launch restores from, so they are kept.
    if (main->m_preparingForTermination)
        return;
    main->forgetCardStatesAfterSaves();
}

void ConversationCoordinator::forgetCardStatesAfterSaves()
{
    // Once every pending save of the conversations has finished, no card state stays stored.
    QList<QFuture<void>> pending;
    // Collected before the clearing job is queued. Read afterwards, the last link would be the
    // clearing job itself, and it would wait for its own end.
    if (const std::optional<QFuture<void>> own = saveTask())
        pending.append(*own);
    for (const auto& [id, window] : m_historyWindows) {
        if (window && window->saveTask())
            pending.append(*window->saveTask());
    }
    enqueueStoreJob([pending](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        for (const QFuture<void>& save : pending) {
            QFuture<void> waiting = save;
            co_await waiting;
        }
        auto clearing = store->run([](ConversationStore& s) { s.removeAllPinStates(); });
        co_await clearing;
    });
}

// ---- Opening a stored conversation ---------------------------------------------------------------

void ConversationCoordinator::openConversation(const QUuid& id, const std::optional<CaptureCore::Rect>& anchor,
    std::optional<int> level, LevelProvider levelProvider, OpenFailureHandler onFailure)
{
    if (m_invalidated)
        return;
    ConversationCoordinator* main = owner();
    std::optional<CaptureCore::Rect> fallback = anchor;
    if (!fallback && m_panel->isVisible())
        fallback = ScreenCoordinates::current().toModel(QRectF(m_panel->frameGeometry()));
    // The default provider prefers the level passed in, else the requesting panel's level at the
    // time of the call. It runs again after loading, and gives none if this coordinator has gone
    // by then, which cancels the opening.
    if (!levelProvider) {
        const QPointer<ConversationCoordinator> self(this);
        levelProvider = [self, level]() -> std::optional<int> {
            if (level)
                return level;
            if (!self)
                return std::nullopt;
            return WindowLevel::level(self->m_panel);
        };
    }
    // Asked once before anything else changes, so a cancelled opening neither creates a window nor
    // reads the store.
    const std::optional<int> shownLevel = levelProvider();
    if (!shownLevel)
        return;
    if (AnswerPinWindow* card = main->readingCard(id)) {
        card->orderFront();
        card->activateWindow();
        if (main->onUsage)
            main->onUsage(ProductUsageReporter::Counter::historyOpen);
        return;
    }
    if (ConversationCoordinator* holder = main->coordinatorFor(id)) {
        // Still loading it: the first opening shows it.
        if (!holder->m_conversation || holder->m_conversation->id != id)
            return;
        // An explicit anchor is used as given. If this coordinator holds the conversation, none is
        // passed and the card takes the panel's own spot. If another one does, its panel may be
        // hidden, so the card is placed beside the panel the user is looking at.
        const std::optional<CaptureCore::Rect> cardAnchor = anchor ? anchor : holder == this ? std::nullopt : fallback;
        try {
            holder->openReadingCard(cardAnchor, shownLevel, std::nullopt);
            if (main->onUsage)
                main->onUsage(ProductUsageReporter::Counter::historyOpen);
        } catch (const AIError& error) {
            reportOpenFailure(onFailure, error.message());
        }
        return;
    }
    // The owner takes the conversation itself only when it shows nothing, loads nothing and has no
    // history windows. In all other cases a new window is made, so nothing on screen is replaced.
    const bool ownerIsFree = !main->m_conversation && !main->m_loadingConversationID && main->m_historyWindows.empty();
    ConversationCoordinator* target = ownerIsFree ? main : main->makeHistoryCoordinator(id);
    // The new id marks this opening. If the target is given another one before loading ends, the
    // result is recognised as outdated and dropped.
    target->m_navigationID = QUuid::createUuid();
    // From here coordinatorFor() finds the target, so a second request for the same conversation
    // returns early instead of loading it twice.
    target->m_loadingConversationID = id;
    runOpen(OpenRequest {this, target, main, id, target->m_navigationID, std::move(levelProvider), anchor, fallback,
        std::move(onFailure)});
}

// Loads the conversation and shows it. The request is held by value in the coroutine frame, and
// since any of the three coordinators can go during a wait, their weak pointers are tested again
// after each one.
QCoro::Task<> ConversationCoordinator::runOpen(OpenRequest request)
{
    if (!request.requester || !request.target || !request.owner)
        co_return;
    // Reading only after the owner's queued jobs means a pending save is included and a pending
    // deletion has already removed the row.
    if (const std::optional<QFuture<void>> pending = request.owner->saveTask()) {
        QFuture<void> waiting = *pending;
        co_await waiting;
    }
    if (!request.requester || !request.target || !request.owner)
        co_return;
    const QString unavailable = localizedText(QStringLiteral("这条历史记录已不可用。"));
    const std::shared_ptr<ConversationStore> storage = request.owner->store();
    if (!storage) {
        failOpen(request, unavailable);
        co_return;
    }
    std::optional<AIConversation> loaded;
    std::optional<QString> failure;
    try {
        const QUuid id = request.id;
        auto loading = storage->run([id](ConversationStore& s) { return s.conversation(id); });
        loaded = co_await loading;
    } catch (...) {
        failure = StoreJobQueue::describe(std::current_exception());
    }
    if (!request.requester || !request.target || !request.owner)
        co_return;
    // A row that no longer exists comes back as an empty result without an error. It is reported
    // with the general text, while a real failure keeps its own description.
    if (failure || !loaded) {
        failOpen(request, failure.value_or(unavailable));
        co_return;
    }
    ConversationCoordinator* target = request.target;
    ConversationCoordinator* main = request.owner;
    if (target->m_navigationID != request.navigation || target->m_invalidated)
        co_return;
    target->m_loadingConversationID.reset();
    // The level is asked for again because the wait may have been long. None now means a quiet
    // cancel: a window made for this opening is released, while the owner just stays empty.
    const std::optional<int> level = request.levelProvider();
    if (!level) {
        if (target != main)
            main->releaseHistoryWindow(request.id, target);
        co_return;
    }
    // An earlier pairing belongs to the pin of a previous explanation and has nothing to do with
    // the conversation now shown.
    target->endSourcePairing();
    target->m_sourceWindow.clear();
    // Opening counts as a change to the conversation, and the scheduled save below stores the new
    // time.
    loaded->updatedAt = now();
    target->m_conversation = std::move(*loaded);
    target->m_status.reset();
    target->m_inputNotice.reset();
    target->scheduleSave();
    target->render();
    WindowLevel::apply(target->m_panel, *level);
    // The same placement rule as in openConversation: no anchor when the requester shows the
    // conversation itself, else the place noted when the opening was requested.
    const std::optional<CaptureCore::Rect> anchor = request.anchor ? request.anchor
        : target == request.requester.data()                       ? std::nullopt
                                                                   : request.fallbackAnchor;
    try {
        target->openReadingCard(anchor, level, std::nullopt);
    } catch (const AIError& error) {
        failOpen(request, error.message());
        co_return;
    }
    if (main->onUsage)
        main->onUsage(ProductUsageReporter::Counter::historyOpen);
}

void ConversationCoordinator::failOpen(const OpenRequest& request, const QString& description)
{
    ConversationCoordinator* target = request.target;
    ConversationCoordinator* main = request.owner;
    // An outdated opening must not touch what the target shows now, so it ends without a message
    // too.
    if (!target || !main || target->m_navigationID != request.navigation)
        return;
    target->m_loadingConversationID.reset();
    // A window made only for this opening is emptied and released. When the owner was the target,
    // it keeps a conversation that was loaded but could not be given a card.
    if (target != main) {
        if (target->m_conversation)
            target->resetCurrentConversation();
        main->releaseHistoryWindow(request.id, target);
    }
    if (request.requester)
        request.requester->reportOpenFailure(request.onFailure, description);
}

void ConversationCoordinator::reportOpenFailure(const OpenFailureHandler& onFailure, const QString& description)
{
    if (onFailure) {
        onFailure(description);
        return;
    }
    m_storageError = localizedText(QStringLiteral("历史未保存：%@"), {description});
    render();
}

// ---- Restore at launch ------------------------------------------------------------------------------

QCoro::Task<> ConversationCoordinator::restoreDesktopCards()
{
    if (isHistoryCoordinator() || m_hasRestoredDesktopCards)
        co_return;
    // Set before the first wait, so a second call during the restore returns at once. It is also
    // set before the settings check, so a launch with history off has used its one attempt.
    m_hasRestoredDesktopCards = true;
    if (!isHistorySavingEnabled() || !store())
        co_return;
    const QPointer<ConversationCoordinator> self(this);
    // Remembered for comparison: closing all cards, deleting everything and preparing to quit each
    // replace the member, which ends this restore.
    const QUuid restoreID = m_desktopRestoreID;
    const std::shared_ptr<ConversationStore> storage = store();
    auto quiet = m_queue.waitUntilIdle();
    co_await quiet;
    if (!self)
        co_return;
    QList<ConversationPinState> states;
    try {
        auto reading = storage->run([](ConversationStore& s) { return s.pinStates(); });
        states = co_await reading;
    } catch (...) {
        if (self)
            self->showStorageFailure(StoreJobQueue::describe(std::current_exception()));
        co_return;
    }
    for (const ConversationPinState& state : states) {
        // Checked before each card, because the previous round waited on the store and the user
        // may have closed, deleted or switched off things meanwhile. Any of these ends the whole
        // restore, not just one card.
        if (!self || self->m_desktopRestoreID != restoreID || historySavingOff(self->m_defaults)
            || self->m_preparingForTermination || self->m_invalidated)
            co_return;
        const QUuid id = state.conversationID;
        // Skips a conversation that was deleted since the restore began, that already has a card,
        // or that a coordinator already holds, so none is opened twice.
        if (self->m_excludedDesktopRestoreIDs.contains(id) || self->readingCard(id) || self->coordinatorFor(id))
            continue;
        // Restored cards go into history windows without exception, which leaves the owner without
        // a conversation and ready for a new explanation.
        const QPointer<ConversationCoordinator> window = self->makeHistoryCoordinator(id);
        const QUuid navigation = QUuid::createUuid();
        window->m_navigationID = navigation;
        window->m_loadingConversationID = id;
        std::optional<AIConversation> loaded;
        std::optional<QString> failure;
        try {
            auto loading = storage->run([id](ConversationStore& s) { return s.conversation(id); });
            loaded = co_await loading;
        } catch (...) {
            failure = StoreJobQueue::describe(std::current_exception());
        }
        if (!self)
            co_return;
        // True only if this window still exists, was not given to another opening and is still the
        // one registered for the id.
        const bool current = window && window->m_navigationID == navigation && self->historyWindow(id) == window;
        const bool stale = self->m_desktopRestoreID != restoreID || self->m_preparingForTermination
            || self->m_excludedDesktopRestoreIDs.contains(id) || historySavingOff(self->m_defaults);
        if (failure || !loaded || !current || stale) {
            // When the entry is no longer this window's, it belongs to someone else and must not
            // be released. A conversation whose row is missing is skipped without a message.
            if (current)
                self->releaseHistoryWindow(id);
            if (failure && !stale)
                self->showStorageFailure(*failure);
            continue;
        }
        window->m_loadingConversationID.reset();
        window->m_conversation = std::move(*loaded);
        window->render();
        try {
            // The saved state sets the place and reading position, so no anchor is passed. Unlike
            // runOpen, this path leaves updatedAt as it was stored.
            window->openReadingCard(std::nullopt, kRestoredCardLevel, state);
        } catch (const AIError& error) {
            // One card that cannot be built is dropped and reported, and the loop goes on with the
            // next.
            self->releaseHistoryWindow(id);
            self->showStorageFailure(error.message());
        }
    }
}

// ---- Quitting -------------------------------------------------------------------------------------

QCoro::Task<> ConversationCoordinator::saveDesktopState()
{
    ConversationCoordinator* main = owner();
    // Set before the wait, so a card that closes during the flush keeps its stored state and can
    // return at the next launch.
    main->m_preparingForTermination = true;
    main->m_cardStates->prepareForTermination();
    main->m_desktopRestoreID = QUuid::createUuid();
    // flushPendingState writes every open card's state, the drafts and the conversations, and
    // waits for all of it; the cards stay on screen until the program ends.
    auto flushing = main->flushPendingState();
    co_await flushing;
}

void ConversationCoordinator::cancelTerminationPreparation()
{
    ConversationCoordinator* main = owner();
    // A restore that the preparation interrupted is not resumed, since its id has changed and the
    // one attempt per launch is used up.
    main->m_preparingForTermination = false;
    main->m_cardStates->cancelTermination();
}

// ---- Deletion ---------------------------------------------------------------------------------------

std::optional<QFuture<void>> ConversationCoordinator::closeConversationForDeletion(const QUuid& conversationID)
{
    // A restore may already have read this conversation's state, or be loading it. The exclusion
    // makes it skip the id instead of showing a deleted conversation.
    m_excludedDesktopRestoreIDs.insert(conversationID);
    m_cardStates->cancel(conversationID);
    std::optional<QFuture<void>> pending;
    // Held for the whole call: a history window let go here must not go before it returns.
    const QPointer<ConversationCoordinator> holder = coordinatorFor(conversationID);
    if (holder) {
        // Only when the owner itself holds the conversation is the capture session ended. A
        // history window's conversation leaves it alone.
        if (holder == this && onDetachSource)
            onDetachSource();
        // The reset stops the answer and may queue a last save. The conversation is then cleared
        // so that render() shows nothing of it.
        holder->resetCurrentConversation();
        holder->m_conversation.reset();
        holder->m_loadingConversationID.reset();
        holder->m_status.reset();
        holder->render();
        // Read after the reset, so it covers the save just queued, and before the window is
        // released, since the queue belongs to the window.
        pending = holder->saveTask();
        if (holder != this)
            releaseHistoryWindow(conversationID, holder.data());
    }
    dropSourcePreview(conversationID);
    // Taken from the table before closing, so readingCardDidClose only disposes of the card.
    if (QWidget* card = m_readingCards.take(conversationID))
        card->close();
    return pending;
}

// Closes the affected windows at once and queues the deletion behind their last saves. Without an
// id, the ids to close come from protectedConversationIDs() and a running restore is ended as
// well.
QFuture<void> ConversationCoordinator::deleteConversations(const std::optional<QUuid>& id)
{
    ConversationCoordinator* main = owner();
    if (!id)
        main->m_desktopRestoreID = QUuid::createUuid();
    QSet<QUuid> targets;
    if (id) {
        targets.insert(*id);
    } else {
        targets = main->protectedConversationIDs();
    }
    QList<QFuture<void>> closedSaves;
    for (const QUuid& target : targets) {
        if (const std::optional<QFuture<void>> save = main->closeConversationForDeletion(target))
            closedSaves.append(*save);
    }
    // Shared because the queued job is a copyable function, while a promise can only be moved. The
    // job and this method both refer to the same one.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> deletion = done->future();
    // The windows are already closed by now. The future still ends, with an error, so nobody
    // awaiting it is left hanging.
    if (!main->store()) {
        const QString unavailable = localizedText(QStringLiteral("暂时无法读取会话"));
        done->setException(std::make_exception_ptr(AIError::localized(QStringLiteral("暂时无法读取会话"))));
        done->finish();
        main->showStorageFailure(unavailable);
        return deletion;
    }
    // A job of the owner's queue: it starts after the jobs queued before it, later jobs wait for
    // it, and its failure reaches the status line. The returned future ends with it either way.
    main->enqueueStoreJob([closedSaves, id, done](std::shared_ptr<ConversationStore> store) {
        return runDeletion(closedSaves, std::move(store), id, done);
    });
    return deletion;
}

QCoro::Task<> ConversationCoordinator::runDeletion(QList<QFuture<void>> closedSaves,
    std::shared_ptr<ConversationStore> store, std::optional<QUuid> id, std::shared_ptr<QPromise<void>> done)
{
    // The error is kept until after the try block, because it is needed twice: for the promise and
    // for the queue that runs this job.
    std::exception_ptr failure;
    try {
        // The last saves of the closed windows cannot bring a deleted row back.
        for (const QFuture<void>& save : closedSaves) {
            QFuture<void> waiting = save;
            co_await waiting;
        }
        if (!store)
            throw AIError::localized(QStringLiteral("暂时无法读取会话"));
        if (id) {
            const QUuid target = *id;
            auto removing = store->run([target](ConversationStore& s) { s.remove(target); });
            co_await removing;
        } else {
            auto clearing = store->run([](ConversationStore& s) { s.deleteAll({}); });
            co_await clearing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever awaits the deletion learns that it failed; the queue reports it on the status line.
    if (failure)
        done->setException(failure);
    done->finish();
    if (failure)
        std::rethrow_exception(failure);
}
