#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

// One message of sway's IPC (the i3 IPC binary protocol): the magic "i3-ipc", the payload's
// length and the message type as 32-bit integers in the machine's byte order, then the payload
// (JSON for replies, a command text for RUN_COMMAND). Events carry the type with its high bit set.
struct SwayIpcMessage {
    enum Type : std::uint32_t {
        runCommand = 0,
        getWorkspaces = 1,
        subscribe = 2,
        getOutputs = 3,
        getTree = 4,
    };
    static constexpr std::uint32_t kEventBit = 0x80000000u;
    static constexpr int kHeaderSize = 14;
    // A reply longer than this is taken as a broken stream (a large tree is well under it).
    static constexpr std::uint32_t kMaxPayload = 64u * 1024u * 1024u;

    std::uint32_t type = runCommand;
    QByteArray payload;

    bool isEvent() const { return (type & kEventBit) != 0; }

    QByteArray encode() const;

    // Reads whole messages off the front of a stream, keeping a partial one for later bytes.
    class Decoder {
    public:
        void append(const QByteArray& bytes);
        // The next whole message, or nothing until more bytes arrive. After a bad header
        // (wrong magic, an impossible length) it returns nothing for good and failed() is true.
        std::optional<SwayIpcMessage> next();
        bool failed() const { return m_failed; }

    private:
        QByteArray m_buffer;
        bool m_failed = false;
    };
};
