/*
 * Sends requests and replies through the encoder, strips the frame header and decodes the rest,
 * all in memory with no process or socket. The first tests compare the decoded message with what
 * went in, for each kind of message and for images of many formats and line lengths. The last test
 * starts from valid payloads, damages one field or cuts the end off, and expects `Malformed`. It
 * pokes at fixed byte offsets, so a change to the wire layout has to be carried over to those
 * offsets as well.
 */
#include "platform/TextRecognitionWire.h"

#include <cstring>
#include <functional>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using Wire = TextRecognitionWire;

// The payload of an encoded request, checked against the length its header announces.
QByteArray payloadOf(const Wire::EncodedRequest& encoded)
{
    // The encoder leaves the pixels apart from the head, so they are joined here in the order
    // head, then pixels. This copies them, and the returned payload no longer depends on the image
    // that was encoded.
    QByteArray frame = encoded.head;
    frame.append(reinterpret_cast<const char*>(encoded.pixels), qsizetype(encoded.pixelBytes));
    char header[Wire::kFrameHeaderBytes];
    std::memcpy(header, frame.constData(), sizeof header);
    // The announced length counts the payload alone, without the header's own bytes.
    EXPECT_EQ(Wire::payloadLength(header), std::uint64_t(frame.size()) - Wire::kFrameHeaderBytes);
    return frame.mid(Wire::kFrameHeaderBytes);
}

// The same check for replies, which are encoded as one array with the header in front, so there is
// nothing to join.
QByteArray payloadOf(const QByteArray& frame)
{
    char header[Wire::kFrameHeaderBytes];
    std::memcpy(header, frame.constData(), sizeof header);
    EXPECT_EQ(Wire::payloadLength(header), std::uint64_t(frame.size()) - Wire::kFrameHeaderBytes);
    return frame.mid(Wire::kFrameHeaderBytes);
}

// A picture whose every pixel differs from its neighbours, alpha included.
QImage pattern(int width, int height)
{
    // Red steps by 37 from column to column and green by 53 from row to row, modulo 256, so a
    // shifted or swapped pixel shows. Alpha stays between 128 and 255, so no pixel is fully
    // transparent and loses its colour when premultiplied.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 37 % 256, y * 53 % 256, (x * y * 11 + 7) % 256, 255 - (x + y) % 128));
    return image;
}

// Compares colours through `pixel()`, not raw bytes, so the two images may differ in format and
// line padding. The sizes are asserted first because the loops read both images at the sent
// image's coordinates.
void expectSamePixels(const QImage& sent, const QImage& received)
{
    ASSERT_EQ(sent.size(), received.size());
    for (int y = 0; y < sent.height(); ++y)
        for (int x = 0; x < sent.width(); ++x)
            ASSERT_EQ(sent.pixel(x, y), received.pixel(x, y)) << "at " << x << "," << y;
}

// Overwrites `sizeof(T)` bytes in the machine's own byte order. Callers name T explicitly, since
// it decides how wide the field is. `memcpy` is used because fields lie at unaligned offsets such
// as 1 or 5.
template <typename T>
void poke(QByteArray& bytes, qsizetype offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

TEST(TextRecognitionWireTest, RequestsArriveAsSent)
{
    // Detection is switched off here because a default request has it on, as the `{}` request
    // below shows: a flag lost on the way would come back true. The empty string checks that an
    // entry of no length keeps its place in the list.
    const TextRecognitionRequest request {{QStringLiteral("zh-Hans"), QStringLiteral("en-US"), QString()}, false};

    const Wire::Request languages = Wire::decodeRequest(payloadOf(Wire::encodeSupportedLanguages()));
    EXPECT_EQ(languages.kind, Wire::RequestKind::supportedLanguages);

    const Wire::Request prepare = Wire::decodeRequest(payloadOf(Wire::encodePrepare(request)));
    EXPECT_EQ(prepare.kind, Wire::RequestKind::prepare);
    EXPECT_EQ(prepare.request.recognitionLanguages, request.recognitionLanguages);
    EXPECT_FALSE(prepare.request.automaticallyDetectsLanguage);

    // A null image is a valid request and must come back null, not be refused as malformed.
    QImage converted;
    const Wire::Request empty = Wire::decodeRequest(payloadOf(Wire::encodeRecognize(QImage(), {}, converted)));
    EXPECT_EQ(empty.kind, Wire::RequestKind::recognize);
    EXPECT_TRUE(empty.image.isNull());
    EXPECT_TRUE(empty.request.automaticallyDetectsLanguage);
}

// Each format goes as its own pixels, whatever its line padding; a colour table's images go as
// 32-bit pixels.
TEST(TextRecognitionWireTest, ImagesArriveWithTheirPixelsInAnyFormatAndPadding)
{
    const QImage source = pattern(7, 5);
    // Lines of 7 × 3 = 21 bytes padded to 27 (not a multiple of 4: read by copying) and lines
    // of 7 × 4 = 28 padded to 40 (read where they lie).
    QByteArray oddLines(27 * 5, '\xee');
    // `QImage` pads its own 21-byte lines to 24, so the lines are copied one at a time into the
    // wider buffer. The 0xee filler would turn up as wrong colours if padding were taken for
    // pixels.
    const QImage rgb888 = source.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < 5; ++y)
        std::memcpy(oddLines.data() + 27 * y, rgb888.constScanLine(y), 21);
    // This constructor wraps the buffer without copying it, so `oddLines`, and `wideLines` below,
    // must outlive the cases that use them.
    const QImage oddPadded(reinterpret_cast<const uchar*>(oddLines.constData()), 7, 5, 27, QImage::Format_RGB888);
    QByteArray wideLines(40 * 5, '\xee');
    for (int y = 0; y < 5; ++y)
        std::memcpy(wideLines.data() + 40 * y, source.constScanLine(y), 28);
    const QImage widePadded(reinterpret_cast<const uchar*>(wideLines.constData()), 7, 5, 40, QImage::Format_ARGB32);

    struct Case {
        const char* name;
        QImage image;
        QImage::Format arrivesAs;
    };
    // The indexed image is made from pixels with alpha and is expected as ARGB32. The monochrome
    // one goes through RGB32 first, so its colours are opaque and it is expected as RGB32.
    const Case cases[] = {
        {"ARGB32 premultiplied", source.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            QImage::Format_ARGB32_Premultiplied},
        {"RGB888, 21-byte lines in 24", rgb888, QImage::Format_RGB888},
        {"RGB888, 21-byte lines in 27", oddPadded, QImage::Format_RGB888},
        {"ARGB32, 28-byte lines in 40", widePadded, QImage::Format_ARGB32},
        {"grey, 7-byte lines", source.convertToFormat(QImage::Format_Grayscale8), QImage::Format_Grayscale8},
        {"RGBA64", source.convertToFormat(QImage::Format_RGBA64), QImage::Format_RGBA64},
        {"RGB16", source.convertToFormat(QImage::Format_RGB16), QImage::Format_RGB16},
        {"indexed", source.convertToFormat(QImage::Format_Indexed8), QImage::Format_ARGB32},
        {"monochrome", source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Mono),
            QImage::Format_RGB32},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Declared outside the call so that it is still alive when `payloadOf` copies the pixels.
        QImage converted;
        const Wire::EncodedRequest encoded = Wire::encodeRecognize(
            testCase.image, {{QStringLiteral("en-US")}}, converted);
        // The payload is a temporary, gone after this statement, while the pixels are compared
        // later: the decoded image has to keep its bytes alive itself.
        const Wire::Request decoded = Wire::decodeRequest(payloadOf(encoded));
        EXPECT_EQ(decoded.kind, Wire::RequestKind::recognize);
        EXPECT_EQ(decoded.request.recognitionLanguages, QStringList {QStringLiteral("en-US")});
        EXPECT_EQ(decoded.image.format(), testCase.arrivesAs);
        // The comparison is with the case's own image, not with `source`, so colours already lost
        // in converting to RGB16 or monochrome do not count as transport errors.
        expectSamePixels(testCase.image, decoded.image);
    }
}

TEST(TextRecognitionWireTest, RepliesArriveAsSent)
{
    Wire::Reply languages;
    languages.kind = Wire::ReplyKind::languages;
    languages.languages = {QStringLiteral("zh-Hans"), QStringLiteral("日本語"), QString()};
    const Wire::Reply decodedLanguages = Wire::decodeReply(payloadOf(Wire::encodeReply(languages)));
    EXPECT_EQ(decodedLanguages.kind, Wire::ReplyKind::languages);
    EXPECT_EQ(decodedLanguages.languages, languages.languages);

    Wire::Reply observations;
    observations.kind = Wire::ReplyKind::observations;
    // Values such as 1.0 / 3 and 1e-9 are compared exactly below, so the doubles must arrive
    // without rounding. The second and third entries keep a missing candidate apart from an empty
    // one.
    observations.observations = {{CaptureCore::Rect(0.1, 0.2, 0.3, 0.4), QStringLiteral("第一行 first")},
        {CaptureCore::Rect(0, 1.0 / 3, 1, 1e-9), std::nullopt}, {CaptureCore::Rect(), QString()}};
    const Wire::Reply decodedObservations = Wire::decodeReply(payloadOf(Wire::encodeReply(observations)));
    EXPECT_EQ(decodedObservations.kind, Wire::ReplyKind::observations);
    ASSERT_EQ(decodedObservations.observations.size(), observations.observations.size());
    for (std::size_t i = 0; i < observations.observations.size(); ++i) {
        const RecognizedTextObservation& sent = observations.observations[i];
        const RecognizedTextObservation& received = decodedObservations.observations[i];
        EXPECT_EQ(received.boundingBox.origin.x, sent.boundingBox.origin.x);
        EXPECT_EQ(received.boundingBox.origin.y, sent.boundingBox.origin.y);
        EXPECT_EQ(received.boundingBox.size.width, sent.boundingBox.size.width);
        EXPECT_EQ(received.boundingBox.size.height, sent.boundingBox.size.height);
        EXPECT_EQ(received.topCandidate, sent.topCandidate);
    }

    Wire::Reply prepared;
    prepared.kind = Wire::ReplyKind::prepared;
    EXPECT_EQ(Wire::decodeReply(payloadOf(Wire::encodeReply(prepared))).kind, Wire::ReplyKind::prepared);

    Wire::Reply error;
    error.kind = Wire::ReplyKind::error;
    // Each level has its own domain, code and text, so levels that were swapped or repeated would
    // show. The middle code is negative to check that the sign survives.
    error.error = PlatformError(TextRecognitionEngine::kDomain, TextRecognitionEngine::kDataUnavailableError,
        QStringLiteral("top"),
        std::make_shared<const PlatformError>(QStringLiteral("middle.domain"), -5, QStringLiteral("middle"),
            std::make_shared<const PlatformError>(PlatformError::kPosixDomain, 2, QStringLiteral("deepest"))));
    const Wire::Reply decodedError = Wire::decodeReply(payloadOf(Wire::encodeReply(error)));
    EXPECT_EQ(decodedError.kind, Wire::ReplyKind::error);
    const PlatformError* sent = &error.error;
    const PlatformError* received = &decodedError.error;
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE(depth);
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(received->domain(), sent->domain());
        EXPECT_EQ(received->code(), sent->code());
        EXPECT_EQ(received->localizedDescription(), sent->localizedDescription());
        sent = sent->underlying();
        received = received->underlying();
    }
    // After three steps the received chain must end too, so no extra level was added.
    EXPECT_EQ(received, nullptr);
}

// Whatever the other side sends, decoding either gives a message or throws Malformed: no
// crash, no huge allocation, no read past the end.
TEST(TextRecognitionWireTest, MalformedMessagesAreRefused)
{
    QImage converted;
    // kind 1, no languages (4), flag 1, format 4, width 4, height 4, bytes per line 8,
    // padding to 32, then the pixels.
    const QByteArray recognize = payloadOf(
        Wire::encodeRecognize(pattern(3, 2).convertToFormat(QImage::Format_RGB32), {}, converted));
    // Three pixels of 4 bytes make a 12-byte line, and two lines follow the 32 bytes of fields.
    // The offsets poked below rely on this layout; if it moved, a case could throw for another
    // reason than its name says.
    ASSERT_EQ(recognize.size(), 32 + 12 * 2);
    Wire::Reply errorReply;
    errorReply.kind = Wire::ReplyKind::error;
    errorReply.error = PlatformError(QStringLiteral("d"), 1, QStringLiteral("e"));
    // kind 1, depth 4, then the domain's length.
    const QByteArray error = payloadOf(Wire::encodeReply(errorReply));
    Wire::Reply observationReply;
    observationReply.kind = Wire::ReplyKind::observations;
    observationReply.observations = {{CaptureCore::Rect(0, 0, 1, 1), QStringLiteral("x")}};
    // kind 1, count 4, box 32, flag 1, string.
    const QByteArray observations = payloadOf(Wire::encodeReply(observationReply));

    // Takes the payload by value, so each case damages its own copy and the valid original stays
    // intact for the next.
    const auto changed = [](QByteArray bytes, const std::function<void(QByteArray&)>& change) {
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray payload;
        bool isRequest;
    };
    // In `recognize` the empty language list puts the flag at 5, format at 6, width at 10, height
    // at 14 and bytes per line at 18. A line needs 12 bytes, so 11 is too short; 16 × 2 = 32
    // exceeds the 24 sent; and 2^62 × 2 does not fit a signed 64-bit number. In `observations` the
    // flag is at 1 + 4 + 32 = 37.
    const Case cases[] = {
        {"empty", {}, true},
        {"unknown request", changed(recognize, [](QByteArray& b) { b[0] = 9; }), true},
        {"request kind 0", changed(recognize, [](QByteArray& b) { b[0] = 0; }), true},
        {"byte after the end", recognize + 'x', true},
        {"language count past the end",
            changed(recognize, [](QByteArray& b) { poke<std::uint32_t>(b, 1, 0xffffffffu); }), true},
        {"language length past the end",
            changed(payloadOf(Wire::encodePrepare({{QStringLiteral("en")}})),
                [](QByteArray& b) { poke<std::uint32_t>(b, 5, 0x7fffffffu); }),
            true},
        {"flag 2", changed(recognize, [](QByteArray& b) { b[5] = 2; }), true},
        {"monochrome format", changed(recognize, [](QByteArray& b) { poke<std::uint32_t>(b, 6, QImage::Format_Mono); }),
            true},
        {"unknown format", changed(recognize, [](QByteArray& b) { poke<std::uint32_t>(b, 6, 999u); }), true},
        {"invalid format with a size", changed(recognize, [](QByteArray& b) { poke<std::uint32_t>(b, 6, 0u); }), true},
        {"negative width", changed(recognize, [](QByteArray& b) { poke<std::int32_t>(b, 10, -3); }), true},
        {"zero height", changed(recognize, [](QByteArray& b) { poke<std::int32_t>(b, 14, 0); }), true},
        {"width past the largest", changed(recognize, [](QByteArray& b) { poke<std::int32_t>(b, 10, 1 << 20); }), true},
        {"lines shorter than the width", changed(recognize, [](QByteArray& b) { poke<std::int64_t>(b, 18, 11); }),
            true},
        {"lines longer than the pixels sent", changed(recognize, [](QByteArray& b) { poke<std::int64_t>(b, 18, 16); }),
            true},
        {"lines of a huge length",
            changed(recognize, [](QByteArray& b) { poke<std::int64_t>(b, 18, std::int64_t(1) << 62); }), true},
        {"pixels cut short", recognize.left(recognize.size() - 1), true},
        {"reply kind 7", changed(error, [](QByteArray& b) { b[0] = 7; }), false},
        {"error chain of depth 0", changed(error, [](QByteArray& b) { poke<std::uint32_t>(b, 1, 0u); }), false},
        {"error chain too deep", changed(error, [](QByteArray& b) { poke<std::uint32_t>(b, 1, 17u); }), false},
        {"error chain deeper than sent", changed(error, [](QByteArray& b) { poke<std::uint32_t>(b, 1, 2u); }), false},
        {"observation count past the end",
            changed(observations, [](QByteArray& b) { poke<std::uint32_t>(b, 1, 0x10000000u); }), false},
        {"observation flag 3", changed(observations, [](QByteArray& b) { b[37] = 3; }), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Just `Malformed` passes: a failed allocation or any other exception from the decoder
        // fails the case.
        if (testCase.isRequest)
            EXPECT_THROW(Wire::decodeRequest(testCase.payload), Wire::Malformed);
        else
            EXPECT_THROW(Wire::decodeReply(testCase.payload), Wire::Malformed);
    }
    // Every message cut anywhere short of its end.
    const Case wholes[] = {
        {"recognize", recognize, true}, {"error", error, false}, {"observations", observations, false}};
    for (const Case& whole : wholes) {
        SCOPED_TRACE(whole.name);
        // Runs from the empty payload to one byte short of the whole, so the cuts fall inside
        // every field as well as between fields.
        for (qsizetype length = 0; length < whole.payload.size(); ++length) {
            SCOPED_TRACE(length);
            if (whole.isRequest)
                EXPECT_THROW(Wire::decodeRequest(whole.payload.left(length)), Wire::Malformed);
            else
                EXPECT_THROW(Wire::decodeReply(whole.payload.left(length)), Wire::Malformed);
        }
    }
    // Frame headers that announce nothing or more than any message holds.
    for (const std::uint64_t length : {std::uint64_t(0), Wire::kMaxPayloadBytes + 1, ~std::uint64_t(0)}) {
        // The lengths tried are zero, the first one past the limit, and the largest 64-bit value,
        // which would wrap to a small number if the header's size were added to it before the
        // check.
        SCOPED_TRACE(length);
        char header[Wire::kFrameHeaderBytes];
        std::memcpy(header, &length, sizeof length);
        EXPECT_THROW(Wire::payloadLength(header), Wire::Malformed);
    }
}
