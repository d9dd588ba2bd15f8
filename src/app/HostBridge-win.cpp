#include "app/HostBridge.h"

#include "adb/Services.h"
#include "adb/Sessions.h"
#include "base/PackageName.h"
#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "install/Install.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace app {
namespace {

// The package read from disk in pieces, so memory does not grow with its size.
class TFilePackage final : public base::IStreamReader {
  public:
    explicit TFilePackage(const std::string& path) {
        FFile.Reset(CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        LARGE_INTEGER size{};
        if (!FFile || !GetFileSizeEx(FFile.Get(), &size))
            throw std::runtime_error(win::SystemMessage(GetLastError()));
        FSize = static_cast<std::uint64_t>(size.QuadPart);
    }
    std::uint64_t Size() const override { return FSize; }
    std::size_t Read(std::span<std::uint8_t> data) override {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!ReadFile(FFile.Get(), data.data(), want, &got, nullptr))
            throw std::runtime_error("安装包读取失败：" + win::SystemMessage(GetLastError()));
        return got;
    }

  private:
    win::TFileHandle FFile;
    std::uint64_t FSize = 0;
};

// The phone's shell reads the words again: only plain commands are passed, as
// through adb.exe.
void CheckShellCommand(std::string_view command) {
    if (command.empty())
        throw std::invalid_argument("空的手机命令");
    for (char c : command) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == ':' || c == '_' || c == '-' ||
                           c == ' ';
        if (!plain)
            throw std::invalid_argument("手机命令含有不允许的字符");
    }
}

} // namespace

THostBridge::THostBridge(THostBridgeOptions options)
    : FOptions(std::move(options)), FWait(FOptions.processMessages), FHost(FOptions, [this] {
          {
              std::lock_guard lock(FNewsMutex);
              FPromptDue = true;
          }
          FWait.Notify();
      }) {}

THostBridge::~THostBridge() = default;

void THostBridge::Cancel() {
    FHost.Cancel();
}

void THostBridge::PostProgress(std::uint64_t sent, std::uint64_t total) {
    {
        std::lock_guard lock(FNewsMutex);
        FProgressDue = true;
        FSent = sent;
        FTotal = total;
    }
    FWait.Notify();
}

void THostBridge::Deliver() {
    bool prompt = false, progress = false;
    std::uint64_t sent = 0, total = 0;
    {
        std::lock_guard lock(FNewsMutex);
        std::swap(prompt, FPromptDue);
        std::swap(progress, FProgressDue);
        sent = FSent;
        total = FTotal;
    }
    if (prompt && FOptions.onAuthPrompt)
        FOptions.onAuthPrompt();
    if (progress && FOptions.onProgress)
        FOptions.onProgress(sent, total);
}

void THostBridge::RunOnWorker(const std::function<void()>& work) {
    // A message handler inside the wait may call again; the connection does one
    // thing at a time.
    if (FBusy)
        throw adb::TAdbError("手机连接正忙，请稍候再试");
    FBusy = true;
    const auto notBusy = base::ScopeExit([this] { FBusy = false; });
    FHost.Resume();
    FWait.Run(
        work, [this] { Deliver(); }, [this] { FHost.Cancel(); });
}

std::vector<install::TDevice> THostBridge::List() {
    std::vector<install::TDevice> devices;
    RunOnWorker([&] { devices = FHost.List(); });
    return devices;
}

std::string THostBridge::Install(std::string_view serial, std::string_view file,
                                 const adb::TInstallOptions& options) {
    std::string answer;
    RunOnWorker([&] {
        const std::string name = install::FileNameOf(file);
        std::unique_ptr<TFilePackage> package;
        try {
            package = std::make_unique<TFilePackage>(std::string(file));
        } catch (const std::exception& e) {
            answer = "adb: failed to open " + name + ": " + e.what() + "\n";
            return;
        }
        std::string error;
        adb::IDevice* device = FHost.Find(serial, error);
        if (!device) {
            answer = error;
            return;
        }
        try {
            answer = adb::InstallPackage(
                *device, *package, name, options,
                [this](std::uint64_t sent, std::uint64_t all) { PostProgress(sent, all); });
        } catch (const std::exception& e) {
            FHost.Forget(serial);
            answer = "adb: failed to install " + name + ": " + e.what() + "\n";
        }
    });
    return answer;
}

std::string THostBridge::InstallParts(std::string_view serial,
                                      const std::vector<adb::TStreamedFile>& parts,
                                      const adb::TInstallOptions& options) {
    if (parts.empty())
        throw std::invalid_argument("没有要安装的文件");
    std::string answer;
    RunOnWorker([&] {
        std::string error;
        adb::IDevice* device = FHost.Find(serial, error);
        if (!device) {
            answer = error;
            return;
        }
        try {
            answer = adb::InstallSession(
                *device, parts, options,
                [this](std::uint64_t sent, std::uint64_t all) { PostProgress(sent, all); });
        } catch (const adb::TAdbError& e) {
            FHost.Forget(serial);
            answer = std::string("adb: ") + e.what() + "\n";
        }
    });
    return answer;
}

std::string THostBridge::Push(std::string_view serial,
                              const std::vector<adb::TStreamedFile>& files) {
    return AskDevice(serial, [&](adb::IDevice& device) {
        adb::PushFiles(device, files,
                       [this](std::uint64_t sent, std::uint64_t all) { PostProgress(sent, all); });
        return std::string();
    });
}

// A short request on one device, on the worker: its text, or adb's kind of error
// line when the device is not there or the connection broke (then the device is
// looked for afresh next time).
std::string THostBridge::AskDevice(std::string_view serial,
                                   const std::function<std::string(adb::IDevice&)>& request) {
    std::string answer;
    RunOnWorker([&] {
        std::string error;
        adb::IDevice* device = FHost.Find(serial, error);
        if (!device) {
            answer = error;
            return;
        }
        try {
            answer = request(*device);
        } catch (const std::exception& e) {
            FHost.Forget(serial);
            answer = std::string("adb: error: ") + e.what() + "\n";
        }
    });
    return answer;
}

std::string THostBridge::Shell(std::string_view serial, std::string_view command) {
    CheckShellCommand(command);
    return AskDevice(serial, [&](adb::IDevice& device) { return adb::RunShell(device, command); });
}

std::string THostBridge::Uninstall(std::string_view serial, std::string_view packageName) {
    if (!base::IsValidPackageName(packageName))
        throw std::invalid_argument("包名“" + std::string(packageName) + "”不合规范，无法卸载");
    return AskDevice(serial,
                     [&](adb::IDevice& device) { return adb::Uninstall(device, packageName); });
}

std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         install::TAdbToolBridge::TRun run,
                                                         THostBridgeOptions options) {
    const DWORD attributes = GetFileAttributesW(win::Wide(exeFolder + "adb\\adb.exe").c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::make_unique<install::TAdbToolBridge>(exeFolder, std::move(run));
    return std::make_unique<THostBridge>(std::move(options));
}

} // namespace app
