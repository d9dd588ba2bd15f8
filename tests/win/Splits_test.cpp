// Split packages through the real window: .xapk, .apks, .apkm and several APKs of
// one app, opened by argument, drop and dialog, installed through the adb.exe
// double (install-multiple, push) and through the built-in host against the device
// double (install-create/-write/-commit, sync push); and every kind of bad input
// refused with its reason, nothing sent and nothing left in the temporary folder.
#include "DeviceDoubles.h"
#include "WinTest.h"

#include "apk/FileSource.h"
#include "bundle/SplitPackage.h"
#include "shell/Association.h"

#include <zlib.h>

#include <set>
#include <string>
#include <tuple>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

// The package name every split fixture and hand-made manifest uses; kObbPath and the phone-side
// OBB checks are built from it.
constexpr char kPackage[] = "com.pomelux.fixture.split";
// The devices output of adb.exe with one phone in the "device" state, with CRLF line ends as
// adb.exe prints them on Windows.
constexpr char kOnePhone[] = "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n";
// What an arm64 phone at 440 dpi set to Chinese gets (the manifests and toc.pb agree).
const std::vector<std::string> kChosen = {"base.apk",          "config.arm64_v8a.apk",
                                          "config.xxhdpi.apk", "config.zh.apk",
                                          "camera.apk",        "camera.config.zh.apk"};
// The phone path an .xapk's main OBB goes to:
// "/sdcard/Android/obb/com.pomelux.fixture.split/main.7.com.pomelux.fixture.split.obb". The 7
// matches the version_code that XapkManifest writes.
const std::string kObbPath =
    std::string("/sdcard/Android/obb/") + kPackage + "/main.7." + kPackage + ".obb";

// GetTempPathW returns the folder with a trailing backslash, so callers append names or "*"
// straight to this string.
std::string TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    return win::Narrow(temp);
}

// The names in the temporary folder: what the window leaves there shows as a change.
std::set<std::string> TempEntries() {
    // A set, so the before and after listings compare without regard to the order FindNextFileW
    // returns names in.
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(win::Wide(TempFolder() + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do
            names.insert(win::Narrow(found.cFileName));
        while (FindNextFileW(h, &found));
        FindClose(h);
    }
    return names;
}

// All 15 loose APKs of the split app, base and every config, so the window has to choose among
// ABIs, densities and languages itself. The count matches the "共 15 个部分" status in Formats.
std::vector<std::string> LooseSet() {
    std::vector<std::string> files;
    for (const char* name :
         {"base", "camera", "camera.config.arm64_v8a", "camera.config.zh", "config.arm64_v8a",
          "config.armeabi_v7a", "config.de", "config.fr", "config.hdpi", "config.mdpi",
          "config.x86", "config.x86_64", "config.xhdpi", "config.xxhdpi", "config.zh"})
        files.push_back(Fixture(std::string("splits/apk/") + name + ".apk"));
    return files;
}

// A small ZIP archive of stored members, for containers that are wrong on purpose.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string file, directory;
    // Writes `value` little-endian, lowest byte first, as ZIP requires. For example, put(out,
    // 0x0102, 2) appends 0x02 and then 0x01.
    auto put = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(value >> (8 * i));
    };
    // Each member gets a local header plus its bytes in `file`, and a central directory entry in
    // `directory`. The directory is appended once every member is written.
    for (const auto& [name, data] : members) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // The local header's offset is recorded before writing, because the central entry must
        // point back at it.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        // Local file header signature (PK\3\4).
        put(file, 0x04034b50, 4);
        // Version needed 20, flags 0, method 0 (stored, no compression), then a zero modification
        // time and date.
        put(file, 20, 2), put(file, 0, 2), put(file, 0, 2), put(file, 0, 4);
        // The data is stored, so the compressed and uncompressed sizes are both data.size().
        put(file, crc, 4), put(file, static_cast<uint32_t>(data.size()), 4);
        put(file, static_cast<uint32_t>(data.size()), 4);
        // Name length, then extra-field length 0; the name and the raw data follow directly.
        put(file, static_cast<uint32_t>(name.size()), 2), put(file, 0, 2);
        file += name + data;
        // Central directory header signature (PK\1\2).
        put(directory, 0x02014b50, 4);
        // Version made by and version needed, both 20, then flags 0 and method 0, matching the
        // local header.
        put(directory, 20, 2), put(directory, 20, 2), put(directory, 0, 2), put(directory, 0, 2);
        put(directory, 0, 4), put(directory, crc, 4);
        put(directory, static_cast<uint32_t>(data.size()), 4);
        put(directory, static_cast<uint32_t>(data.size()), 4);
        put(directory, static_cast<uint32_t>(name.size()), 2);
        // Extra, comment, disk-start and internal-attribute fields, all zero.
        put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2);
        // External attributes 0, then the local header offset saved above, which readers use to
        // find the member.
        put(directory, 0, 4), put(directory, offset, 4);
        directory += name;
    }
    // The central directory starts where the last member's data ends. The end record below stores
    // this offset.
    const uint32_t dirOffset = static_cast<uint32_t>(file.size());
    file += directory;
    // End-of-central-directory record: disk numbers 0 and 0, then the entry count twice (this disk
    // and total).
    put(file, 0x06054b50, 4);
    put(file, 0, 2), put(file, 0, 2);
    // The count is written in 2 bytes. The 10,001 members of the "ten thousand entries" case still
    // fit, since the limit is 65,535.
    put(file, static_cast<uint32_t>(members.size()), 2);
    put(file, static_cast<uint32_t>(members.size()), 2);
    // Directory size and offset, then a zero comment length, so the record ends the file.
    put(file, static_cast<uint32_t>(directory.size()), 4), put(file, dirOffset, 4);
    put(file, 0, 2);
    return file;
}

// The archive with one member's headers changed to say it is deflated and unpacks to
// `stated` bytes: far more than deflate can make of its bytes (how zip bombs look).
std::string StatedAsHuge(std::string zip, const std::string& member, uint32_t stated) {
    // The same little-endian writer as in MakeZip, but it overwrites bytes in place at a given
    // offset instead of appending.
    auto put = [&zip](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            zip[at + i] = static_cast<char>(value >> (8 * i));
    };
    // One row per header kind: signature, offset of the method field, offset of the
    // uncompressed-size field, offset of the name. Local headers use 8/22/30 and central headers
    // use 10/24/46. Both must agree, or a reader could trust the unchanged one.
    for (const auto& [signature, method, size, name] :
         {std::tuple<std::string, size_t, size_t, size_t>{"PK\x03\x04", 8, 22, 30},
          {"PK\x01\x02", 10, 24, 46}})
        for (size_t at = zip.find(signature); at != std::string::npos;
             at = zip.find(signature, at + 1))
            if (zip.compare(at + name, member.size(), member) == 0) {
                // Method 8 is deflate. The stored bytes are left as they are, so only the headers
                // claim compression.
                put(at + method, 8, 2);
                // Only the uncompressed size is raised. With 0xF0000000 (4,026,531,840 bytes)
                // stated for a member of a few kilobytes, the ratio is far past what deflate can
                // produce.
                put(at + size, stated, 4);
            }
    return zip;
}

// The raw bytes of one loose fixture APK, for packing into hand-made archives.
std::string LooseApk(const std::string& name) {
    return wintest::ReadText(Fixture("splits/apk/" + name + ".apk"));
}

// Builds an .xapk manifest.json around the given split_apks entries. `extra` goes after the array
// and before the closing brace. For example, XapkManifest(R"({"file":"base.apk","id":"base"})")
// gives
// {"package_name":"com.pomelux.fixture.split","version_code":7,"split_apks":[{"file":"base.apk","id":"base"}]}.
std::string XapkManifest(const std::string& splits, const std::string& extra = "") {
    return std::string(R"({"package_name":")") + kPackage + R"(","version_code":7,"split_apks":[)" +
           splits + "]" + extra + "}";
}

// The parts adb.exe was given, by name, from its install-multiple line.
std::vector<std::string> InstallMultipleParts(const std::string& line, std::string& folder) {
    // An empty result means the line was no install-multiple.
    std::vector<std::string> names;
    const size_t start = line.find("install-multiple -r ");
    if (start == std::string::npos)
        return names;
    // Walks each quoted path after the command. For `install-multiple -r "C:\T\d\base.apk"
    // "C:\T\d\config.zh.apk"` the names are {"base.apk", "config.zh.apk"}, and folder ends as
    // "C:\T\d", taken from the last path.
    for (size_t q = line.find('"', start); q != std::string::npos;) {
        const size_t end = line.find('"', q + 1);
        const std::string path = line.substr(q + 1, end - q - 1);
        folder = path.substr(0, path.rfind('\\'));
        names.push_back(path.substr(path.rfind('\\') + 1));
        q = line.find('"', end + 1);
    }
    return names;
}

class SplitsTest : public TWindowTest {
  protected:
    // The aapt double answers every "dump" with the base's badging, converted to CRLF, whichever
    // format supplied the base.
    void SetUp() override {
        TWindowTest::SetUp();
        // A first snapshot of the temporary folder. Tests that restart the window take it again
        // just before opening.
        TempBefore = TempEntries();
        doubles::TScenario badging;
        badging.stdoutText =
            wintest::WithCrLf(wintest::ReadText(Fixture("splits/base.badging.txt")));
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", badging));
    }
    void TearDown() override {
        // The window is torn down first, so any temporary files it removes on closing are gone
        // before the comparison below.
        TWindowTest::TearDown();
        // Clears the host-bridge hook so a later test starts with the default setup.
        app::TfrmMain::SetHostBridgeSetup(nullptr);
        doubles::RestoreTool("adb");
        // Deletes the test's own files and drops their names from the snapshot, since Make added
        // them there. Both listings then leave them out, and only leftovers of the window count as
        // a difference.
        for (const std::string& made : Made) {
            DeleteFileW(win::Wide(made).c_str());
            TempBefore.erase(made.substr(made.rfind('\\') + 1));
        }
        Made.clear();
        // Nothing of the window's is left in the temporary folder.
        EXPECT_EQ(TempEntries(), TempBefore);
    }

    // A file of the test's own in the temporary folder (counted as there before).
    std::string Make(const std::string& name, const std::string& bytes) {
        // The process id in the name keeps these files apart from those of other test processes
        // using the same temporary folder.
        const std::string path =
            TempFolder() + "splits-" + std::to_string(GetCurrentProcessId()) + "-" + name;
        EXPECT_TRUE(wintest::WriteText(path, bytes));
        Made.push_back(path);
        // The name is counted as already present, so this file is never blamed on the window.
        TempBefore.insert(path.substr(path.rfind('\\') + 1));
        return path;
    }

    // adb.exe as one arm64 phone at 440 dpi set to Chinese, on Android 13, that takes
    // an install-multiple.
    static void AdbAnswersAsAnArm64Phone() {
        // Each key is the adb command this scenario answers: device list, SDK 33, ABI list,
        // density 440, Chinese locale, and a successful install-multiple.
        AdbAnswers("devices -l", kOnePhone);
        AdbAnswers("shell getprop ro.build.version.sdk", "33\r\n");
        AdbAnswers("shell getprop ro.product.cpu.abilist", "arm64-v8a,armeabi-v7a,armeabi\r\n");
        AdbAnswers("shell wm density", "Physical density: 440\r\n");
        AdbAnswers("shell getprop persist.sys.locale", "zh-Hans-CN\r\n");
        AdbAnswers("install-multiple", "Success\r\n");
    }

    // ASSERT_TRUE inside a void function only returns from this helper, and the failure is still
    // recorded for the test.
    static void AdbAnswers(const std::string& key, const std::string& out) {
        doubles::TScenario s;
        s.stdoutText = out;
        ASSERT_TRUE(doubles::SetScenario("adb", key, s));
    }

    // The ways a package comes in: 0 argument, 1 drop, 2 dialog.
    app::TfrmMain& OpenBy(int way, const std::vector<std::string>& files) {
        // The command line carries a single path, so only the first file is used.
        if (way == 0)
            return Start(WithApk(files.front()));
        auto& form = Start(ExeCommand());
        if (way == 1) {
            Drop(files);
        } else {
            // The file dialog double hands back these files when the select button opens it.
            DialogFiles = files;
            Click(form.btnSelApkFile);
        }
        return form;
    }

    std::set<std::string> TempBefore;
    std::vector<std::string> Made;
};

// One package format under test: a label for traces, the files to open, a piece of the expected
// status line, and whether the set includes the camera feature split.
struct TFormat {
    const char* name;
    std::vector<std::string> files;
    const char* status;
    bool camera; // the set has the camera feature, which asks for the camera
};

// The parts an arm64 phone at 440 dpi in Chinese gets from each format, exactly what
// the window must send: the same whether toc.pb or the manifests choose; the loose set
// also has the camera feature's arm64 split, the .apkm has no camera feature at all.
std::vector<std::string> ChosenIn(const TFormat& format) {
    // The loose set alone has camera.config.arm64_v8a.apk, so seven parts are sent instead of six.
    if (std::string(format.name) == "several APKs")
        return {"base.apk",   "config.arm64_v8a.apk",        "config.xxhdpi.apk",   "config.zh.apk",
                "camera.apk", "camera.config.arm64_v8a.apk", "camera.config.zh.apk"};
    // The .xapk and .apks sets send the six parts of kChosen. The .apkm, with no camera feature,
    // sends only the base and its three configs.
    if (format.camera)
        return kChosen;
    return {"base.apk", "config.arm64_v8a.apk", "config.xxhdpi.apk", "config.zh.apk"};
}

// The .apks fixture with its toc.pb damaged: the choice falls back to the parts'
// own manifests and must come out the same.
std::string DamagedTocApks() {
    // Reads the intact .apks fixture and repacks every member unchanged, except toc.pb. MakeZip
    // stores all of them uncompressed, which a split reader must also accept.
    const apk::TZipReader fixture(apk::OpenFileForReading(Fixture("splits/split.apks")));
    std::vector<std::pair<std::string, std::string>> members;
    for (const apk::TZipReader::TEntry& entry : fixture.Entries()) {
        const std::vector<uint8_t> bytes = fixture.Extract(entry);
        members.emplace_back(entry.name, std::string(bytes.begin(), bytes.end()));
        if (entry.name == "toc.pb")
            members.back().second = "\x0a\xff\xff\xff\xff\x0f damaged";
    }
    return MakeZip(members);
}

// The status pieces give each format's part count (14, 16, 12, 15). The loose set has no format
// name, so only its count follows the comma.
std::vector<TFormat> Formats() {
    return {
        {"xapk", {Fixture("splits/split.xapk")}, "分包安装包（XAPK），共 14 个部分", true},
        {"apks", {Fixture("splits/split.apks")}, "分包安装包（APKS），共 16 个部分", true},
        {"apkm", {Fixture("splits/split.apkm")}, "分包安装包（APKM），共 12 个部分", false},
        {"several APKs", LooseSet(), "，共 15 个部分", true},
    };
}

} // namespace

// Every format is opened every possible way. The status, fields and permissions must not depend on
// how the package arrived.
TEST_F(SplitsTest, EachFormatOpensEachWayWithItsBaseInformation) {
    for (const TFormat& format : Formats()) {
        for (int way = 0; way < 3; ++way) {
            // Way 0 is skipped for the loose set, since an argument opens only one file.
            if (way == 0 && format.files.size() > 1)
                continue; // the shell hands one file over
            SCOPED_TRACE(std::string(format.name) + " way " + std::to_string(way));
            // Each case gets a fresh window and a fresh snapshot, so one case's leftovers cannot
            // hide another's.
            Restart();
            TempBefore = TempEntries();
            auto& form = OpenBy(way, format.files);
            // Loading runs in the background; PumpUntil processes messages until the window
            // reports the package loaded.
            ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
            ASSERT_NE(form.SplitPackage(), nullptr);
            EXPECT_EQ(form.ApkFile(), format.files.front());
            EXPECT_EQ(form.txtPackageName->Text(), kPackage);
            EXPECT_EQ(form.txtAppVersion->Text(), "7.0");
            EXPECT_EQ(form.txtSysRequest->Text(), "Android 5.0");
            // "未知" is the text shown for an unknown size, so a real size must have been found.
            EXPECT_NE(form.txtFileSize->Text(), "未知");
            const std::string status = form.lblHintInfo->Text();
            EXPECT_NE(status.find(format.status), std::string::npos) << status;
            EXPECT_NE(status.find("点击“安装”按钮进行安装"), std::string::npos) << status;
            EXPECT_TRUE(form.btnInstall->Enabled());
            // The base's permission from aapt, then what only a split asks for.
            base::TStringList permissions{"android.permission.INTERNET"};
            // CAMERA comes from the camera split's manifest, not from aapt's badging of the base,
            // and the .apkm lacks it.
            if (format.camera)
                permissions.push_back("android.permission.CAMERA");
            EXPECT_EQ(form.Permissions(), permissions);
            // aapt.exe read the base from a temporary file, gone now.
            const auto aapt = doubles::LogLines("aapt");
            ASSERT_EQ(aapt.size(), 1u);
            EXPECT_NE(aapt[0].find(TempFolder()), std::string::npos) << aapt[0];
            EXPECT_EQ(TempEntries(), TempBefore);
        }
    }
}

TEST_F(SplitsTest, EachFormatInstallsThroughAdbExeWithTheChosenParts) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.name);
        Restart();
        TempBefore = TempEntries();
        AdbAnswersAsAnArm64Phone();
        // The push answer's byte count, 2900, matches the OBB size the built-in host test expects
        // on the phone.
        AdbAnswers("push", "1 file pushed, 0 skipped. 2.9 MB/s (2900 bytes in 0.001s)\r\n");
        // Opens the package by drop (way 1), which works for both single archives and the loose
        // set.
        auto& form = OpenBy(1, format.files);
        ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
        // Unchecking this box keeps the window open after success, so its status can still be
        // read.
        form.ckbIsClose->SetChecked(false);
        Click(form.btnInstall);
        EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clGreen);

        // Install and push commands are collected separately; exactly one install-multiple must
        // carry all chosen parts.
        std::vector<std::string> installs, pushes;
        for (const std::string& line : doubles::LogLines("adb")) {
            if (line.find(" install") != std::string::npos)
                installs.push_back(line);
            if (line.find(" push ") != std::string::npos)
                pushes.push_back(line);
        }
        ASSERT_EQ(installs.size(), 1u);
        std::string folder;
        const std::vector<std::string> sent = InstallMultipleParts(installs[0], folder);
        ASSERT_NE(form.SplitPackage(), nullptr);
        EXPECT_EQ(sent, ChosenIn(format));
        // rfind with position 0 is a prefix test: the parts were extracted into the temporary
        // folder.
        EXPECT_EQ(folder.rfind(TempFolder(), 0), 0u) << folder;
        // Only the .xapk fixture has an OBB expansion. Its extracted copy has the window's own
        // name, obb1.obb, while the target is the package's OBB path.
        if (std::string(format.name) == "xapk") {
            ASSERT_EQ(pushes.size(), 1u);
            // A copy of our own name; the phone's path is the package's.
            EXPECT_NE(pushes[0].find("\\obb1.obb\" \"" + kObbPath + "\""), std::string::npos)
                << pushes[0];
        } else {
            EXPECT_TRUE(pushes.empty());
        }
        // The extracted parts and OBB copy must all be deleted after the install.
        EXPECT_EQ(TempEntries(), TempBefore);
    }
}

// Parts and an OBB file whose names Windows reads as devices: every byte still
// reaches adb.exe, from files of ordinary names, and the phone's OBB path keeps its own.
TEST_F(SplitsTest, PartsAndAnObbNamedLikeDevicesAllReachAdbExe) {
    // With logFileSizes set, the doubles log a "file ... <size>" line for each file argument they
    // receive, so the test can check that every part's bytes arrived.
    AdbAnswersAsAnArm64Phone();
    doubles::TScenario install;
    install.stdoutText = "Success\r\n";
    install.logFileSizes = true;
    ASSERT_TRUE(doubles::SetScenario("adb", "install-multiple", install));
    doubles::TScenario push;
    push.stdoutText = "1 file pushed, 0 skipped. 1.4 MB/s (1450 bytes in 0.001s)\r\n";
    push.logFileSizes = true;
    ASSERT_TRUE(doubles::SetScenario("adb", "push", push));
    auto& form = Start(WithApk(Fixture("devicenames/devices.xapk")));
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
    form.ckbIsClose->SetChecked(false);
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");

    // Each line of the log that names a file, with what adb.exe found there.
    std::vector<std::string> installSizes, pushSizes;
    // Points at the list for the command whose file lines come next. Any other line ends that
    // command's block.
    std::vector<std::string>* current = nullptr;
    std::string pushLine;
    for (const std::string& line : doubles::LogLines("adb")) {
        if (line.find(" install-multiple ") != std::string::npos)
            current = &installSizes;
        else if (line.find(" push ") != std::string::npos)
            current = &pushSizes, pushLine = line;
        else if (line.rfind("file ", 0) == 0 && current != nullptr)
            current->push_back(line.substr(line.rfind(' ') + 1));
        else
            current = nullptr;
    }
    ASSERT_NE(form.SplitPackage(), nullptr);
    std::vector<std::string> partSizes;
    // The sizes the window itself read for the parts. adb.exe must have received files of exactly
    // these sizes, in this order.
    for (const bundle::TSplitPart& part : form.SplitPackage()->Parts())
        partSizes.push_back(std::to_string(part.size));
    ASSERT_EQ(partSizes.size(), 4u); // base, nul, con, aux
    EXPECT_EQ(installSizes, partSizes);
    // The single OBB of 1450 bytes arrives, and its phone-side name stays "NUL", under the
    // package's OBB folder.
    EXPECT_EQ(pushSizes, std::vector<std::string>{"1450"});
    EXPECT_NE(pushLine.find("\" \"/sdcard/Android/obb/com.pomelux.fixture.split/NUL\""),
              std::string::npos)
        << pushLine;
}

// A damaged toc.pb is no reason to refuse: the parts' own manifests choose, and the
// phone gets the same parts (the standalone APKs, which only the table explains, are
// left out).
TEST_F(SplitsTest, ADamagedTocFallsBackToTheManifests) {
    AdbAnswersAsAnArm64Phone();
    // Make places the repacked archive in the temporary folder and counts it as the test's own.
    auto& form = OpenBy(1, {Make("damaged-toc.apks", DamagedTocApks())});
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
    // The count is 14 here, where the intact .apks reports 16 in Formats, because only toc.pb
    // describes the standalone APKs.
    EXPECT_EQ(form.lblHintInfo->Text().rfind("分包安装包（APKS），共 14 个部分", 0), 0u)
        << form.lblHintInfo->Text();
    form.ckbIsClose->SetChecked(false);
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    std::vector<std::string> installs;
    for (const std::string& line : doubles::LogLines("adb"))
        if (line.find(" install") != std::string::npos)
            installs.push_back(line);
    ASSERT_EQ(installs.size(), 1u);
    std::string folder;
    // The same six parts as with an intact toc.pb.
    EXPECT_EQ(InstallMultipleParts(installs[0], folder), kChosen);
}

TEST_F(SplitsTest, AFailedObbCopyIsSaidApartFromTheInstall) {
    // Only the device list and install answers are set; the push fails with exit code 1 and a "no
    // space" message on stderr.
    AdbAnswers("devices -l", kOnePhone);
    AdbAnswers("install-multiple", "Success\r\n");
    doubles::TScenario refused;
    refused.stderrText =
        "adb: error: failed to copy 'x' to '" + kObbPath + "': remote No space left on device\r\n";
    refused.exitCode = 1;
    ASSERT_TRUE(doubles::SetScenario("adb", "push", refused));
    auto& form = Start(WithApk(Fixture("splits/split.xapk")));
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
    // The box is left checked here; the status below is still checked after the click.
    Click(form.btnInstall);
    // The message says the app was installed and only the OBB copy failed, so the user does not
    // reinstall for nothing.
    EXPECT_NE(form.lblHintInfo->Text().find("应用已安装，但数据包（OBB）没能复制到手机"),
              std::string::npos)
        << form.lblHintInfo->Text();
    EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
    // The exit label stays hidden, so the window does not count down to closing while an error is
    // shown.
    EXPECT_FALSE(form.lblExit->Visible()); // no countdown over a message to read
    ASSERT_TRUE(form.lblDetails->Visible());
    // The details link shows adb's stderr in a message box, so the cause reaches the user.
    Click(form.lblDetails);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].text.find("No space left on device"), std::string::npos);
}

TEST_F(SplitsTest, EachFormatInstallsThroughTheBuiltInHostStreamedFromTheArchive) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.name);
        Restart();
        TempBefore = TempEntries();
        // With adb.exe gone from the tool folder, the window falls back to its built-in host.
        ASSERT_TRUE(doubles::RemoveTool("adb"));
        // The phone double runs from the tool folder, with the trailing separator cut off. Its
        // getprop answers describe the same arm64, 440 dpi, Chinese phone as the adb.exe scenario.
        doubles::TDouble phone(
            doubles::ToolFolder().substr(0, doubles::ToolFolder().size() - 1),
            "--getprop ro.build.version.sdk=33 --getprop "
            "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a --getprop ro.sf.lcd_density=440 "
            "--getprop persist.sys.locale=zh-Hans-CN");
        ASSERT_NE(phone.Port(), 0);
        // Taken again after the phone double starts, so files it creates are not charged to the
        // window.
        TempBefore = TempEntries();
        const std::uint16_t port = phone.Port();
        // The built-in host listens on a free port and reaches only the double, as an emulator
        // port. USB stays off, so no real device can take part.
        app::TfrmMain::SetHostBridgeSetup([port](app::THostBridgeOptions& options) {
            options.serverPort = doubles::FreePort();
            options.emulatorPorts = {port};
            options.useUsb = false;
        });
        auto& form = OpenBy(2, format.files);
        ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
        form.ckbIsClose->SetChecked(false);
        Click(form.btnInstall);
        EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");

        // Every chosen part, in order, with its exact bytes, then the commit.
        const bundle::TSplitPackage& package = *form.SplitPackage();
        const std::string log = phone.Log();
        size_t at = log.find("session create");
        ASSERT_NE(at, std::string::npos) << log;
        std::vector<std::string> sent;
        // "open abb_exec:package\0install-write\0-S\0<size>\0<session>\0<name>\0-"
        for (size_t w = log.find("install-write", at); w != std::string::npos;
             w = log.find("install-write", w + 1)) {
            // Each install-write line, which the double logs with "\0" as two characters. The
            // trailing "\0-" (three characters) is cut off, and the name follows the last "\0".
            // For example, "…\0base.apk\0-" gives "base.apk".
            std::string line = log.substr(w, log.find('\n', w) - w);
            line.resize(line.size() - 3);
            sent.push_back(line.substr(line.rfind("\\0") + 2));
        }
        EXPECT_EQ(sent, ChosenIn(format));
        for (const bundle::TSplitPart& part : package.Parts()) {
            // Only the parts that were sent are checked; for each, the window's own reader
            // produces the bytes whose size and FNV-1a 64 hash the phone must have logged.
            if (std::find(sent.begin(), sent.end(), part.sessionName) == sent.end())
                continue;
            std::string bytes;
            auto reader = package.OpenPart(part);
            apk::CopyPart(*reader, [&](const uint8_t* p, size_t n) {
                bytes.append(reinterpret_cast<const char*>(p), n);
            });
            EXPECT_NE(log.find("received stream bytes " + std::to_string(bytes.size()) +
                               " fnv1a64 " + doubles::Fnv1aHex(bytes)),
                      std::string::npos)
                << part.sessionName;
        }
        // The session ends in a commit and is never abandoned.
        EXPECT_NE(log.find("session commit"), std::string::npos);
        EXPECT_EQ(log.find("session abandon"), std::string::npos);
        const bool obb = std::string(format.name) == "xapk";
        // The OBB arrives as 2900 bytes only for the .xapk; the other formats send none.
        EXPECT_EQ(log.find("received " + kObbPath + " bytes 2900 ") != std::string::npos, obb)
            << log;
    }
}

TEST_F(SplitsTest, BadInputIsRefusedWithItsReasonAndNothingIsSent) {
    const std::string base = LooseApk("base");
    // Each case is one bad input: a label, a file name and its bytes, or ready-made fixture files,
    // plus a piece the red status must contain.
    const struct {
        const char* what;
        std::string name;
        std::string bytes; // empty: the files below
        std::vector<std::string> files;
        const char* reason; // a piece of the status line
    } cases[] = {
        {"encrypted apkm", "old.apkm", std::string(600, '\x5a'), {}, "加密"},
        {"no base",
         "nobase.xapk",
         MakeZip({{"config.zh.apk", LooseApk("config.zh")},
                  {"manifest.json", XapkManifest(R"({"file":"config.zh.apk","id":"config.zh"})")}}),
         {},
         "没有基础 APK"},
        {"a manifest naming a file outside the archive",
         "escape.xapk",
         MakeZip({{"base.apk", base},
                  {"manifest.json", XapkManifest(R"({"file":"../base.apk","id":"base"})")}}),
         {},
         "manifest.json"},
        {"a manifest naming a missing file",
         "missing.xapk",
         MakeZip({{"base.apk", base},
                  {"manifest.json", XapkManifest(R"({"file":"base.apk","id":"base"},)"
                                                 R"({"file":"gone.apk","id":"config.zh"})")}}),
         {},
         "gone.apk"},
        {"an OBB path leaving the package's folder",
         "obb.xapk",
         MakeZip({{"base.apk", base},
                  {"data.obb", "OBB"},
                  {"manifest.json",
                   XapkManifest(R"({"file":"base.apk","id":"base"})",
                                R"(,"expansions":[{"file":"data.obb","install_path":)"
                                R"("Android/obb/com.pomelux.fixture.split/../../x.obb"}])")}}),
         {},
         "obb"},
        {"ten thousand entries",
         "many.apks",
         [&] {
             // The base plus 10,000 empty members.
             std::vector<std::pair<std::string, std::string>> members{
                 {"splits/base-master.apk", base}};
             for (int i = 0; i < 10000; ++i)
                 members.emplace_back("f" + std::to_string(i), "");
             return MakeZip(members);
         }(),
         {},
         "文件数量过多"},
        {"a zip bomb",
         "bomb.apks",
         StatedAsHuge(MakeZip({{"splits/base-master.apk", base},
                               {"splits/base-zh.apk", LooseApk("config.zh")}}),
                      "splits/base-zh.apk", 0xF0000000u),
         {},
         "恶意构造"},
        {"two bases",
         "",
         "",
         {Fixture("splits/apk/base.apk"), Fixture("splits/apk/second-base.apk")},
         "不止一个基础 APK"},
        {"a split of another package",
         "other.apks",
         MakeZip({{"splits/base-master.apk", base},
                  {"splits/base-zh.apk", LooseApk("config.zh")},
                  {"splits/other.apk", LooseApk("other-package")}}),
         {},
         "属于另一个应用"},
    };
    // Every case restarts the window with adb answers ready. A refusal must then come from the
    // input check, not from a missing device.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        AdbAnswers("devices -l", kOnePhone);
        AdbAnswers("install-multiple", "Success\r\n");
        std::vector<std::string> files = c.files;
        // Cases with bytes are written into the temporary folder first; the "two bases" case uses
        // its fixtures directly.
        if (files.empty())
            files = {Make(c.name, c.bytes)};
        TempBefore = TempEntries();
        auto& form = OpenBy(1, files);
        // Waits for the red status, with a limit of 3000. The result is not asserted here, because
        // the checks below report what went wrong.
        PumpUntil([&] { return form.lblHintInfo->FontColor() == ui::clRed; }, 3000);
        const std::string status = form.lblHintInfo->Text();
        EXPECT_NE(status.find(c.reason), std::string::npos) << status;
        EXPECT_EQ(form.lblHintInfo->FontColor(), ui::clRed);
        EXPECT_FALSE(form.ApkLoaded());
        EXPECT_FALSE(form.btnInstall->Enabled());
        EXPECT_TRUE(Boxes.empty());
        // Clicking the disabled install button still must not reach adb: no install line appears
        // in its log.
        Click(form.btnInstall);
        for (const std::string& line : doubles::LogLines("adb"))
            EXPECT_EQ(line.find("install"), std::string::npos) << line;
        // Refusal happens before aapt is ever run on a base.
        EXPECT_TRUE(doubles::LogLines("aapt").empty());
        EXPECT_EQ(TempEntries(), TempBefore);
    }
}

// A part signed by someone else than the base: the phone would refuse the whole set,
// so the window says which part and sends nothing.
TEST_F(SplitsTest, APartSignedBySomeoneElseIsRefusedBeforeSending) {
    // The package loads normally; the refusal shows in the signature field once the background
    // check finishes.
    AdbAnswers("devices -l", kOnePhone);
    AdbAnswers("install-multiple", "Success\r\n");
    auto& form =
        OpenBy(1, {Fixture("splits/apk/base.apk"), Fixture("splits/foreign/config.zh.apk")});
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
    const std::string reason = "分包 config.zh.apk 的签名者与基础 APK 不同，手机会拒绝安装";
    // The signature check is waited for with its own limit of 5000.
    ASSERT_TRUE(PumpUntil([&] { return form.txtSignature->Text() == reason; }, 5000))
        << form.txtSignature->Text();
    EXPECT_EQ(form.txtSignature->FontColor(), ui::clRed);
    Click(form.btnInstall);
    // Install is refused with the signature field's reason, and no install line reaches adb.exe.
    EXPECT_EQ(form.lblHintInfo->Text(), "无法安装：" + reason);
    for (const std::string& line : doubles::LogLines("adb"))
        EXPECT_EQ(line.find("install"), std::string::npos) << line;
}

// Two APKs of different packages are not a split set. They form a list, and install sends only the
// one shown.
TEST_F(SplitsTest, SeveralUnrelatedApksFormAListAndInstallTheShownOne) {
    AdbAnswers("devices -l", kOnePhone);
    AdbAnswers("install", "Success\r\n");
    const std::string base = Fixture("splits/apk/base.apk");
    const std::string other = Fixture("splits/apk/other-package.apk");
    auto& form = OpenBy(1, {base, other});
    ASSERT_TRUE(PumpUntil([&] { return form.ApkLoaded(); }));
    // No split package: the first file is shown on its own.
    EXPECT_EQ(form.SplitPackage(), nullptr);
    EXPECT_EQ(form.ApkFile(), base);
    ASSERT_TRUE(form.PanelList->Visible());
    EXPECT_EQ(form.lvPackages->RowCount(), 2);
    form.ckbIsClose->SetChecked(false);
    Click(form.btnInstall);
    EXPECT_EQ(form.lblHintInfo->Text(), "程序安装成功！");
    // Column 3 holds each row's state: the installed one is marked, and the other waits.
    EXPECT_EQ(form.lvPackages->Cell(0, 3), "已安装");
    EXPECT_EQ(form.lvPackages->Cell(1, 3), "待安装");
    const std::vector<std::string> log = doubles::LogLines("adb");
    ASSERT_FALSE(log.empty());
    // The last adb command installed base.apk, not the other package.
    EXPECT_NE(log.back().find("install"), std::string::npos);
    EXPECT_NE(log.back().find("base.apk"), std::string::npos) << log.back();
}

namespace {

// Returns nullopt when the key or its default string value is missing. The optional's emptiness is
// what the removal checks below test.
std::optional<std::string> DefaultValue(const std::string& key) {
    wchar_t value[256] = {};
    // RegGetValueW takes the buffer size in bytes, not characters.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, win::Wide(key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return win::Narrow(value);
}

} // namespace

// The three split types are ours as .apk is from the first start, and go with it.
TEST_F(SplitsTest, SplitTypesAreRegisteredPerUserAndRemovedWithTheApkType) {
    auto& form = Start(ExeCommand());
    // Each split extension points at its own ProgId, whose open command is the same one built for
    // the program's path.
    for (const shell::TFileType& type : shell::kSplitFileTypes) {
        const std::string classes = "Software\\Classes\\";
        EXPECT_EQ(DefaultValue(classes + std::string(type.extension)), type.progId);
        const auto command =
            DefaultValue(classes + std::string(type.progId) + "\\shell\\open\\command");
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(*command, shell::OpenCommand(win::ExePath()));
    }
    BoxAnswer = IDYES;
    Click(form.lblRemoveAndUninstall);
    for (const shell::TFileType& type : shell::kSplitFileTypes) {
        // A nullopt converts to false: after removal neither the extension's nor the ProgId's
        // default value is left.
        EXPECT_FALSE(DefaultValue("Software\\Classes\\" + std::string(type.extension)));
        EXPECT_FALSE(DefaultValue("Software\\Classes\\" + std::string(type.progId)));
    }
    // The removal ended the program. The terminated flag is cleared so teardown and later tests
    // run on a live application object.
    ui::Application().ClearTerminated();
}
