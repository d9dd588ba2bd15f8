#include "adb/DeviceList.h"
#include "adb/Emulators.h"
#include "adb/SmartSocket.h"

#include <gtest/gtest.h>

namespace adb {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(SmartSocket, RequestCarriesItsLengthInHex) {
    EXPECT_EQ(EncodeSmartRequest("host:version"), "000chost:version");
    EXPECT_EQ(EncodeSmartRequest(""), "0000");
}

TEST(SmartSocket, Replies) {
    struct TCase {
        std::string bytes;
        bool withText;
        bool complete, ok;
        std::string text;
        std::size_t used;
    };
    std::vector<TCase> cases = {
        {"OKAY", false, true, true, "", 4},
        {"OKAY0004002912", true, true, true, "0029", 12},
        {"FAIL0014device 'x' not found", false, true, false, "device 'x' not found", 28},
        {"FAIL001", false, false, false, "", 0},
        {"OKA", false, false, false, "", 0},
        {"OKAY0010short", true, false, false, "", 0},
        {"OKAY000A0123456789", true, true, true, "0123456789", 18},
    };
    for (const TCase& c : cases) {
        auto reply = ParseSmartReply(Bytes(c.bytes), c.withText);
        ASSERT_EQ(reply.has_value(), c.complete) << c.bytes;
        if (!reply)
            continue;
        EXPECT_EQ(reply->ok, c.ok) << c.bytes;
        EXPECT_EQ(reply->text, c.text) << c.bytes;
        EXPECT_EQ(reply->used, c.used) << c.bytes;
    }
    for (std::string bad : {"NOPE", "FAILxyz1", "OKAY-001"})
        EXPECT_THROW(ParseSmartReply(Bytes(bad), true), TProtocolError) << bad;
}

TEST(SmartSocket, ServerPortFromEnvironment) {
    EXPECT_EQ(ServerPortFromEnvironment(nullptr), 5037);
    EXPECT_EQ(ServerPortFromEnvironment(""), 5037);
    EXPECT_EQ(ServerPortFromEnvironment("15037"), 15037);
    for (const char* bad : {"0", "65536", "12ab", "-5", "tcp:5037"})
        EXPECT_EQ(ServerPortFromEnvironment(bad), 5037) << bad;
}

TEST(Banner, ParsesStateModelAndFeatures) {
    using namespace std::string_view_literals;
    auto b = ParseBanner("device::ro.product.name=p;ro.product.model=Pixel 7;"
                         "ro.product.device=panther;features=cmd,abb_exec,,shell_v2\0"sv);
    EXPECT_EQ(b.state, "device");
    EXPECT_EQ(b.model, "Pixel 7");
    EXPECT_EQ(b.product, "p");
    EXPECT_EQ(b.device, "panther");
    EXPECT_EQ(b.features, (TFeatures{"abb_exec", "cmd", "shell_v2"}));
    EXPECT_EQ(ParseBanner("recovery::").state, "recovery");
    EXPECT_TRUE(ParseBanner("device::").features.empty());
}

TEST(Emulators, PortsAreUniqueAndStartWithAdbsOwnRange) {
    auto ports = EmulatorPorts();
    EXPECT_EQ(ports.front(), 5555);
    EXPECT_EQ(ports[15], 5585);
    for (std::uint16_t p : {7555, 16384, 16416, 62001, 62025, 21503, 21513})
        EXPECT_NE(std::find(ports.begin(), ports.end(), p), ports.end()) << p;
    std::set<std::uint16_t> unique(ports.begin(), ports.end());
    EXPECT_EQ(unique.size(), ports.size());
    EXPECT_EQ(EmulatorSerial(5555), "emulator-5554");
    EXPECT_EQ(EmulatorSerial(7555), "127.0.0.1:7555");
}

} // namespace
} // namespace adb
