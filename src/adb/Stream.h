// A bidirectional byte stream to one device service: an ADB stream (OPEN...CLSE) over
// a direct connection, or a socket to an adb server after host:transport.
#pragma once

#include "adb/Transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace adb {

// The host's words, as adb's own, for a file whose reader ran out before the size it
// was given with: the end of an install's answer ("adb: failed to install NAME: …")
// or of a copy's failure. The window words it for the user (install/FailureReason).
inline constexpr std::string_view kSourceEndedText = "the file ended before its size";

class IStream {
  public:
    virtual ~IStream() = default;
    // Sends every byte; throws TClosedError when the device closed the stream.
    virtual void Write(std::span<const std::uint8_t> data) = 0;
    // The same, returning once the bytes have left, before the device has taken the
    // last packet: the caller may prepare the next piece meanwhile. The next write,
    // or FinishWrite, waits for the device first. (data may be reused at once.)
    virtual void WriteAhead(std::span<const std::uint8_t> data) { Write(data); }
    virtual void FinishWrite() {}
    // At least one byte, or 0 at the end of the stream.
    virtual std::size_t ReadSome(std::span<std::uint8_t> data) = 0;
    // Ends the stream from our side (the device sees it closed).
    virtual void Close() = 0;

    void ReadExact(std::span<std::uint8_t> data);
    // Everything until the device closes the stream (at most maxBytes, then throws).
    std::string ReadAll(std::size_t maxBytes = 16 * 1024 * 1024);
};

using TStreamPtr = std::unique_ptr<IStream>;

// Streams `size` bytes that `read` gives (at least one byte per call, or it throws)
// into `stream` through one buffer of `chunk` bytes, one packet's worth per write;
// each piece is read while the device takes the one before. `sent` hears the bytes
// sent so far after each write.
void StreamBytes(IStream& stream, std::uint64_t size, std::size_t chunk,
                 const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                 const std::function<void(std::uint64_t)>& sent);
using TFeatures = std::set<std::string, std::less<>>;

// One device, reached directly or through an adb server: what the install code needs.
class IDevice {
  public:
    virtual ~IDevice() = default;
    virtual const TFeatures& Features() const = 0;
    // Opens a service ("shell:...", "exec:...", "abb_exec:...", "sync:"); throws
    // TAdbError when the device refuses it.
    virtual TStreamPtr OpenService(const std::string& service) = 0;
    // How many bytes one stream write should carry so that each becomes one packet
    // as large as the device takes (its max payload on a direct connection: 1 MiB on
    // current phones, 4 KiB on old ones). Writers keep one buffer of this size.
    virtual std::size_t WriteSize() const { return 64 * 1024; }
};

} // namespace adb
