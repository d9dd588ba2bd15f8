#include "app/InstallFlow.h"

#include <gtest/gtest.h>

#include "install/FakeDeviceBridge.h"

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
    bool Confirm(const std::string&) override { return agree; }
    bool CloseAfterInstall() override { return closeAfter; }
    void StartCountdown() override { countdown = true; }
    std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge() override {
        auto made = std::make_unique<install::TFakeDeviceBridge>();
        made->devices = devices;
        made->shellAnswers = shellAnswers;
        made->installAnswers = installAnswers;
        bridge = made.get();
        return made;
    }
    bool AdbNotAnswering() override { return false; }
    bool WaitPumping(int) override { return true; }
};

struct TFlow {
    TRecordingView view;
    TToolRunState runs{[] {}};
    TInstallFlow flow{view, runs};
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
    t.flow.Install({"C:\\a.apk", "com.a", 21, nullptr});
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
    t.flow.Install({"C:\\a.apk", "com.a", 26, nullptr});
    EXPECT_EQ(t.view.bridge->log,
              (std::vector<std::string>{"devices -l", "shell getprop ro.build.version.sdk"}));
    EXPECT_EQ(t.view.shown.back(),
              "无法安装：此应用需要 Android 8.0 及以上，这部手机是 Android 6.0");

    TFlow two;
    two.view.devices = {{"A1", "device"}, {"B2", "device"}};
    two.flow.Install({"C:\\a.apk", "com.a", std::nullopt, nullptr});
    EXPECT_EQ(two.view.bridge->log, std::vector<std::string>{"devices -l"});
    EXPECT_EQ(two.view.shown.back(), StatusOf(TStatusKind::Ready).text);
}

} // namespace
} // namespace app
