#include "app/Wireless.h"

#include "config/FileStore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace app::wireless {
namespace {

struct TAddressCase {
    const char* text;
    const char* address; // nullptr: refused with a message containing `message`
    const char* message;
};

TEST(Wireless, AddressAndPortAsUsersTypeThem) {
    const TAddressCase cases[] = {
        {"127.0.0.5:37123", "127.0.0.5:37123", nullptr},
        {"  127.0.1.2:5555 \t", "127.0.1.2:5555", nullptr},
        {"１２７。０。０。５：３７１２３", "127.0.0.5:37123", nullptr}, // full-width, IME
        {"\xE3\x80\x80"
         "127.0.0.5:1",
         "127.0.0.5:1", nullptr},
        {"", nullptr, "请填写"},
        {"127.0.0.5", nullptr, "冒号和端口"},
        {"127.0.0:37123", nullptr, "四段"},
        {"127.0.0.256:37123", nullptr, "0 到 255"},
        {"127.0.01a.5:37123", nullptr, "0 到 255"},
        {"127.0.0.5.6:37123", nullptr, "0 到 255"},
        {"127.0.0.5:0", nullptr, "1 到 65535"},
        {"127.0.0.5:65536", nullptr, "1 到 65535"},
        {"127.0.0.5:99999999999999999999", nullptr, "1 到 65535"},
        {"127.0.0.5:-1", nullptr, "1 到 65535"},
        {"127.0.0.5:", nullptr, "1 到 65535"},
        {"0.0.0.0:5555", nullptr, "不是手机"},
        {"224.0.0.251:5353", nullptr, "不是手机"},
        {"phone.local:37123", nullptr, "四段"},
    };
    for (const TAddressCase& c : cases) {
        const auto r = ParseAddressAndPort(c.text);
        if (c.address) {
            ASSERT_TRUE(std::holds_alternative<TAddress>(r)) << c.text << ": " << std::get<1>(r);
            const TAddress a = std::get<TAddress>(r);
            EXPECT_EQ(adb::mdns::Address(a.ipv4, a.port), c.address) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
            EXPECT_NE(std::get<std::string>(r).find(c.message), std::string::npos)
                << c.text << ": " << std::get<std::string>(r);
        }
    }
}

TEST(Wireless, PairingCodeIsSixDigits) {
    for (const char* ok : {"482913", " 482913 ", "４８２９１３"}) {
        const auto r = CheckPairingCode(ok);
        ASSERT_EQ(r.index(), 0u) << ok;
        EXPECT_EQ(std::get<0>(r), "482913");
    }
    for (const char* bad : {"", "48291", "4829130", "48 2913", "abcdef", "482913\n1"}) {
        const auto r = CheckPairingCode(bad);
        ASSERT_EQ(r.index(), 1u) << bad;
        EXPECT_NE(std::get<1>(r).find("配对码"), std::string::npos);
    }
}

class TMemoryStore final : public config::IFileStore {
  public:
    std::optional<std::string> ReadAll(const std::string& path) override {
        const auto it = FFiles.find(path);
        return it == FFiles.end() ? std::nullopt : std::optional(it->second);
    }
    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        FFiles[path] = bytes;
    }

  private:
    std::map<std::string, std::string> FFiles;
};

TEST(Wireless, PairedPhonesRememberedNewestFirst) {
    auto store = std::make_shared<TMemoryStore>();
    config::TIniFile ini("C:\\app\\PermissionInfo.cfg", store);
    EXPECT_TRUE(LoadPairedPhones(ini).empty());
    RememberPhone(ini, {"adb-A1-aaaaaa", "Pixel 7", "127.0.0.7:41000"});
    RememberPhone(ini, {"adb-B2-bbbbbb", "小米|13\x01", "127.0.0.8:42000"});
    RememberPhone(ini, {"adb-A1-aaaaaa", "Pixel 7", "127.0.0.9:43000"}); // moved
    const auto phones = LoadPairedPhones(ini);
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].guid, "adb-A1-aaaaaa");
    EXPECT_EQ(phones[0].address, "127.0.0.9:43000");
    EXPECT_EQ(phones[1].model, "小米 13 "); // the separator and a control byte made blanks

    for (int i = 0; i < 40; ++i)
        RememberPhone(ini, {"adb-N" + std::to_string(i) + "-xxxxxx", "m", "127.0.1.1:1"});
    const auto many = LoadPairedPhones(ini);
    ASSERT_EQ(many.size(), kMaxPairedPhones);
    EXPECT_EQ(many.front().guid, "adb-N39-xxxxxx");
}

TEST(Wireless, ReconnectsByGuidWhateverThePort) {
    using adb::mdns::TService;
    using adb::mdns::TServiceKind;
    const std::vector<TPairedPhone> paired = {{"adb-A1-aaaaaa", "Pixel 7", "127.0.0.7:41000"},
                                              {"adb-B2-bbbbbb", "Mi", "127.0.0.8:42000"}};
    const std::vector<TService> found = {
        {TServiceKind::Pairing, "adb-A1-aaaaaa", "h.local", 0x7F000007, 39000, {}},
        {TServiceKind::Connect, "adb-A1-aaaaaa", "h.local", 0x7F00000A, 45555, {{"name", "P7"}}},
        {TServiceKind::Connect, "adb-C3-cccccc", "x.local", 0x7F00000B, 40000, {}},
    };
    const auto targets = PhonesToReconnect(paired, found);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].phone.guid, "adb-A1-aaaaaa");
    EXPECT_EQ(targets[0].phone.address, "127.0.0.10:45555");
    EXPECT_EQ(targets[0].phone.model, "P7");
    EXPECT_EQ(targets[0].at.port, 45555);
}

TEST(Wireless, NothingFoundSaysWhyAndOffersTheFields) {
    const std::string text = NothingFoundText(
        {{"以太网", 0x7F000002, ""}, {"OpenVPN TAP", 0x7F080001, "IP_ADD_MEMBERSHIP: 10065"}});
    EXPECT_NE(text.find("OpenVPN TAP"), std::string::npos);
    EXPECT_EQ(text.find("以太网"), std::string::npos);
    for (const char* cause : {"专用网络", "VPN", "同一个无线网络", "访客网络", "IP地址和端口"})
        EXPECT_NE(text.find(cause), std::string::npos) << cause;
    EXPECT_NE(NothingFoundText({}).find("没有可用于查找手机的网络连接"), std::string::npos);
}

// Each way pairing ends is said in its own words, on one line; a wrong code is
// told as such, whatever the protocol's own detail.
TEST(Wireless, EachWayPairingEndsHasItsOwnWords) {
    using F = adb::pairing::TPairingFailure;
    std::set<std::string_view> texts;
    for (const F failure : {F::WrongCode, F::Closed, F::NoPairingPort, F::NotPairingPort,
                            F::KeyTooLong, F::BadGuid, F::CannotStart, F::CannotSeal}) {
        const std::string_view text = PairingFailureText(failure);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string_view::npos) << text;
        EXPECT_TRUE(texts.insert(text).second) << text;
    }
    EXPECT_EQ(PairingFailureText(F::WrongCode), "配对码错误，请核对手机上显示的六位配对码后重试");
}

} // namespace
} // namespace app::wireless
