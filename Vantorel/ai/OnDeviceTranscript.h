#pragma once

#include <QList>
#include <QString>

// The conversation handed to the on-device model: its instructions, the earlier prompts and
// responses, each entry and each text segment with an identifier of its own (a new UUID
// string). Built fresh for every request.
struct OnDeviceTranscript {
    struct Segment {
        QString id;
        QString text;

        friend bool operator==(const Segment&, const Segment&) = default;
    };

    struct Entry {
        enum class Kind {
            instructions,  // the system prompt; no tool definitions
            prompt,  // a user turn; no generation options, no response format
            response,  // an assistant turn; no asset identifiers
        };

        Kind kind = Kind::prompt;
        QString id;
        QList<Segment> segments;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    QList<Entry> entries;
};
