#pragma once
// The files the adb.exe bridge hands to adb.exe, which reads only files: copies
// under plain names and the parts of a split package taken out of their archive.
// They are made in the user's temporary folder and removed with the set, however
// its user ends. TempFiles-win.cpp (Windows), TempFiles-posix.cpp (tests); the
// core reaches them through the interface only.
#include "adb/Package.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace install {

class ITempFiles {
  public:
    virtual ~ITempFiles() = default;
    // A copy of file as {GUID}.apk directly in the temporary folder.
    virtual std::string CopyPlain(const std::string& file) = 0;
    // content written under this plain name in a folder of the set's own (so that
    // adb's answers and its log name the file as the package does); its path.
    // Throws std::exception when it cannot be read or written.
    virtual std::string Write(const std::string& name, base::IStreamReader& content) = 0;
};

// A new, empty set.
std::unique_ptr<ITempFiles> MakeTempFiles();

// The set of the system this is built for: its folder (made when first needed) and
// the files in it, all removed with it.
class TTempFiles final : public ITempFiles {
  public:
    TTempFiles();
    ~TTempFiles() override;
    std::string CopyPlain(const std::string& file) override;
    std::string Write(const std::string& name, base::IStreamReader& content) override;

  private:
    std::string FFolder;
    std::vector<std::string> FFiles;
};

// Write's rules on both systems: only names of ours reach the disk (LocalFileName.h),
// never one from an archive, a manifest or a phone, which Windows might take for a
// device; and content goes to write(bytes) in chunks of chunkSize, refused when it
// gives fewer bytes than its size says.
void CheckTempFileName(const std::string& name);
void WriteWhole(base::IStreamReader& content, std::size_t chunkSize,
                const std::function<void(std::span<const std::uint8_t>)>& write);

} // namespace install
