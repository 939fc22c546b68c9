// AIClient's request flow: the automatic translation target, the on-device path, and the
// choice between sending the screenshot and sending its OCR text alone.
#include "ai/AIClient.h"

#include <exception>
#include <utility>
#include <variant>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai/AIError.h"
#include "ai/AIImageCapabilityStore.h"
#include "ai/OnDeviceGeneration.h"
#include "ai/TranslationDirection.h"
#include "ai/UnsupportedImageInput.h"
#include "shell/LocalizedText.h"

namespace {

const QString kInputNoticeText = QStringLiteral(
    "当前模型不支持图片输入，已改用 OCR 文字；图表、颜色和布局信息可能丢失。");
const QString kNoUsableTextText = QStringLiteral(
    "当前 AI 服务暂不支持图片输入，且截图中没有识别到可用文字。请尝试选取文字区域。");
const QString kContentRefusedText = QStringLiteral("AI 服务无法处理这段内容。请调整截图后重试。");
const QString kTextRefusedText = QStringLiteral("AI 服务无法处理识别到的文字。请调整截图后重试。");

using TargetAttempt = std::variant<ResultLanguage, std::exception_ptr>;

// The request with the OCR text in place of the image: the notice goes out before it and comes
// back on the response; a service that refuses the text as well ends the request.
QCoro::Task<AIResponse> sendTextOnly(AIClient& client, AIConfiguration configuration, QString apiKey, ProcessMode mode,
    QString ocrText, QList<AIChatMessage> messages, AIClient::ProgressHandler progress, CancellationToken token,
    QString notice)
{
    token.throwIfCancelled();
    AIClient::requireRecognizedText(ocrText);
    if (progress)
        progress(AIProgress::inputNotice(notice));
    configuration.includeImage = false;
    try {
        auto request = client.send(std::move(configuration), std::move(apiKey), mode, std::move(ocrText), std::nullopt,
            std::move(messages), std::move(progress), std::move(token));
        AIResponse response = co_await request;
        response.inputNotice = notice;
        co_return response;
    } catch (const UnsupportedImageInput&) {
        throw AIError::localized(kTextRefusedText);
    }
}

}  // namespace

void AIClient::requireRecognizedText(const QString& ocrText)
{
    if (ocrText.trimmed().isEmpty())
        throw AIError::localized(kNoUsableTextText);
}

QCoro::Task<AIResponse> AIClient::generate(AIConfiguration configuration, QString apiKey, ProcessMode mode,
    QString ocrText, std::optional<QByteArray> image, QList<AIChatMessage> messages, ProgressHandler progress,
    CancellationToken token)
{
    token.throwIfCancelled();

    AIConfiguration working = configuration;
    if (mode == ProcessMode::translate && configuration.automaticTranslationLanguages) {
        // Recognising the languages of a long text takes a while: a worker thread does it.
        auto detection = QtConcurrent::run(
            [text = ocrText, preferred = *configuration.automaticTranslationLanguages]() -> TargetAttempt {
                try {
                    return TranslationDirection::target(text, preferred);
                } catch (...) {
                    return std::current_exception();
                }
            });
        const TargetAttempt target = co_await detection;
        if (const auto* error = std::get_if<std::exception_ptr>(&target))
            std::rethrow_exception(*error);
        working = configuration.withTargetLanguage(std::get<ResultLanguage>(target));
    }

    const QString notice = localizedText(kInputNoticeText);

    if (working.provider == AIProvider::builtIn) {
        // The on-device model reads the OCR text only.
        requireRecognizedText(ocrText);
        if (progress)
            progress(AIProgress::inputNotice(notice));
        auto onDevice = generateOnDevice(mode, ocrText, working.language, messages, progress, token);
        AIResponse response = co_await onDevice;
        response.inputNotice = notice;
        co_return response;
    }

    const bool hosted = working.provider == AIProvider::hosted;
    const bool imageWanted = working.includeImage && image.has_value();

    // A model remembered as refusing images gets the text from the start. The hosted service
    // is never looked up: its next request tries the image again.
    if (!hosted && imageWanted && m_imageCapabilities->isImageUnsupported(working)) {
        auto textRequest = sendTextOnly(*this, working, apiKey, mode, ocrText, messages, progress, token, notice);
        AIResponse response = co_await textRequest;
        co_return response;
    }

    const bool imageSent = imageWanted;
    try {
        auto request = send(working, apiKey, mode, ocrText, image, messages, progress, token);
        AIResponse response = co_await request;
        co_return response;
    } catch (const UnsupportedImageInput&) {
        // Retried below: a coroutine cannot wait inside a handler.
    }

    if (!imageSent)
        throw AIError::localized(kContentRefusedText);
    token.throwIfCancelled();
    if (!hosted)
        m_imageCapabilities->markImageUnsupported(working);
    auto retry = sendTextOnly(*this, working, apiKey, mode, ocrText, messages, progress, token, notice);
    AIResponse response = co_await retry;
    co_return response;
}

QCoro::Task<AIResponse> AIClient::generateOnDevice(ProcessMode mode, QString ocrText, QString language,
    QList<AIChatMessage> messages, ProgressHandler progress, CancellationToken token)
{
    return OnDeviceGeneration::generate(*m_onDeviceModel, mode, std::move(ocrText), std::move(language),
        std::move(messages), std::move(progress), std::move(token));
}
