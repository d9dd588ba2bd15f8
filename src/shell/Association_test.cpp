/*
 * Unit tests for the pure step builders in Association.h, plus the vendor web addresses: each test
 * builds a registry step list and compares it step by step with an expected list, so the order of
 * steps is checked as well as their content. Nothing here touches the registry. The lists are
 * written out in full rather than derived, so a change to a builder shows up as a readable
 * difference through PrintTo. The tests also check invariants that must hold for every step: no
 * key under UserChoice, no key starting with a backslash, no process-isolation override.
 */
#include "shell/Association.h"
#include "shell/WebAddresses.h"

#include <gtest/gtest.h>

#include <ostream>

namespace shell {
// Readable failure output for step lists.
void PrintTo(const TRegStep& s, std::ostream* os) {
    *os << "{op " << static_cast<int>(s.op) << ", [" << s.key << "], [" << s.valueName << "], ["
        << s.data << "]}";
}
} // namespace shell

using namespace shell;

namespace {
// Prefixes as the builders produce them, each ending in a backslash so a test only appends the
// extension or ProgID.
const std::string kClasses = "Software\\Classes\\";
const std::string kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
// Every step uses this root; TRegRoot has no other value.
constexpr auto CU = TRegRoot::CurrentUser;
} // namespace

// Registration must yield exactly these eight steps in this order: the extension's default value
// first, then the ProgID key with its icon and open verb, then the OpenWithProgids entry and the
// FileExts Progid value.
TEST(Association, RegistrationWritesPerUserClassKeysAndFileExts) {
    const std::string program = "C:\\Program Files\\Pomelux 安装\\PomeluxApkInstaller.exe";
    // The path holds a blank and non-ASCII characters, to show the open command keeps it whole
    // inside quotes.
    const auto steps = RegistrationSteps(kApkExtension, program, kApkProgId, IconValue(program),
                                         kApkTypeDescription);
    const std::vector<TRegStep> expected = {
        {TRegOp::SetString, CU, kClasses + ".apk", "", "velmora.apk"},
        {TRegOp::SetString, CU, kClasses + "velmora.apk", "", "android APK程序"},
        {TRegOp::SetString, CU, kClasses + "velmora.apk\\DefaultIcon", "", program + ",0"},
        {TRegOp::CreateKey, CU, kClasses + "velmora.apk\\Shell", "", ""},
        {TRegOp::SetString, CU, kClasses + "velmora.apk\\Shell\\Open", "",
         "用PomeluxAPK安装助手安装"},
        {TRegOp::SetString, CU, kClasses + "velmora.apk\\Shell\\Open\\Command", "",
         "\"C:\\Program Files\\Pomelux 安装\\PomeluxApkInstaller.exe\" \"%1\""},
        {TRegOp::SetEmptyValue, CU, kClasses + ".apk\\OpenWithProgids", "velmora.apk", ""},
        {TRegOp::SetString, CU, kFileExts + ".apk", "Progid", "velmora.apk"},
    };
    // Equality uses TRegStep's defaulted operator==, so op, root, key, value name and data must
    // all match.
    EXPECT_EQ(steps, expected);
    // Checked for every step: writing under UserChoice would make Windows reset the user's
    // default, and a leading backslash would not name a key below the root.
    for (const auto& step : steps) {
        EXPECT_EQ(step.key.find("UserChoice"), std::string::npos);
        EXPECT_NE(step.key.front(), '\\');
    }
}

// The expected removal order matters: the OpenWithProgids value goes before that key is tested for
// emptiness, and that key goes before the .apk key is tested, since a parent can only be empty
// once its children are gone.
TEST(Association, RemovalTakesOnlyWhatWasWrittenAndCreatesNothing) {
    const std::vector<TRegStep> expected = {
        {TRegOp::DeleteTree, CU, kClasses + "velmora.apk", "", ""},
        {TRegOp::DeleteValueIfEquals, CU, kClasses + ".apk", "", "velmora.apk"},
        {TRegOp::DeleteValue, CU, kClasses + ".apk\\OpenWithProgids", "velmora.apk", ""},
        {TRegOp::DeleteKeyIfEmpty, CU, kClasses + ".apk\\OpenWithProgids", "", ""},
        {TRegOp::DeleteKeyIfEmpty, CU, kClasses + ".apk", "", ""},
        {TRegOp::DeleteValueIfEquals, CU, kFileExts + ".apk", "Progid", "velmora.apk"},
        {TRegOp::DeleteKeyIfEmpty, CU, kFileExts + ".apk", "", ""},
    };
    EXPECT_EQ(RemovalSteps(".apk", "velmora.apk"), expected);
}

// An empty name or one holding a backslash could aim a delete or write at another key, for example
// "a\\b" reaching a subkey; both builders must refuse each of the four cases.
TEST(Association, NamesThatWouldAimAtOtherKeysAreRefused) {
    for (const auto& [ext, progId] : {std::pair<std::string, std::string>{"", "velmora.apk"},
                                      {".apk", ""},
                                      {".apk", "a\\b"},
                                      {"\\.apk", "velmora.apk"}}) {
        EXPECT_THROW(RemovalSteps(ext, progId), std::invalid_argument) << ext << " " << progId;
        EXPECT_THROW(RegistrationSteps(ext, "C:\\p.exe", progId, "C:\\p.exe,0", "d"),
                     std::invalid_argument)
            << ext << " " << progId;
    }
}

// The command quotes the path and the argument separately, so a path with blanks such as "C:\\a
// b\\p.exe" stays one argument.
TEST(Association, Texts) {
    EXPECT_EQ(OpenCommand("C:\\a b\\p.exe"), "\"C:\\a b\\p.exe\" \"%1\"");
    EXPECT_EQ(RemovalSuccessMessage(),
              "APK文件关联取消成功！你可以安全删除PomeluxAPK安装助手目录卸载PomeluxAPK安装助手!"
              "更多Android软件请访问Pomelux:WWW.POMELUX.COM");
}

TEST(WebAddresses, PagesAreFullAddressesOnTheVendorHost) {
    EXPECT_EQ(PageAddress(TPage::Market), "https://www.pomelux.com/android/market/");
    EXPECT_EQ(PageAddress(TPage::Driver), "https://www.pomelux.com/apk_install/driver.jsp");
    EXPECT_EQ(PageAddress(TPage::Update),
              "https://www.pomelux.com/apk_install/update.jsp?version=1.2");
    // RemovalSuccessMessage appends this upper-case host to its prefix, as the Texts test expects.
    EXPECT_EQ(VendorHostUpper(), "WWW.POMELUX.COM");
}

// The thumbnail handler is named under each package extension by the provider interface's id, with
// the class registered once.
TEST(Association, ThumbnailHandlerIsOurClassNamedUnderEachPackageType) {
    const std::string clsid = "{93A2E98E-58C7-4967-93CC-4E15BFF5673C}";
    const std::string dll = "D:\\Pomelux 安装\\PomeluxApkThumbnails.dll";
    const std::string classKey = kClasses + "CLSID\\" + clsid;
    const std::string handler = "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
    // Order matters here: .apk first, then the split package types, matching kPackageFileTypes.
    const std::vector<std::string> types = {".apk", ".xapk", ".apks", ".apkm"};
    EXPECT_EQ(PackageExtensions(), types);

    std::vector<TRegStep> expected = {
        {TRegOp::SetString, CU, classKey, "", "缩略图"},
        {TRegOp::SetString, CU, classKey + "\\InprocServer32", "", dll},
        {TRegOp::SetString, CU, classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
    // One handler step per extension, after the three class-key steps.
    for (const std::string& ext : types)
        expected.push_back({TRegOp::SetString, CU, kClasses + ext + handler, "", clsid});
    const auto steps = ThumbnailRegistrationSteps(types, clsid, dll, "缩略图");
    EXPECT_EQ(steps, expected);
    // No step may ask Explorer to load the handler into its own process.
    for (const auto& step : steps)
        EXPECT_EQ(step.key.find("DisableProcessIsolation"), std::string::npos);

    // Removal undoes each extension from the inside out: handler value, handler key, ShellEx, then
    // the extension key only if empty, so an extension still carrying a file-type registration
    // keeps its key.
    expected.clear();
    for (const std::string& ext : types) {
        expected.push_back({TRegOp::DeleteValueIfEquals, CU, kClasses + ext + handler, "", clsid});
        expected.push_back({TRegOp::DeleteKeyIfEmpty, CU, kClasses + ext + handler, "", ""});
        expected.push_back({TRegOp::DeleteKeyIfEmpty, CU, kClasses + ext + "\\ShellEx", "", ""});
        expected.push_back({TRegOp::DeleteKeyIfEmpty, CU, kClasses + ext, "", ""});
    }
    // The class key is ours alone and goes last, as a whole tree.
    expected.push_back({TRegOp::DeleteTree, CU, classKey, "", ""});
    EXPECT_EQ(ThumbnailRemovalSteps(types, clsid), expected);

    // The same refusals as for file types, here for the CLSID in place of the ProgID.
    for (const auto& [ext, id] :
         {std::pair<std::string, std::string>{"", clsid}, {".apk", ""}, {".apk", "a\\b"}}) {
        EXPECT_THROW(ThumbnailRemovalSteps({ext}, id), std::invalid_argument) << ext << " " << id;
        EXPECT_THROW(ThumbnailRegistrationSteps({ext}, id, dll, "d"), std::invalid_argument)
            << ext << " " << id;
    }
}

// The Applications entry is named by the program's file name, not its path, and FileAssociations
// maps each extension to its own ProgID.
TEST(Association, ProgramIsWhereOpenWithAndDefaultAppsLook) {
    const std::string program = "D:\\工具\\PomeluxApkInstaller.exe";
    const std::string app = kClasses + "Applications\\PomeluxApkInstaller.exe";
    const std::string caps = "Software\\Pomelux\\PomeluxApkInstaller\\Capabilities";
    const std::vector<TRegStep> expected = {
        {TRegOp::SetString, CU, app, "FriendlyAppName", "PomeluxAPK安装助手"},
        {TRegOp::SetString, CU, app + "\\DefaultIcon", "", program + ",0"},
        {TRegOp::SetString, CU, app + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\""},
        {TRegOp::SetString, CU, app + "\\SupportedTypes", ".apk", ""},
        {TRegOp::SetString, CU, app + "\\SupportedTypes", ".xapk", ""},
        {TRegOp::SetString, CU, app + "\\SupportedTypes", ".apks", ""},
        {TRegOp::SetString, CU, app + "\\SupportedTypes", ".apkm", ""},
        {TRegOp::SetString, CU, caps, "ApplicationName", "PomeluxAPK安装助手"},
        {TRegOp::SetString, CU, caps, "ApplicationDescription",
         "查看安卓安装包的信息，并把它安装到手机上"},
        {TRegOp::SetString, CU, caps, "ApplicationIcon", program + ",0"},
        {TRegOp::SetString, CU, caps + "\\FileAssociations", ".apk", "velmora.apk"},
        {TRegOp::SetString, CU, caps + "\\FileAssociations", ".xapk", "velmora.xapk"},
        {TRegOp::SetString, CU, caps + "\\FileAssociations", ".apks", "velmora.apks"},
        {TRegOp::SetString, CU, caps + "\\FileAssociations", ".apkm", "velmora.apkm"},
        {TRegOp::SetString, CU, "Software\\RegisteredApplications", "PomeluxApkInstaller", caps},
    };
    const auto steps = ApplicationRegistrationSteps(program, ProgramFileTypes());
    EXPECT_EQ(steps, expected);
    for (const auto& step : steps)
        EXPECT_EQ(step.key.find("UserChoice"), std::string::npos);

    // Removal deletes the Applications entry and the vendor subtree whole, but
    // RegisteredApplications only while it still points at our capabilities, and the shared parent
    // keys only once empty.
    const std::vector<TRegStep> removal = {
        {TRegOp::DeleteTree, CU, app, "", ""},
        {TRegOp::DeleteKeyIfEmpty, CU, kClasses + "Applications", "", ""},
        {TRegOp::DeleteValueIfEquals, CU, "Software\\RegisteredApplications", "PomeluxApkInstaller",
         caps},
        {TRegOp::DeleteKeyIfEmpty, CU, "Software\\RegisteredApplications", "", ""},
        {TRegOp::DeleteTree, CU, "Software\\Pomelux\\PomeluxApkInstaller", "", ""},
        {TRegOp::DeleteKeyIfEmpty, CU, "Software\\Pomelux", "", ""},
    };
    EXPECT_EQ(ApplicationRemovalSteps(program), removal);
    // A path that ends in a separator names no program file: no key under
    // Applications could be its.
    EXPECT_THROW(ApplicationRemovalSteps("D:\\工具\\"), std::invalid_argument);
    // An empty path has no file name either, so registration refuses it.
    EXPECT_THROW(ApplicationRegistrationSteps("", ProgramFileTypes()), std::invalid_argument);
}

// IsOurChoice compares whole names ignoring letter case, so "velmora.apk.bak" is refused while
// "VELMORA.APK" is accepted.
TEST(Association, UserChoiceIsOursOnlyWhenItNamesUs) {
    const std::string program = "C:\\a b\\PomeluxApkInstaller.exe";
    struct TCase {
        const char* choice;
        bool ours;
    };
    const TCase cases[] = {
        {"velmora.apk", true},
        {"VELMORA.APK", true},
        {"Applications\\PomeluxApkInstaller.exe", true},
        {"applications\\pomeluxapkinstaller.EXE", true},
        {"", false},
        {"velmora.xapk", false}, // another of our types' ProgID is not .apk's
        {"AppX4ztfk9wxr86ypcenf4nf0f4z6w9dqzcq", false},
        {"Applications\\OtherAssistant.exe", false},
        {"velmora.apk.bak", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsOurChoice(c.choice, "velmora.apk", program), c.ours) << c.choice;
    // The settings address carries the ASCII RegisteredApplications name.
    EXPECT_EQ(DefaultAppsPageAddress(),
              "ms-settings:defaultapps?registeredAppUser=PomeluxApkInstaller");
}
