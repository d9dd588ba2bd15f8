#include "adb/Sync.h"

#include <cstring>

namespace adb {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Paths are limited by adb to 1024 bytes; FAIL messages are short texts.
constexpr std::uint32_t kMaxPath = 1024;
constexpr std::uint32_t kMaxMessage = 64 * 1024;

} // namespace

void TSyncDecoder::Feed(std::span<const std::uint8_t> bytes) {
    if (FPos > 0 && FPos == FBuffer.size()) {
        FBuffer.clear();
        FPos = 0;
    } else if (FPos > 256 * 1024) {
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FPos));
        FPos = 0;
    }
    FBuffer.insert(FBuffer.end(), bytes.begin(), bytes.end());
}

std::optional<TSyncFrame> TSyncDecoder::Next() {
    std::size_t have = FBuffer.size() - FPos;
    if (have < 8)
        return std::nullopt;
    const std::uint8_t* p = FBuffer.data() + FPos;
    TSyncFrame f;
    f.id = Le32(p);
    f.arg = Le32(p + 4);
    std::uint32_t dataLength = 0;
    std::size_t head = 8;
    if (f.id == kSyncData) { // file contents go both ways
        if (f.arg > kSyncMaxData)
            throw TProtocolError("sync DATA frame too long");
        dataLength = f.arg;
    } else if (FSide == TSide::Host) {
        switch (f.id) {
        case kSyncStat:
            head = 16;
            break;
        case kSyncOkay:
        case kSyncDone:
            break;
        case kSyncFail:
            if (f.arg > kMaxMessage)
                throw TProtocolError("sync FAIL message too long");
            dataLength = f.arg;
            break;
        default:
            throw TProtocolError("unknown sync reply");
        }
    } else {
        switch (f.id) {
        case kSyncStat:
        case kSyncSend:
        case kSyncRecv:
        case kSyncList:
        case kSyncQuit:
            if (f.arg > kMaxPath)
                throw TProtocolError("sync path too long");
            dataLength = f.arg;
            break;
        case kSyncDone:
            break;
        default:
            throw TProtocolError("unknown sync request");
        }
    }
    if (have < head + dataLength)
        return std::nullopt;
    if (head == 16) {
        f.size = Le32(p + 8);
        f.mtime = Le32(p + 12);
    }
    f.data.assign(p + head, p + head + dataLength);
    FPos += head + dataLength;
    return f;
}

std::vector<std::uint8_t> EncodeSyncFrame(std::uint32_t id, std::uint32_t arg,
                                          std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + data.size());
    AppendLe32(out, id);
    AppendLe32(out, arg);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TSyncFrame TSyncClient::NextFrame() {
    for (;;) {
        if (auto f = FDecoder.Next())
            return std::move(*f);
        std::uint8_t buffer[4096];
        std::size_t got = FStream.ReadSome(buffer);
        if (got == 0)
            throw TClosedError("the device closed the sync stream");
        FDecoder.Feed({buffer, got});
    }
}

TSyncClient::TStat TSyncClient::Stat(std::string_view path) {
    auto request =
        EncodeSyncFrame(kSyncStat, static_cast<std::uint32_t>(path.size()),
                        {reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
    FStream.Write(request);
    TSyncFrame f = NextFrame();
    if (f.id != kSyncStat)
        throw TProtocolError("unexpected answer to a sync STAT");
    return {f.arg, f.size, f.mtime};
}

void TSyncClient::Send(std::string_view path, std::uint32_t mode, std::uint64_t size,
                       const TFill& read, std::uint32_t mtime,
                       const std::function<void(std::uint64_t)>& sent) {
    std::string target = std::string(path) + "," + std::to_string(mode);
    if (target.size() > kMaxPath)
        throw TAdbError("the path on the device is too long");
    // One buffer holds a frame header and the largest DATA; it is reused for every
    // chunk, so memory does not grow with the file.
    std::vector<std::uint8_t> frame =
        EncodeSyncFrame(kSyncSend, static_cast<std::uint32_t>(target.size()),
                        {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()});
    FStream.Write(frame);
    frame.resize(8 + kSyncMaxData);
    std::uint64_t done = 0;
    while (done < size) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSyncMaxData, size - done));
        std::size_t got = read(std::span<std::uint8_t>(frame.data() + 8, want));
        if (got == 0 || got > want)
            throw TAdbError(std::string(kSourceEndedText));
        std::uint8_t* p = frame.data();
        std::uint32_t ids[2] = {kSyncData, static_cast<std::uint32_t>(got)};
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < 4; ++i)
                p[4 * w + i] = static_cast<std::uint8_t>(ids[w] >> (8 * i));
        FStream.Write(std::span<const std::uint8_t>(frame.data(), 8 + got));
        done += got;
        if (sent)
            sent(done);
    }
    FStream.Write(EncodeSyncFrame(kSyncDone, mtime));
    TSyncFrame f = NextFrame();
    if (f.id == kSyncFail)
        throw TAdbError(std::string(f.data.begin(), f.data.end()));
    if (f.id != kSyncOkay)
        throw TProtocolError("unexpected answer to a sync SEND");
}

void TSyncClient::Quit() {
    FStream.Write(EncodeSyncFrame(kSyncQuit, 0));
}

} // namespace adb
