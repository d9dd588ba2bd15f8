// "安装全部" of ten packages onto one phone through the built-in host, beside the
// same ten installed one press at a time (each press makes its device interface
// anew, as the window does): the run should cost no more than the single presses.
// The phone is the device double on a loopback port; the packages are 10 MB files
// made here (the phone double takes any bytes). Run under Wine:
//   wine list_bench.exe [ROUNDS]
// Prints each round's times, the medians and the ratio run/presses.
#include "DeviceDoubles.h"
#include "QuietMeans.h"
#include "app/HostBridge.h"
#include "app/InstallFlow.h"
#include "runner/PumpingWait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

// The window as the flow sees it, with nothing on screen.
class TQuietView final : public app::IInstallView {
  public:
    explicit TQuietView(std::uint16_t port) : FPort(port) {}
    void ShowStatus(app::TStatusKind) override {}
    void ShowStatusText(std::string_view text, app::TStatusColor, app::TDriverHint) override {
        last = std::string(text);
    }
    void ShowDetails(std::string) override {}
    void ShowRemedyLink(std::string_view) override {}
    void HideOutcomeLinks() override {}
    void ShowRunProgress(int) override {}
    void SetInstalling(bool) override {}
    std::optional<std::size_t> ChoosePhone(const std::vector<std::string>&, std::size_t) override {
        return 0;
    }
    bool Confirm(const std::string&) override { return false; }
    bool CloseAfterInstall() override { return false; }
    void StartCountdown() override {}
    std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const base::TCancelToken& cancel) {
        app::THostBridgeOptions options;
        options.cancel = cancel;
        options.serverPort = doubles::FreePort();
        options.emulatorPorts = {FPort};
        options.useUsb = false;
        options.processMessages = [] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
        };
        return std::make_unique<app::THostBridge>(std::move(options));
    }
    bool WaitPumping(int ms) {
        Sleep(static_cast<DWORD>(ms));
        return true;
    }
    void ShowItemState(std::size_t, const std::string& state) override { lastState = state; }
    void KeepItemOutcome(std::size_t, const app::TOutcomeView&) override {}
    void RunBeside(const std::function<void(const app::TInstallMeans::TNotify& notify)>& work,
                   const std::function<void()>& deliver, const std::function<void()>& abort) {
        runner::TWorkerWait wait([] {});
        wait.Run([&] { work([&wait] { wait.Notify(); }); }, deliver, abort);
    }
    std::string last, lastState;

  private:
    std::uint16_t FPort;
};

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "pomelux-list-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::vector<app::TInstallPackage> packages;
    std::mt19937 random(7);
    for (int i = 0; i < 10; ++i) {
        std::string bytes(10u << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        app::TInstallPackage package;
        package.apkFile = folder + "\\app" + std::to_string(i) + ".apk";
        package.packageName = "com.bench.app" + std::to_string(i);
        package.displayName = "app" + std::to_string(i);
        if (!doubles::detail::WriteFileBytes(package.apkFile, bytes))
            return 1;
        packages.push_back(std::move(package));
    }
    doubles::TDouble phone(folder, "--lifetime 900");
    if (phone.Port() == 0)
        return 1;
    // The first search makes the host's key: done once before timing.
    TQuietView(phone.Port()).MakeDeviceBridge({})->List();
    std::vector<double> runs, presses, ratios;
    for (int round = 0; round < rounds; ++round) {
        TQuietView view(phone.Port());
        app::TToolRunState toolRuns([] {});
        app::TInstallFlow flow(view, toolRuns, QuietMeans(view));
        const auto all = [&] { flow.InstallAll(packages); };
        const auto each = [&] {
            for (const app::TInstallPackage& package : packages)
                flow.Install(package);
        };
        // The side that goes first alternates.
        double run = 0, press = 0;
        if (round % 2 == 0) {
            run = Seconds(all);
            press = Seconds(each);
        } else {
            press = Seconds(each);
            run = Seconds(all);
        }
        std::printf("round %d: run %.3f s (%s), presses %.3f s, ratio %.3f\n", round + 1, run,
                    view.last.c_str(), press, run / press);
        runs.push_back(run);
        presses.push_back(press);
        ratios.push_back(run / press);
    }
    std::printf("median: run %.3f s, presses %.3f s; ratio run/presses %.3f (min %.3f, max %.3f)\n",
                Median(runs), Median(presses), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    for (const app::TInstallPackage& package : packages)
        DeleteFileA(package.apkFile.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
