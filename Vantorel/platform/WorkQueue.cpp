/*
 * Runs queued tasks on the caller's thread and its helpers, which all loop in work() over one
 * deque guarded by m_mutex. A thread leaves when the deque is empty and m_running is zero, so
 * run() can join the helpers and then rethrow the stored failure.
 */
#include "platform/WorkQueue.h"

#include <thread>
#include <utility>
#include <vector>

void WorkQueue::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_one();
}

void WorkQueue::run(int threads)
{
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([this] { work(); });
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void WorkQueue::work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // With nothing queued, wait while others run: they may queue more.
        m_changed.wait(lock, [this] { return !m_tasks.empty() || m_running == 0; });
        if (m_tasks.empty())
            return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Counted before the lock is released; otherwise another thread could see an empty queue
        // with nothing running and leave while this task may still post.
        ++m_running;
        lock.unlock();
        try {
            task();
        } catch (...) {
            const std::lock_guard failure(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
        }
        lock.lock();
        --m_running;
        m_changed.notify_all();
    }
}
