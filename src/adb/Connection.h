// A direct ADB connection to one device (USB or an emulator's TCP port): the
// handshake (CNXN, AUTH) and the streams multiplexed over it.
#pragma once

#include "adb/AuthKey.h"
#include "adb/Packet.h"
#include "adb/Stream.h"
#include "adb/Transport.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// The phone did not accept our key (it refused, or nobody answered its prompt in time).
class TUnauthorizedError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

struct TTimeouts {
    TDuration connect = std::chrono::seconds(10);    // from our CNXN to the device's answer
    TDuration authPrompt = std::chrono::seconds(60); // the user's answer on the phone
    TDuration stream = std::chrono::seconds(30);     // any silence inside a stream
};

// "device::ro.product.name=x;ro.product.model=y;ro.product.device=z;features=a,b"
struct TBanner {
    std::string state; // device, bootloader, recovery, sideload, rescue...
    std::string product;
    std::string model;
    std::string device;
    TFeatures features;
};
TBanner ParseBanner(std::string_view banner);

struct TConnectOptions {
    TTimeouts timeouts;
    TAuthKeys keys;
    // Called once when the phone shows its "Allow USB debugging?" prompt for our key.
    std::function<void()> onAuthPrompt;
    std::uint32_t maxPayload = kMaxPayload;
    // False when only probing: a device that refuses every signature is then reported
    // unauthorized at once, without its user being asked.
    bool offerPublicKey = true;
    // Wireless debugging's connect port answers our CNXN with STLS: this answers it and
    // returns the connection turned into TLS, in which the phone then sends its CNXN.
    // Empty: STLS is refused (the phone needs pairing, which this connection cannot do).
    std::function<TTransportPtr(TTransportPtr)> upgradeToTls;
};

class TConnection : public IDevice {
  public:
    // Runs the handshake; throws TUnauthorizedError, TTimeoutError, TClosedError...
    TConnection(TTransportPtr transport, TConnectOptions options);
    ~TConnection() override;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    const TBanner& Banner() const { return FBanner; }
    const TFeatures& Features() const override { return FBanner.features; }
    std::uint32_t Version() const { return FVersion; }
    std::uint32_t MaxPayload() const { return FMaxPayload; }
    std::size_t WriteSize() const override { return FMaxPayload; }
    std::string Describe() const { return FTransport->Describe(); }

    TStreamPtr OpenService(const std::string& service) override;
    void Close();

  private:
    friend class TAdbStream;
    struct TStreamState {
        std::uint32_t remoteId = 0;
        bool opened = false;
        bool closed = false; // by the device
        bool writeInFlight = false;
        bool ackOwed = false; // we hold the device's WRTE until it is read
        std::vector<std::uint8_t> data;
        std::size_t dataPos = 0;
    };

    void Handshake();
    void Send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
              std::span<const std::uint8_t> payload, bool forceSum = false);
    TPacket Receive(TDuration timeout);
    void Pump(TDuration timeout);
    // Waits for the device to take what was written before; ahead: returns without
    // waiting for the last packet's acknowledgement (StreamWait does).
    void StreamWrite(std::uint32_t localId, std::span<const std::uint8_t> data, bool ahead = false);
    void StreamWait(std::uint32_t localId);
    std::size_t StreamRead(std::uint32_t localId, std::span<std::uint8_t> data);
    void StreamClose(std::uint32_t localId);

    TTransportPtr FTransport;
    TConnectOptions FOptions;
    TBanner FBanner;
    std::uint32_t FVersion = kVersionSkipChecksum;
    std::uint32_t FMaxPayload = kMaxPayloadV1;
    bool FConnected = false;
    std::uint32_t FNextId = 1;
    std::map<std::uint32_t, TStreamState> FStreams;
};

} // namespace adb
