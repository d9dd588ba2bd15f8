#include "apk/FileSource.h"

#include "tools/Utf.h"

#include <windows.h>

namespace apk {
namespace {

// The system's text for an error code, as the file-open failure shows it.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (len != 0 && text != nullptr)
        message.assign(reinterpret_cast<const char16_t*>(text), len);
    if (text != nullptr)
        LocalFree(text);
    // FormatMessage ends its text with CR LF; the failure message goes on one line.
    while (!message.empty() &&
           (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
        message.pop_back();
    if (message.empty())
        return "System error " + std::to_string(code);
    return tools::Utf16ToUtf8(message);
}

class TWinFile final : public IRandomAccessFile {
  public:
    explicit TWinFile(HANDLE handle) : FHandle(handle) {}
    ~TWinFile() override { CloseHandle(FHandle); }
    TWinFile(const TWinFile&) = delete;
    TWinFile& operator=(const TWinFile&) = delete;

    void SetSize(uint64_t size) { FSize = size; }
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
            if (!ReadFile(FHandle, out, want, &got, &at)) {
                const DWORD err = GetLastError();
                if (err == ERROR_HANDLE_EOF)
                    throw TApkError("Premature end of file reached");
                throw TApkError("Read error: " + SystemMessage(err));
            }
            if (got == 0)
                throw TApkError("Premature end of file reached");
            out += got;
            offset += got;
            count -= got;
        }
    }

  private:
    HANDLE FHandle;
    uint64_t FSize = 0;
};

} // namespace

std::unique_ptr<IRandomAccessFile> OpenFileForReading(const std::string& utf8Path) {
    const std::u16string wide = tools::Utf8ToUtf16(utf8Path);
    // Others may read the package while we do, but nobody may change it under us.
    HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw TFileOpenError(utf8Path, SystemMessage(GetLastError()));
    auto file = std::make_unique<TWinFile>(handle); // owns the handle from here on
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        throw TFileOpenError(utf8Path, SystemMessage(GetLastError()));
    file->SetSize(static_cast<uint64_t>(size.QuadPart));
    return file;
}

} // namespace apk
