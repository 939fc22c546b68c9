#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <QString>

#include "conversation-store/ConversationSearchIndexReader.h"

// The start-up read of every row, on a thread and a connection of its own, so that opening the
// history does not wait for it: it builds the search index and finds the answers a previous run
// left generating. The store takes the result when it is there.
class ConversationStartupSweep {
public:
    // The sweep could not read the file (a damaged page): the store repairs row by row.
    struct Failed { };
    using Result = std::variant<ConversationSearchIndexReader::Sweep, Failed>;

    ConversationStartupSweep(const QString& path, bool besideReadOnly);
    ~ConversationStartupSweep();  // stops the sweep early
    ConversationStartupSweep(const ConversationStartupSweep&) = delete;
    ConversationStartupSweep& operator=(const ConversationStartupSweep&) = delete;

    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    // Waits for the sweep and hands its result over (once).
    Result take();

private:
    void sweep(QString path, bool besideReadOnly);

    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_done {false};
    std::optional<Result> m_result;
    std::thread m_thread;
};
