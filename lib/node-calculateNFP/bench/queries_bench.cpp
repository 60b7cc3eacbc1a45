// Placement query costs (Google Benchmark, run by hand):
// the position test against 10, 100 and 1,000 obstacles, and a grid placement
// of 60 parts for scan steps 2, 1 and 0.5.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "geometry/grid_placement.hpp"
#include "geometry/placement_queries.hpp"

namespace {

using nfp::Point;
using nfp::PointRing;

// A wavy ring of n points: the radius swings five times a turn between 0.8 r and 1.2 r, and k
// shifts the phase, so each index gives another shape.
PointRing blob(double cx, double cy, double r, int n, int k) {
    PointRing ring;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double rr = r * (1 + 0.2 * std::sin(5 * a + k));
        ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return ring;
}

PointRing rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

void BM_CollidesAt(benchmark::State& state) {
    const int obstacles = static_cast<int>(state.range(0));
    const PointRing bin = rect(0, 0, 1000, 700);
    std::vector<PointRing> polys;
    // The smallest square grid that holds them all: 10 obstacles give side 4, 100 give 10, 1,000
    // give 32. At 32 the cells are about 29 by 20, and a blob is at most 19.2 across, so
    // neighbours stay apart.
    const int side = static_cast<int>(std::ceil(std::sqrt(obstacles)));
    for (int i = 0; i < obstacles; ++i) {
        polys.push_back(blob(30 + (i % side) * (940.0 / side), 30 + (i / side) * (640.0 / side), 8, 32, i));
    }
    const nfp::ObstacleSet placed(std::move(polys));
    const nfp::ObstacleSet none;
    const nfp::RotatedPart part(blob(0, 0, 10, 32, 7), 30);
    const nfp::PositionTest test(part, bin, nfp::computeBounds(bin), none, placed, 1.0, 1.0,
                                 nfp::BinShapeCheck::Containment);
    double x = 0, y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(test.collidesAt(x, y));
        // Successive iterations test different places: x moves along a row, y goes up a row at its
        // end and wraps to 0 once past 660.
        x += 7.3;
        if (x > 970) {
            x = 0;
            y = y > 660 ? 0 : y + 5.1;
        }
    }
    state.counters["tests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollidesAt)->Arg(10)->Arg(100)->Arg(1000);

void BM_GridPlacement(benchmark::State& state) {
    // Benchmark arguments are integers, so the step comes in tenths: 20, 10 and 5 mean 2, 1 and
    // 0.5.
    const double step = state.range(0) / 10.0;
    std::vector<PointRing> parts;
    for (int i = 0; i < 60; ++i) parts.push_back(blob(0, 0, 20 + (i % 5) * 4, 24, i));
    const PointRing bin = rect(0, 0, 600, 400);
    const std::vector<PointRing> exclusions{rect(250, 0, 350, 60)};
    // The placement logs every decision; keep it off the benchmark's table.
    std::fflush(stdout);
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nfp::runGridPlacement(parts, bin, exclusions, nfp::GridConfig{step, 2.0, {0, 90}}));
    }
    // The descriptor is switched, not the stream: text still buffered here has to be flushed while
    // descriptor 1 is /dev/null, or it would come out in the table after the switch back.
    std::fflush(stdout);
    dup2(saved, 1);
    close(devnull);
    close(saved);
}
BENCHMARK(BM_GridPlacement)->Arg(20)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
