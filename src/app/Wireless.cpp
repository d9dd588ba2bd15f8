/*
 * Turns what the user types and what the network reports into wireless-debugging steps. A typed
 * address, port and pairing code are trimmed, their full-width forms turned to ASCII and then
 * checked, and each failure comes back as a message to show. Paired phones are kept in the ini
 * section WirelessPhones as Phone1, Phone2 … lines of guid|model|address, newest first, and are
 * matched by guid against the connect services found so they can be reconnected. The rest words
 * the failures of the search and of pairing.
 */
#include "app/Wireless.h"

#include <algorithm>
#include <charconv>

namespace app::wireless {
namespace {

constexpr std::string_view kSection = "WirelessPhones";
constexpr char kSeparator = '|';

std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    // Full-width blanks (U+3000) a Chinese input method types.
    while (s.size() >= 3 && s.substr(0, 3) == "\xE3\x80\x80")
        s.remove_prefix(3);
    while (s.size() >= 3 && s.substr(s.size() - 3) == "\xE3\x80\x80")
        s.remove_suffix(3);
    return s;
}

// Full-width digits and colon (U+FF10..U+FF19, U+FF1A) as their ASCII forms.
std::string Halfwidth(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three bytes must remain: EF BC followed by a third byte from 0x90 to 0x99 gives the
        // digit '0' plus its offset, so a third byte of 0x95 gives '5'; other bytes pass through
        // unchanged.
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
            static_cast<unsigned char>(s[i + 1]) == 0xBC) {
            const unsigned char c = static_cast<unsigned char>(s[i + 2]);
            if (c >= 0x90 && c <= 0x99) {
                out += static_cast<char>('0' + (c - 0x90));
                i += 2;
                continue;
            }
            if (c == 0x9A) {
                out += ':';
                i += 2;
                continue;
            }
        }
        if (i + 2 < s.size() && s.substr(i, 3) == "\xE3\x80\x82") { // 。 typed for a dot
            out += '.';
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text that stays one clean field of the file: no separator, no control characters.
std::string FieldText(std::string_view s) {
    std::string out;
    // Bytes of 0x80 and above stay, so UTF-8 model names survive; "a|b\tc" is stored as "a b c".
    for (char c : s)
        out += (c == kSeparator || static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    return out;
}

std::string Address(const TAddress& a) {
    return adb::mdns::Address(a.ipv4, a.port);
}

} // namespace

std::variant<TAddress, std::string> ParseAddressAndPort(std::string_view text) {
    const std::string s = Halfwidth(TrimBlanks(text));
    if (s.empty())
        return std::string("请填写手机上显示的IP地址和端口（四段数字、冒号、端口）");
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return std::string("请在IP地址后面加上冒号和端口（端口见手机上的"
                           "“使用配对码配对设备”）");
    const std::string_view host = std::string_view(s).substr(0, colon);
    const std::string_view portText = std::string_view(s).substr(colon + 1);
    TAddress out;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the host, so a fifth part is caught as a non-digit:
        // "1.2.3.4.5" leaves "4.5", which fails.
        const std::size_t dot = part < 3 ? host.find('.', start) : host.size();
        if (dot == std::string_view::npos)
            return std::string("IP地址的格式不对，应为用点隔开的四段数字，照抄手机上显示的即可");
        const std::string_view number = host.substr(start, dot - start);
        unsigned value = 0;
        // At most three digits are read, so "0255" is refused while "010" passes as 10.
        if (!AllDigits(number) || number.size() > 3 ||
            std::from_chars(number.data(), number.data() + number.size(), value).ec !=
                std::errc{} ||
            value > 255)
            return std::string("IP地址的格式不对，应为四段 0 到 255 的数字，照抄手机上显示的即可");
        out.ipv4 = out.ipv4 << 8 | value;
        start = dot + 1;
    }
    unsigned port = 0;
    if (!AllDigits(portText) || portText.size() > 5 ||
        std::from_chars(portText.data(), portText.data() + portText.size(), port).ec !=
            std::errc{} ||
        port == 0 || port > 65535)
        return std::string("端口应为 1 到 65535 之间的数字（见手机上的“使用配对码配对设备”）");
    if (out.ipv4 == 0 || (out.ipv4 >> 24) == 0 || (out.ipv4 >> 28) >= 14)
        return std::string("这不是手机可能有的IP地址，请核对手机上显示的IP地址");
    out.port = static_cast<std::uint16_t>(port);
    return out;
}

// Both alternatives are strings, so the index carries the meaning: 0 holds the six digits, 1 the
// message to show.
std::variant<std::string, std::string> CheckPairingCode(std::string_view text) {
    const std::string s = Halfwidth(TrimBlanks(text));
    if (s.empty())
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "请填写手机上显示的六位配对码");
    if (!AllDigits(s) || s.size() != 6)
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "配对码应为手机上显示的六位数字");
    return std::variant<std::string, std::string>(std::in_place_index<0>, s);
}

std::vector<TPairedPhone> LoadPairedPhones(const config::TIniFile& ini) {
    std::vector<TPairedPhone> out;
    // Reading stops at the first empty PhoneN, so a gap in the numbering hides every later entry.
    for (std::size_t i = 1; i <= kMaxPairedPhones; ++i) {
        const std::string line = ini.ReadString(kSection, "Phone" + std::to_string(i), "");
        if (line.empty())
            break;
        const std::size_t a = line.find(kSeparator);
        const std::size_t b = a == std::string::npos ? a : line.find(kSeparator, a + 1);
        if (b == std::string::npos)
            continue; // a line someone edited by hand beyond recognition
        // The guid comes before the first separator and the model lies between the two, while the
        // address takes the rest; FieldText keeps separators out of stored fields.
        TPairedPhone p{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (!adb::mdns::SameName(p.guid.substr(0, 4), "adb-"))
            continue;
        out.push_back(std::move(p));
    }
    return out;
}

void RememberPhone(config::TIniFile& ini, const TPairedPhone& phone) {
    // The phone goes to the front, any stored entry with its guid is dropped, and the list is cut
    // to kMaxPairedPhones and written back as Phone1 onward.
    std::vector<TPairedPhone> phones = LoadPairedPhones(ini);
    std::erase_if(phones, [&](const TPairedPhone& p) { return p.guid == phone.guid; });
    phones.insert(phones.begin(), phone);
    if (phones.size() > kMaxPairedPhones)
        phones.resize(kMaxPairedPhones);
    for (std::size_t i = 0; i < phones.size(); ++i)
        ini.WriteString(kSection, "Phone" + std::to_string(i + 1),
                        FieldText(phones[i].guid) + kSeparator + FieldText(phones[i].model) +
                            kSeparator + FieldText(phones[i].address));
}

std::vector<TReconnect> PhonesToReconnect(const std::vector<TPairedPhone>& paired,
                                          const std::vector<adb::mdns::TService>& found) {
    std::vector<TReconnect> out;
    for (const TPairedPhone& phone : paired) {
        for (const adb::mdns::TService& s : found) {
            // Only a connect service whose instance equals the guid counts, and the first such
            // service found is taken for that phone.
            if (s.kind != adb::mdns::TServiceKind::Connect || s.instance != phone.guid)
                continue;
            TReconnect r{phone, {s.ipv4, s.port}};
            // The stored address is replaced by the one found, and the model only when the
            // service's name entry is non-empty.
            r.phone.address = Address(r.at);
            if (const auto name = s.txt.find("name"); name != s.txt.end() && !name->second.empty())
                r.phone.model = FieldText(name->second);
            out.push_back(std::move(r));
            break;
        }
    }
    return out;
}

std::string NothingFoundText(const std::vector<adb::mdns::TInterfaceResult>& interfaces) {
    std::string text = "没有在网络上找到打开了“无线调试”的手机。";
    std::vector<std::string> failed;
    bool anyOpen = false;
    for (const auto& i : interfaces) {
        if (i.failure.empty())
            anyOpen = true;
        else
            failed.push_back(i.name);
    }
    // Having no interface at all and having every interface fail get the same sentence.
    if (interfaces.empty() || !anyOpen)
        text += "这台电脑没有可用于查找手机的网络连接。";
    if (!failed.empty()) {
        text += "无法在这些网络连接上查找：";
        for (std::size_t i = 0; i < failed.size(); ++i)
            text += (i ? "、" : "") + failed[i];
        text += "。";
    }
    text += "请确认：手机和电脑连的是同一个无线网络；Windows 把这个网络设为“专用网络”（“公用网络”"
            "会挡住查找）；电脑或手机上的 VPN 已关闭；访客网络或公共热点通常禁止设备互相访问，"
            "请换用家里或办公室的网络。也可以在下面直接填写手机上显示的IP地址和端口及配对码。";
    return text;
}

std::string_view PairingFailureText(adb::pairing::TPairingFailure failure) {
    using F = adb::pairing::TPairingFailure;
    switch (failure) {
    case F::WrongCode:
        return "配对码错误，请核对手机上显示的六位配对码后重试";
    case F::Closed:
        return "手机在配对过程中断开了连接，请在手机上重新打开配对后重试";
    case F::NoPairingPort:
        return "连不上手机的配对端口：手机上的配对对话框可能已关闭，或多次输错配对码后手机已停止配"
               "对。"
               "请在手机上重新打开“使用配对码配对设备”后重试";
    case F::NotPairingPort:
        return "这个端口没有按配对协议应答：请填写手机“使用配对码配对设备”里显示的IP地址和端口";
    case F::KeyTooLong:
        return "公钥过长，无法配对";
    case F::BadGuid:
        return "手机发来的设备标识无效，配对未完成";
    case F::CannotStart:
        return "无法开始配对（SPAKE2）";
    case F::CannotSeal:
        // CannotSeal, and any value outside the listed ones, falls through to the last message.
        break;
    }
    return "无法加密配对信息";
}

} // namespace app::wireless
