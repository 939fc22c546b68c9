#include "conversations/cards/ReadingCardStateSaver.h"

#include <QPromise>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include "capture/display/DisplayCapture.h"

ReadingCardStateSaver::ReadingCardStateSaver(StateProvider stateOf, Writer write, QObject* parent)
    : QObject(parent)
    , m_stateOf(std::move(stateOf))
    , m_write(std::move(write))
{ }

ReadingCardStateSaver::~ReadingCardStateSaver() = default;

void ReadingCardStateSaver::schedule(const QUuid& conversationID)
{
    if (m_preparingForTermination || !savingEnabled())
        return;
    QTimer* timer = m_timers.value(conversationID);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(kDebounceMs);
        const QPointer<ReadingCardStateSaver> saver(this);
        connect(timer, &QTimer::timeout, this, [saver, conversationID] {
            if (saver)
                saver->persist(conversationID);
        });
        m_timers.insert(conversationID, timer);
    }
    timer->start();
}

void ReadingCardStateSaver::persist(const QUuid& conversationID)
{
    if (QTimer* timer = m_timers.take(conversationID))
        timer->deleteLater();
    if (!savingEnabled())
        return;
    if (const std::optional<ConversationPinState> state = m_stateOf(conversationID))
        enqueue(*state);
}

void ReadingCardStateSaver::cancel(const QUuid& conversationID)
{
    if (QTimer* timer = m_timers.take(conversationID)) {
        timer->stop();
        timer->deleteLater();
    }
    if (m_failures.remove(conversationID) && onFailureChanged)
        onFailureChanged();
}

bool ReadingCardStateSaver::hasPendingWork() const
{
    return !m_timers.isEmpty() || (m_lastWrite && !m_lastWrite->isFinished());
}

void ReadingCardStateSaver::enqueue(const ConversationPinState& state)
{
    const quint64 revision = ++m_revision;
    m_lastWriteRevision.insert(state.conversationID, revision);
    QPromise<void> promise;
    promise.start();
    const QFuture<void> done = promise.future();
    const std::optional<QFuture<void>> previous = m_lastWrite;
    m_lastWrite = done;
    // The promise is fulfilled when the write ends, whatever becomes of the saver.
    auto task = [](QPointer<ReadingCardStateSaver> saver, Writer write, ConversationPinState state,
                    std::optional<QFuture<void>> previous, quint64 revision, QPromise<void> promise) -> QCoro::Task<> {
        QCoro::Task<> writing = runWrite(saver, write, state, previous, revision);
        co_await writing;
        promise.finish();
    };
    task(QPointer<ReadingCardStateSaver>(this), m_write, state, previous, revision, std::move(promise));
}

QCoro::Task<> ReadingCardStateSaver::runWrite(QPointer<ReadingCardStateSaver> saver, Writer write,
    ConversationPinState state, std::optional<QFuture<void>> previous, quint64 revision)
{
    if (previous) {
        const QFuture<void> before = *previous;
        co_await before;
    }
    std::optional<QString> failure;
    try {
        QCoro::Task<> writing = write(state);
        co_await writing;
    } catch (const std::exception& error) {
        failure = bridgedPlatformError(error).localizedDescription();
    }
    if (saver)
        saver->recordOutcome(state.conversationID, revision, failure);
}

void ReadingCardStateSaver::recordOutcome(
    const QUuid& conversationID, quint64 revision, const std::optional<QString>& failure)
{
    // Only the card's latest write decides whether a failure stands.
    if (m_lastWriteRevision.value(conversationID) != revision)
        return;
    const bool changed = failure ? true : m_failures.contains(conversationID);
    if (failure)
        m_failures.insert(conversationID, Failure {*failure, revision});
    else
        m_failures.remove(conversationID);
    if (changed && onFailureChanged)
        onFailureChanged();
}

std::optional<QString> ReadingCardStateSaver::failure() const
{
    std::optional<Failure> latest;
    for (const Failure& failure : m_failures) {
        if (!latest || failure.revision > latest->revision)
            latest = failure;
    }
    if (!latest)
        return std::nullopt;
    return latest->description;
}

QCoro::Task<> ReadingCardStateSaver::flush(QList<QUuid> openCards)
{
    for (const QUuid& id : openCards) {
        if (QTimer* timer = m_timers.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
        if (!savingEnabled())
            continue;
        if (const std::optional<ConversationPinState> state = m_stateOf(id))
            enqueue(*state);
    }
    QCoro::Task<> quiet = waitUntilQuiet();
    co_await quiet;
}

QCoro::Task<> ReadingCardStateSaver::waitUntilQuiet()
{
    const QPointer<ReadingCardStateSaver> saver(this);
    while (saver && saver->m_lastWrite && !saver->m_lastWrite->isFinished()) {
        const QFuture<void> last = *saver->m_lastWrite;
        co_await last;
    }
}
