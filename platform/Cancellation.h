#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include <QMetaObject>
#include <QObject>

// The error of a task whose caller cancelled it. It never carries a user-facing message:
// callers that see it stay silent.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override;
};

// The shared state behind CancellationToken copies.
class CancellationState : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> cancelled = false;

signals:
    void cancelRequested();
};

// Cooperative cancellation of one asynchronous task. Copies share one state: the owner keeps
// a copy to cancel, the task keeps one to check after every wait (coroutines cannot be
// cancelled from outside) and to abort the I/O it is waiting for.
class CancellationToken {
public:
    CancellationToken();

    // Marks the task cancelled and runs the registered handlers once, on the calling thread.
    void cancel() const;
    bool isCancelled() const;
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // Runs `handler` when the token is cancelled (at once when it already is), as long as
    // `context` lives. The connection can be dropped with QObject::disconnect.
    QMetaObject::Connection onCancel(QObject* context, std::function<void()> handler) const;

private:
    std::shared_ptr<CancellationState> m_state;
};

