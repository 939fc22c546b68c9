#pragma once

#include <QString>

// One event of a running request.
struct AIProgress {
    enum class Kind {
        answering,  // `text` is the whole answer so far, not the new piece
        inputNotice,  // `text` is a notice about the input, sent before a text-only request
        thinking,  // the model reasons and no answer text has arrived yet
    };

    Kind kind = Kind::thinking;
    QString text;

    static AIProgress answering(QString text) { return {Kind::answering, std::move(text)}; }
    static AIProgress inputNotice(QString text) { return {Kind::inputNotice, std::move(text)}; }
    static AIProgress thinking() { return {Kind::thinking, {}}; }

    friend bool operator==(const AIProgress&, const AIProgress&) = default;
};
