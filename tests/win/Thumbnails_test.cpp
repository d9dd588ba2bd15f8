// Explorer's thumbnail handler as Explorer uses it: registered per user, found
// through the package types' ShellEx keys, created through COM, handed a stream
// over the file, asked for 32, 96 and 256 pixels. Its pictures are the window's,
// hostile files get an error, and the removal takes only what was ours.
#include "TestFiles.h"
#include "apk/Badging.h"
#include "apk/PackageIcon.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "image/IconFit.h"
#include "shell/Association.h"
#include "shell/RegistryUtils.h"
#include "thumbs/ThumbnailClsid.h"
#include "thumbs/ThumbnailProvider.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using testfiles::WinPath;

const std::string kFixtures = std::string(POMELUX_FIXTURES) + "/apk/";
const std::string kDll = WinPath(POMELUX_THUMBNAIL_DLL);
const std::string kClsid(thumbs::kThumbnailClsid);
const std::string kClasses = "Software\\Classes\\";
const std::string kHandler = "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// A COM pointer, released at the end of its scope.
template <typename T> struct TCom {
    T* p = nullptr;
    ~TCom() {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
};

std::optional<std::string> ReadString(HKEY root, const std::string& key, const std::string& name) {
    wchar_t buffer[1024];
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(root, win::Wide(key).c_str(), win::Wide(name).c_str(), RRF_RT_REG_SZ, nullptr,
                     buffer, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return win::Narrow(buffer);
}

bool KeyExists(const std::string& path) {
    win::TRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, KEY_READ, key.Put()) ==
           ERROR_SUCCESS;
}

void WriteString(const std::string& path, const std::string& name, const std::string& data) {
    win::TRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::Wide(path).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring wide = win::Wide(data);
    ASSERT_EQ(RegSetValueExW(key.Get(), win::Wide(name).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void CleanRegistry() {
    RegDeleteTreeW(HKEY_CURRENT_USER, win::Wide(kClasses + "CLSID\\" + kClsid).c_str());
    for (const std::string& ext : shell::PackageExtensions())
        RegDeleteTreeW(HKEY_CURRENT_USER, win::Wide(kClasses + ext).c_str());
}

shell::TRegistryFailure Register() {
    return shell::TRegistryUtils::RegisterThumbnailHandler(
        shell::PackageExtensions(), kClsid, kDll, std::string(thumbs::kThumbnailDescription));
}

// An export of the server; through void*, as its type is known to the caller only.
void* Export(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// What the shell does for a file of type `ext`: the handler's class from the type's
// ShellEx key, its in-process server from the class key, an instance from the
// server's class factory, the file's stream handed over. Windows' COM reads the
// user's classes before the machine's; Wine 8's reads the machine's only, so the
// per-user keys are followed here as Windows follows them.
HRESULT CreateFor(const std::string& ext, IStream* stream, TCom<IThumbnailProvider>& provider) {
    const std::optional<std::string> clsidText =
        ReadString(HKEY_CURRENT_USER, kClasses + ext + kHandler, "");
    if (!clsidText)
        return REGDB_E_KEYMISSING;
    CLSID clsid;
    HRESULT hr = CLSIDFromString(win::Wide(*clsidText).c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    const std::string server = kClasses + "CLSID\\" + *clsidText + "\\InprocServer32";
    const std::optional<std::string> dll = ReadString(HKEY_CURRENT_USER, server, "");
    if (!dll || ReadString(HKEY_CURRENT_USER, server, "ThreadingModel") != "Apartment")
        return REGDB_E_CLASSNOTREG;
    // Loaded once and kept, as COM keeps a server until it may unload.
    const HMODULE module = LoadLibraryW(win::Wide(*dll).c_str());
    if (module == nullptr)
        return CO_E_DLLNOTFOUND;
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        reinterpret_cast<TGetClassObject>(Export(module, "DllGetClassObject"));
    if (getClassObject == nullptr)
        return CO_E_ERRORINDLL;
    TCom<IClassFactory> factory;
    hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory.p));
    if (FAILED(hr))
        return hr;
    TCom<IInitializeWithStream> init;
    hr = factory->CreateInstance(nullptr, __uuidof(IInitializeWithStream),
                                 reinterpret_cast<void**>(&init.p));
    if (FAILED(hr))
        return hr;
    hr = init->Initialize(stream, STGM_READ);
    if (FAILED(hr))
        return hr;
    return init->QueryInterface(__uuidof(IThumbnailProvider),
                                reinterpret_cast<void**>(&provider.p));
}

// Whether the server says it may be unloaded (no object, no lock left).
HRESULT ServerCanUnload() {
    const HMODULE module = GetModuleHandleW(win::Wide(kDll).c_str());
    if (module == nullptr)
        return E_FAIL;
    using TCanUnload = HRESULT(STDAPICALLTYPE*)();
    const auto canUnload = reinterpret_cast<TCanUnload>(Export(module, "DllCanUnloadNow"));
    return canUnload ? canUnload() : E_FAIL;
}

HRESULT OpenStream(const std::string& file, TCom<IStream>& stream) {
    return SHCreateStreamOnFileEx(win::Wide(WinPath(kFixtures + file)).c_str(),
                                  STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                  nullptr, &stream.p);
}

std::string ExtensionOf(const std::string& file) {
    return file.substr(file.rfind('.'));
}

// The thumbnail's pixels as premultiplied BGRA rows from the top, with its size.
// GDI hands them over in the order asked for, whichever way the section runs.
struct TPixels {
    LONG width = 0, height = 0;
    std::vector<uint8_t> bgra;
};
TPixels PixelsOf(HBITMAP bitmap) {
    TPixels out;
    DIBSECTION dib{};
    if (GetObjectW(bitmap, sizeof dib, &dib) != sizeof dib) {
        ADD_FAILURE() << "not a DIB section";
        return out;
    }
    EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
    out.width = dib.dsBm.bmWidth;
    out.height = dib.dsBm.bmHeight;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = out.width;
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(out.height), out.bgra.data(), &info,
                        DIB_RGB_COLORS),
              out.height);
    ReleaseDC(nullptr, dc);
    return out;
}

// The window's icon for a box of `side` pixels, from Debian's aapt's badging of
// the package, filling the box, premultiplied as a thumbnail holds it.
TPixels WindowIcon(const std::string& package, uint32_t side) {
    const apk::TBadging badging = apk::ParseBadging(
        base::SplitString(testfiles::ReadWhole(kFixtures + package + ".badging.txt"), "\n"));
    const std::string appIcon = badging.icons.empty() ? "" : badging.icons.back().member;
    const uint32_t density = apk::IconDensityForBox(side);
    apk::TPackageIcon icon = apk::LoadPackageIcon(
        WinPath(kFixtures + package + ".apk"),
        apk::ChooseIconMember(badging.iconsByDensity, appIcon, density), side, density);
    TPixels out;
    if (!icon.image)
        return out;
    // The tile is filled: a bitmap smaller than it is scaled up as a launcher would.
    icon.image = image::ScaleUpToBox(std::move(*icon.image), side);
    out.width = static_cast<LONG>(icon.image->width);
    out.height = static_cast<LONG>(icon.image->height);
    const auto& rgba = icon.image->rgba;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (const int c : {2, 1, 0})
            out.bgra.push_back(static_cast<uint8_t>((rgba[i + c] * a + 127) / 255));
        out.bgra.push_back(static_cast<uint8_t>(a));
    }
    return out;
}

class ThumbnailsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        CleanRegistry();
        ASSERT_EQ(Register(), std::nullopt);
    }
    void TearDown() override {
        CleanRegistry();
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
};

TEST_F(ThumbnailsTest, TheClassIsTheOneTheProgramRegisters) {
    wchar_t text[64];
    ASSERT_GT(StringFromGUID2(thumbs::kThumbnailClassId, text, static_cast<int>(std::size(text))),
              0);
    EXPECT_EQ(win::Narrow(text), kClsid);
}

TEST_F(ThumbnailsTest, PicturesAreTheWindowsIconsAtEachSize) {
    struct TCase {
        const char* file;
        const char* window; // the package whose icon the window shows for it
    } cases[] = {{"icon_adaptive_vector.apk", "icon_adaptive_vector"},
                 {"icon_webp.apk", "icon_webp"},
                 {"icon_vector.apk", "icon_vector"},
                 {"zh_label.apk", "zh_label"},
                 {"icon_cycle.apk", "icon_cycle"}, // a reference cycle: the window's bitmap
                 {"thumbs/split.xapk", "zh_label"},
                 {"thumbs/split.apkm", "zh_label"}};
    for (const TCase& c : cases)
        for (const UINT side : {32u, 96u, 256u}) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(side));
            TCom<IStream> stream;
            ASSERT_EQ(OpenStream(c.file, stream), S_OK);
            TCom<IThumbnailProvider> provider;
            ASSERT_EQ(CreateFor(ExtensionOf(c.file), stream.p, provider), S_OK);
            HBITMAP bitmap = nullptr;
            WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
            ASSERT_EQ(provider->GetThumbnail(side, &bitmap, &alpha), S_OK);
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(alpha, WTSAT_ARGB);
            const TPixels shown = PixelsOf(bitmap);
            DeleteObject(bitmap);
            const TPixels window = WindowIcon(c.window, side);
            ASSERT_FALSE(window.bgra.empty());
            EXPECT_EQ(std::max(shown.width, shown.height), static_cast<LONG>(side));
            EXPECT_EQ(shown.width, window.width);
            EXPECT_EQ(shown.height, window.height);
            EXPECT_EQ(shown.bgra, window.bgra);
            EXPECT_EQ(ServerCanUnload(), S_FALSE); // the provider is still held
        }
    EXPECT_EQ(ServerCanUnload(), S_OK);
}

// zh_label's best icon is a 96-pixel bitmap; Explorer's 256-pixel tile gets it at 256.
TEST_F(ThumbnailsTest, ASmallBitmapFillsALargeTile) {
    TCom<IStream> stream;
    ASSERT_EQ(OpenStream("zh_label.apk", stream), S_OK);
    TCom<IThumbnailProvider> provider;
    ASSERT_EQ(CreateFor(".apk", stream.p, provider), S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(256, &bitmap, &alpha), S_OK);
    const TPixels shown = PixelsOf(bitmap);
    DeleteObject(bitmap);
    EXPECT_EQ(shown.width, 256);
    EXPECT_EQ(shown.height, 256);
}

// The same file through a stream in memory: nothing but the stream is read.
TEST_F(ThumbnailsTest, AnyStreamWillDo) {
    const auto bytes = testfiles::ReadWhole<std::vector<uint8_t>>(kFixtures + "zh_label.apk");
    TCom<IStream> stream;
    stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream.p, nullptr);
    TCom<IThumbnailProvider> provider;
    ASSERT_EQ(CreateFor(".apk", stream.p, provider), S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(96, &bitmap, &alpha), S_OK);
    EXPECT_EQ(PixelsOf(bitmap).bgra, WindowIcon("zh_label", 96).bgra);
    DeleteObject(bitmap);

    TCom<IInitializeWithStream> again;
    ASSERT_EQ(provider->QueryInterface(__uuidof(IInitializeWithStream),
                                       reinterpret_cast<void**>(&again.p)),
              S_OK);
    EXPECT_TRUE(FAILED(again->Initialize(stream.p, STGM_READ)));
}

TEST_F(ThumbnailsTest, HostileAndIconlessFilesGetAnError) {
    const char* const files[] = {"thumbs/badcrc.apk",   "thumbs/cut.apk",       "thumbs/wide.apk",
                                 "thumbs/huge.apk",     "thumbs/bomb.apk",      "icon_none.apk",
                                 "bad/not_a_zip.apk",   "bad/cut_manifest.apk", "bad/cut_table.apk",
                                 "../splits/split.xapk" /* a base without an icon */};
    for (const char* file : files)
        for (const UINT side : {32u, 256u}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(side));
            TCom<IStream> stream;
            ASSERT_EQ(OpenStream(file, stream), S_OK);
            TCom<IThumbnailProvider> provider;
            ASSERT_EQ(CreateFor(ExtensionOf(file), stream.p, provider), S_OK);
            HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
            WTS_ALPHATYPE alpha = WTSAT_ARGB;
            const auto start = std::chrono::steady_clock::now();
            const HRESULT hr = provider->GetThumbnail(side, &bitmap, &alpha);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            std::printf("%-24s %3u px: 0x%08lx in %lld ms\n", file, side,
                        static_cast<unsigned long>(hr), static_cast<long long>(ms));
            EXPECT_TRUE(FAILED(hr));
            EXPECT_NE(hr, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            EXPECT_EQ(bitmap, nullptr);
        }
}

TEST_F(ThumbnailsTest, RegistrationAndRemovalTouchOnlyOurs) {
    const std::string classKey = kClasses + "CLSID\\" + kClsid;
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, classKey + "\\InprocServer32", ""), kDll);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, classKey + "\\InprocServer32", "ThreadingModel"),
              "Apartment");
    for (const std::string& ext : shell::PackageExtensions())
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClasses + ext + kHandler, ""), kClsid) << ext;
    // Explorer's process isolation stays as it is.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, win::Wide(classKey).c_str(),
                           L"DisableProcessIsolation", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);

    // Other programs' entries, beside ours and in our place.
    const std::string preview = "\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    WriteString(kClasses + ".apk" + preview, "", other);
    WriteString(kClasses + ".xapk" + kHandler, "", other);
    ASSERT_EQ(shell::TRegistryUtils::RegisterFileType(".apk", "C:\\p.exe", "velmora.apk",
                                                      "C:\\p.exe,0", "d"),
              std::nullopt);

    ASSERT_EQ(shell::TRegistryUtils::UnregisterThumbnailHandler(shell::PackageExtensions(), kClsid),
              std::nullopt);
    ASSERT_EQ(shell::TRegistryUtils::UnregisterFileType(".apk", "velmora.apk"), std::nullopt);
    EXPECT_FALSE(KeyExists(classKey));
    EXPECT_FALSE(KeyExists(kClasses + ".apk" + kHandler));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClasses + ".apk" + preview, ""), other);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClasses + ".xapk" + kHandler, ""), other);
    EXPECT_FALSE(KeyExists(kClasses + ".apks"));
    EXPECT_FALSE(KeyExists(kClasses + ".apkm"));

    // Explorer finds no handler of ours any more.
    TCom<IStream> stream;
    ASSERT_EQ(OpenStream("zh_label.apk", stream), S_OK);
    TCom<IThumbnailProvider> provider;
    EXPECT_EQ(CreateFor(".apk", stream.p, provider), REGDB_E_KEYMISSING);
    // A second removal finds nothing and still succeeds.
    EXPECT_EQ(shell::TRegistryUtils::UnregisterThumbnailHandler(shell::PackageExtensions(), kClsid),
              std::nullopt);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClasses + ".xapk" + kHandler, ""), other);
}

} // namespace
