#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

// What the system tells about its memory (from /proc/meminfo).
namespace SystemMemory {

// The memory the system can give to programs without swapping (MemAvailable), in bytes;
// nothing when it cannot be read.
std::optional<std::int64_t> availableBytes();

// MemAvailable of a /proc/meminfo text, in bytes; nothing when the line is missing or its
// value is not a number of kilobytes.
std::optional<std::int64_t> availableBytesIn(const QByteArray& meminfo);

}  // namespace SystemMemory
