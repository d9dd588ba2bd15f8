/*
 * Speaks the adb server's smart-socket protocol. Each request is a four-hex-digit length followed
 * by its text, and each answer begins OKAY or FAIL, where FAIL is followed by a length-prefixed
 * message. Request connects, sends one request and checks the status; host commands then read one
 * length-prefixed text. OpenService sends two requests on one socket, the first binding it to a
 * device, and hands the socket on as a stream of the service's bytes. TServerDevice asks for a
 * device's features once, when it is made.
 */
#include "adb/SmartSocket.h"

#include <cstdio>
#include <cstdlib>

namespace adb {

namespace {

// The raw socket after a successful request: the service's bytes both ways.
class TSocketStream : public IStream {
  public:
    // Every write and read on the stream uses the timeout given here.
    TSocketStream(TTransportPtr transport, TDuration timeout)
        : FTransport(std::move(transport)), FTimeout(timeout) {}
    void Write(std::span<const std::uint8_t> data) override { FTransport->Write(data, FTimeout); }
    std::size_t ReadSome(std::span<std::uint8_t> data) override {
        return FTransport->ReadSome(data, FTimeout);
    }
    void Close() override { FTransport->Close(); }

  private:
    TTransportPtr FTransport;
    TDuration FTimeout;
};

// -1 marks a byte that is not a hex digit, so callers can refuse it.
int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string EncodeSmartRequest(std::string_view service) {
    // The length must fit four hex digits: host:version, 12 bytes, goes out as 000chost:version.
    if (service.size() > 0xffff)
        throw TAdbError("request too long for the adb server");
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04x", static_cast<unsigned>(service.size()));
    return std::string(prefix) + std::string(service);
}

// Exactly four digits in either case: 001A gives 26.
std::uint32_t ParseHexLength(std::span<const std::uint8_t> digits) {
    if (digits.size() != 4)
        throw TProtocolError("bad length from the adb server");
    std::uint32_t value = 0;
    for (std::uint8_t c : digits) {
        int d = HexDigit(c);
        if (d < 0)
            throw TProtocolError("bad length from the adb server");
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

// No value means more bytes are needed. used counts what the reply took: 4 for a bare OKAY, 11 for
// FAIL0003abc.
std::optional<TSmartReply> ParseSmartReply(std::span<const std::uint8_t> bytes, bool withText) {
    if (bytes.size() < 4)
        return std::nullopt;
    std::string_view status(reinterpret_cast<const char*>(bytes.data()), 4);
    TSmartReply reply;
    if (status == "OKAY")
        reply.ok = true;
    else if (status != "FAIL")
        throw TProtocolError("the adb server answered neither OKAY nor FAIL");
    reply.used = 4;
    if (reply.ok && !withText)
        return reply;
    if (bytes.size() < 8)
        return std::nullopt;
    std::uint32_t length = ParseHexLength(bytes.subspan(4, 4));
    // The length is checked against what remains after the eight header bytes.
    if (bytes.size() - 8 < length)
        return std::nullopt;
    reply.text.assign(reinterpret_cast<const char*>(bytes.data()) + 8, length);
    reply.used = 8 + length;
    return reply;
}

// The whole value must be a decimal port from 1 to 65535: 5038 gives 5038, while 50x, 0 or no
// value give 5037.
std::uint16_t ServerPortFromEnvironment(const char* value) {
    if (value && *value) {
        char* end = nullptr;
        long port = std::strtol(value, &end, 10);
        if (*end == '\0' && port > 0 && port <= 65535)
            return static_cast<std::uint16_t>(port);
    }
    return 5037;
}

void TSmartSocketClient::ReadStatus(ITransport& t) {
    std::uint8_t status[4];
    t.ReadExact(status, FTimeout);
    std::string_view s(reinterpret_cast<const char*>(status), 4);
    if (s == "OKAY")
        return;
    // A FAIL carries its reason, which becomes the error's text.
    if (s == "FAIL")
        throw TServerRefusedError(ReadText(t));
    throw TProtocolError("the adb server answered neither OKAY nor FAIL");
}

std::string TSmartSocketClient::ReadText(ITransport& t) {
    std::uint8_t digits[4];
    t.ReadExact(digits, FTimeout);
    std::string text(ParseHexLength(digits), '\0');
    // An empty text needs no further read.
    if (!text.empty())
        t.ReadExact({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, FTimeout);
    return text;
}

TTransportPtr TSmartSocketClient::Request(std::string_view service) {
    // A supplied connect function replaces the loopback connection.
    TTransportPtr t = FConnect ? FConnect(FPort, FTimeout) : ConnectLoopback(FPort, FTimeout);
    t->Write(AsBytes(EncodeSmartRequest(service)), FTimeout);
    ReadStatus(*t);
    return t;
}

// The version comes as a text whose four characters are themselves hex: 0029 gives 41.
int TSmartSocketClient::Version() {
    auto t = Request("host:version");
    std::string text = ReadText(*t);
    std::uint8_t digits[4];
    if (text.size() != 4)
        throw TProtocolError("bad version from the adb server");
    for (int i = 0; i < 4; ++i)
        digits[i] = static_cast<std::uint8_t>(text[i]);
    return static_cast<int>(ParseHexLength(digits));
}

std::string TSmartSocketClient::DevicesText() {
    auto t = Request("host:devices-l");
    return ReadText(*t);
}

std::string TSmartSocketClient::Connect(const std::string& address) {
    auto t = Request("host:connect:" + address);
    return ReadText(*t);
}

TFeatures TSmartSocketClient::Features(const std::string& serial) {
    auto t = Request("host-serial:" + serial + ":features");
    std::string text = ReadText(*t);
    TFeatures features;
    std::size_t start = 0;
    // Commas split the list and empty pieces are dropped: cmd,,shell_v2 gives two features, and an
    // empty text gives none.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string f = text.substr(start, comma - start);
        if (!f.empty())
            features.insert(f);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return features;
}

TStreamPtr TSmartSocketClient::OpenService(const std::string& serial, const std::string& service) {
    auto t = Request("host:transport:" + serial);
    t->Write(AsBytes(EncodeSmartRequest(service)), FTimeout);
    ReadStatus(*t);
    return std::make_unique<TSocketStream>(std::move(t), FTimeout);
}

// Features are fetched once here and kept for later questions.
TServerDevice::TServerDevice(TSmartSocketClient client, std::string serial)
    : FClient(client), FSerial(std::move(serial)) {
    FFeatures = FClient.Features(FSerial);
}

} // namespace adb
