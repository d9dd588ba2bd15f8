// The device side of ADB shared by the device doubles (see DeviceSession.h).
#include "DeviceSession.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

namespace device_double {

namespace {

constexpr std::uint32_t A_CNXN = 0x4e584e43;
constexpr std::uint32_t A_AUTH = 0x48545541;
constexpr std::uint32_t A_OPEN = 0x4e45504f;
constexpr std::uint32_t A_OKAY = 0x59414b4f;
constexpr std::uint32_t A_CLSE = 0x45534c43;
constexpr std::uint32_t A_WRTE = 0x45545257;

using TBytes = std::vector<std::uint8_t>;

// NULs shown as \0 so abb_exec's argument list stays one line.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// ---- RSA signature check against adb's public key format ------------------------------

// adbkey.pub: base64 of { u32 words (64), u32 n0inv, u32 n[64], u32 rr[64], u32 e }, all
// little-endian, then " user@host".
struct TPublicKey {
    std::array<std::uint32_t, 64> n{};
    std::array<std::uint32_t, 64> rr{};
    std::uint32_t n0inv = 0;
    std::uint32_t e = 0;
    std::string line;
};

std::optional<TBytes> Base64Decode(const std::string& text) {
    TBytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::optional<TPublicKey> ParsePublicKey(const std::string& line) {
    std::string b64 = line.substr(0, line.find_first_of(" \t\r\n"));
    std::optional<TBytes> blob = Base64Decode(b64);
    if (!blob || blob->size() != 524 || Le32(blob->data()) != 64)
        return std::nullopt;
    TPublicKey key;
    key.n0inv = Le32(blob->data() + 4);
    for (int i = 0; i < 64; ++i) {
        key.n[i] = Le32(blob->data() + 8 + 4 * i);
        key.rr[i] = Le32(blob->data() + 264 + 4 * i);
    }
    key.e = Le32(blob->data() + 520);
    key.line = line;
    // n0inv must be -1/n[0] mod 2^32, or the Montgomery product below is wrong.
    if (static_cast<std::uint32_t>(key.n0inv * key.n[0]) != 0xffffffffu)
        return std::nullopt;
    return key;
}

using TLimbs = std::array<std::uint32_t, 64>;

// a * b / 2^2048 mod n (Montgomery product, word by word).
TLimbs MontMul(const TLimbs& a, const TLimbs& b, const TPublicKey& key) {
    std::array<std::uint64_t, 66> t{};
    for (int i = 0; i < 64; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 64; ++j) {
            std::uint64_t s = t[j] + std::uint64_t(a[j]) * b[i] + carry;
            t[j] = s & 0xffffffffu;
            carry = s >> 32;
        }
        std::uint64_t s = t[64] + carry;
        t[64] = s & 0xffffffffu;
        t[65] = s >> 32;
        std::uint32_t m = static_cast<std::uint32_t>(t[0]) * key.n0inv;
        s = t[0] + std::uint64_t(m) * key.n[0];
        carry = s >> 32;
        for (int j = 1; j < 64; ++j) {
            s = t[j] + std::uint64_t(m) * key.n[j] + carry;
            t[j - 1] = s & 0xffffffffu;
            carry = s >> 32;
        }
        s = t[64] + carry;
        t[63] = s & 0xffffffffu;
        t[64] = t[65] + (s >> 32);
    }
    bool geq = t[64] != 0;
    if (!geq) {
        geq = true;
        for (int j = 63; j >= 0; --j) {
            if (t[j] != key.n[j]) {
                geq = t[j] > key.n[j];
                break;
            }
        }
    }
    TLimbs out;
    std::int64_t borrow = 0;
    for (int j = 0; j < 64; ++j) {
        std::int64_t d = std::int64_t(t[j]) - (geq ? std::int64_t(key.n[j]) : 0) - borrow;
        borrow = d < 0;
        out[j] = static_cast<std::uint32_t>(d + (borrow ? (std::int64_t(1) << 32) : 0));
    }
    return out;
}

bool VerifySignature(const TPublicKey& key, const TBytes& token, const TBytes& signature) {
    if (signature.size() != 256 || token.size() != 20 || key.e == 0)
        return false;
    TLimbs x{};
    for (int i = 0; i < 256; ++i)
        x[i / 4] |= std::uint32_t(signature[255 - i]) << (8 * (i % 4));
    for (int j = 63; j >= 0; --j) { // the signature must be below n
        if (x[j] != key.n[j]) {
            if (x[j] > key.n[j])
                return false;
            break;
        }
    }
    TLimbs xr = MontMul(x, key.rr, key); // x * R mod n
    TLimbs y = xr;
    int top = 31;
    while (!((key.e >> top) & 1))
        --top;
    for (int bit = top - 1; bit >= 0; --bit) {
        y = MontMul(y, y, key);
        if ((key.e >> bit) & 1)
            y = MontMul(y, xr, key);
    }
    TLimbs one{};
    one[0] = 1;
    y = MontMul(y, one, key);
    // PKCS#1 v1.5 block with the SHA-1 DigestInfo and the token as the digest.
    static const std::uint8_t kPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                           0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    std::array<std::uint8_t, 256> expected;
    expected.fill(0xff);
    expected[0] = 0;
    expected[1] = 1;
    std::size_t at = 256 - 20 - sizeof kPrefix - 1;
    expected[at++] = 0;
    std::memcpy(&expected[at], kPrefix, sizeof kPrefix);
    std::memcpy(&expected[at + sizeof kPrefix], token.data(), 20);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(y[(255 - i) / 4] >> (8 * ((255 - i) % 4)));
        if (b != expected[i])
            return false;
    }
    return true;
}

std::vector<TPublicKey> LoadKeys(const std::string& file) {
    std::vector<TPublicKey> keys;
    if (file.empty())
        return keys;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return keys;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
        if (auto k = ParsePublicKey(line))
            keys.push_back(*k);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return keys;
}

std::uint64_t Fnv1a(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ull;

std::string Hex64(std::uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// ---- one connection ----------------------------------------------------------------

struct TPacket {
    std::uint32_t cmd = 0, arg0 = 0, arg1 = 0;
    TBytes data;
};

struct TReceivedFile {
    std::uint64_t size = 0;
    std::uint64_t hash = kFnvStart;
};

class TSession {
  public:
    TSession(ILink& link, const TOptions& options, TLog& log)
        : FLink(link), FOptions(options), FLog(log) {}
    void Run();

  private:
    struct TStream {
        std::uint32_t remote = 0;
        enum class TKind { Stream, Sync, Output } kind = TKind::Output;
        std::uint64_t expect = 0;  // streamed install: bytes still to come
        std::uint64_t packets = 0; // WRTEs that carried it
        TReceivedFile file;
        TBytes syncBuffer;
        std::string sendPath;
        bool inSend = false;
        std::string doneAnswer;  // what a finished stream answers (install: --answer)
        std::vector<TBytes> out; // queued output, one WRTE each
        bool waitingOkay = false;
        bool closeAfterOutput = false;
    };

    TPacket Receive();
    void Send(std::uint32_t cmd, std::uint32_t a0, std::uint32_t a1, const TBytes& data = {});
    void Handshake();
    void SendBanner();
    void OnOpen(const TPacket& p);
    void OnWrite(const TPacket& p);
    void OnSync(std::uint32_t id, TStream& s);
    void Output(std::uint32_t id, const std::string& text, bool close);
    void Flush(std::uint32_t id);
    void CloseStream(std::uint32_t id);
    void CountFaultBytes(std::size_t n);
    void Log(const std::string& line) { FLog.Line(line); }
    void Verify() const;

    ILink& FLink;
    const TOptions& FOptions;
    TLog& FLog;
    std::uint32_t FVersion = kVersionNew;
    std::uint32_t FMaxPayload = 4096;
    bool FConnected = false;
    std::uint32_t FNextId = 1;
    std::map<std::uint32_t, TStream> FStreams;
    std::map<std::string, TReceivedFile> FFiles; // pushed with sync
    std::uint64_t FFileBytes = 0;
    bool FSilent = false;
};

// `dumpsys package NAME` in the words of Android 13's package manager dump: the
// resolver tables and other sections around the package's own block, where another
// package's name starts like this one and a hidden system copy has its own version,
// so that a reader that matches loosely reads the wrong numbers.
std::string DumpsysPackage(const TOptions& options, const std::string& name) {
    const TOptions::TInstalled* found = nullptr;
    for (const auto& p : options.installed)
        if (p.name == name)
            found = &p;
    if (!found)
        return "Dexopt state:\n  Unable to find package: " + name +
               "\n\nCompiler stats:\n  Unable to find package: " + name + "\n";
    std::string past;
    std::size_t at = 0;
    while (at < found->past.size()) {
        std::size_t end = std::min(found->past.find(',', at), found->past.size());
        past += (past.empty() ? "" : ", ") + found->past.substr(at, end - at) + " flags: 17";
        at = end + 1;
    }
    std::string signers = found->signers;
    for (std::size_t i = 0; (i = signers.find(',', i)) != std::string::npos; i += 2)
        signers.replace(i, 1, ", ");
    return "Activity Resolver Table:\n"
           "  Non-Data Actions:\n"
           "      android.intent.action.MAIN:\n"
           "        5c1e2a7 " +
           name +
           "/.MainActivity filter 9f0b3c1\n"
           "          Action: \"android.intent.action.MAIN\"\n"
           "          Category: \"android.intent.category.LAUNCHER\"\n"
           "\n"
           "Key Set Manager:\n"
           "  [" +
           name +
           "]\n"
           "      Signing KeySets: 61\n"
           "\n"
           "Packages:\n"
           "  Package [" +
           name +
           ".helper] (2b7d9e0):\n"
           "    appId=10311\n"
           "    versionCode=99999 minSdk=21 targetSdk=33\n"
           "    versionName=99.9\n"
           "    signatures=PackageSignatures{77aa210 version:2, signatures:[11111111], past "
           "signatures:[]}\n"
           "  Package [" +
           name +
           "] (a41c3f2):\n"
           "    appId=10234\n"
           "    pkg=Package{5d6e7f8 " +
           name +
           "}\n"
           "    codePath=/data/app/~~AbC==/" +
           name +
           "-XyZ==\n"
           "    resourcePath=/data/app/~~AbC==/" +
           name +
           "-XyZ==\n"
           "    legacyNativeLibraryDir=/data/app/~~AbC==/" +
           name +
           "-XyZ==/lib\n"
           "    extractNativeLibs=false\n"
           "    primaryCpuAbi=arm64-v8a\n"
           "    secondaryCpuAbi=null\n"
           "    cpuAbiOverride=null\n"
           "    versionCode=" +
           found->versionCode +
           " minSdk=21 targetSdk=33\n"
           "    minExtensionVersions=[]\n"
           "    versionName=" +
           found->versionName +
           "\n"
           "    usesNonSdkApi=false\n"
           "    splits=[base]\n"
           "    apkSigningVersion=2\n"
           "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
           "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ]\n"
           "    forceQueryable=false\n"
           "    dataDir=/data/user/0/" +
           name +
           "\n"
           "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]\n"
           "    timeStamp=2024-03-01 10:00:00\n"
           "    lastUpdateTime=2024-03-01 10:00:00\n"
           "    installerPackageName=com.android.vending\n"
           "    packageSource=0\n"
           "    signatures=PackageSignatures{9a8b7c6 version:2, signatures:[" +
           signers + "], past signatures:[" + past +
           "]}\n"
           "    installPermissionsFixed=true\n"
           "    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
           "    install permissions:\n"
           "      android.permission.INTERNET: granted=true\n"
           "    User 0: ceDataInode=12345 installed=true hidden=false suspended=false "
           "distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false "
           "virtual=false\n"
           "      gids=[3003]\n"
           "\n"
           "Hidden system packages:\n"
           "  Package [" +
           name +
           "] (33f0c11):\n"
           "    appId=10234\n"
           "    versionCode=1 minSdk=21 targetSdk=33\n"
           "    versionName=0.1\n"
           "    signatures=PackageSignatures{1c2d3e4 version:2, signatures:[0badcafe], past "
           "signatures:[]}\n"
           "\n"
           "Dexopt state:\n"
           "  [" +
           name +
           "]\n"
           "    path: /data/app/~~AbC==/" +
           name +
           "-XyZ==/base.apk\n"
           "      arm64: [status=speed-profile] [reason=install-dm]\n";
}

// A phone checks a package before it answers an install; --verify-ms stands for that time.
void TSession::Verify() const {
    if (FOptions.verifyMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.verifyMs));
}

TPacket TSession::Receive() {
    std::uint8_t h[24];
    FLink.RecvAll(h, 24);
    TPacket p;
    p.cmd = Le32(h);
    p.arg0 = Le32(h + 4);
    p.arg1 = Le32(h + 8);
    std::uint32_t length = Le32(h + 12);
    std::uint32_t check = Le32(h + 16);
    if (Le32(h + 20) != (p.cmd ^ 0xffffffffu)) {
        Log("error bad magic");
        throw TDropped{};
    }
    std::uint32_t limit = FConnected ? FMaxPayload : 4096;
    if (length > limit) {
        Log("error payload " + std::to_string(length) + " above max " + std::to_string(limit));
        throw TDropped{};
    }
    p.data.resize(length);
    if (length)
        FLink.RecvAll(p.data.data(), length);
    // An old device checks every packet's sum; CNXN and AUTH always carry one. A
    // current one never looks at it (nor do we: the sum of a megabyte costs time).
    bool mustCheck = FVersion < kVersionNew || p.cmd == A_CNXN || p.cmd == A_AUTH;
    std::uint32_t sum = 0;
    if (mustCheck)
        for (std::uint8_t b : p.data)
            sum += b;
    if (mustCheck && sum != check) {
        Log("error checksum");
        throw TDropped{};
    }
    return p;
}

void TSession::Send(std::uint32_t cmd, std::uint32_t a0, std::uint32_t a1, const TBytes& data) {
    std::uint8_t header[24];
    std::uint32_t sum = 0;
    for (std::uint8_t b : data)
        sum += b;
    if (FVersion >= kVersionNew && cmd != A_CNXN && cmd != A_AUTH)
        sum = 0;
    std::uint32_t words[6] = {
        cmd, a0, a1, static_cast<std::uint32_t>(data.size()), sum, cmd ^ 0xffffffffu};
    for (int w = 0; w < 6; ++w)
        for (int i = 0; i < 4; ++i)
            header[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    FLink.SendAll(header, sizeof header);
    if (!data.empty())
        FLink.SendAll(data.data(), data.size());
}

TBytes Text(const std::string& s) {
    return TBytes(s.begin(), s.end());
}

void TSession::SendBanner() {
    std::string banner = "device::ro.product.name=double;ro.product.model=" + FOptions.model +
                         ";ro.product.device=double;";
    if (!FOptions.features.empty())
        banner += "features=" + FOptions.features;
    Send(A_CNXN, FOptions.version, FOptions.maxPayload, Text(banner));
    FConnected = true;
    Log("connected version " + Hex64(FVersion) + " max " + std::to_string(FMaxPayload));
}

void TSession::Handshake() {
    std::vector<TPublicKey> keys = LoadKeys(FOptions.keysFile);
    std::mt19937 rng(std::random_device{}());
    TBytes token(20);
    auto newToken = [&] {
        for (auto& b : token)
            b = static_cast<std::uint8_t>(rng());
        Send(A_AUTH, 1, 0, token);
    };
    for (;;) {
        TPacket p = Receive();
        if (p.cmd == A_CNXN) {
            FVersion = std::min(p.arg0, FOptions.version);
            FMaxPayload = std::min(p.arg1, FOptions.maxPayload);
            std::string banner(p.data.begin(), p.data.end());
            Log("host " + Printable(banner));
            if (!FOptions.auth) {
                SendBanner();
                return;
            }
            newToken();
        } else if (p.cmd == A_AUTH && p.arg0 == 2) {
            bool ok = false;
            for (const TPublicKey& k : keys)
                ok = ok || VerifySignature(k, token, p.data);
            Log(ok ? "auth signature ok" : "auth signature rejected");
            if (ok) {
                SendBanner();
                return;
            }
            newToken(); // adbd offers a fresh token for the next key
        } else if (p.cmd == A_AUTH && p.arg0 == 3) {
            std::string line(p.data.begin(), p.data.end());
            while (!line.empty() && line.back() == '\0')
                line.pop_back();
            bool parsed = ParsePublicKey(line).has_value();
            Log(std::string("auth public key ") + (parsed ? "valid " : "invalid ") +
                line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ')));
            if (FOptions.acceptNewKey && parsed) {
                if (FOptions.promptMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.promptMs));
                SendBanner();
                return;
            }
            // "silent": the phone's prompt is never answered.
        } else {
            Log("error unexpected packet before connection");
        }
    }
}

void TSession::Output(std::uint32_t id, const std::string& text, bool close) {
    TStream& s = FStreams[id];
    for (std::size_t at = 0; at < text.size(); at += FMaxPayload)
        s.out.push_back(Text(text.substr(at, FMaxPayload)));
    s.closeAfterOutput = s.closeAfterOutput || close;
    Flush(id);
}

void TSession::Flush(std::uint32_t id) {
    auto it = FStreams.find(id);
    if (it == FStreams.end())
        return;
    TStream& s = it->second;
    if (s.waitingOkay)
        return;
    if (!s.out.empty()) {
        TBytes next = std::move(s.out.front());
        s.out.erase(s.out.begin());
        Send(A_WRTE, id, s.remote, next);
        s.waitingOkay = true;
        return;
    }
    if (s.closeAfterOutput)
        CloseStream(id);
}

void TSession::CloseStream(std::uint32_t id) {
    auto it = FStreams.find(id);
    if (it == FStreams.end())
        return;
    Send(A_CLSE, id, it->second.remote);
    FStreams.erase(it);
}

std::uint64_t SizeAfterS(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-S")
            return std::strtoull(args[i + 1].c_str(), nullptr, 10);
    return 0;
}

// Splits a shell command line at blanks, undoing '…' quoting and '\'' escapes.
std::vector<std::string> ShellWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

void TSession::OnOpen(const TPacket& p) {
    std::string service(p.data.begin(), p.data.end());
    while (!service.empty() && service.back() == '\0')
        service.pop_back();
    Log("open " + Printable(service));
    std::uint32_t id = FNextId++;
    TStream s;
    s.remote = p.arg0;
    std::vector<std::string> args;
    bool shellV2 = false;
    auto startsWith = [&](const char* prefix) {
        return service.compare(0, std::strlen(prefix), prefix) == 0;
    };
    if (startsWith("abb_exec:")) {
        std::string rest = service.substr(9);
        std::size_t start = 0;
        for (;;) {
            std::size_t nul = rest.find('\0', start);
            args.push_back(rest.substr(start, nul - start));
            if (nul == std::string::npos)
                break;
            start = nul + 1;
        }
    } else if (startsWith("exec:")) {
        args = ShellWords(service.substr(5));
        if (!args.empty() && args[0] == "cmd")
            args.erase(args.begin());
    } else if (startsWith("shell:")) {
        args = ShellWords(service.substr(6));
    } else if (startsWith("shell,") && service.find(':') != std::string::npos) {
        // "shell,v2,TERM=xterm,raw:command": the shell protocol frames the output.
        std::string flags = service.substr(6, service.find(':') - 6);
        shellV2 = ("," + flags + ",").find(",v2,") != std::string::npos;
        args = ShellWords(service.substr(service.find(':') + 1));
    } else if (service == "sync:") {
        s.kind = TStream::TKind::Sync;
    } else {
        Log("refused " + Printable(service));
        Send(A_CLSE, 0, p.arg0);
        return;
    }
    FStreams[id] = s;
    Send(A_OKAY, id, p.arg0);

    if (s.kind == TStream::TKind::Sync)
        return;
    // A split package's session: install-create, install-write per part (streamed as
    // an install is), install-commit or install-abandon.
    const std::string verb =
        args.size() >= 2 && (args[0] == "package" || args[0] == "pm") ? args[1] : "";
    if (verb == "install-create") {
        static int sessions = 1000;
        Log("session create " + std::to_string(++sessions) + " total " +
            std::to_string(SizeAfterS(args)));
        Output(id, "Success: created install session [" + std::to_string(sessions) + "]\n", true);
        return;
    }
    if (verb == "install-commit" || verb == "install-abandon") {
        Log("session " + verb.substr(8) + " " + (args.size() > 2 ? args[2] : ""));
        if (verb == "install-commit")
            Verify();
        Output(id, verb == "install-commit" ? FOptions.answer + "\n" : "Success\n", true);
        return;
    }
    bool install = args.size() >= 2 && args[0] == "package" && args[1] == "install";
    if (install || verb == "install-write") {
        if (verb == "install-write")
            FStreams[id].doneAnswer =
                "Success: streamed " + std::to_string(SizeAfterS(args)) + " bytes";
        FStreams[id].kind = TStream::TKind::Stream;
        FStreams[id].expect = SizeAfterS(args);
        if (FStreams[id].expect == 0)
            Output(id, "Error: -S is required\n", true);
        return;
    }
    std::string reply;
    if (!args.empty() && args[0] == "getprop") {
        std::string name = args.size() > 1 ? args[1] : "";
        auto it = FOptions.props.find(name);
        reply = (it != FOptions.props.end() ? it->second : std::string()) + "\n";
    } else if (args.size() >= 2 && (args[0] == "pm" || args[0] == "package") &&
               args[1] == "uninstall") {
        reply = "Success\n";
    } else if (args.size() >= 2 && args[0] == "pm" && args[1] == "install") {
        const std::string& path = args.back();
        auto it = FFiles.find(path);
        if (it == FFiles.end())
            reply = "\tpkg: " + path + "\nFailure [INSTALL_FAILED_INVALID_URI]\n";
        else {
            Verify();
            reply = "\tpkg: " + path + "\n" + FOptions.answer + "\n";
        }
    } else if (args.size() >= 3 && args[0] == "dumpsys" && args[1] == "package") {
        reply = DumpsysPackage(FOptions, args[2]);
    } else if (!args.empty() && args[0] == "rm") {
        if (args.size() > 1)
            FFiles.erase(args[1]);
    } else if (!args.empty() && args[0] == "echo") {
        for (std::size_t i = 1; i < args.size(); ++i)
            reply += (i > 1 ? " " : "") + args[i];
        reply += "\n";
    }
    if (shellV2) {
        // Shell protocol: [1 = stdout][u32 length][bytes], then [3 = exit][1][code].
        std::string framed;
        auto packet = [&](char kind, const std::string& bytes) {
            framed += kind;
            for (int i = 0; i < 4; ++i)
                framed += static_cast<char>(bytes.size() >> (8 * i));
            framed += bytes;
        };
        if (!reply.empty())
            packet(1, reply);
        packet(3, std::string(1, '\0'));
        reply = framed;
    }
    Output(id, reply, true);
}

void TSession::CountFaultBytes(std::size_t n) {
    if (FFileBytes == 0 && n > 0) {
        // Wall-clock microseconds, so a benchmark can compare with its own start time.
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        Log("first-byte " + std::to_string(us));
    }
    FFileBytes += n;
    if (FOptions.fault == "close" && FFileBytes >= FOptions.faultBytes) {
        Log("fault close after " + std::to_string(FFileBytes));
        throw TDropped{};
    }
    if (FOptions.fault == "silent" && FFileBytes >= FOptions.faultBytes && !FSilent) {
        Log("fault silent after " + std::to_string(FFileBytes));
        FSilent = true;
    }
}

void TSession::OnSync(std::uint32_t id, TStream& s) {
    for (;;) {
        TBytes& b = s.syncBuffer;
        if (b.size() < 8)
            return;
        std::uint32_t frameId = Le32(b.data());
        std::uint32_t arg = Le32(b.data() + 4);
        std::string name(reinterpret_cast<const char*>(b.data()), 4);
        bool withData = name != "DONE";
        if (withData && arg > 64 * 1024) {
            Log("error sync frame " + name + " of " + std::to_string(arg));
            throw TDropped{};
        }
        std::size_t need = 8 + (withData ? arg : 0);
        if (b.size() < need)
            return;
        std::string payload(b.begin() + 8, b.begin() + static_cast<std::ptrdiff_t>(need));
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(need));
        (void)frameId;
        auto frame = [](const char* tag, std::uint32_t a, const std::string& extra = {}) {
            TBytes out(tag, tag + 4);
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
            out.insert(out.end(), extra.begin(), extra.end());
            return out;
        };
        auto sendFrame = [&](const TBytes& f) {
            FStreams[id].out.push_back(f);
            Flush(id);
        };
        if (name == "STAT") {
            Log("sync stat " + payload);
            TBytes reply = frame("STAT", 0);
            std::uint32_t size = 0, mode = 0;
            if (auto it = FFiles.find(payload); it != FFiles.end()) {
                mode = 0100644;
                size = static_cast<std::uint32_t>(it->second.size);
            }
            reply = frame("STAT", mode);
            for (std::uint32_t w : {size, mode ? 1u : 0u})
                for (int i = 0; i < 4; ++i)
                    reply.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
            sendFrame(reply);
        } else if (name == "SEND") {
            std::size_t comma = payload.rfind(',');
            s.sendPath = payload.substr(0, comma);
            s.inSend = true;
            s.file = TReceivedFile{};
            Log("sync send " + payload);
        } else if (name == "DATA" && s.inSend) {
            s.file.size += payload.size();
            s.file.hash = Fnv1a(s.file.hash, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                payload.size());
            CountFaultBytes(payload.size());
        } else if (name == "DONE" && s.inSend) {
            s.inSend = false;
            FFiles[s.sendPath] = s.file;
            Log("received " + s.sendPath + " bytes " + std::to_string(s.file.size) + " fnv1a64 " +
                Hex64(s.file.hash));
            sendFrame(frame("OKAY", 0));
        } else if (name == "QUIT") {
            Log("sync quit");
            FStreams[id].closeAfterOutput = true;
            Flush(id);
            return;
        } else {
            std::string msg = "unsupported sync request " + name;
            sendFrame(frame("FAIL", static_cast<std::uint32_t>(msg.size()), msg));
        }
    }
}

void TSession::OnWrite(const TPacket& p) {
    std::uint32_t id = p.arg1;
    auto it = FStreams.find(id);
    if (it == FStreams.end())
        return; // a late write to a closed stream
    TStream& s = it->second;
    if (p.data.size() > FMaxPayload) {
        Log("error write above max payload");
        throw TDropped{};
    }
    if (s.kind == TStream::TKind::Stream) {
        if (FOptions.fault == "garbage") {
            Log("fault garbage");
            std::uint8_t junk[24];
            for (int i = 0; i < 24; ++i)
                junk[i] = static_cast<std::uint8_t>(0xA5 ^ i);
            FLink.SendAll(junk, sizeof junk);
            return;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.data.size(), s.expect));
        s.file.size += n;
        s.file.hash = Fnv1a(s.file.hash, p.data.data(), n);
        s.expect -= n;
        ++s.packets;
        CountFaultBytes(n);
        if (FOptions.fault == "early" && s.file.size >= FOptions.faultBytes) {
            // As a phone that refuses the package part-way (no space, say): it answers
            // and closes the stream without taking the rest.
            Log("fault early answer after " + std::to_string(s.file.size));
            s.kind = TStream::TKind::Output;
            Output(id, FOptions.answer + "\n", true);
            return;
        }
        if (FSilent)
            return; // never acknowledged: the host's stream goes quiet
        Send(A_OKAY, id, s.remote);
        if (s.expect == 0) {
            Log("received stream bytes " + std::to_string(s.file.size) + " fnv1a64 " +
                Hex64(s.file.hash) + " packets " + std::to_string(s.packets));
            s.kind = TStream::TKind::Output;
            if (s.doneAnswer.empty())
                Verify();
            Output(id, (s.doneAnswer.empty() ? FOptions.answer : s.doneAnswer) + "\n", true);
        }
        return;
    }
    if (s.kind == TStream::TKind::Sync) {
        s.syncBuffer.insert(s.syncBuffer.end(), p.data.begin(), p.data.end());
        if (FSilent)
            return;
        Send(A_OKAY, id, s.remote);
        OnSync(id, FStreams[id]);
        return;
    }
    Send(A_OKAY, id, s.remote);
}

void TSession::Run() {
    try {
        Handshake();
        for (;;) {
            TPacket p = Receive();
            switch (p.cmd) {
            case A_OPEN:
                OnOpen(p);
                break;
            case A_WRTE:
                OnWrite(p);
                break;
            case A_OKAY: {
                auto it = FStreams.find(p.arg1);
                if (it != FStreams.end()) {
                    it->second.waitingOkay = false;
                    Flush(p.arg1);
                }
                break;
            }
            case A_CLSE: {
                auto it = FStreams.find(p.arg1);
                if (it != FStreams.end()) {
                    if (it->second.kind == TStream::TKind::Stream && it->second.expect > 0)
                        Log("stream closed by host with " + std::to_string(it->second.expect) +
                            " bytes missing");
                    Send(A_CLSE, p.arg1, it->second.remote);
                    FStreams.erase(it);
                }
                break;
            }
            case A_CNXN:
                Log("error second CNXN");
                throw TDropped{};
            default:
                break;
            }
        }
    } catch (const TDropped&) {
    }
    Log("disconnected");
}

} // namespace

TLog::TLog(const std::string& file) {
    if (!file.empty())
        FFile = std::fopen(file.c_str(), "ab");
}

TLog::~TLog() {
    if (FFile)
        std::fclose(FFile);
}

void TLog::Line(const std::string& line) {
    std::lock_guard lock(FMutex);
    if (!FFile)
        return;
    std::fprintf(FFile, "%s\n", line.c_str());
    std::fflush(FFile);
}

void RunSession(ILink& link, const TOptions& options, TLog& log) {
    TSession(link, options, log).Run();
}

bool ParseOptions(const std::vector<std::string>& args, TOptions& options,
                  std::vector<std::string>& rest, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0 && i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        auto value = [&]() -> std::string { return args[++i]; };
        if (a == "--port")
            options.port = std::atoi(value().c_str());
        else if (a == "--port-file")
            options.portFile = value();
        else if (a == "--log")
            options.logFile = value();
        else if (a == "--features")
            options.features = value();
        else if (a == "--version")
            options.version = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        else if (a == "--max-payload")
            options.maxPayload =
                static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        else if (a == "--model")
            options.model = value();
        else if (a == "--answer")
            options.answer = value();
        else if (a == "--getprop") {
            std::string v = value();
            std::size_t eq = v.find('=');
            options.props[v.substr(0, eq)] = eq == std::string::npos ? "" : v.substr(eq + 1);
        } else if (a == "--auth")
            options.auth = value() == "key";
        else if (a == "--keys")
            options.keysFile = value();
        else if (a == "--new-key")
            options.acceptNewKey = value() == "accept";
        else if (a == "--fault") {
            std::string v = value();
            std::size_t colon = v.find(':');
            options.fault = v.substr(0, colon);
            if (colon != std::string::npos)
                options.faultBytes = std::strtoull(v.c_str() + colon + 1, nullptr, 10);
        } else if (a == "--lifetime")
            options.lifetime = std::atoi(value().c_str());
        else if (a == "--connections")
            options.connections = std::atoi(value().c_str());
        else if (a == "--verify-ms")
            options.verifyMs = std::atoi(value().c_str());
        else if (a == "--prompt-ms")
            options.promptMs = std::atoi(value().c_str());
        else if (a == "--installed") {
            std::vector<std::string> parts;
            std::string v = value();
            std::size_t start = 0;
            for (std::size_t colon; (colon = v.find(':', start)) != std::string::npos;
                 start = colon + 1)
                parts.push_back(v.substr(start, colon - start));
            parts.push_back(v.substr(start));
            if (parts.size() < 4) {
                error = "--installed needs PACKAGE:CODE:NAME:SIGNERS[:PAST]";
                return false;
            }
            options.installed.push_back(
                {parts[0], parts[1], parts[2], parts[3], parts.size() > 4 ? parts[4] : ""});
        } else {
            // Not the protocol's: the transport's own (a port, a USB speed...).
            rest.push_back(a);
            if (i + 1 < args.size())
                rest.push_back(value());
        }
    }
    if (!options.props.count("ro.build.version.sdk"))
        options.props["ro.build.version.sdk"] = "30";
    if (!options.props.count("ro.product.model"))
        options.props["ro.product.model"] = options.model;
    return true;
}

} // namespace device_double
