/*
 * Checks that well-formed addresses and codes pass into the pair and connect command lines
 * unchanged, that each refused input throws, and how adb's known and unknown outputs are judged.
 */
#include "install/AdbToolWireless.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace install {
namespace {

TEST(AdbToolWireless, CommandLines) {
    EXPECT_EQ(AdbPairCommand("C:\\P\\", "127.0.0.5:37123", "482913"),
              "\"C:\\P\\adb\\adb.exe\" pair 127.0.0.5:37123 482913");
    EXPECT_EQ(AdbPairCommand("C:\\P\\", "127.0.1.2:1", "Xy7Qm2Lp9Ab4Cd8E"),
              "\"C:\\P\\adb\\adb.exe\" pair 127.0.1.2:1 Xy7Qm2Lp9Ab4Cd8E");
    EXPECT_EQ(AdbConnectCommand("C:\\P\\", "127.0.0.5:41235"),
              "\"C:\\P\\adb\\adb.exe\" connect 127.0.0.5:41235");
    // Each pair breaks one rule: shell text after the port, no port, a space in the code, a quote,
    // an empty code.
    for (auto [address, code] : {std::pair{"127.0.0.5:1 & calc", "482913"},
                                 {"127.0.0.5", "482913"},
                                 {"127.0.0.5:37123", "48 2913"},
                                 {"127.0.0.5:37123", "\"x"},
                                 {"127.0.0.5:37123", ""}})
        EXPECT_THROW(AdbPairCommand("C:\\", address, code), std::invalid_argument) << address;
}

// One adb output and its expected verdict: the GUID when ok, otherwise a piece of text that must
// appear somewhere in the message.
struct TCase {
    const char* output;
    bool ok;
    const char* guidOrMessage;
};

TEST(AdbToolWireless, PairAnswers) {
    // The last case has the success line but an empty GUID, which must be judged a failure rather
    // than ok with "".
    const TCase cases[] = {
        {"Successfully paired to 127.0.0.5:37123 [guid=adb-R58M123-AbCdEf]\n", true,
         "adb-R58M123-AbCdEf"},
        {"Failed: Wrong password or connection was dropped.\n", false, "配对码错误"},
        {"Failed: Unable to start pairing client.\n", false, "连不上手机的配对端口"},
        {"", false, "没有运行起来"},
        {"adb: usage: adb pair HOST[:PORT] [PAIRING CODE]\n", false,
         "adb.exe：adb: usage: adb pair HOST[:PORT] [PAIRING CODE]"},
        {"Successfully paired to 127.0.0.5:37123 [guid=]\n", false, "配对失败"},
    };
    for (const TCase& c : cases) {
        const TWirelessAnswer a = JudgeAdbPair(c.output);
        EXPECT_EQ(a.ok, c.ok) << c.output;
        if (c.ok)
            EXPECT_EQ(a.guid, c.guidOrMessage);
        else
            EXPECT_NE(a.message.find(c.guidOrMessage), std::string::npos) << a.message;
    }
}

TEST(AdbToolWireless, ConnectAnswers) {
    // The "\r\n" ending and the daemon line printed before the answer show that only the trimmed
    // last line is judged.
    EXPECT_TRUE(JudgeAdbConnect("connected to 127.0.0.5:41235\r\n").ok);
    EXPECT_TRUE(
        JudgeAdbConnect("* daemon started successfully\nalready connected to 1.2.3.4:5\n").ok);
    const TWirelessAnswer refused =
        JudgeAdbConnect("failed to connect to '127.0.0.5:41235': Connection refused\n");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("Connection refused"), std::string::npos);
    EXPECT_FALSE(JudgeAdbConnect("").ok);
}

} // namespace
} // namespace install
