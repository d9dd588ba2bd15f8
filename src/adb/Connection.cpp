#include "adb/Connection.h"

#include <algorithm>

namespace adb {

namespace {

// What we tell the device we understand. delayed_ack is left out on purpose: it
// changes the flow control to one we do not speak.
constexpr std::string_view kHostBanner =
    "host::features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
    "fixed_push_symlink_timestamp,abb_exec,remount_shell";

using TClock = std::chrono::steady_clock;

TDuration Remaining(TClock::time_point deadline) {
    auto left = std::chrono::duration_cast<TDuration>(deadline - TClock::now());
    return std::max(left, TDuration(0));
}

} // namespace

TBanner ParseBanner(std::string_view banner) {
    while (!banner.empty() && banner.back() == '\0')
        banner.remove_suffix(1);
    TBanner out;
    std::size_t colon = banner.find(':');
    out.state = std::string(banner.substr(0, colon));
    if (colon == std::string_view::npos)
        return out;
    std::string_view rest = banner.substr(colon + 1);
    // The serial field between the two colons is empty on every device we know.
    std::size_t second = rest.find(':');
    rest = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        if (key == "ro.product.name")
            out.product = value;
        else if (key == "ro.product.model")
            out.model = value;
        else if (key == "ro.product.device")
            out.device = value;
        else if (key == "features") {
            while (!value.empty()) {
                std::size_t comma = value.find(',');
                std::string_view f = value.substr(0, comma);
                if (!f.empty())
                    out.features.emplace(f);
                value =
                    comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            }
        }
    }
    return out;
}

class TAdbStream : public IStream {
  public:
    TAdbStream(TConnection& connection, std::uint32_t id) : FConnection(connection), FId(id) {}
    ~TAdbStream() override {
        try {
            Close();
        } catch (const TAdbError&) {
            // The connection is gone; nothing left to tell the device.
        }
    }
    void Write(std::span<const std::uint8_t> data) override { FConnection.StreamWrite(FId, data); }
    void WriteAhead(std::span<const std::uint8_t> data) override {
        FConnection.StreamWrite(FId, data, true);
    }
    void FinishWrite() override { FConnection.StreamWait(FId); }
    std::size_t ReadSome(std::span<std::uint8_t> data) override {
        return FConnection.StreamRead(FId, data);
    }
    void Close() override {
        if (!FClosed) {
            FClosed = true;
            FConnection.StreamClose(FId);
        }
    }

  private:
    TConnection& FConnection;
    std::uint32_t FId;
    bool FClosed = false;
};

TConnection::TConnection(TTransportPtr transport, TConnectOptions options)
    : FTransport(std::move(transport)), FOptions(std::move(options)) {
    FOptions.maxPayload = std::clamp(FOptions.maxPayload, kMaxPayloadV1, kMaxPayload);
    Handshake();
}

TConnection::~TConnection() {
    Close();
}

void TConnection::Close() {
    if (FTransport)
        FTransport->Close();
}

void TConnection::Send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                       std::span<const std::uint8_t> payload, bool forceSum) {
    bool withSum = forceSum || !FConnected || FVersion < kVersionSkipChecksum;
    auto header = EncodeHeader(command, arg0, arg1, payload, withSum);
    FTransport->WritePacket(header, payload, FOptions.timeouts.stream);
}

TPacket TConnection::Receive(TDuration timeout) {
    std::array<std::uint8_t, kHeaderSize> raw;
    FTransport->ReadExact(raw, timeout);
    THeader h = DecodeHeader(raw, FOptions.maxPayload);
    TPacket packet;
    packet.command = h.command;
    packet.arg0 = h.arg0;
    packet.arg1 = h.arg1;
    packet.payload.resize(h.length);
    if (h.length)
        FTransport->ReadExact(packet.payload, timeout);
    CheckPayload(h, packet.payload, FConnected && FVersion < kVersionSkipChecksum);
    return packet;
}

void TConnection::Handshake() {
    Send(kCmdCnxn, kVersionSkipChecksum, FOptions.maxPayload, AsBytes(kHostBanner), true);
    auto deadline = TClock::now() + FOptions.timeouts.connect;
    std::size_t keyIndex = 0;
    bool sentPublicKey = false;
    for (;;) {
        TPacket p;
        try {
            p = Receive(Remaining(deadline));
        } catch (const TTimeoutError&) {
            if (sentPublicKey)
                throw TUnauthorizedError("USB debugging was not allowed on the phone in time");
            throw TTimeoutError("the device did not answer the connection request");
        }
        if (p.command == kCmdCnxn) {
            if (p.arg1 == 0)
                throw TProtocolError("the device announced a max payload of 0");
            FVersion = std::min(p.arg0, kVersionSkipChecksum);
            FMaxPayload = std::min(p.arg1, FOptions.maxPayload);
            FBanner = ParseBanner(std::string_view(reinterpret_cast<const char*>(p.payload.data()),
                                                   p.payload.size()));
            FConnected = true;
            return;
        }
        if (p.command == kCmdStls) {
            if (!FOptions.upgradeToTls)
                throw TAdbError("the device asks for wireless-debugging TLS, which needs pairing");
            FTransport = FOptions.upgradeToTls(std::move(FTransport));
            continue;
        }
        if (p.command != kCmdAuth || p.arg0 != kAuthToken)
            continue;
        if (p.payload.size() != kAuthTokenSize)
            throw TProtocolError("the device sent an authentication token of the wrong size");
        if (keyIndex < FOptions.keys.size()) {
            std::span<const std::uint8_t, kAuthTokenSize> token(p.payload.data(), kAuthTokenSize);
            auto signature = FOptions.keys[keyIndex++]->Sign(token);
            Send(kCmdAuth, kAuthSignature, 0, signature, true);
        } else if (!FOptions.offerPublicKey) {
            throw TUnauthorizedError("the device does not know the host's key");
        } else if (!FOptions.keys.empty() && !sentPublicKey) {
            std::string line = FOptions.keys.front()->PublicKeyLine();
            line.push_back('\0');
            Send(kCmdAuth, kAuthRsaPublicKey, 0, AsBytes(line), true);
            sentPublicKey = true;
            if (FOptions.onAuthPrompt)
                FOptions.onAuthPrompt();
            deadline = TClock::now() + FOptions.timeouts.authPrompt;
        } else if (FOptions.keys.empty()) {
            throw TUnauthorizedError("the device asks for a key and the host has none");
        }
    }
}

void TConnection::Pump(TDuration timeout) {
    TPacket p;
    try {
        p = Receive(timeout);
    } catch (const TTimeoutError&) {
        throw TTimeoutError("the device stopped answering");
    }
    switch (p.command) {
    case kCmdOkay: {
        auto it = FStreams.find(p.arg1);
        if (it == FStreams.end())
            break;
        if (!it->second.opened) {
            it->second.opened = true;
            it->second.remoteId = p.arg0;
        } else {
            it->second.writeInFlight = false;
        }
        break;
    }
    case kCmdWrte: {
        auto it = FStreams.find(p.arg1);
        if (it == FStreams.end() || it->second.closed) {
            Send(kCmdClse, 0, p.arg0, {});
            break;
        }
        TStreamState& s = it->second;
        if (s.dataPos == s.data.size()) {
            s.data.clear();
            s.dataPos = 0;
        }
        s.data.insert(s.data.end(), p.payload.begin(), p.payload.end());
        if (s.writeInFlight) {
            // We are blocked on our own write and cannot read now; holding the device's
            // write too would leave both sides waiting for the other's OKAY (a device that
            // answers part-way and then closes does exactly this).
            Send(kCmdOkay, p.arg1, s.remoteId, {});
        } else {
            s.ackOwed = true;
        }
        break;
    }
    case kCmdClse: {
        auto it = FStreams.find(p.arg1);
        if (it != FStreams.end())
            it->second.closed = true;
        break;
    }
    case kCmdCnxn:
        throw TClosedError("the device restarted the connection");
    default:
        break;
    }
}

TStreamPtr TConnection::OpenService(const std::string& service) {
    std::uint32_t id = FNextId++;
    FStreams[id] = TStreamState{};
    std::string payload = service;
    payload.push_back('\0');
    if (payload.size() > FMaxPayload)
        throw TAdbError("the service request is too long for this device");
    Send(kCmdOpen, id, 0, AsBytes(payload));
    while (!FStreams[id].opened && !FStreams[id].closed)
        Pump(FOptions.timeouts.stream);
    if (!FStreams[id].opened) {
        FStreams.erase(id);
        std::string name = service.substr(0, service.find_first_of(":\0", 0, 2));
        throw TAdbError("the device refused the service " + name);
    }
    return std::make_unique<TAdbStream>(*this, id);
}

void TConnection::StreamWrite(std::uint32_t localId, std::span<const std::uint8_t> data,
                              bool ahead) {
    while (!data.empty()) {
        // One packet in flight per stream: the device's OKAY comes before the next.
        StreamWait(localId);
        TStreamState& s = FStreams.at(localId);
        auto chunk = data.first(std::min<std::size_t>(data.size(), FMaxPayload));
        Send(kCmdWrte, localId, s.remoteId, chunk);
        s.writeInFlight = true;
        data = data.subspan(chunk.size());
    }
    if (!ahead)
        StreamWait(localId);
}

void TConnection::StreamWait(std::uint32_t localId) {
    for (;;) {
        const TStreamState& s = FStreams.at(localId);
        if (s.closed)
            throw TClosedError("the device closed the stream");
        if (!s.writeInFlight)
            return;
        Pump(FOptions.timeouts.stream);
    }
}

std::size_t TConnection::StreamRead(std::uint32_t localId, std::span<std::uint8_t> out) {
    for (;;) {
        TStreamState& s = FStreams.at(localId);
        if (s.dataPos < s.data.size()) {
            std::size_t n = std::min(out.size(), s.data.size() - s.dataPos);
            std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(s.dataPos), n, out.begin());
            s.dataPos += n;
            if (s.dataPos == s.data.size() && s.ackOwed) {
                s.ackOwed = false;
                if (!s.closed)
                    Send(kCmdOkay, localId, s.remoteId, {});
            }
            return n;
        }
        if (s.closed)
            return 0;
        Pump(FOptions.timeouts.stream);
    }
}

void TConnection::StreamClose(std::uint32_t localId) {
    auto it = FStreams.find(localId);
    if (it == FStreams.end())
        return;
    bool tell = it->second.opened && !it->second.closed;
    std::uint32_t remote = it->second.remoteId;
    FStreams.erase(it);
    if (tell)
        Send(kCmdClse, localId, remote, {});
}

} // namespace adb
