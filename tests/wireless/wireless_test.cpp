// The host's wireless debugging (pairing, the TLS connect, an install inside TLS)
// against the phone double, both on Debian's android-libboringssl: the SPAKE2, TLS
// 1.3 and AES-GCM on the other side are the phone's own library. Loopback only.
#include "adb/AdbKeyFormat.h"
#include "adb/Connection.h"
#include "adb/Pairing.h"
#include "adb/Services.h"
#include "adb/wireless/Pair.h"
#include "base/StreamReader.h"

#include "doubles/DeviceDouble.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>
#include <random>

using namespace testing_support;

namespace adb::wireless {
namespace {

constexpr TDuration kTimeout{5000};

TBytes Bin(const BIGNUM* n) {
    TBytes out(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
    return out;
}

// A fresh 2048-bit key, as the host's adbkey would be.
TRsaPrivateKey NewKey() {
    bssl::UniquePtr<RSA> rsa(RSA_new());
    bssl::UniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    if (!RSA_generate_key_ex(rsa.get(), 2048, e.get(), nullptr))
        throw std::runtime_error("RSA key generation failed");
    TRsaPrivateKey k;
    k.n = Bin(RSA_get0_n(rsa.get()));
    k.e = Bin(RSA_get0_e(rsa.get()));
    k.d = Bin(RSA_get0_d(rsa.get()));
    k.p = Bin(RSA_get0_p(rsa.get()));
    k.q = Bin(RSA_get0_q(rsa.get()));
    k.dp = Bin(RSA_get0_dmp1(rsa.get()));
    k.dq = Bin(RSA_get0_dmq1(rsa.get()));
    k.qinv = Bin(RSA_get0_iqmp(rsa.get()));
    return k;
}

class TPhoneDouble {
  public:
    explicit TPhoneDouble(std::vector<std::string> options = {}) {
        FLog = FDir.Path() / "phone.log";
        FKeys = FDir.Path() / "adb_keys";
        const auto pairFile = FDir.Path() / "pair-port", connectFile = FDir.Path() / "connect-port";
        std::vector<std::string> argv = {POMELUX_PHONE_DOUBLE,
                                         "--pair-port-file",
                                         pairFile,
                                         "--connect-port-file",
                                         connectFile,
                                         "--paired-keys",
                                         FKeys,
                                         "--log",
                                         FLog,
                                         "--lifetime",
                                         "120",
                                         "--code",
                                         "482913"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        if (posix_spawn(&FPid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
            throw std::runtime_error("cannot start the phone double");
        for (int i = 0; i < 250 && !std::filesystem::exists(connectFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        FPairPort = static_cast<std::uint16_t>(std::atoi(ReadText(pairFile).c_str()));
        FConnectPort = static_cast<std::uint16_t>(std::atoi(ReadText(connectFile).c_str()));
        if (!FPairPort || !FConnectPort)
            throw std::runtime_error("the phone double did not start");
    }
    ~TPhoneDouble() {
        kill(FPid, SIGTERM);
        int status;
        waitpid(FPid, &status, 0);
    }
    std::uint16_t PairPort() const { return FPairPort; }
    std::uint16_t ConnectPort() const { return FConnectPort; }
    std::string Log() const { return ReadText(FLog); }
    std::string PairedKeys() const { return ReadText(FKeys); }
    std::string WaitForLog(const std::string& text) const {
        std::string log;
        for (int i = 0; i < 250 && (log = Log()).find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return log;
    }

  private:
    TTempDir FDir;
    std::filesystem::path FLog, FKeys;
    pid_t FPid = -1;
    std::uint16_t FPairPort = 0, FConnectPort = 0;
};

struct THost {
    TRsaPrivateKey key = NewKey();
    TTlsIdentity identity{key};
    std::string line = AdbPublicKeyLine(key, "tester@pc");

    std::string Pair(const TPhoneDouble& phone, std::string_view code) {
        return PairWithPhone(ConnectLoopback(phone.PairPort(), kTimeout), identity, line, code,
                             kTimeout);
    }
    std::unique_ptr<TConnection> Connect(const TPhoneDouble& phone) {
        TConnectOptions options;
        options.timeouts.connect = kTimeout;
        options.timeouts.stream = kTimeout;
        options.upgradeToTls = TlsUpgrade(identity, kTimeout);
        return std::make_unique<TConnection>(ConnectLoopback(phone.ConnectPort(), kTimeout),
                                             options);
    }
};

// The host's own name for the phone's wrong-code, closed and junk cases.
std::string PairingMessage(THost& host, const TPhoneDouble& phone, std::string_view code) {
    try {
        host.Pair(phone, code);
    } catch (const pairing::TPairingError& e) {
        return e.what();
    }
    return "paired";
}

class TMemoryPackage final : public base::IStreamReader {
  public:
    explicit TMemoryPackage(const TBytes& bytes) : FBytes(bytes) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    std::size_t Read(std::span<std::uint8_t> data) override {
        const std::size_t n = std::min(data.size(), FBytes.size() - FPos);
        std::memcpy(data.data(), FBytes.data() + FPos, n);
        FPos += n;
        return n;
    }

  private:
    const TBytes& FBytes;
    std::size_t FPos = 0;
};

TEST(Wireless, PairThenInstallInsideTls) {
    TPhoneDouble phone({"--guid", "adb-R58M123-AbCdEf", "--model", "Pixel_7"});
    THost host;
    EXPECT_EQ(host.Pair(phone, "482913"), "adb-R58M123-AbCdEf");
    EXPECT_NE(phone.WaitForLog("pairing ok").find("pairing ok tester@pc"), std::string::npos);
    EXPECT_EQ(phone.PairedKeys(), host.line + "\n");

    std::unique_ptr<TConnection> connection;
    try {
        connection = host.Connect(phone);
    } catch (const TAdbError& e) {
        FAIL() << e.what() << "\n" << phone.Log();
    }
    EXPECT_EQ(connection->Banner().model, "Pixel_7");
    std::mt19937 rng(3);
    TBytes apk(3 * 1024 * 1024 + 17);
    for (auto& b : apk)
        b = static_cast<std::uint8_t>(rng());
    TMemoryPackage package(apk);
    EXPECT_EQ(InstallPackage(*connection, package, "app.apk", {}), "Success\n");
    const std::string log = phone.WaitForLog("fnv1a64 " + Fnv1aHex(apk));
    EXPECT_NE(log.find("connect tls ok"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes " + std::to_string(apk.size()) + " fnv1a64 " + Fnv1aHex(apk)),
              std::string::npos)
        << log;
}

TEST(Wireless, QrPasswordPairsLikeACode) {
    TPhoneDouble phone({"--code", "Xy7Qm2Lp9Ab4Cd8E"});
    THost host;
    EXPECT_EQ(host.Pair(phone, "Xy7Qm2Lp9Ab4Cd8E"), "adb-DOUBLE01-Ab3dE6");
}

TEST(Wireless, WrongCodeStoresNothing) {
    TPhoneDouble phone;
    THost host;
    EXPECT_EQ(PairingMessage(host, phone, "482914"), pairing::kWrongCodeText);
    EXPECT_NE(phone.WaitForLog("pairing wrong code").find("pairing wrong code"), std::string::npos);
    EXPECT_EQ(phone.PairedKeys(), "");
    // Nor may the unpaired key connect.
    EXPECT_THROW(host.Connect(phone), TNotTrustedError);
}

TEST(Wireless, KeyThePhoneDoesNotKnowIsTold) {
    TPhoneDouble phone;
    THost paired, stranger;
    paired.Pair(phone, "482913");
    EXPECT_NO_THROW(paired.Connect(phone));
    try {
        stranger.Connect(phone);
        ADD_FAILURE() << "connected with an unknown key";
    } catch (const TNotTrustedError& e) {
        EXPECT_EQ(std::string(e.what()), kNotTrustedText);
    }
    EXPECT_NE(phone.WaitForLog("tls refused unknown key").find("tls refused"), std::string::npos);
}

TEST(Wireless, PhoneFaultsEachHaveTheirMessage) {
    struct TCase {
        const char* fault;
        std::string_view message;
    };
    for (const TCase& c : {TCase{"close-after-spake2", pairing::kClosedText},
                           TCase{"junk", pairing::kNotPairingPortText}}) {
        TPhoneDouble phone({"--pair-fault", c.fault});
        THost host;
        EXPECT_EQ(PairingMessage(host, phone, "482913"), c.message) << c.fault;
        EXPECT_EQ(phone.PairedKeys(), "") << c.fault;
    }
}

// After its limit of failures the phone stops listening; the next attempt cannot
// even connect, and that too is said plainly.
TEST(Wireless, PhoneStopsAfterTwentyFailures) {
    TPhoneDouble phone;
    THost host;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(PairingMessage(host, phone, "000000"), pairing::kWrongCodeText) << i;
    phone.WaitForLog("pairing stopped");
    try {
        PairAt(0x7F000001, phone.PairPort(), host.identity, host.line, "482913", kTimeout);
        ADD_FAILURE() << "paired after the phone stopped";
    } catch (const pairing::TPairingError& e) {
        EXPECT_EQ(std::string(e.what()), pairing::kNoPairingPortText);
    }
}

} // namespace
} // namespace adb::wireless
