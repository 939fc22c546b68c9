#pragma once

#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

// Reads the desktop portal's picture of the whole screen layout (a PNG file) into one image
// per screen, each the screen's part of the picture (LayoutImageCut) as an opaque premultiplied
// ARGB32 image. An 8-bit RGB or RGBA picture, the kind desktops write, is decoded row by row
// straight into the screens' images; any other PNG is read whole by Qt and then cut, with the
// same pixels.
class LayoutPictureReader {
public:
    struct Result {
        // One image per screen geometry, in their order; empty on failure.
        std::vector<QImage> screens;
        // Where each screen lies in the picture.
        std::vector<QRect> cuts;
        // The picture's size, when its header could be read.
        QSize pictureSize;
        // Why nothing was read.
        QString error;
    };

    // `screenGeometries` are the screens' geometries in Qt coordinates. When `removeAfterOpening`,
    // the file is deleted as soon as it has been opened (or could not be), before its pixels
    // are read: a failure or a crash then leaves nothing behind.
    // `prepared` are images made by prepareScreens(), taken where their sizes are the screens'
    // parts of the picture.
    static Result read(const QString& path, const std::vector<QRect>& screenGeometries, bool removeAfterOpening,
        std::vector<QImage> prepared = {});

    // Images for the screens' parts of a picture of `pictureSize`, their memory allocated and
    // faulted in: made while the picture is being taken, they spare its reading that work.
    // None when the picture would not show the layout.
    static std::vector<QImage> prepareScreens(const std::vector<QRect>& screenGeometries, QSize pictureSize);
};
