#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "TaskResult.h"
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

// Runs `task` to its end and returns its value or throws its exception (taskResult, under the
// name the AI tests use).
template <typename T>
T waitFor(QCoro::Task<T>&& task)
{
    return taskResult(std::move(task));
}

}  // namespace AITest

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
