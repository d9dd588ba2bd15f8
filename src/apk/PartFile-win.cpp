#include "apk/PartFile.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>

namespace apk {
namespace {

std::string Reason(DWORD code) {
    return win::SystemMessage(code);
}

} // namespace

void ExtractPartToFile(IPartReader& part, const std::string& utf8Path) {
    const std::wstring wide = win::Wide(utf8Path);
    const wchar_t* path = wide.c_str();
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
