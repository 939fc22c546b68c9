#pragma once

#include <array>
#include <cstdint>

#include <QColor>
#include <QString>

// The colours an annotation can have.
enum class AnnotationColor : std::uint8_t {
    red,
    yellow,
    green,
    blue,
    white,
    black,
};

namespace AnnotationColors {
// Every colour, in palette order.
inline constexpr std::array<AnnotationColor, 6> allCases = {
    AnnotationColor::red,
    AnnotationColor::yellow,
    AnnotationColor::green,
    AnnotationColor::blue,
    AnnotationColor::white,
    AnnotationColor::black,
};
// The opaque sRGB colour that drawing uses for it.
QColor platformColor(AnnotationColor color);
// The case name: "red", "yellow", ….
QString caseName(AnnotationColor color);
}  // namespace AnnotationColors
