/*
 * Builds and parses the byte form of sway IPC messages. The decoder gathers bytes through
 * append(), and next() cuts one whole message off the front per call, so a reader calls it until
 * it returns nothing. A bad header ends decoding for good, since the start of the next message is
 * then unknown.
 */
#include "platform/wayland/sway/SwayIpcMessage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr int kMagicSize = int(sizeof(kMagic));

void appendWord(QByteArray& bytes, std::uint32_t value)
{
    char raw[sizeof(value)];
    std::memcpy(raw, &value, sizeof(value));
    bytes.append(raw, sizeof(raw));
}

std::uint32_t wordAt(const QByteArray& bytes, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof(value));
    return value;
}

}  // namespace

QByteArray SwayIpcMessage::encode() const
{
    QByteArray bytes;
    bytes.reserve(kHeaderSize + payload.size());
    bytes.append(kMagic, kMagicSize);
    appendWord(bytes, std::uint32_t(payload.size()));
    appendWord(bytes, type);
    bytes.append(payload);
    return bytes;
}

void SwayIpcMessage::Decoder::append(const QByteArray& bytes)
{
    if (!m_failed)
        m_buffer.append(bytes);
}

std::optional<SwayIpcMessage> SwayIpcMessage::Decoder::next()
{
    if (m_failed)
        return std::nullopt;
    // Only the bytes that have arrived are compared, so a wrong stream fails early: with 3 bytes
    // buffered, just "i3-" is checked.
    const int magicSeen = int(std::min<qsizetype>(m_buffer.size(), kMagicSize));
    if (std::memcmp(m_buffer.constData(), kMagic, size_t(magicSeen)) != 0) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    if (m_buffer.size() < kHeaderSize)
        return std::nullopt;
    const std::uint32_t length = wordAt(m_buffer, kMagicSize);
    if (length > kMaxPayload) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    // Nothing is removed until the payload is complete: a length of 20 needs 34 bytes.
    if (m_buffer.size() < kHeaderSize + qsizetype(length))
        return std::nullopt;
    SwayIpcMessage message;
    message.type = wordAt(m_buffer, kMagicSize + 4);
    message.payload = m_buffer.mid(kHeaderSize, qsizetype(length));
    m_buffer.remove(0, kHeaderSize + qsizetype(length));
    return message;
}
