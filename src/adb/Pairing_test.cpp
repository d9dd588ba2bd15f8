#include "adb/Pairing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace adb::pairing {
namespace {

struct THeaderCase {
    const char* what;
    std::array<std::uint8_t, kHeaderSize> bytes;
    bool valid;
    std::uint32_t length;
};

TEST(Pairing, HeaderFraming) {
    EXPECT_EQ(EncodeHeader(TPacketType::PeerInfo, 8208),
              (std::array<std::uint8_t, 6>{1, 1, 0, 0, 0x20, 0x10}));
    const THeaderCase cases[] = {
        {"a SPAKE2 message", {1, 0, 0, 0, 0, 32}, true, 32},
        {"peer info", {1, 1, 0, 0, 0x20, 0x10}, true, 8208},
        {"the largest payload", {1, 1, 0, 0, 0x40, 0x00}, true, 16384},
        {"one byte more", {1, 1, 0, 0, 0x40, 0x01}, false, 0},
        {"a length with its top byte set", {1, 0, 0x80, 0, 0, 32}, false, 0},
        {"empty payload", {1, 0, 0, 0, 0, 0}, false, 0},
        {"version 2", {2, 0, 0, 0, 0, 32}, false, 0},
        {"unknown type", {1, 2, 0, 0, 0, 32}, false, 0},
        {"an HTTP server's answer", {'H', 'T', 'T', 'P', '/', '1'}, false, 0},
        {"a TLS alert", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02}, false, 0},
    };
    for (const THeaderCase& c : cases) {
        if (c.valid) {
            EXPECT_EQ(DecodeHeader(c.bytes).length, c.length) << c.what;
        } else {
            EXPECT_THROW(DecodeHeader(c.bytes), TPairingError) << c.what;
        }
    }
}

TEST(Pairing, PeerInfoLayout) {
    const TBytes ours = EncodePeerInfo(kPeerRsaPublicKey, "QAAAAK1= user@host");
    ASSERT_EQ(ours.size(), 8192u);
    EXPECT_EQ(ours[0], 0);
    EXPECT_EQ(std::string(ours.begin() + 1, ours.begin() + 19), "QAAAAK1= user@host");
    EXPECT_TRUE(std::all_of(ours.begin() + 19, ours.end(), [](auto b) { return b == 0; }));
    EXPECT_NO_THROW(EncodePeerInfo(0, std::string(8191, 'k')));
    EXPECT_THROW(EncodePeerInfo(0, std::string(8192, 'k')), TPairingError);

    const TPeerInfo back = DecodePeerInfo(EncodePeerInfo(kPeerDeviceGuid, "adb-R58M123-AbCdEf"));
    EXPECT_EQ(back.type, kPeerDeviceGuid);
    EXPECT_EQ(back.data, "adb-R58M123-AbCdEf");
    // Data filling every byte, with no NUL at all, ends at the buffer's end.
    TBytes full(8192, 'x');
    EXPECT_EQ(DecodePeerInfo(full).data.size(), 8191u);
    EXPECT_THROW(DecodePeerInfo(TBytes(8191, 0)), TPairingError);
}

TEST(Pairing, NonceAndPassword) {
    EXPECT_EQ(Nonce(0), (std::array<std::uint8_t, 12>{}));
    EXPECT_EQ(Nonce(0x0102030405060708ULL),
              (std::array<std::uint8_t, 12>{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}));
    const std::array<std::uint8_t, 3> exported{0xAA, 0x00, 0xBB};
    EXPECT_EQ(Spake2Password("123456", exported),
              (TBytes{'1', '2', '3', '4', '5', '6', 0xAA, 0x00, 0xBB}));
    EXPECT_EQ(kExportLabel.size(), 10u);
    EXPECT_EQ(kClientName.size(), 16u);
    EXPECT_EQ(kClientName.back(), '\0');
}

TEST(Pairing, GuidPlausibility) {
    for (const char* ok : {"adb-R58M123-AbCdEf", "adb-emulator-5554-x1Y2z3"})
        EXPECT_TRUE(PlausibleGuid(ok)) << ok;
    for (const char* bad : {"", "adb-", "R58M123", "adb-a b", "adb-\x1b[31m", "adb-x\"y"})
        EXPECT_FALSE(PlausibleGuid(bad)) << bad;
}

// A pairing port as a script: what the phone sends, all at once, and what we wrote.
class TScriptTransport final : public ITransport {
  public:
    explicit TScriptTransport(TBytes input) : FIn(std::move(input)) {}
    void Write(std::span<const std::uint8_t> data, TDuration) override {
        FOut.insert(FOut.end(), data.begin(), data.end());
    }
    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration) override {
        const std::size_t n = std::min(data.size(), FIn.size() - FPos);
        if (n > 0)
            std::memcpy(data.data(), FIn.data() + FPos, n);
        FPos += n;
        return n;
    }
    void Close() override {}
    std::string Describe() const override { return "script"; }
    const TBytes& Written() const { return FOut; }

  private:
    TBytes FIn, FOut;
    std::size_t FPos = 0;
};

// A stand-in for SPAKE2 and AES-GCM with the same shapes: 32-byte messages, a
// 16-byte tag that fails to check under another key.
class TToyAuth final : public IPairingAuth {
  public:
    explicit TToyAuth(std::uint8_t key) : FKey(key) {}
    TBytes OurMessage() override { return TBytes(32, 0xA1); }
    bool ProcessTheirMessage(std::span<const std::uint8_t> m) override { return m.size() == 32; }
    TBytes Encrypt(std::span<const std::uint8_t> plain) override {
        TBytes out;
        for (auto b : plain)
            out.push_back(b ^ FKey);
        out.insert(out.end(), kGcmTagSize, FKey);
        return out;
    }
    std::optional<TBytes> Decrypt(std::span<const std::uint8_t> sealed) override {
        if (sealed.size() < kGcmTagSize || sealed.back() != FKey)
            return std::nullopt;
        TBytes out;
        for (auto b : sealed.first(sealed.size() - kGcmTagSize))
            out.push_back(b ^ FKey);
        return out;
    }

  private:
    std::uint8_t FKey;
};

TBytes Packet(TPacketType type, const TBytes& payload) {
    const auto h = EncodeHeader(type, static_cast<std::uint32_t>(payload.size()));
    TBytes out(h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TBytes PhoneSends(std::uint8_t phoneKey, std::string_view guid, bool withPeerInfo = true) {
    TBytes out = Packet(TPacketType::Spake2Message, TBytes(32, 0xB2));
    if (withPeerInfo) {
        TToyAuth phone(phoneKey);
        const TBytes sealed = phone.Encrypt(EncodePeerInfo(kPeerDeviceGuid, guid));
        const TBytes p = Packet(TPacketType::PeerInfo, sealed);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(Pairing, ClientExchangeInOrder) {
    TScriptTransport port(PhoneSends(7, "adb-R58M123-AbCdEf"));
    TToyAuth auth(7);
    EXPECT_EQ(RunClient(port, auth, "KEY user@host", TDuration(1000)), "adb-R58M123-AbCdEf");
    const TBytes& w = port.Written();
    ASSERT_EQ(w.size(), 6 + 32 + 6 + 8192 + 16u);
    EXPECT_EQ(TBytes(w.begin(), w.begin() + 6), (TBytes{1, 0, 0, 0, 0, 32}));
    EXPECT_EQ(TBytes(w.begin() + 38, w.begin() + 44), (TBytes{1, 1, 0, 0, 0x20, 0x10}));
    EXPECT_EQ(w[44], kPeerRsaPublicKey ^ 7);
}

struct TEndCase {
    const char* what;
    TBytes phone;
    TPairingFailure failure;
};

TEST(Pairing, EachWayItFailsHasItsKind) {
    TBytes junk = {'S', 'S', 'H', '-', '2', '.', '0', '-', 'O', 'p', 'e', 'n'};
    TBytes wrongType = PhoneSends(7, "adb-x-1");
    wrongType[1] = 1;
    TBytes badGuid = PhoneSends(7, "not-a-guid");
    const TEndCase cases[] = {
        {"wrong code: the phone's peer info does not decrypt", PhoneSends(9, "adb-x-1"),
         TPairingFailure::WrongCode},
        {"phone closes after SPAKE2", PhoneSends(7, "", false), TPairingFailure::Closed},
        {"phone closes at once", {}, TPairingFailure::Closed},
        {"junk on the port", junk, TPairingFailure::NotPairingPort},
        {"peer info where SPAKE2 belongs", wrongType, TPairingFailure::NotPairingPort},
        {"peer info that is not a GUID", badGuid, TPairingFailure::BadGuid},
    };
    for (const TEndCase& c : cases) {
        TScriptTransport port(c.phone);
        TToyAuth auth(7);
        try {
            RunClient(port, auth, "KEY user@host", TDuration(1000));
            ADD_FAILURE() << c.what << ": paired";
        } catch (const TPairingError& e) {
            EXPECT_EQ(e.Failure(), c.failure) << c.what;
            EXPECT_EQ(dynamic_cast<const TWrongCodeError*>(&e) != nullptr,
                      c.failure == TPairingFailure::WrongCode)
                << c.what;
        }
    }
}

} // namespace
} // namespace adb::pairing
