// Renders 200 annotations (50 pen strokes of 500 points, 20 mosaics, the rest mixed) over a
// 3840 × 2160 capture. Mosaic tiles are kept between renders of the same image; the
// "cacheHits" counter shows how many tile lookups per render found their tile.
//
// The overlay benchmarks drive a capture session on one offscreen 1920 × 1080 screen of two
// pixels per point holding those annotations, and time each pointer event together with the
// repaint it causes (the overlay's own partial repaint). Their second argument is 1 with the
// overlay's cached annotation layer and 0 without it (every annotation drawn on every paint).
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "capture/annotations/AnnotationPreferences.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/annotations/PixelationCache.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session/CaptureSession.h"
#include "platform/CaptureImageBridge.h"
#include "shell/ShortcutConfiguration.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// Two pixels for each point of kCaptureRect. The scale in BM_DrawOverlay and the screen
// configuration below depend on the same ratio, so change them together.
constexpr int kPixelWidth = 3840;
constexpr int kPixelHeight = 2160;
// A 4K display at two pixels per point, placed right of a primary display.
const Rect kCaptureRect(1440, 0, 1920, 1080);

// The pattern depends only on x and y, so every run gets the same image, and neighbouring pixels
// differ, which leaves no flat areas. Pixel (40, 0) has red 280 & 255 = 24, green 40 and blue 40.
CaptureCore::Image captureImage()
{
    QImage image(kPixelWidth, kPixelHeight, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kPixelHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPixelWidth; ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (x + y * 3) & 0xff, (x ^ y) & 0xff);
    }
    return CaptureImageBridge::toCaptureImage(image);
}

// The order of the list matters, because BM_OverlayDragRedraw picks annotations by index: 0 to 49
// are pen strokes, 50 to 69 mosaics, and 70 to 199 the mixed tools.
AnnotationRenderer::Annotations scene()
{
    // A fixed seed makes each run of a build draw the same scene, so timings can be compared.
    // Adding or removing a random call changes everything generated after it.
    std::mt19937 random(20240611);
    const auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    const auto somewhere = [&]() {
        return Point {
            uniform(kCaptureRect.minX(), kCaptureRect.maxX()), uniform(kCaptureRect.minY(), kCaptureRect.maxY())};
    };
    // Only the origin is kept inside the capture. A box may reach past the far edges: one starting
    // at x 3300 with a width of 200 ends at 3500, beyond the capture's 3360.
    const auto box = [&](double maxSide) {
        const Point p = somewhere();
        return Rect(p.x, p.y, uniform(10, maxSide), uniform(10, maxSide));
    };
    AnnotationRenderer::Annotations annotations;
    for (int i = 0; i < 50; ++i) {
        CaptureAnnotation pen;
        pen.tool = AnnotationTool::pen;
        Point p = somewhere();
        Rect bounds = Rect::null();
        for (int k = 0; k < 500; ++k) {
            // A random walk of at most 6 points a step on each axis, held inside the capture, so
            // the stroke looks continuous instead of jumping about.
            p = {std::clamp(p.x + uniform(-6, 6), kCaptureRect.minX(), kCaptureRect.maxX()),
                std::clamp(p.y + uniform(-6, 6), kCaptureRect.minY(), kCaptureRect.maxY())};
            pen.points.append(p);
            // The bounds grow from the null rectangle by one empty rectangle per point. They cover
            // the path itself, without the stroke's width.
            bounds = bounds.unionWith(Rect(p.x, p.y, 0, 0));
        }
        pen.bounds = bounds;
        pen.style.width = uniform(2, 8);
        annotations.append(pen);
    }
    const double blockSizes[] = {8, 14, 20};
    for (int i = 0; i < 20; ++i) {
        CaptureAnnotation mosaic;
        mosaic.tool = AnnotationTool::mosaic;
        mosaic.bounds = box(400);
        // For a mosaic the width holds the block size. The 20 mosaics cycle through the three
        // sizes, giving seven of 8, seven of 14 and six of 20.
        mosaic.style.width = blockSizes[i % 3];
        annotations.append(mosaic);
    }
    const AnnotationTool mixed[] = {AnnotationTool::rectangle, AnnotationTool::ellipse, AnnotationTool::arrow,
        AnnotationTool::line, AnnotationTool::highlighter, AnnotationTool::text, AnnotationTool::redact};
    for (int i = 0; i < 130; ++i) {
        CaptureAnnotation a;
        // Tools repeat every 7 and colours every 6, so a tool meets a new colour each time round,
        // and a pairing recurs only after 42 annotations.
        a.tool = mixed[i % 7];
        a.bounds = box(300);
        a.style.color = AnnotationColors::allCases[i % 6];
        // These two are defined by their end points, so they get the diagonal of their box.
        if (a.tool == AnnotationTool::arrow || a.tool == AnnotationTool::line)
            a.points = {a.bounds.origin, Point {a.bounds.maxX(), a.bounds.maxY()}};
        if (a.tool == AnnotationTool::text)
            a.text = QStringLiteral("标注 Annotation %1\nsecond line").arg(i);
        annotations.append(a);
    }
    return annotations;
}

struct Fixture {
    CaptureCore::Image image = captureImage();
    AnnotationRenderer::Annotations annotations = scene();
};

// Built at the first call, which comes from a running benchmark and so after main has created the
// application, then shared by all benchmarks. They must leave it unchanged.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The count runs on across renders, so callers either subtract an earlier reading or reset the
// cache first. No cache counts as no hits.
std::int64_t cacheHits()
{
    const PixelationCache* cache = AnnotationRenderer::pixelationCache();
    return cache ? cache->hitCount() : 0;
}

// Every render after the first finds its mosaic tiles in the cache.
void BM_RenderWithWarmCache(benchmark::State& state)
{
    Fixture& f = fixture();
    // The reset drops tiles of earlier benchmarks, and the untimed render fills the cache again.
    // The hits are read only after it, so the filling render does not count.
    AnnotationRenderer::resetPixelationCache();
    AnnotationRenderer::render(f.image, f.annotations, kCaptureRect);
    const std::int64_t hitsBefore = cacheHits();
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnotationRenderer::render(f.image, f.annotations, kCaptureRect));
    // The total is divided by the iterations: 1,000 hits over 50 renders are shown as 20.
    state.counters["cacheHits"] = benchmark::Counter(
        double(cacheHits() - hitsBefore), benchmark::Counter::kAvgIterations);
    state.counters["tiles"] = double(AnnotationRenderer::pixelationCache()->tileCount());
}
BENCHMARK(BM_RenderWithWarmCache)->Unit(benchmark::kMillisecond);

// Each render pixelates its mosaics anew.
void BM_RenderWithColdCache(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t hits = 0;
    for (auto _ : state) {
        // The reset is inside the timed loop, so its cost is part of the result. Hits are added up
        // after every render because the next reset discards them; what remains are tiles found
        // again within a single render.
        AnnotationRenderer::resetPixelationCache();
        benchmark::DoNotOptimize(AnnotationRenderer::render(f.image, f.annotations, kCaptureRect));
        hits += cacheHits();
    }
    state.counters["cacheHits"] = benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderWithColdCache)->Unit(benchmark::kMillisecond);

// The overlay's redraw: the capture image, then the annotations over it.
void BM_DrawOverlay(benchmark::State& state)
{
    Fixture& f = fixture();
    // No render warms the cache here, so the first iteration creates the tiles and the average of
    // hits includes it.
    AnnotationRenderer::resetPixelationCache();
    QImage view(kPixelWidth, kPixelHeight, QImage::Format_ARGB32_Premultiplied);
    const QImage shown = CaptureImageBridge::toQImage(f.image);
    const std::int64_t hitsBefore = cacheHits();
    for (auto _ : state) {
        QPainter painter(&view);
        // Drawn before the transform is set, so the image lands pixel for pixel and covers
        // whatever the previous iteration left.
        painter.drawImage(0, 0, shown);
        // Maps points with y up to pixels with y down. With the capture at (1440, 0), x 1440 goes
        // to 0 and 3360 to 3840, while y 0 goes to 2160 and 1080 to 0.
        painter.setTransform(QTransform(2, 0, 0, -2, -kCaptureRect.minX() * 2, kPixelHeight + kCaptureRect.minY() * 2));
        AnnotationRenderer::drawOverlay(f.annotations, painter, f.image, kCaptureRect);
    }
    state.counters["cacheHits"] = benchmark::Counter(
        double(cacheHits() - hitsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawOverlay)->Unit(benchmark::kMillisecond);

// The offscreen screen the overlay benchmarks run on.
const Rect kScreenFrame(0, 0, 1920, 1080);
// Read by Qt's offscreen platform through the file main writes. Size and pixel ratio have to agree
// with kScreenFrame and the 3840 × 2160 image.
constexpr char kScreenConfiguration[] = R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
  "screens": [{"name": "4k", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
  "logicalBaseDpi": 96, "dpr": 2}]})";

// Counts the paints an overlay receives, so that a benchmark that painted nothing shows it.
class PaintCounter : public QObject {
public:
    std::int64_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the paint go on to the view; the filter only counts.
        return false;
    }
};

// A started session over the whole screen with the scene's 200 annotations drawn in by drags
// (text annotations become rectangles: they are typed, not dragged).
struct OverlayScene {
    explicit OverlayScene(bool cached)
    {
        std::vector<CaptureCore::DisplaySnapshot> snapshots;
        snapshots.emplace_back(fixture().image, kScreenFrame, 1);
        session = std::make_unique<CaptureSession>(
            std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
        session->start();
        QApplication::processEvents();
        view = session->overlays().front()->overlayView();
        // Chosen before any annotation is drawn, so the whole scene is built in the mode being
        // measured.
        view->setAnnotationLayerCached(cached);
        view->installEventFilter(&counter);
        // The selection leaves one point free at each edge of the screen.
        session->selectionMouseDown({1, 1});
        session->selectionMouseDragged({1919, 1079});
        session->selectionMouseUp();
        // The scene was laid out for a capture starting at x 1440, but this screen starts at 0. dx
        // is therefore -1440, and a point at x 2000 is drawn at 560.
        const double dx = kScreenFrame.minX() - kCaptureRect.minX();
        const double dy = kScreenFrame.minY() - kCaptureRect.minY();
        for (const CaptureAnnotation& a : fixture().annotations) {
            const AnnotationTool tool = a.tool == AnnotationTool::text ? AnnotationTool::rectangle : a.tool;
            session->selectTool(tool);
            // Only the tool and the points are replayed, not the scene's colours, widths or text.
            // A pen stroke becomes one press and 499 moves; an annotation without points is
            // dragged along the diagonal of its box.
            QList<Point> points = a.points;
            if (points.size() < 2)
                points = {a.bounds.origin, Point {a.bounds.maxX(), a.bounds.maxY()}};
            session->beginAnnotationDrag(std::nullopt, {points.front().x + dx, points.front().y + dy});
            for (qsizetype i = 1; i < points.size(); ++i)
                session->continueAnnotationDrag({points[i].x + dx, points[i].y + dy}, false);
            session->endAnnotationDrag();
        }
        // Works off the repaints of the setup, so they do not fall into the first measured event.
        QApplication::processEvents();
    }
    ~OverlayScene()
    {
        session->finish(false);
        session.reset();
        // Deferred deletions are not handled by a plain processEvents call outside an event loop,
        // so they are sent explicitly. Otherwise objects of this session could live on into the
        // next benchmark.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnnotationRenderer::resetPixelationCache();
    }

    // Sends the event and lets the overlay repaint what it changed.
    void step(const std::function<void()>& event)
    {
        event();
        QApplication::processEvents();
    }

    // Declared before the session that is built with it, so it is destroyed after the session.
    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;
    OverlayView* view = nullptr;
    PaintCounter counter;
};

// One event of a pen stroke drawn over the 200 annotations.
void BM_OverlayPenStrokeEvent(benchmark::State& state)
{
    OverlayScene scene(state.range(0) != 0);
    scene.session->selectTool(AnnotationTool::pen);
    Point p {900, 500};
    int k = 0;
    // Gives a new position on every call, so no event repeats the last point. The curve stays
    // between x 600 and 1200 and y 300 and 700, well inside the selection.
    const auto next = [&]() {
        ++k;
        p = {900 + 300 * std::sin(k * 0.05), 500 + 200 * std::cos(k * 0.031)};
        return p;
    };
    scene.step([&] { scene.session->beginAnnotationDrag(std::nullopt, p); });
    // The first move jumps from (900, 500) to about (915, 700), far more than later ones, so it is
    // made before the timing starts.
    scene.step([&] { scene.session->continueAnnotationDrag(next(), false); });
    const std::int64_t paintsBefore = scene.counter.paints;
    for (auto _ : state)
        scene.step([&] { scene.session->continueAnnotationDrag(next(), false); });
    // Shows whether the setup really produced the 200 annotations.
    state.counters["annotations"] = double(scene.session->annotationDocument().annotations().size());
    state.counters["paints"] = benchmark::Counter(
        double(scene.counter.paints - paintsBefore), benchmark::Counter::kAvgIterations);
    scene.session->endAnnotationDrag();
}
// The stroke gets longer with every event, so its cost depends on how many there are. A fixed 300
// gives both modes the same stroke.
BENCHMARK(BM_OverlayPenStrokeEvent)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);

// One pointer event of dragging the annotation at index `range(1)` among the 200 (199 is the
// top one, drawn last).
void BM_OverlayDragRedraw(benchmark::State& state)
{
    OverlayScene scene(state.range(0) != 0);
    // Without a tool selected, the drag moves an annotation instead of drawing a new one.
    scene.session->selectTool(std::nullopt);
    // A copy, so it stays valid while the drag changes the document.
    const CaptureAnnotation hit = scene.session->annotationDocument().annotations().at(state.range(1));
    const Point start {hit.bounds.midX(), hit.bounds.midY()};
    int k = 0;
    const auto next = [&]() {
        ++k;
        // Circles within 40 points across and 30 up or down of the start, so the annotation keeps
        // moving but stays near its place.
        return Point {start.x + 40 * std::sin(k * 0.1), start.y + 30 * std::cos(k * 0.07)};
    };
    scene.step([&] { scene.session->beginAnnotationDrag(hit, start); });
    scene.step([&] { scene.session->continueAnnotationDrag(next(), false); });
    const std::int64_t paintsBefore = scene.counter.paints;
    for (auto _ : state)
        scene.step([&] { scene.session->continueAnnotationDrag(next(), false); });
    state.counters["paints"] = benchmark::Counter(
        double(scene.counter.paints - paintsBefore), benchmark::Counter::kAvgIterations);
    scene.session->endAnnotationDrag();
}
// Each pair is the cache mode and the index. In the scene's order, 199 is a line, 100 an arrow and
// 0 a pen stroke beneath all the others.
BENCHMARK(BM_OverlayDragRedraw)
    ->Args({0, 199})
    ->Args({1, 199})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is removed last, after the application. Pointing the configuration
    // and data folders into it keeps the user's own settings out of the run. All variables are set
    // before the application is created, since Qt chooses its platform then.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QFile configuration(home.filePath(QStringLiteral("screen.json")));
    if (!configuration.open(QIODevice::WriteOnly) || configuration.write(kScreenConfiguration) < 0)
        return 1;
    // Closing writes out the buffered text before Qt opens the file.
    configuration.close();
    // A platform already chosen in the environment is respected; the screen then may not have the
    // size the overlay benchmarks assume.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + configuration.fileName().toUtf8());
    // Qt removes the arguments it knows, then the benchmark library takes its own. Anything left
    // over is reported as an error.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
