#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "ai/AIChatMessage.h"
#include "ai/AIConfiguration.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "conversation-store/AIConversation.h"
#include "platform/CancellationToken.h"

class AISettingsStore;
class ConversationStore;
class TextRecognitionEngine;

// What a conversation run needs from outside: the explain settings, the AI answer, text
// recognition and the save of a conversation. Tests give their own; the application the
// standard ones below.
struct ConversationServices {
    using ProgressHandler = std::function<void(const AIProgress&)>;
    // The explain configuration and its key; throws the configuration's or the key's error.
    using SettingsOperation = std::function<QCoro::Task<std::pair<AIConfiguration, QString>>()>;
    using GenerateOperation = std::function<QCoro::Task<AIResponse>(AIConfiguration configuration, QString key,
        QString ocrText, std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress,
        CancellationToken token)>;
    // On-device text recognition; the lines joined by line feeds.
    using RecognizeOperation = std::function<QCoro::Task<QString>(QImage image)>;
    using SaveOperation = std::function<QCoro::Task<>(std::shared_ptr<ConversationStore> store, AIConversation)>;

    SettingsOperation settings;
    GenerateOperation generate;
    RecognizeOperation recognize;
    SaveOperation save;

    // The standard services: explain settings from `settingsStore`, AIClient::shared(),
    // recognition with `recognizer`, and ConversationStore::save on the store's thread.
    static SettingsOperation defaultSettings(AISettingsStore* settingsStore);
    static GenerateOperation defaultGenerate();
    static RecognizeOperation defaultRecognize(std::shared_ptr<TextRecognitionEngine> recognizer);
    static SaveOperation defaultSave();
};
