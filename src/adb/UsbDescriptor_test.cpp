// The ADB interface and its pipes as the USB transport decides them from what
// WinUSB reports of an interface: adbd's class triple, and its two bulk pipes among
// whatever else the interface lists (an interrupt pipe, pipes in either order).
#include "adb/UsbDescriptor.h"
#include "doubles/UsbPhone.h"

#include <gtest/gtest.h>

#include <vector>

using namespace adb;

namespace {

using TBytes = std::vector<std::uint8_t>;
using TEndpoints = std::vector<TUsbEndpoint>;

constexpr std::uint8_t kBulk = 2, kInterrupt = 3;

} // namespace

TEST(UsbDescriptor, OnlyAdbdsClassTripleIsTheAdbInterface) {
    EXPECT_TRUE(IsAdbInterface(0xFF, 0x42, 0x01));
    EXPECT_FALSE(IsAdbInterface(0xFF, 0x42, 0x03)); // fastboot-like vendor interface
    EXPECT_FALSE(IsAdbInterface(0x06, 0x01, 0x01)); // MTP
    EXPECT_FALSE(IsAdbInterface(0xFF, 0x43, 0x01));
}

TEST(UsbDescriptor, ChoosesOneBulkPipeEachWay) {
    struct Case {
        const char* name;
        TEndpoints endpoints;
        std::uint8_t in, out;
        std::uint16_t maxPacket;
    };
    const Case cases[] = {
        {"OUT listed first", {{0x01, kBulk, 512}, {0x81, kBulk, 512}}, 0x81, 0x01, 512},
        {"IN listed first, full speed", {{0x82, kBulk, 64}, {0x01, kBulk, 64}}, 0x82, 0x01, 64},
        {"an interrupt pipe beside them",
         {{0x84, kInterrupt, 8}, {0x02, kBulk, 1024}, {0x85, kBulk, 1024}},
         0x85,
         0x02,
         1024},
    };
    for (const auto& c : cases) {
        const auto pipes = ChooseAdbPipes(c.endpoints);
        ASSERT_TRUE(pipes) << c.name;
        EXPECT_EQ(pipes->read.address, c.in) << c.name;
        EXPECT_EQ(pipes->write.address, c.out) << c.name;
        EXPECT_EQ(pipes->read.maxPacketSize, c.maxPacket) << c.name;
        EXPECT_EQ(pipes->write.maxPacketSize, c.maxPacket) << c.name;
    }
}

TEST(UsbDescriptor, RefusesPipesThatAreNotAdbds) {
    const std::pair<const char*, TEndpoints> cases[] = {
        {"none", {}},
        {"one bulk pipe", {{0x81, kBulk, 512}}},
        {"interrupt pipes only", {{0x81, kInterrupt, 64}, {0x01, kInterrupt, 64}}},
        {"two bulk IN pipes", {{0x81, kBulk, 512}, {0x82, kBulk, 512}, {0x01, kBulk, 512}}},
        {"zero max packet size", {{0x01, kBulk, 0}, {0x81, kBulk, 512}}},
    };
    for (const auto& [name, endpoints] : cases)
        EXPECT_FALSE(ChooseAdbPipes(endpoints)) << name;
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

// The serial the WinUSB stand-in serves under Wine reads as a phone's.
TEST(UsbDescriptor, TheStandInPhonesSerialReads) {
    const usb_phone::TIdentity phone;
    EXPECT_EQ(ParseStringDescriptor(usb_phone::StringDescriptor(phone, usb_phone::kSerialIndex)),
              phone.serial);
}
