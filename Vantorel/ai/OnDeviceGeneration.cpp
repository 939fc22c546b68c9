/*
 * Answers a request with the on-device model. The conversation is first checked and split into a
 * transcript of what came before and one prompt to answer; the model then streams snapshots, which
 * are passed on as spaced progress until the last one becomes the response. Cancellation is
 * checked before the start, after each snapshot and after the end of the stream.
 */
#include "ai/OnDeviceGeneration.h"

#include <memory>
#include <utility>

#include <QUuid>

#include "ai/AIError.h"
#include "ai/ChatWireFormat.h"
#include "ai/OnDeviceLanguageModel.h"

namespace OnDeviceGeneration {

const QString kModelName = QStringLiteral("Apple 本机模型");
const QString kScreenshotPromptPrefix = QStringLiteral("Screenshot OCR:\n");

namespace {

const QString kContextWindowText = QStringLiteral(
    "当前截图和对话超出 AI 服务的处理范围。内容已保留，可以重新截图开始一段对话。");
const QString kNoAnswerText = QStringLiteral("AI 服务没有返回可用回答，请重试。");

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

OnDeviceTranscript::Entry textEntry(OnDeviceTranscript::Entry::Kind kind, const QString& text)
{
    OnDeviceTranscript::Entry entry;
    entry.kind = kind;
    entry.id = newIdentifier();
    entry.segments.append({newIdentifier(), text});
    return entry;
}

}  // namespace

std::optional<QString> onDeviceAvailabilityMessage()
{
    return OnDeviceLanguageModel::system().availabilityMessage();
}

TranscriptAndPrompt makeOnDeviceTranscript(
    ProcessMode mode, const QString& ocrText, const QString& language, const QList<AIChatMessage>& earlierTurns)
{
    using Kind = OnDeviceTranscript::Entry::Kind;
    // Has to run before the split below, which relies on the last turn being a user turn.
    ChatWireFormat::validateConversation(ocrText, earlierTurns, true);

    TranscriptAndPrompt result;
    result.transcript.entries.append(textEntry(Kind::instructions, ChatWireFormat::systemPrompt(mode, language)));
    const QString screenshotPrompt = kScreenshotPromptPrefix + ocrText;
    if (earlierTurns.isEmpty()) {
        result.prompt = screenshotPrompt;
        return result;
    }
    result.transcript.entries.append(textEntry(Kind::prompt, screenshotPrompt));
    // Stops one short of the end. With three earlier turns the transcript holds the instructions,
    // the screenshot prompt and turns 0 and 1, and turn 2 becomes the prompt.
    for (qsizetype i = 0; i + 1 < earlierTurns.size(); ++i) {
        const AIChatMessage& turn = earlierTurns.at(i);
        result.transcript.entries.append(
            textEntry(turn.role == AIChatMessage::Role::assistant ? Kind::response : Kind::prompt, turn.content));
    }
    // Always a user turn: an assistant turn last does not pass the conversation check.
    result.prompt = earlierTurns.last().content;
    return result;
}

// The texts and turns are taken by value so that the coroutine owns them across its suspensions.
// The model is only referenced and must outlive the task.
QCoro::Task<AIResponse> generate(OnDeviceLanguageModel& model, ProcessMode mode, QString ocrText, QString language,
    QList<AIChatMessage> earlierTurns, ProgressHandler progress, CancellationToken token, Clock clock)
{
    // Calling an empty std::function would throw, so a missing clock is replaced before use.
    if (!clock)
        clock = [] { return std::chrono::steady_clock::now(); };
    token.throwIfCancelled();
    if (const std::optional<QString> message = model.availabilityMessage())
        throw AIError(*message);
    const TranscriptAndPrompt request = makeOnDeviceTranscript(mode, ocrText, language, earlierTurns);

    OnDeviceLanguageModel::GenerationOptions options;
    options.temperature = kTemperature;
    options.maximumResponseTokens = kMaximumResponseTokens;
    std::unique_ptr<OnDeviceLanguageModel::ResponseStream> stream = model.streamResponse(
        request.transcript, request.prompt, options);

    QString text;
    std::optional<std::chrono::steady_clock::time_point> lastDelivery;
    try {
        while (true) {
            auto nextSnapshot = stream->next();
            std::optional<QString> snapshot = co_await nextSnapshot;
            if (!snapshot)
                break;
            // A cancellation that came in during the wait discards the snapshot just received.
            token.throwIfCancelled();
            // Each snapshot is the whole text so far, so it replaces the previous one instead of
            // being appended.
            text = std::move(*snapshot);
            // With a delivery at 0 ms, a snapshot at 50 ms is kept but not reported, and one at 90
            // ms is reported.
            if (!lastDelivery || clock() - *lastDelivery >= kProgressSpacing) {
                if (progress)
                    progress(AIProgress::answering(text));
                // Read again after the handler returns, so the time spent in the handler does not
                // count towards the spacing.
                lastDelivery = clock();
            }
        }
    } catch (const OnDeviceLanguageModel::ContextWindowExceeded&) {
        // Only this model error gets a text of its own; others pass through unchanged.
        throw AIError::localized(kContextWindowText);
    }
    token.throwIfCancelled();
    if (text.trimmed().isEmpty())
        throw AIError::localized(kNoAnswerText);
    // The spacing may have held back the last snapshot, so the complete text is delivered once
    // more.
    if (progress)
        progress(AIProgress::answering(text));

    AIResponse response;
    response.text = text;
    response.model = kModelName;
    response.truncated = false;
    co_return response;
}

}  // namespace OnDeviceGeneration
