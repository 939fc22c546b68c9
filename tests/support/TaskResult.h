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
    std::exception_ptr error;
    bool finished = false;
    if constexpr (std::is_void_v<T>) {
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await task;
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
    } else {
        std::optional<T> result;
        auto run = [&]() -> QCoro::Task<> {
            try {
                T value = co_await task;
                result.emplace(std::move(value));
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
        return std::move(*result);
    }
}
