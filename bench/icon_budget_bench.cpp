// What the icon budget costs at its edges: the heaviest icon it lets through (400
// paths over the whole icon, each with a 64-stop gradient), one that reads more than
// it may (40 paths over a 1 MB gradient file), and the gradient bomb (3,000 paths, a
// 5,000-stop gradient), each drawn into the window's 72-pixel box from the packages
// of scripts/make-icon-budget-fixtures.
// Measured (2 shared cores, load around 13): CPU time heavy 233 ms (drawn), work
// 136 ms, bomb 45 ms (both given up); before the budget the bomb took 81 s.
#include "apk/PackageIcon.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string Budget = std::string(POMELUX_FIXTURES) + "/apk/budget/";

void BM_Icon(benchmark::State& state, const char* apk) {
    for (auto _ : state) {
        const apk::TPackageIcon icon =
            apk::LoadPackageIcon(Budget + apk, "res/drawable/ic.xml", 72, 240);
        benchmark::DoNotOptimize(icon.problem);
        state.counters["problem"] = static_cast<double>(icon.problem);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_Icon, heavy, "heavy.apk")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Icon, work, "work.apk")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Icon, bomb, "bomb.apk")->Unit(benchmark::kMillisecond);
