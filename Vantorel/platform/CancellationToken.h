#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QObject>

#include <QCoro/QCoroTask>

// Thrown by cancellable waits when their task has been cancelled.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override;
};
// The same error under the name the AI client uses.
using CancellationError = TaskCancelled;

// The cancellation handle of one asynchronous main-thread task. Coroutines cannot be stopped
// from outside, so the owner keeps the token (the task's "field") and cancels it; the task
// checks it after every suspension, and waits made with `sleepFor` end early with
// `TaskCancelled`. Copies share one state.
class CancellationToken {
public:
    CancellationToken();

    // Idempotent; wakes every wait on this token.
    void cancel() const;
    bool isCancelled() const;
    // Throws `TaskCancelled` once cancelled.
    void throwIfCancelled() const;
    // Runs `handler` when the token is cancelled, unless `context` is gone by then; at once
    // when it already is.
    QMetaObject::Connection onCancel(QObject* context, std::function<void()> handler) const;

    bool operator==(const CancellationToken& other) const { return m_state == other.m_state; }

private:
    class State;
    std::shared_ptr<State> m_state;
};

// Suspends for `seconds` (nothing for values that are not positive and finite); throws
// `TaskCancelled` when the token is cancelled, at once or during the wait.
QCoro::Task<> sleepFor(double seconds, CancellationToken token);
