#pragma once
// The "无线连接" window: a QR code to scan with the phone, the phones on the
// network that offer pairing by code, and the manual fields "IP地址和端口" and
// "配对码" with the "配对" button. Paired phones are remembered and connected to
// again, by GUID, whenever the window finds them.
#include "config/IniFile.h"

#include <windows.h>

#include <functional>
#include <string>

namespace app {

class TWirelessLink;

struct TWirelessContext {
    std::string exeFolder;                                 // ends in a backslash
    std::function<std::string(const std::string&)> runAdb; // adb.exe's output, "" when not run
    config::TIniFile* config = nullptr;
    // The program's own pairing and TLS, used when there is no adb.exe; the phones
    // it connects are the built-in host's.
    TWirelessLink* link = nullptr;
};

// Modal over owner; returns when the user closes it.
void ShowWirelessDialog(HWND owner, const TWirelessContext& context);

// Control numbers inside the window, so a program outside can find them.
inline constexpr int kWirelessQrId = 201;
inline constexpr int kWirelessPhonesId = 202;
inline constexpr int kWirelessAddressId = 203;
inline constexpr int kWirelessCodeId = 204;
inline constexpr int kWirelessPairId = 205;
inline constexpr int kWirelessStatusId = 206;

} // namespace app
