// Reading cards: opening them for a run, routing their actions to the run that holds their
// conversation, each card's desktop state, the restore at launch and the save before quitting.
#include "conversations/coordinator/ConversationDesk.h"

#include <algorithm>

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <QCoro/QCoroFuture>

#include "capture-core/PanelLayout.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardRetirement.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/cards/SourceImage.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/history/SourceImagePreviewController.h"
#include "conversations/panel/AIConversationPanel.h"
#include "conversations/panel/ConversationTranscript.h"
#include "platform/ScreenCoordinates.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/UserFacingError.h"

namespace {

// The inset shrinks the screen area a newly opened card is clamped into; the gap and the edge only
// steer which side of an anchor the card takes.
constexpr double kCardScreenInsetPoints = 8;
constexpr double kAnchorGapPoints = 8;
constexpr double kAnchorEdgePoints = 12;
constexpr int kRestoredCardLevel = 3;
constexpr double kFallbackViewportHeightPoints = 360;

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
        // Both extents are tested before multiplying: a screen apart on both axes, say by -10 and
        // -20, would otherwise count as an overlap of 200.
        const double area = width > 0 && height > 0 ? width * height : 0;
        // Strictly greater, so on equal overlap the first screen stays, and a reference that
        // touches no screen leaves `best` null.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    // With no screen at all a fixed area is returned, so callers have a rectangle to clamp into.
    if (!best)
        return CaptureCore::Rect(0, 0, 1440, 900);
    return coordinates.visibleFrame(best);
}

bool historySavingOff(UserDefaults& defaults)
{
    // Only a stored false counts as off. An unset value differs from it, which agrees with
    // isHistorySavingEnabled() taking unset as on.
    return defaults.boolValue(ConversationDesk::kHistoryEnabledKey) == std::optional<bool>(false);
}

// The card content of a conversation with the panel's viewport, and the panel's reading place
// when the panel shows it now.
PinnedConversationContent cardContent(const AIConversation& conversation, AIConversationPanel* panel, bool inPanel)
{
    const AttributedText text = ConversationTranscript::transcriptText(conversation.messages);
    QScrollArea* scroller = panel->transcriptScrollView();
    const QSizeF viewport = scroller ? QSizeF(scroller->viewport()->size())
                                     : QSizeF(panel->width(), kFallbackViewportHeightPoints);
    // Without text there is no reading place to carry over, so only the panel's width goes into
    // the placeholder.
    if (text.length() == 0)
        return PinnedConversationContent::placeholder(panel->width());
    // Stays at its default unless the conversation is the visible panel's own; otherwise the
    // scroll value would describe some other text.
    ReadingPosition place;
    if (inPanel && scroller && panel->isVisible())
        place = ReadingPosition::read(panel->transcriptView()->document(), scroller->verticalScrollBar()->value());
    return PinnedConversationContent::make(text, viewport, place);
}

}  // namespace

AnswerPinWindow* ConversationDesk::readingCard(const QUuid& conversationID) const
{
    // The table holds plain widgets; the cast gives null for a null entry or another class, so
    // callers have a single test to make.
    return qobject_cast<AnswerPinWindow*>(m_readingCards.card(conversationID));
}

// ---- Screens ------------------------------------------------------------------------------------

void ConversationDesk::screenParametersChanged()
{
    if (m_panel->isVisible())
        m_panel->show(std::nullopt);
    // A card left on a display that went away comes back onto the screen it overlaps most,
    // else the primary one.
    for (QWidget* widget : m_readingCards.cards()) {
        auto* card = qobject_cast<AnswerPinWindow*>(widget);
        if (!card || !card->isVisible())
            continue;
        const CaptureCore::Rect frame = card->modelFrame();
        // The whole visible frame is the limit here, without the inset that openReadingCard()
        // applies to a new card.
        card->setModelFrame(CaptureCore::PanelLayout::clamp(frame, visibleFrameFor(frame)));
    }
}

// ---- Opening a card ----------------------------------------------------------------------------

void ConversationDesk::pinAnswer(ConversationRun* run, const ConversationMessage& message)
{
    if (m_invalidated || !run || !run->conversation())
        return;
    const QList<ConversationMessage>& messages = run->conversation()->messages;
    // The message is matched by id in the run's own conversation and must have text there; the
    // text of the copy passed in is not consulted.
    const bool found = std::any_of(messages.cbegin(), messages.cend(),
        [&message](const ConversationMessage& m) { return m.id == message.id && !m.text.isEmpty(); });
    if (!found)
        return;
    const QUuid id = run->conversation()->id;
    try {
        // This also returns normally when the card was already open, so pinning again is counted
        // and reported like the first time.
        openReadingCard(run, std::nullopt, std::nullopt, std::nullopt);
    } catch (const UserFacingError& error) {
        // A failure is told on the run that asked, and neither the usage counter nor
        // onPinSucceeded hears of it.
        run->showStatus(error.message());
        return;
    }
    reportUsage(ProductUsageReporter::Counter::pin);
    if (onPinSucceeded)
        onPinSucceeded(id);
}

// Returns the open card if there is one; otherwise builds it, places it, enters it in the table,
// attaches the run and then asks for both saves. The card enters the table only after it is
// constructed, so a throw during construction leaves no entry behind.
AnswerPinWindow* ConversationDesk::openReadingCard(ConversationRun* run, const std::optional<CaptureCore::Rect>& anchor,
    std::optional<int> level, const std::optional<ConversationPinState>& pinState)
{
    if (m_invalidated || !run || !run->conversation())
        return nullptr;
    const AIConversation& conversation = *run->conversation();
    const QUuid id = conversation.id;
    if (AnswerPinWindow* open = readingCard(id)) {
        open->orderFront();
        open->activateWindow();
        return open;
    }
    // Settled first because it decides both whether the panel's reading place is taken over and
    // whether the panel is dismissed at the end.
    const bool inPanel = isPanelRun(run);
    const PinnedConversationContent content = cardContent(conversation, m_panel, inPanel);
    const CaptureCore::Rect panelFrame = ScreenCoordinates::current().toModel(QRectF(m_panel->frameGeometry()));
    // A saved frame wins over an anchor, and the panel's frame serves when neither is given. The
    // reference also picks the screen.
    const CaptureCore::Rect reference = pinState
        ? CaptureCore::Rect(pinState->frame.x(), pinState->frame.y(), pinState->frame.width(), pinState->frame.height())
        : anchor.value_or(panelFrame);
    auto* card = new AnswerPinWindow(content, content.plainText, true, reference);
    const CaptureCore::Rect visible = visibleFrameFor(reference);
    const CaptureCore::Rect bounds = visible.insetBy(kCardScreenInsetPoints, kCardScreenInsetPoints);
    const double width = card->width();
    const double height = card->height();
    double x = reference.minX();
    // The card goes right of the anchor, else left, else centred on it. On a screen from 0 to 1440
    // with a card 300 wide, an anchor from 1000 to 1200 gives 1208; its right end 1508 passes
    // 1428, so x becomes 692. An anchor from 100 to 1400 fails on both sides (1408, then -208) and
    // gives 600.
    if (anchor) {
        x = reference.maxX() + kAnchorGapPoints;
        if (x + width > visible.maxX() - kAnchorEdgePoints)
            x = reference.minX() - width - kAnchorGapPoints;
        if (x < visible.minX() + kAnchorEdgePoints)
            x = reference.midX() - width / 2;
    }
    // The card's maxY lines up with the reference's: maxY 800 and height 300 give y 500. The clamp
    // then corrects what still leaves the inset area.
    card->setModelFrame(
        CaptureCore::PanelLayout::clamp(CaptureCore::Rect(x, reference.maxY() - height, width, height), bounds));
    // Without a level of its own the card takes the one the panel has now.
    WindowLevel::apply(card, level.value_or(WindowLevel::level(m_panel)));
    card->setToolbarEnabled(false);
    card->updateToolbar();

    // Must come before persist() below: the saver's state reader looks the card up in this table
    // and gives nothing for an id it does not find.
    m_readingCards.insert(id, card);
    ReadingCardCoordinator::connect(card, id, this, this);
    // Only the header is read here; the picture is decoded when the preview is first shown.
    const bool hasSource = conversation.imagePNG
        && SourceImage::make(*conversation.imagePNG, conversation.imagePointSize).has_value();
    card->setSourceButtonVisible(hasSource);
    card->setSourceVisible(false);
    card->relayout();
    // The run shows itself in its card from now on, wherever it was shown before.
    run->attach(card, card);
    run->render();

    if (pinState) {
        ConversationPinState restored = *pinState;
        // The saved size is used here, not the new card's own, and it is clamped because the
        // screens may have changed since it was stored.
        const CaptureCore::Rect clamped = CaptureCore::PanelLayout::clamp(reference, bounds);
        restored.frame = QRectF(clamped.minX(), clamped.minY(), clamped.width(), clamped.height());
        card->restoreDesktopState(restored);
        // Brought forward without being activated, unlike a newly pinned card, so a restore does
        // not ask for the keyboard focus.
        card->orderFront();
        // A hidden text view has no scroll range yet: the place is found again once shown.
        card->relayout(ReadingPosition {restored.firstVisibleCharacter, restored.firstVisibleLineOffset});
    } else {
        card->orderFront();
        card->activateWindow();
    }
    // The conversation's save is asked for before the card's state, since the pin row refers to
    // the conversation row.
    run->scheduleSave();
    m_cardStates->persist(id);
    if (inPanel)
        m_panel->dismiss();
    return card;
}

// ---- What a card asks ----------------------------------------------------------------------------

void ConversationDesk::sendFollowUp(const QUuid& conversationID, const QString& text)
{
    // This and the next four actions share one route: run() gives null when no valid run stands
    // for the id any more, and a late action from a card then does nothing.
    if (ConversationRun* holder = run(conversationID))
        holder->sendFollowUp(text);
}

void ConversationDesk::stopGenerating(const QUuid& conversationID)
{
    if (ConversationRun* holder = run(conversationID))
        holder->stopGenerating();
}

void ConversationDesk::retryAnswer(const QUuid& conversationID)
{
    if (ConversationRun* holder = run(conversationID))
        holder->retryAnswer();
}

void ConversationDesk::continueAnswer(const QUuid& conversationID)
{
    if (ConversationRun* holder = run(conversationID))
        holder->continueAnswer();
}

void ConversationDesk::updateDraft(const QUuid& conversationID, const QString& text)
{
    if (ConversationRun* holder = run(conversationID))
        holder->updateDraft(text);
}

void ConversationDesk::toggleSourcePreview(const QUuid& conversationID)
{
    if (m_invalidated)
        return;
    AnswerPinWindow* card = readingCard(conversationID);
    if (!card)
        return;
    auto found = m_sourcePreviews.find(conversationID);
    // The first use builds the preview from the run's image; later uses toggle the one kept in the
    // map, without needing the run.
    if (found == m_sourcePreviews.end()) {
        ConversationRun* holder = run(conversationID);
        if (!holder || !holder->conversation() || !holder->conversation()->imagePNG)
            return;
        std::unique_ptr<SourceImagePreviewController> preview = SourceImagePreviewController::create(
            card, *holder->conversation()->imagePNG, holder->conversation()->imagePointSize);
        if (!preview) {
            // An image that gives no preview would fail again, so the button is taken away and
            // nothing is entered in the map.
            card->setSourceButtonVisible(false);
            return;
        }
        // The preview is owned by the desk's map, not by this handler's card, so the handler must
        // cope with the card being gone.
        const QPointer<AnswerPinWindow> weakCard(card);
        preview->onVisibilityChanged = [weakCard](bool visible) {
            if (weakCard)
                weakCard->setSourceVisible(visible);
        };
        found = m_sourcePreviews.emplace(conversationID, std::move(preview)).first;
    }
    found->second->toggle();
}

SourceImagePreviewController* ConversationDesk::sourcePreview(const QUuid& conversationID) const
{
    const auto found = m_sourcePreviews.find(conversationID);
    return found == m_sourcePreviews.end() ? nullptr : found->second.get();
}

void ConversationDesk::dropSourcePreview(const QUuid& conversationID)
{
    const auto found = m_sourcePreviews.find(conversationID);
    if (found == m_sourcePreviews.end())
        return;
    // Taken out of the map before it is hidden, so sourcePreview() no longer finds it, and its
    // handler is cleared so that hiding does not call back into the card.
    std::unique_ptr<SourceImagePreviewController> preview = std::move(found->second);
    m_sourcePreviews.erase(found);
    preview->onVisibilityChanged = nullptr;
    preview->hide();
    // It may be the one reporting right now: it goes once that call has returned.
    preview.release()->deleteLater();
}

void ConversationDesk::scheduleDesktopStateSave(const QUuid& conversationID)
{
    m_cardStates->schedule(conversationID);
}

void ConversationDesk::readingCardDidClose(AnswerPinWindow* card, const QUuid& conversationID)
{
    // A window closed from its own handler goes once that handler has returned.
    card->deleteLater();
    // When the table took nothing out, the close ends here: the run is not reset and no stored
    // state is removed on behalf of this card.
    if (!m_readingCards.remove(conversationID, card))
        return;
    dropSourcePreview(conversationID);
    // A state save still waiting is dropped before the removal is queued below; written later, it
    // would store the closed card again.
    m_cardStates->cancel(conversationID);
    // The run and its place are settled before the resets below, after which the id may no longer
    // lead to it.
    const QPointer<ConversationRun> holder = run(conversationID);
    const bool inPanel = isPanelRun(holder);
    if (holder) {
        // The card no longer shows the run: the panel's run goes back to the panel.
        holder->attach(inPanel ? m_coordinator->panel() : nullptr, inPanel ? m_coordinator->panel() : nullptr);
        if (!m_preparingForTermination)
            holder->touch();
        // The panel's run belongs to the coordinator and is emptied through it, to be used again;
        // a run of its own is emptied here and retired at the end.
        if (inPanel)
            m_coordinator->resetCurrentConversation();
        else
            holder->reset();
    }
    // When quitting, the stored state stays, since restoreDesktopCards() reads it at the next
    // launch.
    if (!m_preparingForTermination) {
        enqueueStoreJob([conversationID](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
            auto removing = store->run([conversationID](ConversationStore& s) { s.removePinState(conversationID); });
            co_await removing;
        });
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (holder && !inPanel)
        retire(holder, QPointer<ConversationDesk>(this));
}

// Lets a closed card's run go without cutting off its saving. It is static and holds weak pointers
// because both the run and the desk can end during the wait; each step tests them again.
QCoro::Task<> ConversationDesk::retire(QPointer<ConversationRun> run, QPointer<ConversationDesk> desk)
{
    const QPointer<QObject> holder(run.data());
    const std::function<QCoro::Task<>()> flush = [desk]() -> QCoro::Task<> {
        if (!desk)
            co_return;
        // Waits for the whole store queue, which covers the saves queued for this run.
        auto idle = desk->storeQueue().waitUntilIdle();
        co_await idle;
    };
    // The run was emptied at closing, so this holds only if it has since been given a conversation
    // that has a card or is the panel's.
    const std::function<bool()> isStillShown = [run, desk] {
        return run && desk && run->conversation()
            && (desk->readingCard(run->conversation()->id) || desk->isPanelRun(run));
    };
    const std::function<void()> release = [run, desk] {
        // releaseRun() also takes the run out of the desk's table, so it needs the desk as well as
        // the run.
        if (run && desk)
            desk->releaseRun(run);
    };
    QCoro::Task<> retiring = ReadingCardRetirement::retireAfterFlush(holder, flush, isStillShown, release);
    co_await retiring;
}

// ---- Desktop state ---------------------------------------------------------------------------------

void ConversationDesk::wireCardState()
{
    const QPointer<ConversationDesk> self(this);
    // The saver gets one function that reads a card's state and one that writes it. Both hold the
    // desk weakly and do nothing once it is gone.
    m_cardStates = new ReadingCardStateSaver(
        [self](const QUuid& id) -> std::optional<ConversationPinState> {
            if (!self)
                return std::nullopt;
            AnswerPinWindow* card = self->readingCard(id);
            // A state is given only while both the card and a run for its conversation exist,
            // because the stored row refers to that conversation.
            if (!card || !self->run(id))
                return std::nullopt;
            return card->desktopState(id);
        },
        [self](ConversationPinState state) {
            if (self)
                self->writeCardState(std::move(state));
        },
        this);
    // Asked through the desk at each call, so a change of the history switch counts without wiring
    // the saver again.
    m_cardStates->isSavingEnabled = [self] { return self && self->isHistorySavingEnabled(); };
}

void ConversationDesk::writeCardState(ConversationPinState state)
{
    // Card states go through the one store-job queue, like every other write: the pin row
    // refers to the conversation row, whose save was queued before.
    enqueuePinStateSave(state);
}

void ConversationDesk::closeReadingCards()
{
    // A restore under way compares its copy of this id after each wait; a new id makes it stop
    // opening cards.
    m_desktopRestoreID = QUuid::createUuid();
    // The ids come from the card table, so the previews are dropped before closeAll() works on it.
    for (const QUuid& id : m_readingCards.conversationIDs())
        dropSourcePreview(id);
    m_readingCards.closeAll();
    // Cards closed while quitting keep their stored states for the next launch.
    if (m_preparingForTermination)
        return;
    forgetCardStatesAfterSaves();
}

void ConversationDesk::forgetCardStatesAfterSaves()
{
    // Queued after every save before it: no card state stays stored.
    enqueueStoreJob([](std::shared_ptr<ConversationStore> store) -> QCoro::Task<> {
        auto clearing = store->run([](ConversationStore& s) { s.removeAllPinStates(); });
        co_await clearing;
    });
}

// ---- Restore at launch ------------------------------------------------------------------------------

QCoro::Task<> ConversationDesk::restoreDesktopCards()
{
    if (m_hasRestoredDesktopCards)
        co_return;
    // Set before the first wait, so a second call returns even while the first is still running.
    // It is also set before the saving check, so a launch with history off uses up its one
    // restore.
    m_hasRestoredDesktopCards = true;
    if (!isHistorySavingEnabled() || !store())
        co_return;
    // The desk can be deleted during any wait below. After each one only this weak pointer is
    // used, with the copied id and the shared store, and never a member directly.
    const QPointer<ConversationDesk> self(this);
    const QUuid restoreID = m_desktopRestoreID;
    const std::shared_ptr<ConversationStore> storage = store();
    // Lets the jobs already queued finish first, among them the purge of expired conversations
    // that the constructor may have started, so the states are read after it.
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
        // Tested again for every card because the round before has waited: closing all cards,
        // turning history off or quitting ends the whole restore.
        if (!self || self->m_desktopRestoreID != restoreID || historySavingOff(self->m_defaults)
            || self->m_preparingForTermination || self->m_invalidated)
            co_return;
        const QUuid id = state.conversationID;
        // An excluded conversation, or one already open or loading, is only skipped; the remaining
        // cards are still restored.
        if (self->m_excludedDesktopRestoreIDs.contains(id) || self->readingCard(id) || self->run(id))
            continue;
        // The run is registered before its conversation is read, so run(id) finds it during the
        // load and protects against loading the same one twice here.
        const QPointer<ConversationRun> loading = self->makeRun();
        const QUuid navigation = loading->startLoading(id);
        self->adopt(loading);
        std::optional<AIConversation> loaded;
        std::optional<QString> failure;
        try {
            auto reading = storage->run([id](ConversationStore& s) { return s.conversation(id); });
            loaded = co_await reading;
        } catch (...) {
            // Only noted here; whether it is shown depends on the checks below.
            failure = StoreJobQueue::describe(std::current_exception());
        }
        if (!self)
            co_return;
        // While the store was reading, the run may have been deleted, sent to another conversation
        // or replaced in the table; the result then has no place to go.
        const bool current = loading && loading->navigationID() == navigation && self->run(id) == loading;
        const bool stale = self->m_desktopRestoreID != restoreID || self->m_preparingForTermination
            || self->m_excludedDesktopRestoreIDs.contains(id) || historySavingOff(self->m_defaults);
        if (failure || !loaded || !current || stale) {
            // A run that was given a conversation meanwhile is in use and is left alone; an empty
            // one would only linger in the table.
            if (loading && !loading->conversation())
                self->releaseRun(loading);
            // A conversation that is simply absent is passed over silently, and so is a failure of
            // a load nobody waits for any more.
            if (failure && !stale)
                self->showStorageFailure(*failure);
            continue;
        }
        loading->setConversation(std::move(*loaded));
        try {
            // The saved state supplies frame and reading place, so no anchor is given.
            self->openReadingCard(loading, std::nullopt, kRestoredCardLevel, state);
        } catch (const UserFacingError& error) {
            // Without a card nothing shows this run, and left in the table it would still count as
            // a history window and as pending work.
            self->releaseRun(loading);
            self->showStorageFailure(error.message());
        }
    }
}

// ---- Quitting -------------------------------------------------------------------------------------

QCoro::Task<> ConversationDesk::saveDesktopState()
{
    // Set before anything is written, so a card closed from here on does not remove its stored
    // state.
    m_preparingForTermination = true;
    m_cardStates->prepareForTermination();
    // Stops a restore still under way from opening more cards during the save.
    m_desktopRestoreID = QUuid::createUuid();
    // flushPendingState writes the drafts and the conversations, then every open card's state,
    // and waits for all of it; the cards stay on screen until the program ends.
    auto flushing = flushPendingState();
    co_await flushing;
}

void ConversationDesk::cancelTerminationPreparation()
{
    // From here closing a card removes its stored state again. A restore that the preparation
    // stopped is not resumed, as it runs once per launch.
    m_preparingForTermination = false;
    m_cardStates->cancelTermination();
}
