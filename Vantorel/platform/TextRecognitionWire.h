#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"

// The messages between the program and its text recognition helper (TextRecognitionHelperEngine,
// TextRecognitionServer): their bytes and nothing else. It knows no sockets, processes or
// threads; it trusts nothing it decodes.
//
// A message is a frame: its payload's length (8 bytes, host order: both ends are this build on
// this machine), then the payload: one byte naming the kind, then its fields. Integers are in
// host order, strings a 4-byte length and UTF-8, a list a 4-byte count and its items. Images go
// as raw pixels (format, width, height, bytes per line, then that many bytes per line times the
// height, starting 8-byte aligned in the payload): a large capture is never encoded, and the
// helper reads it where it lies. Every length, count, size and format read is checked before it
// is used; what does not add up throws Malformed.
class TextRecognitionWire {
public:
    enum class RequestKind : std::uint8_t { supportedLanguages = 1, recognize = 2, prepare = 3 };
    enum class ReplyKind : std::uint8_t { languages = 1, observations = 2, prepared = 3, error = 4 };

    static constexpr std::size_t kFrameHeaderBytes = 8;
    // The largest image side and pixel buffer accepted (a 16K screen at 16 bytes a pixel fits).
    static constexpr int kMaxImageSidePixels = 32768;
    static constexpr std::uint64_t kMaxImageBytes = std::uint64_t(4) << 30;
    // The largest payload besides an image's pixels: strings, lists, observations.
    static constexpr std::uint64_t kMaxFieldsBytes = std::uint64_t(64) << 20;
    static constexpr std::uint64_t kMaxPayloadBytes = kMaxImageBytes + kMaxFieldsBytes;
    // The deepest chain of underlying errors a reply may carry.
    static constexpr int kMaxErrorDepth = 16;

    // What the other side sent does not decode.
    class Malformed : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Request {
        RequestKind kind = RequestKind::supportedLanguages;
        TextRecognitionRequest request;
        // Only for recognize; the null image when it had no pixels.
        QImage image;
    };

    struct Reply {
        ReplyKind kind = ReplyKind::prepared;
        QStringList languages;
        std::vector<RecognizedTextObservation> observations;
        PlatformError error;
    };

    // A request as written: `head` is the frame header and every field before the pixels,
    // `pixels` (maybe none) follows it unchanged, read from the image the request was made for,
    // which must outlive the write.
    struct EncodedRequest {
        QByteArray head;
        const uchar* pixels = nullptr;
        std::size_t pixelBytes = 0;
    };

    // Whether `image` is within what a request may carry (kMaxImageSidePixels, kMaxImageBytes).
    static bool carries(const QImage& image);

    static EncodedRequest encodeSupportedLanguages();
    // Indexed and monochrome images (colour tables) go as 32-bit pixels: `image` is converted
    // into `converted`, which then holds the pixels the request points at.
    static EncodedRequest encodeRecognize(
        const QImage& image, const TextRecognitionRequest& request, QImage& converted);
    static EncodedRequest encodePrepare(const TextRecognitionRequest& request);
    // The whole frame, header included.
    static QByteArray encodeReply(const Reply& reply);

    // The payload length a frame header announces; throws Malformed past kMaxPayloadBytes.
    static std::uint64_t payloadLength(const char (&header)[kFrameHeaderBytes]);
    // A payload (without its header). The decoded image shares `payload`'s memory.
    static Request decodeRequest(const QByteArray& payload);
    static Reply decodeReply(const QByteArray& payload);
};
