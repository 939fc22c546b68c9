#pragma once

#include <memory>

class TextRecognitionEngine;

// Gets the engine ready while the user is still selecting, so that a capture's first
// recognition does not wait for Tesseract to start: when a capture that may read text opens,
// the engine prepares for the request every recognition makes (TextRecognitionEngine::prepare,
// which starts the engines the reading takes first), on the recognition queue. The
// recognition queue runs one piece of work at a time, so a recognition asked for meanwhile
// waits for the warm-up and takes what it started instead of starting more engines.
//
// One warm-up at a time: a capture that opens while one is queued or running asks for none
// more. A warm-up still queued when its capture ends is dropped; one that has run leaves
// engines the recognitions keep like their own, and which end with them, a while after the
// capture has ended (kDefaultSpareMemoryReleaseDelay): the capture holds the engines' spare
// memory only while it is open.
//
// Main thread only; nothing here waits for the worker.
class TextRecognitionWarmUp {
public:
    // Without an engine it does nothing.
    explicit TextRecognitionWarmUp(std::shared_ptr<TextRecognitionEngine> engine);
    // Ends a capture still open as captureEnded() does.
    ~TextRecognitionWarmUp();

    TextRecognitionWarmUp(const TextRecognitionWarmUp&) = delete;
    TextRecognitionWarmUp& operator=(const TextRecognitionWarmUp&) = delete;

    // A capture that may read text has opened.
    void captureStarted();
    // That capture has ended, with or without reading text.
    void captureEnded();

    // Whether a warm-up is queued or running.
    bool isPending() const;

private:
    struct State;

    std::shared_ptr<TextRecognitionEngine> m_engine;
    std::shared_ptr<State> m_state;
    bool m_capturing = false;
};
