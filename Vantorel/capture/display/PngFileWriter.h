#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Writes a saved picture's PNG bytes to its file on a worker thread, replacing the file only
// once every byte is on disk (a failed write leaves an existing file as it was): a large PNG
// and the file system's flush would otherwise hold the interface for as long as they take.
// The captures' and the pins' Save both write through it.
namespace PngFileWriter {

// The reason a write failed (the file system's text); none when the file was written.
std::optional<QString> writeNow(const QString& path, const QByteArray& png);

// writeNow() on a worker thread.
QCoro::Task<std::optional<QString>> write(QString path, QByteArray png);

}  // namespace PngFileWriter
