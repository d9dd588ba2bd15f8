// Installing, uninstalling and shell commands on one device, choosing the service by
// the device's features as adb does.
#pragma once

#include "adb/Stream.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// A package file read front to back in chunks; memory stays flat whatever its size.
class IPackageReader {
  public:
    virtual ~IPackageReader() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills up to data.size() bytes, returns how many (0 only at the end); throws
    // std::exception when the file cannot be read.
    virtual std::size_t Read(std::span<std::uint8_t> data) = 0;
};

enum class TInstallMethod {
    AbbExec,   // abb_exec:package\0install\0...: Android 10+
    Cmd,       // exec:cmd package 'install' ...: Android 7+
    PushAndPm, // sync: push to /data/local/tmp, shell:pm install, shell:rm
};
TInstallMethod ChooseInstallMethod(const TFeatures& features);

struct TInstallOptions {
    bool replace = true;             // -r
    bool allowTest = false;          // -t
    bool bypassLowTargetSdk = false; // --bypass-low-target-sdk-block (Android 14+)
};

// Bytes sent so far and the total.
using TProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// adb's shell quoting: 'text' with each ' written as '\''. Throws TAdbError on a NUL
// or a line break, which no device command may carry.
std::string ShellQuote(std::string_view text);

// The services each method opens, for tests and logs.
std::string AbbExecInstallService(const TInstallOptions& options, std::uint64_t size);
std::string CmdInstallService(const TInstallOptions& options, std::uint64_t size);
std::string PmInstallCommand(const TInstallOptions& options, std::string_view remotePath);
// /data/local/tmp/<name>, the name reduced to letters, digits, '.', '-', '_'.
std::string PushPath(std::string_view fileName);

// Installs one package; returns the device's answer as it stands ("Success\n",
// "Failure [INSTALL_FAILED_...: ...]\n", or whatever pm printed) so the caller's verdict
// judges it as it judges adb's output. Throws TAdbError when the transfer fails.
std::string InstallPackage(IDevice& device, IPackageReader& package, std::string_view fileName,
                           const TInstallOptions& options, const TProgress& progress,
                           TInstallMethod method);
inline std::string InstallPackage(IDevice& device, IPackageReader& package,
                                  std::string_view fileName, const TInstallOptions& options,
                                  const TProgress& progress = {}) {
    return InstallPackage(device, package, fileName, options, progress,
                          ChooseInstallMethod(device.Features()));
}

// shell:<command> and its whole output (stdout and stderr mixed, as adb shows them).
std::string RunShell(IDevice& device, std::string_view command);
// getprop <name>, without the trailing line break.
std::string GetProp(IDevice& device, std::string_view name);
// pm uninstall <package> (through cmd when the device has it); the answer verbatim.
std::string Uninstall(IDevice& device, std::string_view packageName);

// A package held in memory (tests, small files).
class TMemoryPackage : public IPackageReader {
  public:
    explicit TMemoryPackage(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    std::size_t Read(std::span<std::uint8_t> data) override;

  private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FPos = 0;
};

} // namespace adb
