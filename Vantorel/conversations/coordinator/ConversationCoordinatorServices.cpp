// The standard services of a coordinator.
#include "conversations/coordinator/ConversationCoordinator.h"

#include "ai/AIClient.h"
#include "ai/AIRunSettings.h"
#include "capture/text-recognition/TextRecognition.h"

// Builds a coordinator's default operations for reading the AI settings, generating an answer and
// recognizing text, each returned as a callable that does its work when invoked.
ConversationCoordinator::SettingsOperation ConversationCoordinator::defaultSettings(AISettingsStore* settingsStore)
{
    // Settings are read anew at each call; the captured raw pointer must outlive the callable.
    return [settingsStore] { return readAIRunSettings(settingsStore, ProcessMode::explain); };
}

ConversationCoordinator::GenerateOperation ConversationCoordinator::defaultGenerate()
{
    return [](AIConfiguration configuration, QString key, QString ocrText, std::optional<QByteArray> image,
               QList<AIChatMessage> messages, ProgressHandler progress, CancellationToken token) {
        return AIClient::shared().generate(std::move(configuration), std::move(key), ProcessMode::explain,
            std::move(ocrText), std::move(image), std::move(messages), std::move(progress), std::move(token));
    };
}

ConversationCoordinator::RecognizeOperation ConversationCoordinator::defaultRecognize(
    std::shared_ptr<TextRecognitionEngine> recognizer)
{
    // The callable shares ownership of the recognizer, so it stays alive between calls.
    return
        [recognizer = std::move(recognizer)](QImage image) { return recognizeTextAsync(std::move(image), recognizer); };
}
