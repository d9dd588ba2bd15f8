#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace aapt {

// The dump failed; what() is the text aapt writes to standard error for the case
// (one or more lines, without the last line break).
class TDumpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What `aapt dump badging FILE` prints: `out` receives standard output, `warnings`
// the lines aapt reports on standard error without failing. Throws TDumpError.
struct TBadging {
    std::string out;
    std::vector<std::string> warnings;
};
TBadging DumpBadging(const std::string& utf8Path);

// The same for a package held in memory (tests and fuzzing).
TBadging DumpBadgingOfBytes(std::vector<uint8_t> package);

// The same for a manifest and a resource table (empty: none) without the archive
// around them (fuzzing); members the dump would read from the archive are absent.
TBadging DumpBadgingOfParts(std::vector<uint8_t> manifest, std::vector<uint8_t> table);

} // namespace aapt
