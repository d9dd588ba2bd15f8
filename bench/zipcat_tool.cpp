// zipcat ARCHIVE MEMBER: writes one member, unpacked, to standard output, so that a
// script can time the whole process (open, directory, lookup, extract) beside `unzip -p`.
#include "apk/ZipReader.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE MEMBER\n", argv[0]);
        return 2;
    }
    try {
        const apk::TZipReader zip(apk::OpenFileForReading(argv[1]));
        const apk::TZipReader::TEntry* entry = zip.Find(argv[2]);
        if (entry == nullptr) {
            std::fprintf(stderr, "%s: no member %s\n", argv[0], argv[2]);
            return 1;
        }
        const std::vector<uint8_t> bytes = zip.Extract(*entry);
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
            return 1;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
