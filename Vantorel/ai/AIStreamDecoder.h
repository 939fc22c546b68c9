#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "ai/AIProgress.h"
#include "ai/AIResponse.h"

// Turns the lines of a streamed Chat Completions answer (server-sent events) into progress
// events and, at the end, the finished response. It knows nothing of bytes, HTTP or threads:
// the transport feeds it one line at a time, without the line terminator.
struct AIStreamDecoder {
    AIStreamDecoder(bool hosted, QString configuredModel);

    const bool hosted;
    QStringList eventLines;  // the data lines of the event being collected
    QString text;  // the answer so far; only ever appended to
    qint64 textBytes = 0;  // the length of `text` in UTF-8 bytes, as the server sent it
    QString model;
    std::optional<QString> finishReason;
    bool done = false;  // "[DONE]" arrived
    bool sawData = false;  // a "data:" line arrived
    bool sawForeignLine = false;  // a line that no event stream has (an HTML page, …)

    // One line of the stream. An empty line dispatches the collected event. Throws AIError
    // or UnsupportedImageInput.
    std::optional<AIProgress> consume(const QString& line);
    // Decodes the collected event, if any. Throws like consume.
    std::optional<AIProgress> dispatchEvent();
    // The finished answer once the stream has ended. Throws AIError.
    AIResponse finish() const;
};
