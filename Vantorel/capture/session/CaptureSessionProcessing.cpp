// The capture's processing run: on-device text recognition, and for a translation (or an
// explanation nobody else takes) the AI settings, the target language, the streamed answer,
// its phase and the elapsed seconds, all shown in the session's result panel. A run whose
// identifier is no longer the session's `recognitionID` (a newer run, a cancellation or the
// session's end) changes nothing more, counts nothing and tells the tour nothing.
#include "capture/session/CaptureSession.h"

#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include <QElapsedTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai/AIClient.h"
#include "ai/AIError.h"
#include "ai/AISettingsStore.h"
#include "ai/HostedServiceErrors.h"
#include "ai/OnDeviceLanguageModel.h"
#include "ai/TranslationChoiceRequired.h"
#include "capture/display/DisplayCapture.h"
#include "capture/result-panel/ProcessModeLabels.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/text-recognition/TextRecognition.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformError.h"
#include "shell/KeyVaultError.h"
#include "shell/LocalizedText.h"

namespace {

constexpr double kProcessingTimerIntervalSeconds = 1.0;

const QString kStatusSeparator = QStringLiteral(" · ");

// What one run shares with its progress handler and its timer (all on the main thread).
struct RunState {
    QString partialAnswer;
    std::optional<QString> inputNotice;
    std::optional<QString> targetLanguageName;
    QString phaseText;
    QElapsedTimer startedAt;
    std::optional<CancellationToken> timerTask;
    bool succeeded = false;
};

// A run is current while its session exists and has not ended, its identifier is still the
// session's, and its task has not been cancelled: only a newer start, a cancellation or the
// session's end cancel the task, and each of them also renews the identifier.
struct RunIdentity {
    QPointer<CaptureSession> session;
    QUuid id;
    CancellationToken token;

    bool isCurrent() const
    {
        return session && !session->ended() && session->recognitionID() == id && !token.isCancelled();
    }
};

// The target name, the input notice and the main text, the empty ones left out.
QString processingStatus(const RunState& state, const QString& main)
{
    QStringList parts;
    for (const std::optional<QString>& part :
        {state.targetLanguageName, state.inputNotice, std::optional<QString>(main)}) {
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    return parts.join(kStatusSeparator);
}

qint64 elapsedSeconds(const RunState& state)
{
    // Whole seconds, truncated toward zero.
    return state.startedAt.isValid() ? state.startedAt.elapsed() / 1000 : 0;
}

// A text, a status line and the copy state, with the mode's title and labels.
void showResult(ResultPanel* panel, ProcessMode mode, const QString& text, const QString& status, bool copyable)
{
    if (!panel)
        return;
    panel->setPresentation(
        localizedText(ProcessModeLabels::titleSource(mode)), localizedText(ProcessModeLabels::copyLabelSource(mode)));
    panel->update(text, status, copyable);
}

// The description a user reads for an error that ended a run.
QString describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TaskCancelled&) {
        return localizedText(QStringLiteral("连接已中断，请重试。"));
    } catch (const AIError& error) {
        return error.localizedDescription();
    } catch (const KeyVaultError& error) {
        return error.localizedDescription();
    } catch (const TranslationChoiceRequired& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return bridgedPlatformError(error).localizedDescription();
    } catch (...) {
        // Not an error type of this program: nothing more can be said about it.
    }
    return bridgedPlatformError(PlatformError(QStringLiteral("Vantorel.UnknownError"), 1, QString()))
        .localizedDescription();
}

// Whether a run ended because the hosted service needs the user to sign in first.
bool needsSignIn(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AIError& error) {
        return error.message() == HostedServiceErrors::signInRequiredMessage();
    } catch (...) {
        // Any other failure is shown as it is.
    }
    return false;
}

// The progress handler handed to `generate`.
void applyProgress(const RunIdentity& run, const std::shared_ptr<RunState>& state, const AIProgress& progress)
{
    if (!run.isCurrent())
        return;
    ResultPanel* panel = run.session->result();
    switch (progress.kind) {
    case AIProgress::Kind::answering: {
        state->partialAnswer = progress.text;
        state->phaseText = localizedText(QStringLiteral("正在生成"));
        const QString main = localizedText(QStringLiteral("正在生成 · %d 秒"), {elapsedSeconds(*state)});
        if (panel)
            panel->update(progress.text, processingStatus(*state, main), true);
        break;
    }
    case AIProgress::Kind::inputNotice:
        state->inputNotice = progress.text;
        if (panel)
            panel->setStatusLine(processingStatus(*state, state->phaseText));
        break;
    case AIProgress::Kind::thinking:
        state->phaseText = localizedText(QStringLiteral("模型正在思考"));
        if (panel) {
            panel->update(localizedText(QStringLiteral("模型正在思考，尚未生成正文…\n\n回答生成后会逐步显示。")),
                processingStatus(*state, state->phaseText), false);
        }
        break;
    }
}

// The elapsed-time task: once a second, the phase and the seconds since generation started.
// It ends when `token` (the timer's own) is cancelled or the run is no longer current.
QCoro::Task<> processingTimer(RunIdentity run, std::shared_ptr<RunState> state, CancellationToken token)
{
    while (!token.isCancelled()) {
        try {
            auto tick = sleepFor(kProcessingTimerIntervalSeconds, token);
            co_await tick;
        } catch (const TaskCancelled&) {
            co_return;
        }
        if (!run.isCurrent())
            co_return;
        if (ResultPanel* panel = run.session->result()) {
            const QString main = localizedText(
                QStringLiteral("%@ · %d 秒"), {state->phaseText, elapsedSeconds(*state)});
            panel->setStatusLine(processingStatus(*state, main));
        }
    }
}

// Cancels the timer on every way out of a run.
struct TimerStop {
    std::shared_ptr<RunState> state;
    ~TimerStop()
    {
        if (state->timerTask)
            state->timerTask->cancel();
    }
};

using EncodedImage = std::variant<QByteArray, std::exception_ptr>;

}  // namespace

// ---- Default operations -----------------------------------------------------------------

CaptureSession::RecognizeFunction CaptureSession::defaultRecognize()
{
    return [](QImage image) { return recognizeTextAsync(std::move(image), textRecognitionEngine()); };
}

CaptureSession::GenerateFunction CaptureSession::defaultGenerate()
{
    return [](AIConfiguration configuration, QString key, ProcessMode mode, QString text,
               std::optional<QByteArray> imagePNG, ProgressFunction progress, CancellationToken token) {
        return AIClient::shared().generate(std::move(configuration), std::move(key), mode, std::move(text),
            std::move(imagePNG), {}, std::move(progress), std::move(token));
    };
}

CaptureSession::AISettingsFunction CaptureSession::defaultAISettings()
{
    return [](ProcessMode mode) -> QCoro::Task<std::pair<AIConfiguration, QString>> {
        AISettingsStore& store = AISettingsStore::shared();
        const AIConfiguration configuration = store.configuration(mode, preferredLanguageCodes());
        configuration.validate();
        if (configuration.provider == AIProvider::builtIn) {
            if (const std::optional<QString> message = OnDeviceLanguageModel::system().availabilityMessage())
                throw AIError(*message);
        }
        // The keychain is read off the main thread: a keyring that does not answer must not
        // freeze the capture.
        auto reading = store.credentialAsync(configuration);
        QString key = co_await reading;
        co_return std::pair<AIConfiguration, QString>(configuration, std::move(key));
    };
}

// ---- The run ------------------------------------------------------------------------------

QCoro::Task<> CaptureSession::runProcessing(QUuid id, ProcessMode mode, QImage image)
{
    const CancellationToken token = m_processingTask.value_or(CancellationToken());
    const RunIdentity run {QPointer<CaptureSession>(this), id, token};
    const auto state = std::make_shared<RunState>();
    const TimerStop timerStop {state};
    // Copies: the session may go while one of them is being waited for.
    const RecognizeFunction recognize = m_recognize;
    const GenerateFunction generate = m_generate;
    const AISettingsFunction aiSettings = m_aiSettings;

    std::exception_ptr failure;
    try {
        token.throwIfCancelled();
        if (!run.isCurrent())
            co_return;

        // OCR reads no settings, so a settings problem never blocks it; for the AI modes it
        // is reported before anything is recognised.
        AIConfiguration configuration;
        QString key;
        if (mode != ProcessMode::ocr) {
            auto reading = aiSettings(mode);
            auto settings = co_await reading;
            configuration = std::move(settings.first);
            key = std::move(settings.second);
            token.throwIfCancelled();
            if (!run.isCurrent())
                co_return;
        }

        auto recognizing = recognize(image);
        const QString text = co_await recognizing;
        token.throwIfCancelled();
        if (!run.isCurrent())
            co_return;

        if (mode == ProcessMode::ocr) {
            sendUsage(ProductUsageReporter::Counter::ocr);
            if (!run.isCurrent())
                co_return;
            const bool found = !text.isEmpty();
            showResult(m_result, mode,
                found ? text : localizedText(QStringLiteral("没有识别到文字。可以调整选区后重试。")),
                localizedText(QStringLiteral("本机识别完成")), found);
            state->succeeded = found;
        } else {
            if (text.isEmpty() && !(configuration.includeImage && configuration.provider != AIProvider::builtIn))
                throw AIError::localized(
                    QStringLiteral("没有识别到文字，当前 AI 服务暂时只能处理文字。请调整选区后重试。"));

            if (mode == ProcessMode::translate) {
                if (m_result) {
                    auto resolving = m_result->resolveTranslationConfiguration(configuration, text);
                    configuration = co_await resolving;
                }
                token.throwIfCancelled();
                if (!run.isCurrent())
                    co_return;
                if (const std::optional<ResultLanguage> target = parseResultLanguage(configuration.language))
                    state->targetLanguageName = ResultLanguages::nativeName(*target);
            }

            showResult(m_result, mode,
                localizedText(m_tourInteraction ? QStringLiteral("正在读取截图…")
                                                : QStringLiteral("正在处理…\n\n仍可复制、保存或固定当前截图。")),
                localizedText(QStringLiteral("正在生成")), false);

            std::optional<QByteArray> imagePNG;
            if (configuration.provider != AIProvider::builtIn && configuration.includeImage) {
                // A large selection takes a while to encode: a worker does it.
                auto encoding = QtConcurrent::run([image]() -> EncodedImage {
                    try {
                        return pngData(CaptureImageBridge::toCaptureImage(image));
                    } catch (...) {
                        return std::current_exception();
                    }
                });
                const EncodedImage encoded = co_await encoding;
                token.throwIfCancelled();
                if (!run.isCurrent())
                    co_return;
                if (const auto* error = std::get_if<std::exception_ptr>(&encoded))
                    std::rethrow_exception(*error);
                imagePNG = std::get<QByteArray>(encoded);
            }

            state->startedAt.start();
            state->phaseText = localizedText(QStringLiteral("等待模型响应"));
            state->timerTask = CancellationToken();
            processingTimer(run, state, *state->timerTask);

            auto progress = [run, state](const AIProgress& event) { applyProgress(run, state, event); };
            auto generating = generate(configuration, key, mode, text, imagePNG, progress, token);
            const AIResponse response = co_await generating;
            token.throwIfCancelled();
            if (!run.isCurrent())
                co_return;

            state->succeeded = !response.truncated && !response.text.isEmpty();
            if (!response.truncated && mode == ProcessMode::translate) {
                sendUsage(ProductUsageReporter::Counter::translate);
                if (!run.isCurrent())
                    co_return;
            }
            if (response.inputNotice)
                state->inputNotice = response.inputNotice;
            const QString note = response.truncated ? localizedText(QStringLiteral("达到输出上限 · 结果可能不完整"))
                                                    : QString();
            showResult(m_result, mode, response.text, processingStatus(*state, note), true);
            state->timerTask->cancel();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (!run.isCurrent())
            co_return;
        const QString message = describeFailure(failure);
        const QString shown = state->partialAnswer.isEmpty() ? message
                                                             : state->partialAnswer + QStringLiteral("\n\n")
                + localizedText(QStringLiteral("—— 回答未完成 ——")) + QStringLiteral("\n") + message;
        showResult(m_result, mode, shown, processingStatus(*state, localizedText(QStringLiteral("可从截图工具栏重试"))),
            !state->partialAnswer.isEmpty());
        if (state->timerTask)
            state->timerTask->cancel();
        if (needsSignIn(failure) && onSignInRequired)
            onSignInRequired();
    }

    if (run.isCurrent())
        sendTourEvent(CaptureTourEvent::processingFinished(mode, state->succeeded));
}
