#pragma once
// The program's own ADB host behind the device interface, so the window installs
// with no adb.exe: through an adb server already running on 127.0.0.1, else
// directly to phones on USB and to PC emulators on 127.0.0.1.
//
// Every call blocks its caller (the GUI thread) in the window's nested wait while
// the socket and USB work runs on one worker thread; the window's messages keep
// flowing, and the callbacks below are made on the calling thread between two
// passes over the messages, never from the worker.
#include "adb/Connection.h"
#include "apk/MemberStream.h"
#include "install/AdbTool.h"
#include "install/DeviceBridge.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A phone on USB whose debugging interface another program holds (the adb server
// of another tool): listed with this state and a serial "usb:<n>".
inline constexpr std::string_view kBusyState = "busy";
inline constexpr std::string_view kBusyText =
    "手机正被其他程序占用，请关闭电脑上其他手机助手类程序后重新插拔手机";
// While the phone shows its "Allow USB debugging?" prompt for the program's key.
inline constexpr std::string_view kAuthPromptText = "请在手机上允许USB调试（勾选“始终允许”）";

// A file sent to the phone from where it lies (a part inside a split package's
// archive), read front to back when it is its turn, on the worker thread.
struct TStreamedFile {
    std::string name;       // the session's name ("base.apk"), or the path on the phone
    std::uint64_t size = 0; // what `open` delivers
    std::function<std::unique_ptr<apk::IPartReader>()> open;
};

struct THostBridgeOptions {
    // Processes the window's pending messages (the tool runner's pump).
    std::function<void()> processMessages;
    // Bytes of the package sent so far and its size; for "正在安装… 42%".
    std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress;
    // The phone asks its user to trust this PC; the window shows kAuthPromptText.
    std::function<void()> onAuthPrompt;

    // Where the key is kept and the name written after it; empty: Google's adb's own
    // folder (%USERPROFILE%\.android) and "user@host".
    std::string keyFolder;
    std::string userAtHost;
    // The adb server's port; 0: ANDROID_ADB_SERVER_PORT, else 5037.
    std::uint16_t serverPort = 0;
    // Loopback ports where emulators are looked for; empty: adb's range and the
    // well-known emulator ports.
    std::vector<std::uint16_t> emulatorPorts;
    bool useUsb = true;

    // How long "is an adb server there?" may take; the concurrent emulator port
    // scan; a port that accepted but has not spoken ADB within `probe` is dropped
    // (all such ports are probed at once: the search stays under a second however
    // many other programs listen in the emulator range).
    adb::TDuration serverProbe = std::chrono::milliseconds(300);
    adb::TDuration portScan = std::chrono::milliseconds(300);
    adb::TDuration probe = std::chrono::milliseconds(800);
    adb::TTimeouts timeouts; // connection 10 s, the phone's prompt 60 s, silence 30 s
};

class THostBridge final : public install::IDeviceBridge {
  public:
    explicit THostBridge(THostBridgeOptions options);
    ~THostBridge() override;
    THostBridge(const THostBridge&) = delete;
    THostBridge& operator=(const THostBridge&) = delete;

    // As `adb devices -l`: serial, state (device, unauthorized, offline, busy...),
    // product/model/device. Finds the way anew each time (server, else USB and
    // emulators); a phone that does not know our key is offered it and given the
    // prompt's time, then listed "unauthorized".
    std::vector<install::TDevice> List() override;
    // Streams the file from disk; the answer is the device's text ("Success",
    // "Failure [...]"), or "adb: failed to install <file>: <why>" when the
    // transfer failed or the file cannot be read.
    std::string Install(std::string_view serial, std::string_view file,
                        const install::TInstallOptions& options) override;
    // The command's output; "error: <why>" when the device cannot be reached.
    std::string Shell(std::string_view serial, std::string_view command) override;
    std::string Uninstall(std::string_view serial, std::string_view packageName) override;

    // A split package as one session: install-create -S <total>, install-write of each
    // file streamed, install-commit; install-abandon after a failed step. The answer
    // is the commit's text, or the failed step's.
    std::string InstallSession(std::string_view serial, const std::vector<std::string>& files,
                               const install::TInstallOptions& options);
    // The same with each part streamed from where it lies (nothing unpacked to
    // disk); a part that turns out damaged abandons the session, and the answer
    // says which part and why.
    std::string InstallSession(std::string_view serial, const std::vector<TStreamedFile>& parts,
                               const install::TInstallOptions& options);
    // Copies each file to its path on the phone (adb's sync push), with progress over
    // all of them. The answer is empty when every file arrived, else adb's kind of
    // error line.
    std::string Push(std::string_view serial, const std::vector<TStreamedFile>& files);

    // Ends what runs now (the window is closing): its connections are closed, so
    // the worker ends at once and the call returns a failure text. Callable from
    // inside the nested wait, i.e. from a message handler.
    void Cancel();

    // How the devices were reached by the last List: "server", "direct" or "".
    std::string Route() const;

    struct TShared; // what the worker and the caller share (HostBridge-win.cpp)

  private:
    void RunOnWorker(const std::function<void()>& work);
    std::string AskDevice(std::string_view serial,
                          const std::function<std::string(adb::IDevice&)>& request);
    void Discover();
    // The CNXN/AUTH exchange with a device found directly: its list entry (none for a
    // loopback port that does not speak ADB) and, when it answered, its connection.
    // Safe to run for several devices at once.
    struct THandshake {
        std::optional<install::TDevice> device;
        std::unique_ptr<adb::TConnection> connection;
    };
    THandshake Handshake(const std::string& serial, adb::TTransportPtr transport, bool usb) const;
    void Add(THandshake handshake);
    adb::TConnectOptions ConnectOptions(bool usb) const;
    adb::TTransportPtr Watch(adb::TTransportPtr transport) const;
    void ThrowIfCancelled() const;
    void Forget(std::string_view serial);
    adb::IDevice* Find(std::string_view serial, std::string& error);
    std::string InstallOn(std::string_view serial, const std::vector<std::string>& files,
                          const install::TInstallOptions& options, bool session);
    std::string SessionOn(std::string_view serial, const std::vector<TStreamedFile>& parts,
                          const install::TInstallOptions& options);

    THostBridgeOptions FOptions;
    std::shared_ptr<TShared> FShared;
    adb::TAuthKeys FKeys;
    bool FKeyLoaded = false;
    bool FBusy = false;
    std::uint16_t FServer = 0; // the server's port when devices are reached through it
    std::vector<install::TDevice> FDevices;
    std::map<std::string, std::unique_ptr<adb::TConnection>, std::less<>> FDirect;
    std::unique_ptr<adb::IDevice> FServerDevice;
    std::string FServerSerial;
};

// The device interface for the window: adb\adb.exe beside the program (exeFolder
// ends in a backslash) keeps the old way through Google's adb, run by `run` (the
// window's tool runner); otherwise the built-in host.
std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         install::TAdbToolBridge::TRun run,
                                                         THostBridgeOptions options);

// Cancel() when the bridge is the built-in host; nothing for adb.exe (its runs end
// with the process).
void CancelDeviceBridge(install::IDeviceBridge& bridge);

} // namespace app
