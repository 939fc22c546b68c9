#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QList>
#include <QObject>
#include <QUuid>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture-core/Selection.h"
#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/AnnotationDocument.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/AnnotationStyle.h"
#include "capture/annotations/AnnotationTool.h"
#include "capture/annotations/CaptureAnnotation.h"
#include "capture/session-interface/CaptureTour.h"
#include "shell/ShortcutConfiguration.h"

// What a capture's views (the overlays, the toolbar and the options row under it) may read
// from and ask of their session, and nothing more. The session implements it; a view keeps a
// QPointer to it, since the session and its windows are released independently.
// Points are global, y up. Main thread only.
class CaptureSessionControls : public QObject {
    Q_OBJECT
public:
    // ---- What the views show --------------------------------------------------------------
    virtual const std::vector<CaptureCore::DisplaySnapshot>& snapshots() const = 0;
    virtual const CaptureCore::Selection& selection() const = 0;
    virtual const std::optional<CaptureTourInteraction>& tourInteraction() const = 0;
    // Where a practice selection may be drawn during the tour's selection step.
    virtual std::optional<CaptureCore::Rect> practiceSelectionBounds() const = 0;
    // The annotations to draw and hit-test, the draft included.
    virtual QList<CaptureAnnotation> displayedAnnotations() const = 0;
    virtual const AnnotationDocument& annotationDocument() const = 0;
    // Undo has a step of the document, or a selection a new one replaced, to bring back.
    virtual bool canUndo() const = 0;
    virtual std::optional<AnnotationTool> annotationTool() const = 0;
    virtual const AnnotationStyle& annotationStyle() const = 0;
    virtual AnnotationPreferences& annotationPreferences() const = 0;
    virtual const std::optional<QUuid>& selectedAnnotationID() const = 0;
    virtual const std::optional<QUuid>& editingTextID() const = 0;
    virtual const ShortcutConfiguration& shortcuts() const = 0;
    // The selection's picture composed from the snapshots, and the rectangle it covers.
    virtual std::pair<QImage, CaptureCore::Rect> composedSource() = 0;

    // ---- Pointer ----------------------------------------------------------------------------
    virtual void selectionMouseDown(CaptureCore::Point point) = 0;
    virtual void selectionMouseDragged(CaptureCore::Point point) = 0;
    virtual void selectionMouseUp() = 0;
    virtual void rightMouseDown() = 0;

    // ---- Annotations ------------------------------------------------------------------------
    virtual void beginAnnotationDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point) = 0;
    virtual void continueAnnotationDrag(CaptureCore::Point point, bool constrained) = 0;
    virtual void endAnnotationDrag() = 0;
    virtual void beginTextEditing(const CaptureAnnotation& annotation) = 0;
    virtual void finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id) = 0;
    // Commits every open text editor; false when one stays open (its text does not fit).
    virtual bool endAllTextEditing() = 0;
    virtual void selectTool(std::optional<AnnotationTool> tool) = 0;
    virtual void selectVariant(AnnotationTool tool) = 0;
    virtual void setAnnotationColor(AnnotationColor color) = 0;
    virtual void setAnnotationWidth(double width) = 0;
    virtual void setAnnotationFontSize(double fontSize) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

    // ---- Results ----------------------------------------------------------------------------
    virtual void copyImage() = 0;
    virtual void saveImage() = 0;
    virtual void pinImage() = 0;
    virtual void process(ProcessMode mode) = 0;
    // The pointer or the keyboard has reached the button of `mode`: a reading of the selection's
    // text may follow.
    virtual void textActionReached(ProcessMode mode) = 0;
    // The pointer or the keyboard has reached the Save button: a save dialog may follow.
    virtual void saveActionReached() = 0;

protected:
    explicit CaptureSessionControls(QObject* parent = nullptr)
        : QObject(parent)
    { }
};
