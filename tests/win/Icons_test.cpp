// The icon box of the real window, through the aapt.exe double: each fixture's icon at
// 96 and 144 dpi against the pixels the reference tools made of it, a package without
// an icon, damaged and oversized icons (the package still readable), and the memory an
// 8192 x 8192 icon costs.
#include "WinTest.h"
#include "image/PngDecoder.h"

#include <psapi.h>

#include <cstdio>

using wintest::Fixture;
using wintest::TWindowTest;

namespace {

constexpr const char* kChildVariable = "POMELUX_ICONS_CHILD";

bool InChild() {
    wchar_t value[8];
    return GetEnvironmentVariableW(win::Wide(kChildVariable).c_str(), value,
                                   static_cast<DWORD>(std::size(value))) > 0;
}

// Runs the tests of this program that `filter` names in a fresh process (its own
// screen density, its own memory counters); returns its exit code, its output in
// `output`.
DWORD RunChild(const std::string& filter, std::string& output) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    const std::wstring outPath = std::wstring(temp) + L"pomelux-icons-child.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 1000;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring command =
        L"\"" + win::Wide(win::ExePath()) + L"\" --gtest_filter=" + win::Wide(filter);
    SetEnvironmentVariableW(win::Wide(kChildVariable).c_str(), L"1");
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    SetEnvironmentVariableW(win::Wide(kChildVariable).c_str(), nullptr);
    CloseHandle(out);
    if (!started)
        return 1001;
    DWORD code = 1002;
    if (WaitForSingleObject(pi.hProcess, 180000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1003);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    output = wintest::ReadText(win::Narrow(outPath));
    DeleteFileW(outPath.c_str());
    return code;
}

image::TImage ReadPng(const std::string& relative) {
    const std::string bytes = wintest::ReadText(Fixture(relative));
    return image::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct TShown {
    int r, g, b;
};
TShown Channels(uint32_t argb) {
    return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
            static_cast<int>(argb & 0xFF)};
}

// The reference pixel as the box shows it: drawn over the button face.
TShown OverBackground(const image::TImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    const COLORREF bg = GetSysColor(COLOR_BTNFACE);
    const auto blend = [&](int c, int b) { return (c * p[3] + b * (255 - p[3]) + 127) / 255; };
    return {blend(p[0], GetRValue(bg)), blend(p[1], GetGValue(bg)), blend(p[2], GetBValue(bg))};
}

// A catalogue that knows one permission, so the permission box shows a block for it.
void WriteCatalogue() {
    ASSERT_TRUE(wintest::WriteText(wintest::ConfigPath(),
                                   "[android.permission.INTERNET]\r\nTitle=Internet\r\n"
                                   "Level=0\r\nDescription=network\r\n"));
}

int Difference(const TShown& a, const TShown& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class IconsTest : public TWindowTest {
  protected:
    // Every fixture shows the reference pixels; the box is 72 px at 96 dpi, 108 at 144.
    // The drawn forms fill the box; the WebP bitmap keeps its own size (hdpi 72 px for
    // the 72 box; for 108 nothing above 360 dpi, so xhdpi 96 px).
    void ShowsEachFixture(int dpi) {
        const bool large = dpi == 144;
        const struct {
            const char* package;
            std::string expected;
        } cases[] = {
            {"icon_adaptive_vector",
             large ? "icon_adaptive_vector.108.png" : "icon_adaptive_vector.72.png"},
            {"icon_adaptive_bitmap",
             large ? "icon_adaptive_bitmap.108.png" : "icon_adaptive_bitmap.72.png"},
            {"icon_vector", large ? "icon_vector.108.png" : "icon_vector.72.png"},
            {"icon_webp", large ? "icon_webp.xhdpi.png" : "icon_webp.hdpi.png"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expected);
            AaptAnswers(c.package);
            auto& form = Start(WithApk(Fixture(std::string("apk/") + c.package + ".apk")));
            ASSERT_EQ(form.Dpi(), dpi);
            EXPECT_TRUE(Boxes.empty());
            EXPECT_EQ(form.imgShowIcon->Hint(), "");
            const image::TImage expected = ReadPng("icons/" + c.expected);
            const int w = static_cast<int>(expected.width);
            EXPECT_TRUE(form.imgShowIcon->PixelAt(w - 1, w - 1).has_value());
            EXPECT_FALSE(form.imgShowIcon->PixelAt(w, w).has_value());
            // Known points: the middle, a quarter in, a corner (outside the mask of the
            // adaptive icons), closely; every pixel within the edges' anti-aliasing.
            // Measured, largest channel difference as shown (max / mean): at 96 dpi
            // adaptive vector 15 / 0.45, adaptive bitmap 9 / 0.62, vector 13 / 0.25,
            // WebP 0 / 0; at 144 dpi 21 / 0.36, 17 / 0.53, 15 / 0.18, 0 / 0.
            for (const int at : {w / 2, w / 4, 3 * w / 4, 1}) {
                SCOPED_TRACE(at);
                const auto shown = form.imgShowIcon->PixelAt(at, at);
                ASSERT_TRUE(shown);
                EXPECT_LE(Difference(Channels(*shown), OverBackground(expected, at, at)), 6);
            }
            double sum = 0;
            int worst = 0;
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < w; ++x) {
                    const int d = Difference(Channels(form.imgShowIcon->PixelAt(x, y).value_or(0)),
                                             OverBackground(expected, x, y));
                    worst = std::max(worst, d);
                    sum += d;
                }
            std::printf("%d dpi %-30s max %3d mean %.3f\n", dpi, c.expected.c_str(), worst,
                        sum / (w * w));
            EXPECT_LE(worst, 40);
            EXPECT_LE(sum / (w * w), 1.0);
            Restart();
        }
    }
};

} // namespace

TEST_F(IconsTest, EachFixtureShowsTheReferencePixelsAt96Dpi) {
    if (InChild())
        GTEST_SKIP() << "the parent's case";
    ShowsEachFixture(96);
}

// A child process started with the user's screen at 144 dpi.
TEST_F(IconsTest, EachFixtureShowsTheReferencePixelsAt144Dpi) {
    if (InChild()) {
        ShowsEachFixture(144);
        return;
    }
    HKEY desktop;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_SET_VALUE, &desktop),
        ERROR_SUCCESS);
    const DWORD dpi = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof(dpi));
    std::string output;
    const DWORD code = RunChild("IconsTest.EachFixtureShowsTheReferencePixelsAt144Dpi", output);
    RegDeleteValueW(desktop, L"LogPixels");
    RegCloseKey(desktop);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    std::printf("%s", output.c_str());
}

TEST_F(IconsTest, APackageWithoutAnIconShowsItsPermissionsAndThePlaceholder) {
    if (InChild())
        GTEST_SKIP() << "the parent's case";
    WriteCatalogue();
    AaptAnswers("icon_none");
    auto& form = Start(WithApk(Fixture("apk/icon_none.apk")));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(form.ApkLoaded());
    EXPECT_TRUE(form.btnInstall->Enabled());
    EXPECT_EQ(form.txtPackageName->Text(), "com.pomelux.fixture.iconnone");
    const std::string badging = wintest::ReadText(Fixture("apk/icon_none.badging.txt"));
    EXPECT_EQ(form.Permissions(),
              apk::ParseBadging(base::SplitString(badging, "\n")).fields.permissions);
    EXPECT_FALSE(form.Permissions().empty());
    EXPECT_GT(GetWindowTextLengthW(form.txtPermissionInfo->Handle()), 0);
    EXPECT_FALSE(form.imgShowIcon->PixelAt(0, 0).has_value()); // the placeholder picture
    EXPECT_EQ(form.imgShowIcon->Hint(), "");
}

// Damaged and oversized icons: no box, the fields, permissions and the install button
// as the output says, the placeholder picture (not the package before's icon), and a
// tooltip on it that says why.
TEST_F(IconsTest, ABadIconLeavesThePackageReadableAndSaysSoOnThePicture) {
    if (InChild())
        GTEST_SKIP() << "the parent's case";
    const struct {
        const char* name;
        const char* hint;
    } cases[] = {
        {"icon_badcrc", "应用图标已损坏，无法显示"}, {"icon_cut", "应用图标已损坏，无法显示"},
        {"icon_wide", "应用图标尺寸过大，未显示"},   {"icon_huge", "应用图标尺寸过大，未显示"},
        {"icon_bomb", "应用图标尺寸过大，未显示"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCatalogue();
        AaptAnswers("icon_webp");
        auto& form = Start(WithApk(Fixture("apk/icon_webp.apk")));
        const auto before = form.imgShowIcon->PixelAt(36, 36);
        ASSERT_TRUE(before);
        AaptAnswers(std::string("hostile/") + c.name);
        Drop({Fixture(std::string("apk/hostile/") + c.name + ".apk")});
        EXPECT_TRUE(Boxes.empty());
        EXPECT_EQ(form.txtAppName->Text(), c.name);
        EXPECT_EQ(form.Permissions(), (base::TStringList{"android.permission.INTERNET",
                                                         "android.permission.READ_CONTACTS",
                                                         "android.permission.RECORD_AUDIO"}));
        EXPECT_GT(GetWindowTextLengthW(form.txtPermissionInfo->Handle()), 0);
        EXPECT_TRUE(form.ApkLoaded());
        EXPECT_TRUE(form.btnInstall->Enabled());
        EXPECT_EQ(form.lblHintInfo->Text(), "点击“安装”按钮进行安装...");
        // The window's own picture: nothing of the package before stays.
        EXPECT_FALSE(form.imgShowIcon->PixelAt(36, 36).has_value());
        EXPECT_EQ(form.imgShowIcon->Hint(), c.hint);
        // The next sound package takes the tooltip away.
        AaptAnswers("icon_vector");
        Drop({Fixture("apk/icon_vector.apk")});
        EXPECT_EQ(form.imgShowIcon->Hint(), "");
        Restart();
    }
}

// Only a 192 x 192 icon: scaled down whole into the 72 px box, its four quarters in
// their places (red, green / blue, yellow), not its top-left quarter cut out.
TEST_F(IconsTest, ALargerIconIsScaledDownWhole) {
    if (InChild())
        GTEST_SKIP() << "the parent's case";
    AaptAnswers("hostile/icon_192");
    auto& form = Start(WithApk(Fixture("apk/hostile/icon_192.apk")));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(form.imgShowIcon->PixelAt(71, 71).has_value());
    EXPECT_FALSE(form.imgShowIcon->PixelAt(72, 72).has_value());
    EXPECT_EQ(form.imgShowIcon->PixelAt(18, 18), 0xFFFF0000u);
    EXPECT_EQ(form.imgShowIcon->PixelAt(54, 18), 0xFF00FF00u);
    EXPECT_EQ(form.imgShowIcon->PixelAt(18, 54), 0xFF0000FFu);
    EXPECT_EQ(form.imgShowIcon->PixelAt(54, 54), 0xFFFFFF00u);
}

// In a fresh process: an idle window, then the 8192 x 8192 icon (refused from its
// header), the gradient bomb (3,000 paths filled with a 5,000-stop gradient, given up
// past its budget), then a 4096 x 4096 one (the largest accepted: 64 MiB decoded,
// shown scaled down). The process's own counters: the peak stays within 100 MB of
// what the idle window uses.
TEST_F(IconsTest, AnIconBombCostsLittleMemory) {
    if (!InChild()) {
        std::string output;
        EXPECT_EQ(RunChild("IconsTest.AnIconBombCostsLittleMemory", output), 0u) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        std::printf("%s", output.c_str());
        return;
    }
    auto& form = Start(ExeCommand());
    Pump(200);
    PROCESS_MEMORY_COUNTERS idle{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &idle, sizeof(idle)));
    const auto mb = [](SIZE_T bytes) { return static_cast<double>(bytes) / (1024 * 1024); };
    std::printf("idle: working set %.1f MB (peak %.1f), pagefile %.1f MB (peak %.1f)\n",
                mb(idle.WorkingSetSize), mb(idle.PeakWorkingSetSize), mb(idle.PagefileUsage),
                mb(idle.PeakPagefileUsage));
    const struct {
        const char* name; // in tests/fixtures/apk
        const char* label;
        const char* hint;
    } cases[] = {{"hostile/icon_huge", "icon_huge", "应用图标尺寸过大，未显示"},
                 {"budget/bomb", "Budget bomb", "图标过于复杂，未显示"},
                 {"hostile/icon_4096", "icon_4096", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AaptAnswers(c.name);
        Drop({Fixture(std::string("apk/") + c.name + ".apk")});
        EXPECT_EQ(form.txtAppName->Text(), c.label);
        EXPECT_EQ(form.imgShowIcon->Hint(), c.hint);
        PROCESS_MEMORY_COUNTERS after{};
        ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after)));
        std::printf("after %s: peak working set %.1f MB, peak pagefile %.1f MB\n", c.name,
                    mb(after.PeakWorkingSetSize), mb(after.PeakPagefileUsage));
        EXPECT_LT(mb(after.PeakWorkingSetSize) - mb(idle.WorkingSetSize), 100.0);
        EXPECT_LT(mb(after.PeakPagefileUsage) - mb(idle.PagefileUsage), 100.0);
    }
    // The 4096 px icon is in the box whole, at the box's size.
    EXPECT_EQ(form.imgShowIcon->PixelAt(71, 71), 0xFF2060A0u);
    EXPECT_FALSE(form.imgShowIcon->PixelAt(72, 72).has_value());
}
