/*
 * Gathers the configuration and key for one request, with the checks that need no key first: a
 * missing store, an invalid configuration or an unavailable on-device model throws before the key
 * read is started.
 */
#include "ai/AIRunSettings.h"

#include "ai/AIError.h"
#include "ai/AISettingsStore.h"
#include "ai/OnDeviceLanguageModel.h"
#include "shell/LocalizedText.h"

QCoro::Task<std::pair<AIConfiguration, QString>> readAIRunSettings(AISettingsStore* store, ProcessMode mode)
{
    if (!store)
        throw AIError::localized(QStringLiteral("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。"));
    const AIConfiguration configuration = store->configuration(mode, preferredLanguageCodes());
    configuration.validate();
    if (configuration.provider == AIProvider::builtIn) {
        if (const std::optional<QString> message = OnDeviceLanguageModel::system().availabilityMessage())
            throw AIError(*message);
    }
    // The task sits in a local, so it lives in this coroutine's frame until the key arrives.
    auto reading = store->credentialAsync(configuration);
    QString key = co_await reading;
    co_return std::pair<AIConfiguration, QString>(configuration, std::move(key));
}
