#include "conversation-store/ConversationStartupSweep.h"

#include "conversation-store/ConversationStoreError.h"

ConversationStartupSweep::ConversationStartupSweep(const QString& path, bool besideReadOnly, std::function<void()> hold)
    : m_thread([this, path, besideReadOnly, hold = std::move(hold)] { sweep(path, besideReadOnly, hold); })
{ }

ConversationStartupSweep::~ConversationStartupSweep()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ConversationStartupSweep::sweep(QString path, bool besideReadOnly, std::function<void()> hold)
{
    if (hold)
        hold();
    Result result = Failed {};
    try {
        ConversationDatabase database(path, ConversationDatabase::Reader::beside, besideReadOnly);
        database.interruptWhen(m_stop);
        ConversationSearchIndexReader reader(database);
        if (auto swept = reader.readAll(m_stop)) {
            // Every row was read; the indexes and the free pages are not. SQLite's structural
            // check reads them too, so that a damaged index is found before a save meets it.
            if (database.passesCheck(ConversationDatabase::Check::quick))
                result = std::move(*swept);
            else if (!m_stop.load(std::memory_order_relaxed))
                result = Failed {true};
        }
    } catch (const ConversationStoreError& error) {
        if (error.isUnreadableData() && !m_stop.load(std::memory_order_relaxed))
            result = Failed {true};
        // The text lookup belongs to the main thread: only the code is reported from here.
        qWarning("ConversationStore: history is searched without its index (SQLite code %d)", error.resultCode());
    } catch (...) {
        qWarning("ConversationStore: history is searched without its index");
    }
    m_result = std::move(result);
    m_done.store(true, std::memory_order_release);
}

void ConversationStartupSweep::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool ConversationStartupSweep::foundDamage() const
{
    if (!isDone() || !m_result)
        return false;
    const Failed* failed = std::get_if<Failed>(&*m_result);
    return failed && failed->damaged;
}

ConversationStartupSweep::Result ConversationStartupSweep::take()
{
    if (m_thread.joinable())
        m_thread.join();
    Result result = m_result ? std::move(*m_result) : Result(Failed {});
    m_result.reset();
    return result;
}
