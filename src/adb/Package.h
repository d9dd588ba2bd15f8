// What an install sends to a phone, whichever way the phone is reached: the
// package read in chunks, the options of the install and their words, and a file
// handed over as it lies (a part inside a split package's archive).
#pragma once

#include "base/StreamReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace adb {

// A package held in memory (tests, small files).
class TMemoryPackage : public base::IStreamReader {
  public:
    explicit TMemoryPackage(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    std::size_t Read(std::span<std::uint8_t> data) override;

  private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FPos = 0;
};

struct TInstallOptions {
    bool reinstall = true;           // -r: always, an app already there is replaced
    bool testOnly = false;           // -t
    bool bypassLowTargetSdk = false; // --bypass-low-target-sdk-block (Android 14 and later)
    bool operator==(const TInstallOptions&) const = default;
};

// The option words of an install ("-r", "-t", "--bypass-low-target-sdk-block"), in
// that order, for install, install-multiple and install-create alike.
std::vector<std::string> InstallOptionWords(const TInstallOptions& options);

// Throws std::invalid_argument for a word that is not one a package install takes
// ("-r", "-t", "-d", "-g", "--bypass-low-target-sdk-block"): nothing else may reach
// a command line or a device service as an option.
void CheckInstallOptionWords(const std::vector<std::string>& words);

// A file sent to the phone from where it lies, read front to back when it is its
// turn (on whichever thread sends it).
struct TStreamedFile {
    std::string name;       // the session's name ("base.apk"), or the path on the phone
    std::uint64_t size = 0; // what `open` delivers
    std::function<std::unique_ptr<base::IStreamReader>()> open;
};

// Bytes sent so far and the total.
using TProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

} // namespace adb
