// Filling the permission box: the whole text is built once as RTF, so the time
// per permission must stay flat from a few dozen permissions to tens of
// thousands (hostile packages list that many, or one name thousands of times).
// Each case reports per_permission (time per permission); compare it with the 50-permission case.
// The catalogue is a synthetic one of 5,000 sections, in GBK as shipped.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/Gbk.h"
#include "config/PermissionCatalogue.h"
#include "config/PermissionRtf.h"

namespace {

constexpr int kCatalogueSize = 5000;

std::string KnownName(int i) {
    return "android.permission.SYNTHETIC_" + std::to_string(i);
}

const std::string& CatalogueBytes() {
    static const std::string bytes = [] {
        std::string utf8 = "[ApplicationConfig]\r\nIsCloseAfterInstall=true\r\n";
        for (int i = 0; i < kCatalogueSize; ++i)
            utf8 += "[" + KnownName(i) + "]\r\nTitle=读取联系人" + std::to_string(i) +
                    "\r\nLevel=" + std::to_string(i % 3) +
                    "\r\nDescription=允许应用读取您手机上存储的所有联系人（包括通话频率）。\r\n";
        return config::Utf8ToGbk(utf8).value();
    }();
    return bytes;
}

enum TKind { Known, Unknown, OneRepeated };

std::vector<std::string> Names(TKind kind, int count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (kind == Known)
            names.push_back(KnownName(i % kCatalogueSize));
        else if (kind == Unknown)
            names.push_back("com.example.vendor.permission.UNKNOWN_" + std::to_string(i));
        else
            names.push_back(KnownName(7));
    }
    return names;
}

// The work of one fill: the box text from the names and the catalogue.
void BM_FillBox(benchmark::State& state) {
    const auto kind = static_cast<TKind>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const config::TPermissionCatalogue catalogue =
        config::TPermissionCatalogue::Parse(CatalogueBytes());
    const std::vector<std::string> names = Names(kind, count);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const config::TPermissionBox box = config::BuildPermissionRtf(names, catalogue);
        bytes = box.rtf.size();
        benchmark::DoNotOptimize(box.rtf.data());
    }
    state.counters["per_permission"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rtf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FillBox)
    ->ArgNames({"kind", "count"})
    ->Args({Known, 50})
    ->Args({Known, 1000})
    ->Args({Known, 5000})
    ->Args({Unknown, 20000})
    ->Args({OneRepeated, 2000})
    ->Unit(benchmark::kMicrosecond);

// Reading the catalogue file once per window.
void BM_ParseCatalogue(benchmark::State& state) {
    const std::string& bytes = CatalogueBytes();
    for (auto _ : state) {
        const config::TPermissionCatalogue catalogue = config::TPermissionCatalogue::Parse(bytes);
        benchmark::DoNotOptimize(catalogue.Size());
    }
    state.counters["sections"] = kCatalogueSize;
}
BENCHMARK(BM_ParseCatalogue)->Unit(benchmark::kMillisecond);

} // namespace
