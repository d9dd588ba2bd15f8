#include "adb/DeviceList.h"

#include <gtest/gtest.h>

namespace adb {
namespace {

TEST(DeviceList, Listings) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<TDeviceInfo> devices;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"heading only", "List of devices attached\r\n\r\n", {}},
        {"one phone, CR LF",
         "List of devices attached\r\n0123456789ABCDEF\tdevice\r\n\r\n",
         {{"0123456789ABCDEF", "device"}}},
        {"one phone, LF",
         "List of devices attached\n0123456789ABCDEF\tdevice\n\n",
         {{"0123456789ABCDEF", "device"}}},
        {"long form",
         "List of devices attached\n"
         "a1b2c3d4               device usb:1-1 product:begonia model:Redmi_Note_8_Pro "
         "device:begonia transport_id:3\n\n",
         {{"a1b2c3d4", "device", "begonia", "Redmi_Note_8_Pro", "begonia", "3"}}},
        {"unauthorized phones get no attributes",
         "List of devices attached\nR58M123              unauthorized usb:1-2 transport_id:4\n",
         {{"R58M123", "unauthorized", "", "", "", "4"}}},
        {"daemon start and another adb",
         "adb server version (40) doesn't match this client (41); killing...\r\n"
         "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n"
         "List of devices attached\r\nemulator-5554\tdevice\r\n\r\n",
         {{"emulator-5554", "device"}}},
        {"serial with blanks and the word devices",
         "List of devices attached\nmy devices 01\tdevice\nmy phone   offline transport_id:2\n",
         {{"my devices 01", "device"}, {"my phone", "offline", "", "", "", "2"}}},
        {"every state",
         "List of devices attached\nA\tdevice\nB\tunauthorized\nC\toffline\nD\tauthorizing\n"
         "E\tconnecting\nF\trecovery\nG\tsideload\nH\tbootloader\nI\trescue\nJ\thost\n",
         {{"A", "device"},
          {"B", "unauthorized"},
          {"C", "offline"},
          {"D", "authorizing"},
          {"E", "connecting"},
          {"F", "recovery"},
          {"G", "sideload"},
          {"H", "bootloader"},
          {"I", "rescue"},
          {"J", "host"}}},
        {"Linux without udev rules",
         "List of devices attached\n0123\tno permissions (user in plugdev group; are your udev "
         "rules wrong?); see [http://developer.android.com/tools/device.html]\n",
         {{"0123", "no permissions"}}},
        {"network and TLS serials",
         "List of devices attached\n127.0.0.1:5555\tdevice\n"
         "adb-R58M123-AbCdEf._adb-tls-connect._tcp\tdevice\n127.0.0.1:7555\tdevice\n",
         {{"127.0.0.1:5555", "device"},
          {"adb-R58M123-AbCdEf._adb-tls-connect._tcp", "device"},
          {"127.0.0.1:7555", "device"}}},
        {"lines as Debian's adb 29 writes them for host:devices-l (the built-in host reads "
         "an adb server's answer with this parser too)",
         "* daemon started successfully\n"
         "List of devices attached\n"
         "127.0.0.1:36517        device product:double model:Double "
         "device:double transport_id:1\n"
         "emulator-5554          unauthorized transport_id:2\n"
         "HT7A1B 2C3            offline usb:1-1 transport_id:3\n"
         "0123456789ABCDEF\tdevice\n"
         "adb-R58M-xyz._adb-tls-connect._tcp\trecovery\n"
         "\n",
         {{"127.0.0.1:36517", "device", "double", "Double", "double", "1"},
          {"emulator-5554", "unauthorized", "", "", "", "2"},
          {"HT7A1B 2C3", "offline", "", "", "", "3"},
          {"0123456789ABCDEF", "device"},
          {"adb-R58M-xyz._adb-tls-connect._tcp", "recovery"}}},
        {"noise and states in capitals are no phones",
         "error: cannot connect to daemon\nA1\tDEVICE\nsomething went wrong\n\tdevice\n",
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDeviceList(c.output), c.devices) << c.what;
}

} // namespace
} // namespace adb
