// Installing, uninstalling and shell commands on one device, choosing the service by
// the device's features as adb does.
#pragma once

#include "adb/Package.h"
#include "adb/Stream.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// Features of a device's banner that decide how its package manager is reached.
inline constexpr std::string_view kFeatureAbbExec = "abb_exec";
inline constexpr std::string_view kFeatureCmd = "cmd";

// How the phone's package manager is reached, from the features its banner lists;
// the same for a single install and a split package's session.
enum class TPackageService {
    AbbExec, // "abb_exec": arguments separated by NUL, no shell in between (Android 10+)
    Cmd,     // "cmd": exec:cmd package … (Android 7.0 and later)
    Pm,      // neither: pm through the shell; a single package is pushed to
             // /data/local/tmp first, installed with pm install and removed (5.0, 6.0)
};
TPackageService PackageServiceFor(const TFeatures& features);

// adb's shell quoting: 'text' with each ' written as '\''. Throws TAdbError on a NUL
// or a line break, which no device command may carry.
std::string ShellQuote(std::string_view text);

// The words of a command line for the phone's shell: a word of letters, digits and
// ".-_" alone (our verbs, option words, numbers, plain names) as it is, any other
// through ShellQuote. The one quoting rule of every command we send.
std::string ShellWords(const std::vector<std::string>& words);

// One package-manager command (its words: verb, options, sizes, names) as the service
// `how` opens it: abb_exec hands the words over as they are, NUL between them;
// exec:cmd package and exec:pm give them to the phone's shell (ShellWords). Every
// install, session and uninstall service is built here.
std::string PackageService(TPackageService how, const std::vector<std::string>& words);

// The service a single streamed install opens (abb_exec or cmd), and the shell command
// that installs a pushed file with pm; for tests and logs.
std::string InstallService(TPackageService how, const TInstallOptions& options, std::uint64_t size);
std::string PmInstallCommand(const TInstallOptions& options, std::string_view remotePath);
// /data/local/tmp/<name>, the name reduced to letters, digits, '.', '-', '_'.
std::string PushPath(std::string_view fileName);

// Installs one package; returns the device's answer as it stands ("Success\n",
// "Failure [INSTALL_FAILED_...: ...]\n", or whatever pm printed) so the caller's verdict
// judges it as it judges adb's output. Throws TAdbError when the transfer fails.
std::string InstallPackage(IDevice& device, base::IStreamReader& package, std::string_view fileName,
                           const TInstallOptions& options, const TProgress& progress,
                           TPackageService how);
inline std::string InstallPackage(IDevice& device, base::IStreamReader& package,
                                  std::string_view fileName, const TInstallOptions& options,
                                  const TProgress& progress = {}) {
    return InstallPackage(device, package, fileName, options, progress,
                          PackageServiceFor(device.Features()));
}

// shell:<command> and its whole output (stdout and stderr mixed, as adb shows them).
std::string RunShell(IDevice& device, std::string_view command);
// pm uninstall <package> (through cmd when the device has it); the answer verbatim.
std::string Uninstall(IDevice& device, std::string_view packageName);

} // namespace adb
