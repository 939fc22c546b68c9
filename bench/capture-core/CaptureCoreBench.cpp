// Composition speed against the floor it cannot beat: allocating an image of the same
// number of pixels and copying them in one piece. Each iteration times both, back to back,
// and the counters report the ratio.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture-core/SnapshotComposer.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Image;
using CaptureCore::Rect;
using CaptureCore::SnapshotComposer;

namespace {

using Clock = std::chrono::steady_clock;

DisplaySnapshot makeDisplay(std::uint32_t id, const Rect& frame, double scale)
{
    const int width = static_cast<int>(frame.width() * scale);
    const int height = static_cast<int>(frame.height() * scale);
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels->size(); ++i)
        (*pixels)[i] = 0xff000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(pixels->data());
    return DisplaySnapshot(Image::wrap(bits, width, height, static_cast<std::ptrdiff_t>(width) * 4, pixels), frame, id);
}

// A fresh image buffer filled by one copy from a buffer that is already there.
double plainCopySeconds(const std::vector<std::uint32_t>& source, std::size_t pixels)
{
    const auto start = Clock::now();
    void* target = std::malloc(pixels * 4);
    std::memcpy(target, source.data(), pixels * 4);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
    std::free(target);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void runAgainstCopy(benchmark::State& state, const Rect& selection, const std::vector<DisplaySnapshot>& snapshots)
{
    const auto geometry = SnapshotComposer::outputGeometry(selection, snapshots);
    const std::size_t pixels = static_cast<std::size_t>(geometry.pixelWidth) * geometry.pixelHeight;
    const std::vector<std::uint32_t> source(pixels, 0xff336699u);
    double composeTotal = 0;
    double copyTotal = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto composed = SnapshotComposer::compose(selection, snapshots);
        benchmark::DoNotOptimize(composed.image.constBits());
        const double composeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        composed = {};
        const double copySeconds = plainCopySeconds(source, pixels);
        state.SetIterationTime(composeSeconds);
        composeTotal += composeSeconds;
        copyTotal += copySeconds;
    }
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["compose_ms"] = composeTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copyTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio_to_copy"] = composeTotal / copyTotal;
}

// (a) A selection inside one 5120 × 2880 display (scale 2): a plain cut-out.
void BM_ComposeInsideOneDisplay(benchmark::State& state)
{
    const std::vector<DisplaySnapshot> snapshots = {makeDisplay(1, Rect(0, 0, 2560, 1440), 2)};
    runAgainstCopy(state, Rect(200.3, 100.7, 1600, 900), snapshots);
}

// (b) A selection across a scale-2 display and the scale-1 display to its right.
void BM_ComposeAcrossScales(benchmark::State& state)
{
    const std::vector<DisplaySnapshot> snapshots = {
        makeDisplay(1, Rect(0, 0, 2560, 1440), 2), makeDisplay(2, Rect(2560, 0, 1920, 1080), 1)};
    runAgainstCopy(state, Rect(1960, 100, 1200, 800), snapshots);
}

}  // namespace

BENCHMARK(BM_ComposeInsideOneDisplay)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAcrossScales)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
