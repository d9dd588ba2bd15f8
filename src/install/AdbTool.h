#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "install/DeviceBridge.h"

namespace install {

// Command lines for adb.exe in the tool folder; exeFolder ends in a backslash.
// serial "" names no phone (one phone attached); any other serial is passed
// with -s, quoted when it holds more than letters, digits and ".:_-".
// Throws std::invalid_argument for a text that would change what the command
// does: a package path holding '"' or a control character, a package name that
// is no Java package name, a shell command outside a plain set of characters.
std::string AdbDevicesCommand(std::string_view exeFolder);
std::string AdbInstallCommand(std::string_view exeFolder, std::string_view serial,
                              std::string_view packagePath, const TInstallOptions& options);
std::string AdbShellCommand(std::string_view exeFolder, std::string_view serial,
                            std::string_view command);
std::string AdbUninstallCommand(std::string_view exeFolder, std::string_view serial,
                                std::string_view packageName);

// One argument as the C runtime of a Windows program splits its command line.
std::string QuoteArgument(std::string_view argument);

// The device interface over adb.exe. run takes a command line and gives what
// the tool wrote to standard output and standard error ("" when it could not
// be started); the window passes its tool runner.
class TAdbToolBridge final : public IDeviceBridge {
  public:
    using TRun = std::function<std::string(const std::string& commandLine)>;
    TAdbToolBridge(std::string exeFolder, TRun run);

    std::vector<TDevice> List() override;
    std::string Install(std::string_view serial, std::string_view file,
                        const TInstallOptions& options) override;
    std::string Shell(std::string_view serial, std::string_view command) override;
    std::string Uninstall(std::string_view serial, std::string_view packageName) override;

  private:
    std::string FExeFolder;
    TRun FRun;
};

} // namespace install
