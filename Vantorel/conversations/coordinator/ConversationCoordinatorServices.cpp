// The standard services of a coordinator.
#include "conversations/coordinator/ConversationCoordinator.h"

#include "ai/AIClient.h"
#include "ai/AIError.h"
#include "ai/AISettingsStore.h"
#include "ai/OnDeviceLanguageModel.h"
#include "capture/text-recognition/TextRecognition.h"
#include "shell/LocalizedText.h"

namespace {

QCoro::Task<std::pair<AIConfiguration, QString>> readExplainSettings(AISettingsStore* store)
{
    if (!store)
        throw AIError::localized(QStringLiteral("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。"));
    const AIConfiguration configuration = store->configuration(ProcessMode::explain, preferredLanguageCodes());
    configuration.validate();
    if (configuration.provider == AIProvider::builtIn) {
        if (const std::optional<QString> message = OnDeviceLanguageModel::system().availabilityMessage())
            throw AIError(*message);
    }
    // The keychain is read off the main thread.
    auto reading = store->credentialAsync(configuration);
    QString key = co_await reading;
    co_return std::pair<AIConfiguration, QString>(configuration, std::move(key));
}

}  // namespace

ConversationCoordinator::SettingsOperation ConversationCoordinator::defaultSettings(AISettingsStore* settingsStore)
{
    return [settingsStore] { return readExplainSettings(settingsStore); };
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
    return
        [recognizer = std::move(recognizer)](QImage image) { return recognizeTextAsync(std::move(image), recognizer); };
}
