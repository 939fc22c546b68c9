/*
 * Collects data lines until an empty line closes the event, then parses the event as JSON and adds
 * its text to the running answer. Lines go through consume() in order; after the last one,
 * dispatchEvent() picks up an event that had no closing empty line, and finish() judges the stream
 * by the text and flags gathered. Those are not reset, so one decoder serves one stream.
 */
#include "ai/AIStreamDecoder.h"

#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ai/AIConfiguration.h"
#include "ai/AIError.h"
#include "ai/ChatWireFormat.h"
#include "ai/HostedServiceErrors.h"
#include "ai/UnsupportedImageInput.h"

namespace {

const QString kDataField = QStringLiteral("data:");
const QString kDoneMarker = QStringLiteral("[DONE]");
constexpr qint64 kDefaultErrorStatus = 400;

}  // namespace

AIStreamDecoder::AIStreamDecoder(bool hostedProvider, QString configuredModel)
    : hosted(hostedProvider)
    , model(hostedProvider ? AIConfiguration::kHostedModel : std::move(configuredModel))
{ }

std::optional<AIProgress> AIStreamDecoder::consume(const QString& line)
{
    if (line.isEmpty())
        return dispatchEvent();
    if (line.startsWith(kDataField)) {
        QStringView rest = QStringView(line).mid(kDataField.size());
        // Only one space after the colon belongs to the field syntax: "data:  x" with two spaces
        // yields " x".
        if (rest.startsWith(u' '))
            rest = rest.mid(1);
        eventLines.append(rest.toString());
        sawData = true;
        return std::nullopt;
    }
    // Comments (":…"), and the event, id and retry fields change nothing.
    if (!line.startsWith(u':')) {
        // Without a colon indexOf gives -1, for which left() returns the whole line. A bare
        // "retry" thus still counts as a field, while "<html>" marks the stream as foreign.
        const QStringView field = QStringView(line).left(line.indexOf(u':'));
        if (field != u"event" && field != u"id" && field != u"retry")
            sawForeignLine = true;
    }
    return std::nullopt;
}

std::optional<AIProgress> AIStreamDecoder::dispatchEvent()
{
    if (eventLines.isEmpty())
        return std::nullopt;
    const QString data = eventLines.size() == 1 ? eventLines.first() : eventLines.join(u'\n');
    // Emptied before the marker test and the parse, so every way out, exceptions included, leaves
    // nothing behind for the next event.
    eventLines.clear();
    if (data == kDoneMarker) {
        done = true;
        return std::nullopt;
    }

    const QByteArray bytes = data.toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        throw AIError::localized(QStringLiteral("模型返回了无法识别的流式响应。"));
    const QJsonObject object = document.object();

    if (object.contains(u"error")) {
        const QJsonValue errorValue = object.value(u"error");
        qint64 status = kDefaultErrorStatus;
        // `code` wins over `status`: {"status": 429} alone gives 429, while an error that is a
        // plain string keeps 400.
        if (errorValue.isObject()) {
            const QJsonObject error = errorValue.toObject();
            if (const auto code = ChatWireFormat::jsonInteger(error.value(u"code")))
                status = *code;
            else if (const auto errorStatus = ChatWireFormat::jsonInteger(error.value(u"status")))
                status = *errorStatus;
        }
        // Once answer text has arrived, a refusal no longer asks for the text-only retry.
        if (text.isEmpty() && ChatWireFormat::isImageInputRejection(status, bytes))
            throw UnsupportedImageInput();
        if (hosted)
            throw AIError(hostedErrorMessage(bytes, status));
        throw AIError::localized(QStringLiteral("模型服务在生成过程中返回错误，请重试。"));
    }

    if (!hosted) {
        const QJsonValue chunkModel = object.value(u"model");
        if (chunkModel.isString())
            model = chunkModel.toString();
    }

    const QJsonValue choicesValue = object.value(u"choices");
    if (!choicesValue.isArray())
        return std::nullopt;
    const QJsonArray choices = choicesValue.toArray();
    if (choices.isEmpty())
        return std::nullopt;
    // One entry that is not an object makes the whole chunk be ignored, its finish reason
    // included, although only the first entry is read below.
    for (const QJsonValue& choice : choices) {
        if (!choice.isObject())
            return std::nullopt;
    }
    const QJsonObject first = choices.first().toObject();
    const QJsonValue reason = first.value(u"finish_reason");
    // Recorded before the delta is looked at, because a chunk can carry a finish reason without
    // any delta.
    if (reason.isString())
        finishReason = reason.toString();

    const QJsonValue deltaValue = first.value(u"delta");
    if (!deltaValue.isObject())
        return std::nullopt;
    const QJsonObject delta = deltaValue.toObject();
    const QString piece = ChatWireFormat::contentPartText(delta.value(u"content"));
    if (!piece.isEmpty()) {
        text.append(piece);
        // Counted piece by piece, which avoids encoding the whole answer again for each chunk. An
        // "é" adds 2 here but only 1 to the size of `text`.
        textBytes += piece.toUtf8().size();
        return AIProgress::answering(text);
    }
    if (text.isEmpty()) {
        const QJsonValue reasoning = delta.value(u"reasoning_content");
        if (reasoning.isString() && !reasoning.toString().isEmpty())
            return AIProgress::thinking();
    }
    return std::nullopt;
}

AIResponse AIStreamDecoder::finish() const
{
    // Something that is not an event stream at all (an error page sent with the stream's
    // type) is not an interrupted answer.
    if (!done && !finishReason && !sawData && sawForeignLine)
        throw AIError::localized(QStringLiteral("模型返回了无法识别的流式响应。"));
    // Either sign of completion is enough: a stream that gave a finish reason but no end marker is
    // accepted.
    if (!done && !finishReason)
        throw AIError::localized(QStringLiteral("模型连接在回答完成前中断，请重试。"));
    // An answer of nothing but white space counts as empty; otherwise the text is returned
    // untrimmed.
    if (text.trimmed().isEmpty())
        throw ChatWireFormat::emptyAnswerError(finishReason);
    AIResponse response;
    response.text = text;
    response.model = model;
    // An unset reason compares unequal, so a stream ended by the marker alone is not reported as
    // truncated.
    response.truncated = finishReason == QStringLiteral("length");
    return response;
}
