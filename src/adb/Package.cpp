#include "adb/Package.h"

#include <algorithm>
#include <cstring>

namespace adb {

std::vector<std::string> InstallOptionWords(const TInstallOptions& options) {
    std::vector<std::string> words;
    if (options.reinstall)
        words.push_back("-r");
    if (options.testOnly)
        words.push_back("-t");
    if (options.bypassLowTargetSdk)
        words.push_back("--bypass-low-target-sdk-block");
    return words;
}

std::size_t TMemoryPackage::Read(std::span<std::uint8_t> data) {
    std::size_t n = std::min(data.size(), FBytes.size() - FPos);
    std::memcpy(data.data(), FBytes.data() + FPos, n);
    FPos += n;
    return n;
}

} // namespace adb
