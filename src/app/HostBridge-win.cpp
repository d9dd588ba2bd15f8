#include "app/HostBridge.h"

#include "adb/AdbKeyStore.h"
#include "adb/DeviceList.h"
#include "adb/Emulators.h"
#include "adb/LoopbackScan.h"
#include "adb/Services.h"
#include "adb/SmartSocket.h"
#include "adb/Sync.h"
#include "adb/UsbTransport.h"
#include "base/PackageName.h"
#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "install/DeviceList.h"
#include "install/Install.h"
#include "install/SplitInstall.h"
#include "runner/PumpingWait.h"

#include <windows.h>
// winsvc.h names OpenServiceW so; here it is the device's service.
#undef OpenService

#include <algorithm>
#include <ctime>
#include <exception>
#include <set>
#include <thread>

namespace app {

// The worker and the caller share this: the transports open now (so that Cancel
// can close them from the caller's thread, which wakes a blocked socket or USB
// call), and the news the caller passes on to the window between message passes.
struct THostBridge::TShared {
    std::mutex mutex;
    std::set<adb::ITransport*> live;
    bool cancelled = false;
    bool progressDue = false;
    std::uint64_t sent = 0, total = 0;
    bool promptDue = false;
    win::THandle update{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    void PostProgress(std::uint64_t bytesSent, std::uint64_t bytesTotal) {
        {
            std::lock_guard lock(mutex);
            progressDue = true;
            sent = bytesSent;
            total = bytesTotal;
        }
        SetEvent(update.Get());
    }
    void PostPrompt() {
        {
            std::lock_guard lock(mutex);
            promptDue = true;
        }
        SetEvent(update.Get());
    }
};

namespace {

using TShared = THostBridge::TShared;

// A transport that Cancel can reach: it is listed in the shared set while it lives.
class TWatchedTransport final : public adb::ITransport {
  public:
    TWatchedTransport(adb::TTransportPtr inner, std::shared_ptr<TShared> shared)
        : FInner(std::move(inner)), FShared(std::move(shared)) {
        std::lock_guard lock(FShared->mutex);
        FShared->live.insert(this);
        if (FShared->cancelled)
            FInner->Close();
    }
    ~TWatchedTransport() override {
        std::lock_guard lock(FShared->mutex);
        FShared->live.erase(this);
    }
    void Write(std::span<const std::uint8_t> data, adb::TDuration timeout) override {
        FInner->Write(data, timeout);
    }
    std::size_t ReadSome(std::span<std::uint8_t> data, adb::TDuration timeout) override {
        return FInner->ReadSome(data, timeout);
    }
    void WritePacket(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                     adb::TDuration timeout) override {
        FInner->WritePacket(header, payload, timeout);
    }
    void Close() override { FInner->Close(); }
    std::string Describe() const override { return FInner->Describe(); }

  private:
    adb::TTransportPtr FInner;
    std::shared_ptr<TShared> FShared;
};

// The package read from disk in pieces, so memory does not grow with its size.
class TFilePackage final : public adb::IPackageReader {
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

// A file opened beforehand, handed over as a part.
class TOpenedFile final : public apk::IPartReader {
  public:
    explicit TOpenedFile(std::unique_ptr<TFilePackage> file) : FFile(std::move(file)) {}
    std::uint64_t Size() const override { return FFile->Size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        return FFile->Read(std::span(buffer, capacity));
    }

  private:
    std::unique_ptr<TFilePackage> FFile;
};

install::TDevice Listed(const std::string& serial, std::string_view state) {
    install::TDevice device;
    device.serial = serial;
    device.state = std::string(state);
    return device;
}

install::TDevice ToDevice(const adb::TDeviceInfo& info) {
    install::TDevice device;
    device.serial = info.serial;
    device.state = info.state;
    device.product = info.product;
    device.model = info.model;
    device.device = info.device;
    device.transportId = info.transportId;
    return device;
}

adb::TInstallOptions ToAdb(const install::TInstallOptions& options) {
    adb::TInstallOptions out;
    out.replace = options.reinstall;
    out.allowTest = options.testOnly;
    out.bypassLowTargetSdk = options.bypassLowTargetSdk;
    return out;
}

std::uint16_t ServerPort(std::uint16_t configured) {
    if (configured != 0)
        return configured;
    wchar_t value[16];
    const DWORD length = GetEnvironmentVariableW(L"ANDROID_ADB_SERVER_PORT", value,
                                                 static_cast<DWORD>(std::size(value)));
    if (length == 0 || length >= std::size(value))
        return adb::ServerPortFromEnvironment(nullptr);
    return adb::ServerPortFromEnvironment(win::Narrow(value).c_str());
}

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
    : FOptions(std::move(options)), FShared(std::make_shared<TShared>()) {}

THostBridge::~THostBridge() = default;

void THostBridge::Cancel() {
    std::lock_guard lock(FShared->mutex);
    FShared->cancelled = true;
    for (adb::ITransport* transport : FShared->live)
        transport->Close();
}

std::string THostBridge::Route() const {
    if (FServer != 0)
        return "server";
    return FDirect.empty() && FDevices.empty() ? "" : "direct";
}

void THostBridge::RunOnWorker(const std::function<void()>& work) {
    // A message handler inside the wait may call again; the connection does one
    // thing at a time.
    if (FBusy)
        throw adb::TAdbError("手机连接正忙，请稍候再试");
    FBusy = true;
    const auto notBusy = base::ScopeExit([this] { FBusy = false; });
    {
        std::lock_guard lock(FShared->mutex);
        FShared->cancelled = false;
    }
    win::THandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done || !FShared->update)
        throw adb::TAdbError("cannot start the phone connection's worker");

    const auto deliver = [this] {
        bool prompt = false, progress = false;
        std::uint64_t sent = 0, total = 0;
        {
            std::lock_guard lock(FShared->mutex);
            std::swap(prompt, FShared->promptDue);
            std::swap(progress, FShared->progressDue);
            sent = FShared->sent;
            total = FShared->total;
        }
        if (prompt && FOptions.onAuthPrompt)
            FOptions.onAuthPrompt();
        if (progress && FOptions.onProgress)
            FOptions.onProgress(sent, total);
    };

    std::exception_ptr error;
    HANDLE doneEvent = done.Get();
    std::thread worker([&work, &error, doneEvent] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        SetEvent(doneEvent);
    });
    try {
        runner::TPumpingWait wait(FOptions.processMessages);
        void* const handles[2] = {doneEvent, FShared->update.Get()};
        for (;;) {
            const int woke = wait.Wait(handles);
            deliver();
            if (woke == 0)
                break;
            if (woke == runner::TPumpingWait::kFailed) {
                WaitForSingleObject(doneEvent, INFINITE);
                break;
            }
        }
    } catch (...) {
        // A message handler failed: the worker is ended before its state goes.
        Cancel();
        worker.join();
        throw;
    }
    worker.join();
    deliver();
    if (error)
        std::rethrow_exception(error);
}

adb::TTransportPtr THostBridge::Watch(adb::TTransportPtr transport) const {
    return std::make_unique<TWatchedTransport>(std::move(transport), FShared);
}

void THostBridge::ThrowIfCancelled() const {
    std::lock_guard lock(FShared->mutex);
    if (FShared->cancelled)
        throw adb::TClosedError("已取消");
}

adb::TConnectOptions THostBridge::ConnectOptions(bool usb) const {
    adb::TConnectOptions options;
    options.timeouts = FOptions.timeouts;
    // A loopback port that accepted but does not speak ADB is not waited for long;
    // a phone on USB gets the full connection time.
    if (!usb)
        options.timeouts.connect = std::min(options.timeouts.connect, FOptions.probe);
    options.keys = FKeys;
    options.onAuthPrompt = [shared = FShared] { shared->PostPrompt(); };
    options.offerPublicKey = true;
    return options;
}

THostBridge::THandshake THostBridge::Handshake(const std::string& serial,
                                               adb::TTransportPtr transport, bool usb) const {
    THandshake result;
    try {
        result.connection =
            std::make_unique<adb::TConnection>(std::move(transport), ConnectOptions(usb));
        result.device = ToDevice(adb::DeviceInfoFromBanner(serial, result.connection->Banner()));
    } catch (const adb::TUnauthorizedError&) {
        result.device = Listed(serial, "unauthorized");
    } catch (const adb::TAdbError&) {
        // A phone that does not answer is listed as adb lists it; a loopback port
        // that does not speak ADB is something else and left out.
        if (usb)
            result.device = Listed(serial, "offline");
    }
    return result;
}

void THostBridge::Add(THandshake handshake) {
    if (!handshake.device)
        return;
    if (handshake.connection)
        FDirect[handshake.device->serial] = std::move(handshake.connection);
    FDevices.push_back(std::move(*handshake.device));
}

void THostBridge::Discover() {
    FDirect.clear();
    FServerDevice.reset();
    FServerSerial.clear();
    FDevices.clear();
    FServer = 0;

    // An adb server holds the phones on USB: when one answers, everything goes
    // through it. Nothing listening costs a refused connect, at most serverProbe.
    const std::uint16_t port = ServerPort(FOptions.serverPort);
    try {
        Watch(adb::ConnectLoopback(port, FOptions.serverProbe)).reset();
        adb::TSmartSocketClient probe(port, FOptions.probe,
                                      [this](std::uint16_t p, adb::TDuration t) {
                                          return Watch(adb::ConnectLoopback(p, t));
                                      });
        probe.Version();
        const std::string text = probe.DevicesText();
        FDevices = install::ParseDeviceList(text);
        FServer = port;
        return;
    } catch (const adb::TAdbError&) {
        ThrowIfCancelled();
        FDevices.clear();
    }

    if (!FKeyLoaded) {
        FKeyLoaded = true;
        try {
            const std::string folder =
                FOptions.keyFolder.empty() ? adb::AdbKeyFolder() : FOptions.keyFolder;
            FKeys = {adb::LoadOrCreateAdbKey(
                folder, FOptions.userAtHost.empty() ? adb::AdbUserAtHost() : FOptions.userAtHost)};
        } catch (const std::exception&) {
            // Without a key a phone that asks for one is listed "unauthorized".
        }
    }

    if (FOptions.useUsb) {
        int index = 0;
        for (const adb::TUsbInterfacePath& path : adb::ListAdbUsbInterfaces()) {
            std::string serial = "usb:" + std::to_string(++index);
            try {
                adb::TOpenUsb usb = adb::OpenAdbUsb(path);
                if (!usb.serial.empty())
                    serial = usb.serial;
                Add(Handshake(serial, Watch(std::move(usb.transport)), true));
                ThrowIfCancelled();
            } catch (const adb::TDeviceBusyError&) {
                FDevices.push_back(Listed(serial, kBusyState));
            } catch (const adb::TAdbError&) {
                ThrowIfCancelled(); // not an interface the host can use
            }
        }
    }

    const std::vector<std::uint16_t> ports =
        FOptions.emulatorPorts.empty() ? adb::EmulatorPorts() : FOptions.emulatorPorts;
    // Every port at once; only those that accepted are asked to speak ADB, all at
    // once too, so that ports held by other programs cost one probe time in all.
    std::vector<adb::TOpenPort> open = adb::ScanLoopback(ports, FOptions.portScan);
    std::vector<THandshake> handshakes(open.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < open.size(); ++i)
            threads.emplace_back([this, &open, &handshakes, i] {
                handshakes[i] = Handshake(adb::EmulatorSerial(open[i].port),
                                          Watch(std::move(open[i].transport)), false);
            });
    }
    ThrowIfCancelled();
    for (THandshake& handshake : handshakes)
        Add(std::move(handshake));
}

std::vector<install::TDevice> THostBridge::List() {
    std::vector<install::TDevice> devices;
    RunOnWorker([&] {
        try {
            Discover();
        } catch (const adb::TAdbError&) {
            // Cancelled: what was found so far is not trusted.
            FDevices.clear();
            FDirect.clear();
        }
        devices = FDevices;
    });
    return devices;
}

void THostBridge::Forget(std::string_view serial) {
    if (FServer != 0) {
        FServerDevice.reset();
        FServerSerial.clear();
        return;
    }
    const auto it = FDirect.find(serial);
    if (it != FDirect.end())
        FDirect.erase(it);
    else if (serial.empty())
        FDirect.clear();
}

// The device for serial ("" = the only one); null with adb's own error text.
adb::IDevice* THostBridge::Find(std::string_view serial, std::string& error) {
    const bool known = FServer != 0 || (serial.empty() ? FDirect.size() == 1
                                                       : FDirect.find(serial) != FDirect.end());
    if (!known)
        Discover();
    std::string name(serial);
    if (name.empty()) {
        std::vector<std::string> ready;
        for (const install::TDevice& device : FDevices)
            if (device.state == "device")
                ready.push_back(device.serial);
        if (ready.empty()) {
            error = "adb: error: no devices/emulators found\n";
            return nullptr;
        }
        if (FDevices.size() > 1) {
            error = "adb: error: more than one device/emulator\n";
            return nullptr;
        }
        name = ready.front();
    }
    if (FServer != 0) {
        if (!FServerDevice || FServerSerial != name) {
            adb::TSmartSocketClient client(FServer, FOptions.timeouts.stream,
                                           [this](std::uint16_t p, adb::TDuration t) {
                                               return Watch(adb::ConnectLoopback(p, t));
                                           });
            try {
                FServerDevice = std::make_unique<adb::TServerDevice>(client, name);
                FServerSerial = name;
            } catch (const adb::TAdbError& e) {
                FServerDevice.reset();
                error = std::string("adb: error: ") + e.what() + "\n";
                return nullptr;
            }
        }
        return FServerDevice.get();
    }
    const auto it = FDirect.find(name);
    if (it != FDirect.end())
        return it->second.get();
    for (const install::TDevice& device : FDevices)
        if (device.serial == name) {
            error = "adb: error: device " + device.state + "\n";
            return nullptr;
        }
    error = "adb: error: device '" + name + "' not found\n";
    return nullptr;
}

std::string THostBridge::InstallOn(std::string_view serial, const std::vector<std::string>& files,
                                   const install::TInstallOptions& options, bool session) {
    std::vector<std::unique_ptr<TFilePackage>> packages;
    std::uint64_t total = 0;
    for (const std::string& file : files) {
        try {
            packages.push_back(std::make_unique<TFilePackage>(file));
        } catch (const std::exception& e) {
            return "adb: failed to open " + install::FileNameOf(file) + ": " + e.what() + "\n";
        }
        total += packages.back()->Size();
    }
    std::string error;
    adb::IDevice* device = Find(serial, error);
    if (!device)
        return error;
    const auto shared = FShared;
    const std::string name = install::FileNameOf(files.front());
    if (!session) {
        try {
            return adb::InstallPackage(*device, *packages.front(), name, ToAdb(options),
                                       [shared](std::uint64_t sent, std::uint64_t all) {
                                           shared->PostProgress(sent, all);
                                       });
        } catch (const std::exception& e) {
            Forget(serial);
            return "adb: failed to install " + name + ": " + e.what() + "\n";
        }
    }

    // The files were opened above: each part hands over its own reader.
    std::vector<TStreamedFile> parts;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        TStreamedFile part;
        part.name = std::to_string(i) + ".apk";
        part.size = packages[i]->Size();
        part.open = [&packages, i]() -> std::unique_ptr<apk::IPartReader> {
            return std::make_unique<TOpenedFile>(std::move(packages[i]));
        };
        parts.push_back(std::move(part));
    }
    return SessionOn(serial, parts, options);
}

std::string THostBridge::SessionOn(std::string_view serial, const std::vector<TStreamedFile>& parts,
                                   const install::TInstallOptions& options) {
    std::uint64_t total = 0;
    for (const TStreamedFile& part : parts)
        total += part.size;
    std::string error;
    adb::IDevice* device = Find(serial, error);
    if (!device)
        return error;
    const auto shared = FShared;
    const adb::TFeatures& features = device->Features();
    const install::TPackageService how =
        install::PackageServiceFor(std::vector<std::string>(features.begin(), features.end()));
    std::optional<int> sessionId;
    std::string name = parts.front().name;
    const auto abandon = [&] {
        try {
            device->OpenService(install::SessionAbandonService(how, *sessionId))->ReadAll();
        } catch (const std::exception&) {
            // The connection is gone; the phone drops the session by itself.
        }
    };
    try {
        std::string answer = device
                                 ->OpenService(install::SessionCreateService(
                                     how, install::InstallOptionWords(options), total))
                                 ->ReadAll();
        sessionId = install::ParseSessionCreated(answer);
        if (!sessionId)
            return answer;
        std::uint64_t sent = 0;
        std::vector<std::uint8_t> chunk(device->WriteSize());
        for (const TStreamedFile& part : parts) {
            name = part.name;
            // Opened before the phone is told of it: a part that cannot be read
            // costs the phone nothing but the abandoned session.
            std::unique_ptr<apk::IPartReader> reader = part.open();
            auto stream = device->OpenService(
                install::SessionWriteService(how, part.size, *sessionId, part.name));
            for (std::uint64_t left = part.size; left > 0;) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
                const std::size_t got = reader->Read(chunk.data(), want);
                if (got == 0)
                    throw std::runtime_error("安装包在读取时变短了");
                stream->Write(std::span(chunk.data(), got));
                left -= got;
                sent += got;
                shared->PostProgress(sent, total);
            }
            answer = stream->ReadAll();
            if (!install::IsSessionSuccess(answer)) {
                abandon();
                return answer;
            }
        }
        return device->OpenService(install::SessionCommitService(how, *sessionId))->ReadAll();
    } catch (const adb::TAdbError& e) {
        if (sessionId)
            abandon();
        Forget(serial);
        return "adb: failed to install " + name + ": " + e.what() + "\n";
    } catch (const std::exception& e) {
        // The part itself could not be read: the connection is fine.
        if (sessionId)
            abandon();
        return "adb: failed to install " + name + ": " + e.what() + "\n";
    }
}

std::string THostBridge::Install(std::string_view serial, std::string_view file,
                                 const install::TInstallOptions& options) {
    std::string answer;
    RunOnWorker([&] { answer = InstallOn(serial, {std::string(file)}, options, false); });
    return answer;
}

std::string THostBridge::InstallSession(std::string_view serial,
                                        const std::vector<std::string>& files,
                                        const install::TInstallOptions& options) {
    if (files.empty())
        throw std::invalid_argument("没有要安装的文件");
    std::string answer;
    RunOnWorker([&] { answer = InstallOn(serial, files, options, true); });
    return answer;
}

std::string THostBridge::InstallSession(std::string_view serial,
                                        const std::vector<TStreamedFile>& parts,
                                        const install::TInstallOptions& options) {
    if (parts.empty())
        throw std::invalid_argument("没有要安装的文件");
    std::string answer;
    RunOnWorker([&] { answer = SessionOn(serial, parts, options); });
    return answer;
}

std::string THostBridge::Push(std::string_view serial, const std::vector<TStreamedFile>& files) {
    std::uint64_t total = 0;
    for (const TStreamedFile& file : files)
        total += file.size;
    const auto shared = FShared;
    return AskDevice(serial, [&](adb::IDevice& device) {
        std::string name;
        try {
            auto stream = device.OpenService("sync:");
            adb::TSyncClient sync(*stream);
            std::uint64_t done = 0;
            for (const TStreamedFile& file : files) {
                name = file.name;
                std::unique_ptr<apk::IPartReader> reader = file.open();
                // adbd makes the missing folders of the path; 0644, as adb push gives
                // a file that is not executable.
                sync.Send(
                    file.name, 0100644, file.size,
                    [&](std::span<std::uint8_t> data) {
                        const std::size_t got = reader->Read(data.data(), data.size());
                        if (got == 0)
                            throw std::runtime_error("数据文件在读取时变短了");
                        return got;
                    },
                    static_cast<std::uint32_t>(std::time(nullptr)),
                    [&](std::uint64_t sent) { shared->PostProgress(done + sent, total); });
                done += file.size;
            }
            sync.Quit();
        } catch (const std::exception& e) {
            // As adb push says it, with the file that did not arrive.
            throw std::runtime_error("failed to copy to '" + name + "': " + e.what());
        }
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
        adb::IDevice* device = Find(serial, error);
        if (!device) {
            answer = error;
            return;
        }
        try {
            answer = request(*device);
        } catch (const std::exception& e) {
            Forget(serial);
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

void CancelDeviceBridge(install::IDeviceBridge& bridge) {
    if (auto* host = dynamic_cast<THostBridge*>(&bridge))
        host->Cancel();
}

} // namespace app
