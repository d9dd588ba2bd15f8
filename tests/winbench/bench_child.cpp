// The child of the runner benchmark: writes the moment it ends (the
// performance counter, which every process of the machine shares) and exits.
#include <windows.h>

#include <cstdio>

int main() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(now.QuadPart));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    return 0;
}
