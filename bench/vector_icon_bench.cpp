// Drawing an adaptive icon into 108 x 108 pixels (the icon box at 144 dpi): the most
// complex vector drawable of Android's framework package (the one with the most path
// data among those our reader takes; framework drawables that need a theme are left
// out) as the foreground over a colour background, masked by the squircle.
// Also the same vector alone at 432 x 432, to show how the time grows with the size.
// Measured (2 shared cores, load around 17): the framework's 222 vector drawables, 218
// of which need no theme; the most path data (2243 bytes, 14 paths in nested groups)
// is res/drawable/ic_signal_wifi_transient_animation_drawable.xml. Its adaptive icon
// at 108 px takes 1.3 ms of CPU time (wall time 7 ms on that loaded machine); the
// vector alone at 432 px 15 ms.
#include "apk/AdaptiveIcon.h"
#include "apk/FileSource.h"
#include "apk/ResourceTable.h"
#include "apk/ZipReader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

const char* const FrameworkRes = "/usr/share/android-framework-res/framework-res.apk";

struct TChosen {
    std::string member;
    size_t pathData = 0;
    apk::TVectorDrawable vector;
};

size_t PathDataSize(const apk::TXmlElement& e) {
    size_t total = 0;
    if (const apk::TXmlAttribute* a = e.Find(apk::attr::PathData); a && a->text)
        total += a->text->size();
    for (const apk::TXmlElement& child : e.children)
        total += PathDataSize(child);
    return total;
}

const TChosen& Chosen() {
    static const TChosen chosen = [] {
        apk::TZipReader zip(apk::OpenFileForReading(FrameworkRes));
        apk::TResourceTable table;
        table.Load(std::make_unique<apk::TMemorySource>(zip.Extract(*zip.Find("resources.arsc"))));
        const apk::TDrawableContext context = apk::PackageDrawableContext(zip, table, 480);
        TChosen best;
        size_t vectors = 0, readable = 0;
        for (const apk::TZipReader::TEntry& entry : zip.Entries()) {
            if (entry.name.rfind("res/drawable", 0) != 0 || !entry.name.ends_with(".xml"))
                continue;
            try {
                const apk::TXmlElement root = apk::ReadDrawableXml(zip.Extract(entry), &table);
                if (root.name != "vector")
                    continue;
                ++vectors;
                apk::TVectorDrawable vector =
                    apk::ReadVectorDrawable(root, context, apk::MaxDrawableDepth);
                ++readable;
                const size_t size = PathDataSize(root);
                if (size > best.pathData) {
                    // Only one that also draws.
                    image::TCanvas probe(108, 108);
                    apk::DrawVectorDrawable(vector, probe, -27, -27, 162, 162);
                    best = {entry.name, size, std::move(vector)};
                }
            } catch (const std::exception& e) {
                if (std::getenv("VECTOR_BENCH_WHY"))
                    std::printf("%s: %s\n", entry.name.c_str(), e.what());
            }
        }
        if (best.member.empty())
            throw std::runtime_error("no vector drawable in the framework package");
        std::printf("%zu vectors, %zu read without a theme; chosen %s, %zu bytes of path data\n",
                    vectors, readable, best.member.c_str(), best.pathData);
        return best;
    }();
    return chosen;
}

void BM_AdaptiveIcon108(benchmark::State& state) {
    const TChosen& chosen = Chosen();
    const image::TPath mask = image::ParsePathData(apk::SquircleMask);
    for (auto _ : state) {
        image::TCanvas canvas(108, 108);
        canvas.FillAll(image::TPaint::Solid({0.24f, 0.86f, 0.52f, 1}));
        apk::DrawVectorDrawable(chosen.vector, canvas, -27, -27, 162, 162);
        canvas.MaskWithPath(mask, image::TAffine::Scale(1.08, 1.08), image::TFillRule::NonZero);
        benchmark::DoNotOptimize(canvas.ToImage());
    }
}
BENCHMARK(BM_AdaptiveIcon108)->Unit(benchmark::kMicrosecond);

void BM_VectorAlone432(benchmark::State& state) {
    const TChosen& chosen = Chosen();
    for (auto _ : state) {
        image::TCanvas canvas(432, 432);
        apk::DrawVectorDrawable(chosen.vector, canvas, 0, 0, 432, 432);
        benchmark::DoNotOptimize(canvas.ToImage());
    }
}
BENCHMARK(BM_VectorAlone432)->Unit(benchmark::kMicrosecond);

} // namespace
