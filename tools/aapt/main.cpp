// aapt: answers `aapt dump badging FILE` like the Android SDK's tool, so that the
// installer needs no SDK to read a package.
#include "aapt/Command.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "base/Utf.h"

#include <fcntl.h>
#include <io.h>

namespace {

// Google's aapt.exe writes through a text-mode stream, so its lines end in CR LF,
// and the installer splits its output at CR LF. We write the same bytes on our
// own, in binary mode, so that no run-time setting can change them.
void Write(FILE* stream, const std::string& text) {
    _setmode(_fileno(stream), _O_BINARY);
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::fwrite(crlf.data(), 1, crlf.size(), stream);
    std::fflush(stream);
}

} // namespace

// wmain: the package path arrives in UTF-16, so any file name works.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(base::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    const aapt::TCommandResult result = aapt::RunCommand(args);
    Write(stdout, result.out);
    Write(stderr, result.err);
    return result.exitCode;
}

#else

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const aapt::TCommandResult result = aapt::RunCommand(args);
    std::fwrite(result.out.data(), 1, result.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    return result.exitCode;
}

#endif
