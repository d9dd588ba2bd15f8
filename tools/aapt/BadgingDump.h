#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace aapt {

// The dump failed; what() is the text aapt writes to standard error for the case
// (one or more lines, without the last line break). Out() is what aapt had already
// written to standard output when it stopped; Log() the lines of its log that come
// before the message on standard error (those of Android's ZIP reader).
class TDumpError : public std::runtime_error {
  public:
    explicit TDumpError(const std::string& message, std::string out = {},
                        std::vector<std::string> log = {})
        : std::runtime_error(message), FOut(std::move(out)), FLog(std::move(log)) {}
    const std::string& Out() const { return FOut; }
    const std::vector<std::string>& Log() const { return FLog; }

  private:
    std::string FOut;
    std::vector<std::string> FLog;
};

// What `aapt dump badging FILE` prints: `out` receives standard output, `warnings`
// the lines aapt reports on standard error without failing. Throws TDumpError.
struct TBadging {
    std::string out;
    std::vector<std::string> warnings;
};
TBadging DumpBadging(const std::string& utf8Path);

// The same for a manifest and a resource table (empty: none) without the archive
// around them (fuzzing); members the dump would read from the archive are absent.
TBadging DumpBadgingOfParts(std::vector<uint8_t> manifest, std::vector<uint8_t> table);

} // namespace aapt
