#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"

// A text recogniser that answers what a test set up, for the callers' tests: the supported
// languages and the observations are given up front, failures can be injected, and every
// request is recorded. Set the fields before the engine is used; read the record afterwards.
class InMemoryTextRecognitionEngine : public TextRecognitionEngine {
public:
    QStringList supportedLanguages = {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en-US")};
    // Thrown by supportedRecognitionLanguages() instead of answering.
    std::optional<PlatformError> supportedLanguagesError;
    // The answer of every recognize() call.
    std::vector<RecognizedTextObservation> observations;
    // Thrown by recognize() instead of answering.
    std::optional<PlatformError> recognitionError;
    // Called on the calling (worker) thread with each image and request before recognize()
    // answers; a test may block here to hold a recognition back.
    std::function<void(const QImage&, const TextRecognitionRequest&)> onRecognize;
    // Called on the calling (worker) thread with each request prepare() is given; a test may
    // block here to hold a warm-up back.
    std::function<void(const TextRecognitionRequest&)> onPrepare;

    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;
    void prepare(const TextRecognitionRequest& request) override;
    void releaseSpareMemory() override;

    struct Call {
        QSize imageSize;
        TextRecognitionRequest request;
        std::thread::id thread;
    };
    int supportedLanguagesCallCount() const;
    std::vector<Call> recognizeCalls() const;
    // The requests prepare() was given, in order.
    std::vector<TextRecognitionRequest> prepareCalls() const;
    int spareMemoryReleaseCount() const;

private:
    mutable std::mutex m_mutex;
    int m_supportedLanguagesCalls = 0;
    int m_spareMemoryReleases = 0;
    std::vector<Call> m_calls;
    std::vector<TextRecognitionRequest> m_prepareCalls;
};
