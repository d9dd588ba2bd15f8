#include "install/AdbTool.h"

#include <algorithm>
#include <stdexcept>

#include "install/DeviceList.h"
#include "install/Install.h"
#include "install/LocalFileName.h"
#include "install/TempFiles.h"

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

// A text between double quotes on a Windows command line: no quote may end it
// early and no control character may split it.
std::string Quoted(std::string_view text) {
    for (char c : text)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw std::invalid_argument("text cannot be passed on a command line");
    // A backslash before the closing quote would escape it.
    size_t backslashes = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '\\'; --i)
        ++backslashes;
    return "\"" + std::string(text) + std::string(backslashes, '\\') + "\"";
}

} // namespace

std::string AdbInstallMultipleCommand(std::string_view exeFolder, std::string_view serial,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& files) {
    adb::CheckInstallOptionWords(options);
    if (files.empty())
        throw std::invalid_argument("no files to install");
    std::string command = "\"" + std::string(exeFolder) + "adb\\adb.exe\"";
    if (!serial.empty())
        command += " -s " + Quoted(serial);
    command += " install-multiple";
    for (const std::string& o : options)
        command += " " + o;
    for (const std::string& f : files)
        command += " " + Quoted(f);
    return command;
}

std::string AdbPushCommand(std::string_view exeFolder, std::string_view serial,
                           std::string_view file, std::string_view devicePath) {
    std::string command = "\"" + std::string(exeFolder) + "adb\\adb.exe\"";
    if (!serial.empty())
        command += " -s " + Quoted(serial);
    return command + " push " + Quoted(file) + " " + Quoted(devicePath);
}

bool IsPushSuccess(std::string_view output) {
    // adb prints "<file>: 1 file pushed, 0 skipped. …" on success, and
    // "adb: error: …" (or "error: …" from older versions) when it failed.
    return output.find(" pushed") != std::string_view::npos &&
           output.find("error:") == std::string_view::npos;
}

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
                              std::string_view packagePath, const adb::TInstallOptions& options) {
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
    CheckShellCommand(command);
    return AdbAndDevice(exeFolder, serial) + "shell " + std::string(command);
}

std::string AdbUninstallCommand(std::string_view exeFolder, std::string_view serial,
                                std::string_view packageName) {
    CheckPackageToUninstall(packageName);
    return AdbAndDevice(exeFolder, serial) + "uninstall " + std::string(packageName);
}

namespace {

// The device interface over adb.exe (MakeAdbToolBridge).
class TAdbToolBridge final : public IDeviceBridge {
  public:
    TAdbToolBridge(std::string exeFolder, base::TCancelToken cancel, TAdbRun run,
                   TAdbWorkerRun workerRun, TMakeTempFiles makeTempFiles)
        : FExeFolder(std::move(exeFolder)), FCancel(std::move(cancel)), FRun(std::move(run)),
          FWorkerRun(std::move(workerRun)), FMakeTempFiles(std::move(makeTempFiles)) {}

    TDeviceListing List() override;
    TBridgeAnswer Install(std::string_view serial, std::string_view file,
                          const adb::TInstallOptions& options) override;
    TBridgeAnswer Push(std::string_view serial,
                       const std::vector<adb::TStreamedFile>& files) override;
    std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) override;

  private:
    TBridgeAnswer RunInstallParts(std::string_view serial,
                                  const std::vector<adb::TStreamedFile>& parts,
                                  const adb::TInstallOptions& options) override;
    std::string RunShell(std::string_view serial, std::string_view command) override {
        return Run(AdbShellCommand(FExeFolder, serial, command)).text;
    }
    TBridgeAnswer RunUninstall(std::string_view serial, std::string_view packageName) override {
        return Run(AdbUninstallCommand(FExeFolder, serial, packageName));
    }

    // adb.exe's answer to anything but the device list: whatever it printed is
    // the answer, the phone's words and adb's own error lines alike (the
    // install's judgement reads both); "" when it did not run to its end.
    TBridgeAnswer Run(const std::string& commandLine) {
        return {TReach::Answered, FRun(commandLine, false).text};
    }

    std::string FExeFolder;
    base::TCancelToken FCancel; // shared with the workers' bridges
    TAdbRun FRun;
    TAdbWorkerRun FWorkerRun;
    TMakeTempFiles FMakeTempFiles;
};

// adb.exe says nothing of its progress while it copies: the worker's phone has
// its package when adb.exe is done.
std::unique_ptr<IDeviceBridge> TAdbToolBridge::MakeWorkerBridge(TProgress) {
    if (!FWorkerRun)
        throw std::logic_error("adb.exe has no way to run beside the window");
    return std::make_unique<TAdbToolBridge>(
        FExeFolder, FCancel,
        [run = FWorkerRun, cancel = FCancel](const std::string& commandLine, bool) {
            return TAdbOutput{cancel.Cancelled() ? std::string() : run(commandLine, cancel)};
        },
        FWorkerRun, FMakeTempFiles);
}

TDeviceListing TAdbToolBridge::List() {
    const TAdbOutput output = FRun(AdbDevicesCommand(FExeFolder), true);
    return {adb::ParseDeviceList(output.text), output.timedOut};
}

TBridgeAnswer TAdbToolBridge::Install(std::string_view serial, std::string_view file,
                                      const adb::TInstallOptions& options) {
    if (!NeedsPlainCopy(FileNameOf(file)))
        return Run(AdbInstallCommand(FExeFolder, serial, file, options));
    const std::unique_ptr<ITempFiles> copy = FMakeTempFiles();
    return Run(AdbInstallCommand(FExeFolder, serial, copy->CopyPlain(std::string(file)), options));
}

TBridgeAnswer TAdbToolBridge::RunInstallParts(std::string_view serial,
                                              const std::vector<adb::TStreamedFile>& parts,
                                              const adb::TInstallOptions& options) {
    const std::unique_ptr<ITempFiles> files = FMakeTempFiles();
    // The phone is told each file's name; a session name Windows would misread
    // (a split called "nul") is written under a counted one instead.
    std::vector<std::string> sessionNames;
    for (const adb::TStreamedFile& part : parts)
        sessionNames.push_back(part.name);
    const std::vector<std::string> fileNames = PartFileNames(sessionNames);
    std::vector<std::string> paths;
    for (size_t i = 0; i < parts.size(); ++i) {
        const adb::TStreamedFile& part = parts[i];
        try {
            paths.push_back(files->Write(fileNames[i], *part.open()));
        } catch (const std::exception& e) {
            return {TReach::FileUnreadable, part.name + ": " + e.what()};
        }
    }
    return Run(
        AdbInstallMultipleCommand(FExeFolder, serial, adb::InstallOptionWords(options), paths));
}

// One file at a time, each taken out just before adb.exe copies it and gone
// after, so the temporary folder never holds more than one data file. The copy's
// own name is ours; the phone's path, with its name, is given apart.
TBridgeAnswer TAdbToolBridge::Push(std::string_view serial,
                                   const std::vector<adb::TStreamedFile>& files) {
    for (size_t i = 0; i < files.size(); ++i) {
        const adb::TStreamedFile& file = files[i];
        const std::unique_ptr<ITempFiles> temp = FMakeTempFiles();
        std::string path;
        try {
            path = temp->Write(ObbFileName(i), *file.open());
        } catch (const std::exception& e) {
            return {TReach::FileUnreadable, e.what()};
        }
        const TBridgeAnswer output = Run(AdbPushCommand(FExeFolder, serial, path, file.name));
        if (!IsPushSuccess(output.text))
            return {TReach::Answered, output.text.empty() ? "adb.exe 没有完成复制" : output.text};
    }
    return {};
}

} // namespace

std::unique_ptr<IDeviceBridge> MakeAdbToolBridge(std::string exeFolder, base::TCancelToken cancel,
                                                 TAdbRun run, TAdbWorkerRun workerRun,
                                                 TMakeTempFiles makeTempFiles) {
    return std::make_unique<TAdbToolBridge>(std::move(exeFolder), std::move(cancel), std::move(run),
                                            std::move(workerRun), std::move(makeTempFiles));
}

} // namespace install
