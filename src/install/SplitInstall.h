#pragma once
#include "install/DeviceBridge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// The commands that install a split package as one session, as data: the
// command line for adb.exe, and the device services the built-in host opens.
// Option words are limited to those a package install takes ("-r", "-t", "-d",
// "-g", "--bypass-low-target-sdk-block"); anything else throws
// std::invalid_argument, as does a text that would change what a command does.

// The option words of an install ("-r", "-t", "--bypass-low-target-sdk-block"), in
// that order, for install-multiple and install-create alike.
std::vector<std::string> InstallOptionWords(const TInstallOptions& options);

// `"<exeFolder>adb\adb.exe" [-s SERIAL] install-multiple OPTIONS "file" "file" …`:
// adb.exe makes the session itself. exeFolder ends in a backslash; an empty
// serial names no phone. Paths and serials holding '"' or control characters
// are refused (our temporary copies never do).
std::string AdbInstallMultipleCommand(std::string_view exeFolder, std::string_view serial,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& files);

// `"<exeFolder>adb\adb.exe" [-s SERIAL] push "file" "devicePath"`: an OBB data file
// of a package copied to its folder on the phone after the install. The same
// refusals as above for the paths and the serial.
std::string AdbPushCommand(std::string_view exeFolder, std::string_view serial,
                           std::string_view file, std::string_view devicePath);

// True when adb.exe's push output says the file arrived ("1 file pushed") and no
// error line came with it.
bool IsPushSuccess(std::string_view output);

// How the phone's package manager is reached, from the features its banner lists.
enum class TPackageService {
    AbbExec, // "abb_exec": arguments separated by NUL, no shell in between
    Cmd,     // "cmd": exec:cmd package … (Android 7.0 and later)
    Pm,      // neither: exec:pm … (Android 5.0 and 6.0)
};
TPackageService PackageServiceFor(const std::vector<std::string>& deviceFeatures);

// The service texts (without the closing NUL the transport adds):
//   install-create OPTIONS -S <total>       answer: "Success: created install session [N]"
//   install-write -S <size> <N> <name> -    then exactly <size> bytes; answer "Success…"
//   install-commit <N>                      answer "Success" or "Failure [CODE: …]"
//   install-abandon <N>                     after any failure before the commit
// `name` must be a plain file name ([A-Za-z0-9._-], as TSplitPart::sessionName is).
std::string SessionCreateService(TPackageService how, const std::vector<std::string>& options,
                                 uint64_t totalSize);
std::string SessionWriteService(TPackageService how, uint64_t size, int session,
                                std::string_view name);
std::string SessionCommitService(TPackageService how, int session);
std::string SessionAbandonService(TPackageService how, int session);

// The session number from install-create's answer; nothing when the answer is
// not a success or holds no number in brackets.
std::optional<int> ParseSessionCreated(std::string_view answer);

// True when a session step's answer begins with "Success" (blanks and NULs
// before it are skipped).
bool IsSessionSuccess(std::string_view answer);

} // namespace install
