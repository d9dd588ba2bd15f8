// Explorer's thumbnail of a large package beside a small one. The large one is
// made here, in the temporary folder, and removed at the end: the small
// fixture's members behind 400 MiB of other members (stored, a sparse file), so
// the icon, the manifest and the table lie far into the file. A thumbnail reads
// the directory and those members only, so both should cost about the same; the
// program prints the ratio of their times and the bytes each read.
#include "apk/FileSource.h"
#include "apk/ZipReader.h"
#include "thumbs/Thumbnail.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kSmall = std::string(POMELUX_FIXTURES) + "/apk/icon_adaptive_vector.apk";
constexpr uint32_t kFillerMembers = 4;
constexpr uint64_t kFillerSize = 100ull << 20;

class TCountingFile final : public apk::IRandomAccessFile {
  public:
    explicit TCountingFile(std::unique_ptr<apk::IRandomAccessFile> file) : FFile(std::move(file)) {}
    uint64_t Size() const override { return FFile->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        Bytes += count;
        FFile->ReadAt(offset, buffer, count);
    }
    mutable uint64_t Bytes = 0;

  private:
    std::unique_ptr<apk::IRandomAccessFile> FFile;
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct TMember {
    std::string name;
    uint16_t method;
    uint32_t crc, packed, size, offset;
};

void LocalHeader(std::vector<uint8_t>& out, const TMember& m) {
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, m.method);
    Put32(out, 0); // time and date
    Put32(out, m.crc);
    Put32(out, m.packed);
    Put32(out, m.size);
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
}

// The small package's members, as they are packed, behind the filler members.
std::string MakeLargePackage() {
    const std::string path =
        (std::filesystem::temp_directory_path() / "pomelux-thumbnail-bench.apk").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    std::vector<TMember> members;
    uint64_t at = 0;
    const auto write = [&](const std::vector<uint8_t>& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        at += bytes.size();
    };
    // Zeros: one CRC for all filler members, the data left as a hole in the file.
    std::vector<uint8_t> zeros(1 << 20);
    uLong zeroCrc = crc32(0, nullptr, 0);
    for (uint64_t i = 0; i < kFillerSize; i += zeros.size())
        zeroCrc = crc32(zeroCrc, zeros.data(), static_cast<uInt>(zeros.size()));
    for (uint32_t i = 0; i < kFillerMembers; ++i) {
        TMember m{"assets/filler" + std::to_string(i) + ".bin",
                  0,
                  static_cast<uint32_t>(zeroCrc),
                  static_cast<uint32_t>(kFillerSize),
                  static_cast<uint32_t>(kFillerSize),
                  static_cast<uint32_t>(at)};
        std::vector<uint8_t> header;
        LocalHeader(header, m);
        write(header);
        fseeko(f, static_cast<off_t>(kFillerSize), SEEK_CUR);
        at += kFillerSize;
        members.push_back(m);
    }
    const apk::TZipReader small(apk::OpenFileForReading(kSmall));
    for (const apk::TZipReader::TEntry& e : small.Entries()) {
        const auto range = small.StoredRange(e);
        std::vector<uint8_t> packed(range.size);
        small.File().ReadAt(range.offset, packed.data(), packed.size());
        TMember m{e.name,
                  e.method,
                  e.crc32,
                  static_cast<uint32_t>(e.compressedSize),
                  static_cast<uint32_t>(e.uncompressedSize),
                  static_cast<uint32_t>(at)};
        std::vector<uint8_t> header;
        LocalHeader(header, m);
        write(header);
        write(packed);
        members.push_back(m);
    }
    std::vector<uint8_t> directory;
    for (const TMember& m : members) {
        Put32(directory, 0x02014B50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, m.method);
        Put32(directory, 0);
        Put32(directory, m.crc);
        Put32(directory, m.packed);
        Put32(directory, m.size);
        Put16(directory, static_cast<uint32_t>(m.name.size()));
        Put32(directory, 0); // extra and comment lengths
        Put32(directory, 0); // disk, internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, m.offset);
        directory.insert(directory.end(), m.name.begin(), m.name.end());
    }
    const uint64_t directoryAt = at;
    write(directory);
    std::vector<uint8_t> end;
    Put32(end, 0x06054B50);
    Put32(end, 0);
    Put16(end, static_cast<uint32_t>(members.size()));
    Put16(end, static_cast<uint32_t>(members.size()));
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, static_cast<uint32_t>(directoryAt));
    Put16(end, 0);
    write(end);
    std::fclose(f);
    return path;
}

struct TResult {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t fileSize = 0;
};
TResult gSmall, gLarge;
std::string gLargePath;

void Thumbnail(benchmark::State& state, const std::string& path, TResult& result) {
    uint64_t runs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto file = std::make_shared<TCountingFile>(apk::OpenFileForReading(path));
        const image::TImage image =
            thumbs::PackageThumbnail(file, static_cast<uint32_t>(state.range(0)),
                                     std::chrono::steady_clock::now() + std::chrono::minutes(1));
        benchmark::DoNotOptimize(image.rgba.data());
        result.bytes = file->Bytes;
        result.fileSize = file->Size();
        ++runs;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(runs);
    state.counters["read_kb"] = static_cast<double>(result.bytes) / 1024;
    state.counters["file_mb"] = static_cast<double>(result.fileSize) / (1 << 20);
}

void BM_ThumbnailSmallPackage(benchmark::State& state) {
    Thumbnail(state, kSmall, gSmall);
}
void BM_ThumbnailLargePackage(benchmark::State& state) {
    Thumbnail(state, gLargePath, gLarge);
}
BENCHMARK(BM_ThumbnailSmallPackage)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailLargePackage)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gLargePath = MakeLargePackage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(gLargePath);
    if (gSmall.seconds > 0 && gLarge.seconds > 0)
        std::printf("large (%.0f MiB) / small (%.1f KiB) thumbnail time: %.2f; bytes read %llu / "
                    "%llu\n",
                    static_cast<double>(gLarge.fileSize) / (1 << 20),
                    static_cast<double>(gSmall.fileSize) / 1024, gLarge.seconds / gSmall.seconds,
                    static_cast<unsigned long long>(gLarge.bytes),
                    static_cast<unsigned long long>(gSmall.bytes));
    return 0;
}
