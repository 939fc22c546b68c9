#pragma once

#include <memory>
#include <vector>

#include <QList>

#include "capture-core/DisplaySnapshot.h"
#include "capture-core/Geometry.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/session/CaptureSession.h"
#include "usage/ProductUsageReporter.h"

// A display of `frame` (global points) frozen as a plain image of `scale` pixels per point.
CaptureCore::DisplaySnapshot makeSnapshot(const CaptureCore::Rect& frame, double scale = 1, std::uint32_t id = 1);

// What a session reported, in order: usage counters, tour events and the finish.
struct SessionLog {
    enum class Entry { usage, tour, finish };
    QList<Entry> order;
    QList<ProductUsageReporter::Counter> usage;
    QList<CaptureTourEvent> tourEvents;
    int finishes = 0;

    int count(ProductUsageReporter::Counter counter) const { return int(usage.count(counter)); }
    int count(CaptureTourEvent::Kind kind) const;
};

// A session over the given displays (one 400 × 300 display by default) with its own tool
// preferences, recording everything it reports. It is not started.
struct SessionFixture {
    explicit SessionFixture(
        std::vector<CaptureCore::DisplaySnapshot> snapshots = {}, CaptureIntent intent = CaptureIntent::capture);
    ~SessionFixture();

    // Drags out a selection from `from` to `to` with the mouse.
    void select(CaptureCore::Point from, CaptureCore::Point to);
    // Draws a new annotation with `tool` from `from` to `to` and leaves the tool chosen.
    void draw(AnnotationTool tool, CaptureCore::Point from, CaptureCore::Point to, bool constrained = false);

    AnnotationPreferences preferences;
    SessionLog log;
    std::unique_ptr<CaptureSession> session;
};
