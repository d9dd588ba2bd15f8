#include "install/TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace install {

// The native build's twin, for the bridge's tests: the same files in a folder
// made with mkdtemp.

TTempFiles::TTempFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pomelux-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
}

TTempFiles::~TTempFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
}

std::string TTempFiles::CopyPlain(const std::string& file) {
    const std::filesystem::path copy =
        std::filesystem::path(FFolder) / ("copy" + std::to_string(FFiles.size() + 1) + ".apk");
    std::filesystem::copy_file(file, copy);
    FFiles.push_back(copy.string());
    return FFiles.back();
}

std::string TTempFiles::Write(const std::string& name, base::IStreamReader& content) {
    // The same rule as on Windows, so that the tests here catch a name that is not ours.
    CheckTempFileName(name);
    const std::filesystem::path path = std::filesystem::path(FFolder) / name;
    std::ofstream out(path, std::ios::binary);
    WriteWhole(content, 64 * 1024, [&](std::span<const std::uint8_t> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    });
    if (!out)
        throw std::runtime_error("安装包在读取时变短了");
    FFiles.push_back(path.string());
    return FFiles.back();
}

std::unique_ptr<ITempFiles> MakeTempFiles() {
    return std::make_unique<TTempFiles>();
}

} // namespace install
