#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "ai/AIChatMessage.h"
#include "ai/AIConfiguration.h"
#include "ai/AIError.h"
#include "ai/AIResponse.h"
#include "capture-core/ProcessMode.h"

// What the AI client writes to and reads from a Chat Completions service, and the checks
// that decide whether a conversation may be sent at all.
namespace ChatWireFormat {

constexpr int kMaxTokens = 4096;
constexpr qsizetype kMaxEarlierTurns = 60;
constexpr qsizetype kServiceCharacterLimit = 30000;
constexpr qsizetype kOnDeviceCharacterLimit = 4000;
constexpr qsizetype kMaxUTF8BytesPerCharacter = 4;
constexpr qsizetype kWholeReplyByteLimit = 8000000;

// The JSON body of one request. `imageDataURL` (ASCII, "data:image/…;base64,…") is spliced
// into the body without re-encoding, so a large image is copied only once. Slashes are
// written plainly. Throws AIError when a hosted request's answer language is no result
// language.
QByteArray makeChatRequestBody(const std::optional<QByteArray>& imageDataURL, const QString& ocrText,
    const QList<AIChatMessage>& messages, bool hosted, ProcessMode mode, const AIConfiguration& configuration,
    bool stream);

// The system prompt for a mode, naming `language` (an English language name) verbatim.
QString systemPrompt(ProcessMode mode, const QString& language);

// Throws AIError when the conversation may not be sent: too many turns, an empty turn or an
// assistant turn last, or more than the limit of characters (grapheme clusters) or UTF-8 bytes.
void validateConversation(const QString& ocrText, const QList<AIChatMessage>& messages, bool onDevice);

// Number of user-perceived characters (grapheme clusters) of a text.
qsizetype graphemeCount(const QString& text);
// Number of bytes of the text's UTF-8 form, without converting it.
qsizetype utf8Length(const QString& text);

// The answer of a whole (non-streamed) reply. Throws AIError, UnsupportedImageInput, or the
// status mapping's AIError.
AIResponse parseChatCompletion(const QByteArray& body, qint64 status, const QString& fallbackModel, bool hosted);

// The text of a "content" value: a string as is, the string "text" members of an array's
// parts joined by line feeds, anything else empty.
QString contentPartText(const QJsonValue& content);

// The error of an answer without text.
AIError emptyAnswerError(const std::optional<QString>& finishReason);

// Whether an error reply says that the model does not take image input. Never throws.
bool isImageInputRejection(qint64 status, const QByteArray& body);

// A JSON integer (a number without fraction within 64-bit range), if `value` is one.
std::optional<qint64> jsonInteger(const QJsonValue& value);

}  // namespace ChatWireFormat
