/*
 * Puts the built-in ADB host behind the install layer's device interface. Each THostBridge call
 * runs on the host's worker through TWorkerWait while the calling thread keeps pumping messages.
 * The worker's progress and the host's prompt signal are left in fields guarded by FNewsMutex, and
 * Deliver passes them to the window's callbacks between message passes. THostCalls wraps each
 * phone operation: it finds the device, runs the request, and turns every failure into a
 * TBridgeAnswer, forgetting the phone so the next call looks for it again. THostWorkerBridge gives
 * a run's workers the same calls on their own threads, without discovery. MakeDeviceBridge chooses
 * adb.exe beside the program when it is there, and this host otherwise.
 */
#include "app/HostBridge.h"

#include "adb/Services.h"
#include "adb/Sessions.h"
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
    // Opening or sizing failures throw with the system's message. Install turns that throw into
    // FileUnreadable.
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
        // ReadFile takes a DWORD count, so one call reads at most 1 GiB. A caller with a larger
        // span gets fewer bytes and reads again.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!ReadFile(FFile.Get(), data.data(), want, &got, nullptr))
            throw std::runtime_error("安装包读取失败：" + win::SystemMessage(GetLastError()));
        return got;
    }

  private:
    win::TFileHandle FFile;
    std::uint64_t FSize = 0;
};

} // namespace

// The host's calls, each on one phone and blocking the thread that makes it. A
// failure of the connection, whatever its kind, is the failure of that call,
// told by what it was (TBridgeAnswer), and the phone is looked for afresh next
// time; a worker of a run (discover false) only uses the phones found already.
class THostCalls {
  public:
    using TAnswer = install::TBridgeAnswer;
    using TReach = install::TReach;

    THostCalls(adb::THost& host, bool discover, install::IDeviceBridge::TProgress progress)
        : FHost(host), FDiscover(discover), FProgress(std::move(progress)) {}

    // The file is opened before any phone is looked for, so an unreadable package is reported with
    // its name and never touches the connection. The package lives until OnDevice returns, because
    // the request captures it by reference.
    TAnswer Install(std::string_view serial, std::string_view file,
                    const adb::TInstallOptions& options) {
        const std::string name = install::FileNameOf(file);
        std::unique_ptr<TFilePackage> package;
        try {
            package = std::make_unique<TFilePackage>(std::string(file));
        } catch (const std::exception& e) {
            return {TReach::FileUnreadable, name + ": " + e.what()};
        }
        return OnDevice(serial, [&](adb::IDevice& device) {
            return adb::InstallPackage(device, *package, name, options, FProgress);
        });
    }

    TAnswer InstallParts(std::string_view serial, const std::vector<adb::TStreamedFile>& parts,
                         const adb::TInstallOptions& options) {
        return OnDevice(serial, [&](adb::IDevice& device) {
            return adb::InstallSession(device, parts, options, FProgress);
        });
    }

    // A push answers with empty text; success shows only in the reach being Answered.
    TAnswer Push(std::string_view serial, const std::vector<adb::TStreamedFile>& files) {
        return OnDevice(serial, [&](adb::IDevice& device) {
            adb::PushFiles(device, files, FProgress);
            return std::string();
        });
    }

    TAnswer Shell(std::string_view serial, std::string_view command) {
        return OnDevice(serial,
                        [&](adb::IDevice& device) { return adb::RunShell(device, command); });
    }

    TAnswer Uninstall(std::string_view serial, std::string_view packageName) {
        return OnDevice(serial,
                        [&](adb::IDevice& device) { return adb::Uninstall(device, packageName); });
    }

  private:
    // FDiscover decides whether a miss may start a new search; on a miss, missing says why. Every
    // exception makes the host forget the serial, so the next call finds the phone afresh.
    // TDeviceGoneError is caught first, so a phone that left is told as PhoneGone rather than
    // Failed.
    TAnswer OnDevice(std::string_view serial,
                     const std::function<std::string(adb::IDevice&)>& request) {
        adb::THost::TNoDevice missing;
        const std::shared_ptr<adb::IDevice> device = FHost.Find(serial, missing, FDiscover);
        if (!device)
            return NotFound(missing);
        try {
            return {TReach::Answered, request(*device)};
        } catch (const adb::TDeviceGoneError& e) {
            FHost.Forget(serial);
            return {TReach::PhoneGone, e.what()};
        } catch (const std::exception& e) {
            FHost.Forget(serial);
            return {TReach::Failed, e.what()};
        }
    }

    // Unreachable counts as a plain failure. NotReady and Unreachable carry the host's detail
    // text, and NotFound falls through to PhoneGone.
    static TAnswer NotFound(const adb::THost::TNoDevice& missing) {
        switch (missing.kind) {
        case adb::THost::TNoDevice::NoDevices:
            return {TReach::NoPhone, {}};
        case adb::THost::TNoDevice::SeveralDevices:
            return {TReach::SeveralPhones, {}};
        case adb::THost::TNoDevice::NotReady:
            return {TReach::NotReady, missing.detail};
        case adb::THost::TNoDevice::Unreachable:
            return {TReach::Failed, missing.detail};
        case adb::THost::TNoDevice::NotFound:
            break;
        }
        return {TReach::PhoneGone, missing.detail};
    }

    adb::THost& FHost;
    bool FDiscover;
    install::IDeviceBridge::TProgress FProgress;
};

namespace {

// One worker's way to the phones of a run: the host's calls on the worker's own
// thread, its progress reported there.
class THostWorkerBridge final : public install::IDeviceBridge {
  public:
    // Discovery is off: these calls only reach phones the host already knows.
    THostWorkerBridge(adb::THost& host, TProgress progress)
        : FHost(host), FCalls(host, false, std::move(progress)) {}
    // The phones were found before the workers started; finding them again would
    // close the connections the other workers use.
    install::TDeviceListing List() override {
        throw std::logic_error("a worker serves the phones found already");
    }
    install::TBridgeAnswer Install(std::string_view serial, std::string_view file,
                                   const adb::TInstallOptions& options) override {
        return FCalls.Install(serial, file, options);
    }
    install::TBridgeAnswer Push(std::string_view serial,
                                const std::vector<adb::TStreamedFile>& files) override {
        return FCalls.Push(serial, files);
    }
    // A worker can hand out further worker bridges on the same host, each reporting progress on
    // its own thread.
    std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) override {
        return std::make_unique<THostWorkerBridge>(FHost, std::move(progress));
    }

  private:
    install::TBridgeAnswer RunInstallParts(std::string_view serial,
                                           const std::vector<adb::TStreamedFile>& parts,
                                           const adb::TInstallOptions& options) override {
        return FCalls.InstallParts(serial, parts, options);
    }
    // What the phone printed; nothing when it was not reached.
    std::string RunShell(std::string_view serial, std::string_view command) override {
        return FCalls.Shell(serial, command).text;
    }
    install::TBridgeAnswer RunUninstall(std::string_view serial,
                                        std::string_view packageName) override {
        return FCalls.Uninstall(serial, packageName);
    }

    adb::THost& FHost;
    THostCalls FCalls;
};

} // namespace

// FWait is built from FOptions.processMessages, so FOptions must be constructed first. The host's
// callback only raises a flag under the mutex and wakes the wait, leaving onAuthPrompt for Deliver
// on the calling thread. FOnCancel is hooked last, so a cancel closes the connections of a host
// that already exists.
THostBridge::THostBridge(THostBridgeOptions options)
    : FOptions(std::move(options)), FWait(FOptions.processMessages),
      FHost(FOptions,
            [this] {
                {
                    std::lock_guard lock(FNewsMutex);
                    FPromptDue = true;
                }
                FWait.Notify();
            }),
      FOnCancel(FOptions.cancel.OnCancel([this] { FHost.Cancel(); })) {}

THostBridge::~THostBridge() = default;

std::unique_ptr<install::IDeviceBridge> THostBridge::MakeWorkerBridge(TProgress progress) {
    return std::make_unique<THostWorkerBridge>(FHost, std::move(progress));
}

// Only the latest figures are kept. If 10% and then 20% arrive before a message pass, the window
// sees 20% once.
void THostBridge::PostProgress(std::uint64_t sent, std::uint64_t total) {
    {
        std::lock_guard lock(FNewsMutex);
        FProgressDue = true;
        FSent = sent;
        FTotal = total;
    }
    FWait.Notify();
}

// The swaps read and clear both flags in one step under the lock. The callbacks then run without
// the lock, so a slow window callback never holds up the worker's next report.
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

// FBusy is only read and set on the calling thread. ScopeExit clears it even when the work throws.
void THostBridge::OnWorker(const std::function<void()>& work) {
    // A message handler inside the wait may call again; the connection does one
    // thing at a time.
    if (FBusy)
        throw adb::TAdbError("手机连接正忙，请稍候再试");
    FBusy = true;
    const auto notBusy = base::ScopeExit([this] { FBusy = false; });
    FHost.Resume();
    // Deliver is the hook run between message passes, and the last hook cancels the host.
    FWait.Run(
        work, [this] { Deliver(); }, [this] { FHost.Cancel(); });
}

install::TBridgeAnswer
THostBridge::OnWorker(const std::function<install::TBridgeAnswer(THostCalls&)>& call) {
    install::TBridgeAnswer answer;
    // A fresh THostCalls is made per call, with discovery on. Its progress goes through
    // PostProgress because the call runs on the worker, not the window's thread.
    THostCalls calls(FHost, true,
                     [this](std::uint64_t sent, std::uint64_t all) { PostProgress(sent, all); });
    // The answer is written on the worker and read here only after the wait has returned.
    OnWorker([&] { answer = call(calls); });
    return answer;
}

install::TDeviceListing THostBridge::List() {
    install::TDeviceListing listing;
    OnWorker([&] { listing.devices = FHost.List(); });
    return listing;
}

install::TBridgeAnswer THostBridge::Install(std::string_view serial, std::string_view file,
                                            const adb::TInstallOptions& options) {
    return OnWorker([&](THostCalls& calls) { return calls.Install(serial, file, options); });
}

install::TBridgeAnswer THostBridge::RunInstallParts(std::string_view serial,
                                                    const std::vector<adb::TStreamedFile>& parts,
                                                    const adb::TInstallOptions& options) {
    return OnWorker([&](THostCalls& calls) { return calls.InstallParts(serial, parts, options); });
}

install::TBridgeAnswer THostBridge::Push(std::string_view serial,
                                         const std::vector<adb::TStreamedFile>& files) {
    return OnWorker([&](THostCalls& calls) { return calls.Push(serial, files); });
}

std::string THostBridge::RunShell(std::string_view serial, std::string_view command) {
    // Only the text is kept, which is empty when the phone was not reached.
    return OnWorker([&](THostCalls& calls) { return calls.Shell(serial, command); }).text;
}

install::TBridgeAnswer THostBridge::RunUninstall(std::string_view serial,
                                                 std::string_view packageName) {
    return OnWorker([&](THostCalls& calls) { return calls.Uninstall(serial, packageName); });
}

std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         install::TAdbRun run,
                                                         install::TAdbWorkerRun workerRun,
                                                         THostBridgeOptions options) {
    // exeFolder must end in a backslash: "C:\App\" becomes "C:\App\adb\adb.exe". A folder of that
    // name does not count as the tool.
    const DWORD attributes = GetFileAttributesW(win::Wide(exeFolder + "adb\\adb.exe").c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return install::MakeAdbToolBridge(exeFolder, options.cancel, std::move(run),
                                          std::move(workerRun));
    return std::make_unique<THostBridge>(std::move(options));
}

} // namespace app
