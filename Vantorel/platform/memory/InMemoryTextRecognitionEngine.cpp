/*
 * Replies to recognition calls with preset answers and keeps a record of them. The record is
 * guarded by m_mutex, as calls may come from worker threads while a test reads it; the getters
 * return copies for the same reason. The preset fields and callbacks are read without the lock.
 */
#include "platform/memory/InMemoryTextRecognitionEngine.h"

QStringList InMemoryTextRecognitionEngine::supportedRecognitionLanguages()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_supportedLanguagesCalls;
    }
    if (supportedLanguagesError)
        throw *supportedLanguagesError;
    return supportedLanguages;
}

std::vector<RecognizedTextObservation> InMemoryTextRecognitionEngine::recognize(
    const QImage& image, const TextRecognitionRequest& request)
{
    {
        // The lock covers the recording only. onRecognize may block, and holding the mutex
        // meanwhile would block recognizeCalls() as well. Recording first lets a test see the call
        // while it is held back.
        std::lock_guard lock(m_mutex);
        m_calls.push_back({image.size(), request, std::this_thread::get_id()});
    }
    if (onRecognize)
        onRecognize(image, request);
    if (recognitionError)
        throw *recognitionError;
    return observations;
}

int InMemoryTextRecognitionEngine::supportedLanguagesCallCount() const
{
    std::lock_guard lock(m_mutex);
    return m_supportedLanguagesCalls;
}

std::vector<InMemoryTextRecognitionEngine::Call> InMemoryTextRecognitionEngine::recognizeCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void InMemoryTextRecognitionEngine::prepare(const TextRecognitionRequest& request)
{
    {
        std::lock_guard lock(m_mutex);
        m_prepareCalls.push_back(request);
    }
    if (onPrepare)
        onPrepare(request);
}

std::vector<TextRecognitionRequest> InMemoryTextRecognitionEngine::prepareCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_prepareCalls;
}

void InMemoryTextRecognitionEngine::releaseSpareMemory()
{
    std::lock_guard lock(m_mutex);
    ++m_spareMemoryReleases;
}

int InMemoryTextRecognitionEngine::spareMemoryReleaseCount() const
{
    std::lock_guard lock(m_mutex);
    return m_spareMemoryReleases;
}
