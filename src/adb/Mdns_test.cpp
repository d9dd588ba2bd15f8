#include "adb/Mdns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace adb::mdns {
namespace {

using TBytes = std::vector<std::uint8_t>;

// A DNS response written by hand, so a test can say exactly which bytes lie.
class TPacket {
  public:
    explicit TPacket(std::uint16_t flags = 0x8400) { Header(flags, 0, 0); }

    TPacket& Header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers) {
        FBytes.resize(std::max<std::size_t>(FBytes.size(), 12));
        Set16(2, flags);
        Set16(4, questions);
        Set16(6, answers);
        return *this;
    }
    TPacket& Name(std::string_view dotted) {
        std::size_t start = 0;
        while (start < dotted.size()) {
            std::size_t dot = dotted.find('.', start);
            if (dot == std::string_view::npos)
                dot = dotted.size();
            FBytes.push_back(static_cast<std::uint8_t>(dot - start));
            FBytes.insert(FBytes.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
                          dotted.begin() + static_cast<std::ptrdiff_t>(dot));
            start = dot + 1;
        }
        FBytes.push_back(0);
        return *this;
    }
    TPacket& Pointer(std::uint16_t at) { return U16(static_cast<std::uint16_t>(0xC000 | at)); }
    TPacket& U8(std::uint8_t v) {
        FBytes.push_back(v);
        return *this;
    }
    TPacket& U16(std::uint16_t v) {
        FBytes.push_back(static_cast<std::uint8_t>(v >> 8));
        FBytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    TPacket& U32(std::uint32_t v) {
        return U16(static_cast<std::uint16_t>(v >> 16)).U16(v & 0xFFFF);
    }
    TPacket& Raw(std::string_view s) {
        FBytes.insert(FBytes.end(), s.begin(), s.end());
        return *this;
    }
    // type, class IN with the cache-flush bit, ttl, then the data length.
    TPacket& Record(std::uint16_t type, std::uint16_t length, std::uint32_t ttl = 120) {
        return U16(type).U16(0x8001).U32(ttl).U16(length);
    }
    TPacket& Answers(std::uint16_t n) {
        Set16(6, n);
        return *this;
    }
    std::size_t Size() const { return FBytes.size(); }
    TBytes Bytes() const { return FBytes; }

  private:
    void Set16(std::size_t at, std::uint16_t v) {
        FBytes[at] = static_cast<std::uint8_t>(v >> 8);
        FBytes[at + 1] = static_cast<std::uint8_t>(v);
    }
    TBytes FBytes;
};

// What a phone sends for its connect service: PTR, SRV, TXT and A, with the
// service and host names compressed by pointers.
TBytes ConnectAnswer(std::uint32_t ttl = 120, bool withAddress = true) {
    TPacket p;
    const std::string guid = "adb-R58M123-AbCdEf";
    const auto service = static_cast<std::uint16_t>(p.Size());
    p.Name("_adb-tls-connect._tcp.local")
        .Record(kTypePtr, static_cast<std::uint16_t>(1 + guid.size() + 2), ttl);
    const auto instance = static_cast<std::uint16_t>(p.Size());
    p.U8(static_cast<std::uint8_t>(guid.size())).Raw(guid).Pointer(service);
    // SRV: priority, weight, port, then the host name.
    p.Pointer(instance).Record(kTypeSrv, 6 + 1 + 9 + 2, ttl).U16(0).U16(0).U16(37123);
    const auto host = static_cast<std::uint16_t>(p.Size());
    p.U8(9).Raw("Android-3").Pointer(static_cast<std::uint16_t>(service + 22)); // "local"
    p.Pointer(instance)
        .Record(kTypeTxt, 1 + 12 + 1 + 6, ttl)
        .U8(12)
        .Raw("name=Pixel 7")
        .U8(6)
        .Raw("api=33");
    std::uint16_t answers = 3;
    if (withAddress) {
        p.Pointer(host).Record(kTypeA, 4, ttl).U32(0x7F000107);
        ++answers;
    }
    p.Answers(answers);
    return p.Bytes();
}

TEST(Mdns, ParsesAPhonesCompressedAnswer) {
    const TMessage m = Parse(ConnectAnswer());
    ASSERT_TRUE(m.response);
    ASSERT_EQ(m.records.size(), 4u);
    EXPECT_EQ(m.records[0].name, "_adb-tls-connect._tcp.local");
    EXPECT_EQ(m.records[0].target, "adb-R58M123-AbCdEf._adb-tls-connect._tcp.local");
    EXPECT_EQ(m.records[1].port, 37123);
    EXPECT_EQ(m.records[1].target, "Android-3.local");
    EXPECT_EQ(m.records[2].txt, (std::vector<std::string>{"name=Pixel 7", "api=33"}));
    EXPECT_EQ(m.records[3].name, "Android-3.local");
    EXPECT_EQ(m.records[3].ipv4, 0x7F000107u);

    TBrowser browser;
    browser.Add(m);
    const auto services = browser.Services();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].kind, TServiceKind::Connect);
    EXPECT_EQ(services[0].instance, "adb-R58M123-AbCdEf");
    EXPECT_EQ(Address(services[0].ipv4, services[0].port), "127.0.1.7:37123");
    EXPECT_EQ(services[0].txt.at("name"), "Pixel 7");
    EXPECT_EQ(services[0].txt.at("api"), "33");
}

struct THostileCase {
    const char* what;
    TBytes packet;
};

std::vector<THostileCase> HostileCases() {
    std::vector<THostileCase> cases;
    cases.push_back({"shorter than a header", {0, 0, 0x84, 0}});
    cases.push_back({"a question claimed but absent", TPacket().Header(0x8400, 1, 0).Bytes()});
    cases.push_back({"answers claimed but absent", TPacket().Answers(3).Bytes()});
    {
        TPacket p; // a pointer to itself
        p.Answers(1).Pointer(12).Record(kTypeA, 4).U32(1);
        cases.push_back({"name pointer to itself", p.Bytes()});
    }
    {
        TPacket p; // a label, then a pointer back to that label: an endless name
        p.Answers(1).U8(1).Raw("a").Pointer(12).Record(kTypeA, 4).U32(1);
        cases.push_back({"name pointer back to its own start", p.Bytes()});
    }
    {
        TPacket p; // a pointer forward, past the end
        p.Answers(1).Pointer(0x3FFF).Record(kTypeA, 4).U32(1);
        cases.push_back({"name pointer beyond the packet", p.Bytes()});
    }
    {
        TPacket p;
        p.Answers(1).U8(40).Raw("short");
        cases.push_back({"label longer than the packet", p.Bytes()});
    }
    {
        TPacket p; // 0x40: the extended label type nobody uses
        p.Answers(1).U8(0x41).Raw("a").U8(0).Record(kTypeA, 4).U32(1);
        cases.push_back({"unknown label type", p.Bytes()});
    }
    {
        TPacket p; // five labels of 63 bytes: over 255 in all
        p.Answers(1);
        for (int i = 0; i < 5; ++i)
            p.U8(63).Raw(std::string(63, 'x'));
        p.U8(0).Record(kTypeA, 4).U32(1);
        cases.push_back({"name over 255 bytes", p.Bytes()});
    }
    {
        TPacket p;
        p.Answers(1).Name("h.local").Record(kTypeA, 200).U32(1);
        cases.push_back({"data length past the end", p.Bytes()});
    }
    {
        TPacket p;
        p.Answers(1).Name("h.local").Record(kTypeA, 6).U32(1).U16(0);
        cases.push_back({"A record of 6 bytes", p.Bytes()});
    }
    {
        TPacket p; // the SRV's host name runs beyond the data length it declared
        p.Answers(1)
            .Name("x._adb-tls-connect._tcp.local")
            .Record(kTypeSrv, 8)
            .U16(0)
            .U16(0)
            .U16(5555)
            .Name("host.local");
        cases.push_back({"SRV name beyond its data", p.Bytes()});
    }
    {
        TPacket p; // the PTR's name ends before its declared data does
        p.Answers(1)
            .Name("_adb-tls-connect._tcp.local")
            .Record(kTypePtr, 11)
            .Name("a.b")
            .U32(0)
            .U16(0);
        cases.push_back({"PTR data longer than its name", p.Bytes()});
    }
    {
        TPacket p; // a TXT string claiming more than its record holds
        p.Answers(1)
            .Name("x._adb-tls-connect._tcp.local")
            .Record(kTypeTxt, 4)
            .U8(30)
            .Raw("abc")
            .U32(0);
        cases.push_back({"TXT string past its record", p.Bytes()});
    }
    {
        TBytes whole = ConnectAnswer();
        for (std::size_t cut : {13u, 40u, 60u}) {
            TBytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            cases.push_back({"a phone's answer cut short", part});
        }
        cases.push_back(
            {"a phone's answer without its last byte", TBytes(whole.begin(), whole.end() - 1)});
    }
    return cases;
}

TEST(Mdns, HostilePacketsAreRefusedWhole) {
    for (const THostileCase& c : HostileCases())
        EXPECT_THROW(Parse(c.packet), TMdnsError) << c.what;
}

// Every prefix and every single-byte change of a good answer either parses or is
// refused: never a crash, a hang or a read outside the packet (ASan build).
TEST(Mdns, EveryCutAndFlipIsSafe) {
    const TBytes whole = ConnectAnswer();
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        try {
            Parse(std::span(whole.data(), n));
        } catch (const TMdnsError&) {
        }
    }
    for (std::size_t i = 0; i < whole.size(); ++i)
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xC0}, std::uint8_t{0xFF},
                               static_cast<std::uint8_t>(whole[i] + 1)}) {
            TBytes copy = whole;
            copy[i] = v;
            try {
                TBrowser browser;
                browser.Add(Parse(copy));
                browser.Services();
            } catch (const TMdnsError&) {
            }
        }
}

TEST(Mdns, QueryAsksForEachServiceType) {
    const std::array<TQuestion, 2> qs{{{std::string(kPairingService), kTypePtr},
                                       {"a\\.b._adb-tls-connect._tcp.local", kTypeSrv}}};
    const TBytes q = BuildQuery(qs);
    TMessage parsed = Parse(q);
    EXPECT_FALSE(parsed.response);
    EXPECT_EQ(q[5], 2);
    // The escaped dot stays inside its label.
    const std::string text(q.begin(), q.end());
    EXPECT_NE(text.find(std::string("\x03"
                                    "a.b"
                                    "\x10"
                                    "_adb-tls-connect")),
              std::string::npos);
    EXPECT_NE(text.find("\x10_adb-tls-pairing\x04_tcp\x05local"), std::string::npos);
}

TEST(Mdns, ServiceWaitsForItsAddressAndGoodbyeRemovesIt) {
    TBrowser browser;
    browser.Add(Parse(ConnectAnswer(120, false)));
    EXPECT_TRUE(browser.Services().empty()); // seen, not resolved: never offered yet
    const auto questions = browser.Questions();
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[2].name, "Android-3.local");
    EXPECT_EQ(questions[2].type, kTypeA);

    TPacket a;
    a.Answers(1).Name("ANDROID-3.local").Record(kTypeA, 4).U32(0x0A000002);
    browser.Add(Parse(a.Bytes()));
    ASSERT_EQ(browser.Services().size(), 1u);
    EXPECT_EQ(browser.Services()[0].ipv4, 0x0A000002u);

    browser.Add(Parse(ConnectAnswer(0)));
    EXPECT_TRUE(browser.Services().empty());
}

TEST(Mdns, ForeignAndQueryRecordsAreIgnored) {
    TBrowser browser;
    TPacket other; // a printer's service and a query carrying known answers
    other.Answers(1).Name("_ipp._tcp.local").Record(kTypePtr, 8).Name("p._ipp").Raw("");
    browser.Add(Parse(other.Bytes()));
    TBytes query = ConnectAnswer();
    query[2] = 0; // the same records, but in a query: another host's known answers
    browser.Add(Parse(query));
    EXPECT_TRUE(browser.Services().empty());
    EXPECT_EQ(browser.Questions().size(), 2u);
}

// Against python3-zeroconf advertising both services, in a network namespace of the
// test's own with only a loopback interface: nothing leaves this machine.
TEST(MdnsZeroconf, FindsBothServicesResolved) {
    if (std::system("unshare -rn true 2>/dev/null") != 0 ||
        std::system("/usr/bin/python3 -c 'import zeroconf' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs unshare -rn and python3-zeroconf";
    const std::string command =
        std::string("timeout 30 unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 "
                    "dev lo && { /usr/bin/python3 ") +
        POMELUX_MDNS_ADVERTISE +
        " pomeluxQr42 41000 adb-SERIAL1-AbCdEf 42000 8 >/dev/null & sleep 1; " +
        POMELUX_MDNS_PROBE + " 5000 2 2>/dev/null; kill $! 2>/dev/null; wait; }'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
            out.append(buf.data(), n);
        ::pclose(pipe);
    }
    EXPECT_NE(out.find("connect adb-SERIAL1-AbCdEf Android-3.local 127.0.0.1:42000 api=33 "
                       "name=Pixel 7\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("pairing pomeluxQr42 Android-3.local 127.0.0.1:41000\n"), std::string::npos)
        << out;
}

} // namespace
} // namespace adb::mdns
