#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>

#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "config/FileStore.h"

namespace config {
namespace {

using win::TFileHandle;
using win::Wide;

class TWinFileStore final : public IFileStore {
  public:
    std::optional<std::string> ReadAll(const std::string& path) override {
        TFileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return std::nullopt;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.Get(), &size))
            return std::nullopt;
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.Get(), buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr))
                return std::nullopt;
            if (got == 0)
                break;
            bytes.append(buffer, got);
        }
        return bytes;
    }

    std::optional<TFileStamp> Stamp(const std::string& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return TFileStamp{};
            return std::nullopt;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return TFileStamp{};
        const std::uint64_t size =
            static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        const std::int64_t written = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
            data.ftLastWriteTime.dwLowDateTime);
        return TFileStamp{true, size, written, 0};
    }

    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        const std::wstring target = Wide(path);
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        // Renaming a new file over a read-only one would succeed, which would
        // defeat the attribute the user set; refuse it as a direct write would.
        if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
            throw TConfigWriteError(path);

        static std::atomic<unsigned> counter{0};
        std::wstring temp;
        HANDLE raw = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
            temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(counter++);
            raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (raw == INVALID_HANDLE_VALUE)
            throw TConfigWriteError(path);
        TFileHandle file(raw);

        bool ok = true;
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 20);
            DWORD written = 0;
            ok = WriteFile(file.Get(), bytes.data() + done, static_cast<DWORD>(chunk), &written,
                           nullptr) &&
                 written == chunk;
            done += written;
        }
        ok = ok && FlushFileBuffers(file.Get());
        // A write the system still held can fail at the close: that fails the replace.
        ok = CloseHandle(file.Detach()) && ok;
        if (ok) {
            // ReplaceFileW keeps the old file's attributes, security and creation
            // time. It fails where the file is missing or the file system cannot
            // do it; a plain replacing rename is the fallback.
            ok = (exists && ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
                 MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }
        if (!ok) {
            DeleteFileW(temp.c_str());
            throw TConfigWriteError(path);
        }
    }
};

} // namespace

std::shared_ptr<IFileStore> DefaultFileStore() {
    static const auto store = std::make_shared<TWinFileStore>();
    return store;
}

} // namespace config
