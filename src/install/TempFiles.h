#pragma once
// The files the adb.exe bridge hands to adb.exe, which reads only files: copies
// under plain names and the parts of a split package taken out of their archive.
// They are made in the user's temporary folder and removed with the set, however
// its user ends. TempFiles-win.cpp (Windows), TempFiles-posix.cpp (tests); the
// core reaches them through the interface only.
#include "adb/Package.h"

#include <functional>
#include <memory>
#include <string>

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

} // namespace install
