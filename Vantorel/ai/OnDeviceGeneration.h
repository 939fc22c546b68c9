#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "ai/AIChatMessage.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "ai/OnDeviceTranscript.h"
#include "capture-core/ProcessMode.h"
#include "platform/CancellationToken.h"

class OnDeviceLanguageModel;

// Requests answered by the on-device model: its availability, the transcript a request
// becomes, and one streamed generation with spaced progress.
namespace OnDeviceGeneration {

using ProgressHandler = std::function<void(const AIProgress&)>;
// A monotonic clock; tests drive their own.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Reported as the model of every on-device answer.
extern const QString kModelName;  // "Apple 本机模型"
extern const QString kScreenshotPromptPrefix;  // "Screenshot OCR:\n"
constexpr double kTemperature = 0.2;
constexpr int kMaximumResponseTokens = 2048;
// Least time between two `answering` deliveries while the answer streams.
constexpr std::chrono::milliseconds kProgressSpacing {80};

struct TranscriptAndPrompt {
    OnDeviceTranscript transcript;
    QString prompt;
};

// Why the system's model cannot be used now, or nothing when it can. Any thread.
std::optional<QString> onDeviceAvailabilityMessage();

// The instructions for the mode and language; with earlier turns, the screenshot prompt and
// every turn but the last, which becomes the prompt. Throws the conversation limit errors
// (AIError).
TranscriptAndPrompt makeOnDeviceTranscript(
    ProcessMode mode, const QString& ocrText, const QString& language, const QList<AIChatMessage>& earlierTurns);

// One generation on `model`: `progress` gets the first snapshot at once, later ones at most
// every 80 ms, and the final text once more. Throws AIError (unavailable, conversation
// limits, context window, blank answer), TaskCancelled, and the model's other errors.
QCoro::Task<AIResponse> generate(OnDeviceLanguageModel& model, ProcessMode mode, QString ocrText, QString language,
    QList<AIChatMessage> earlierTurns, ProgressHandler progress, CancellationToken token, Clock clock = {});

}  // namespace OnDeviceGeneration
