/*
 * Saves PNG bytes through a temporary file that replaces the target on commit, either directly or
 * on a worker.
 */
#include "capture/display/PngFileWriter.h"

#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace PngFileWriter {

std::optional<QString> writeNow(const QString& path, const QByteArray& png)
{
    QSaveFile file(path);
    // A failed open or a short write skips commit(), and QSaveFile then discards its temporary
    // file, leaving the target alone.
    if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit())
        return std::nullopt;
    return file.errorString();
}

QCoro::Task<std::optional<QString>> write(QString path, QByteArray png)
{
    // The worker shares the bytes; nothing changes them meanwhile.
    auto writing = QtConcurrent::run([path = std::move(path), png = std::move(png)] { return writeNow(path, png); });
    std::optional<QString> error = co_await writing;
    co_return error;
}

}  // namespace PngFileWriter
