#pragma once

#include <optional>

#include <QList>
#include <QUuid>

#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/AnnotationDocument.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/AnnotationStyle.h"
#include "capture/annotations/AnnotationTool.h"
#include "capture/annotations/CaptureAnnotation.h"

// The annotations of one capture being edited: the document and its history, the chosen tool
// and style, the drawing or moving drag and its draft, the selected annotation and the text
// annotation open in an editor. It knows no windows, no tour and no results: each operation
// changes this state only and says what changed, and the owner redraws, reports and drops
// outdated results. Points are global, y up; `selection` arguments are the capture's
// selection rectangle, which every drawing stays inside.
class AnnotationEditor {
public:
    struct Drag {
        CaptureCore::Point start;
        // The annotation being moved; none while a new one is drawn.
        std::optional<CaptureAnnotation> original;
    };

    // What a style change did.
    enum class StyleChange {
        // The selected text would no longer fit the selection at the new size: nothing changed.
        refused,
        // The style (and the tool's remembered style) changed; no annotation did.
        styleOnly,
        // The selected annotation took the style too.
        annotationChanged,
    };

    // What choosing a variant of a tool did.
    enum class VariantChange {
        // Nothing is selected: the owner chooses the tool instead.
        noSelection,
        // The selected annotation is of that tool already, or of another family.
        unchanged,
        changed,
    };

    // What ending a drag did.
    enum class DragEnd {
        noDrag,
        // A moved annotation was put back, or a draft too small to keep was dropped.
        committed,
        added,
    };

    explicit AnnotationEditor(AnnotationPreferences& preferences);

    const AnnotationDocument& document() const { return m_document; }
    std::optional<AnnotationTool> tool() const { return m_tool; }
    const AnnotationStyle& style() const { return m_style; }
    AnnotationPreferences& preferences() const { return *m_preferences; }
    const std::optional<CaptureAnnotation>& draft() const { return m_draft; }
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    const std::optional<QUuid>& editingTextID() const { return m_editingTextID; }
    const std::optional<Drag>& drag() const { return m_drag; }

    // The annotations to draw and hit-test: the draft in place of the one it changes, without
    // the text open in an editor.
    QList<CaptureAnnotation> displayedAnnotations() const;

    // ---- Drags -------------------------------------------------------------------------------
    // Grabs `hit` to move it, or starts drawing with the chosen tool at `point`; false when
    // nothing was hit and no drawing tool is chosen (the text tool draws no drag).
    // `selection` keeps a new mark's box inside it (a null one leaves the box as drawn).
    bool beginDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point,
        const CaptureCore::Rect& selection = CaptureCore::Rect::null());
    // Moves the grabbed annotation or extends the draft to `point`, held inside `selection`;
    // `constrained` (Shift) keeps lines at multiples of 45° and boxes square. False without a drag.
    bool continueDrag(CaptureCore::Point point, bool constrained, const CaptureCore::Rect& selection);
    // Commits the draft: one undo step. A moved annotation stays selected when no tool is chosen.
    DragEnd endDrag();
    // Drops the drag and its draft; false when there was none.
    bool cancelDrag();

    // ---- Styles ------------------------------------------------------------------------------
    // Each sets one part of the style (width and font size held to their limits) and gives it
    // to the selected annotation, unless a text is open in an editor (its result carries the style).
    StyleChange setColor(AnnotationColor color, const CaptureCore::Rect& selection);
    StyleChange setWidth(double width, const CaptureCore::Rect& selection);
    StyleChange setFontSize(double fontSize, const CaptureCore::Rect& selection);

    // ---- Tools, selection and history ----------------------------------------------------------
    // Chooses `tool` (none: the mouse adjusts the selection) with its remembered style and
    // makes it the remembered variant of its button; drops the drag and the selection.
    void selectTool(std::optional<AnnotationTool> tool);
    // Turns the selected annotation into `tool` of the same family (rectangle and ellipse, arrow
    // and line, pen and highlighter, mosaic and redact), one undo step.
    VariantChange selectVariant(AnnotationTool tool);
    // Forgets the chosen tool and the selected annotation; false when there was neither.
    bool clearToolAndSelection();
    void clearSelection();
    // A new selection: a new document without history. A document left behind that holds
    // annotations is kept with `leftSelection`, the selection it was drawn in, so that undo can
    // bring both back; without one the old document is gone.
    void clearDocument(const std::optional<CaptureCore::Rect>& leftSelection = std::nullopt);
    // Whether undo has something to do: a step of the document, or a document left behind.
    bool canUndo() const;
    // The document's last step, or, when it has none, the last document left behind: then that
    // document with its history comes back and the selection it was drawn in is returned.
    std::optional<CaptureCore::Rect> undo();
    void redo();
    // Removes the selected annotation, one undo step; false when none is selected.
    bool removeSelected();
    // Moves the selected annotation by (dx, dy), one undo step; false when none is selected.
    bool nudgeSelected(double dx, double dy);

    // ---- Text editing --------------------------------------------------------------------------
    void beginTextEditing(const CaptureAnnotation& annotation);
    // The editor of annotation `id` closed with `result`: none leaves the document as it was, an
    // empty text removes the annotation, any other text adds or replaces it.
    void finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id);

private:
    StyleChange applyStyle(const AnnotationStyle& style, const CaptureCore::Rect& selection);
    void dropDragAndSelection();
    const CaptureAnnotation* selectedAnnotation() const;

    AnnotationPreferences* m_preferences;
    AnnotationDocument m_document;
    struct LeftDocument {
        CaptureCore::Rect selection;
        AnnotationDocument document;
    };
    // Documents a new selection replaced, the latest last.
    QList<LeftDocument> m_leftDocuments;
    std::optional<AnnotationTool> m_tool;
    AnnotationStyle m_style;
    std::optional<CaptureAnnotation> m_draft;
    std::optional<QUuid> m_selectedID;
    std::optional<QUuid> m_editingTextID;
    std::optional<Drag> m_drag;
};
