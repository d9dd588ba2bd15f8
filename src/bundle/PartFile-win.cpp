/*
 * Writes a part to a new file on Windows. The UTF-8 path is widened and the file created with
 * CREATE_NEW and no sharing. Each chunk from CopyPart goes out in one WriteFile call. On any
 * exception the handle is closed and the file deleted before rethrowing.
 */
#include "bundle/PartFile.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>

namespace bundle {
namespace {

// The message uses the system's text for the error code, or "System error" and the number when
// that text is empty; Fail always throws.
[[noreturn]] void Fail(const char* what, const std::string& path, DWORD code) {
    std::string reason = win::SystemMessage(code);
    if (reason.empty())
        reason = "System error " + std::to_string(code);
    throw TPartFileError(std::string(what) + " \"" + path + "\"：" + reason);
}

} // namespace

void ExtractPartToFile(apk::IPartReader& part, const std::string& utf8Path) {
    const std::wstring path = win::Wide(utf8Path);
    // CREATE_NEW: a temporary name that exists already is never overwritten.
    win::TFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file)
        Fail("无法创建临时文件", utf8Path, GetLastError());
    try {
        apk::CopyPart(part, [&](const uint8_t* data, size_t size) {
            DWORD written = 0;
            // A short write is treated like a failed call.
            if (!WriteFile(file.Get(), data, static_cast<DWORD>(size), &written, nullptr) ||
                written != size)
                Fail("无法写入临时文件", utf8Path, GetLastError());
        });
        // Detach hands the handle over so CloseHandle's result can be checked without the wrapper
        // closing it a second time.
        if (!CloseHandle(file.Detach()))
            Fail("无法写入临时文件", utf8Path, GetLastError());
    } catch (...) {
        // The handle is closed first so the still-open file does not stand in the way of its own
        // deletion.
        file.Reset();
        DeleteFileW(path.c_str());
        throw;
    }
}

} // namespace bundle
