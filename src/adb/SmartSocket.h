// The client side of a running adb server's "smart socket" protocol on 127.0.0.1:5037:
// a request is four hex digits of length and the text; the answer OKAY or FAIL+message.
#pragma once

#include "adb/Packet.h"
#include "adb/Stream.h"
#include "adb/Transport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// The server refused a request; what() is the server's own text
// ("device 'x' not found", "more than one device/emulator"...).
class TServerRefusedError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

std::string EncodeSmartRequest(std::string_view service);

// Four hex digits ("001a") → 26; throws TProtocolError on anything else.
std::uint32_t ParseHexLength(std::span<const std::uint8_t> digits);

// A whole reply held in memory (tests and the fuzzer): OKAY or FAIL, then, when
// withText (or on FAIL), a length-prefixed text. Returns nullopt while incomplete.
struct TSmartReply {
    bool ok = false;
    std::string text;
    std::size_t used = 0;
};
std::optional<TSmartReply> ParseSmartReply(std::span<const std::uint8_t> bytes, bool withText);

// The server's port: ANDROID_ADB_SERVER_PORT when it is a valid number, else 5037.
std::uint16_t ServerPortFromEnvironment(const char* value);

class TSmartSocketClient {
  public:
    // Makes the loopback connection of each request; empty: ConnectLoopback. A caller
    // that must be able to close a request's socket from another thread passes its own.
    using TConnector = std::function<TTransportPtr(std::uint16_t port, TDuration timeout)>;

    TSmartSocketClient(std::uint16_t port, TDuration timeout, TConnector connect = {})
        : FPort(port), FTimeout(timeout), FConnect(std::move(connect)) {}

    // host:version → the server's protocol version (41 for Debian's adb 29).
    int Version();
    // host:devices-l → its text, as the server wrote it.
    std::string DevicesText();
    // host:connect:<ip:port> → the server's answer ("connected to …", "already
    // connected to …", "failed to connect to …"): the server then keeps that phone.
    std::string Connect(const std::string& address);
    // host-serial:<serial>:features
    TFeatures Features(const std::string& serial);
    // host:transport:<serial>, then the service; the socket is then the service's stream.
    TStreamPtr OpenService(const std::string& serial, const std::string& service);

    std::uint16_t Port() const { return FPort; }

  private:
    TTransportPtr Request(std::string_view service);
    std::string ReadText(ITransport& t);
    void ReadStatus(ITransport& t);

    std::uint16_t FPort;
    TDuration FTimeout;
    TConnector FConnect;
};

// One device behind the server, for the install code.
class TServerDevice : public IDevice {
  public:
    TServerDevice(TSmartSocketClient client, std::string serial);
    const TFeatures& Features() const override { return FFeatures; }
    TStreamPtr OpenService(const std::string& service) override {
        return FClient.OpenService(FSerial, service);
    }

  private:
    TSmartSocketClient FClient;
    std::string FSerial;
    TFeatures FFeatures;
};

} // namespace adb
