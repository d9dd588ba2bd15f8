#include "apk/FileSource.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>

namespace apk {
namespace {

// The system's text for an error code, as the file-open failure shows it.
std::string ErrorText(DWORD code) {
    std::string message = win::SystemMessage(code);
    return message.empty() ? "System error " + std::to_string(code) : message;
}

class TWinFile final : public IRandomAccessFile {
  public:
    TWinFile(win::TFileHandle handle, uint64_t size) : FHandle(std::move(handle)), FSize(size) {}

    uint64_t Size() const override { return FSize; }

    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            // One ReadFile takes at most a DWORD; an OVERLAPPED carries the position, so
            // reads need no shared file pointer.
            const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!ReadFile(FHandle.Get(), out, want, &got, &at)) {
                const DWORD err = GetLastError();
                if (err == ERROR_HANDLE_EOF)
                    throw base::TDataError("Premature end of file reached");
                throw base::TDataError("Read error: " + ErrorText(err));
            }
            if (got == 0)
                throw base::TDataError("Premature end of file reached");
            out += got;
            offset += got;
            count -= got;
        }
    }

  private:
    win::TFileHandle FHandle;
    uint64_t FSize;
};

} // namespace

std::unique_ptr<IRandomAccessFile> OpenFileForReading(const std::string& utf8Path) {
    // Others may read the package while we do, but nobody may change it under us.
    win::TFileHandle handle(CreateFileW(win::Wide(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        throw TFileOpenError(utf8Path, ErrorText(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.Get(), &size))
        throw TFileOpenError(utf8Path, ErrorText(GetLastError()));
    return std::make_unique<TWinFile>(std::move(handle), static_cast<uint64_t>(size.QuadPart));
}

} // namespace apk
