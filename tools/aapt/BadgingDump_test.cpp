#include "aapt/BadgingDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace aapt {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BadgingDumpTest, Smoke) {
    const fs::path apk = fs::path(POMELUX_FIXTURES) / "apk" / "zh_label.apk";
    const TBadging b = DumpBadging(apk.string());
    EXPECT_EQ(b.out, ReadFile(fs::path(POMELUX_FIXTURES) / "apk" / "zh_label.badging.txt"));
}

} // namespace
} // namespace aapt
