#include "capture/text-recognition/TextRecognitionWarmUp.h"

#include <mutex>
#include <utility>

#include "capture/text-recognition/TextRecognition.h"
#include "platform/TextRecognitionEngine.h"

// Shared with the queued work, which may outlive the warm-up.
struct TextRecognitionWarmUp::State {
    enum class Phase { idle, queued, running };

    std::mutex mutex;
    Phase phase = Phase::idle;
    // Whether a capture still wants the warm-up; a queued one that is no longer wanted is dropped.
    bool wanted = false;
};

TextRecognitionWarmUp::TextRecognitionWarmUp(std::shared_ptr<TextRecognitionEngine> engine)
    : m_engine(std::move(engine))
    , m_state(std::make_shared<State>())
{ }

TextRecognitionWarmUp::~TextRecognitionWarmUp()
{
    captureEnded();
}

void TextRecognitionWarmUp::textWanted()
{
    if (!m_engine)
        return;
    if (!m_capturing) {
        m_capturing = true;
        m_recognitionsBefore = recognitionsStarted();
        holdSpareMemory();
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->wanted = true;
        if (m_state->phase != State::Phase::idle)
            return;
        m_state->phase = State::Phase::queued;
    }
    runOnRecognitionQueue(
        [state = m_state, engine = m_engine] {
            {
                std::lock_guard lock(state->mutex);
                if (!state->wanted) {
                    state->phase = State::Phase::idle;
                    return;
                }
                state->phase = State::Phase::running;
            }
            try {
                engine->prepare(preferredRecognitionRequest(*engine));
            } catch (...) {
                // Nothing to report: the recognition that follows meets the same failure and
                // reports it to the user.
            }
            std::lock_guard lock(state->mutex);
            state->phase = State::Phase::idle;
        },
        m_engine);
}

void TextRecognitionWarmUp::captureEnded()
{
    if (!m_capturing)
        return;
    m_capturing = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->wanted = false;
    }
    endSpareMemoryHold(m_engine);
    if (recognitionsStarted() == m_recognitionsBefore) {
        // Nothing was read: what the warm-up started goes now, after any work still queued.
        runOnRecognitionQueue([engine = m_engine] { engine->releaseSpareMemory(); }, m_engine);
    }
}

bool TextRecognitionWarmUp::isPending() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->phase != State::Phase::idle;
}
