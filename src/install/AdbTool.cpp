#include "install/AdbTool.h"

#include <stdexcept>

#include "base/PackageName.h"
#include "install/DeviceList.h"

namespace install {
namespace {

std::string AdbAndDevice(std::string_view exeFolder, std::string_view serial) {
    std::string command = "\"";
    command += exeFolder;
    command += "adb\\adb.exe\" ";
    if (!serial.empty()) {
        command += "-s ";
        command += QuoteArgument(serial);
        command += ' ';
    }
    return command;
}

bool IsPlain(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == ':' || c == '_' || c == '-';
}

} // namespace

std::string QuoteArgument(std::string_view argument) {
    bool plain = !argument.empty();
    for (char c : argument)
        plain = plain && IsPlain(c);
    if (plain)
        return std::string(argument);
    // Inside quotes, backslashes count only before a quote: such a run is
    // doubled and the quote escaped, and a run at the end is doubled so that
    // it does not escape the closing quote.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string AdbDevicesCommand(std::string_view exeFolder) {
    return AdbAndDevice(exeFolder, "") + "devices -l";
}

std::string AdbInstallCommand(std::string_view exeFolder, std::string_view serial,
                              std::string_view packagePath, const TInstallOptions& options) {
    // Windows paths cannot hold '"'; one that does, or a control character,
    // did not come from the file system.
    for (char c : packagePath)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            throw std::invalid_argument("安装包路径含有不能用于命令行的字符");
    std::string command = AdbAndDevice(exeFolder, serial) + "install ";
    if (options.reinstall)
        command += "-r ";
    if (options.testOnly)
        command += "-t ";
    if (options.bypassLowTargetSdk)
        command += "--bypass-low-target-sdk-block ";
    command += '"';
    command += packagePath;
    command += '"';
    return command;
}

std::string AdbShellCommand(std::string_view exeFolder, std::string_view serial,
                            std::string_view command) {
    // The phone's shell reads the words again: only the program's own plain
    // commands are passed.
    if (command.empty())
        throw std::invalid_argument("空的手机命令");
    for (char c : command)
        if (!IsPlain(c) && c != ' ')
            throw std::invalid_argument("手机命令含有不允许的字符");
    return AdbAndDevice(exeFolder, serial) + "shell " + std::string(command);
}

std::string AdbUninstallCommand(std::string_view exeFolder, std::string_view serial,
                                std::string_view packageName) {
    if (!base::IsValidPackageName(packageName))
        throw std::invalid_argument("包名“" + std::string(packageName) + "”不合规范，无法卸载");
    return AdbAndDevice(exeFolder, serial) + "uninstall " + std::string(packageName);
}

TAdbToolBridge::TAdbToolBridge(std::string exeFolder, TRun run)
    : FExeFolder(std::move(exeFolder)), FRun(std::move(run)) {}

std::vector<TDevice> TAdbToolBridge::List() {
    return ParseDeviceList(FRun(AdbDevicesCommand(FExeFolder)));
}

std::string TAdbToolBridge::Install(std::string_view serial, std::string_view file,
                                    const TInstallOptions& options) {
    return FRun(AdbInstallCommand(FExeFolder, serial, file, options));
}

std::string TAdbToolBridge::Shell(std::string_view serial, std::string_view command) {
    return FRun(AdbShellCommand(FExeFolder, serial, command));
}

std::string TAdbToolBridge::Uninstall(std::string_view serial, std::string_view packageName) {
    return FRun(AdbUninstallCommand(FExeFolder, serial, packageName));
}

} // namespace install
