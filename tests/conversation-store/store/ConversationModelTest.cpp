/*
 * Checks the value types behind the history without opening a store: when an answer can be
 * continued, which pin states count as valid, and what survives a trip through JSON. Both JSON
 * tests take the same path: an object is written with toJson, passed through real text by
 * reparsed, checked key by key, then read back and compared whole. That good object then serves as
 * the base for broken copies, which fromJson has to refuse with nullopt.
 */
#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "conversation-store/AIConversation.h"
#include "conversation-store/ConversationPinState.h"

namespace {

// The role is fixed, so the cases built from this helper differ in status, truncated flag and text
// alone.
ConversationMessage message(ConversationMessageStatus status, std::optional<bool> truncated, const QString& text)
{
    ConversationMessage m;
    m.role = ConversationMessageRole::assistant;
    m.status = status;
    m.truncated = truncated;
    m.text = text;
    return m;
}

// Fills the optional image fields and adds a message with an error text, so a field lost on the
// way to or from JSON shows up when the whole conversation is compared.
AIConversation fullConversation()
{
    // Quarters and halves of a second are exact in a binary double, so shifting the date for JSON
    // and back does not round and exact equality can be asked for.
    AIConversation c = AIConversation::make(QUuid::fromString(QStringLiteral("7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B")),
        "title", 1'700'000'000.25, 1'700'000'100.5);
    c.sourceText = "source";
    // The length has to be given because the ninth byte is a NUL: without it the array would end
    // there and the bytes after it would go untested.
    c.imagePNG = QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10);
    c.imagePointSize = QSizeF(320.5, 200);
    c.draft = "draft";
    c.isKept = true;
    ConversationMessage answer = message(ConversationMessageStatus::stopped, true, "partial");
    answer.error = "stopped";
    answer.createdAt = 1'700'000'050;
    c.messages = {answer};
    return c;
}

// Goes through JSON text and back, so the tests see what a reader of stored text would see, not
// the object still held in memory.
QJsonObject reparsed(const QJsonObject& object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson()).object();
}

}  // namespace

TEST(ConversationModelTest, AnAnswerCanContinueOnlyWhenStoppedTruncatedAndNotBlank)
{
    struct Case {
        const char* what;
        ConversationMessage message;
        bool canContinue;
    };
    // The first row meets all three conditions. Each row expecting false breaks exactly one of
    // them, so a failure points at the condition that was dropped.
    const Case cases[] = {
        {"stopped, truncated, text", message(ConversationMessageStatus::stopped, true, "half an answer"), true},
        {"truncated absent", message(ConversationMessageStatus::stopped, std::nullopt, "text"), false},
        {"truncated false", message(ConversationMessageStatus::stopped, false, "text"), false},
        {"complete", message(ConversationMessageStatus::complete, true, "text"), false},
        {"failed", message(ConversationMessageStatus::failed, true, "text"), false},
        {"generating", message(ConversationMessageStatus::generating, true, "text"), false},
        {"only spaces and line breaks", message(ConversationMessageStatus::stopped, true, " \n\t \r\n "), false},
        {"empty", message(ConversationMessageStatus::stopped, true, ""), false},
        {"text among white space", message(ConversationMessageStatus::stopped, true, "\n x \n"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message.canContinue(), c.canContinue) << c.what;
}

// The limits themselves are allowed: width 40 to 16,384, height 36 to 16,384, x and y up to
// 10,000,000 either side of zero, character 0 to 1,000,000,000, offset 0 to 1,024.
TEST(ConversationModelTest, APinStateIsValidExactlyWithinItsBounds)
{
    // Every ordered comparison with NaN is false, so a check that only rejects values below the
    // minimum or above the maximum would let NaN through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QRectF frame;
        qint64 character;
        double offset;
        bool valid;
    };
    const Case cases[] = {
        {"smallest", QRectF(0, 0, 40, 36), 0, 0, true},
        {"39.9 wide", QRectF(0, 0, 39.9, 36), 0, 0, false},
        {"35.9 high", QRectF(0, 0, 40, 35.9), 0, 0, false},
        {"largest", QRectF(0, 0, 16'384, 16'384), 0, 0, true},
        {"16,385 wide", QRectF(0, 0, 16'385, 100), 0, 0, false},
        {"16,385 high", QRectF(0, 0, 100, 16'385), 0, 0, false},
        {"x at −10,000,000", QRectF(-10'000'000, 10'000'000, 100, 100), 0, 0, true},
        {"x past −10,000,000", QRectF(-10'000'000.5, 0, 100, 100), 0, 0, false},
        {"y past 10,000,000", QRectF(0, 10'000'001, 100, 100), 0, 0, false},
        {"offset 1,024", QRectF(0, 0, 100, 100), 0, 1'024, true},
        {"offset over 1,024", QRectF(0, 0, 100, 100), 0, 1'024.01, false},
        {"offset −0.5", QRectF(0, 0, 100, 100), 0, -0.5, false},
        {"offset NaN", QRectF(0, 0, 100, 100), 0, nan, false},
        {"character −1", QRectF(0, 0, 100, 100), -1, 0, false},
        {"character 1,000,000,000", QRectF(0, 0, 100, 100), 1'000'000'000, 0, true},
        {"character 1,000,000,001", QRectF(0, 0, 100, 100), 1'000'000'001, 0, false},
        {"NaN x", QRectF(nan, 0, 100, 100), 0, 0, false},
        {"NaN y", QRectF(0, nan, 100, 100), 0, 0, false},
        {"NaN width", QRectF(0, 0, nan, 100), 0, 0, false},
        {"NaN height", QRectF(0, 0, 100, nan), 0, 0, false},
        {"infinite x", QRectF(inf, 0, 100, 100), 0, 0, false},
    };
    for (const Case& c : cases) {
        ConversationPinState state;
        // A real id is set, so a null one cannot be what decides a case.
        state.conversationID = QUuid::createUuid();
        state.frame = c.frame;
        state.firstVisibleCharacter = c.character;
        state.firstVisibleLineOffset = c.offset;
        EXPECT_EQ(state.isValid(), c.valid) << c.what;
    }
}

TEST(ConversationModelTest, AConversationGoesToJsonAndBack)
{
    const AIConversation full = fullConversation();
    // This intact object is also the base of every broken copy further down.
    const QJsonObject object = reparsed(full.toJson());
    EXPECT_EQ(object.value("id").toString(), "7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B");
    EXPECT_EQ(object.value("title").toString(), "title");
    // Dates count from 2001-01-01, like the messages'.
    EXPECT_DOUBLE_EQ(object.value("createdAt").toDouble(), 1'700'000'000.25 - kReferenceDateOffsetSeconds);
    EXPECT_EQ(object.value("imagePointSize").toArray(), (QJsonArray {320.5, 200}));
    EXPECT_EQ(object.value("messages").toArray().size(), 1);
    EXPECT_TRUE(object.value("isKept").toBool());
    // fromJson answers with an optional, empty on failure, so the expected value is wrapped to
    // compare success and content in one step.
    EXPECT_EQ(AIConversation::fromJson(object), std::optional<AIConversation>(full));

    // Without an image and its size, neither key is written, and both read back absent.
    AIConversation bare = full;
    bare.imagePNG.reset();
    bare.imagePointSize.reset();
    const QJsonObject bareObject = reparsed(bare.toJson());
    EXPECT_FALSE(bareObject.contains("imagePNG"));
    EXPECT_FALSE(bareObject.contains("imagePointSize"));
    EXPECT_EQ(AIConversation::fromJson(bareObject), std::optional<AIConversation>(bare));

    // A missing required key, a value of the wrong type or an unreadable message: nothing.
    struct Broken {
        const char* what;
        const char* key;
        QJsonValue value;  // undefined: the key is removed
    };
    // Values are refused, not coerced: the number 1 is not taken as true for isKept, and "***"
    // must not pass as an empty image, which a lenient Base64 decoder that skips unknown
    // characters would make of it. The last row shows that a single unreadable message refuses the
    // whole conversation instead of being left out.
    const Broken broken[] = {
        {"no id", "id", QJsonValue::Undefined},
        {"id not a UUID", "id", "nope"},
        {"no title", "title", QJsonValue::Undefined},
        {"date as text", "createdAt", "yesterday"},
        {"no updatedAt", "updatedAt", QJsonValue::Undefined},
        {"no draft", "draft", QJsonValue::Undefined},
        {"kept as a number", "isKept", 1},
        {"image not Base64", "imagePNG", "***"},
        {"size of one number", "imagePointSize", QJsonArray {3}},
        {"a message with an unknown status", "messages",
            QJsonArray {QJsonObject {{"id", "11111111-2222-3333-4444-555555555555"}, {"role", "assistant"},
                {"text", "x"}, {"status", "paused"}, {"createdAt", 5}}}},
    };
    for (const Broken& b : broken) {
        // Each case starts from a fresh copy, so changes do not add up and the one altered key
        // alone explains the refusal.
        QJsonObject changed = object;
        if (b.value.isUndefined())
            changed.remove(QString::fromLatin1(b.key));
        else
            changed.insert(QString::fromLatin1(b.key), b.value);
        EXPECT_EQ(AIConversation::fromJson(changed), std::nullopt) << b.what;
    }
}

TEST(ConversationModelTest, APinStateGoesToJsonAndBack)
{
    ConversationPinState state;
    state.conversationID = QUuid::fromString(QStringLiteral("7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B"));
    state.frame = QRectF(-120.5, 40, 360, 480.25);
    // Far above the 1,000,000,000 that isValid allows, yet it must read back: fromJson checks the
    // shape of the data and leaves the range to isValid. The number does not fit in 32 bits, so a
    // narrowing conversion would show, and it is below 2^53, so a JSON double holds it exactly.
    state.firstVisibleCharacter = 123'456'789'012;
    state.firstVisibleLineOffset = 7.75;
    const QJsonObject object = reparsed(state.toJson());
    EXPECT_EQ(object.value("conversationID").toString(), "7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B");
    // The frame is written as two pairs, position then size: [[-120.5, 40], [360, 480.25]].
    EXPECT_EQ(object.value("frame").toArray(), (QJsonArray {QJsonArray {-120.5, 40}, QJsonArray {360, 480.25}}));
    EXPECT_EQ(ConversationPinState::fromJson(object), std::optional<ConversationPinState>(state));

    struct Broken {
        const char* what;
        const char* key;
        QJsonValue value;
    };
    // Four numbers in one flat array are not accepted as a frame, the text "2" is not converted to
    // a number, and a character position of 1.5 is refused rather than rounded.
    const Broken broken[] = {
        {"no id", "conversationID", QJsonValue::Undefined},
        {"no frame", "frame", QJsonValue::Undefined},
        {"flat frame", "frame", QJsonArray {1, 2, 3, 4}},
        {"frame with text", "frame", QJsonArray {QJsonArray {1, "2"}, QJsonArray {3, 4}}},
        {"fractional character", "firstVisibleCharacter", 1.5},
        {"offset as text", "firstVisibleLineOffset", "7"},
    };
    for (const Broken& b : broken) {
        QJsonObject changed = object;
        if (b.value.isUndefined())
            changed.remove(QString::fromLatin1(b.key));
        else
            changed.insert(QString::fromLatin1(b.key), b.value);
        EXPECT_EQ(ConversationPinState::fromJson(changed), std::nullopt) << b.what;
    }
}
