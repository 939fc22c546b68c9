#pragma once

#include <memory>
#include <optional>

#include <QEventLoop>
#include <QImage>
#include <QString>

#include "capture/text-recognition/TextRecognition.h"

// One recognition through the application's entry, waiting on the main thread's loop; the
// text, or nothing when it failed.
inline QString recognizeAndWait(const QImage& image, const std::shared_ptr<TextRecognitionEngine>& engine)
{
    QEventLoop loop;
    std::optional<TextRecognitionResult> outcome;
    recognizeText(
        image,
        [&](TextRecognitionResult result) {
            outcome = std::move(result);
            loop.quit();
        },
        engine);
    if (!outcome)
        loop.exec();
    if (const auto* text = std::get_if<QString>(&*outcome))
        return *text;
    return {};
}
