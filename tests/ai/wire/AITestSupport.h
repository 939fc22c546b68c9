#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QEventLoop>
#include <QString>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "ai/AIError.h"
#include "shell/LocalizedText.h"

namespace AITest {

// The message of the AIError that `action` throws, or nothing when it throws none.
inline std::optional<QString> aiErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AIError& error) {
        return error.message();
    }
    return std::nullopt;
}

// The looked-up text of a source text, as the client throws it.
inline QString text(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

namespace detail {

template <typename T>
QCoro::Task<> settle(
    QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, QEventLoop* loop, bool* done)
{
    try {
        value->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<> settleVoid(QCoro::Task<> task, std::exception_ptr* error, QEventLoop* loop, bool* done)
{
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

}  // namespace detail

// Runs `task` to its end in a nested event loop and returns its value or throws its
// exception. (QCoro::waitFor of this QCoro version never returns when the task throws.)
template <typename T>
T waitFor(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::Task<> settling = detail::settleVoid(std::move(task), &error, &loop, &done);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::Task<> settling = detail::settle<T>(std::move(task), &value, &error, &loop, &done);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

}  // namespace AITest

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
