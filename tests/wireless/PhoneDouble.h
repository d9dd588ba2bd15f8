// Test helpers for wireless debugging (native, on Debian's android-libboringssl):
// the phone double as a child process with its own folder, and a host with a fresh
// adb key, its certificate and its public key line.
#pragma once

#include "adb/AdbKeyFormat.h"
#include "adb/Connection.h"
#include "adb/wireless/Pair.h"
#include "base/StreamReader.h"

#include "doubles/DeviceDouble.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstring>

namespace adb::wireless {

using namespace testing_support;

inline constexpr TDuration kTimeout{5000};

inline TBytes Bin(const BIGNUM* n) {
    TBytes out(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
    return out;
}

// A fresh 2048-bit key, as the host's adbkey would be.
inline TRsaPrivateKey NewKey() {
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

// The phone double on two free loopback ports (pairing and connect); stopped on destruction.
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

} // namespace adb::wireless
