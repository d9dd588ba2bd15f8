#include "app/ShownPackage.h"

#include <gtest/gtest.h>

namespace app {
namespace {

const base::TStringList kDump = {
    "package: name='com.pomelux.tomato' versionCode='3' versionName='2.1'",
    "sdkVersion:'26'",
    "uses-permission: name='android.permission.INTERNET'",
    "uses-permission: name='android.permission.CAMERA'",
    "application-label:'番茄助手'",
    "application: label='番茄助手' icon='res/icon.png'",
};

TEST(ShownPackage, OpeningShowsNothingButTheFiles) {
    const TShownPackage shown = OpeningPackage({"C:\\a\\tomato.apk"});
    for (const std::string* field : {&shown.name, &shown.version, &shown.sysRequest, &shown.size,
                                     &shown.packageName, &shown.signature})
        EXPECT_EQ(*field, "未知");
    EXPECT_TRUE(shown.permissions.empty());
    EXPECT_FALSE(shown.icon);
    EXPECT_FALSE(shown.loaded);
    EXPECT_EQ(shown.status, StatusLineOf(TStatusKind::Reading));
    EXPECT_EQ(shown.package.apkFile, "C:\\a\\tomato.apk");
    EXPECT_EQ(RowOf(shown, false), (TPackageRow{"tomato.apk", "", "", "等待读取"}));
}

TEST(ShownPackage, DumpsAsTheToolEnded) {
    const base::TStringList refusedArchive = {
        "ERROR: dump failed", "ziparchive W 12-17 15:01:37 Zip: bad data descriptor"};
    struct Case {
        const char* what;
        base::TStringList lines;
        TDumpEnd end;
        bool loaded;
        TStatusKind status;
    };
    const Case cases[] = {
        {"a whole dump", kDump, TDumpEnd::Whole, true, TStatusKind::Ready},
        {"no output", {}, TDumpEnd::Whole, false, TStatusKind::Damaged},
        {"an error line", {"ERROR: dump failed"}, TDumpEnd::Whole, false, TStatusKind::Damaged},
        {"past the time limit", kDump, TDumpEnd::TimedOut, false, TStatusKind::Damaged},
        {"stopped partway", kDump, TDumpEnd::Partial, false, TStatusKind::Damaged},
        {"refused archive", refusedArchive, TDumpEnd::Partial, false, TStatusKind::Tampered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TShownPackage shown = OpeningPackage({"C:\\a\\tomato.apk"});
        shown.size = "8.3 K";
        ReadDump(shown, c.lines, c.end, nullptr);
        EXPECT_EQ(shown.loaded, c.loaded);
        EXPECT_EQ(shown.status, StatusLineOf(c.status));
        EXPECT_EQ(shown.size, "8.3 K");
        if (!c.loaded) {
            // Nothing of what the dump said before it failed is shown.
            EXPECT_EQ(shown.name, "未知");
            EXPECT_EQ(shown.packageName, "未知");
            EXPECT_TRUE(shown.permissions.empty());
            EXPECT_FALSE(shown.package.minSdk);
            EXPECT_EQ(InstallRefusal(shown), shown.status.text);
            EXPECT_EQ(RowOf(shown, true).state, "无法安装：" + shown.status.text);
            continue;
        }
        EXPECT_EQ(shown.name, "番茄助手");
        EXPECT_EQ(shown.version, "2.1");
        EXPECT_EQ(shown.sysRequest, "Android 8.0");
        EXPECT_EQ(shown.packageName, "com.pomelux.tomato");
        EXPECT_EQ(shown.permissions, (std::vector<std::string>{"android.permission.INTERNET",
                                                               "android.permission.CAMERA"}));
        EXPECT_EQ(shown.package.packageName, "com.pomelux.tomato");
        EXPECT_EQ(shown.package.minSdk, 26);
        EXPECT_EQ(InstallRefusal(shown), "");
        EXPECT_EQ(RowOf(shown, true), (TPackageRow{"番茄助手", "2.1", "8.3 K", "待安装"}));
    }
}

TEST(ShownPackage, ASplitPackageAddsItsPartsPermissionsOnceAndSaysWhatItIs) {
    TShownPackage shown = OpeningPackage({"C:\\a\\tomato.xapk"});
    const TSplitView split{
        5000000,
        {"android.permission.CAMERA", "android.permission.NFC", "android.permission.NFC"},
        "分包安装包（XAPK），共 3 个部分"};
    ReadDump(shown, kDump, TDumpEnd::Whole, &split);
    EXPECT_EQ(shown.permissions,
              (std::vector<std::string>{"android.permission.INTERNET", "android.permission.CAMERA",
                                        "android.permission.NFC"}));
    EXPECT_EQ(shown.status.text, "分包安装包（XAPK），共 3 个部分，点击“安装”按钮进行安装...");
    EXPECT_EQ(shown.status.hint, TDriverHint::Hidden);
}

TEST(ShownPackage, RefusalsInTheOrderThePressSaysThem) {
    TShownPackage shown = OpeningPackage({"C:\\a\\tomato.apk"});
    ReadDump(shown, kDump, TDumpEnd::Whole, nullptr);
    install::TNewPackage signer;
    signer.versionCode = 3;
    ReadSignature(shown, {"张三  3A:5F…", false, false, "", "证书"}, signer);
    EXPECT_EQ(shown.signature, "张三  3A:5F…");
    EXPECT_EQ(shown.signatureHint, "证书");
    EXPECT_TRUE(PackageToInstall(shown).signedAs);
    EXPECT_EQ(PackageToInstall(shown).refusal, "");
    EXPECT_EQ(PackageToInstall(shown).displayName, "番茄助手");

    ReadSignature(shown, {"没有签名", true, false, "安装包没有签名", ""}, signer);
    EXPECT_TRUE(shown.signatureRefused);
    EXPECT_FALSE(PackageToInstall(shown).signedAs);
    EXPECT_EQ(PackageToInstall(shown).refusal, "安装包没有签名");
    // A split package's own refusal comes first.
    shown.splitRefusal = "分包不完整";
    EXPECT_EQ(InstallRefusal(shown), "分包不完整");
    EXPECT_EQ(RowOf(shown, true).state, "无法安装：分包不完整");
}

TEST(ShownPackage, AnAppWithoutANameIsListedByItsFile) {
    for (const char* name : {"未知", "", "  "}) {
        TShownPackage shown = OpeningPackage({"C:\\下载\\tomato.apk"});
        ReadDump(shown, {"package: name='x.y' versionName='1'"}, TDumpEnd::Whole, nullptr);
        shown.name = name;
        EXPECT_EQ(RowOf(shown, true).name, "tomato.apk");
        EXPECT_EQ(PackageToInstall(shown).displayName, "tomato.apk");
    }
}

} // namespace
} // namespace app
