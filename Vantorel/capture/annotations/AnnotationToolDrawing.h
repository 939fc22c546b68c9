#pragma once

class QPainter;
struct AnnotationPaint;
struct CaptureAnnotation;

// How each tool draws its mark, for the tool table (AnnotationToolRow::draw). The painter
// arrives with the stroke's opacity, composition and antialiasing reset; each function sets
// what it changes. Drawing space: global points, y up.
namespace AnnotationToolDrawing {

void rectangle(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void ellipse(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void arrow(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void line(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void pen(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void highlighter(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void text(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void mosaic(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);
void redact(QPainter& painter, const CaptureAnnotation& annotation, const AnnotationPaint& paint);

}  // namespace AnnotationToolDrawing
