/*
 * Finds one variable of another process by splitting its /proc environment at the NUL bytes and
 * taking the first entry that matches.
 */
#include "platform/ProcessEnvironment.h"

#include <QFile>
#include <QString>

namespace {
// Far above any real environment; keeps a hostile one from costing much.
constexpr qint64 kMaxEnvironmentBytes = 4 * 1024 * 1024;
}  // namespace

namespace ProcessEnvironment {

std::optional<QByteArray> value(qint64 processID, QByteArrayView name)
{
    if (processID < 1 || name.isEmpty())
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/environ").arg(processID));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray environment = file.read(kMaxEnvironmentBytes);
    for (const QByteArray& entry : environment.split('\0')) {
        // The equals sign must follow the name directly: PATH matches PATH=/bin but not
        // PATHS=/bin, and an entry PATH= gives an empty value, not an absent one.
        if (entry.size() > name.size() && entry.startsWith(name) && entry.at(name.size()) == '=')
            return entry.sliced(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace ProcessEnvironment
