// One answer from request to end, and the four actions on it: follow-up, stop, retry, continue.
#include "conversations/coordinator/ConversationRun.h"

#include <algorithm>

#include <QDateTime>
#include <QImage>
#include <QRegularExpression>

#include "ai/AIError.h"
#include "ai/HostedServiceErrors.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/RequestPhaseLabel.h"
#include "conversations/coordinator/StoreJobQueue.h"
#include "conversations/panel/ConversationView.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"

namespace {

double now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The new id is what lets a save waiting to show the history tip notice that the conversation has
// moved on.
ConversationMessage makeMessage(ConversationMessageRole role, const QString& text, ConversationMessageStatus status)
{
    ConversationMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.text = text;
    message.status = status;
    message.createdAt = now();
    return message;
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

}  // namespace

// Asked after each wait in a request, before touching the conversation. Stopping or starting
// another answer changes m_requestID, so a result from the earlier one fails here even when the
// conversation is the same.
bool ConversationRun::isCurrentRequest(const QUuid& requestID, const QUuid& conversationID) const
{
    return !m_invalidated && m_conversation && m_conversation->id == conversationID && requestID == m_requestID
        && m_isGenerating;
}

std::optional<QString> ConversationRun::titleFromRecognizedText(const QString& text)
{
    // LF, VT, FF, CR (and CR LF), NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\x{000A}\\x{000B}\\x{000C}\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    // Empty pieces are skipped, so "\r\nTitle\r\nBody" gives "Title". A line of spaces is not
    // empty and would be taken as the title. The cut counts UTF-16 units: a line of 60 keeps its
    // first 48.
    const QStringList pieces = text.split(lineBreaks, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first().left(kTitleCharacters);
}

void ConversationRun::reportPractice(PracticeProgress progress)
{
    if (m_isPractice && onPracticeProgress)
        onPracticeProgress(progress);
}

void ConversationRun::requestAnswer()
{
    // Whether an answer is already running is not checked here; follow-up, retry and continue
    // check it before they change the messages.
    if (m_invalidated || !m_conversation)
        return;
    m_inputNotice.reset();
    m_requestID = QUuid::createUuid();
    // Decided from the messages, not from the action: the first answer and a retry of it count as
    // explain, and once a user message exists the answer counts as followup.
    const bool hasQuestion = std::any_of(m_conversation->messages.cbegin(), m_conversation->messages.cend(),
        [](const ConversationMessage& m) { return m.role == ConversationMessageRole::user; });
    const ProductUsageReporter::Counter counter = hasQuestion ? ProductUsageReporter::Counter::followup
                                                              : ProductUsageReporter::Counter::explain;
    // The empty answer must stay the last message until the request ends, because streaming,
    // completion, failure and stop all write to messages.last().
    m_conversation->messages.append(
        makeMessage(ConversationMessageRole::assistant, QString(), ConversationMessageStatus::generating));
    m_conversation->updatedAt = now();
    m_isGenerating = true;
    m_status = localizedText(QStringLiteral("正在读取截图…"));
    scheduleSave();
    render();
    reportPractice(PracticeProgress::generating);
    const CancellationToken token;
    m_requestTask = token;
    // The returned task is dropped and the coroutine carries on by itself. It takes its arguments
    // by value and the run as a QPointer, so it can outlive this call and the run.
    runRequest(QPointer<ConversationRun>(this), m_conversation->id, m_requestID, counter, token);
}

QCoro::Task<> ConversationRun::runRequest(QPointer<ConversationRun> run, QUuid conversationID, QUuid requestID,
    ProductUsageReporter::Counter counter, CancellationToken token)
{
    // The run keeps its conversation wherever it is shown (the panel, a card): after every wait
    // the request goes on with the same run, while it still exists and still waits for it.
    std::exception_ptr failure;
    try {
        // A co_return inside the try ends the request silently; only an exception leads to
        // failRequest().
        if (!run)
            co_return;
        // Copies: the run may go while one of them is awaited.
        const ConversationServices services = run->m_desk.services();
        auto reading = services.settings();
        const auto [configuration, key] = co_await reading;
        if (!run)
            co_return;
        // After a stop this throws, and the exception goes to failRequest(), which ignores it
        // because the request id has changed by then.
        token.throwIfCancelled();
        if (!run->isCurrentRequest(requestID, conversationID))
            co_return;

        // Recognition runs only for a conversation without any source text, even spaces.
        if (run->m_conversation->sourceText.isEmpty() && run->m_conversation->imagePNG) {
            const QImage image = QImage::fromData(*run->m_conversation->imagePNG, "PNG");
            // An image that cannot be decoded is not an error yet: the text stays empty, and the
            // check before generation decides whether the image itself can be sent.
            if (!image.isNull()) {
                auto recognizing = services.recognize(image);
                const QString recognized = co_await recognizing;
                if (!run)
                    co_return;
                token.throwIfCancelled();
                if (!run->isCurrentRequest(requestID, conversationID))
                    co_return;
                // Stored even when it is just spaces, in which case a retry does not recognise
                // again; an empty result leaves the text empty, so a retry does. The title changes
                // only if the text has a line to offer.
                run->m_conversation->sourceText = recognized;
                if (const std::optional<QString> title = titleFromRecognizedText(recognized))
                    run->m_conversation->title = *title;
                // Saved before generation, so the recognised text is kept even if the answer
                // fails.
                run->scheduleSave();
            }
        }
        if (!run->isCurrentRequest(requestID, conversationID))
            co_return;

        // This reference is used only up to the next co_await. What generation needs is copied out
        // of it, since the conversation may be replaced during the wait.
        const AIConversation& conversation = *run->m_conversation;
        std::optional<QByteArray> image;
        // The built-in provider gets no image whatever the setting says, so for it a blank text
        // ends in the error below.
        if (configuration.includeImage && configuration.provider != AIProvider::builtIn)
            image = conversation.imagePNG;
        const QString ocrText = conversation.sourceText;
        if (ocrText.trimmed().isEmpty() && !image) {
            throw AIError::localized(
                QStringLiteral("没有识别到文字，当前服务暂时无法读取这张图片。请重试或选择文字更清楚的区域。"));
        }
        QList<AIChatMessage> turns;
        // The last message is the empty answer being generated and is left out: answer, question,
        // placeholder gives two turns, and a first request gives none. Blank messages, such as an
        // answer stopped before its first text, are skipped too.
        for (qsizetype i = 0; i + 1 < conversation.messages.size(); ++i) {
            const ConversationMessage& message = conversation.messages.at(i);
            if (isBlank(message.text))
                continue;
            turns.append({message.role == ConversationMessageRole::assistant ? AIChatMessage::Role::assistant
                                                                             : AIChatMessage::Role::user,
                message.text});
        }

        const double startedAt = now();
        // Shared by the ticker and the progress handler: stream events change the text, and the
        // ticker adds the elapsed seconds to whatever it says at that moment.
        auto phase = std::make_shared<RequestPhaseLabel>();
        phase->text = localizedText(QStringLiteral("等待模型响应"));
        run->m_status = phase->text;
        run->render();
        // The ticker has a token of its own, so finishing an answer can stop the clock without
        // cancelling the request.
        const CancellationToken ticker;
        run->m_timerTask = ticker;
        runTicker(run, conversationID, requestID, phase, startedAt, ticker);

        // Progress may arrive after the run has gone, so the handler holds a QPointer and checks
        // it on each event.
        const ConversationServices::ProgressHandler progress = [run, conversationID, requestID, phase](
                                                                   const AIProgress& event) {
            if (const QPointer<ConversationRun> r = run)
                r->handleStreamEvent(event, conversationID, requestID, phase);
        };
        auto generating = services.generate(configuration, key, ocrText, image, turns, progress, token);
        const AIResponse response = co_await generating;
        if (!run)
            co_return;
        token.throwIfCancelled();
        // completeRequest() writes to the last message without checking, so an empty list must end
        // here.
        if (!run->isCurrentRequest(requestID, conversationID) || run->m_conversation->messages.isEmpty())
            co_return;
        run->completeRequest(response, counter);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (run)
        run->failRequest(conversationID, requestID, failure);
}

void ConversationRun::completeRequest(const AIResponse& response, ProductUsageReporter::Counter counter)
{
    ConversationMessage& answer = m_conversation->messages.last();
    // The final text replaces what was streamed. A truncated answer counts as stopped and carries
    // an error text, which statusText() then shows.
    answer.text = response.text;
    answer.model.reset();
    answer.status = response.truncated ? ConversationMessageStatus::stopped : ConversationMessageStatus::complete;
    answer.truncated = response.truncated;
    answer.error = response.truncated
        ? std::optional<QString>(localizedText(QStringLiteral("回答未完成，可继续生成。")))
        : std::nullopt;
    // A response without a notice keeps the one that arrived during streaming.
    if (response.inputNotice)
        m_inputNotice = response.inputNotice;
    if (!response.truncated)
        m_desk.reportUsage(counter);
    // Offered after a complete first explanation outside practice, with a store, saving on and the
    // tip not yet shown. The save job checks much of this again once the save is done.
    const bool offerTip = !response.truncated && counter == ProductUsageReporter::Counter::explain && !m_isPractice
        && m_desk.store() && m_desk.isHistorySavingEnabled()
        && !m_desk.defaults().boolValue(ConversationDesk::kFirstHistoryTipShownKey).value_or(false);
    finishGeneration(offerTip);
}

void ConversationRun::failRequest(const QUuid& conversationID, const QUuid& requestID, const std::exception_ptr& error)
{
    // A request that was stopped or replaced must not mark the newer state as failed.
    if (!isCurrentRequest(requestID, conversationID) || m_conversation->messages.isEmpty())
        return;
    ConversationMessage& answer = m_conversation->messages.last();
    // Text streamed before the failure stays in the message; only its status and error change.
    answer.status = ConversationMessageStatus::failed;
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        // A cancellation that gets this far did not come from stopGenerating(), which changes the
        // request id first, so it is shown as a broken connection.
        answer.error = localizedText(QStringLiteral("连接已中断，请重试。"));
    } catch (...) {
        answer.error = StoreJobQueue::describe(std::current_exception());
    }
    finishGeneration(false);
    // Called last, when the failed answer is already queued for saving and rendered.
    if (HostedServiceErrors::requiresSignIn(error) && m_desk.onSignInRequired)
        m_desk.onSignInRequired();
}

QCoro::Task<> ConversationRun::runTicker(QPointer<ConversationRun> run, QUuid conversationID, QUuid requestID,
    std::shared_ptr<RequestPhaseLabel> phase, double startedAt, CancellationToken token)
{
    // The sleep comes first, so the plain phase text shows for about a second before a count
    // appears. The loop ends through its token or, failing that, when the request is no longer
    // current.
    while (!token.isCancelled()) {
        try {
            auto sleeping = sleepFor(kTickIntervalMs / 1000.0, token);
            co_await sleeping;
        } catch (const TaskCancelled&) {
            co_return;
        }
        const QPointer<ConversationRun> r = run;
        if (!r || !r->isCurrentRequest(requestID, conversationID))
            co_return;
        // Cut to whole seconds: 2.9 shows as 2. It is measured from the start each time, so late
        // ticks do not add up to a drift.
        const qint64 seconds = static_cast<qint64>(now() - startedAt);
        // Filled positionally: the phase text is never read as a format.
        r->m_status = localizedText(QStringLiteral("%@ · %d 秒"), {phase->text, seconds});
        r->render();
    }
}

void ConversationRun::handleStreamEvent(const AIProgress& event, const QUuid& conversationID, const QUuid& requestID,
    const std::shared_ptr<RequestPhaseLabel>& phase)
{
    if (!isCurrentRequest(requestID, conversationID))
        return;
    switch (event.kind) {
    case AIProgress::Kind::inputNotice:
        m_inputNotice = event.text;
        break;
    case AIProgress::Kind::thinking:
        phase->text = localizedText(QStringLiteral("模型正在思考"));
        break;
    case AIProgress::Kind::answering:
        phase->text = localizedText(QStringLiteral("正在生成"));
        // The text is replaced, not appended, so the event must carry the whole answer so far.
        if (!m_conversation->messages.isEmpty())
            m_conversation->messages.last().text = event.text;
        // Limits saves while streaming: events at 10.0, 10.4 and 11.0 s save at 10.0 and 11.0. The
        // very low starting value makes a run's first answering event save at once; the time
        // carries over to later answers.
        if (now() - m_lastCheckpoint >= kStreamingSaveIntervalSeconds) {
            m_lastCheckpoint = now();
            scheduleSave();
        }
        break;
    }
    // This shows the phase without seconds; the next tick puts them back.
    m_status = phase->text;
    render();
}

void ConversationRun::finishGeneration(bool offerHistoryTip)
{
    // Cleared before the save and the render: the tip is dropped while an answer is running, and
    // statusText() shows an answer's error only when none is.
    m_isGenerating = false;
    if (m_timerTask)
        m_timerTask->cancel();
    m_timerTask.reset();
    m_requestTask.reset();
    m_status.reset();
    if (m_conversation)
        m_conversation->updatedAt = now();
    scheduleSave(offerHistoryTip);
    render();
    if (m_conversation && m_isPractice) {
        const QList<ConversationMessage>& messages = m_conversation->messages;
        // A truncated or failed answer is not complete, so practice hears unavailable. A complete
        // one counts as answered only if the user has asked something, otherwise a question is
        // still needed.
        if (messages.isEmpty() || messages.last().status != ConversationMessageStatus::complete) {
            reportPractice(PracticeProgress::unavailable);
        } else {
            const bool asked = std::any_of(messages.cbegin(), messages.cend(),
                [](const ConversationMessage& m) { return m.role == ConversationMessageRole::user; });
            reportPractice(asked ? PracticeProgress::answered : PracticeProgress::needsQuestion);
        }
    }
}

std::optional<QString> ConversationRun::statusText() const
{
    // A storage error replaces the whole line. Otherwise the parts are joined in order: status,
    // error of the latest answer, input notice.
    if (m_desk.storageError())
        return m_desk.storageError();
    QStringList parts;
    if (m_status && !m_status->isEmpty())
        parts.append(*m_status);
    if (!m_isGenerating && m_conversation) {
        for (auto it = m_conversation->messages.crbegin(); it != m_conversation->messages.crend(); ++it) {
            if (it->role != ConversationMessageRole::assistant)
                continue;
            const bool ended = it->status == ConversationMessageStatus::failed
                || it->status == ConversationMessageStatus::stopped;
            if (ended && it->error && !it->error->isEmpty())
                parts.append(*it->error);
            // Only the latest answer is looked at, even when it has no error, so an older failure
            // does not come back after a good answer.
            break;
        }
    }
    if (m_inputNotice && !m_inputNotice->isEmpty())
        parts.append(*m_inputNotice);
    const QString joined = parts.join(QStringLiteral(" · "));
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

// ---- Follow-up, stop, retry, continue -------------------------------------------------------

void ConversationRun::sendFollowUp(const QString& text)
{
    const QString question = text.trimmed();
    if (m_invalidated || question.isEmpty() || m_isGenerating || !m_conversation)
        return;
    // The text is now being sent. A late draft save is not needed, because requestAnswer() saves
    // the cleared draft together with the question.
    if (m_draftTask)
        m_draftTask->cancel();
    m_conversation->draft.clear();
    if (ConversationView* shown = view())
        shown->questionAsked();
    // Added before requestAnswer(), which looks for a user message to choose the counter and sends
    // everything before its placeholder as turns.
    m_conversation->messages.append(
        makeMessage(ConversationMessageRole::user, question, ConversationMessageStatus::complete));
    requestAnswer();
}

void ConversationRun::stopGenerating()
{
    // Changed even when idle, and before the cancel, so that whatever the cancelled request still
    // delivers is already stale.
    m_requestID = QUuid::createUuid();
    if (m_requestTask)
        m_requestTask->cancel();
    m_requestTask.reset();
    if (m_timerTask)
        m_timerTask->cancel();
    m_timerTask.reset();
    // An idle run ends here without a save, a render or a practice report.
    if (!m_isGenerating)
        return;
    m_isGenerating = false;
    m_status.reset();
    // The partial text stays. No error is set, so the status line says nothing about a stop by the
    // user.
    if (m_conversation && !m_conversation->messages.isEmpty()
        && m_conversation->messages.last().status == ConversationMessageStatus::generating)
        m_conversation->messages.last().status = ConversationMessageStatus::stopped;
    if (m_conversation)
        m_conversation->updatedAt = now();
    scheduleSave();
    render();
    if (m_conversation)
        reportPractice(PracticeProgress::unavailable);
}

void ConversationRun::retryAnswer()
{
    if (m_invalidated || m_isGenerating || !m_conversation || m_conversation->messages.isEmpty())
        return;
    if (m_conversation->messages.last().role != ConversationMessageRole::assistant)
        return;
    // The old answer is dropped whether it failed or completed, and the request repeats with the
    // turns before it. Any question stays in the list.
    m_conversation->messages.removeLast();
    requestAnswer();
}

void ConversationRun::continueAnswer()
{
    if (m_invalidated || m_isGenerating || !m_conversation || m_conversation->messages.isEmpty())
        return;
    if (!m_conversation->messages.last().canContinue())
        return;
    // The partial answer stays as its own message and is sent as a turn, followed by this request
    // as a user message; the continuation becomes a new answer after both and counts as a
    // follow-up.
    m_conversation->messages.append(makeMessage(ConversationMessageRole::user,
        localizedText(QStringLiteral("请继续上次未完成的回答，不要重复已显示的内容。")),
        ConversationMessageStatus::complete));
    requestAnswer();
}
