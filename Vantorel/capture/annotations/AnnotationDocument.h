#pragma once

#include <QList>
#include <QUuid>

#include "capture/annotations/CaptureAnnotation.h"

// The annotations of one capture, first drawn first, with an undo and a redo history of
// whole versions of the list. Versions are implicitly shared lists, and so are the point
// lists inside them, so a version costs one list of small records however long its pen
// strokes are. Every change goes through commit(), which caps the undo history and empties
// the redo history; undo() and redo() only move one version between the two stacks, so
// together they never hold more than kMaxHistoryVersions versions.
class AnnotationDocument {
public:
    using Annotations = QList<CaptureAnnotation>;

    static constexpr qsizetype kMaxHistoryVersions = 100;

    const Annotations& annotations() const { return m_annotations; }
    // Earlier versions, oldest first.
    const QList<Annotations>& undoStates() const { return m_undoStates; }
    // Versions undone, most recently undone last.
    const QList<Annotations>& redoStates() const { return m_redoStates; }

    // Appends a non-empty annotation whose id is not present yet; false when refused.
    bool add(const CaptureAnnotation& annotation);
    // Makes `annotations` the current list as one undo step; an unchanged list records
    // nothing. Changes come through add(), remove() and replace().
    void commit(const Annotations& annotations);
    // Drops every annotation with this id.
    void remove(const QUuid& id);
    // Puts a non-empty annotation in the place of the first one with its id.
    void replace(const CaptureAnnotation& annotation);
    void undo();
    void redo();

private:
    Annotations m_annotations;
    QList<Annotations> m_undoStates;
    QList<Annotations> m_redoStates;
};
