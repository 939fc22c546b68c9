#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include <QImage>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "capture-core/Image.h"
#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"

// The application's one OCR entry: the capture's processing run, the pin processing controller
// and the conversation coordinator all read an image's text through it. It has no state and
// no interface of its own; what to show for an empty text or an error is the caller's choice.

// The outcome of one recognition: the text, one line per row of the image, top row first,
// rows joined by "\n" without a trailing one (the empty string when the image shows no text),
// or the platform's error as it was thrown.
using TextRecognitionResult = std::variant<QString, PlatformError>;
using TextRecognitionCompletion = std::function<void(TextRecognitionResult)>;

// The recognition languages the application prefers, in order; those the engine supports are
// handed to it in this order.
inline const QStringList kPreferredRecognitionLanguages = {
    QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en-US")};

// Reads the text of `image` with `engine` (the one PlatformServices chose), which the work
// keeps alive until it ends. Returns at once after handing the work to the background
// recognition queue; `completion` is called exactly once, always on the main thread (through
// the application's event loop, so never before this call has returned). There is no
// cancellation: a caller that no longer wants the outcome drops it when it arrives (each call
// of the engine has a deadline of its own). The image is read as it is, at its full size. Without an engine the recognition fails with the
// engine's kRecognitionFailedError.
void recognizeText(const CaptureCore::Image& image, TextRecognitionCompletion completion,
    std::shared_ptr<TextRecognitionEngine> engine);
void recognizeText(
    const QImage& image, TextRecognitionCompletion completion, std::shared_ptr<TextRecognitionEngine> engine);

// How many recognitions recognizeText() has been asked for in this process.
std::uint64_t recognitionsStarted();

// How long after the last recognition ends the engine gives back the memory it keeps only to
// read faster (TextRecognitionEngine::releaseSpareMemory); tests shorten it.
inline constexpr std::chrono::milliseconds kDefaultSpareMemoryReleaseDelay = std::chrono::minutes(1);
void setSpareMemoryReleaseDelay(std::chrono::milliseconds delay);

// While a hold is taken (a capture that may read text is open) no engine gives back its spare
// memory, however long ago the last recognition ended: the wait starts again, for `engine`,
// when the last hold ends. Main thread only.
void holdSpareMemory();
void endSpareMemoryHold(const std::weak_ptr<TextRecognitionEngine>& engine);

// Runs `work` on the recognition queue, one piece of work at a time with the recognitions:
// after those queued before it and before those queued after it. `engine` is the engine the
// work calls, shut down with the others by shutDownTextRecognition().
void runOnRecognitionQueue(std::function<void()> work, std::shared_ptr<TextRecognitionEngine> engine = {});

// For the program's end, when the application object goes (it is called then by itself): shuts
// down every engine the queue has been handed (TextRecognitionEngine::shutDown), so that the
// readings under way fail at once and the queued ones without reading, and waits for the queue
// to empty. Whatever a helper process does, this takes no longer than ending it.
void shutDownTextRecognition();

// The request every recognition hands `engine`: the preferred languages it supports, in the
// preferred order, with automatic language detection on. Throws what the engine's
// supportedRecognitionLanguages() throws.
TextRecognitionRequest preferredRecognitionRequest(TextRecognitionEngine& engine);

// The worker behind recognizeText(), run on the recognition queue: asks the engine for its
// supported languages, hands it the preferred ones among them (with automatic language
// detection on), groups the recognised pieces into rows with CaptureCore::TextRows and
// schedules `completion` with the joined rows, or with the error, on the main thread.
void performTextRecognition(const QImage& image, TextRecognitionCompletion completion, TextRecognitionEngine& engine);

// recognizeText() for coroutines: the text, or the platform's error thrown as PlatformError.
QCoro::Task<QString> recognizeTextAsync(CaptureCore::Image image, std::shared_ptr<TextRecognitionEngine> engine);
QCoro::Task<QString> recognizeTextAsync(QImage image, std::shared_ptr<TextRecognitionEngine> engine);
