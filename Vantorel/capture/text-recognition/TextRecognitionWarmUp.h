#pragma once

#include <cstdint>
#include <memory>

class TextRecognitionEngine;

// Gets the engine ready when a capture's reading is likely, so that its first recognition does
// not wait for the helper and Tesseract to start: when the user of an open capture reaches for
// text (points at or reaches with the keyboard Extract Text, Translate or Explain), the engine
// prepares for the request every recognition makes (TextRecognitionEngine::prepare, which
// starts the engines the reading takes first), on the recognition queue. A capture that only
// copies, saves, pins or is closed starts nothing. The recognition queue runs one piece of work
// at a time, so a recognition asked for meanwhile waits for the warm-up and takes what it
// started instead of starting more engines.
//
// One warm-up at a time: asking again while one is queued or running asks for none more. A
// warm-up still queued when its capture ends is dropped. The engines' spare memory is kept
// while the capture that warmed them is open. When that capture has read text, the engines
// stay like those of any recognition, until a while after it (kDefaultSpareMemoryReleaseDelay);
// when it ends without reading, the engine gives its spare memory back at once (the helper
// process ends), so that nothing is left behind for a reading that never came.
//
// Main thread only; nothing here waits for the worker.
class TextRecognitionWarmUp {
public:
    // Without an engine it does nothing.
    explicit TextRecognitionWarmUp(std::shared_ptr<TextRecognitionEngine> engine);
    // Ends a capture that wanted text as captureEnded() does.
    ~TextRecognitionWarmUp();

    TextRecognitionWarmUp(const TextRecognitionWarmUp&) = delete;
    TextRecognitionWarmUp& operator=(const TextRecognitionWarmUp&) = delete;

    // The user of the open capture reaches for text: warms the engine up, once per capture.
    void textWanted();
    // The capture has ended, with or without reading text; nothing when it never wanted text.
    void captureEnded();

    // Whether a warm-up is queued or running.
    bool isPending() const;

private:
    struct State;

    std::shared_ptr<TextRecognitionEngine> m_engine;
    std::shared_ptr<State> m_state;
    // Whether the open capture has wanted text (and holds the spare memory).
    bool m_capturing = false;
    // recognitionsStarted() when it first did.
    std::uint64_t m_recognitionsBefore = 0;
};
