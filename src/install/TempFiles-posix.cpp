#include "install/TempFiles.h"

#include "install/LocalFileName.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace install {

// The native build's twin, for the bridge's tests: the same files in a folder
// made with mkdtemp.
namespace {

class TTempFiles final : public ITempFiles {
  public:
    TTempFiles();
    ~TTempFiles() override;
    std::string CopyPlain(const std::string& file) override;
    std::string Write(const std::string& name, base::IStreamReader& content) override;

  private:
    std::filesystem::path FFolder;
    int FCopies = 0;
};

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
    const std::filesystem::path copy = FFolder / ("copy" + std::to_string(++FCopies) + ".apk");
    std::filesystem::copy_file(file, copy);
    return copy.string();
}

std::string TTempFiles::Write(const std::string& name, base::IStreamReader& content) {
    // The same rule as on Windows, so that the tests here catch a name that is not ours.
    if (!IsPlainWindowsFileName(name))
        throw std::logic_error("not a plain file name: " + name);
    const std::filesystem::path path = FFolder / name;
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint64_t written = 0;
    for (std::size_t got; (got = content.Read(chunk)) > 0; written += got)
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(got));
    if (!out || written != content.Size())
        throw std::runtime_error("安装包在读取时变短了");
    return path.string();
}

} // namespace

std::unique_ptr<ITempFiles> MakeTempFiles() {
    return std::make_unique<TTempFiles>();
}

} // namespace install
