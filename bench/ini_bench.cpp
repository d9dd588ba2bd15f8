// Reading the permission catalogue: a fill of the permission box reads three
// keys per permission, so a read must not cost a full parse of the file.
// The shipped catalogue is found beside the build tree (build/<preset>/PermissionInfo.cfg)
// or at $POMELUX_CATALOGUE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "config/IniFile.h"

namespace {

namespace fs = std::filesystem;

std::string CataloguePath() {
    if (const char* env = std::getenv("POMELUX_CATALOGUE"))
        return env;
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "PermissionInfo.cfg")
        .string();
}

// The disk store, but without stamps: every read reads and parses the file,
// as a reader without a cache would.
class TUncachedStore : public config::IFileStore {
  public:
    std::optional<std::string> ReadAll(const std::string& path) override {
        return config::DefaultFileStore()->ReadAll(path);
    }
    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        config::DefaultFileStore()->ReplaceAll(path, bytes);
    }
};

class TMemoryStore : public config::IFileStore {
  public:
    std::string bytes;
    std::optional<std::string> ReadAll(const std::string&) override { return bytes; }
    void ReplaceAll(const std::string&, const std::string& b) override { bytes = b; }
};

void ReadOne(benchmark::State& state, std::shared_ptr<config::IFileStore> store) {
    config::TIniFile ini(CataloguePath(), std::move(store));
    if (ini.ReadString("android.permission.INTERNET", "Title", "").empty()) {
        state.SkipWithError("no catalogue; build permission_catalogue or set POMELUX_CATALOGUE");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("android.permission.SEND_SMS", "Description", ""));
}

void BM_ReadString_Cached(benchmark::State& state) {
    ReadOne(state, config::DefaultFileStore());
}
void BM_ReadString_ReparsedPerKey(benchmark::State& state) {
    ReadOne(state, std::make_shared<TUncachedStore>());
}
BENCHMARK(BM_ReadString_Cached);
BENCHMARK(BM_ReadString_ReparsedPerKey)->Unit(benchmark::kMicrosecond);

// One parse of a file of N sections with three keys each (the first read after a change).
void BM_Parse_Sections(benchmark::State& state) {
    auto store = std::make_shared<TMemoryStore>();
    for (int i = 0; i < state.range(0); ++i)
        store->bytes += "[android.permission.P" + std::to_string(i) +
                        "]\r\nTitle=\xB7\xC3\xCE\xCA\r\nLevel=1\r\n"
                        "Description=\xC1\xAC\xBD\xD3\xBB\xA5\xC1\xAA\xCD\xF8\r\n";
    config::TIniFile ini("mem", store);
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("android.permission.P1", "Title", ""));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Parse_Sections)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Lines that are neither headers nor keys (a file that is not an INI file at all).
void BM_Parse_PlainLines(benchmark::State& state) {
    auto store = std::make_shared<TMemoryStore>();
    for (int i = 0; i < state.range(0); ++i)
        store->bytes += "just some text without an equals sign\r\n";
    config::TIniFile ini("mem", store);
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString("A", "k", ""));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Parse_PlainLines)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
