#pragma once

#include <optional>

#include "AnnotationTool.h"
#include "Geometry.h"
#include "ProcessMode.h"

// How a capture was asked for.
enum class CaptureIntent {
    capture,
    explain,
};

// What the onboarding tour currently lets the user do inside a capture; an absent value
// (empty optional) means no tour and every operation is open.
struct CaptureTourInteraction {
    enum class Kind {
        processing,
        selection,
        annotation,
        reading,
        pin,
    };

    Kind kind = Kind::selection;
    // The one mode allowed by `processing`.
    ProcessMode mode = ProcessMode::ocr;

    static CaptureTourInteraction processing(ProcessMode mode) { return {Kind::processing, mode}; }
    static CaptureTourInteraction selection() { return {Kind::selection}; }
    static CaptureTourInteraction annotation() { return {Kind::annotation}; }
    static CaptureTourInteraction reading() { return {Kind::reading}; }
    static CaptureTourInteraction pin() { return {Kind::pin}; }

    friend bool operator==(const CaptureTourInteraction& a, const CaptureTourInteraction& b)
    {
        return a.kind == b.kind && (a.kind != Kind::processing || a.mode == b.mode);
    }
};

// What a session reports to the tour through `onTourEvent`.
struct CaptureTourEvent {
    enum class Kind {
        selectionFinished,       // rect
        annotationToolSelected,  // tool (optional)
        annotationCommitted,     // tool
        processingStarted,       // mode
        processingFinished,      // mode, succeeded
        selectionCleared,
        explainStarted,
        pinned,
        ended,
    };

    Kind kind = Kind::ended;
    CaptureCore::Rect rect;
    std::optional<AnnotationTool> tool;
    ProcessMode mode = ProcessMode::ocr;
    bool succeeded = false;

    static CaptureTourEvent selectionFinished(const CaptureCore::Rect& rect) { return {Kind::selectionFinished, rect}; }
    static CaptureTourEvent annotationToolSelected(std::optional<AnnotationTool> tool) { return {Kind::annotationToolSelected, {}, tool}; }
    static CaptureTourEvent annotationCommitted(AnnotationTool tool) { return {Kind::annotationCommitted, {}, tool}; }
    static CaptureTourEvent processingStarted(ProcessMode mode) { return {Kind::processingStarted, {}, {}, mode}; }
    static CaptureTourEvent processingFinished(ProcessMode mode, bool succeeded) { return {Kind::processingFinished, {}, {}, mode, succeeded}; }
    static CaptureTourEvent selectionCleared() { return {Kind::selectionCleared}; }
    static CaptureTourEvent explainStarted() { return {Kind::explainStarted}; }
    static CaptureTourEvent pinned() { return {Kind::pinned}; }
    static CaptureTourEvent ended() { return {Kind::ended}; }

    friend bool operator==(const CaptureTourEvent&, const CaptureTourEvent&) = default;
};
