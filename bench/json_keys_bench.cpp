// The time the manifest.json reader takes per member name, from 1,000 to 100,000
// names in one object (100,000 short names make a file of about 1.5 MB, past the
// 1 MB a container's descriptor may have): the reader checks names for repeats,
// which must cost in proportion to the names, so the time per name stays flat.
// Each run prints ns_per_key; the last lines compare 100k with 1k.
#include "bundle/Json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string ManyKeys(size_t count) {
    std::string text = "{\"package_name\":\"com.example\"";
    for (size_t i = 1; i < count; ++i)
        text +=
            ",\n\"split_config_" + std::to_string(i * 7919 % 1000003) + "\":" + std::to_string(i);
    return text + "}";
}

void BM_JsonKeys(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const std::string text = ManyKeys(count);
    for (auto _ : state) {
        bundle::TJsonValue v = bundle::ParseJson(text, "manifest.json");
        benchmark::DoNotOptimize(v.names.data());
    }
    state.counters["ns_per_key"] = benchmark::Counter(
        static_cast<double>(count) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(text.size());
}

} // namespace

BENCHMARK(BM_JsonKeys)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
