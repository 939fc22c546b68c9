#pragma once

#include <QString>

// Images are saved as PNG only, so the file a save dialog names always ends in ".png": a name
// that ends otherwise ("x.jpg", "notes", "x.png.") gets ".png" appended, so that its bytes and
// its name agree. An empty path stays empty.
QString pngFilePath(const QString& path);
