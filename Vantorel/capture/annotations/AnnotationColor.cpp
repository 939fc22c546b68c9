/*
 * Turns annotation colours into the colour values used for drawing and into plain names, with one
 * switch for each conversion.
 */
#include "capture/annotations/AnnotationColor.h"

namespace AnnotationColors {

QColor platformColor(AnnotationColor color)
{
    // The switch has no default, so a compiler with enum warnings on can point out a newly added
    // colour that lacks a case here.
    switch (color) {
    case AnnotationColor::red:
        return QColor::fromRgbF(1.0f, 0.23f, 0.23f);
    case AnnotationColor::yellow:
        return QColor::fromRgbF(1.0f, 0.84f, 0.04f);
    case AnnotationColor::green:
        return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    case AnnotationColor::blue:
        return QColor::fromRgbF(0.1f, 0.48f, 1.0f);
    case AnnotationColor::white:
        return QColor::fromRgbF(1.0f, 1.0f, 1.0f);
    case AnnotationColor::black:
        return QColor::fromRgbF(0.0f, 0.0f, 0.0f);
    }
    // Reached only by a value outside the enum, which draws as black; caseName() gives such a
    // value a null string instead.
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f);
}

QString caseName(AnnotationColor color)
{
    switch (color) {
    case AnnotationColor::red:
        return QStringLiteral("red");
    case AnnotationColor::yellow:
        return QStringLiteral("yellow");
    case AnnotationColor::green:
        return QStringLiteral("green");
    case AnnotationColor::blue:
        return QStringLiteral("blue");
    case AnnotationColor::white:
        return QStringLiteral("white");
    case AnnotationColor::black:
        return QStringLiteral("black");
    }
    return {};
}

}  // namespace AnnotationColors
