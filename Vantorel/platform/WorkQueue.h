#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

// Work shared by a few threads for the time of one call, where a piece of work may queue more
// (reading the first lines of an image settles the language the others are read in): run()
// returns once nothing is queued and nothing runs, and no thread outlives it.
class WorkQueue {
public:
    // Queues `task`; safe from within a running task.
    void post(std::function<void()> task);

    // Runs the queued work, and any it queues, on up to `threads` threads, the caller's among
    // them. The first exception a task throws is thrown again once all the work has ended.
    void run(int threads);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    int m_running = 0;
    std::exception_ptr m_failure;
};
