/*
 * Carries the exchange between the tour and a capture as plain values: one type says which step is
 * open, the other says what has happened. Both are tagged by a kind, and fields that the kind does
 * not use stay at their defaults. Building them through the named factories keeps those defaults
 * in place, which the comparison of events depends on.
 */
#pragma once

#include <optional>

#include "capture-core/Geometry.h"
#include "capture-core/ProcessMode.h"
#include "capture/annotations/AnnotationTool.h"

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

    // The braces fill the members in declaration order, kind and then mode, so swapping the two
    // members stops these factories from compiling.
    static CaptureTourInteraction processing(ProcessMode mode) { return {Kind::processing, mode}; }
    static CaptureTourInteraction selection() { return {Kind::selection, ProcessMode::ocr}; }
    static CaptureTourInteraction annotation() { return {Kind::annotation, ProcessMode::ocr}; }
    static CaptureTourInteraction reading() { return {Kind::reading, ProcessMode::ocr}; }
    static CaptureTourInteraction pin() { return {Kind::pin, ProcessMode::ocr}; }

    friend bool operator==(const CaptureTourInteraction& a, const CaptureTourInteraction& b)
    {
        // The mode counts only for processing: processing(ocr) differs from processing(explain),
        // while two pin steps are equal whatever their modes hold.
        return a.kind == b.kind && (a.kind != Kind::processing || a.mode == b.mode);
    }
};

// What a session reports to the tour through `onTourEvent`.
struct CaptureTourEvent {
    enum class Kind {
        selectionFinished,  // rect
        annotationToolSelected,  // tool (optional)
        annotationCommitted,  // tool
        processingStarted,  // mode
        processingFinished,  // mode, succeeded
        selectionCleared,
        explainStarted,
        pinned,
        ended,
    };

    Kind kind = Kind::ended;
    // Which of these fields mean something depends on the kind, as noted beside its enumerators.
    // For pinned, for instance, the mode reads ocr and succeeded reads false, but neither says
    // anything about a run.
    CaptureCore::Rect rect;
    std::optional<AnnotationTool> tool;
    ProcessMode mode = ProcessMode::ocr;
    bool succeeded = false;

    static CaptureTourEvent make(Kind kind, CaptureCore::Rect rect = {},
        std::optional<AnnotationTool> tool = std::nullopt, ProcessMode mode = ProcessMode::ocr, bool succeeded = false)
    {
        CaptureTourEvent event;
        event.kind = kind;
        event.rect = rect;
        event.tool = tool;
        event.mode = mode;
        event.succeeded = succeeded;
        return event;
    }
    static CaptureTourEvent selectionFinished(const CaptureCore::Rect& rect)
    {
        return make(Kind::selectionFinished, rect);
    }
    static CaptureTourEvent annotationToolSelected(std::optional<AnnotationTool> tool)
    {
        return make(Kind::annotationToolSelected, {}, tool);
    }
    static CaptureTourEvent annotationCommitted(AnnotationTool tool)
    {
        return make(Kind::annotationCommitted, {}, tool);
    }
    static CaptureTourEvent processingStarted(ProcessMode mode)
    {
        return make(Kind::processingStarted, {}, std::nullopt, mode);
    }
    // A failed run has this same kind with succeeded false, so a listener must read the flag as
    // well as the kind.
    static CaptureTourEvent processingFinished(ProcessMode mode, bool succeeded)
    {
        return make(Kind::processingFinished, {}, std::nullopt, mode, succeeded);
    }
    static CaptureTourEvent selectionCleared() { return make(Kind::selectionCleared); }
    static CaptureTourEvent explainStarted() { return make(Kind::explainStarted); }
    static CaptureTourEvent pinned() { return make(Kind::pinned); }
    static CaptureTourEvent ended() { return make(Kind::ended); }

    // Compares every field, unlike the interaction's operator, so a value left in a field the kind
    // does not use makes two events unequal.
    friend bool operator==(const CaptureTourEvent&, const CaptureTourEvent&) = default;
};
