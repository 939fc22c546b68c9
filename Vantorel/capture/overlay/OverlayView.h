#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTransform>
#include <QUuid>
#include <QWidget>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationStyle.h"
#include "capture/annotations/CaptureAnnotation.h"
#include "capture/session-interface/CaptureTour.h"

class AnnotationTextEditor;
class CaptureSessionControls;
class QMouseEvent;

// The content of one capture overlay: the display's frozen snapshot, dimmed outside the
// selection, with the annotations, the selection border, its eight handles and a size label
// over it. Mouse input becomes calls on the capture session; apart from the running mouse
// gesture and the open text editor the view keeps no capture state and reads the session at
// every event and every paint.
//
// Geometry: the session works in global points with y growing upward. The view's own
// "view coordinates" are those points offset by the snapshot frame's minimum corner, still
// y up; widget pixels are y down. The one flip between them is globalToWidget().
class OverlayView : public QWidget {
    Q_OBJECT
public:
    OverlayView(
        const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session, QWidget* parent = nullptr);
    ~OverlayView() override;

    const CaptureCore::DisplaySnapshot& snapshot() const { return m_snapshot; }
    CaptureSessionControls* session() const;

    // ---- Redraw requests ---------------------------------------------------------------
    // Schedules a repaint of what changed since the previous request: while only the
    // selection moves, the old and the new selection with their chrome; while only
    // annotations change, their boxes; anything else repaints the whole view.
    void setNeedsDisplay();
    // Re-evaluates the pointer's cursor against the current selection and tool.
    void invalidateCursorRects();

    // ---- Text editing ------------------------------------------------------------------
    // Opens the inline editor on `annotation` (an existing text annotation) or, without one,
    // on a new text annotation at `point` (global points).
    void beginTextEditing(const std::optional<CaptureAnnotation>& annotation, CaptureCore::Point point);
    // Font and colour of the open editor.
    void applyTextStyle(const AnnotationStyle& style);
    // Measures the edited text, decides whether it overflows and sizes the editor.
    void layoutTextEditor();
    // Commits (when the text fits; otherwise beeps and keeps the editor open) or cancels.
    void finishTextEditing(bool commit);
    // Gives the annotation being edited a new style (the session's style setters).
    void setEditingAnnotationStyle(const AnnotationStyle& style);

    AnnotationTextEditor* textEditor() const;
    const std::optional<CaptureAnnotation>& editingAnnotation() const { return m_editingAnnotation; }
    const std::optional<CaptureAnnotation>& originalTextAnnotation() const { return m_originalTextAnnotation; }
    const CaptureCore::Rect& textLayoutArea() const { return m_textLayoutArea; }
    bool hasTextOverflow() const { return m_hasTextOverflow; }

    // ---- Geometry ----------------------------------------------------------------------
    // Global points (y up) to widget pixels (y down), and back.
    QTransform globalToWidget() const;
    QRectF widgetRect(const CaptureCore::Rect& global) const;
    CaptureCore::Point globalPoint(const QPointF& widgetPoint) const;
    // A global rectangle in view coordinates: offset by the snapshot frame's minimum corner.
    CaptureCore::Rect viewRect(const CaptureCore::Rect& global) const;
    // (0, 0, snapshot width, snapshot height).
    CaptureCore::Rect viewBounds() const;

    // The cursor for a pointer at `point` (global points).
    Qt::CursorShape cursorShape(CaptureCore::Point point) const;

    // The accent colour of the capture chrome.
    static QColor accentColor();
    // Gives the widget's inactive colours its active ones.
    static void useOnePaletteForAllStates(QWidget* widget);

    // Whether the snapshot and the annotations that did not change since the last paint are
    // kept in an opaque layer and only the changed ones drawn over it (on by default; off
    // draws everything on every paint, which tests compare against, and keeps the layer).
    void setAnnotationLayerCached(bool cached);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The overlay shows no focus: gaining or losing it repaints nothing.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Shared by the drawing and by what a redraw must cover.
    static constexpr double kBorderWidthPoints = 1;
    static constexpr double kHandleStrokeWidthPoints = 1.5;
    static constexpr double kSelectedOutlineOutsetPoints = 3;
    // Neither null nor empty.
    static bool isUsable(const CaptureCore::Rect& rect);

    enum class MouseInteraction : std::uint8_t { none, selection, annotation };

    // What the last redraw request saw; the next one repaints the difference.
    struct DrawnState {
        bool selectionValid = false;
        CaptureCore::Rect selection;
        std::optional<CaptureTourInteraction> tourInteraction;
        std::optional<CaptureCore::Rect> practiceRegion;
        QList<CaptureAnnotation> annotations;
        std::optional<QUuid> selectedAnnotationID;
    };

    // A press (`clickCount` 1) or a double click (2) of any button.
    void mouseDown(QMouseEvent* event, int clickCount);
    void leftMouseDown(QMouseEvent* event, int clickCount);
    void textDidChange();
    void makeWindowKey();
    bool tourIsInteractive() const;
    double dimAlpha() const;
    DrawnState currentState() const;
    QRegion changedRegion(const DrawnState& before, const DrawnState& after) const;
    // The widget area the selection's border, handles and size label cover.
    QRectF selectionChromeArea(const CaptureCore::Rect& selection) const;
    QRectF annotationPaintArea(const CaptureAnnotation& annotation, const CaptureCore::Rect& selection) const;
    // The size label's box in view coordinates and its text, when one is drawn.
    std::optional<std::pair<CaptureCore::Rect, QString>> sizeLabel(const CaptureCore::Rect& selection) const;

    // What the snapshot and the settled annotations were drawn for; any difference redraws.
    struct AnnotationLayerKey {
        QSize size;
        double devicePixelRatio = 1;
        double alpha = 0;
        CaptureCore::Rect selection;
        bool interactive = false;
        qint64 sourceKey = 0;
        friend bool operator==(const AnnotationLayerKey&, const AnnotationLayerKey&) = default;
    };
    struct AnnotationLayer {
        AnnotationLayerKey key;
        QImage image;
        QList<CaptureAnnotation> drawn;
    };

    void drawSnapshot(QPainter& painter);
    // The snapshot and `annotations`, the unchanged ones from the cached layer.
    void drawSnapshotAndAnnotations(QPainter& painter, const QList<CaptureAnnotation>& annotations);
    std::pair<CaptureCore::Image, CaptureCore::Rect> annotationSource();
    void drawAnnotations(QPainter& painter, const QList<CaptureAnnotation>& annotations);
    void drawSelectedOutline(QPainter& painter, const QList<CaptureAnnotation>& annotations);
    void drawSelectionChrome(QPainter& painter);
    void drawHint(QPainter& painter);
    void drawPracticeTarget(QPainter& painter);

    CaptureCore::DisplaySnapshot m_snapshot;  // moved out only by the destructor
    QPointer<CaptureSessionControls> m_session;
    MouseInteraction m_interaction = MouseInteraction::none;
    QPointer<AnnotationTextEditor> m_textEditor;
    std::optional<CaptureAnnotation> m_editingAnnotation;
    std::optional<CaptureAnnotation> m_originalTextAnnotation;
    CaptureCore::Rect m_textLayoutArea;
    double m_textTop = 0;
    bool m_layingOutText = false;
    bool m_hasTextOverflow = false;

    std::optional<DrawnState> m_drawnState;
    // The snapshot's pixels as an image, shared with it (no copy): drawn dimmed in the same
    // pass that paints, and as it is inside the selection.
    QImage m_snapshotImage;
    bool m_annotationLayerCached = true;
    std::optional<AnnotationLayer> m_annotationLayer;
    QList<CaptureAnnotation> m_lastPaintedAnnotations;
};
