// Desktop states are written once per burst of changes and all at once before quitting.
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTest>

#include "TaskResult.h"
#include "ai/AIError.h"
#include "conversations/cards/ReadingCardRetirement.h"
#include "conversations/cards/ReadingCardStateSaver.h"

namespace {

struct Store {
    QList<ConversationPinState> written;
};

// The saver's two callbacks reach the store and the cards through this fixture, so both are
// declared before it and outlive it.
struct Fixture {
    Store store;
    QHash<QUuid, ConversationPinState> cards;
    // Gives the card's state at the moment the saver asks, or nothing once the card is gone.
    ReadingCardStateSaver saver {[this](const QUuid& id) -> std::optional<ConversationPinState> {
                                     if (!cards.contains(id))
                                         return std::nullopt;
                                     return cards.value(id);
                                 },
        [this](ConversationPinState state) { store.written.append(state); }};

    QUuid addCard(double x)
    {
        ConversationPinState state;
        state.conversationID = QUuid::createUuid();
        state.frame = QRectF(x, 100, 300, 200);
        cards.insert(state.conversationID, state);
        return state.conversationID;
    }
};

}  // namespace

TEST(ReadingCardStateSaverTest, BurstOfChangesWritesOnceAfterTheLast)
{
    Fixture f;
    const QUuid id = f.addCard(10);
    // The left edge goes 10, 30, and so on up to 110. Each call starts the delay again, so nothing
    // is written during the burst although it lasts about 360 ms, and the one write carries the
    // last value.
    for (int step = 0; step < 6; ++step) {
        f.cards[id].frame.moveLeft(10 + step * 20);
        f.saver.schedule(id);
        QTest::qWait(60);
    }
    EXPECT_TRUE(f.store.written.isEmpty());
    EXPECT_TRUE(f.saver.isScheduled(id));
    QTest::qWait(ReadingCardStateSaver::kDebounceMs + 100);
    ASSERT_EQ(f.store.written.size(), 1);
    EXPECT_EQ(f.store.written.first().frame.left(), 110);
    EXPECT_FALSE(f.saver.hasPendingWork());
}

TEST(ReadingCardStateSaverTest, FlushBeforeQuittingWritesEveryCard)
{
    Fixture f;
    const QUuid first = f.addCard(10), second = f.addCard(400);
    f.saver.schedule(first);
    // Drops the running delay and refuses new ones; only the flush still writes.
    f.saver.prepareForTermination();
    // Nothing new is scheduled while quitting.
    f.saver.schedule(second);
    EXPECT_FALSE(f.saver.isScheduled(second));

    f.saver.flush({first, second});
    // The second card was never scheduled, so the flush goes by the ids it is given.
    EXPECT_EQ(f.store.written.size(), 2);
    EXPECT_FALSE(f.saver.hasPendingWork());
    // The dropped delay writes nothing later.
    QTest::qWait(ReadingCardStateSaver::kDebounceMs + 50);
    EXPECT_EQ(f.store.written.size(), 2);
}

TEST(ReadingCardStateSaverTest, SavingOffWritesNothing)
{
    Fixture f;
    const QUuid id = f.addCard(10);
    // Saving is switched off before the first call, and all three ways to a write have to respect
    // it.
    f.saver.isSavingEnabled = [] { return false; };
    f.saver.schedule(id);
    f.saver.persist(id);
    f.saver.flush({id});
    EXPECT_TRUE(f.store.written.isEmpty());
}

TEST(ReadingCardStateSaverTest, GoneCardWritesNothing)
{
    Fixture f;
    const QUuid id = f.addCard(10);
    f.saver.schedule(id);
    // Removed while the delay is running. The saver then gets no state when it asks and skips the
    // write.
    f.cards.remove(id);
    QTest::qWait(ReadingCardStateSaver::kDebounceMs + 80);
    EXPECT_TRUE(f.store.written.isEmpty());
}

namespace {

// Suspends for 50 ms before setting the flag, so a release that did not wait would find it still
// false. The flag has to outlive the coroutine.
QCoro::Task<> slowFlush(bool* flushed)
{
    QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(50));
    co_await sleeping;
    *flushed = true;
}

}  // namespace

TEST(ReadingCardRetirementTest, ReleasesOnlyAfterTheFlushAndWhenNothingShowsIt)
{
    struct Case {
        bool stillShown;
        bool holderGone;
        bool released;
    };
    // Release needs both conditions: nothing shows the card any more and its holder still exists.
    for (const Case c : {Case {false, false, true}, Case {true, false, false}, Case {false, true, false}}) {
        auto* holder = new QObject;
        bool flushed = false;
        bool releasedBeforeFlush = false;
        bool released = false;
        QCoro::Task<> task = ReadingCardRetirement::retireAfterFlush(
            QPointer<QObject>(holder), [&flushed] { return slowFlush(&flushed); }, [&c] { return c.stillShown; },
            [&] {
                releasedBeforeFlush = !flushed;
                released = true;
            });
        // The holder goes while the flush is still waiting, which turns the guarded pointer null.
        if (c.holderGone)
            delete holder;
        taskResult(std::move(task));
        EXPECT_EQ(released, c.released) << c.stillShown << c.holderGone;
        EXPECT_FALSE(releasedBeforeFlush);
        // Releasing here only sets flags, so the test deletes a surviving holder itself.
        if (!c.holderGone)
            delete holder;
    }
}
