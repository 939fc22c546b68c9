#pragma once

#include <QImage>
#include <QString>

#include "platform/TextRecognitionEngine.h"

// What the in-memory test helper (InMemoryRecognitionHelper.cpp) and its test agree on.
struct TextRecognitionHelperTestHooks {
    // An image this wide makes the helper abort, or exit with kExitStatus, inside the call.
    static constexpr int kCrashWidth = 13;
    static constexpr int kExitWidth = 17;
    static constexpr int kExitStatus = 3;
    // An image this wide makes the helper send a reply of another kind (prepared) before its
    // answer, as a helper out of step with the program would.
    static constexpr int kWrongKindWidth = 19;
    // After reading an image this wide the helper answers as usual, but stays when its input
    // closes instead of exiting, as a helper stuck in a call would.
    static constexpr int kStaysWidth = 23;
    // An image this wide makes the helper sleep in the call and never answer; one this wide
    // makes it write the first half of its answer and then fall silent.
    static constexpr int kSleepsWidth = 29;
    static constexpr int kHalfAnswerWidth = 31;
    // An image this wide makes the helper work in the call for ever without answering.
    static constexpr int kSpinsWidth = 37;
    // A request with this language fails with an error chain three deep.
    static constexpr const char* kFailingLanguage = "fail";
    static inline const QString kMiddleDomain = QStringLiteral("com.vantorel.Test");
    static constexpr int kMiddleCode = 77;

    // What the helper read: the image's size and every pixel's colour (summed with weights by
    // position, independent of the pixel format), and the request.
    static QString describe(const QImage& image, const TextRecognitionRequest& request);
};
