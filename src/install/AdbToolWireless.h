#pragma once
// Wireless debugging through Google's adb.exe when it lies in the tool folder:
// `adb pair` and `adb connect`, and what their answers mean, in the same words
// the program's own pairing uses.
#include <string>
#include <string_view>

namespace install {

// `"<exeFolder>adb\adb.exe" pair 127.0.0.5:37123 482913`. address is "ip:port";
// code six digits or a QR password (letters and digits). Anything else throws
// std::invalid_argument: it would not be one argument on the command line.
std::string AdbPairCommand(std::string_view exeFolder, std::string_view address,
                           std::string_view code);
// `"<exeFolder>adb\adb.exe" connect 127.0.0.5:41235`
std::string AdbConnectCommand(std::string_view exeFolder, std::string_view address);

struct TWirelessAnswer {
    bool ok = false;
    std::string guid;    // pair: the phone's GUID
    std::string message; // Chinese, for the window; empty when ok
};

// "Successfully paired to ADDR [guid=GUID]" is success; adb's known failures get
// the program's own messages; anything else shows adb's own text after ours.
TWirelessAnswer JudgeAdbPair(std::string_view output);
// "connected to ADDR" and "already connected to ADDR" are success.
TWirelessAnswer JudgeAdbConnect(std::string_view output);

} // namespace install
