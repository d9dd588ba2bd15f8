#pragma once
// The program's own ADB host (adb::THost) behind the device interface, so the
// window installs with no adb.exe.
//
// Every call blocks its caller (the GUI thread) in the window's nested wait while
// the socket and USB work runs on one worker thread; the window's messages keep
// flowing, and the callbacks below are made on the calling thread between two
// passes over the messages, never from the worker.
#include "adb/Host.h"
#include "base/CancelToken.h"
#include "install/AdbTool.h"
#include "install/DeviceBridge.h"
#include "runner/PumpingWait.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// While the phone shows its "Allow USB debugging?" prompt for the program's key.
inline constexpr std::string_view kAuthPromptText = "请在手机上允许USB调试（勾选“始终允许”）";

// The host's own options (key, ports, times) and how it talks to the window.
struct THostBridgeOptions : adb::THostOptions {
    // Processes the window's pending messages (the tool runner's pump).
    std::function<void()> processMessages;
    // Bytes of the package sent so far and its size; for "正在安装… 42%".
    std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress;
    // Cancelled: the connections of what runs now are closed, so the worker ends
    // at once; the workers' calls too.
    base::TCancelToken cancel;
    // The phone asks its user to trust this PC; the window shows kAuthPromptText.
    std::function<void()> onAuthPrompt;
};

class THostCalls;

class THostBridge final : public install::IDeviceBridge {
  public:
    explicit THostBridge(THostBridgeOptions options);
    ~THostBridge() override;
    THostBridge(const THostBridge&) = delete;
    THostBridge& operator=(const THostBridge&) = delete;

    install::TDeviceListing List() override;
    // Streams the file from disk; the answer is the device's text ("Success",
    // "Failure [...]"), or why the transfer failed or the file cannot be read.
    install::TBridgeAnswer Install(std::string_view serial, std::string_view file,
                                   const adb::TInstallOptions& options) override;
    // adb's sync push, with progress over all the files.
    install::TBridgeAnswer Push(std::string_view serial,
                                const std::vector<adb::TStreamedFile>& files) override;
    // Calls on the phones found by the last List, from a worker thread.
    std::unique_ptr<install::IDeviceBridge> MakeWorkerBridge(TProgress progress) override;

    // How the devices were reached by the last List: "server", "direct" or "".
    std::string Route() const { return FHost.Route(); }

  private:
    // install-create, install-write of each part streamed, install-commit; a part
    // that turns out damaged abandons the session, and the answer says which part
    // and why.
    install::TBridgeAnswer RunInstallParts(std::string_view serial,
                                           const std::vector<adb::TStreamedFile>& parts,
                                           const adb::TInstallOptions& options) override;
    // The command's output; "" when the device cannot be reached.
    std::string RunShell(std::string_view serial, std::string_view command) override;
    install::TBridgeAnswer RunUninstall(std::string_view serial,
                                        std::string_view packageName) override;

    // Work on the host's worker thread, the window's messages flowing meanwhile;
    // one call at a time.
    void OnWorker(const std::function<void()>& work);
    install::TBridgeAnswer OnWorker(const std::function<install::TBridgeAnswer(THostCalls&)>& call);
    void PostProgress(std::uint64_t sent, std::uint64_t total);
    void Deliver();

    THostBridgeOptions FOptions;
    runner::TWorkerWait FWait;
    adb::THost FHost;
    base::TCancelToken::THook FOnCancel; // after FHost, which it closes
    bool FBusy = false;
    // The worker's news for the window, passed on between message passes.
    std::mutex FNewsMutex;
    bool FProgressDue = false, FPromptDue = false;
    std::uint64_t FSent = 0, FTotal = 0;
};

// The device interface for the window: adb\adb.exe beside the program (exeFolder
// ends in a backslash) keeps the old way through Google's adb, run by `run` (the
// window's tool runner) and, for the phones of a run, by workerRun on their
// workers; otherwise the built-in host.
std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         install::TAdbRun run,
                                                         install::TAdbWorkerRun workerRun,
                                                         THostBridgeOptions options);

} // namespace app
