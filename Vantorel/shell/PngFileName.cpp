/*
 * Appends ".png" unless the path has it in any case: "a.PNG" stays.
 */
#include "shell/PngFileName.h"

QString pngFilePath(const QString& path)
{
    static const QString kSuffix = QStringLiteral(".png");
    if (path.isEmpty() || path.endsWith(kSuffix, Qt::CaseInsensitive))
        return path;
    return path + kSuffix;
}
