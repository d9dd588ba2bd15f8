// The host core over loopback TCP against the device double (which Debian's adb server
// has been checked against in tests/adb_real): install paths, auth, faults, a large
// package, several devices.
#include "adb/AdbKeyStore.h"
#include "adb/Connection.h"
#include "adb/DeviceList.h"
#include "adb/Services.h"
#include "adb/Sessions.h"

#include "doubles/DeviceDouble.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace testing_support;

namespace adb {
namespace {

// Short limits so failing cases end quickly: a 400 ms wait for the phone's prompt lets an
// unanswered key offer end in TUnauthorizedError within the test, while connect and stream keep 3
// s so a slow machine does not fail healthy cases.
TTimeouts QuickTimeouts() {
    TTimeouts t;
    t.connect = std::chrono::milliseconds(3000);
    t.authPrompt = std::chrono::milliseconds(400);
    t.stream = std::chrono::milliseconds(3000);
    return t;
}

// Opens a loopback TCP transport to the double's port and builds a TConnection over it; the
// handshake runs in that constructor, so a refused key or a silent peer throws here rather than
// from a later call. With the default empty keys there is nothing to sign or offer if the device
// asks.
std::unique_ptr<TConnection> Connect(const TDeviceDouble& device, TAuthKeys keys = {},
                                     TTimeouts timeouts = QuickTimeouts(),
                                     std::function<void()> onPrompt = {}) {
    TConnectOptions options;
    options.keys = std::move(keys);
    options.timeouts = timeouts;
    options.onAuthPrompt = std::move(onPrompt);
    return std::make_unique<TConnection>(ConnectLoopback(device.Port(), timeouts.connect), options);
}

// A fixed seed gives the same bytes on every run, so a failure repeats; each 32-bit draw of
// std::mt19937 is cut to its low byte.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// A test-only RSA key: made by Debian's `adb keygen` (adb's own PKCS#8 PEM and .pub
// formats) in a temporary folder, signing through `openssl pkeyutl` with the token as
// the SHA-1 digest. Nothing is committed.
class TTestKey : public IAuthKey {
  public:
    // Runs `adb keygen` with HOME set to the temporary folder, so whatever the tool keeps under
    // home lands there too; it counts as made only when the exit code is 0 and the .pub file
    // exists. Trailing newlines and NULs are stripped so the .pub text can be used as one line.
    explicit TTestKey(const std::filesystem::path& dir, const std::string& name) {
        FKey = dir / name;
        TRunResult r = Run({"adb", "keygen", FKey.string()}, {"HOME=" + dir.string()});
        if (r.exitCode != 0 || !std::filesystem::exists(FKey.string() + ".pub"))
            throw std::runtime_error("adb keygen failed: " + r.output);
        FLine = ReadText(FKey.string() + ".pub");
        while (!FLine.empty() && (FLine.back() == '\n' || FLine.back() == '\0'))
            FLine.pop_back();
    }
    // Writes the token to a file beside the key and has openssl sign it with SHA-1 named as the
    // digest, so the token's bytes are taken as the digest value itself; anything but exactly
    // kAuthSignatureSize bytes throws. The .token and .sig files are overwritten on each call.
    std::array<std::uint8_t, kAuthSignatureSize>
    Sign(std::span<const std::uint8_t, kAuthTokenSize> token) const override {
        auto in = FKey.string() + ".token", out = FKey.string() + ".sig";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(token.data()), token.size());
        TRunResult r = Run({"openssl", "pkeyutl", "-sign", "-inkey", FKey.string(), "-pkeyopt",
                            "digest:sha1", "-in", in, "-out", out});
        std::string sig = ReadText(out);
        if (r.exitCode != 0 || sig.size() != kAuthSignatureSize)
            throw std::runtime_error("openssl could not sign: " + r.output);
        std::array<std::uint8_t, kAuthSignatureSize> result;
        std::copy(sig.begin(), sig.end(), result.begin());
        return result;
    }
    std::string PublicKeyLine() const override { return FLine; }
    // The path handed to the double's --keys option, so the device already trusts this key.
    std::string PublicKeyFile() const { return FKey.string() + ".pub"; }

  private:
    std::filesystem::path FKey;
    std::string FLine;
};

// Skips when either tool is missing; otherwise makes two distinct keys in one temporary folder.
// FOther is never given to a double, so its signature is always refused.
class HostAuth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/adb") ||
            !std::filesystem::exists("/usr/bin/openssl"))
            GTEST_SKIP() << "adb (for keygen) or openssl is not installed";
        FKey = std::make_shared<TTestKey>(FDir.Path(), "key");
        FOther = std::make_shared<TTestKey>(FDir.Path(), "other");
    }
    TTempDir FDir;
    std::shared_ptr<TTestKey> FKey, FOther;
};

TEST_F(HostAuth, KnownKeyIsAcceptedAfterItsSignature) {
    TDeviceDouble device({"--auth", "key", "--keys", FKey->PublicKeyFile()});
    bool prompted = false;
    // Keys are tried in list order, FOther first; the prompt callback only records a call, and
    // with a known key none may come.
    auto c = Connect(device, {FOther, FKey}, QuickTimeouts(), [&] { prompted = true; });
    EXPECT_EQ(c->Banner().state, "device");
    EXPECT_FALSE(prompted);
    std::string log = device.Log();
    // The first key is refused, the device sends a new token, the second one signs it.
    EXPECT_NE(log.find("auth signature rejected\nauth signature ok"), std::string::npos) << log;
}

// With --new-key accept the double does not know FKey: its signature is refused, the host then
// offers the public key, which is reported as exactly one prompt, and the double accepts it.
TEST_F(HostAuth, UnknownKeyIsOfferedAndThePromptIsReported) {
    TDeviceDouble device({"--auth", "key", "--new-key", "accept"});
    int prompts = 0;
    auto c = Connect(device, {FKey}, QuickTimeouts(), [&] { ++prompts; });
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(c->Banner().state, "device");
    EXPECT_NE(device.Log().find("auth public key valid"), std::string::npos) << device.Log();
}

// With --new-key silent the key is offered and the prompt reported once, but no answer comes
// within authPrompt (400 ms), so the connect throws TUnauthorizedError.
TEST_F(HostAuth, UnansweredPromptEndsUnauthorized) {
    TDeviceDouble device({"--auth", "key", "--new-key", "silent"});
    int prompts = 0;
    EXPECT_THROW(Connect(device, {FKey}, QuickTimeouts(), [&] { ++prompts; }), TUnauthorizedError);
    EXPECT_EQ(prompts, 1);
}

// The program's own key (made and signing through BoringSSL), and one Debian's adb
// made and the program reads: the device knows each by its .pub line and accepts
// the signature of its token.
TEST_F(HostAuth, ProgramsKeySignsTheDevicesToken) {
    // Two keys take the same path: one generated by the program, and the PEM that adb keygen wrote
    // for FKey, parsed back. The adb-made key keeps its own name, the .pub line's text after its
    // first space.
    const TRsaPrivateKey made = GenerateRsaKey();
    const TRsaPrivateKey adbMade = ParsePrivateKeyPem(ReadText(FDir.Path() / "key"));
    const std::string adbLine = FKey->PublicKeyLine();
    for (const auto& [numbers, userAtHost] :
         {std::pair{&made, std::string("ours@test")},
          std::pair{&adbMade, adbLine.substr(adbLine.find(' ') + 1)}}) {
        const TAuthKeyPtr key = MakeAuthKey(*numbers, userAtHost);
        const auto pub = FDir.Path() / "known.pub";
        // The .pub file is truncated and rewritten for each key before its double starts, so each
        // double knows only that key; a log without any rejection shows the first signature was
        // accepted.
        std::ofstream(pub, std::ios::binary | std::ios::trunc) << key->PublicKeyLine() << "\n";
        TDeviceDouble device({"--auth", "key", "--keys", pub.string()});
        bool prompted = false;
        auto c = Connect(device, {key}, QuickTimeouts(), [&] { prompted = true; });
        EXPECT_EQ(c->Banner().state, "device") << userAtHost;
        EXPECT_FALSE(prompted);
        const std::string log = device.Log();
        EXPECT_NE(log.find("auth signature ok"), std::string::npos) << log;
        EXPECT_EQ(log.find("auth signature rejected"), std::string::npos) << log;
    }
}

// Connect's default has no keys: the double asks for auth and, with nothing to sign or offer, the
// connect throws TUnauthorizedError.
TEST(HostConnect, DeviceThatWantsAKeyFromAHostWithoutOne) {
    TDeviceDouble device({"--auth", "key", "--new-key", "accept"});
    EXPECT_THROW(Connect(device), TUnauthorizedError);
}

// The double announces an older version and a 4096-byte payload, and the connection keeps the
// smaller side of each: kVersionChecksum and 4096. The log check shows the host's CNXN banner
// carried its features.
TEST(HostConnect, NegotiatesTheSmallerVersionAndPayload) {
    TDeviceDouble device({"--version", "0x01000000", "--max-payload", "4096", "--model", "Old"});
    auto c = Connect(device);
    EXPECT_EQ(c->Version(), kVersionChecksum);
    EXPECT_EQ(c->MaxPayload(), 4096u);
    EXPECT_EQ(c->Banner().model, "Old");
    EXPECT_NE(device.Log().find("host host::features="), std::string::npos);
}

// One install route: options choose what the double offers, services must appear in the log in
// this order, and packets, when not empty, is the WRTE count text the double logs for the streamed
// package.
struct TPathCase {
    const char* name;
    std::vector<std::string> options;
    std::string answer;                // what InstallPackage returns
    std::vector<std::string> services; // opened in this order
    std::string packets;               // WRTEs that carried a streamed package
};
// gtest prints a parameter through PrintTo in failure messages, so only the case name is shown
// instead of its bytes.
void PrintTo(const TPathCase& c, std::ostream* os) {
    *os << c.name;
}

class HostInstall : public ::testing::TestWithParam<TPathCase> {};

TEST_P(HostInstall, SendsEveryByteAndReturnsTheAnswer) {
    const TPathCase& c = GetParam();
    TDeviceDouble device(c.options);
    auto connection = Connect(device);
    // 700,003 bytes: progress may only rise, each total must equal the size, and the last sent
    // value must reach it.
    auto bytes = RandomBytes(700 * 1000 + 3, 7);
    TMemoryPackage package(bytes);
    std::uint64_t lastSent = 0;
    bool monotonic = true;
    std::string answer = InstallPackage(
        *connection, package, "/home/me/app.apk", {}, [&](std::uint64_t sent, std::uint64_t total) {
            monotonic = monotonic && sent >= lastSent && total == bytes.size();
            lastSent = sent;
        });
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(lastSent, bytes.size());
    // Waits until the route's last service is in the log, so the checks below see the whole
    // exchange.
    std::string log = device.WaitForLog(c.services.back());
    // The double logs the count and FNV-1a 64 hash of what it received, so a match shows every
    // byte arrived unchanged.
    EXPECT_NE(log.find("bytes " + std::to_string(bytes.size()) + " fnv1a64 " + Fnv1aHex(bytes)),
              std::string::npos)
        << log;
    // As adb does: every packet as full as the device's max payload allows.
    if (!c.packets.empty()) {
        EXPECT_NE(log.find(Fnv1aHex(bytes) + " packets " + c.packets), std::string::npos) << log;
    }
    // Each service is searched for from where the previous one was found, so order is checked, not
    // only presence.
    std::size_t at = 0;
    for (const std::string& s : c.services) {
        std::size_t found = log.find("open " + s, at);
        ASSERT_NE(found, std::string::npos) << s << "\n" << log;
        at = found;
    }
    // Any "error" in the double's log fails the case, even when the answer matched.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

// Modern: the default double offers abb_exec, -S carries the size 700003, and the package fits one
// packet. CmdOnly: exec:cmd with 262,144-byte packets gives 262,144 + 262,144 + 175,715, so 3
// packets. OldPush: no features and the older version, so the file goes through sync: to
// /data/local/tmp, pm installs it and rm removes it; pm's answer carries its pkg line first.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostInstall,
    ::testing::Values(
        TPathCase{
            "Modern", {}, "Success\n", {"abb_exec:package\\0install\\0-r\\0-S\\0700003"}, "1\n"},
        TPathCase{"CmdOnly",
                  {"--features", "shell_v2,cmd,stat_v2", "--max-payload", "262144"},
                  "Success\n",
                  {"exec:cmd package install -r -S 700003"},
                  "3\n"},
        TPathCase{"OldPush",
                  {"--features", "", "--version", "0x01000000", "--max-payload", "4096"},
                  "\tpkg: /data/local/tmp/app.apk\nSuccess\n",
                  {"sync:", "shell:pm install -r '/data/local/tmp/app.apk'",
                   "shell:rm '/data/local/tmp/app.apk'"},
                  ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Each route, abb_exec, cmd, and the pm path with no features, must hand back the device's failure
// text whole with its newline.
TEST(HostServices, FailureTextComesBackVerbatim) {
    const std::string failure =
        "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code 1 "
        "is older than current 2]";
    for (const char* features : {"cmd,abb_exec", "cmd", ""}) {
        TDeviceDouble device({"--features", features, "--answer", failure});
        auto c = Connect(device);
        TMemoryPackage package(RandomBytes(5000, 1));
        std::string answer = InstallPackage(*c, package, "a.apk", {});
        EXPECT_NE(answer.find(failure + "\n"), std::string::npos) << features << ": " << answer;
    }
}

// With --fault early:100000 the double answers partway into the 1,000,000 bytes; InstallPackage
// must return that answer rather than throw for the write it could not finish.
TEST(HostServices, AnswerGivenPartWayIsReturnedNotAWriteError) {
    const std::string failure = "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]";
    for (const char* features : {"cmd,abb_exec", "cmd"}) {
        TDeviceDouble device(
            {"--features", features, "--answer", failure, "--fault", "early:100000"});
        auto c = Connect(device);
        TMemoryPackage package(RandomBytes(1000 * 1000, 4));
        EXPECT_EQ(InstallPackage(*c, package, "a.apk", {}), failure + "\n") << features;
    }
}

// A part handed over as it lies, here from memory; a part that cannot be read
// throws when it is opened.
TStreamedFile Part(std::string name, const std::vector<std::uint8_t>& bytes) {
    // The lambda holds its own copy of the bytes, so every open gets a fresh reader from the start
    // and the part outlives the caller's vector.
    return {std::move(name), bytes.size(),
            [bytes] { return std::make_unique<TMemoryPackage>(bytes); }};
}

// A split package as one session, through each way the package manager is reached:
// the parts are streamed one by one and committed; a refused commit is the answer.
TEST(HostSessions, PartsStreamedAndCommitted) {
    // 300,001 + 70,000 gives a total of 370,001, which the double must log after -S in
    // install-create.
    const auto base = RandomBytes(300 * 1000 + 1, 11), config = RandomBytes(70000, 12);
    const std::uint64_t total = base.size() + config.size();
    const struct {
        std::vector<std::string> options;
        std::string created; // how the double saw install-create
    } cases[] = {
        {{}, "open abb_exec:package\\0install-create\\0-r\\0-t\\0-S\\0"},
        {{"--features", "shell_v2,cmd"}, "open exec:cmd package install-create -r -t -S "},
        {{"--features", "shell_v2", "--answer", "Failure [INSTALL_FAILED_MISSING_SPLIT]"},
         "open exec:pm install-create -r -t -S "},
    };
    // The third case offers only shell_v2, so pm is used, and its double refuses the commit;
    // options.size() > 2 picks it, as only it has four options.
    for (const auto& c : cases) {
        TDeviceDouble device(c.options);
        auto connection = Connect(device);
        std::uint64_t lastSent = 0;
        const std::string answer =
            InstallSession(*connection, {Part("base.apk", base), Part("config.xxhdpi.apk", config)},
                           {.testOnly = true}, [&](std::uint64_t sent, std::uint64_t all) {
                               EXPECT_EQ(all, total);
                               EXPECT_GE(sent, lastSent);
                               lastSent = sent;
                           });
        // The commit line comes last, so the log is complete for the checks below.
        const std::string log = device.WaitForLog("session commit");
        EXPECT_NE(log.find(c.created + std::to_string(total)), std::string::npos) << log;
        for (const auto* bytes : {&base, &config})
            EXPECT_NE(
                log.find("bytes " + std::to_string(bytes->size()) + " fnv1a64 " + Fnv1aHex(*bytes)),
                std::string::npos)
                << log;
        EXPECT_NE(log.find("config.xxhdpi.apk"), std::string::npos) << log;
        EXPECT_EQ(lastSent, total);
        EXPECT_EQ(answer,
                  c.options.size() > 2 ? "Failure [INSTALL_FAILED_MISSING_SPLIT]\n" : "Success\n");
    }
}

// A part that cannot be read abandons the session and says which part; a
// connection that breaks is the caller's to hear, naming the part too.
TEST(HostSessions, FailuresAbandonTheSession) {
    {
        // The second part throws when opened, after the base has streamed: InstallSession returns
        // a line naming that part and its error, the session is abandoned, and no commit may
        // appear.
        TDeviceDouble device({});
        auto connection = Connect(device);
        TStreamedFile broken{
            "config.arm64_v8a.apk", 10,
            []() -> std::unique_ptr<base::IStreamReader> { throw std::runtime_error("数据损坏"); }};
        EXPECT_EQ(InstallSession(*connection, {Part("base.apk", RandomBytes(5000, 1)), broken}, {}),
                  "adb: failed to install config.arm64_v8a.apk: 数据损坏\n");
        const std::string log = device.WaitForLog("session abandon");
        EXPECT_EQ(log.find("session commit"), std::string::npos) << log;
    }
    {
        // close:100000 drops the connection after about 100,000 of 500,000 bytes; that throws a
        // TAdbError whose text starts with the part's name.
        TDeviceDouble device({"--fault", "close:100000"});
        auto connection = Connect(device);
        try {
            InstallSession(*connection, {Part("base.apk", RandomBytes(500 * 1000, 2))}, {});
            ADD_FAILURE() << "a broken connection must throw";
        } catch (const TAdbError& e) {
            // rfind with position 0 only matches at the start, so this checks a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("failed to install base.apk: ", 0), 0u)
                << e.what();
        }
    }
}

// Data files copied to their paths on the phone, every byte, with progress over all.
TEST(HostSessions, PushCopiesEachFile) {
    const auto main = RandomBytes(200 * 1000 + 7, 21), patch = RandomBytes(3000, 22);
    // Once with features and once with none: both routes must copy each file whole, and progress
    // ends at 200,007 + 3,000 = 203,007.
    for (const char* features : {"cmd,abb_exec,shell_v2", ""}) {
        TDeviceDouble device({"--features", features});
        auto connection = Connect(device);
        std::uint64_t lastSent = 0;
        PushFiles(*connection,
                  {Part("/sdcard/Android/obb/com.a/main.7.com.a.obb", main),
                   Part("/sdcard/Android/obb/com.a/patch.7.com.a.obb", patch)},
                  [&](std::uint64_t sent, std::uint64_t) { lastSent = sent; });
        const std::string log = device.WaitForLog("patch.7.com.a.obb bytes");
        EXPECT_NE(log.find("received /sdcard/Android/obb/com.a/main.7.com.a.obb bytes " +
                           std::to_string(main.size()) + " fnv1a64 " + Fnv1aHex(main)),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("received /sdcard/Android/obb/com.a/patch.7.com.a.obb bytes " +
                           std::to_string(patch.size()) + " fnv1a64 " + Fnv1aHex(patch)),
                  std::string::npos)
            << log;
        EXPECT_EQ(lastSent, main.size() + patch.size());
    }
    TDeviceDouble device({});
    auto connection = Connect(device);
    // The size says 10 but the reader gives only 4 bytes; PushFiles must throw, naming the
    // destination.
    TStreamedFile shorter{"/sdcard/x.obb", 10, [] {
                              return std::make_unique<TMemoryPackage>(std::vector<std::uint8_t>(4));
                          }};
    try {
        PushFiles(*connection, {shorter});
        ADD_FAILURE() << "a file that ends early must throw";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("failed to copy to '/sdcard/x.obb': ", 0), 0u)
            << e.what();
    }
}

// getprop goes through shell: in both cases; uninstall uses exec:cmd when cmd is in the features,
// otherwise shell:pm.
TEST(HostServices, GetpropAndUninstallFollowTheFeatures) {
    for (const char* features : {"cmd,abb_exec", ""}) {
        TDeviceDouble device({"--features", features, "--getprop", "ro.build.version.sdk=34"});
        auto c = Connect(device);
        EXPECT_EQ(GetProp(*c, "ro.build.version.sdk"), "34");
        EXPECT_EQ(Uninstall(*c, "com.example.app"), "Success\n");
        std::string log = device.WaitForLog("uninstall");
        EXPECT_NE(log.find("open shell:getprop ro.build.version.sdk"), std::string::npos);
        EXPECT_NE(log.find(*features ? "open exec:cmd package uninstall com.example.app"
                                     : "open shell:pm uninstall com.example.app"),
                  std::string::npos)
            << log;
    }
}

// An unknown service's refusal throws, yet the same connection then answers getprop with the
// double's default sdk of 30.
TEST(HostServices, RefusedServiceIsAnError) {
    TDeviceDouble device({});
    auto c = Connect(device);
    EXPECT_THROW(c->OpenService("jdwp:1234"), TAdbError);
    // The connection stays usable after a refusal.
    EXPECT_EQ(GetProp(*c, "ro.build.version.sdk"), "30");
}

// A package made on the fly, never held whole: memory must not follow its size.
class TGeneratedPackage : public base::IStreamReader {
  public:
    explicit TGeneratedPackage(std::uint64_t size) : FSize(size) {}
    std::uint64_t Size() const override { return FSize; }
    std::size_t Read(std::span<std::uint8_t> data) override {
        // n is the smaller of the buffer and what is left; once FPos reaches FSize each read
        // returns 0.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), FSize - FPos));
        for (std::size_t i = 0; i < n; ++i) {
            // A 64-bit linear congruential step whose top byte is the output; the hash folds each
            // byte in as FNV-1a 64, the form the double logs as fnv1a64.
            FState = FState * 6364136223846793005ull + 1442695040888963407ull;
            data[i] = static_cast<std::uint8_t>(FState >> 56);
            FHash = (FHash ^ data[i]) * 0x100000001b3ull;
        }
        FPos += n;
        return n;
    }
    std::string HashHex() const {
        char buf[20];
        // 16 zero-padded lowercase hex digits, the form the log line is compared against.
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(FHash));
        return buf;
    }

  private:
    std::uint64_t FSize, FPos = 0, FState = 1, FHash = 0xcbf29ce484222325ull;
};

// ru_maxrss is the process's peak resident size, in kilobytes on Linux, so the difference of two
// peaks shows how far the install raised the high mark.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// For abb_exec and for the no-feature push route alike, streaming 100 MB may raise peak RSS by
// under 16 MiB.
TEST(HostLarge, HundredMegabytesStreamWithFlatMemory) {
    for (const char* features : {"cmd,abb_exec", ""}) {
        TDeviceDouble device({"--features", features});
        auto c = Connect(device);
        const std::uint64_t size = 100ull * 1000 * 1000;
        TGeneratedPackage package(size);
        long before = PeakRssKb();
        std::string answer = InstallPackage(*c, package, "big.apk", {});
        long growth = PeakRssKb() - before;
        EXPECT_NE(answer.find("Success"), std::string::npos) << answer;
        std::string log = device.WaitForLog("fnv1a64");
        EXPECT_NE(log.find("bytes " + std::to_string(size) + " fnv1a64 " + package.HashHex()),
                  std::string::npos)
            << log;
        // A few 1 MiB packets and 64 KiB chunks at most; the package is 100 MB.
        EXPECT_LT(growth, 16 * 1024) << "peak RSS grew by " << growth << " KiB";
    }
}

// expected names the exception type the fault must produce.
struct TFaultCase {
    const char* name;
    std::vector<std::string> options;
    enum class TKind { Closed, Protocol, Timeout } expected;
};
void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class HostFaults : public ::testing::TestWithParam<TFaultCase> {};

// Stream silence is cut to 500 ms so the silent faults end quickly; an exception of any other type
// escapes the catch list and fails the case.
TEST_P(HostFaults, EndTheInstallWithAnErrorNotAHang) {
    const TFaultCase& c = GetParam();
    TDeviceDouble device(c.options);
    TTimeouts timeouts = QuickTimeouts();
    timeouts.stream = std::chrono::milliseconds(500);
    auto connection = Connect(device, {}, timeouts);
    TMemoryPackage package(RandomBytes(2 * 1000 * 1000, 9));
    try {
        InstallPackage(*connection, package, "a.apk", {});
        FAIL() << "the install did not fail";
    } catch (const TClosedError& e) {
        EXPECT_EQ(c.expected, TFaultCase::TKind::Closed) << e.what();
    } catch (const TProtocolError& e) {
        EXPECT_EQ(c.expected, TFaultCase::TKind::Protocol) << e.what();
    } catch (const TTimeoutError& e) {
        EXPECT_EQ(c.expected, TFaultCase::TKind::Timeout) << e.what();
    }
}

// close:300000 drops the connection after 300,000 of 2,000,000 bytes; garbage sends bytes that are
// not ADB; silent:100000 goes quiet. The close and silent faults are tried on both the stream and
// push routes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HostFaults,
    ::testing::Values(
        TFaultCase{"CloseMidStream", {"--fault", "close:300000"}, TFaultCase::TKind::Closed},
        TFaultCase{"CloseMidPush",
                   {"--features", "", "--fault", "close:300000"},
                   TFaultCase::TKind::Closed},
        TFaultCase{"Garbage", {"--fault", "garbage"}, TFaultCase::TKind::Protocol},
        TFaultCase{"SilentStream", {"--fault", "silent:100000"}, TFaultCase::TKind::Timeout},
        TFaultCase{"SilentPush",
                   {"--features", "", "--fault", "silent:100000"},
                   TFaultCase::TKind::Timeout}),
    [](const auto& p) { return std::string(p.param.name); });

// A loopback port that answers but speaks something else, and one that never answers.
class TForeignListener {
  public:
    // Binding to port 0 lets the system pick a free loopback port, read back by getsockname. With
    // talk, one connection is accepted, given an HTTP 400 reply and closed; without it,
    // connections wait in the backlog unanswered.
    explicit TForeignListener(bool talk) {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(FFd, 4);
        socklen_t len = sizeof addr;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        if (talk)
            FThread = std::thread([this] {
                int s = accept(FFd, nullptr, nullptr);
                if (s >= 0) {
                    const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    send(s, reply, sizeof reply - 1, MSG_NOSIGNAL);
                    close(s);
                }
            });
    }
    // shutdown before close wakes a thread blocked in accept so that join can return.
    ~TForeignListener() {
        shutdown(FFd, SHUT_RDWR);
        close(FFd);
        if (FThread.joinable())
            FThread.join();
    }
    std::uint16_t Port() const { return FPort; }

  private:
    int FFd;
    std::uint16_t FPort;
    std::thread FThread;
};

// Five ports in order: one answering HTTP, an ADB double, a closed one, a silent one, and a second
// double; the scan, with a 1000 ms probe, must keep only the two doubles, in the order given.
TEST(HostDevices, ScanFindsTwoDevicesAndDropsWhatIsNotAdb) {
    TDeviceDouble first({"--model", "First"});
    TDeviceDouble second({"--model", "Second", "--features", ""});
    TForeignListener http(true), mute(false);
    std::uint16_t closedPort;
    {
        // The listener closes at the end of this scope, so its port is known and nothing listens
        // on it.
        TForeignListener gone(false);
        closedPort = gone.Port();
    }
    auto found =
        ScanLoopbackPorts({http.Port(), first.Port(), closedPort, mute.Port(), second.Port()}, {},
                          std::chrono::milliseconds(1000));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].serial, "127.0.0.1:" + std::to_string(first.Port()));
    EXPECT_EQ(found[0].model, "First");
    EXPECT_EQ(found[0].state, "device");
    EXPECT_EQ(found[1].model, "Second");

    // Both at once, each receiving its own package.
    auto a = Connect(first), b = Connect(second);
    auto bytesA = RandomBytes(200000, 1), bytesB = RandomBytes(300000, 2);
    TMemoryPackage pa(bytesA), pb(bytesB);
    EXPECT_EQ(InstallPackage(*a, pa, "a.apk", {}), "Success\n");
    EXPECT_NE(InstallPackage(*b, pb, "b.apk", {}).find("Success"), std::string::npos);
    EXPECT_NE(first.WaitForLog("fnv1a64").find(Fnv1aHex(bytesA)), std::string::npos);
    EXPECT_NE(second.WaitForLog("fnv1a64").find(Fnv1aHex(bytesB)), std::string::npos);
}

// A device that shows a prompt nobody answers is still listed, with state "unauthorized".
TEST(HostDevices, ScanListsADeviceThatRefusesOurKeyAsUnauthorized) {
    TDeviceDouble locked({"--auth", "key", "--new-key", "silent"});
    auto found = ScanLoopbackPorts({locked.Port()}, {}, std::chrono::milliseconds(1000));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].state, "unauthorized");
}

// The listener accepts but never speaks, so the handshake waits out the 300 ms connect limit and
// throws TTimeoutError.
TEST(HostConnect, SilentPeerTimesOut) {
    TForeignListener mute(false);
    TConnectOptions options;
    options.timeouts.connect = std::chrono::milliseconds(300);
    EXPECT_THROW(TConnection(ConnectLoopback(mute.Port(), std::chrono::milliseconds(300)), options),
                 TTimeoutError);
}

} // namespace
} // namespace adb
