/*
 * Turns requests and replies into length-prefixed frames and back. Encoding appends fields to one
 * buffer and fills in the length at its start last; a request's pixels stay where they are and are
 * handed back as a pointer, to be sent straight after the head. Decoding moves a cursor through
 * the payload, checks what is left before each step and throws Malformed at the first thing that
 * does not fit. Nothing in the bytes identifies a field, so each encoder and its decoder must keep
 * the same fields in the same order and widths.
 */
#include "platform/TextRecognitionWire.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace {

using Malformed = TextRecognitionWire::Malformed;

constexpr std::size_t kPixelAlignmentBytes = 8;
// Formats with a colour table cannot go as pixels alone.
constexpr int kFirstPlainFormat = QImage::Format_RGB32;

// Builds one frame. finish() moves the buffer out, so a Writer serves for a single message.
class Writer {
public:
    // Leaves room for the frame header, filled by finish().
    Writer() { m_bytes.resize(TextRecognitionWire::kFrameHeaderBytes); }

    // T alone sets the width on the wire, which is why most callers spell it out. The kinds go as
    // one byte because their enums are declared over std::uint8_t.
    template <typename T>
    void put(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void putString(const QString& text)
    {
        // Converted first because the length counts UTF-8 bytes, not characters: "é" is written
        // with length 2.
        const QByteArray utf8 = text.toUtf8();
        put<std::uint32_t>(std::uint32_t(utf8.size()));
        m_bytes.append(utf8);
    }
    void putStrings(const QStringList& texts)
    {
        put<std::uint32_t>(std::uint32_t(texts.size()));
        for (const QString& text : texts)
            putString(text);
    }
    // Read back by getRequest(), which must change together with this.
    void putRequest(const TextRecognitionRequest& request)
    {
        putStrings(request.recognitionLanguages);
        put<std::uint8_t>(request.automaticallyDetectsLanguage ? 1 : 0);
    }
    // Pads the payload so that what follows starts aligned.
    void align()
    {
        // Counted without the header, as the Reader's offset is. A payload of 13 bytes gets (8 -
        // 5) % 8 = 3 zeros; one of 16 gets (8 - 0) % 8 = 0, where the outer remainder prevents 8
        // needless bytes.
        const std::size_t payload = std::size_t(m_bytes.size()) - TextRecognitionWire::kFrameHeaderBytes;
        m_bytes.append(qsizetype((kPixelAlignmentBytes - payload % kPixelAlignmentBytes) % kPixelAlignmentBytes), '\0');
    }
    // The frame, its payload `extraBytes` longer than written (the pixels sent after it).
    QByteArray finish(std::uint64_t extraBytes = 0)
    {
        // The header's own 8 bytes are not counted: 24 bytes of fields with 4096 bytes of pixels
        // to follow announce 4120.
        const std::uint64_t length = std::uint64_t(m_bytes.size()) - TextRecognitionWire::kFrameHeaderBytes
            + extraBytes;
        std::memcpy(m_bytes.data(), &length, sizeof length);
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
};

// A cursor over a payload it does not own, which must outlive it. Only take() moves the offset,
// and never past the end, so remaining() cannot wrap below zero.
class Reader {
public:
    explicit Reader(const QByteArray& payload)
        : m_payload(payload)
    { }

    template <typename T>
    T get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        // Copied rather than read through a cast pointer, since a field after a string may lie at
        // any address.
        std::memcpy(&value, take(sizeof value, "a number"), sizeof value);
        return value;
    }
    QString getString()
    {
        const std::uint32_t length = get<std::uint32_t>();
        // The bytes in the payload have no terminator of their own, so the length has to go along
        // with the pointer.
        return QString::fromUtf8(take(length, "a string"), qsizetype(length));
    }
    QStringList getStrings()
    {
        const std::uint32_t count = get<std::uint32_t>();
        // Each string takes at least its length: a count past what is left is refused before
        // anything is reserved for it.
        if (count > remaining() / sizeof(std::uint32_t))
            throw Malformed("a list longer than its message");
        QStringList texts;
        texts.reserve(qsizetype(count));
        for (std::uint32_t i = 0; i < count; ++i)
            texts.append(getString());
        return texts;
    }
    TextRecognitionRequest getRequest()
    {
        TextRecognitionRequest request;
        request.recognitionLanguages = getStrings();
        request.automaticallyDetectsLanguage = getFlag();
        return request;
    }
    bool getFlag()
    {
        const auto flag = get<std::uint8_t>();
        if (flag > 1)
            throw Malformed("a flag that is neither 0 nor 1");
        return flag == 1;
    }
    void skipAlignment()
    {
        // Mirrors Writer::align(): at offset 13 it steps over 3 bytes, at offset 16 over none.
        take((kPixelAlignmentBytes - m_offset % kPixelAlignmentBytes) % kPixelAlignmentBytes, "padding");
    }
    const char* take(std::size_t length, const char* what)
    {
        // Compared with what is left instead of adding length to the offset, a sum that a huge
        // length could wrap around. On failure the offset has not moved.
        if (length > remaining())
            throw Malformed(std::string("a message that ends inside ") + what);
        const char* at = m_payload.constData() + m_offset;
        m_offset += length;
        return at;
    }
    std::size_t offset() const { return m_offset; }
    std::size_t remaining() const { return std::size_t(m_payload.size()) - m_offset; }
    // Called last by both decoders, so that a message with surplus bytes is refused whole.
    void expectEnd() const
    {
        if (remaining() != 0)
            throw Malformed("bytes after the end of a message");
    }

private:
    const QByteArray& m_payload;
    std::size_t m_offset = 0;
};

// The clean-up function getImage() gives to QImage, run when the last image sharing the pixels
// goes. It deletes the heap QByteArray made there, and with it that hold on the payload's bytes.
void releasePayload(void* payload)
{
    delete static_cast<QByteArray*>(payload);
}

// Expects the reader to stand at the image's format field, over this same payload. The payload is
// passed as well because an image read in place keeps its own QByteArray sharing those bytes, so
// they live on after the caller's copy is gone.
QImage getImage(Reader& reader, const QByteArray& payload)
{
    const auto format = reader.get<std::uint32_t>();
    const auto width = reader.get<std::int32_t>();
    const auto height = reader.get<std::int32_t>();
    const auto bytesPerLine = reader.get<std::int64_t>();
    // Done before the test for a null image, because the encoder pads after that one too.
    reader.skipAlignment();
    if (format == QImage::Format_Invalid && width == 0 && height == 0 && bytesPerLine == 0)
        return {};
    if (format < std::uint32_t(kFirstPlainFormat) || format >= std::uint32_t(QImage::NImageFormats))
        throw Malformed("an image of an unknown pixel format");
    if (width <= 0 || height <= 0 || width > TextRecognitionWire::kMaxImageSidePixels
        || height > TextRecognitionWire::kMaxImageSidePixels)
        throw Malformed("an image of an impossible size");
    const auto imageFormat = QImage::Format(format);
    // Bits are rounded up to whole bytes: 5 pixels of 24 bits give (120 + 7) / 8 = 15. The
    // sender's lines may be longer, 16 here, because of padding at their end.
    const std::int64_t rowBytes = (std::int64_t(width) * QImage::toPixelFormat(imageFormat).bitsPerPixel() + 7) / 8;
    // The first test also refuses zero and negative lengths, so the unsigned casts are sound. The
    // second keeps the product below from overflowing: at most 2^32 bytes a line times 2^15 lines.
    if (bytesPerLine < rowBytes || std::uint64_t(bytesPerLine) > TextRecognitionWire::kMaxImageBytes)
        throw Malformed("an image whose lines do not fit its width");
    const std::uint64_t pixelBytes = std::uint64_t(bytesPerLine) * std::uint64_t(height);
    if (pixelBytes > TextRecognitionWire::kMaxImageBytes)
        throw Malformed("an image larger than a message may carry");
    const uchar* pixels = reinterpret_cast<const uchar*>(reader.take(pixelBytes, "an image's pixels"));
    // QImage wants each line on a 4-byte boundary; the pixels start 8-byte aligned in the
    // payload, so lines whose length is a multiple of 4 are read where they lie.
    if (bytesPerLine % 4 == 0 && reinterpret_cast<std::uintptr_t>(pixels) % 4 == 0)
        return QImage(
            pixels, width, height, qsizetype(bytesPerLine), imageFormat, releasePayload, new QByteArray(payload));
    // Reached when the lines cannot be used in place. The copy may have a different line length
    // from the sender's, so rows go one by one, and only their rowBytes of real pixels.
    QImage copy(width, height, imageFormat);
    if (copy.isNull())
        throw Malformed("an image too large to hold");
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.scanLine(y), pixels + std::int64_t(y) * bytesPerLine, std::size_t(rowBytes));
    return copy;
}

TextRecognitionWire::EncodedRequest headOnly(Writer& writer)
{
    return {writer.finish(), nullptr, 0};
}

}  // namespace

// A null image passes, since it is sent as zeros without pixels. encodeRecognize() does not check
// these limits itself; getImage() applies them on the receiving side.
bool TextRecognitionWire::carries(const QImage& image)
{
    if (image.isNull())
        return true;
    // Colour-table images go as 32-bit pixels.
    const std::uint64_t bytes = image.format() < kFirstPlainFormat
        ? std::uint64_t(image.width()) * 4 * std::uint64_t(image.height())
        : std::uint64_t(image.sizeInBytes());
    // The limits are inclusive: 32768 by 32768 at 4 bytes a pixel is exactly 4 GiB and still
    // passes.
    return image.width() <= kMaxImageSidePixels && image.height() <= kMaxImageSidePixels && bytes <= kMaxImageBytes;
}

TextRecognitionWire::EncodedRequest TextRecognitionWire::encodeSupportedLanguages()
{
    Writer writer;
    writer.put(RequestKind::supportedLanguages);
    return headOnly(writer);
}

// The result points into `image` or, after a conversion, into `converted`. Whichever it is must
// stay alive and unchanged until the pixels are written.
TextRecognitionWire::EncodedRequest TextRecognitionWire::encodeRecognize(
    const QImage& image, const TextRecognitionRequest& request, QImage& converted)
{
    Writer writer;
    writer.put(RequestKind::recognize);
    writer.putRequest(request);
    const QImage* sent = &image;
    if (!image.isNull() && image.format() < kFirstPlainFormat) {
        // ARGB32 keeps the transparency a colour table can hold. Both targets take 4 bytes a
        // pixel, the figure carries() reckons with.
        converted = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        sent = &converted;
    }
    if (sent->isNull()) {
        // The same fields and widths as for a real image, all zero, so that getImage() reads both
        // alike before telling them apart.
        writer.put<std::uint32_t>(QImage::Format_Invalid);
        writer.put<std::int32_t>(0);
        writer.put<std::int32_t>(0);
        writer.put<std::int64_t>(0);
        writer.align();
        return headOnly(writer);
    }
    writer.put<std::uint32_t>(sent->format());
    writer.put<std::int32_t>(sent->width());
    writer.put<std::int32_t>(sent->height());
    writer.put<std::int64_t>(sent->bytesPerLine());
    writer.align();
    // Added to the announced length though absent from the head: 1920 by 1080 in RGB32 is 7680 *
    // 1080 = 8294400 bytes.
    const auto pixelBytes = std::size_t(sent->bytesPerLine()) * std::size_t(sent->height());
    return {writer.finish(pixelBytes), sent->constBits(), pixelBytes};
}

TextRecognitionWire::EncodedRequest TextRecognitionWire::encodePrepare(const TextRecognitionRequest& request)
{
    Writer writer;
    writer.put(RequestKind::prepare);
    writer.putRequest(request);
    return headOnly(writer);
}

// Only the fields belonging to reply.kind are written; whatever else the reply holds is left out.
QByteArray TextRecognitionWire::encodeReply(const Reply& reply)
{
    Writer writer;
    writer.put(reply.kind);
    switch (reply.kind) {
    case ReplyKind::languages:
        writer.putStrings(reply.languages);
        break;
    case ReplyKind::observations:
        writer.put<std::uint32_t>(std::uint32_t(reply.observations.size()));
        for (const RecognizedTextObservation& observation : reply.observations) {
            const CaptureCore::Rect& box = observation.boundingBox;
            // No type is named for the box, so the coordinates' own type sets the width;
            // decodeReply() reads each as a double.
            writer.put(box.origin.x);
            writer.put(box.origin.y);
            writer.put(box.size.width);
            writer.put(box.size.height);
            // The flag keeps a missing candidate distinct from an empty one, which is sent as 1
            // and a string of length 0.
            writer.put<std::uint8_t>(observation.topCandidate ? 1 : 0);
            if (observation.topCandidate)
                writer.putString(*observation.topCandidate);
        }
        break;
    case ReplyKind::prepared:
        break;
    case ReplyKind::error: {
        // Outermost error first. The walk stops at kMaxErrorDepth because decodeReply() refuses a
        // deeper chain: of 20 errors the outer 16 go. It holds at least reply.error itself, so the
        // count is never 0.
        std::vector<const PlatformError*> chain;
        for (const PlatformError* error = &reply.error; error && int(chain.size()) < kMaxErrorDepth;
             error = error->underlying())
            chain.push_back(error);
        writer.put<std::uint32_t>(std::uint32_t(chain.size()));
        for (const PlatformError* error : chain) {
            writer.putString(error->domain());
            writer.put<std::int32_t>(error->code());
            writer.putString(error->localizedDescription());
        }
        break;
    }
    }
    return writer.finish();
}

std::uint64_t TextRecognitionWire::payloadLength(const char (&header)[kFrameHeaderBytes])
{
    std::uint64_t length;
    std::memcpy(&length, header, sizeof length);
    // Every message has at least its kind byte.
    if (length == 0)
        throw Malformed("an empty message");
    // Refused here, before readFrame() asks for memory of that size.
    if (length > kMaxPayloadBytes)
        throw Malformed("a message longer than any the other side sends");
    return length;
}

TextRecognitionWire::Request TextRecognitionWire::decodeRequest(const QByteArray& payload)
{
    Reader reader(payload);
    Request request;
    // Read as a plain number, so that an unknown value reaches the default branch and is refused.
    const auto kind = reader.get<std::uint8_t>();
    switch (RequestKind(kind)) {
    case RequestKind::supportedLanguages:
        break;
    case RequestKind::recognize:
        request.request = reader.getRequest();
        request.image = getImage(reader, payload);
        break;
    case RequestKind::prepare:
        request.request = reader.getRequest();
        break;
    default:
        throw Malformed("a request of an unknown kind");
    }
    request.kind = RequestKind(kind);
    reader.expectEnd();
    return request;
}

TextRecognitionWire::Reply TextRecognitionWire::decodeReply(const QByteArray& payload)
{
    Reader reader(payload);
    Reply reply;
    const auto kind = reader.get<std::uint8_t>();
    switch (ReplyKind(kind)) {
    case ReplyKind::languages:
        reply.languages = reader.getStrings();
        break;
    case ReplyKind::observations: {
        // The least size is 4 * 8 + 1 = 33 bytes, so with 100 bytes left a count of 4 is refused.
        // This also bounds the reserve below by the message's real size.
        const auto count = reader.get<std::uint32_t>();
        // An observation takes at least its box and its flag.
        if (count > reader.remaining() / (4 * sizeof(double) + 1))
            throw Malformed("more observations than the message holds");
        reply.observations.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            RecognizedTextObservation observation;
            // Read into separate variables because C++ does not fix the order in which a call's
            // arguments are evaluated.
            const auto x = reader.get<double>();
            const auto y = reader.get<double>();
            const auto width = reader.get<double>();
            const auto height = reader.get<double>();
            observation.boundingBox = CaptureCore::Rect(x, y, width, height);
            if (reader.getFlag())
                observation.topCandidate = reader.getString();
            reply.observations.push_back(std::move(observation));
        }
        break;
    }
    case ReplyKind::prepared:
        break;
    case ReplyKind::error: {
        const auto depth = reader.get<std::uint32_t>();
        if (depth == 0 || depth > std::uint32_t(kMaxErrorDepth))
            throw Malformed("an error chain of an impossible depth");
        // Holds the links until all are read: each PlatformError takes its underlying error on
        // construction, but the outermost arrives first.
        struct Link {
            QString domain;
            int code;
            QString description;
        };
        std::vector<Link> links;
        for (std::uint32_t i = 0; i < depth; ++i) {
            Link link;
            link.domain = reader.getString();
            link.code = reader.get<std::int32_t>();
            link.description = reader.getString();
            links.push_back(std::move(link));
        }
        // Built from the innermost outwards. For A, B, C as received, C is made with no underlying
        // error, then B over C, then A over B, which leaves A here. The depth check above ensures
        // there is one to dereference.
        std::shared_ptr<const PlatformError> underlying;
        for (auto link = links.rbegin(); link != links.rend(); ++link)
            underlying = std::make_shared<const PlatformError>(link->domain, link->code, link->description, underlying);
        reply.error = *underlying;
        break;
    }
    default:
        throw Malformed("a reply of an unknown kind");
    }
    reply.kind = ReplyKind(kind);
    reader.expectEnd();
    return reply;
}
