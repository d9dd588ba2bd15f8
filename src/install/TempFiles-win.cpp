/*
 * Keeps a set of temporary files and deletes them when the set is destroyed. CopyPlain copies into
 * the user's temporary folder under a fresh GUID name. Write makes the set's own folder on its
 * first call and writes each file there. Both record the path before touching the disk, so the
 * destructor also deletes a file whose copy or write did not complete.
 */
#include "install/TempFiles.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "install/Install.h"

#include <windows.h>

#include <objbase.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace install {
namespace {

std::string TempFolder() {
    // Ask for the length first: a temporary folder may be longer than MAX_PATH.
    const DWORD needed = GetTempPathW(0, nullptr);
    std::wstring buffer(needed + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success n is the length without the terminating NUL; zero, or a size not below the
    // buffer's, leaves the string empty.
    buffer.resize(n < buffer.size() ? n : 0);
    return win::Narrow(buffer);
}

std::string NewGuidString() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        throw std::runtime_error("CoCreateGuid failed");
    std::array<uint8_t, 16> bytes{};
    static_assert(sizeof(guid) == 16);
    std::memcpy(bytes.data(), &guid, sizeof(guid));
    return FormatGuid(bytes);
}

} // namespace

TTempFiles::TTempFiles() = default;

TTempFiles::~TTempFiles() {
    // Files go before the folder, because RemoveDirectoryW removes only an empty directory.
    for (const std::string& path : FFiles)
        DeleteFileW(win::Wide(path).c_str());
    if (!FFolder.empty())
        RemoveDirectoryW(win::Wide(FFolder).c_str());
}

std::string TTempFiles::CopyPlain(const std::string& file) {
    FFiles.push_back(MakeTempApkPath(TempFolder(), NewGuidString()));
    CopyFileW(win::Wide(file).c_str(), win::Wide(FFiles.back()).c_str(), TRUE);
    return FFiles.back();
}

std::string TTempFiles::Write(const std::string& name, base::IStreamReader& content) {
    if (FFolder.empty()) {
        // The temporary path ends in a backslash, so the GUID names a folder inside it.
        const std::string folder = TempFolder() + NewGuidString();
        if (!CreateDirectoryW(win::Wide(folder).c_str(), nullptr))
            throw std::runtime_error("无法在临时文件夹中建立文件夹：" +
                                     win::SystemMessage(GetLastError()));
        FFolder = folder;
    }
    CheckTempFileName(name);
    const std::string path = FFolder + "\\" + name;
    win::TFileHandle file(CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file)
        throw std::runtime_error("无法写入临时文件：" + win::SystemMessage(GetLastError()));
    FFiles.push_back(path);
    WriteWhole(content, 256 * 1024, [&](std::span<const std::uint8_t> bytes) {
        DWORD done = 0;
        if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                       nullptr) ||
            done != bytes.size())
            throw std::runtime_error("无法写入临时文件：" + win::SystemMessage(GetLastError()));
    });
    return path;
}

std::unique_ptr<ITempFiles> MakeTempFiles() {
    return std::make_unique<TTempFiles>();
}

} // namespace install
