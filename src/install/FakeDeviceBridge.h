#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/CancelToken.h"
#include "install/DeviceBridge.h"

namespace install {

// A device interface for tests: answers from a script, every call logged in the
// words of adb's command line ("-s SERIAL install -r -t FILE"), so a test sees
// what the program asked for and in which order. Its worker bridges share the
// script and the log (each call under one lock), so several phones may be
// served at once.
class TFakeDeviceBridge final : public IDeviceBridge {
  public:
    std::vector<TDevice> devices;
    std::deque<std::vector<TDevice>> laterDevices; // the lists of the following calls, in turn
    bool notAnswering = false;                     // every list comes too late
    std::deque<TBridgeAnswer> installAnswers{{TReach::Answered, "Success\r\n"}}; // the last repeats
    std::map<std::string, std::string> shellAnswers; // by command; "" when missing
    TBridgeAnswer uninstallAnswer{TReach::Answered, "Success\r\n"};
    TBridgeAnswer pushAnswer; // answered "": every file arrived
    int cancels = 0;
    std::vector<std::string> log;
    // Called by a worker bridge's installs and pushes before they answer, outside
    // the lock: the transfer itself, which a test may hold up or fail (a throw is
    // the host's failure). Without it the whole package counts as sent at once.
    std::function<void(std::string_view serial, const TProgress& progress)> onSend;
    std::recursive_mutex mutex;

    TDeviceListing List() override {
        log.push_back("devices -l");
        TDeviceListing listed{devices, notAnswering};
        if (!laterDevices.empty()) {
            devices = laterDevices.front();
            laterDevices.pop_front();
        }
        return listed;
    }
    TBridgeAnswer Install(std::string_view serial, std::string_view file,
                          const adb::TInstallOptions& options) override {
        log.push_back(Device(serial) + "install" + Words(options) + " " + std::string(file));
        return NextInstallAnswer();
    }
    // Every part is read to its end, as a real bridge sends it.
    TBridgeAnswer RunInstallParts(std::string_view serial,
                                  const std::vector<adb::TStreamedFile>& parts,
                                  const adb::TInstallOptions& options) override {
        std::string line = Device(serial) + "install-multiple" + Words(options);
        for (const adb::TStreamedFile& part : parts) {
            line += " " + part.name;
            ReadAll(part);
        }
        log.push_back(line);
        return NextInstallAnswer();
    }
    TBridgeAnswer Push(std::string_view serial,
                       const std::vector<adb::TStreamedFile>& files) override {
        for (const adb::TStreamedFile& file : files) {
            log.push_back(Device(serial) + "push " + file.name);
            ReadAll(file);
        }
        return pushAnswer;
    }
    std::string RunShell(std::string_view serial, std::string_view command) override {
        log.push_back(Device(serial) + "shell " + std::string(command));
        const auto it = shellAnswers.find(std::string(command));
        return it == shellAnswers.end() ? std::string() : it->second;
    }
    TBridgeAnswer RunUninstall(std::string_view serial, std::string_view packageName) override {
        log.push_back(Device(serial) + "uninstall " + std::string(packageName));
        return uninstallAnswer;
    }

    // Counts the cancels of the token the bridge is told to watch, as a real
    // bridge would close its connection.
    void Watch(const base::TCancelToken& cancel) {
        FWatch = cancel.OnCancel([this] {
            std::lock_guard lock(mutex);
            ++cancels;
        });
    }

    std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) override {
        return std::make_unique<TWorker>(*this, std::move(progress));
    }

  private:
    class TWorker final : public IDeviceBridge {
      public:
        TWorker(TFakeDeviceBridge& owner, TProgress progress)
            : FOwner(owner), FProgress(std::move(progress)) {}
        TDeviceListing List() override {
            return Locked([&] { return FOwner.List(); });
        }
        TBridgeAnswer Install(std::string_view serial, std::string_view file,
                              const adb::TInstallOptions& options) override {
            Send(serial);
            return Locked([&] { return FOwner.Install(serial, file, options); });
        }
        TBridgeAnswer RunInstallParts(std::string_view serial,
                                      const std::vector<adb::TStreamedFile>& parts,
                                      const adb::TInstallOptions& options) override {
            Send(serial);
            return Locked([&] { return FOwner.InstallParts(serial, parts, options); });
        }
        TBridgeAnswer Push(std::string_view serial,
                           const std::vector<adb::TStreamedFile>& files) override {
            Send(serial);
            return Locked([&] { return FOwner.Push(serial, files); });
        }
        std::string RunShell(std::string_view serial, std::string_view command) override {
            return Locked([&] { return FOwner.Shell(serial, command); });
        }
        TBridgeAnswer RunUninstall(std::string_view serial, std::string_view packageName) override {
            return Locked([&] { return FOwner.Uninstall(serial, packageName); });
        }
        std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) override {
            return FOwner.MakeWorkerBridge(std::move(progress));
        }

      private:
        template <class F> std::invoke_result_t<F> Locked(F f) {
            std::lock_guard lock(FOwner.mutex);
            return f();
        }
        void Send(std::string_view serial) {
            if (FOwner.onSend)
                FOwner.onSend(serial, FProgress);
            else if (FProgress)
                FProgress(1, 1);
        }
        TFakeDeviceBridge& FOwner;
        TProgress FProgress;
    };

    base::TCancelToken::THook FWatch;

    TBridgeAnswer NextInstallAnswer() {
        TBridgeAnswer answer = installAnswers.front();
        if (installAnswers.size() > 1)
            installAnswers.pop_front();
        return answer;
    }
    static std::string Words(const adb::TInstallOptions& options) {
        std::string words;
        for (const std::string& word : adb::InstallOptionWords(options))
            words += " " + word;
        return words;
    }
    static void ReadAll(const adb::TStreamedFile& file) {
        const std::unique_ptr<base::IStreamReader> reader = file.open();
        std::vector<std::uint8_t> chunk(4096);
        while (reader->Read(chunk) > 0) {
        }
    }
    static std::string Device(std::string_view serial) {
        return serial.empty() ? std::string() : "-s " + std::string(serial) + " ";
    }
};

} // namespace install
