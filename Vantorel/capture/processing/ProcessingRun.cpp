/*
 * Carries one request from picture to panel: start() reads the AI settings when the mode needs
 * them, recognises the text, and for the AI modes has the sink settle a translation's
 * configuration, encodes the image if it may be sent, and streams the answer. The progress
 * handler, the timer coroutine and start() share one RunState, from which the status lines are
 * built. start() follows each co_await with checkpoint(), whose exception leads to the code after
 * the catch: a stale run ends there silently, a current one shows its failure and calls
 * onFinished.
 */
#include "capture/processing/ProcessingRun.h"

#include <exception>
#include <variant>

#include <QElapsedTimer>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai/AIClient.h"
#include "ai/AIError.h"
#include "ai/AIRunSettings.h"
#include "ai/AISettingsStore.h"
#include "ai/HostedServiceErrors.h"
#include "ai/TranslationChoiceRequired.h"
#include "capture/display/DisplayCapture.h"
#include "capture/result-panel/ProcessModeLabels.h"
#include "capture/text-recognition/TextRecognition.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformError.h"
#include "shell/KeyVaultError.h"
#include "shell/LocalizedText.h"
#include "shell/UserFacingError.h"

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
    // Empty until generation starts, so an OCR run or an early failure has no timer to cancel.
    std::optional<CancellationToken> timerTask;
    bool succeeded = false;
    // Where the input notice goes in the status line (ProcessingRun::Texts::noticeLast).
    bool noticeLast = false;
};

// The target name, the input notice and the main text (or the main text before the notice),
// the empty ones left out.
QString processingStatus(const RunState& state, const QString& main)
{
    // With target T, notice N and main text M this gives "T · N · M", or "T · M · N" with
    // noticeLast; without a notice both give "T · M".
    QStringList parts;
    const std::optional<QString> mainPart(main);
    const QList<std::optional<QString>> order = state.noticeLast
        ? QList<std::optional<QString>> {state.targetLanguageName, mainPart, state.inputNotice}
        : QList<std::optional<QString>> {state.targetLanguageName, state.inputNotice, mainPart};
    for (const std::optional<QString>& part : order) {
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    return parts.join(kStatusSeparator);
}

// Gives 0 before generation starts the clock; 1999 ms gives 1.
qint64 elapsedSeconds(const RunState& state)
{
    // Whole seconds, truncated toward zero.
    return state.startedAt.isValid() ? state.startedAt.elapsed() / 1000 : 0;
}

// A text, a status line and the copy state, with the mode's title and labels.
void showResult(ProcessingSink& sink, ProcessMode mode, const QString& text, const QString& status, bool copyable)
{
    sink.setPresentation(localizedText(ProcessModeLabels::titleSource(mode)),
        localizedText(ProcessModeLabels::resultNameSource(mode)), localizedText(ProcessModeLabels::copyLabelSource(mode)));
    sink.update(text, status, copyable);
}

// The description a user reads for an error that ended a run.
QString describeFailure(const std::exception_ptr& failure)
{
    // Rethrowing recovers the type of the stored exception. Handlers are tried in order, so the
    // general std::exception one has to stay below the specific ones, or it would catch any of
    // them that derive from it.
    try {
        std::rethrow_exception(failure);
    } catch (const TaskCancelled&) {
        // start() returns before this for a run that is no longer current, so a cancellation seen
        // here came from the work itself and is worded as a broken connection to the user.
        return localizedText(QStringLiteral("连接已中断，请重试。"));
    } catch (const UserFacingError& error) {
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
    // Reached only from the catch-all above, as the other handlers return.
    return bridgedPlatformError(PlatformError(QStringLiteral("Vantorel.UnknownError"), 1, QString()))
        .localizedDescription();
}

using RunPointer = std::shared_ptr<const ProcessingRun>;

// The progress handler handed to `generate`.
void applyProgress(
    const RunPointer& run, ProcessingSink& sink, const std::shared_ptr<RunState>& state, const AIProgress& progress)
{
    // An event can still arrive after the run was cancelled or replaced; it must not touch the
    // state or the sink, which may be showing something else by then.
    if (!run->isCurrent())
        return;
    switch (progress.kind) {
    case AIProgress::Kind::answering: {
        // Assigned, not appended: the event's text is taken as the whole answer so far. It is kept
        // here so that a later failure can show it above the error.
        state->partialAnswer = progress.text;
        state->phaseText = localizedText(QStringLiteral("正在生成"));
        const QString main = localizedText(QStringLiteral("正在生成 · %d 秒"), {elapsedSeconds(*state)});
        sink.update(progress.text, processingStatus(*state, main), true);
        break;
    }
    case AIProgress::Kind::inputNotice:
        state->inputNotice = progress.text;
        // Uses the stored phase, so a notice does not wipe it; the seconds come back with the next
        // tick or answer event.
        sink.setStatusLine(processingStatus(*state, state->phaseText));
        break;
    case AIProgress::Kind::thinking:
        state->phaseText = localizedText(QStringLiteral("模型正在思考"));
        if (run->texts.thinking.isEmpty())
            sink.setStatusLine(processingStatus(*state, state->phaseText));
        else
            sink.update(localizedText(run->texts.thinking), processingStatus(*state, state->phaseText), false);
        break;
    }
}

// The elapsed-time task: once a second, the phase and the seconds since generation started.
// It ends when `token` (the timer's own) is cancelled or the run is no longer current.
QCoro::Task<> processingTimer(
    RunPointer run, std::shared_ptr<ProcessingSink> sink, std::shared_ptr<RunState> state, CancellationToken token)
{
    while (!token.isCancelled()) {
        // start() does not await this task, so a cancelled sleep is turned into a plain end here
        // instead of an exception nobody receives.
        try {
            auto tick = sleepFor(kProcessingTimerIntervalSeconds, token);
            co_await tick;
        } catch (const TaskCancelled&) {
            co_return;
        }
        // The owner can stop wanting the run without cancelling the timer's token, so this is
        // asked again after each sleep.
        if (!run->isCurrent())
            co_return;
        // The phase is read afresh at each tick, so a change made by applyProgress() shows up.
        // 3400 ms into phase P the main text is "P · 3 秒".
        const QString main = localizedText(QStringLiteral("%@ · %d 秒"), {state->phaseText, elapsedSeconds(*state)});
        sink->setStatusLine(processingStatus(*state, main));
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

ProcessingRun::RecognizeFunction ProcessingRun::recognizeWith(std::shared_ptr<TextRecognitionEngine> engine)
{
    // The lambda shares ownership of the engine, which therefore lives as long as the function
    // does.
    return [engine = std::move(engine)](QImage image) { return recognizeTextAsync(std::move(image), engine); };
}

ProcessingRun::GenerateFunction ProcessingRun::defaultGenerate()
{
    return [](AIConfiguration configuration, QString key, ProcessMode mode, QString text,
               std::optional<QByteArray> imagePNG, ProgressFunction progress, CancellationToken token) {
        return AIClient::shared().generate(std::move(configuration), std::move(key), mode, std::move(text),
            std::move(imagePNG), {}, std::move(progress), std::move(token));
    };
}

ProcessingRun::AISettingsFunction ProcessingRun::aiSettingsFrom(AISettingsStore* store)
{
    // Only the raw pointer is captured: the store must outlive the calls made through this
    // function.
    return [store](ProcessMode mode) { return readAIRunSettings(store, mode); };
}

// ---- Texts -----------------------------------------------------------------------------

ProcessingRun::Texts ProcessingRun::Texts::capture()
{
    Texts texts;
    texts.nothingRecognized = QStringLiteral("没有识别到文字。可以调整选区后重试。");
    texts.nothingToSend = QStringLiteral("没有识别到文字，当前 AI 服务暂时只能处理文字。请调整选区后重试。");
    texts.working = QStringLiteral("正在处理…\n\n仍可复制、保存或固定当前截图。");
    texts.retryHint = QStringLiteral("可从截图工具栏重试");
    texts.unfinishedSeparator = QStringLiteral("—— 回答未完成 ——");
    texts.thinking = QStringLiteral("模型正在思考，尚未生成正文…\n\n回答生成后会逐步显示。");
    return texts;
}

ProcessingRun::Texts ProcessingRun::Texts::pin()
{
    // `thinking` stays empty, so while the model thinks the panel keeps its current text and only
    // the status line changes.
    Texts texts;
    texts.nothingRecognized = QStringLiteral("没有识别到文字。");
    texts.nothingToSend = QStringLiteral("没有识别到文字，当前 AI 服务暂时只能处理文字。请尝试选取文字区域。");
    texts.working = QStringLiteral("正在翻译…");
    texts.retryHint = QStringLiteral("可从贴图工具栏重试");
    texts.retryHintAlone = true;
    texts.noticeLast = true;
    texts.unfinishedSeparator = QStringLiteral("—— 翻译未完成 ——");
    return texts;
}

// ---- The run ------------------------------------------------------------------------------

ProcessingRun::ProcessingRun(Operations operations, std::shared_ptr<ProcessingSink> sink, CancellationToken token)
    : m_operations(std::move(operations))
    , m_sink(std::move(sink))
    , m_token(std::move(token))
{ }

bool ProcessingRun::isCurrent() const
{
    // Once the token is cancelled, isWanted() is not called at all.
    return !m_token.isCancelled() && (!isWanted || isWanted());
}

void ProcessingRun::checkpoint() const
{
    // An exception, not a result to test, so that a single call at any step of start() leaves the
    // whole sequence.
    if (!isCurrent())
        throw TaskCancelled();
}

QCoro::Task<> ProcessingRun::start(ProcessingRun run_, ProcessMode mode, QImage image)
{
    // The progress handler and the timer hold this too, so the run stays alive for as long as
    // either still needs it, even after start() has ended.
    const RunPointer run = std::make_shared<const ProcessingRun>(std::move(run_));
    const std::shared_ptr<ProcessingSink> sink = run->m_sink;
    const auto state = std::make_shared<RunState>();
    state->noticeLast = run->texts.noticeLast;
    // A local of the coroutine, declared outside the try: the timer is cancelled at each co_return
    // and also if the coroutine is destroyed while suspended.
    const TimerStop timerStop {state};
    const CancellationToken token = run->m_token;
    const auto report = [&run](ProductUsageReporter::Counter counter) {
        if (run->onUsage)
            run->onUsage(counter);
    };

    std::exception_ptr failure;
    try {
        // The token may have been cancelled before the run began; then no settings are read and
        // nothing is recognised.
        run->checkpoint();

        // OCR reads no settings, so a settings problem never blocks it; for the AI modes it
        // is reported before anything is recognised.
        AIConfiguration configuration;
        QString key;
        if (mode != ProcessMode::ocr) {
            auto reading = run->m_operations.aiSettings(mode);
            auto settings = co_await reading;
            run->checkpoint();
            configuration = std::move(settings.first);
            key = std::move(settings.second);
        }

        // Passes a copy, because the AI modes still need `image` for encoding further down.
        auto recognizing = run->m_operations.recognize(image);
        const QString text = co_await recognizing;
        run->checkpoint();

        if (mode == ProcessMode::ocr) {
            report(ProductUsageReporter::Counter::ocr);
            // The usage callback is the owner's code and may end this run, so the run is checked
            // again before anything is shown.
            run->checkpoint();
            // Finding no text is not an error for OCR: a hint is shown in place of a result, it
            // cannot be copied, and onFinished gets false.
            const bool found = !text.isEmpty();
            showResult(*sink, mode, found ? text : localizedText(run->texts.nothingRecognized),
                localizedText(QStringLiteral("本机识别完成")), found);
            state->succeeded = found;
        } else {
            // Empty text passes only when the image will go along, the same condition that guards
            // the encoding below. The built-in provider with includeImage set still throws, since
            // no image is encoded for it.
            if (text.isEmpty() && !(configuration.includeImage && configuration.provider != AIProvider::builtIn))
                throw AIError::localized(run->texts.nothingToSend);

            if (mode == ProcessMode::translate) {
                auto resolving = sink->resolveTranslationConfiguration(configuration, text);
                // The sink may return a different configuration, so the language, the provider and
                // the image choice are taken from its answer from here on.
                configuration = co_await resolving;
                run->checkpoint();
                // A language that does not parse leaves the name unset, and the status line simply
                // omits it.
                if (const std::optional<ResultLanguage> target = parseResultLanguage(configuration.language))
                    state->targetLanguageName = ResultLanguages::nativeName(*target);
            }

            const bool readingOnly = run->readingOnly && run->readingOnly();
            showResult(*sink, mode, localizedText(readingOnly ? QStringLiteral("正在读取截图…") : run->texts.working),
                localizedText(QStringLiteral("正在生成")), false);

            std::optional<QByteArray> imagePNG;
            if (configuration.provider != AIProvider::builtIn && configuration.includeImage) {
                // A large selection takes a while to encode: a worker does it.
                auto encoding = QtConcurrent::run([image]() -> EncodedImage {
                    // The exception travels back as a value. Left to escape, one that is not a
                    // QException would arrive as QUnhandledException, and describeFailure() could
                    // no longer tell its type.
                    try {
                        return pngData(CaptureImageBridge::toCaptureImage(image));
                    } catch (...) {
                        return std::current_exception();
                    }
                });
                const EncodedImage encoded = co_await encoding;
                run->checkpoint();
                // Rethrown after the checkpoint, so a stale run ends as cancelled whatever the
                // encoder did, and a current one fails through the same catch as the other steps.
                if (const auto* error = std::get_if<std::exception_ptr>(&encoded))
                    std::rethrow_exception(*error);
                imagePNG = std::get<QByteArray>(encoded);
            }

            // The clock starts here, so the seconds shown leave out recognition and encoding.
            // Clock, phase and timer token are set before the timer and the request start, because
            // both read this state.
            state->startedAt.start();
            state->phaseText = localizedText(QStringLiteral("等待模型响应"));
            // A token of its own, so the timer can be stopped while the run itself is still
            // current and has its ending to do.
            state->timerTask = CancellationToken();
            // Deliberately not awaited: a QCoro task starts at once and goes on by itself after
            // its first suspension. Its parameters are copies, which keep the run, sink and state
            // alive between ticks.
            processingTimer(run, sink, state, *state->timerTask);

            // Captures shared pointers by value, so an event that comes late still finds live
            // objects and applyProgress() can discard it.
            auto progress = [run, sink, state](const AIProgress& event) { applyProgress(run, *sink, state, event); };
            auto generating = run->m_operations.generate(configuration, key, mode, text, imagePNG, progress, token);
            const AIResponse response = co_await generating;
            run->checkpoint();

            // A truncated answer is shown and can be copied, yet onFinished gets false for it, as
            // it does for an empty one.
            state->succeeded = !response.truncated && !response.text.isEmpty();
            if (!response.truncated && mode == ProcessMode::translate) {
                report(ProductUsageReporter::Counter::translate);
                run->checkpoint();
            }
            // Replaces the notice only when the response brings one; otherwise the one received
            // during streaming stays.
            if (response.inputNotice)
                state->inputNotice = response.inputNotice;
            const QString note = response.truncated ? localizedText(QStringLiteral("达到输出上限 · 结果可能不完整"))
                                                    : QString();
            showResult(*sink, mode, response.text, processingStatus(*state, note), true);
            // Stopped here and not left to TimerStop, because a later tick would overwrite the
            // final status line.
            state->timerTask->cancel();
        }
    } catch (...) {
        // Only stored: whether it is shown depends on the run still being current, which is
        // decided below for all errors alike.
        failure = std::current_exception();
    }

    // A run that is no longer current (cancelled, replaced, its owner gone) ends here quietly,
    // whichever checkpoint or error stopped it.
    if (!run->isCurrent())
        co_return;
    if (failure) {
        const QString message = describeFailure(failure);
        // With partial answer A and message E the panel reads A, a blank line, the separator, then
        // E on the next line, and can be copied. Without a partial answer it shows E alone, not
        // copyable.
        const QString shown = state->partialAnswer.isEmpty() ? message
                                                             : state->partialAnswer + QStringLiteral("\n\n")
                + localizedText(run->texts.unfinishedSeparator) + QStringLiteral("\n") + message;
        // A build without an AI service can never translate or explain: no retry is promised.
        const bool retryable = mode == ProcessMode::ocr || AIConfiguration::hostedServiceAvailable();
        const QString hint = retryable ? localizedText(run->texts.retryHint) : QString();
        showResult(*sink, mode, shown, run->texts.retryHintAlone ? hint : processingStatus(*state, hint),
            !state->partialAnswer.isEmpty());
        if (state->timerTask)
            state->timerTask->cancel();
        // Asks the stored exception itself, not the message; the callback comes after the error is
        // on the panel.
        if (HostedServiceErrors::requiresSignIn(failure) && run->onSignInRequired)
            run->onSignInRequired();
    }

    // Checked once more, since the sink or onSignInRequired may have led the owner to end this
    // run. It is the last step, so nothing here touches the panel if the owner starts another run
    // from it.
    if (run->onFinished && run->isCurrent())
        run->onFinished(state->succeeded);
}
