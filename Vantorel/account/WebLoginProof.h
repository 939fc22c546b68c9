#pragma once

#include <variant>

#include <QString>

// The proof that a person asked for a sign-in code: the bot-check token that the verification
// page produced, or a browser flow that the service reported verified. Never stored.
struct WebLoginProof {
    struct Turnstile {
        QString token;
        friend bool operator==(const Turnstile&, const Turnstile&) = default;
    };
    struct Browser {
        QString flowID;
        QString pollSecret;
        friend bool operator==(const Browser&, const Browser&) = default;
    };

    std::variant<Turnstile, Browser> value;

    static WebLoginProof turnstile(QString token) { return {Turnstile {std::move(token)}}; }
    static WebLoginProof browser(QString flowID, QString pollSecret)
    {
        return {Browser {std::move(flowID), std::move(pollSecret)}};
    }

    friend bool operator==(const WebLoginProof&, const WebLoginProof&) = default;
};
