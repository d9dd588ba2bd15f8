/*
 * Runs the dumpsys reader on three fixed answers, and the planner on a table of new packages
 * against one installed copy. The Android 13 text names the package in several places outside its
 * own block. A reader that matched anywhere would therefore pick up another version or signer.
 */
#include "install/PhonePackage.h"

#include <gtest/gtest.h>

namespace install {
namespace {

// What `dumpsys package com.example.app` prints on Android 13, shortened, with the
// traps a loose reader falls into: the same name in resolver tables, a package
// whose name starts with ours, the hidden system copy with another version, and
// the dexopt section's own "[com.example.app]" block.
const char* const Android13 = R"(Activity Resolver Table:
  Non-Data Actions:
      android.intent.action.MAIN:
        5c1e2a7 com.example.app/.MainActivity filter 9f0b3c1
          Action: "android.intent.action.MAIN"
          Category: "android.intent.category.LAUNCHER"

Key Set Manager:
  [com.example.app]
      Signing KeySets: 61

Packages:
  Package [com.example.app.extra] (2b7d9e0):
    appId=10311
    versionCode=999 minSdk=21 targetSdk=33
    versionName=9.9.9
    signatures=PackageSignatures{77aa210 version:2, signatures:[11111111], past signatures:[]}
  Package [com.example.app] (a41c3f2):
    appId=10234
    pkg=Package{5d6e7f8 com.example.app}
    codePath=/data/app/~~AbC==/com.example.app-XyZ==
    resourcePath=/data/app/~~AbC==/com.example.app-XyZ==
    legacyNativeLibraryDir=/data/app/~~AbC==/com.example.app-XyZ==/lib
    extractNativeLibs=false
    primaryCpuAbi=arm64-v8a
    secondaryCpuAbi=null
    cpuAbiOverride=null
    versionCode=42 minSdk=24 targetSdk=33
    minExtensionVersions=[]
    versionName=2.1.0 (beta)
    usesNonSdkApi=false
    splits=[base]
    apkSigningVersion=3
    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ALLOW_AUDIO_PLAYBACK_CAPTURE ]
    forceQueryable=false
    dataDir=/data/user/0/com.example.app
    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]
    timeStamp=2024-03-01 10:00:00
    lastUpdateTime=2024-03-01 10:00:00
    installerPackageName=com.android.vending
    packageSource=0
    signatures=PackageSignatures{9a8b7c6 version:3, signatures:[e1d2c3b4], past signatures:[5f0e1d2c flags: 17, e1d2c3b4 flags: 17]}
    installPermissionsFixed=true
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    install permissions:
      android.permission.INTERNET: granted=true
    User 0: ceDataInode=12345 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false
      gids=[3003]

Hidden system packages:
  Package [com.example.app] (33f0c11):
    appId=10234
    versionCode=7 minSdk=24 targetSdk=33
    versionName=1.0
    signatures=PackageSignatures{1c2d3e4 version:2, signatures:[0badcafe], past signatures:[]}

Dexopt state:
  [com.example.app]
    path: /data/app/~~AbC==/com.example.app-XyZ==/base.apk
      arm64: [status=speed-profile] [reason=install-dm]
)";

// Android 8 and older print the signers without the scheme version.
const char* const Android8 = R"(Packages:
  Package [com.example.app] (3e1f2a9):
    userId=10087
    pkg=Package{8c0d1e2 com.example.app}
    versionCode=305 minSdk=16 targetSdk=26
    versionName=3.0.5
    signatures=PackageSignatures{4b5c6d7 [8000abcd, 12ef]}
    permissionsFixed=true
)";

// A package the phone does not have: no block of its own.
const char* const NotInstalled = R"(Dexopt state:
  Unable to find package: com.example.app

Compiler stats:
  Unable to find package: com.example.app
)";

// The expected values come only from the block under "Packages:": 42 and e1d2c3b4. They do not
// come from the .extra block (999), the hidden system copy (7, 0badcafe) or the resolver and
// dexopt lines.
TEST(PhonePackage, ReadsOnlyThePackagesOwnBlock) {
    const TPhonePackage p = ParseDumpsysPackage(Android13, "com.example.app");
    EXPECT_TRUE(p.installed);
    EXPECT_EQ(p.versionCode, 42);
    EXPECT_EQ(p.versionName, "2.1.0 (beta)");
    EXPECT_EQ(p.signers, std::vector<uint32_t>({0xe1d2c3b4u}));
    // Both past signers are read in printed order with " flags: 17" cut off, including the one
    // that repeats the current signer.
    EXPECT_EQ(p.pastSigners, std::vector<uint32_t>({0x5f0e1d2cu, 0xe1d2c3b4u}));

    const TPhonePackage old = ParseDumpsysPackage(Android8, "com.example.app");
    EXPECT_TRUE(old.installed);
    EXPECT_EQ(old.versionCode, 305);
    EXPECT_EQ(old.versionName, "3.0.5");
    // The older layout is read after " [", and a short item such as "12ef" reads as 0x12ef.
    EXPECT_EQ(old.signers, std::vector<uint32_t>({0x8000abcdu, 0x12efu}));
    // The older layout has no past list, so the vector stays empty.
    EXPECT_TRUE(old.pastSigners.empty());

    // The same text as a terminal on the way may pass it on: every line end "\r\r\n".
    std::string doubled;
    // Every '\n' becomes "\r\r\n", so each line ends in two carriage returns for the reader to
    // strip.
    for (char c : std::string(Android13))
        doubled += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
    const TPhonePackage viaTerminal = ParseDumpsysPackage(doubled, "com.example.app");
    EXPECT_TRUE(viaTerminal.installed);
    EXPECT_EQ(viaTerminal.versionCode, 42);
    EXPECT_EQ(viaTerminal.versionName, "2.1.0 (beta)");
    EXPECT_EQ(viaTerminal.signers, p.signers);

    // The text has titles and "Unable to find package" lines but no block, so installed stays
    // false.
    EXPECT_FALSE(ParseDumpsysPackage(NotInstalled, "com.example.app").installed);
    // A prefix of the name matches no block.
    EXPECT_FALSE(ParseDumpsysPackage(Android13, "com.example").installed);
    // The .extra package is read from its own block, which the next sibling header at the same
    // indent ends.
    EXPECT_EQ(ParseDumpsysPackage(Android13, "com.example.app.extra").versionCode, 999);
}

// Every case shares one phone copy: versionCode 42, versionName 2.1.0, signer e1d2c3b4. A case
// changes only whether that copy is installed, and the new package.
TEST(PhonePackage, PlansFromVersionsAndSigners) {
    TPhonePackage phone;
    phone.installed = true;
    phone.versionCode = 42;
    phone.versionName = "2.1.0";
    phone.signers = {0xe1d2c3b4u};
    struct TCase {
        bool installed;
        int64_t code;
        const char* name;
        std::vector<uint32_t> signers;
        std::vector<uint32_t> lineage;
        TInstallKind kind;
        bool otherSigner;
        const char* status;
    } cases[] = {
        {false,
         1,
         "1.0",
         {0x1},
         {},
         TInstallKind::FirstInstall,
         false,
         "手机上没有这个应用，将首次安装 1.0"},
        {true,
         43,
         "2.2.0",
         {0xe1d2c3b4u},
         {},
         TInstallKind::Upgrade,
         false,
         "将把手机上的 2.1.0 升级到 2.2.0"},
        {true,
         42,
         "2.1.0",
         {0xe1d2c3b4u},
         {},
         TInstallKind::Reinstall,
         false,
         "手机上已是同一版本 2.1.0，将重新安装"},
        {true,
         41,
         "2.0.9",
         {0xe1d2c3b4u},
         {},
         TInstallKind::Downgrade,
         false,
         "手机上的 2.1.0 比这个安装包新，将降级到 2.0.9"},
        {true,
         43,
         "2.2.0",
         {0x0badcafeu},
         {},
         TInstallKind::Upgrade,
         true,
         "手机上的这个应用由别人签名，不能直接覆盖安装"},
        // A rotated key whose lineage holds the phone's signer is the same signer.
        {true,
         43,
         "2.2.0",
         {0x0badcafeu},
         {0xe1d2c3b4u, 0x0badcafeu},
         TInstallKind::Upgrade,
         false,
         "将把手机上的 2.1.0 升级到 2.2.0"},
    };
    // Each case copies the shared phone and sets only `installed`. In the not-installed case the
    // signers play no part, because PlanInstall returns before comparing them.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.status);
        TPhonePackage p = phone;
        p.installed = c.installed;
        // The braces fill TNewPackage in field order: code, name, signers, lineage.
        const TInstallPlan plan = PlanInstall(p, {c.code, c.name, c.signers, c.lineage});
        EXPECT_EQ(plan.kind, c.kind);
        // The case with a foreign signer and no lineage still has the Upgrade kind, since the
        // warning replaces only the status text.
        EXPECT_EQ(plan.otherSigner, c.otherSigner);
        EXPECT_EQ(plan.status, c.status);
    }
}

} // namespace
} // namespace install
