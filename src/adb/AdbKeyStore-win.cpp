#include "adb/AdbKeyStore.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace adb {

namespace {

bool Ok(NTSTATUS status) {
    return status >= 0;
}

std::string EnvVar(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(got < size ? got : 0);
    return win::Narrow(value);
}

void Wipe(void* data, std::size_t size) {
    SecureZeroMemory(data, size);
}

struct TAlgCloser {
    void operator()(void* alg) const { BCryptCloseAlgorithmProvider(alg, 0); }
};

// One RSA provider for the whole program: CNG wants it open while any of its keys lives.
std::shared_ptr<void> RsaProvider() {
    static const std::shared_ptr<void> provider = [] {
        BCRYPT_ALG_HANDLE alg = nullptr;
        if (!Ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_RSA_ALGORITHM, nullptr, 0)))
            throw TKeyFileError("Windows offers no RSA (CNG) to sign with");
        return std::shared_ptr<void>(alg, TAlgCloser{});
    }();
    return provider;
}

class TKeyHandle {
  public:
    TKeyHandle() = default;
    TKeyHandle(const TKeyHandle&) = delete;
    TKeyHandle& operator=(const TKeyHandle&) = delete;
    ~TKeyHandle() {
        if (FKey)
            BCryptDestroyKey(FKey);
    }
    BCRYPT_KEY_HANDLE Get() const { return FKey; }
    BCRYPT_KEY_HANDLE* Put() { return &FKey; }

  private:
    BCRYPT_KEY_HANDLE FKey = nullptr;
};

// A byte buffer that holds private numbers and is wiped when it goes.
class TSecretBytes {
  public:
    explicit TSecretBytes(std::size_t size) : FData(size, 0) {}
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    ~TSecretBytes() { Wipe(FData.data(), FData.size()); }
    std::uint8_t* Data() { return FData.data(); }
    std::size_t Size() const { return FData.size(); }
    void Resize(std::size_t size) { FData.resize(size); }

  private:
    std::vector<std::uint8_t> FData;
};

// BCRYPT_RSAFULLPRIVATE_BLOB: the header, then e, n, p, q, dp, dq, qinv, d, each
// big-endian at the size the header gives (dp and qinv as long as p, dq as q, d as n).
void AppendPadded(std::uint8_t*& out, const TBytes& value, std::size_t size) {
    std::memset(out, 0, size - value.size());
    std::memcpy(out + (size - value.size()), value.data(), value.size());
    out += size;
}

TBytes TakeNumber(const std::uint8_t*& in, std::size_t size) {
    const std::uint8_t* start = in;
    in += size;
    while (start < in && *start == 0)
        ++start;
    return TBytes(start, in);
}

class TCngAuthKey final : public IAuthKey {
  public:
    TCngAuthKey(std::shared_ptr<void> provider, std::string publicKeyLine)
        : FProvider(std::move(provider)), FPublicKeyLine(std::move(publicKeyLine)) {}

    TKeyHandle& Key() { return FKey; }

    std::array<std::uint8_t, kAuthSignatureSize>
    Sign(std::span<const std::uint8_t, kAuthTokenSize> token) const override {
        // PKCS#1 v1.5 with the SHA-1 identifier, over the token as the digest: the
        // block adb's own RSA_sign(NID_sha1, ...) makes.
        BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA1_ALGORITHM};
        std::array<std::uint8_t, kAuthSignatureSize> signature{};
        std::uint8_t digest[kAuthTokenSize];
        std::memcpy(digest, token.data(), kAuthTokenSize);
        ULONG written = 0;
        // Handshakes with several devices may sign at once; one key handle is not
        // promised to be safe for that, and a signature takes a millisecond.
        const std::lock_guard lock(FSigning);
        const NTSTATUS status =
            BCryptSignHash(FKey.Get(), &padding, digest, kAuthTokenSize, signature.data(),
                           static_cast<ULONG>(signature.size()), &written, BCRYPT_PAD_PKCS1);
        if (!Ok(status) || written != signature.size())
            throw TAdbError("Windows could not sign with the adb key");
        return signature;
    }

    std::string PublicKeyLine() const override { return FPublicKeyLine; }

  private:
    std::shared_ptr<void> FProvider;
    TKeyHandle FKey;
    std::string FPublicKeyLine;
    mutable std::mutex FSigning;
};

// The key signs, and what it signs checks out with its public half: a file whose
// numbers do not belong together is caught here rather than by a phone's silence.
void SelfCheck(const IAuthKey& authKey, const TRsaPrivateKey& key) {
    std::array<std::uint8_t, kAuthTokenSize> token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    std::array<std::uint8_t, kAuthSignatureSize> signature{};
    try {
        signature = authKey.Sign(token);
    } catch (const TAdbError&) {
        throw TKeyFileError("the adb key cannot sign");
    }
    if (!VerifyTokenSignature(key.n, key.e, token, signature))
        throw TKeyFileError("the adb key's numbers do not belong together");
}

enum class TReadResult { Ok, Missing };

TReadResult ReadSmallFile(const std::wstring& path, std::string& out) {
    const win::TFileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return TReadResult::Missing;
        throw TKeyFileError("the adb key file cannot be opened (error " + std::to_string(error) +
                            ")");
    }
    // A key file is under 2 KB; anything far larger is not one.
    constexpr DWORD kLimit = 64 * 1024;
    out.assign(kLimit + 1, '\0');
    DWORD total = 0;
    bool failed = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), out.data() + total, kLimit + 1 - total, &got, nullptr)) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
        if (total > kLimit)
            break;
    }
    if (failed || total > kLimit) {
        Wipe(out.data(), out.size());
        out.clear();
        throw TKeyFileError(failed ? "the adb key file cannot be read"
                                   : "the adb key file is too large");
    }
    out.resize(total);
    return TReadResult::Ok;
}

// Writes `data` to a new file beside `path` and moves it into place, so a reader
// never sees half a key. Returns false when `path` exists and `replace` is false.
bool WriteFileAtomically(const std::wstring& path, std::string_view data, bool replace) {
    const std::wstring temp = path + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    win::TFileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw TKeyFileError("cannot write in the adb key folder (error " +
                            std::to_string(GetLastError()) + ")");
    DWORD written = 0;
    const bool wrote =
        WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size() && FlushFileBuffers(file.Get());
    file.Reset(); // closed before it is moved into place
    if (!wrote) {
        DeleteFileW(temp.c_str());
        throw TKeyFileError("cannot write the adb key file");
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temp.c_str(), path.c_str(), flags)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            return false;
        throw TKeyFileError("cannot put the adb key file in place (error " + std::to_string(error) +
                            ")");
    }
    return true;
}

} // namespace

std::string AdbKeyFolder() {
    // Google's adb takes the profile folder from the shell (not from an environment
    // variable), so the same call finds the same adbkey.
    std::string profile;
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        profile = win::Narrow(path);
    CoTaskMemFree(path);
    if (profile.empty())
        profile = EnvVar(L"USERPROFILE");
    if (profile.empty())
        throw TKeyFileError("the user's profile folder is not known");
    return profile + "\\.android";
}

std::string AdbUserAtHost() {
    std::string user = EnvVar(L"USERNAME");
    std::string host = EnvVar(L"COMPUTERNAME");
    return (user.empty() ? "unknown" : user) + "@" + (host.empty() ? "unknown" : host);
}

TAuthKeyPtr MakeCngAuthKey(const TRsaPrivateKey& key, std::string_view userAtHost) {
    const std::size_t nSize = key.n.size();
    const std::size_t pSize = key.p.size(), qSize = key.q.size();
    if (key.dp.size() > pSize || key.qinv.size() > pSize || key.dq.size() > qSize ||
        key.d.size() > nSize)
        throw TKeyFileError("the adb key's numbers do not fit its size");
    const std::size_t size =
        sizeof(BCRYPT_RSAKEY_BLOB) + key.e.size() + 2 * nSize + 3 * pSize + 2 * qSize;
    TSecretBytes blob(size);
    auto* header = reinterpret_cast<BCRYPT_RSAKEY_BLOB*>(blob.Data());
    header->Magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
    header->BitLength = static_cast<ULONG>(nSize * 8);
    header->cbPublicExp = static_cast<ULONG>(key.e.size());
    header->cbModulus = static_cast<ULONG>(nSize);
    header->cbPrime1 = static_cast<ULONG>(pSize);
    header->cbPrime2 = static_cast<ULONG>(qSize);
    std::uint8_t* out = blob.Data() + sizeof(BCRYPT_RSAKEY_BLOB);
    AppendPadded(out, key.e, key.e.size());
    AppendPadded(out, key.n, nSize);
    AppendPadded(out, key.p, pSize);
    AppendPadded(out, key.q, qSize);
    AppendPadded(out, key.dp, pSize);
    AppendPadded(out, key.dq, qSize);
    AppendPadded(out, key.qinv, pSize);
    AppendPadded(out, key.d, nSize);

    auto provider = RsaProvider();
    auto authKey = std::make_shared<TCngAuthKey>(provider, AdbPublicKeyLine(key, userAtHost));
    NTSTATUS status =
        BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB,
                            authKey->Key().Put(), blob.Data(), static_cast<ULONG>(blob.Size()), 0);
    if (!Ok(status)) {
        // Some CNG versions take only the short private form (e, n, p, q); CNG
        // derives the rest itself.
        header->Magic = BCRYPT_RSAPRIVATE_MAGIC;
        const std::size_t shortSize =
            sizeof(BCRYPT_RSAKEY_BLOB) + key.e.size() + nSize + pSize + qSize;
        status = BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_RSAPRIVATE_BLOB,
                                     authKey->Key().Put(), blob.Data(),
                                     static_cast<ULONG>(shortSize), 0);
    }
    if (!Ok(status))
        throw TKeyFileError("Windows does not accept the adb key");
    SelfCheck(*authKey, key);
    return authKey;
}

TRsaPrivateKey GenerateRsaKey() {
    auto provider = RsaProvider();
    TKeyHandle handle;
    if (!Ok(BCryptGenerateKeyPair(provider.get(), handle.Put(), 2048, 0)) ||
        !Ok(BCryptFinalizeKeyPair(handle.Get(), 0)))
        throw TKeyFileError("Windows could not make a new RSA key");
    ULONG size = 0;
    if (!Ok(BCryptExportKey(handle.Get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size,
                            0)))
        throw TKeyFileError("Windows could not export the new RSA key");
    TSecretBytes blob(size);
    if (!Ok(BCryptExportKey(handle.Get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.Data(), size,
                            &size, 0)))
        throw TKeyFileError("Windows could not export the new RSA key");
    const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.Data());
    const std::size_t e = header->cbPublicExp, n = header->cbModulus, p = header->cbPrime1,
                      q = header->cbPrime2;
    if (header->Magic != BCRYPT_RSAFULLPRIVATE_MAGIC ||
        sizeof(BCRYPT_RSAKEY_BLOB) + e + 2 * n + 3 * p + 2 * q > size)
        throw TKeyFileError("Windows exported the new RSA key in an unknown form");
    const std::uint8_t* in = blob.Data() + sizeof(BCRYPT_RSAKEY_BLOB);
    TRsaPrivateKey key;
    key.e = TakeNumber(in, e);
    key.n = TakeNumber(in, n);
    key.p = TakeNumber(in, p);
    key.q = TakeNumber(in, q);
    key.dp = TakeNumber(in, p);
    key.dq = TakeNumber(in, q);
    key.qinv = TakeNumber(in, p);
    key.d = TakeNumber(in, n);
    if (key.n.size() != kRsaBytes)
        throw TKeyFileError("Windows made a key of the wrong size");
    return key;
}

TRsaPrivateKey LoadAdbKeyNumbers(const std::string& folder) {
    std::string pem;
    if (ReadSmallFile(win::Wide(folder + "\\adbkey"), pem) != TReadResult::Ok)
        throw TKeyFileError("there is no adb key file");
    try {
        TRsaPrivateKey key = ParsePrivateKeyPem(pem);
        Wipe(pem.data(), pem.size());
        return key;
    } catch (const EKeyFormat& e) {
        Wipe(pem.data(), pem.size());
        throw TKeyFileError(std::string("the adb key file cannot be used: ") + e.what());
    }
}

TAuthKeyPtr LoadOrCreateAdbKey(const std::string& folder, std::string_view userAtHost) {
    const std::wstring keyPath = win::Wide(folder + "\\adbkey");
    const std::wstring pubPath = win::Wide(folder + "\\adbkey.pub");
    // Two rounds at most: a second only when another program wrote adbkey between
    // our look and our write.
    for (int round = 0; round < 2; ++round) {
        std::string pem;
        if (ReadSmallFile(keyPath, pem) == TReadResult::Ok) {
            TRsaPrivateKey key;
            try {
                key = ParsePrivateKeyPem(pem);
            } catch (const EKeyFormat& e) {
                Wipe(pem.data(), pem.size());
                throw TKeyFileError(std::string("the adb key file cannot be used: ") + e.what());
            }
            Wipe(pem.data(), pem.size());
            TAuthKeyPtr authKey = MakeCngAuthKey(key, userAtHost);
            // adb itself writes a missing adbkey.pub back; a folder we cannot write to
            // must not stop a good key from being used.
            try {
                std::string existingPub;
                if (ReadSmallFile(pubPath, existingPub) == TReadResult::Missing)
                    WriteFileAtomically(pubPath, authKey->PublicKeyLine(), false);
            } catch (const TKeyFileError&) {
            }
            return authKey;
        }

        const TRsaPrivateKey key = GenerateRsaKey();
        TAuthKeyPtr authKey = MakeCngAuthKey(key, userAtHost);
        std::string newPem = EncodePrivateKeyPem(key);
        if (!CreateDirectoryW(win::Wide(folder).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            Wipe(newPem.data(), newPem.size());
            throw TKeyFileError("cannot make the adb key folder (error " +
                                std::to_string(GetLastError()) + ")");
        }
        bool placed = false;
        try {
            placed = WriteFileAtomically(keyPath, newPem, false);
        } catch (...) {
            Wipe(newPem.data(), newPem.size());
            throw;
        }
        Wipe(newPem.data(), newPem.size());
        if (placed) {
            // The public line belongs to the key just written, so an older one goes.
            WriteFileAtomically(pubPath, authKey->PublicKeyLine(), true);
            return authKey;
        }
    }
    throw TKeyFileError("the adb key file keeps changing");
}

} // namespace adb
