#pragma once
// File helpers shared by the tests, native and Windows.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testfiles {

// The whole file, as bytes in a std::string or a std::vector<uint8_t>. A file that
// cannot be opened reads as empty: the comparison that follows then fails and
// shows what was expected.
template <typename TBytes = std::string> TBytes ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Linux path as Wine's Z: drive shows it.
inline std::string WinPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace testfiles
