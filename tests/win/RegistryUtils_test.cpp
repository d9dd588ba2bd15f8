// The .apk association against Wine's registry (the test run's throwaway prefix).
#include "app/CommandLine.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "shell/RegistryUtils.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::TRegistryUtils;

// Every helper in this file opens these paths under HKEY_CURRENT_USER, so the tests read and write
// only the current user's classes and Explorer settings.
const std::string kClasses = "Software\\Classes\\";
const std::string kExtKey = kClasses + ".apk";
const std::string kProgKey = kClasses + "velmora.apk";
const std::string kFileExtsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk";
// The path holds a space and non-ASCII characters, so the tests cover quoting in the open command
// and the wide/narrow conversion of stored strings.
const std::string kProgram = "C:\\Program Files\\Pomelux 安装\\PomeluxApkInstaller.exe";

// The icon is the program path followed by ",0". Success is std::nullopt, which is what every test
// asserts against; anything else carries a reason string.
shell::TRegistryFailure Register() {
    return TRegistryUtils::RegisterFileType(".apk", kProgram, "velmora.apk", kProgram + ",0",
                                            "android APK程序");
}

// Takes the same extension and ProgID as Register, so the two undo each other key for key.
shell::TRegistryFailure Unregister() {
    return TRegistryUtils::UnregisterFileType(".apk", "velmora.apk");
}

// Existence is tested by opening with KEY_READ, so a key that cannot be opened for reading also
// reports false.
bool KeyExists(const std::string& path) {
    win::TRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, KEY_READ, key.Put()) ==
           ERROR_SUCCESS;
}

// A REG_SZ value; nothing when the key or value is missing or of another type.
std::optional<std::string> ReadString(const std::string& path, const std::string& name) {
    win::TRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[1024];
    DWORD type = 0;
    // bytes goes in as the buffer size and comes back as the stored size, including any terminator
    // the value was written with.
    DWORD bytes = sizeof buffer;
    // RegQueryValueExW does not add a missing terminator, so the last stored wchar_t must be
    // L'\0'. For example, "ab" stored with its null is 6 bytes, so buffer[2] is checked. A value
    // too large for the buffer fails the call and also yields nullopt.
    if (RegQueryValueExW(key.Get(), win::Wide(name).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ || bytes < sizeof(wchar_t) || buffer[bytes / sizeof(wchar_t) - 1] != L'\0')
        return std::nullopt;
    return win::Narrow(buffer);
}

// Creates the key and any missing parents. REG_NONE stores zero bytes; other types store data plus
// its null, so L"3" becomes 4 bytes. ASSERT_EQ here returns only from this helper, not from the
// calling test.
void WriteValue(const std::string& path, const std::string& name, DWORD type,
                const std::wstring& data) {
    win::TRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    const DWORD bytes =
        type == REG_NONE ? 0 : static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key.Get(), win::Wide(name).c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(data.c_str()), bytes),
              ERROR_SUCCESS);
}

// Every key, value, type and data below the three places the association
// touches, as one comparable map ("key" -> "", "key|value" -> "type:data").
using TSnapshot = std::map<std::string, std::string>;

// Records the key itself as path -> "", each value as "type:raw bytes", then recurses into each
// subkey with a backslash-joined path. Raw bytes keep a REG_SZ's UTF-16 terminator, which is why
// SzData and archiveData include it.
void SnapshotKey(HKEY key, const std::string& path, TSnapshot& out) {
    out[path] = "";
    wchar_t name[256];
    BYTE data[2048];
    for (DWORD i = 0;; ++i) {
        // nameLength and bytes are in/out, so they are reset on every index after the previous
        // call overwrote them.
        DWORD nameLength = static_cast<DWORD>(std::size(name));
        DWORD bytes = sizeof data;
        DWORD type = 0;
        // Enumeration ends at the first non-success, normally ERROR_NO_MORE_ITEMS past the last
        // index.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out[path + "|" + win::Narrow(name)] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<const char*>(data), bytes);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        win::TRegKey child;
        // A subkey that cannot be opened for reading is left out of the snapshot instead of
        // failing it.
        if (RegOpenKeyExW(key, name, 0, KEY_READ, child.Put()) == ERROR_SUCCESS)
            SnapshotKey(child.Get(), path + "\\" + win::Narrow(name), out);
    }
}

// Absent roots add nothing, so a removed key and an empty snapshot compare equal. The default
// covers the three places a single .apk registration touches.
TSnapshot Snapshot(const std::vector<std::string>& paths = {kExtKey, kProgKey, kFileExtsKey}) {
    TSnapshot out;
    for (const std::string& path : paths) {
        win::TRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, KEY_READ, key.Put()) ==
            ERROR_SUCCESS)
            SnapshotKey(key.Get(), path, out);
    }
    return out;
}

// The DACL of a key: "read only for everyone" or, to undo it, full access.
void SetKeyAccess(const std::string& path, const wchar_t* sddl) {
    // The conversion allocates descriptor; it is freed before the status assert so a refused set
    // still releases it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    win::TRegKey key;
    // Opening with RegCreateKeyExW creates the key if it is missing, so the access can be set on a
    // key nothing has written yet.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, nullptr, 0, WRITE_DAC,
                              nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    const LSTATUS status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

constexpr const wchar_t* kReadOnly = L"D:P(A;OICI;KR;;;WD)";
constexpr const wchar_t* kFullAccess = L"D:P(A;OICI;KA;;;WD)";

// Each test starts and ends with the three .apk places removed, so no test depends on another's
// leftovers.
class RegistryUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        for (const std::string& path : {kExtKey, kProgKey, kFileExtsKey}) {
            // A key left read-only by an aborted case could refuse deletion, so full access is
            // restored first. RegDeleteTreeW's result is ignored, so absent keys are fine.
            if (KeyExists(path))
                SetKeyAccess(path, kFullAccess);
            RegDeleteTreeW(HKEY_CURRENT_USER, win::Wide(path).c_str());
        }
    }
};

TEST_F(RegistryUtilsTest, RegisteringWritesTheAssociationForThisUser) {
    ASSERT_EQ(Register(), std::nullopt);
    struct TValue {
        std::string key, name, data;
    };
    // Program and %1 are both quoted, so paths with spaces each arrive as one argument.
    const std::string command = "\"" + kProgram + "\" \"%1\"";
    const TValue expected[] = {
        {kExtKey, "", "velmora.apk"},
        {kProgKey, "", "android APK程序"},
        {kProgKey + "\\DefaultIcon", "", kProgram + ",0"},
        {kProgKey + "\\Shell\\Open", "", "用PomeluxAPK安装助手安装"},
        {kProgKey + "\\Shell\\Open\\Command", "", command},
        {kFileExtsKey, "Progid", "velmora.apk"},
    };
    for (const auto& v : expected) {
        SCOPED_TRACE(v.key + " | " + v.name);
        EXPECT_EQ(ReadString(v.key, v.name), v.data);
    }
    EXPECT_TRUE(KeyExists(kProgKey + "\\Shell"));
    // Listed among the programs for the type, a name with no data.
    const TSnapshot openWith = Snapshot({kExtKey + "\\OpenWithProgids"});
    // at() throws if the name is missing, which fails this test. A REG_NONE value with no data
    // renders as the type number and a colon with nothing after.
    EXPECT_EQ(openWith.at(kExtKey + "\\OpenWithProgids|velmora.apk"),
              std::to_string(REG_NONE) + ":");
    // Windows signs UserChoice; an unsigned one would reset the user's default.
    EXPECT_FALSE(KeyExists(kFileExtsKey + "\\UserChoice"));

    // What the shell starts on a double-click gives the program its APK back.
    std::string started = *ReadString(kProgKey + "\\Shell\\Open\\Command", "");
    const std::string apk = "D:\\下载 目录\\my app.apk";
    // Substitutes what the shell passes for %1; the APK path has spaces and non-ASCII text, so
    // ApkArgument must recover a quoted wide path intact.
    started.replace(started.find("%1"), 2, apk);
    EXPECT_EQ(app::ApkArgument(started), apk);
}

TEST_F(RegistryUtilsTest, RegisteringTwiceChangesNothing) {
    ASSERT_EQ(Register(), std::nullopt);
    // Comparing whole snapshots also catches extra values or subkeys a second registration might
    // add, not just the entries checked in the first test.
    const TSnapshot once = Snapshot();
    ASSERT_EQ(Register(), std::nullopt);
    EXPECT_EQ(Snapshot(), once);
}

TEST_F(RegistryUtilsTest, RemovalTakesOnlyWhatTheProgramWrote) {
    struct TCase {
        const char* name;
        std::function<void()> othersWrite; // what other programs do after our registration
        TSnapshot expected;                // the three places after the removal
    };
    // The expected data is the raw UTF-16 bytes with the terminator, matching how SnapshotKey
    // records REG_SZ data.
    const std::wstring archive = L"application/vnd.android.package-archive";
    const std::string archiveData = std::string(reinterpret_cast<const char*>(archive.c_str()),
                                                (archive.size() + 1) * sizeof(wchar_t));
    const std::wstring other = L"other.apk";
    const std::string otherData = std::string(reinterpret_cast<const char*>(other.c_str()),
                                              (other.size() + 1) * sizeof(wchar_t));
    const std::string sz = std::to_string(REG_SZ) + ":";
    const std::string none = std::to_string(REG_NONE) + ":";
    // The first case expects an empty map, so removal leaves not even empty keys. In the third
    // case the extension default and Explorer Progid no longer name our ProgID, so both survive
    // while our ProgID key is still removed.
    const TCase cases[] = {
        {"nothing of others", [] {}, {}},
        {"another program's entries under .apk",
         [&] {
             WriteValue(kExtKey + "\\OpenWithProgids", "other.apk", REG_NONE, L"");
             WriteValue(kExtKey, "Content Type", REG_SZ, archive);
         },
         {{kExtKey, ""},
          {kExtKey + "|Content Type", sz + archiveData},
          {kExtKey + "\\OpenWithProgids", ""},
          {kExtKey + "\\OpenWithProgids|other.apk", none}}},
        {"another program took the type over",
         [&] {
             WriteValue(kExtKey, "", REG_SZ, other);
             WriteValue(kFileExtsKey, "Progid", REG_SZ, other);
         },
         {{kExtKey, ""},
          {kExtKey + "|", sz + otherData},
          {kFileExtsKey, ""},
          {kFileExtsKey + "|Progid", sz + otherData}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole loop, so each case cleans on its own.
        Clean();
        ASSERT_EQ(Register(), std::nullopt);
        c.othersWrite();
        ASSERT_EQ(Unregister(), std::nullopt);
        EXPECT_EQ(Snapshot(), c.expected);
        // A second removal finds nothing more of ours and still succeeds.
        ASSERT_EQ(Unregister(), std::nullopt);
        EXPECT_EQ(Snapshot(), c.expected);
    }
}

// Everything the program's start writes, and where other programs keep theirs.
const std::vector<std::string> kProgramPlaces = {
    kClasses + ".apk",
    kClasses + ".xapk",
    kClasses + ".apks",
    kClasses + ".apkm",
    kClasses + "velmora.apk",
    kClasses + "velmora.xapk",
    kClasses + "velmora.apks",
    kClasses + "velmora.apkm",
    kClasses + "Applications",
    "Software\\Pomelux",
    "Software\\RegisteredApplications",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.xapk",
};

void CleanProgramPlaces() {
    for (const std::string& path : kProgramPlaces)
        RegDeleteTreeW(HKEY_CURRENT_USER, win::Wide(path).c_str());
}

// NoneData and SzData build the "type:bytes" form that SnapshotKey records, with SzData including
// the terminator.
std::string NoneData() {
    return std::to_string(REG_NONE) + ":";
}

std::string SzData(const std::wstring& text) {
    return std::to_string(REG_SZ) + ":" +
           std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(wchar_t));
}

TEST_F(RegistryUtilsTest, ProgramIsOfferedByWindowsAndRemovalTakesOnlyOurs) {
    // The fixture only clears its three keys, so the wider set of places is cleared here before
    // the other programs' entries are planted.
    CleanProgramPlaces();
    // Another phone assistant, registered the same ways before us.
    WriteValue(kClasses + ".apk\\OpenWithProgids", "Other.AssocFile.APK", REG_NONE, L"");
    WriteValue(kClasses + "Applications\\OtherAssistant.exe", "FriendlyAppName", REG_SZ,
               L"手机助手");
    WriteValue(kClasses + "Applications\\OtherAssistant.exe\\SupportedTypes", ".apk", REG_SZ, L"");
    WriteValue("Software\\RegisteredApplications", "OtherAssistant", REG_SZ,
               L"Software\\Other\\Capabilities");
    WriteValue("Software\\Pomelux\\OtherProduct", "Version", REG_SZ, L"3");
    // before holds only the other programs' entries. It is checked twice: each entry must survive
    // registration, and the state after removal must equal it exactly.
    const TSnapshot before = Snapshot(kProgramPlaces);

    TRegistryUtils::RegisterProgramFileTypes(kProgram);
    const std::string app = kClasses + "Applications\\PomeluxApkInstaller.exe";
    const std::string caps = "Software\\Pomelux\\PomeluxApkInstaller\\Capabilities";
    const TSnapshot registered = Snapshot(kProgramPlaces);
    // Each listed entry must be present with exact data. Entries beyond these are not flagged
    // here; only the exact restoration afterwards would expose them.
    const std::map<std::string, std::string> expected = {
        {kClasses + ".apk\\OpenWithProgids|velmora.apk", NoneData()},
        {kClasses + ".xapk\\OpenWithProgids|velmora.xapk", NoneData()},
        {kClasses + ".apks\\OpenWithProgids|velmora.apks", NoneData()},
        {kClasses + ".apkm\\OpenWithProgids|velmora.apkm", NoneData()},
        {app + "|FriendlyAppName", SzData(L"PomeluxAPK安装助手")},
        {app + "\\shell\\open\\command|", SzData(win::Wide("\"" + kProgram + "\" \"%1\""))},
        {app + "\\SupportedTypes|.apk", SzData(L"")},
        {app + "\\SupportedTypes|.xapk", SzData(L"")},
        {app + "\\SupportedTypes|.apks", SzData(L"")},
        {app + "\\SupportedTypes|.apkm", SzData(L"")},
        {caps + "|ApplicationName", SzData(L"PomeluxAPK安装助手")},
        {caps + "\\FileAssociations|.apk", SzData(L"velmora.apk")},
        {caps + "\\FileAssociations|.apkm", SzData(L"velmora.apkm")},
        {"Software\\RegisteredApplications|PomeluxApkInstaller", SzData(win::Wide(caps))},
    };
    for (const auto& [where, data] : expected) {
        SCOPED_TRACE(where);
        // The count assert stops at a missing entry so at() on the next line never throws.
        ASSERT_EQ(registered.count(where), 1u);
        EXPECT_EQ(registered.at(where), data);
    }
    // The others' entries are as they were.
    for (const auto& [where, data] : before) {
        SCOPED_TRACE(where);
        ASSERT_EQ(registered.count(where), 1u);
        EXPECT_EQ(registered.at(where), data);
    }
    // Windows signs UserChoice; it is never written.
    EXPECT_FALSE(KeyExists(kFileExtsKey + "\\UserChoice"));

    // Key by key back to what was there before us.
    EXPECT_EQ(TRegistryUtils::UnregisterProgramFileTypes(kProgram), std::nullopt);
    // Exact equality shows removal deleted every key it created, including parents it left empty,
    // while keeping the pre-existing ones untouched.
    EXPECT_EQ(Snapshot(kProgramPlaces), before);
    CleanProgramPlaces();
    // Without anything of others', nothing at all is left.
    TRegistryUtils::RegisterProgramFileTypes(kProgram);
    EXPECT_EQ(TRegistryUtils::UnregisterProgramFileTypes(kProgram), std::nullopt);
    // With no one else's entries, even the shared parents such as RegisteredApplications must be
    // gone.
    EXPECT_EQ(Snapshot(kProgramPlaces), TSnapshot{});
}

TEST_F(RegistryUtilsTest, TypesHeldByAnotherProgramAreThoseItsUserChoiceNames) {
    const std::string fileExts =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
    const auto clean = [&] {
        for (const char* ext : {".apk", ".xapk", ".apks", ".apkm"})
            RegDeleteTreeW(HKEY_CURRENT_USER, win::Wide(fileExts + ext).c_str());
    };
    struct TCase {
        const char* name;
        std::vector<std::pair<std::string, std::wstring>> choices; // ext, UserChoice ProgId
        std::vector<std::string> held;
    };
    // By these cases, a ProgID counts as ours regardless of case (VELMORA.XAPK) or when it is the
    // program's Applications entry. An empty ProgId counts as no choice. Only foreign ProgIDs put
    // an extension in held.
    const TCase cases[] = {
        {"no choice made", {}, {}},
        {"ours", {{".apk", L"velmora.apk"}, {".xapk", L"VELMORA.XAPK"}}, {}},
        {"ours by the program file", {{".apk", L"Applications\\PomeluxApkInstaller.exe"}}, {}},
        {"another program's", {{".apk", L"Other.AssocFile.APK"}}, {".apk"}},
        {"several",
         {{".apks", L"Other.apks"}, {".apk", L"AppXabc"}, {".apkm", L"velmora.apkm"}},
         {".apk", ".apks"}},
        {"an empty choice", {{".apk", L""}}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        for (const auto& [ext, progId] : c.choices)
            WriteValue(fileExts + ext + "\\UserChoice", "ProgId", REG_SZ, progId);
        // held is compared as a vector, so order matters: ".apk" must precede ".apks" although the
        // choices are written in another order.
        EXPECT_EQ(TRegistryUtils::TypesHeldByOthers(kProgram), c.held);
    }
    clean();
}

TEST_F(RegistryUtilsTest, RemovingWithoutRegistrationCreatesNothing) {
    ASSERT_EQ(Unregister(), std::nullopt);
    // Looking for our entries during removal must not create keys; any key left behind would show
    // in the snapshot.
    EXPECT_EQ(Snapshot(), TSnapshot{});
}

TEST_F(RegistryUtilsTest, RefusedStepFailsWithTheSystemsReason) {
    struct TValue {
        std::string key, name;
        std::optional<std::string> data;
    };
    struct TCase {
        const char* name;
        bool registeredBefore;
        std::function<shell::TRegistryFailure()> operation;
        std::string guardedKey; // made read-only for everyone before the operation
        std::vector<TValue> after;
    };
    const TCase cases[] = {
        // The ProgID's description cannot be written: the extension's value
        // before it stays, nothing after it is written.
        {"registering",
         false,
         Register,
         kProgKey,
         {{kExtKey, "", "velmora.apk"},
          {kProgKey, "", std::nullopt},
          {kFileExtsKey, "Progid", std::nullopt}}},
        // The extension's value cannot be deleted: the ProgID key before it
        // is gone, the Explorer value after it stays.
        {"removing",
         true,
         Unregister,
         kExtKey,
         {{kProgKey, "", std::nullopt},
          {kExtKey, "", "velmora.apk"},
          {kFileExtsKey, "Progid", "velmora.apk"}}},
    };
    // The reason must hold both the system's text for ERROR_ACCESS_DENIED and the refused key's
    // path. The nonempty assert keeps the find from matching an empty string trivially.
    const std::string denied = win::SystemMessage(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(denied.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        if (c.registeredBefore) {
            ASSERT_EQ(Register(), std::nullopt);
        }
        // The key is guarded after the optional registration, so in the removal case registration
        // itself is not refused.
        SetKeyAccess(c.guardedKey, kReadOnly);
        // value_or("") turns an unexpected success into an empty reason, which fails both finds
        // below.
        const std::string reason = c.operation().value_or("");
        EXPECT_NE(reason.find(denied), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.guardedKey), std::string::npos) << reason;
        // Nothing is rolled back, and nothing after the refused step runs.
        for (const auto& v : c.after) {
            SCOPED_TRACE(v.key + " | " + v.name);
            EXPECT_EQ(ReadString(v.key, v.name), v.data);
        }
        // Access is restored before the retry, showing the refusal left nothing that blocks a
        // later full run.
        SetKeyAccess(c.guardedKey, kFullAccess);
        // Once the registry lets it, the same call succeeds.
        EXPECT_EQ(c.operation(), std::nullopt);
    }
}

} // namespace
