#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>

#include <qcoro/qcorotask.h>

// Runs `task` to its end in a nested event loop and returns its result or rethrows its error.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T taskResult(QCoro::Task<T> task)
{
    QEventLoop loop;
    [[maybe_unused]] std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
    std::exception_ptr error;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
            } else {
                T value = co_await task;
                result.emplace(std::move(value));
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = run();
    if (!finished)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
