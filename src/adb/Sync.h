// adb's file sync protocol (the "sync:" service): 4-byte ids and little-endian
// lengths inside a byte stream whose frames need not line up with packets.
#pragma once

#include "adb/Stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

constexpr std::size_t kSyncMaxData = 64 * 1024; // the most one DATA frame may carry

constexpr std::uint32_t SyncId(const char (&id)[5]) {
    return std::uint32_t(std::uint8_t(id[0])) | std::uint32_t(std::uint8_t(id[1])) << 8 |
           std::uint32_t(std::uint8_t(id[2])) << 16 | std::uint32_t(std::uint8_t(id[3])) << 24;
}
constexpr std::uint32_t kSyncStat = SyncId("STAT");
constexpr std::uint32_t kSyncSend = SyncId("SEND");
constexpr std::uint32_t kSyncRecv = SyncId("RECV");
constexpr std::uint32_t kSyncList = SyncId("LIST");
constexpr std::uint32_t kSyncData = SyncId("DATA");
constexpr std::uint32_t kSyncDone = SyncId("DONE");
constexpr std::uint32_t kSyncOkay = SyncId("OKAY");
constexpr std::uint32_t kSyncFail = SyncId("FAIL");
constexpr std::uint32_t kSyncQuit = SyncId("QUIT");
constexpr std::uint32_t kSyncDent = SyncId("DENT");

struct TSyncFrame {
    std::uint32_t id = 0;
    std::uint32_t arg = 0;          // length, mtime (DONE) or mode (STAT reply)
    std::uint32_t size = 0;         // STAT reply only
    std::uint32_t mtime = 0;        // STAT reply only
    std::vector<std::uint8_t> data; // path, DATA bytes or FAIL message
};

// Splits a sync byte stream into frames, fed in pieces of any size. The host side
// decodes the device's replies (STAT with three words; FAIL and DATA with bytes;
// OKAY, DONE with one word); the device side decodes requests (STAT, SEND, RECV,
// LIST, QUIT with a path; DATA with bytes; DONE with an mtime).
class TSyncDecoder {
  public:
    enum class TSide { Host, Device };
    explicit TSyncDecoder(TSide side) : FSide(side) {}

    void Feed(std::span<const std::uint8_t> bytes);
    // The next whole frame, if one is there; throws TProtocolError on an unknown id or
    // an impossible length.
    std::optional<TSyncFrame> Next();
    std::size_t Buffered() const { return FBuffer.size() - FPos; }

  private:
    TSide FSide;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPos = 0;
};

std::vector<std::uint8_t> EncodeSyncFrame(std::uint32_t id, std::uint32_t arg,
                                          std::span<const std::uint8_t> data = {});

// The client side over one "sync:" stream.
class TSyncClient {
  public:
    explicit TSyncClient(IStream& stream) : FStream(stream), FDecoder(TSyncDecoder::TSide::Host) {}

    struct TStat {
        std::uint32_t mode = 0, size = 0, mtime = 0;
        bool Exists() const { return mode != 0 || size != 0 || mtime != 0; }
    };
    TStat Stat(std::string_view path);

    // Sends `size` bytes that `read` fills (it returns how many it put, >0) to `path`
    // with the given mode; `sent` is told the running total. Throws TAdbError with the
    // device's FAIL text.
    using TFill = std::function<std::size_t(std::span<std::uint8_t>)>;
    void Send(std::string_view path, std::uint32_t mode, std::uint64_t size, const TFill& read,
              std::uint32_t mtime, const std::function<void(std::uint64_t)>& sent);
    // Ends the session; the device then closes the stream.
    void Quit();

  private:
    TSyncFrame NextFrame();
    IStream& FStream;
    TSyncDecoder FDecoder;
};

} // namespace adb
