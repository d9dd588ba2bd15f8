#include "apk/PartFile.h"

#include "tools/Utf.h"

#include <windows.h>

namespace apk {
namespace {

std::string Reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (len != 0 && text != nullptr)
        message.assign(reinterpret_cast<const char16_t*>(text), len);
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() &&
           (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
        message.pop_back();
    return message.empty() ? "System error " + std::to_string(code) : tools::Utf16ToUtf8(message);
}

} // namespace

void ExtractPartToFile(IPartReader& part, const std::string& utf8Path) {
    const std::u16string wide = tools::Utf8ToUtf16(utf8Path);
    const auto* path = reinterpret_cast<const wchar_t*>(wide.c_str());
    // CREATE_NEW: a temporary name that exists already is never overwritten.
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw TPartFileError("无法创建临时文件 \"" + utf8Path + "\"：" + Reason(GetLastError()));
    try {
        CopyPart(part, [&](const uint8_t* data, size_t size) {
            DWORD written = 0;
            if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) ||
                written != size)
                throw TPartFileError("无法写入临时文件 \"" + utf8Path + "\"：" +
                                     Reason(GetLastError()));
        });
        const HANDLE closing = file;
        file = INVALID_HANDLE_VALUE;
        if (!CloseHandle(closing))
            throw TPartFileError("无法写入临时文件 \"" + utf8Path + "\"：" +
                                 Reason(GetLastError()));
    } catch (...) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(path);
        throw;
    }
}

} // namespace apk
