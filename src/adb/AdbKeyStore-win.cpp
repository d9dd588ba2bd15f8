// Where the adb key lives on Windows, and its files read and written as adb does.
#include "adb/AdbKeyStore.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace adb {

namespace {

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
            TAuthKeyPtr authKey = MakeAuthKey(key, userAtHost);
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
        TAuthKeyPtr authKey = MakeAuthKey(key, userAtHost);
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
