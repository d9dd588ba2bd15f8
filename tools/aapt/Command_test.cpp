#include "aapt/Command.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace aapt {
namespace {

TEST(CommandTest, OtherCommandLinesGetTheUsage) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"dump"},
        {"dump", "badging"},
        {"dump", "permissions", "x.apk"},
        {"d", "badging", "x.apk"},
        {"badging", "x.apk"},
        {"dump", "badging", "x.apk", "y.apk"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const TCommandResult r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: aapt dump badging FILE\n", 0), 0u) << r.err;
    }
}

TEST(CommandTest, DumpBadgingPrintsTheDump) {
    const auto apk = std::filesystem::path(POMELUX_FIXTURES) / "apk" / "literal.apk";
    const TCommandResult r = RunCommand({"dump", "badging", apk.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("package: name='com.pomelux.fixture.literal' versionCode='7' ", 0), 0u);
}

} // namespace
} // namespace aapt
