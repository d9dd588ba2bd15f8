#include "app/InstallFlow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/TransferGate.h"
#include "install/FakeDeviceBridge.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace app {
namespace {

// The window as the flow sees it: what it was told, in order, and scripted answers.
class TRecordingView final : public IInstallView {
  public:
    std::vector<std::string> shown; // status texts, details and links, in order
    std::optional<std::size_t> pick;
    std::vector<std::string> pickerLabels;
    bool agree = true, closeAfter = true, countdown = false;
    install::TFakeDeviceBridge* bridge = nullptr;
    std::vector<install::TDevice> devices;
    std::map<std::string, std::string> shellAnswers;
    std::deque<std::string> installAnswers{"Success\r\n"};
    std::size_t asksBeforeInstalling = 0;

    void ShowStatus(TStatusKind kind) override {
        shown.push_back(std::string(StatusOf(kind).text));
    }
    void ShowStatusText(std::string_view text, TStatusColor, TDriverHint) override {
        shown.push_back(std::string(text));
    }
    void ShowDetails(std::string text) override { shown.push_back("details: " + text); }
    void ShowRemedyLink(std::string_view text) override {
        shown.push_back("link: " + std::string(text));
    }
    void HideOutcomeLinks() override {}
    void SetInstalling(bool installing) override {
        shown.push_back(installing ? "[installing" : "installing]");
        // What the phone had been asked when the window was set for installing.
        if (installing && bridge)
            asksBeforeInstalling = bridge->log.size();
    }
    std::optional<std::size_t> ChoosePhone(const std::vector<std::string>& labels,
                                           std::size_t) override {
        pickerLabels = labels;
        return pick;
    }
    bool asked = false;
    bool Confirm(const std::string&) override {
        asked = true;
        return agree;
    }
    bool CloseAfterInstall() override { return closeAfter; }
    void StartCountdown() override { countdown = true; }
    std::function<void(install::TFakeDeviceBridge&)> makeHook;
    // The flow's means, as the window gives them.
    std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const base::TCancelToken& cancel) {
        auto made = std::make_unique<install::TFakeDeviceBridge>();
        made->Watch(cancel);
        if (makeHook)
            makeHook(*made);
        made->devices = devices;
        made->shellAnswers = shellAnswers;
        made->installAnswers.clear();
        for (const std::string& answer : installAnswers)
            made->installAnswers.push_back({install::TReach::Answered, answer});
        bridge = made.get();
        return made;
    }
    bool WaitPumping(int) { return true; }
    std::map<std::size_t, std::string> itemStates;
    std::map<std::size_t, TOutcomeView> itemOutcomes;
    void ShowItemState(std::size_t item, const std::string& state) override {
        itemStates[item] = state;
    }
    void KeepItemOutcome(std::size_t item, const TOutcomeView& outcome) override {
        itemOutcomes[item] = outcome;
    }
    std::vector<int> runPercents;
    void ShowRunProgress(int percent) override { runPercents.push_back(percent); }
    // The window's wait: work on a thread of its own, its news delivered here.
    std::function<void()> onDeliver;
    void RunBeside(const std::function<void(const TInstallMeans::TNotify& notify)>& work,
                   const std::function<void()>& deliver) {
        std::mutex mutex;
        std::condition_variable wake;
        bool news = false, done = false;
        std::thread worker([&] {
            work([&] {
                std::lock_guard lock(mutex);
                news = true;
                wake.notify_one();
            });
            std::lock_guard lock(mutex);
            done = true;
            wake.notify_one();
        });
        for (bool end = false; !end;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return news || done; });
                news = false;
                end = done;
            }
            deliver();
            if (onDeliver)
                onDeliver();
        }
        worker.join();
        deliver();
    }
};

TInstallPackage Pkg(std::string apk, std::string name, std::optional<int> minSdk,
                    std::shared_ptr<const bundle::TSplitPackage> split,
                    std::optional<install::TNewPackage> signedAs) {
    TInstallPackage package;
    package.apkFile = std::move(apk);
    package.packageName = std::move(name);
    package.minSdk = minSdk;
    package.split = std::move(split);
    package.signedAs = std::move(signedAs);
    return package;
}

// Items of the list, named after their package.
std::vector<TInstallPackage> Items(const std::vector<std::string>& names) {
    std::vector<TInstallPackage> items;
    for (const std::string& name : names) {
        items.push_back(Pkg("C:\\" + name + ".apk", name, std::nullopt, nullptr, std::nullopt));
        items.back().displayName = name;
    }
    return items;
}

TInstallMeans MeansOf(TRecordingView& view) {
    TInstallMeans means;
    means.makeBridge = [&view](const base::TCancelToken& cancel,
                               install::IDeviceBridge::TProgress) {
        return view.MakeDeviceBridge(cancel);
    };
    means.wait = [&view](int ms) { return view.WaitPumping(ms); };
    means.runBeside = [&view](const auto& work, const auto& deliver, const auto&) {
        view.RunBeside(work, deliver);
    };
    return means;
}

struct TFlow {
    TRecordingView view;
    TToolRunState runs{[] {}};
    TInstallFlow flow{view, runs, MeansOf(view)};
};

// Two phones, the second chosen; a downgrade refused, the remedy offered, agreed
// to, and run in the installing window: the old version uninstalled, the package
// installed again, the countdown started.
TEST(InstallFlow, PickerRefusalRemedyAndSuccess) {
    TFlow t;
    t.view.devices = {{"A1", "device", "p", "Pixel_7"}, {"B2", "device", "q", "Redmi_Note_8"}};
    t.view.shellAnswers = {{"getprop ro.build.version.sdk", "34\r\n"}};
    t.view.installAnswers = {"adb: failed to install C:\\a.apk: Failure "
                             "[INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]\r\n",
                             "Success\r\n"};
    t.view.pick = 1;
    t.flow.Install(Pkg("C:\\a.apk", "com.a", 21, nullptr, {}));
    ASSERT_NE(t.view.bridge, nullptr);
    EXPECT_EQ(t.view.pickerLabels,
              (std::vector<std::string>{"Pixel 7（A1）", "Redmi Note 8（B2）"}));
    EXPECT_EQ(t.view.bridge->log,
              (std::vector<std::string>{"devices -l", "-s B2 shell getprop ro.build.version.sdk",
                                        "-s B2 install -r C:\\a.apk"}));
    ASSERT_FALSE(t.view.shown.empty());
    EXPECT_EQ(t.view.shown.back(), "link: 卸载旧版后安装");
    EXPECT_FALSE(t.view.countdown);

    t.view.shown.clear();
    t.flow.ApplyRemedy();
    EXPECT_EQ(t.view.bridge->log.size(), 5u);
    EXPECT_EQ(t.view.bridge->log[3], "-s B2 uninstall com.a");
    EXPECT_EQ(t.view.bridge->log[4], "-s B2 install -r C:\\a.apk");
    // The uninstall and the install run inside one installing window.
    EXPECT_EQ(t.view.asksBeforeInstalling, 3u);
    ASSERT_GE(t.view.shown.size(), 3u);
    EXPECT_EQ(t.view.shown[0], StatusOf(TStatusKind::Installing).text);
    EXPECT_EQ(t.view.shown[1], "[installing");
    EXPECT_EQ(t.view.shown[2], "installing]");
    EXPECT_EQ(t.view.shown.back(), StatusOf(TStatusKind::Installed).text);
    EXPECT_TRUE(t.view.countdown);
    // The remedy was used up.
    t.flow.ApplyRemedy();
    EXPECT_EQ(t.view.bridge->log.size(), 5u);
}

// A phone older than the package asks for is told so, and nothing is sent; a
// cancelled picker sends nothing either.
TEST(InstallFlow, NothingIsSentToAPhoneTooOldOrNotChosen) {
    TFlow t;
    t.view.devices = {{"A1", "device"}};
    t.view.shellAnswers = {{"getprop ro.build.version.sdk", "23\r\n"}};
    t.flow.Install(Pkg("C:\\a.apk", "com.a", 26, nullptr, {}));
    EXPECT_EQ(t.view.bridge->log,
              (std::vector<std::string>{"devices -l", "shell getprop ro.build.version.sdk"}));
    EXPECT_EQ(t.view.shown.back(),
              "无法安装：此应用需要 Android 8.0 及以上，这部手机是 Android 6.0");

    TFlow two;
    two.view.devices = {{"A1", "device"}, {"B2", "device"}};
    two.flow.Install(Pkg("C:\\a.apk", "com.a", std::nullopt, nullptr, {}));
    EXPECT_EQ(two.view.bridge->log, std::vector<std::string>{"devices -l"});
    EXPECT_EQ(two.view.shown.back(), StatusOf(TStatusKind::Ready).text);
}

// The phone's copy as `dumpsys package com.a` prints it (the lines around the
// ones read included); "" for a phone without the app.
std::string PhoneCopy(int code, const char* name, const char* signer) {
    return std::string("Packages:\n  Package [com.a] (a41c3f2):\n    appId=10234\n") +
           "    versionCode=" + std::to_string(code) + " minSdk=21 targetSdk=33\n" +
           "    versionName=" + name + "\n    apkSigningVersion=2\n" +
           "    signatures=PackageSignatures{9a8b7c6 version:2, signatures:[" + signer +
           "], past signatures:[]}\n    installPermissionsFixed=true\n";
}

// The press against the phone's copy: what the status line says before anything
// is sent, whether the user is asked, and what reaches the phone for each answer.
TEST(InstallFlow, PhoneCopyDecidesBeforeSending) {
    const install::TNewPackage package{7, "1.7", {0xe1d2c3b4u}, {}};
    struct TRow {
        const char* name;
        std::string dumpsys;
        bool agree;
        const char* status; // the status line before sending
        bool asked;
        std::vector<std::string> sent; // after the phone's answers
    } const rows[] = {
        {"first install",
         "",
         true,
         "手机上没有这个应用，将首次安装 1.7",
         false,
         {"install -r C:\\a.apk"}},
        {"upgrade",
         PhoneCopy(5, "1.5", "e1d2c3b4"),
         true,
         "将把手机上的 1.5 升级到 1.7",
         false,
         {"install -r C:\\a.apk"}},
        {"reinstall",
         PhoneCopy(7, "1.7", "e1d2c3b4"),
         true,
         "手机上已是同一版本 1.7，将重新安装",
         false,
         {"install -r C:\\a.apk"}},
        {"downgrade, yes",
         PhoneCopy(9, "1.9", "e1d2c3b4"),
         true,
         "手机上的 1.9 比这个安装包新，将降级到 1.7",
         true,
         {"uninstall com.a", "install -r C:\\a.apk"}},
        {"downgrade, no",
         PhoneCopy(9, "1.9", "e1d2c3b4"),
         false,
         "手机上的 1.9 比这个安装包新，将降级到 1.7",
         true,
         {}},
        {"other signer, yes",
         PhoneCopy(5, "1.5", "11111111"),
         true,
         "手机上的这个应用由别人签名，不能直接覆盖安装",
         true,
         {"uninstall com.a", "install -r C:\\a.apk"}},
        {"other signer, no",
         PhoneCopy(5, "1.5", "11111111"),
         false,
         "手机上的这个应用由别人签名，不能直接覆盖安装",
         true,
         {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TFlow t;
        t.view.devices = {{"A1", "device"}};
        t.view.shellAnswers = {{"getprop ro.build.version.sdk", "34\r\n"},
                               {"dumpsys package com.a", row.dumpsys}};
        t.view.agree = row.agree;
        t.flow.Install(Pkg("C:\\a.apk", "com.a", 21, nullptr, package));
        std::vector<std::string> expected{"devices -l", "shell getprop ro.build.version.sdk",
                                          "shell dumpsys package com.a"};
        expected.insert(expected.end(), row.sent.begin(), row.sent.end());
        EXPECT_EQ(t.view.bridge->log, expected);
        // Nothing had been sent when the status line told the plan or the box asked.
        const auto said = std::find(t.view.shown.begin(), t.view.shown.end(), row.status);
        ASSERT_NE(said, t.view.shown.end());
        EXPECT_EQ(std::find(t.view.shown.begin(), said, "[installing"), said);
        EXPECT_EQ(t.view.asked, row.asked);
        if (!row.sent.empty())
            EXPECT_EQ(t.view.asksBeforeInstalling, 3u);
        else
            EXPECT_NE(t.view.shown.back().find("没有向手机发送任何内容"), std::string::npos);
    }
}

// The package's signers unknown (its check gave none): the phone's signer is not
// held against it, and a bad package name never reaches the phone's shell.
TEST(InstallFlow, PhoneCopyWithoutSignersOrName) {
    TFlow t;
    t.view.devices = {{"A1", "device"}};
    t.view.shellAnswers = {{"dumpsys package com.a", PhoneCopy(5, "1.5", "11111111")}};
    t.flow.Install(
        Pkg("C:\\a.apk", "com.a", std::nullopt, nullptr, install::TNewPackage{7, "1.7", {}, {}}));
    EXPECT_FALSE(t.view.asked);
    EXPECT_EQ(t.view.bridge->log.back(), "install -r C:\\a.apk");

    TFlow bad;
    bad.view.devices = {{"A1", "device"}};
    bad.flow.Install(Pkg("C:\\a.apk", "com.a;reboot", std::nullopt, nullptr,
                         install::TNewPackage{7, "1.7", {1}, {}}));
    for (const std::string& line : bad.view.bridge->log)
        EXPECT_EQ(line.find("dumpsys"), std::string::npos);
}

// "安装全部" on one phone: every item in order; one the phone refuses does not stop
// the rest; the summary names it; its own remedy installs it afterwards.
TEST(InstallFlow, AllItemsInOrderAFailureStopsNothingAndItsRemedyWorks) {
    TFlow t;
    t.view.devices = {{"A1", "device"}};
    t.view.installAnswers = {"Success\r\n",
                             "adb: failed to install C:\\b.apk: Failure "
                             "[INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]\r\n",
                             "Success\r\n", "Success\r\n"};
    std::vector<TInstallPackage> items = Items({"a", "b", "c", "d"});
    items[3].refusal = "安装包已损坏";
    t.flow.InstallAll(items);
    EXPECT_EQ(t.view.bridge->log,
              (std::vector<std::string>{"devices -l", "shell getprop ro.build.version.sdk",
                                        "install -r C:\\a.apk", "install -r C:\\b.apk",
                                        "install -r C:\\c.apk"}));
    EXPECT_EQ(t.view.itemStates[0], "已安装");
    EXPECT_EQ(t.view.itemStates[1].rfind("失败：", 0), 0u) << t.view.itemStates[1];
    EXPECT_EQ(t.view.itemStates[2], "已安装");
    EXPECT_EQ(t.view.itemStates[3], "失败：安装包已损坏");
    EXPECT_EQ(t.view.shown.back(), "已安装 2 个，2 个失败：b、d");
    EXPECT_FALSE(t.view.countdown); // not everything succeeded
    EXPECT_EQ(t.view.itemOutcomes[1].remedyLink, "卸载旧版后安装");
    EXPECT_TRUE(t.flow.HasRemedy(1));
    EXPECT_FALSE(t.flow.HasRemedy(3));

    t.flow.ApplyRemedy(1);
    const std::vector<std::string> after(t.view.bridge->log.begin() + 5, t.view.bridge->log.end());
    EXPECT_EQ(after, (std::vector<std::string>{"uninstall b", "install -r C:\\b.apk"}));
    EXPECT_EQ(t.view.itemStates[1], "已安装");
    EXPECT_FALSE(t.flow.HasRemedy(1));
}

// The calls made on one phone, in their order ("-s A1 " taken off).
std::vector<std::string> OnPhone(const std::vector<std::string>& log, const std::string& serial) {
    std::vector<std::string> calls;
    const std::string prefix = "-s " + serial + " ";
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0)
            calls.push_back(line.substr(prefix.size()));
    return calls;
}

// "全部手机": every item onto every ready phone, each phone in the list's order;
// the state column counts the phones, the item's detail names each; the
// countdown only when everything succeeded.
TEST(InstallFlow, EveryItemOntoEveryPhone) {
    TFlow t;
    t.view.devices = {{"A1", "device", "p", "Pixel_7"}, {"B2", "device", "q", "Mi_9"}};
    t.view.pick = 2; // the picker's last line
    t.flow.InstallAll(Items({"a", "b"}));
    EXPECT_EQ(t.view.pickerLabels,
              (std::vector<std::string>{"Pixel 7（A1）", "Mi 9（B2）", "全部手机"}));
    for (const char* serial : {"A1", "B2"})
        EXPECT_EQ(OnPhone(t.view.bridge->log, serial),
                  (std::vector<std::string>{"shell getprop ro.build.version.sdk",
                                            "install -r C:\\a.apk", "install -r C:\\b.apk"}))
            << serial;
    EXPECT_EQ(t.view.itemStates[0], "2/2 台已安装");
    EXPECT_EQ(t.view.itemOutcomes[0].details, "Pixel 7（A1）：已安装\r\nMi 9（B2）：已安装");
    EXPECT_EQ(t.view.shown.back(), "已在 2 台手机上安装 4 个，0 个失败");
    EXPECT_TRUE(t.view.countdown);
    // The taskbar follows the run's percentage.
    ASSERT_FALSE(t.view.runPercents.empty());
    EXPECT_LE(*std::max_element(t.view.runPercents.begin(), t.view.runPercents.end()), 100);

    // One phone chosen: that phone only.
    TFlow one;
    one.view.devices = t.view.devices;
    one.view.pick = 1;
    one.flow.InstallAll(Items({"a"}));
    EXPECT_EQ(one.view.bridge->log.back(), "-s B2 install -r C:\\a.apk");
    EXPECT_EQ(one.view.itemStates[0], "已安装");
}

// The phones of a run side by side, as a table: how many receive bytes at once
// (never more than the bound, and the bound reached when enough phones wait), a
// phone whose connection fails (its items fail, the others install), and the
// window's close in the middle (what was on its way is ended and said so; nothing
// more starts; every phone's call is ended).
TEST(InstallFlow, PhonesSideBySide) {
    struct TCase {
        const char* name;
        std::size_t phones;
        std::string failing;             // this phone's transfers fail
        std::string holding;             // this phone's first transfer waits for the close
        std::vector<std::string> states; // by item
        std::string summary;
        std::size_t mostAtOnce; // transfers at once at the most; 0: as it comes
    };
    const TCase cases[] = {
        {"six phones: four at once",
         6,
         "",
         "",
         {"6/6 台已安装", "6/6 台已安装"},
         "已在 6 台手机上安装 12 个，0 个失败",
         kTransfersAtOnce},
        {"one phone's connection fails",
         3,
         "P1",
         "",
         {"2/3 台已安装，1 台失败", "2/3 台已安装，1 台失败"},
         "已在 3 台手机上安装 4 个，2 个失败：a、b",
         0},
        {"the window closes while one phone receives",
         2,
         "",
         "P1",
         {"1/2 台已安装，1 台失败", "1/2 台已安装"},
         "已在 2 台手机上安装 2 个，1 个失败：a",
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFlow t;
        for (std::size_t i = 0; i < c.phones; ++i)
            t.view.devices.push_back({"P" + std::to_string(i), "device"});
        t.view.pick = c.phones; // "全部手机"
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t now = 0, most = 0, entered = 0;
        bool closed = false, held = false;
        t.view.bridge = nullptr;
        const auto onSend = [&](std::string_view serial,
                                const install::IDeviceBridge::TProgress& progress) {
            // The held phone is marked before its first news, so the delivery of that
            // news (or of any later one) sees it held.
            bool holdThis = false;
            {
                std::lock_guard lock(mutex);
                if (serial == c.holding && !held)
                    held = holdThis = true;
            }
            progress(0, 100);
            std::unique_lock lock(mutex);
            ++entered;
            most = std::max(most, ++now);
            changed.notify_all();
            if (serial == c.failing) {
                --now;
                throw std::runtime_error("连接断开");
            }
            if (holdThis) {
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; });
                --now;
                return;
            }
            // Where the bound is looked at, the first transfers wait until the
            // gate has let in all it will: the bound shows.
            if (c.mostAtOnce != 0)
                changed.wait_for(lock, std::chrono::seconds(20), [&] {
                    return most >= kTransfersAtOnce || entered == 2 * c.phones;
                });
            --now;
            lock.unlock();
            progress(100, 100);
        };
        t.view.onDeliver = [&] {
            // The close comes once every other phone is done and one still receives.
            if (c.holding.empty() || closed)
                return;
            bool othersDone = true;
            for (const auto& [item, state] : t.view.itemStates)
                othersDone = othersDone && state.find("1/2 台已安装") != std::string::npos;
            if (!othersDone || t.view.itemStates.size() < 2)
                return;
            {
                std::lock_guard lock(mutex);
                if (!held)
                    return;
            }
            // Asked, and yes: the window's cancel token ends the run and its bridge.
            t.runs.RequestClose();
            t.runs.ConfirmClose();
            std::lock_guard lock(mutex);
            closed = true;
            changed.notify_all();
        };
        // The bridge is made at the press; the hook goes onto it then.
        t.view.installAnswers = {"Success\r\n"};
        t.view.makeHook = [&](install::TFakeDeviceBridge& bridge) { bridge.onSend = onSend; };
        t.flow.InstallAll(Items({"a", "b"}));
        for (std::size_t item = 0; item < c.states.size(); ++item)
            EXPECT_EQ(t.view.itemStates[item], c.states[item]) << "item " << item;
        EXPECT_LE(most, kTransfersAtOnce);
        if (c.mostAtOnce != 0) {
            EXPECT_EQ(most, c.mostAtOnce);
        }
        if (!c.holding.empty()) {
            EXPECT_EQ(t.view.shown.back(), c.summary);
            EXPECT_NE(t.view.itemOutcomes[0].details.find("：已取消，未安装"), std::string::npos)
                << t.view.itemOutcomes[0].details;
            // Nothing was started on the held phone after the close.
            EXPECT_EQ(OnPhone(t.view.bridge->log, c.holding),
                      (std::vector<std::string>{"shell getprop ro.build.version.sdk",
                                                "install -r C:\\a.apk"}));
            EXPECT_GE(t.view.bridge->cancels, 1);
        } else {
            EXPECT_EQ(t.view.shown.back(), c.summary);
        }
        if (!c.failing.empty()) {
            EXPECT_NE(t.view.itemOutcomes[1].details.find("：失败：连接断开"), std::string::npos)
                << t.view.itemOutcomes[1].details;
        }
    }
}

} // namespace
} // namespace app
