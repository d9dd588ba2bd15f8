#include "adb/DeviceList.h"

#include "adb/Emulators.h"

namespace adb {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool IsTail(std::string_view word) {
    for (std::string_view key : {"product:", "model:", "device:", "transport_id:", "usb:"})
        if (word.substr(0, key.size()) == key)
            return true;
    return false;
}

} // namespace

std::vector<TDeviceInfo> ParseDevicesList(std::string_view text) {
    std::vector<TDeviceInfo> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line[0] == '*' || line.starts_with("List of devices") ||
            line.starts_with("adb server"))
            continue;
        // The serial ends at the last tab when there is one (adb writes serial\tstate).
        std::vector<std::string_view> words;
        std::string_view serialPart;
        std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos) {
            serialPart = line.substr(0, tab);
            words = Words(line.substr(tab + 1));
        } else {
            words = Words(line);
            if (words.size() < 2)
                continue;
        }
        std::size_t tailStart = words.size();
        while (tailStart > 0 && IsTail(words[tailStart - 1]))
            --tailStart;
        TDeviceInfo info;
        if (tab != std::string_view::npos) {
            if (tailStart == 0)
                continue;
            info.serial = std::string(serialPart);
            // "no permissions (...)" and similar: the state is every word before the tail.
            std::string state;
            for (std::size_t i = 0; i < tailStart; ++i)
                state += (i ? " " : "") + std::string(words[i]);
            info.state = state;
        } else {
            // Blanks only (-l output pads with blanks): the state is the last word before the tail.
            if (tailStart < 2)
                continue;
            info.state = std::string(words[tailStart - 1]);
            std::size_t stateAt =
                line.rfind(words[tailStart - 1],
                           static_cast<std::size_t>(words[tailStart - 1].data() - line.data()));
            std::string_view serial = line.substr(0, stateAt);
            while (!serial.empty() && IsBlank(serial.back()))
                serial.remove_suffix(1);
            info.serial = std::string(serial);
        }
        for (std::size_t i = tailStart; i < words.size(); ++i) {
            std::string_view w = words[i];
            std::size_t colon = w.find(':');
            std::string value(w.substr(colon + 1));
            std::string_view key = w.substr(0, colon);
            if (key == "product")
                info.product = value;
            else if (key == "model")
                info.model = value;
            else if (key == "device")
                info.device = value;
            else if (key == "transport_id")
                info.transportId = value;
        }
        if (!info.serial.empty())
            out.push_back(std::move(info));
    }
    return out;
}

TDeviceInfo DeviceInfoFromBanner(std::string serial, const TBanner& banner) {
    TDeviceInfo info;
    info.serial = std::move(serial);
    info.state = banner.state;
    info.product = banner.product;
    info.model = banner.model;
    info.device = banner.device;
    return info;
}

std::vector<TDeviceInfo> ScanLoopbackPorts(const std::vector<std::uint16_t>& ports,
                                           const TAuthKeys& keys, TDuration probe) {
    std::vector<TDeviceInfo> found;
    for (std::uint16_t port : ports) {
        TTransportPtr transport;
        try {
            transport = ConnectLoopback(port, probe);
        } catch (const TAdbError&) {
            continue; // nothing listens there
        }
        TConnectOptions options;
        options.keys = keys;
        options.timeouts.connect = probe;
        options.timeouts.authPrompt = TDuration(0);
        options.offerPublicKey = false;
        try {
            TConnection connection(std::move(transport), options);
            found.push_back(DeviceInfoFromBanner(EmulatorSerial(port), connection.Banner()));
        } catch (const TUnauthorizedError&) {
            found.push_back(TDeviceInfo{EmulatorSerial(port), "unauthorized", {}, {}, {}, {}});
        } catch (const TAdbError&) {
            // Something else listens on the port (or a device that never answers).
        }
    }
    return found;
}

} // namespace adb
