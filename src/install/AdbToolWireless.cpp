/*
 * Builds the adb pair and connect command lines only after checking that the address and the code
 * are each one plain word, and reads adb.exe's captured output into an ok flag, a GUID or a
 * message for the window. LastLine lets both judges quote adb's final non-empty line when no known
 * answer matched.
 */
#include "install/AdbToolWireless.h"

#include <algorithm>
#include <stdexcept>

namespace install {
namespace {

// Empty text is refused, so "" never passes as an address or a code.
bool OnlyOf(std::string_view text, std::string_view allowed) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') || allowed.find(c) != std::string_view::npos;
    });
}

std::string Adb(std::string_view exeFolder) {
    return "\"" + std::string(exeFolder) + "adb\\adb.exe\" ";
}

void CheckAddress(std::string_view address) {
    if (!OnlyOf(address, ".:") || address.find(':') == std::string_view::npos)
        throw std::invalid_argument("not an address and port");
}

// The last line that says something, for showing adb's own words.
std::string LastLine(std::string_view output) {
    std::string last;
    std::size_t start = 0;
    // The "<=" lets the loop see the text after the last newline too. A final empty piece is
    // skipped, so "a\n" still gives "a".
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string line(output.substr(start, end - start));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            last = line;
        start = end + 1;
    }
    return last;
}

} // namespace

std::string AdbPairCommand(std::string_view exeFolder, std::string_view address,
                           std::string_view code) {
    CheckAddress(address);
    if (!OnlyOf(code, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        throw std::invalid_argument("not a pairing code");
    return Adb(exeFolder) + "pair " + std::string(address) + " " + std::string(code);
}

std::string AdbConnectCommand(std::string_view exeFolder, std::string_view address) {
    CheckAddress(address);
    return Adb(exeFolder) + "connect " + std::string(address);
}

TWirelessAnswer JudgeAdbPair(std::string_view output) {
    TWirelessAnswer answer;
    const std::size_t ok = output.find("Successfully paired to ");
    // The search starts at the success line, so a "[guid=" printed before it is not taken.
    const std::size_t guid = output.find("[guid=", ok == std::string_view::npos ? 0 : ok);
    if (ok != std::string_view::npos && guid != std::string_view::npos) {
        const std::size_t end = output.find(']', guid);
        // An empty GUID, as in "[guid=]" where ']' sits right at guid + 6, falls through to the
        // generic failure message.
        if (end != std::string_view::npos && end > guid + 6) {
            answer.ok = true;
            answer.guid = std::string(output.substr(guid + 6, end - guid - 6));
            return answer;
        }
    }
    if (output.find("Wrong password or connection was dropped") != std::string_view::npos)
        answer.message = "配对码错误，或手机中断了配对，请核对手机上显示的配对码后重试";
    else if (output.find("Unable to start pairing client") != std::string_view::npos)
        answer.message =
            "连不上手机的配对端口：请核对手机“使用配对码配对设备”里显示的IP地址和端口，"
            "或在手机上重新打开配对";
    else if (output.empty())
        answer.message = "adb.exe 没有运行起来，无法配对";
    else
        answer.message = "配对失败（adb.exe：" + LastLine(output) + "）";
    return answer;
}

TWirelessAnswer JudgeAdbConnect(std::string_view output) {
    TWirelessAnswer answer;
    const std::string last = LastLine(output);
    // Only the last line decides, since adb may print server start-up lines first; rfind at
    // position 0 is a prefix test.
    if (last.rfind("connected to ", 0) == 0 || last.rfind("already connected to ", 0) == 0) {
        answer.ok = true;
        return answer;
    }
    if (output.empty())
        answer.message = "adb.exe 没有运行起来，无法连接手机";
    else
        answer.message = "已配对，但连接手机失败（adb.exe：" + last + "）";
    return answer;
}

} // namespace install
