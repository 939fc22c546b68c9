#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include "capture-core/Geometry.h"

// One piece of text the recogniser found: where it lies and what it reads.
struct RecognizedTextObservation {
    // The piece's bounding box in normalised image coordinates: each axis from 0 to 1, origin
    // at the lower-left corner, so a larger vertical centre is nearer the top of the image.
    CaptureCore::Rect boundingBox;
    // The best reading of the piece; absent when the recogniser has none.
    std::optional<QString> topCandidate;
};

// How one image is to be read.
struct TextRecognitionRequest {
    // Language codes ("zh-Hans", "en-US", …) in order of preference; only codes the engine
    // lists as supported have an effect.
    QStringList recognitionLanguages;
    // Whether the engine may also read the image in its other supported languages when they
    // fit the text better than the preferred ones.
    bool automaticallyDetectsLanguage = true;
};

// The platform's on-device text recogniser: the seam between the application's OCR and the
// recognition library. The Tesseract backend reads the installed trained data;
// InMemoryTextRecognitionEngine answers what a test set up.
//
// Both operations are synchronous and may take long, so they run on a worker thread, never on
// the GUI thread; an engine may be used from several threads. Failures are thrown as
// PlatformError in kDomain with one of the codes below.
class TextRecognitionEngine {
public:
    static inline const QString kDomain = QStringLiteral("com.vantorel.TextRecognition");
    // No trained data can be read (the data folder is missing or holds none of the languages).
    static constexpr int kDataUnavailableError = 1;
    // The recognition library could not be started with the installed data.
    static constexpr int kEngineUnavailableError = 2;
    // Reading the image failed.
    static constexpr int kRecognitionFailedError = 3;
    // The image has no pixels.
    static constexpr int kInvalidImageError = 4;

    // The descriptions of those errors, as source texts for the interface's text lookup.
    static constexpr const char* kDataUnavailableText =
        "找不到文字识别的语言数据，请安装 Tesseract 语言包（如 tesseract-ocr-chi-sim）后重试。";
    static constexpr const char* kEngineUnavailableText = "文字识别引擎无法启动，请检查 Tesseract 语言数据是否完整。";
    static constexpr const char* kRecognitionFailedText = "文字识别失败，请重试。";
    static constexpr const char* kInvalidImageText = "图片无效，无法识别文字。";

    // Turns a simplified-Chinese source text into the interface language.
    using TextLookup = std::function<QString(const QString&)>;

    virtual ~TextRecognitionEngine() = default;

    // The language codes the engine can read now, in its own order.
    virtual QStringList supportedRecognitionLanguages() = 0;
    // The pieces of text in `image`, in the engine's order. An image without text gives none.
    virtual std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) = 0;
    // Gets ready for a recognition of `request` that may come soon (a capture has opened): starts
    // what its reading needs first unless that is started already, so that the recognition does
    // not wait for it. Slow like recognize(), and on a worker thread like it; throws as
    // supportedRecognitionLanguages() does. What it starts is spare memory until used.
    virtual void prepare(const TextRecognitionRequest& /*request*/) { }
    // Gives back memory the engine keeps only to read faster, after a while without reading.
    // Safe while another thread reads; the next reading may be slower.
    virtual void releaseSpareMemory() { }
    // For the program's end: the calls under way end at once, failing with
    // kRecognitionFailedError, and so does every later call, without reading. Returns without
    // waiting for them; safe from any thread, while others read.
    virtual void shutDown() { }
};
