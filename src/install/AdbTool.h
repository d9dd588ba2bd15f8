#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CancelToken.h"
#include "install/DeviceBridge.h"
#include "install/TempFiles.h"

namespace install {

// Command lines for adb.exe in the tool folder; exeFolder ends in a backslash.
// serial "" names no phone (one phone attached); any other serial is passed
// with -s, quoted when it holds more than letters, digits and ".:_-".
// Throws std::invalid_argument for a text that would change what the command
// does: a package path holding '"' or a control character, a package name that
// is no Java package name, a shell command outside a plain set of characters.
std::string AdbDevicesCommand(std::string_view exeFolder);
std::string AdbInstallCommand(std::string_view exeFolder, std::string_view serial,
                              std::string_view packagePath, const adb::TInstallOptions& options);
std::string AdbShellCommand(std::string_view exeFolder, std::string_view serial,
                            std::string_view command);
std::string AdbUninstallCommand(std::string_view exeFolder, std::string_view serial,
                                std::string_view packageName);

// `"<exeFolder>adb\adb.exe" [-s SERIAL] install-multiple OPTIONS "file" "file" …`:
// adb.exe makes the session itself. Option words are limited to those a package
// install takes ("-r", "-t", "-d", "-g", "--bypass-low-target-sdk-block"); paths and
// serials holding '"' or control characters are refused (our temporary files
// never do). Both throw std::invalid_argument.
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

// One argument as the C runtime of a Windows program splits its command line.
std::string QuoteArgument(std::string_view argument);

// What one run of adb.exe gave: what it wrote to standard output and standard
// error ("" when it could not be started or was ended), and whether it was
// ended for taking longer than its time limit.
struct TAdbOutput {
    std::string text;
    bool timedOut = false;
};

// The device interface over adb.exe. run takes a command line, and whether it
// lists the devices (that run has a time limit: a server that does not answer
// in time is said so; an installation has none, as a large package takes
// minutes); the window passes its tool runner, which ends the tool when the
// window closes (so Cancel has nothing to do). adb.exe reads only files: a
// package whose name is not plain ASCII goes through a plain copy (old adb
// versions break such names on the way to the phone), and the parts and data
// files of a split package are taken out to temporary files, which go when the
// call is done.
//
// Several phones at once: each worker bridge runs its own adb.exe, one at a time
// for its phone (the adb server serves them side by side), through workerRun on
// the worker's thread: no window messages there, the tool ended when the
// bridge's cancel token is cancelled, each run with its own time limits. The
// window's own runs end with the window (its runner's token).
using TAdbRun = std::function<TAdbOutput(const std::string& commandLine, bool deviceList)>;
using TAdbWorkerRun =
    std::function<std::string(const std::string& commandLine, const base::TCancelToken& cancel)>;
using TMakeTempFiles = std::function<std::unique_ptr<ITempFiles>()>;
std::unique_ptr<IDeviceBridge> MakeAdbToolBridge(std::string exeFolder, base::TCancelToken cancel,
                                                 TAdbRun run, TAdbWorkerRun workerRun = {},
                                                 TMakeTempFiles makeTempFiles = MakeTempFiles);

} // namespace install
