// Renders 200 annotations (50 pen strokes of 500 points, 20 mosaics, the rest mixed) over a
// 3840 × 2160 capture. Mosaic tiles are kept between renders of the same image; the
// "cacheHits" counter shows how many tile lookups per render found their tile.
#include <random>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "capture/annotations/AnnotationRenderer.h"
#include "capture/annotations/PixelationCache.h"
#include "platform/CaptureImageBridge.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr int kPixelWidth = 3840;
constexpr int kPixelHeight = 2160;
// A 4K display at two pixels per point, placed right of a primary display.
const Rect kCaptureRect(1440, 0, 1920, 1080);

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

AnnotationRenderer::Annotations scene()
{
    std::mt19937 random(20240611);
    const auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    const auto somewhere = [&]() {
        return Point {
            uniform(kCaptureRect.minX(), kCaptureRect.maxX()), uniform(kCaptureRect.minY(), kCaptureRect.maxY())};
    };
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
            p = {std::clamp(p.x + uniform(-6, 6), kCaptureRect.minX(), kCaptureRect.maxX()),
                std::clamp(p.y + uniform(-6, 6), kCaptureRect.minY(), kCaptureRect.maxY())};
            pen.points.append(p);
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
        mosaic.style.width = blockSizes[i % 3];
        annotations.append(mosaic);
    }
    const AnnotationTool mixed[] = {AnnotationTool::rectangle, AnnotationTool::ellipse, AnnotationTool::arrow,
        AnnotationTool::line, AnnotationTool::highlighter, AnnotationTool::text, AnnotationTool::redact};
    for (int i = 0; i < 130; ++i) {
        CaptureAnnotation a;
        a.tool = mixed[i % 7];
        a.bounds = box(300);
        a.style.color = AnnotationColors::allCases[i % 6];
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

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::int64_t cacheHits()
{
    const PixelationCache* cache = AnnotationRenderer::pixelationCache();
    return cache ? cache->hitCount() : 0;
}

// Every render after the first finds its mosaic tiles in the cache.
void BM_RenderWithWarmCache(benchmark::State& state)
{
    Fixture& f = fixture();
    AnnotationRenderer::resetPixelationCache();
    AnnotationRenderer::render(f.image, f.annotations, kCaptureRect);
    const std::int64_t hitsBefore = cacheHits();
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnotationRenderer::render(f.image, f.annotations, kCaptureRect));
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
    AnnotationRenderer::resetPixelationCache();
    QImage view(kPixelWidth, kPixelHeight, QImage::Format_ARGB32_Premultiplied);
    const QImage shown = CaptureImageBridge::toQImage(f.image);
    const std::int64_t hitsBefore = cacheHits();
    for (auto _ : state) {
        QPainter painter(&view);
        painter.drawImage(0, 0, shown);
        painter.setTransform(QTransform(2, 0, 0, -2, -kCaptureRect.minX() * 2, kPixelHeight + kCaptureRect.minY() * 2));
        AnnotationRenderer::drawOverlay(f.annotations, painter, f.image, kCaptureRect);
    }
    state.counters["cacheHits"] = benchmark::Counter(
        double(cacheHits() - hitsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawOverlay)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
