// The archive reader on arbitrary bytes: directory, lookup, extraction and the icon
// step (which peeks at PNG headers and decodes). Every failure must be a base::TDataError.
#include "apk/IconImage.h"
#include "apk/PackageIcon.h"
#include "apk/ZipReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const apk::TZipReader zip(apk::MakeMemoryFile(std::vector<uint8_t>(data, data + size)));
        size_t tried = 0;
        for (const apk::TZipReader::TEntry& entry : zip.Entries()) {
            if (++tried > 16)
                break;
            if (zip.Find(entry.name) == nullptr && !entry.isDirectory) {
                // Only blank names, or an earlier entry of the same name, may hide an entry.
                bool blank = true;
                for (char c : entry.name)
                    blank = blank && static_cast<uint8_t>(c) <= 32;
                if (!blank)
                    __builtin_trap();
            }
            try {
                zip.ExtractPrefix(entry, 33);
                const std::vector<uint8_t> bytes = zip.Extract(entry);
                if (bytes.size() != entry.uncompressedSize)
                    __builtin_trap();
            } catch (const base::TDataError&) {
            }
            try {
                std::string member = entry.name;
                for (char& c : member)
                    if (c == '/')
                        c = '\\';
                apk::LoadPackageIcon(zip, member, 72, 240);
            } catch (const base::TDataError&) {
            }
        }
    } catch (const base::TDataError&) {
    }
    return 0;
}
