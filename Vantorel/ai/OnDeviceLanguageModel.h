#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "ai/OnDeviceTranscript.h"

// The system's on-device language model. Linux has none: `system()` always reports itself
// unavailable. Tests put a scripted model in its place.
class OnDeviceLanguageModel {
public:
    struct GenerationOptions {
        std::optional<QString> sampling;  // absent: the model's default
        double temperature = 0.2;
        int maximumResponseTokens = 2048;
    };

    // The snapshots of one generation: each holds the whole text so far.
    class ResponseStream {
    public:
        virtual ~ResponseStream() = default;
        // The next snapshot, or nothing when generation has ended. May throw
        // ContextWindowExceeded or any error of the model.
        virtual QCoro::Task<std::optional<QString>> next() = 0;
    };

    // The conversation no longer fits the model's context window.
    class ContextWindowExceeded : public std::exception {
    public:
        const char* what() const noexcept override { return "exceeded context window size"; }
    };

    virtual ~OnDeviceLanguageModel() = default;

    // Nothing when the model can be used now, otherwise the (looked-up) text saying why not.
    virtual std::optional<QString> availabilityMessage() const = 0;
    // Starts a session with `transcript` and no tools, and streams its answer to `prompt`.
    virtual std::unique_ptr<ResponseStream> streamResponse(
        const OnDeviceTranscript& transcript, const QString& prompt, const GenerationOptions& options) = 0;

    // The system's model.
    static OnDeviceLanguageModel& system();
};
