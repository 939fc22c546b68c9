#pragma once

#include "capture/annotations/AnnotationColor.h"

// Colour, width and font size of an annotation. For the mosaic tool the width is the size of
// one mosaic block in points.
struct AnnotationStyle {
    AnnotationColor color = AnnotationColor::red;
    double width = 3;  // points
    double fontSize = 18;  // points

    friend bool operator==(const AnnotationStyle&, const AnnotationStyle&) = default;
};
