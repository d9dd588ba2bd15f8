#include "adb/Package.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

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

void CheckInstallOptionWords(const std::vector<std::string>& words) {
    static const char* const Allowed[] = {"-r", "-t", "-d", "-g", "--bypass-low-target-sdk-block"};
    for (const std::string& w : words)
        if (std::find(std::begin(Allowed), std::end(Allowed), w) == std::end(Allowed))
            throw std::invalid_argument("install option not allowed: " + w);
}

std::size_t TMemoryPackage::Read(std::span<std::uint8_t> data) {
    std::size_t n = std::min(data.size(), FBytes.size() - FPos);
    std::memcpy(data.data(), FBytes.data() + FPos, n);
    FPos += n;
    return n;
}

} // namespace adb
