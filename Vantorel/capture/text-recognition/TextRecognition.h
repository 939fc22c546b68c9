#pragma once

#include <functional>
#include <memory>
#include <variant>

#include <QImage>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "capture-core/Image.h"
#include "platform/PlatformError.h"

class TextRecognitionEngine;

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

// The engine recognizeText() uses: Tesseract with the interface texts unless another one was
// installed.
std::shared_ptr<TextRecognitionEngine> textRecognitionEngine();
// Installs `engine` for every later recognition (tests, other platforms); null restores the
// default. Recognitions already running keep the engine they started with.
void setTextRecognitionEngine(std::shared_ptr<TextRecognitionEngine> engine);

// Reads the text of `image`. Returns at once after handing the work to the background
// recognition queue; `completion` is called exactly once, always on the main thread (through
// the application's event loop, so never before this call has returned). There is no
// cancellation: a caller that no longer wants the outcome drops it when it arrives. The image
// is read as it is, at its full size.
void recognizeText(const CaptureCore::Image& image, TextRecognitionCompletion completion);
void recognizeText(const QImage& image, TextRecognitionCompletion completion);
// With a null engine the installed one reads the image.
void recognizeText(
    const QImage& image, TextRecognitionCompletion completion, std::shared_ptr<TextRecognitionEngine> engine);

// The worker behind recognizeText(), run on the recognition queue: asks the engine for its
// supported languages, hands it the preferred ones among them (with automatic language
// detection on), groups the recognised pieces into rows with CaptureCore::TextRows and
// schedules `completion` with the joined rows, or with the error, on the main thread.
void performTextRecognition(const QImage& image, TextRecognitionCompletion completion, TextRecognitionEngine& engine);

// recognizeText() for coroutines: the text, or the platform's error thrown as PlatformError.
// Without an engine the installed one reads the image.
QCoro::Task<QString> recognizeTextAsync(CaptureCore::Image image);
QCoro::Task<QString> recognizeTextAsync(QImage image, std::shared_ptr<TextRecognitionEngine> engine = nullptr);
