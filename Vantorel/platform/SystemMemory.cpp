/*
 * Reads the kernel's memory report and picks one line out of it, with the parsing apart from the
 * file access so that it works on any text.
 */
#include "platform/SystemMemory.h"

#include <QFile>
#include <QList>

namespace SystemMemory {

std::optional<std::int64_t> availableBytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file of /proc reports a size of 0: read to its end.
    return availableBytesIn(meminfo.readAll());
}

std::optional<std::int64_t> availableBytesIn(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // "MemAvailable:   22775560 kB"
        const QList<QByteArray> fields = line.mid(int(sizeof("MemAvailable:") - 1)).simplified().split(' ');
        // simplified() has reduced the padding to single spaces. A malformed line ends the search
        // with nothing.
        if (fields.size() != 2 || fields[1] != "kB")
            return std::nullopt;
        bool ok = false;
        const qint64 kilobytes = fields[0].toLongLong(&ok);
        if (!ok || kilobytes < 0)
            return std::nullopt;
        // The kernel's kB is 1024 bytes: 22775560 kB gives 23322173440.
        return std::int64_t(kilobytes) * 1024;
    }
    return std::nullopt;
}

}  // namespace SystemMemory
