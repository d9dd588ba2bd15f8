// A stand-in for the SDK's console tools (built as aapt.exe and adb.exe), so
// the Windows tests can check both sides of a tool run: what the program
// reads, and the command line the tool was given.
//
// On start the double appends its command line (GetCommandLineW, as UTF-8,
// one line) to <name>.log beside itself, then answers from <name>.scenario
// beside itself (<name> is its own file name without ".exe"). The scenario
// format is described in tests/win/Doubles.h, which writes it.
#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using win::Narrow;
using win::Wide;

std::string ReadWholeFile(const std::wstring& path) {
    std::string data;
    const win::TFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return data;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        data.append(chunk, got);
    return data;
}

void AppendLog(const std::wstring& path, const std::string& line) {
    // FILE_APPEND_DATA only: each line lands at the end as one write, also
    // when a nested run's double writes to the same log.
    const win::TFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!file)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void WriteAll(HANDLE handle, const char* data, size_t size) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    while (size > 0) {
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        switch (c) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            if (i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
                HexDigit(value[i + 2]) >= 0) {
                out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

using TSection = std::map<std::string, std::string>;

std::map<std::string, TSection> ParseScenario(const std::string& text) {
    std::map<std::string, TSection> sections;
    TSection* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            current = &sections[line.substr(1, line.size() - 2)];
            continue;
        }
        const size_t eq = line.find('=');
        if (current && eq != std::string::npos)
            (*current)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return sections;
}

// Records of ten bytes, "000000000\n", "000000001\n", ..., cut at count bytes:
// every record differs, so a test sees any lost, doubled or reordered piece.
std::string Generated(size_t count) {
    std::string out;
    out.reserve(count + 10);
    char record[16];
    for (unsigned long i = 0; out.size() < count; ++i) {
        wsprintfA(record, "%09lu\n", i);
        out += record;
    }
    out.resize(count);
    return out;
}

std::string StdinReport() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return "stdin:none";
    std::string report = "stdin:";
    const DWORD type = GetFileType(in);
    if (type == FILE_TYPE_PIPE) {
        // Never block: a pipe without a writer left reports its end, one
        // with a writer but no data reports "empty".
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
            return report + "pipe:eof";
        return report + (available ? "pipe:data" : "pipe:empty");
    }
    report += type == FILE_TYPE_CHAR ? "char" : type == FILE_TYPE_DISK ? "disk" : "unknown";
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(in, &byte, 1, &got, nullptr))
        return report + ":error";
    return report + (got ? ":data" : ":eof");
}

// Starts a copy of itself that keeps this process's standard output open for
// ms milliseconds after this one ends, as adb's server does when "adb devices"
// starts it; its process id goes into <base>.spawned.
void SpawnLingering(const std::wstring& self, const std::wstring& base, unsigned long ms) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring command = L"\"" + self + L"\" --linger " + std::to_wstring(ms);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        return;
    const std::string pid = std::to_string(info.dwProcessId);
    HANDLE file = CreateFileW((base + L".spawned").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
        CloseHandle(file);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

} // namespace

int main() {
    const std::wstring self = Wide(win::ExePath());
    std::wstring base = self;
    if (base.size() > 4 && _wcsicmp(base.c_str() + base.size() - 4, L".exe") == 0)
        base.resize(base.size() - 4);
    const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);

    const wchar_t* commandLine = GetCommandLineW();
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"--linger") {
        // The lingering copy: neither logged nor answering.
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    AppendLog(base + L".log", Narrow(commandLine));

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Narrow(argv[i]));
    LocalFree(argv);
    const auto join = [&](size_t from) {
        std::string joined;
        for (size_t i = from; i < arguments.size(); ++i)
            joined += (i == from ? "" : " ") + arguments[i];
        return joined;
    };
    const std::string allArguments = join(0);

    // The keys tried, most particular first: every argument; with "-s SERIAL"
    // in front, the serial and the command word, then the arguments after the
    // serial; the first command word; "*".
    std::vector<std::string> keys{allArguments};
    size_t command = 0;
    if (arguments.size() >= 3 && arguments[0] == "-s") {
        command = 2;
        keys.push_back("-s " + arguments[1] + " " + arguments[2]);
        keys.push_back(join(2));
    }
    if (command < arguments.size())
        keys.push_back(arguments[command]);
    keys.push_back("*");

    const auto sections = ParseScenario(ReadWholeFile(base + L".scenario"));
    auto found = sections.end();
    for (const std::string& key : keys)
        if (found == sections.end())
            found = sections.find(key);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (found == sections.end()) {
        const std::string message = "tool double: no scenario for \"" + allArguments + "\"\r\n";
        WriteAll(err, message.data(), message.size());
        return 99;
    }
    const TSection& section = found->second;
    auto value = [&](const char* key) {
        const auto it = section.find(key);
        return it == section.end() ? std::string() : it->second;
    };

    // A tool that never answers (a hung adb): long past any test's patience,
    // so only the program's own end of it ends it.
    if (value("hang") == "1")
        Sleep(10 * 60 * 1000);
    if (const std::string sleep = value("sleep"); !sleep.empty())
        Sleep(static_cast<DWORD>(std::strtoul(sleep.c_str(), nullptr, 10)));
    if (const std::string linger = value("spawn-linger"); !linger.empty())
        SpawnLingering(self, base, std::strtoul(linger.c_str(), nullptr, 10));
    // What a real adb would find behind each file argument: the size of every
    // absolute path that is an ordinary file, else "missing" (a device such as NUL
    // is no file), logged after the command line.
    if (value("file-sizes") == "log")
        for (const std::string& argument : arguments) {
            const std::wstring path = Wide(argument);
            if (path.size() < 3 || path[1] != L':')
                continue;
            const win::TFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
            LARGE_INTEGER size{};
            const bool ordinary = file && GetFileType(file.Get()) == FILE_TYPE_DISK &&
                                  GetFileSizeEx(file.Get(), &size);
            AppendLog(base + L".log",
                      "file " + argument + " " +
                          (ordinary ? std::to_string(size.QuadPart) : std::string("missing")));
        }
    // Its end, so a test sees which runs overlapped (several phones served at once).
    if (value("log-end") == "1")
        AppendLog(base + L".log", "end " + Narrow(commandLine));
    if (value("stdin") == "report") {
        const std::string report = StdinReport() + "\r\n";
        WriteAll(out, report.data(), report.size());
    }
    const std::string text = Unescape(value("stdout"));
    WriteAll(out, text.data(), text.size());
    if (std::string file = value("stdout-file"); !file.empty()) {
        std::wstring path = Wide(file);
        const bool absolute =
            path.size() > 1 && (path[1] == L':' || path[0] == L'\\' || path[0] == L'/');
        const std::string data = ReadWholeFile(absolute ? path : folder + path);
        WriteAll(out, data.data(), data.size());
    }
    if (const std::string bytes = value("stdout-bytes"); !bytes.empty()) {
        const std::string data = Generated(std::strtoull(bytes.c_str(), nullptr, 10));
        WriteAll(out, data.data(), data.size());
    }
    const std::string errText = Unescape(value("stderr"));
    WriteAll(err, errText.data(), errText.size());
    return std::atoi(value("exit").c_str());
}
