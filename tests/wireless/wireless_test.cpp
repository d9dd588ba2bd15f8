// The host's wireless debugging (pairing, the TLS connect, an install inside TLS)
// against the phone double, both on Debian's android-libboringssl: the SPAKE2, TLS
// 1.3 and AES-GCM on the other side are the phone's own library. Loopback only.
#include "adb/Pairing.h"
#include "adb/Services.h"

#include "wireless/PhoneDouble.h"

#include <gtest/gtest.h>

#include <random>

using namespace testing_support;

namespace adb::wireless {
namespace {

// The host's own name for the phone's wrong-code, closed and junk cases.
std::string PairingMessage(THost& host, const TPhoneDouble& phone, std::string_view code) {
    try {
        host.Pair(phone, code);
    } catch (const pairing::TPairingError& e) {
        return e.what();
    }
    return "paired";
}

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
