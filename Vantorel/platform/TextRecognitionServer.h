#pragma once

#include <chrono>

#include <QByteArray>

#include "platform/TextRecognitionEngine.h"
#include "platform/TextRecognitionWire.h"

// The text recognition helper's loop (Vantorel/ocr-helper/): reads TextRecognitionWire requests,
// answers each with its engine, one at a time, until its input ends. Generic over the engine,
// so that the tests serve an InMemoryTextRecognitionEngine from a process of their own.
class TextRecognitionServer {
public:
    // How serving ended: its input closed (the program let the helper go, or ended), or the
    // stream broke or carried a message that does not decode (after which nothing read from it
    // can be trusted).
    enum class End { inputClosed, broken };

    // Once a request has begun to arrive, the longest wait for its next bytes: the program writes
    // a request whole, so a request that stops short comes from a program that is stuck or gone.
    static constexpr std::chrono::milliseconds kDefaultRequestSilence {30'000};

    explicit TextRecognitionServer(
        TextRecognitionEngine& engine, std::chrono::milliseconds requestSilence = kDefaultRequestSilence);

    // For a helper's main(): asks to be killed when the thread that started it ends (the
    // program ended or crashed while a reading ran), then checks that the parent named by the
    // program on the command line is still there. False when it is not: the helper should exit.
    static bool followParent(int argc, char** argv);

    // Serves the requests read from `inputFd`, writing the replies to `outputFd` (the same
    // socket in the helper). A malformed request is answered with kRecognitionFailedError;
    // serving ends after it only when its frame header was (the stream is lost). So is a
    // request that stops short for longer than the silence allowed, or whose length is more
    // than the helper's memory can hold: it is answered likewise and ends serving.
    End serve(int inputFd, int outputFd);

    // The reply to one request: the engine's answer, or its error with the whole chain of
    // underlying errors (any other exception as kRecognitionFailedError).
    TextRecognitionWire::Reply answer(const TextRecognitionWire::Request& request);

private:
    TextRecognitionEngine& m_engine;
    const std::chrono::milliseconds m_requestSilence;
};
