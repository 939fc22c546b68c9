#pragma once

#include <atomic>
#include <functional>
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
    // The sweep could not read the file, or was stopped: the store repairs row by row.
    // `damaged`: a page could not be read, or SQLite's check of the file's structure failed.
    struct Failed {
        bool damaged = false;
    };
    using Result = std::variant<ConversationSearchIndexReader::Sweep, Failed>;

    // `hold`, when given, runs on the sweep's thread before it reads anything (tests hold the
    // sweep with it, to reach what happens while it still reads).
    ConversationStartupSweep(const QString& path, bool besideReadOnly, std::function<void()> hold = {});
    ~ConversationStartupSweep();  // stops the sweep early
    ConversationStartupSweep(const ConversationStartupSweep&) = delete;
    ConversationStartupSweep& operator=(const ConversationStartupSweep&) = delete;

    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    // Waits for the sweep and hands its result over (once).
    Result take();
    // Waits for the sweep to end; its result stays to be taken.
    void wait();
    // Whether the finished sweep found the file damaged (its result stays to be taken).
    bool foundDamage() const;

private:
    void sweep(QString path, bool besideReadOnly, std::function<void()> hold);

    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_done {false};
    std::optional<Result> m_result;
    std::thread m_thread;
};
