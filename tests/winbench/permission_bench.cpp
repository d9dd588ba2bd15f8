// How long the permission box takes to fill, per permission, as the count
// grows: 50 known permissions, 5,000 known, 20,000 unknown. The box is a real
// RichEdit 4.1 control (msftedit.dll) filled the way the window fills it: the
// document built once, streamed in with one EM_STREAMIN.
//
//   permission_bench [RUNS]   (default 3 runs of each; the best is printed)
#include "config/PermissionCatalogue.h"
#include "config/PermissionRtf.h"
#include "ui/Controls.h"

#include <windows.h>

#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Name(size_t i) {
    return "android.permission.BENCH_" + std::to_string(i);
}

// A catalogue of count permissions, in the file's UTF-8 form.
config::TPermissionCatalogue Catalogue(size_t count) {
    std::string file = "\xEF\xBB\xBF";
    for (size_t i = 0; i < count; ++i)
        file += "[" + Name(i) + "]\r\nTitle=读取联系人" + std::to_string(i) +
                "\r\nLevel=" + std::to_string(i % 3) +
                "\r\nDescription=允许应用读取您手机上存储的所有联系人（地址）数据。\r\n";
    return config::TPermissionCatalogue::Parse(file);
}

// The window's box: the same class and size, never shown.
HWND NewBox() {
    const HWND box =
        CreateWindowExW(0, L"RICHEDIT50W", L"", WS_POPUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                        0, 0, 540, 130, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (box)
        SendMessageW(box, EM_EXLIMITTEXT, 0, 64 * 1024 * 1024);
    return box;
}

// Milliseconds to build the document and stream it into an empty box. Each run
// gets a new box, as the window drops a full box with its window before it fills
// it again (deleting a long document is not what is measured here).
double Fill(const std::vector<std::string>& names, const config::TPermissionCatalogue& catalogue) {
    const HWND box = NewBox();
    if (!box) {
        std::fprintf(stderr, "no RichEdit control\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    ui::StreamInRtf(box, config::BuildPermissionRtf(names, catalogue).rtf);
    // The length forces the control to have taken the whole document.
    GETTEXTLENGTHEX length{GTL_NUMCHARS, 1200};
    SendMessageW(box, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    DestroyWindow(box);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    LoadLibraryExW(L"msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    struct TCase {
        const char* name;
        size_t count;
        bool known;
    };
    const TCase cases[] = {
        {"50 known", 50, true},
        {"5,000 known", 5000, true},
        {"20,000 unknown", 20000, false},
    };
    const config::TPermissionCatalogue catalogue = Catalogue(5000);
    std::printf("%-16s %10s %12s %14s\n", "permissions", "fill ms", "us/permission", "ratio to 50");
    double base = 0;
    for (const TCase& c : cases) {
        std::vector<std::string> names;
        for (size_t i = 0; i < c.count; ++i)
            names.push_back(c.known ? Name(i)
                                    : "com.example.permission.UNKNOWN_" + std::to_string(i));
        double best = 1e300;
        for (int run = 0; run < runs; ++run)
            best = std::min(best, Fill(names, catalogue));
        const double perPermission = best * 1000 / static_cast<double>(c.count);
        if (base == 0)
            base = perPermission;
        std::printf("%-16s %10.1f %12.2f %14.2f\n", c.name, best, perPermission,
                    perPermission / base);
    }
    return 0;
}
