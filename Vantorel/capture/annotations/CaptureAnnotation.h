#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationStyle.h"
#include "capture/annotations/AnnotationTool.h"

// The three corners of an arrow's head besides its tip.
struct ArrowHead {
    CaptureCore::Point base;
    CaptureCore::Point leftWing;
    CaptureCore::Point rightWing;

    friend bool operator==(const ArrowHead&, const ArrowHead&) = default;
};

// One mark drawn on a capture's selection, in global screen points with y growing upward.
//
// `points` is an implicitly shared list: copying an annotation (into the document's undo
// history, for instance) shares the point storage instead of copying it, and a list is only
// copied when one of its holders changes it. Read it through const access where possible.
struct CaptureAnnotation {
    QUuid id = QUuid::createUuid();
    AnnotationTool tool = AnnotationTool::rectangle;
    // arrow and line use the first and the last point (the last is the arrow's tip); pen uses
    // all points in order; the other tools ignore them.
    QList<CaptureCore::Point> points;
    // The text of a text annotation.
    QString text;
    AnnotationStyle style;
    // The box: the area drawn for rectangle, ellipse, highlighter, text, mosaic and redact;
    // the box around the points for the stroke tools.
    CaptureCore::Rect bounds;

    // An empty annotation is neither stored by the document nor drawn.
    bool isEmpty() const;
    // The base and the wings of the arrow head whose tip is the last point.
    ArrowHead arrowHead() const;
    // Whether `point` grabs this annotation; `tolerance` is widened by half the stroke width.
    bool hitTest(CaptureCore::Point point, double tolerance) const;
    // A copy moved by (dx, dy); unchanged when either offset is not finite.
    CaptureAnnotation translated(double dx, double dy) const;

    friend bool operator==(const CaptureAnnotation&, const CaptureAnnotation&) = default;
};
