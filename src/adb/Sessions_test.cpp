/*
 * Checks the session service texts for each route against a table, the refusal of unsafe names,
 * options and session numbers, and how answers are read.
 */
#include "adb/Sessions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace adb {
namespace {

using namespace std::string_literals;

TEST(Sessions, SessionServices) {
    // Each row holds the four service texts one route must give for the same inputs. The s suffix
    // keeps embedded NULs, and numbers start their own literal so \0 does not absorb a digit as an
    // octal escape.
    const struct {
        TPackageService how;
        std::string create, write, commit, abandon;
    } cases[] = {
        {TPackageService::AbbExec,
         "abb_exec:package\0install-create\0-r\0-S\0"
         "123456"s,
         "abb_exec:package\0install-write\0-S\0"
         "1000\0"
         "42\0config.arm64_v8a.apk\0-"s,
         "abb_exec:package\0install-commit\0"
         "42"s,
         "abb_exec:package\0install-abandon\0"
         "42"s},
        {TPackageService::Cmd, "exec:cmd package install-create -r -S 123456",
         "exec:cmd package install-write -S 1000 42 config.arm64_v8a.apk -",
         "exec:cmd package install-commit 42", "exec:cmd package install-abandon 42"},
        {TPackageService::Pm, "exec:pm install-create -r -S 123456",
         "exec:pm install-write -S 1000 42 config.arm64_v8a.apk -", "exec:pm install-commit 42",
         "exec:pm install-abandon 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionCreateService(c.how, {"-r"}, 123456), c.create);
        EXPECT_EQ(SessionWriteService(c.how, 1000, 42, "config.arm64_v8a.apk"), c.write);
        EXPECT_EQ(SessionCommitService(c.how, 42), c.commit);
        EXPECT_EQ(SessionAbandonService(c.how, 42), c.abandon);
    }
    // Each bad name breaks one rule: empty, a space, a semicolon, a path, a leading dash, a quote,
    // non-ASCII.
    for (const char* bad : {"", "a b.apk", "a;reboot", "../x.apk", "-r", "a'b.apk", "分包.apk"})
        EXPECT_THROW(SessionWriteService(TPackageService::Cmd, 1, 1, bad), std::invalid_argument)
            << bad;
    EXPECT_THROW(SessionCreateService(TPackageService::Cmd, {"; reboot"}, 1),
                 std::invalid_argument);
    EXPECT_THROW(SessionCommitService(TPackageService::Cmd, -1), std::invalid_argument);
}

TEST(Sessions, SessionAnswers) {
    EXPECT_EQ(ParseSessionCreated("Success: created install session [1234567]\n"), 1234567);
    // A leading NUL is skipped, and 0 is a valid session.
    EXPECT_EQ(ParseSessionCreated("\0Success: created install session [0]"s), 0);
    // Refused in turn: a failure, empty brackets, a non-digit, eleven digits, no brackets,
    // nothing, and a non-success with reversed brackets.
    for (const char* bad :
         {"Failure [INSTALL_FAILED_INTERNAL_ERROR]", "Success: created install session []",
          "Success: created install session [12a]",
          "Success: created install session [99999999999]", "Success: created install session", "",
          "Error: ] [5"})
        EXPECT_EQ(ParseSessionCreated(bad), std::nullopt) << bad;
    EXPECT_TRUE(IsSessionSuccess("Success: streamed 1000 bytes\n"));
    EXPECT_TRUE(IsSessionSuccess("Success"));
    EXPECT_FALSE(IsSessionSuccess("Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for x]"));
    // Success must open the answer, not appear inside it.
    EXPECT_FALSE(IsSessionSuccess("adb: failed Success"));
}

} // namespace
} // namespace adb
