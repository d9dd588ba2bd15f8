// "安装全部" of one package onto N phones at once ("全部手机") through the built-in
// host, against the same onto one phone, for N = 1, 2, 4, 8, 16: each phone is a
// device double on a loopback port that checks a package for --verify-ms before it
// answers, as a phone copies and verifies it. Also the memory the run takes per
// added phone (the largest private bytes seen during the run, over the process's
// before it). Run under Wine:
//   wine phones_bench.exe [VERIFY_MS] [PACKAGE_MB]
#include "DeviceDoubles.h"
#include "QuietMeans.h"
#include "app/HostBridge.h"
#include "app/InstallFlow.h"
#include "app/TransferGate.h"
#include "runner/PumpingWait.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

std::uint64_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    // The process's private commit: PrivateUsage, where the system fills it in.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The window as the flow sees it, with nothing on screen; "全部手机" in the picker.
class TQuietView final : public app::IInstallView {
  public:
    explicit TQuietView(std::vector<std::uint16_t> ports) : FPorts(std::move(ports)) {}
    void ShowStatus(app::TStatusKind) override {}
    void ShowStatusText(std::string_view text, app::TStatusColor, app::TDriverHint) override {
        last = std::string(text);
        Sample();
    }
    void ShowDetails(std::string) override {}
    void ShowRemedyLink(std::string_view) override {}
    void HideOutcomeLinks() override {}
    void ShowRunProgress(int) override {}
    void SetInstalling(bool) override {}
    std::optional<std::size_t> ChoosePhone(const std::vector<std::string>& labels,
                                           std::size_t) override {
        return labels.size() - 1;
    }
    bool Confirm(const std::string&) override { return false; }
    bool CloseAfterInstall() override { return false; }
    void StartCountdown() override {}
    std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const base::TCancelToken& cancel) {
        app::THostBridgeOptions options;
        options.cancel = cancel;
        options.serverPort = doubles::FreePort();
        options.emulatorPorts = FPorts;
        options.useUsb = false;
        options.processMessages = Pump;
        return std::make_unique<app::THostBridge>(std::move(options));
    }
    bool WaitPumping(int ms) {
        Sleep(static_cast<DWORD>(ms));
        return true;
    }
    void ShowItemState(std::size_t, const std::string&) override { Sample(); }
    void KeepItemOutcome(std::size_t, const app::TOutcomeView&) override {}
    void RunBeside(const std::function<void(const app::TInstallMeans::TNotify& notify)>& work,
                   const std::function<void()>& deliver, const std::function<void()>& abort) {
        runner::TWorkerWait wait(Pump);
        wait.Run([&] { work([&wait] { wait.Notify(); }); }, deliver, abort);
    }
    void Sample() { most = std::max(most, PrivateBytes()); }
    std::string last;
    std::uint64_t most = 0;

  private:
    std::vector<std::uint16_t> FPorts;
};

} // namespace

int main(int argc, char** argv) {
    const int verifyMs = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 8;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "pomelux-phones-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    app::TInstallPackage package;
    {
        std::string bytes(static_cast<std::size_t>(megabytes) << 20, '\0');
        std::mt19937 random(7);
        for (char& c : bytes)
            c = static_cast<char>(random());
        package.apkFile = folder + "\\app.apk";
        package.packageName = "com.bench.phones";
        package.displayName = "app";
        if (!doubles::detail::WriteFileBytes(package.apkFile, bytes))
            return 1;
    }
    std::vector<std::unique_ptr<doubles::TDouble>> phones;
    for (int i = 0; i < 16; ++i) {
        phones.push_back(std::make_unique<doubles::TDouble>(folder, "--lifetime 900 --verify-ms " +
                                                                        std::to_string(verifyMs)));
        if (phones.back()->Port() == 0)
            return 1;
    }
    std::printf("package %d MB, each phone checks it for %d ms; %zu transfers at once\n", megabytes,
                verifyMs, app::kTransfersAtOnce);
    double one = 0;
    std::uint64_t oneMemory = 0;
    for (const std::size_t n : {1u, 2u, 4u, 8u, 16u}) {
        std::vector<std::uint16_t> ports;
        for (std::size_t i = 0; i < n; ++i)
            ports.push_back(phones[i]->Port());
        TQuietView view(ports);
        // The first search makes the host's key and wakes the doubles: not timed.
        view.MakeDeviceBridge({})->List();
        app::TToolRunState toolRuns([] {});
        app::TInstallFlow flow(view, toolRuns, QuietMeans(view));
        const std::uint64_t before = PrivateBytes();
        view.most = before;
        const auto start = std::chrono::steady_clock::now();
        flow.InstallAll({package});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t memory = view.most - before;
        if (n == 1) {
            one = seconds;
            oneMemory = memory;
        }
        std::printf("%2zu phones: %6.2f s, %.2f x one phone; run's memory %6.2f MiB", n, seconds,
                    seconds / one, static_cast<double>(memory) / (1 << 20));
        if (n > 1)
            std::printf(", %.2f MiB per added phone",
                        (static_cast<double>(memory) - static_cast<double>(oneMemory)) /
                            static_cast<double>(n - 1) / (1 << 20));
        std::printf(" (%s)\n", view.last.c_str());
        std::fflush(stdout);
    }
    phones.clear();
    DeleteFileA(package.apkFile.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
