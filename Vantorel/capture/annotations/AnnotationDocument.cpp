/*
 * Keeps the annotation list and its history as whole versions. Each edit builds a changed copy and
 * passes it to commit(), which files the old list for undo, while undo() and redo() swap the
 * current list with the top of one stack. Edits that would change nothing leave the history alone.
 */
#include "capture/annotations/AnnotationDocument.h"

#include <algorithm>

bool AnnotationDocument::add(const CaptureAnnotation& annotation)
{
    if (annotation.isEmpty())
        return false;
    // Ids must stay unique because replace() changes only the first match while remove() drops
    // them all.
    const bool present = std::any_of(m_annotations.cbegin(), m_annotations.cend(),
        [&](const CaptureAnnotation& a) { return a.id == annotation.id; });
    if (present)
        return false;
    Annotations next = m_annotations;
    next.append(annotation);
    commit(next);
    return true;
}

void AnnotationDocument::commit(const Annotations& annotations)
{
    if (annotations == m_annotations)
        return;
    m_undoStates.append(m_annotations);
    // The oldest versions go first: the 101st commit makes 101 entries, so one is removed from the
    // front.
    if (m_undoStates.size() > kMaxHistoryVersions)
        m_undoStates.remove(0, m_undoStates.size() - kMaxHistoryVersions);
    m_redoStates.clear();
    m_annotations = annotations;
}

void AnnotationDocument::remove(const QUuid& id)
{
    Annotations next;
    next.reserve(m_annotations.size());
    for (const CaptureAnnotation& a : m_annotations) {
        if (a.id != id)
            next.append(a);
    }
    // Equal sizes mean that no id matched.
    if (next.size() == m_annotations.size())
        return;
    commit(next);
}

void AnnotationDocument::replace(const CaptureAnnotation& annotation)
{
    if (annotation.isEmpty())
        return;
    const auto it = std::find_if(m_annotations.cbegin(), m_annotations.cend(),
        [&](const CaptureAnnotation& a) { return a.id == annotation.id; });
    if (it == m_annotations.cend())
        return;
    Annotations next = m_annotations;
    next[it - m_annotations.cbegin()] = annotation;
    commit(next);
}

void AnnotationDocument::undo()
{
    if (m_undoStates.isEmpty())
        return;
    // The current list has to be saved before it is overwritten, or redo would have nothing to
    // return to.
    m_redoStates.append(m_annotations);
    m_annotations = m_undoStates.takeLast();
}

void AnnotationDocument::redo()
{
    if (m_redoStates.isEmpty())
        return;
    m_undoStates.append(m_annotations);
    m_annotations = m_redoStates.takeLast();
}
