#include "conversation-store/ConversationStartupSweep.h"

#include "conversation-store/ConversationStoreError.h"

ConversationStartupSweep::ConversationStartupSweep(const QString& path, bool besideReadOnly)
    : m_thread([this, path, besideReadOnly] { sweep(path, besideReadOnly); })
{ }

ConversationStartupSweep::~ConversationStartupSweep()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ConversationStartupSweep::sweep(QString path, bool besideReadOnly)
{
    Result result = Failed {};
    try {
        ConversationDatabase database(path, ConversationDatabase::Reader::beside, besideReadOnly);
        ConversationSearchIndexReader reader(database);
        if (auto swept = reader.readAll(m_stop))
            result = std::move(*swept);
    } catch (const ConversationStoreError& error) {
        // The text lookup belongs to the main thread: only the code is reported from here.
        qWarning("ConversationStore: history is searched without its index (SQLite code %d)", error.resultCode());
    } catch (...) {
        qWarning("ConversationStore: history is searched without its index");
    }
    m_result = std::move(result);
    m_done.store(true, std::memory_order_release);
}

ConversationStartupSweep::Result ConversationStartupSweep::take()
{
    if (m_thread.joinable())
        m_thread.join();
    Result result = m_result ? std::move(*m_result) : Result(Failed {});
    m_result.reset();
    return result;
}
