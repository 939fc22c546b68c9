#pragma once

#include <optional>

#include <QString>

// A finished answer.
struct AIResponse {
    QString text;  // untrimmed
    QString model;  // "default" for the hosted provider, else the service's or configured model
    bool truncated = false;  // the answer stopped at the token limit (finish reason "length")
    // Set by the request flow when the image was replaced by its OCR text.
    std::optional<QString> inputNotice;

    friend bool operator==(const AIResponse&, const AIResponse&) = default;
};
