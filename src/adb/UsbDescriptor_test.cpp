// The ADB interface and its pipes found in configuration descriptors laid out as
// phones send them: adbd's own function (FunctionFS, full/high/SuperSpeed sizes)
// alone and behind an MTP function, and the malformed cases a driver could hand over.
#include "adb/UsbDescriptor.h"
#include "doubles/UsbPhone.h"

#include <gtest/gtest.h>

#include <vector>

using namespace adb;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Interface(std::uint8_t number, std::uint8_t cls, std::uint8_t sub, std::uint8_t proto,
                 std::uint8_t endpoints, std::uint8_t alternate = 0) {
    return {9, 4, number, alternate, endpoints, cls, sub, proto, 0};
}
TBytes Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket) {
    return {7,
            5,
            address,
            attributes,
            static_cast<std::uint8_t>(maxPacket),
            static_cast<std::uint8_t>(maxPacket >> 8),
            0};
}
const TBytes kSsCompanion = {6, 0x30, 0, 0, 0, 0}; // SuperSpeed endpoint companion
const TBytes kMsOsNoise = {5, 0x24, 1, 2, 3};      // a class-specific descriptor in between

// A configuration descriptor around `body`, with wTotalLength filled in.
TBytes Configuration(std::initializer_list<TBytes> parts, int interfaces) {
    TBytes out = {9, 2, 0, 0, static_cast<std::uint8_t>(interfaces), 1, 0, 0x80, 250};
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    out[2] = static_cast<std::uint8_t>(out.size());
    out[3] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

} // namespace

TEST(UsbDescriptor, FindsAdbInterfaceAndPipes) {
    struct Case {
        const char* name;
        TBytes config;
        std::uint8_t number, in, out;
        std::uint16_t maxPacket;
    };
    const Case cases[] = {
        {"adbd alone, high speed",
         Configuration(
             {Interface(0, 0xFF, 0x42, 0x01, 2), Endpoint(0x01, 2, 512), Endpoint(0x81, 2, 512)},
             1),
         0, 0x81, 0x01, 512},
        {"adbd alone, full speed, IN listed first",
         Configuration(
             {Interface(0, 0xFF, 0x42, 0x01, 2), Endpoint(0x82, 2, 64), Endpoint(0x01, 2, 64)}, 1),
         0, 0x82, 0x01, 64},
        {"MTP then ADB, SuperSpeed with companions",
         Configuration({Interface(0, 0x06, 0x01, 0x01, 3), Endpoint(0x81, 2, 1024), kSsCompanion,
                        Endpoint(0x01, 2, 1024), kSsCompanion, Endpoint(0x82, 3, 28), kSsCompanion,
                        Interface(1, 0xFF, 0x42, 0x01, 2), kMsOsNoise, Endpoint(0x02, 2, 1024),
                        kSsCompanion, Endpoint(0x83, 2, 1024), kSsCompanion},
                       2),
         1, 0x83, 0x02, 1024},
        {"fastboot-like vendor interface first, then ADB",
         Configuration({Interface(0, 0xFF, 0x42, 0x03, 2), Endpoint(0x81, 2, 512),
                        Endpoint(0x01, 2, 512), Interface(1, 0xFF, 0x42, 0x01, 3),
                        Endpoint(0x84, 3, 8), Endpoint(0x02, 2, 512), Endpoint(0x85, 2, 512)},
                       2),
         1, 0x85, 0x02, 512},
    };
    for (const auto& c : cases) {
        const auto found = FindAdbInterface(c.config);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->number, c.number) << c.name;
        EXPECT_EQ(found->pipes.read.address, c.in) << c.name;
        EXPECT_EQ(found->pipes.write.address, c.out) << c.name;
        EXPECT_EQ(found->pipes.read.maxPacketSize, c.maxPacket) << c.name;
        EXPECT_EQ(found->pipes.write.maxPacketSize, c.maxPacket) << c.name;
    }
}

TEST(UsbDescriptor, RefusesWhatIsNotAnUsableAdbInterface) {
    const TBytes good = Configuration(
        {Interface(0, 0xFF, 0x42, 0x01, 2), Endpoint(0x01, 2, 512), Endpoint(0x81, 2, 512)}, 1);
    std::vector<std::pair<const char*, TBytes>> cases = {
        {"empty", {}},
        {"MTP only", Configuration({Interface(0, 0x06, 0x01, 0x01, 2), Endpoint(0x81, 2, 512),
                                    Endpoint(0x01, 2, 512)},
                                   1)},
        {"ADB with one bulk pipe",
         Configuration({Interface(0, 0xFF, 0x42, 0x01, 1), Endpoint(0x81, 2, 512)}, 1)},
        {"ADB with interrupt pipes only",
         Configuration(
             {Interface(0, 0xFF, 0x42, 0x01, 2), Endpoint(0x81, 3, 64), Endpoint(0x01, 3, 64)}, 1)},
        {"two bulk IN pipes",
         Configuration({Interface(0, 0xFF, 0x42, 0x01, 3), Endpoint(0x81, 2, 512),
                        Endpoint(0x82, 2, 512), Endpoint(0x01, 2, 512)},
                       1)},
        {"zero max packet size",
         Configuration(
             {Interface(0, 0xFF, 0x42, 0x01, 2), Endpoint(0x01, 2, 0), Endpoint(0x81, 2, 512)}, 1)},
    };
    TBytes longTotal = good;
    longTotal[2] += 1; // wTotalLength past the bytes
    cases.push_back({"wTotalLength too long", longTotal});
    TBytes zeroLength = good;
    zeroLength[9 + 9] = 0; // an endpoint descriptor of length 0 would loop forever
    cases.push_back({"descriptor of length 0", zeroLength});
    TBytes cut = good;
    cut[9 + 9] = 40; // an endpoint claiming more bytes than there are
    cases.push_back({"descriptor past the end", cut});
    TBytes shortEndpoint = good;
    shortEndpoint[9 + 9] = 3;
    cases.push_back({"endpoint descriptor too short", shortEndpoint});
    TBytes notConfig = good;
    notConfig[1] = 1;
    cases.push_back({"device descriptor instead", notConfig});
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(FindAdbInterface(bytes)) << name;
}

TEST(UsbDescriptor, ZeroLengthPacketOnlyOnAPacketBoundary) {
    struct Case {
        std::size_t size;
        std::uint16_t maxPacket;
        bool zlp;
    };
    const Case cases[] = {{0, 512, false},     {24, 512, false},  {512, 512, true},
                          {513, 512, false},   {4096, 512, true}, {1024, 1024, true},
                          {1536, 1024, false}, {64, 64, true},    {1048576, 512, true},
                          {100, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(NeedsZeroLengthPacket(c.size, c.maxPacket), c.zlp)
            << c.size << " / " << c.maxPacket;
}

TEST(UsbDescriptor, SerialFromStringDescriptor) {
    const TBytes serial = {18, 3,   '0', 0,    'A',  0,   '1', 0,   'b',
                           0,  '-', 0,   0x2D, 0x4E, '9', 0,   'Z', 0};
    EXPECT_EQ(ParseStringDescriptor(serial), "0A1b-\xE4\xB8\xAD"
                                             "9Z");
    EXPECT_EQ(ParseStringDescriptor(TBytes{2, 3}), "");
    // Extra bytes after bLength (a driver's larger buffer) are ignored.
    TBytes padded = serial;
    padded.resize(64, 0xEE);
    EXPECT_EQ(ParseStringDescriptor(padded), ParseStringDescriptor(serial));
    for (const TBytes& bad : {TBytes{}, TBytes{4, 3, 'a'}, TBytes{5, 3, 'a', 0, 'b'},
                              TBytes{4, 2, 'a', 0}, TBytes{1, 3}})
        EXPECT_FALSE(ParseStringDescriptor(bad));
}

// The descriptors the WinUSB stand-in serves under Wine read as a phone's: MTP first,
// then adbd's interface with its two bulk pipes at each speed (SuperSpeed companions
// between them), and the serial from its string descriptor.
TEST(UsbDescriptor, TheStandInPhoneReadsAsAPhone) {
    using usb_phone::TSpeed;
    for (const TSpeed speed : {TSpeed::Full, TSpeed::High, TSpeed::Super}) {
        const auto found = FindAdbInterface(usb_phone::ConfigurationDescriptor(speed));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->number, 1);
        EXPECT_EQ(found->pipes.read.address, usb_phone::kAdbIn);
        EXPECT_EQ(found->pipes.write.address, usb_phone::kAdbOut);
        EXPECT_EQ(found->pipes.write.maxPacketSize, usb_phone::BulkMaxPacket(speed));
    }
    const usb_phone::TIdentity phone;
    EXPECT_EQ(ParseStringDescriptor(usb_phone::StringDescriptor(phone, usb_phone::kSerialIndex)),
              phone.serial);
}
