// The byte pipe under the ADB host: a TCP socket to an emulator or an adb server,
// or the two bulk pipes of a phone on USB. Everything above it is portable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace adb {

// The send buffer asked for on loopback sockets: two of the largest packets (1 MiB
// payloads) and their headers.
inline constexpr int kSocketSendBuffer = 2 * (1024 * 1024 + 24);

using TDuration = std::chrono::milliseconds;

// Every failure of the host is one of these; what() is UTF-8 text for the status line.
class TAdbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The peer did not answer within the time allowed.
class TTimeoutError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

// The peer closed the connection (or the USB device went away).
class TClosedError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

// The device itself is gone from the PC (pulled out, or its pipe stalled): the
// connection cannot be had again until it is plugged in anew.
class TDeviceGoneError : public TClosedError {
  public:
    using TClosedError::TClosedError;
};

// The peer sent something that is not the protocol (wrong magic, impossible length...).
class TProtocolError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

// Blocking I/O with a time-out per call. Implementations: Transport-posix.cpp (TCP,
// native tests), Transport-win.cpp (Winsock), UsbTransport-win.cpp (WinUSB, legacy driver).
// Read/Write throw TTimeoutError, TClosedError or TAdbError; they never return short
// except ReadSome. Close may be called from another thread to end a blocked call.
class ITransport {
  public:
    virtual ~ITransport() = default;

    // Sends every byte. On USB one call is one bulk transfer (with a zero-length
    // packet after it when its size is a multiple of the pipe's max packet size).
    virtual void Write(std::span<const std::uint8_t> data, TDuration timeout) = 0;

    // Waits for at least one byte, then returns how many arrived (1..data.size()).
    // Returns 0 when the peer closed the connection in order (end of stream).
    virtual std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) = 0;

    // One ADB packet: the 24-byte header and its payload. A stream transport may
    // join them into one send (TCP: avoids Nagle's delay); USB must send them as two
    // transfers, header first, as adbd reads them that way. The default sends two Writes.
    virtual void WritePacket(std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> payload, TDuration timeout) {
        Write(header, timeout);
        if (!payload.empty())
            Write(payload, timeout);
    }

    // Ends the connection; later calls throw TClosedError. Safe to call twice.
    virtual void Close() = 0;

    // For messages and logs: "127.0.0.1:5555", "usb:<serial>".
    virtual std::string Describe() const = 0;

    // Reads exactly data.size() bytes (loops over ReadSome). Throws TClosedError on
    // an early end. On USB the packet layer asks for the header, then the payload,
    // each of which the device sends as its own transfer.
    void ReadExact(std::span<std::uint8_t> data, TDuration timeout);
};

using TTransportPtr = std::unique_ptr<ITransport>;

// Opens a TCP connection to 127.0.0.1:port (never another address). Throws
// TAdbError when nothing listens, TTimeoutError after `timeout`.
// Defined by Transport-posix.cpp natively and Transport-win.cpp under Windows.
TTransportPtr ConnectLoopback(std::uint16_t port, TDuration timeout);

// Opens a TCP connection to a phone on the network (wireless debugging): ipv4 in
// host order. Same errors as ConnectLoopback.
TTransportPtr ConnectIpv4(std::uint32_t ipv4, std::uint16_t port, TDuration timeout);

// Makes the system's sockets usable before the first one is made: starts Winsock once
// per process on Windows (throws TAdbError when it cannot), nothing elsewhere.
void StartNetworking();

} // namespace adb
