/*
 * Builds what session tests share: solid-colour display snapshots and a session whose callbacks
 * are written to a log. Each callback adds to the log's combined order as well as to its own
 * record, so a test can check both counts and sequence. The mouse helpers call the session's
 * press, move and release methods directly, without posting input events.
 */
#include "SessionTestSupport.h"

#include <cmath>

#include <QImage>

#include "platform/CaptureImageBridge.h"

using CaptureCore::Point;
using CaptureCore::Rect;

CaptureCore::DisplaySnapshot makeSnapshot(const Rect& frame, double scale, std::uint32_t id)
{
    // Rounds to the nearest pixel, so a fractional result is not cut down: 333 points at scale 1.5
    // give 499.5, which becomes 500.
    QImage image(int(std::lround(frame.width() * scale)), int(std::lround(frame.height() * scale)),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    return CaptureCore::DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), frame, id);
}

int SessionLog::count(CaptureTourEvent::Kind kind) const
{
    int n = 0;
    for (const CaptureTourEvent& event : tourEvents)
        n += event.kind == kind ? 1 : 0;
    return n;
}

SessionFixture::SessionFixture(std::vector<CaptureCore::DisplaySnapshot> snapshots, CaptureIntent intent)
{
    if (snapshots.empty())
        snapshots.push_back(makeSnapshot(Rect(0, 0, 400, 300)));
    session = std::make_unique<CaptureSession>(
        std::move(snapshots), preferences, intent, ShortcutConfiguration::standard());
    // The callbacks hold this fixture's address. The session is declared after the log, so it is
    // destroyed before the log they write to.
    session->onUsage = [this](ProductUsageReporter::Counter counter) {
        log.usage.append(counter);
        log.order.append(SessionLog::Entry::usage);
    };
    session->onTourEvent = [this](const CaptureTourEvent& event) {
        log.tourEvents.append(event);
        log.order.append(SessionLog::Entry::tour);
    };
    session->onFinish = [this] {
        ++log.finishes;
        log.order.append(SessionLog::Entry::finish);
    };
}

SessionFixture::~SessionFixture()
{
    session->finish(false);
}

void SessionFixture::select(Point from, Point to)
{
    session->selectionMouseDown(from);
    session->selectionMouseDragged(to);
    session->selectionMouseUp();
}

void SessionFixture::draw(AnnotationTool tool, Point from, Point to, bool constrained)
{
    // Skipped when the tool is already chosen, so several draws in a row with one tool make a
    // single selectTool call.
    if (session->annotationTool() != tool)
        session->selectTool(tool);
    session->beginAnnotationDrag(std::nullopt, from);
    session->continueAnnotationDrag(to, constrained);
    session->endAnnotationDrag();
}
