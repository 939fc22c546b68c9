/*
 * Builds the standard closures that a conversation run calls to read its settings, ask the AI,
 * recognize text and save. Each factory only packs up what its closure needs; the work starts when
 * the returned closure is called.
 */
#include "conversations/coordinator/ConversationServices.h"

#include "ai/AIClient.h"
#include "ai/AIRunSettings.h"
#include "capture/text-recognition/TextRecognition.h"
#include "conversation-store/ConversationStore.h"

ConversationServices::SettingsOperation ConversationServices::defaultSettings(AISettingsStore* settingsStore)
{
    // The pointer is captured raw, so the settings store must outlive the last call of this
    // closure.
    return [settingsStore] { return readAIRunSettings(settingsStore, ProcessMode::explain); };
}

ConversationServices::GenerateOperation ConversationServices::defaultGenerate()
{
    return [](AIConfiguration configuration, QString key, QString ocrText, std::optional<QByteArray> image,
               QList<AIChatMessage> messages, ProgressHandler progress, CancellationToken token) {
        return AIClient::shared().generate(std::move(configuration), std::move(key), ProcessMode::explain,
            std::move(ocrText), std::move(image), std::move(messages), std::move(progress), std::move(token));
    };
}

ConversationServices::RecognizeOperation ConversationServices::defaultRecognize(
    std::shared_ptr<TextRecognitionEngine> recognizer)
{
    return
        [recognizer = std::move(recognizer)](QImage image) { return recognizeTextAsync(std::move(image), recognizer); };
}

ConversationServices::SaveOperation ConversationServices::defaultSave()
{
    return [](std::shared_ptr<ConversationStore> store, AIConversation conversation) -> QCoro::Task<> {
        // The conversation moves into the job, which therefore owns its data and refers to nothing
        // in this frame.
        auto saving = store->run(
            [conversation = std::move(conversation)](ConversationStore& s) { s.save(conversation); });
        co_await saving;
    };
}
