#include "TestFiles.h"
#include "aapt/BadgingDump.h"

#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace aapt {
namespace {

namespace fs = std::filesystem;

const fs::path Fixtures = fs::path(POMELUX_FIXTURES) / "apk";
const char* const DebianAapt = "/usr/bin/aapt";
const char* const FrameworkRes = "/usr/share/android-framework-res/framework-res.apk";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The kinds of line the installer reads and users rely on: every such line of
// aapt's output must be in ours.
const std::array<const char*, 13> RequiredKinds = {"package:",          "sdkVersion:",
                                                   "maxSdkVersion:",    "targetSdkVersion:",
                                                   "uses-permission:",  "uses-permission-sdk-23:",
                                                   "application-label", "application-icon-",
                                                   "application:",      "launchable-activity:",
                                                   "supports-screens:", "locales:",
                                                   "densities:"};

// Empty when our dump agrees with aapt's: each of our lines is aapt's line, in
// aapt's order (lines may be left out), and no line of a required kind is missing.
std::string CompareWithAapt(const std::string& ours, const std::string& theirs) {
    const auto our = Lines(ours), their = Lines(theirs);
    std::string problems;
    size_t j = 0;
    std::vector<bool> matched(their.size(), false);
    for (const std::string& line : our) {
        size_t k = j;
        while (k < their.size() && their[k] != line)
            ++k;
        if (k == their.size()) {
            problems += "  ours only: " + line + "\n";
            continue;
        }
        matched[k] = true;
        j = k + 1;
    }
    for (size_t k = 0; k < their.size(); ++k)
        for (const char* kind : RequiredKinds)
            if (!matched[k] && their[k].rfind(kind, 0) == 0)
                problems += "  missing: " + their[k] + "\n";
    if (ours.size() > 0 && ours.back() != '\n')
        problems += "  last line without line break\n";
    return problems;
}

struct TRun {
    int status = -1;
    std::string out, err;
};

// Runs a program with arguments (quoted for the shell) and collects both streams.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    const fs::path errFile =
        fs::temp_directory_path() / ("aapt_test_err_" + std::to_string(::getpid()));
    std::string command = "'" + program + "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>'" + errFile.string() + "'";
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = testfiles::ReadWhole(errFile);
    fs::remove(errFile);
    return run;
}

std::vector<fs::path> FixturePackages() {
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(Fixtures))
        if (entry.path().extension() == ".apk")
            packages.push_back(entry.path());
    std::sort(packages.begin(), packages.end());
    return packages;
}

TEST(BadgingDumpTest, AgreesWithRecordedAaptOutputOfEveryFixture) {
    const auto packages = FixturePackages();
    ASSERT_GE(packages.size(), 7u);
    for (const fs::path& apk : packages) {
        SCOPED_TRACE(apk.filename().string());
        const TBadging ours = DumpBadging(apk.string());
        const std::string theirs =
            testfiles::ReadWhole(fs::path(apk).replace_extension(".badging.txt"));
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(CompareWithAapt(ours.out, theirs), "");
        EXPECT_TRUE(ours.warnings.empty());
    }
}

// Debian's aapt itself, run now on every fixture and on the framework package with
// its hundred and forty locales and eight densities.
TEST(BadgingDumpTest, AgreesWithDebianAapt) {
    ASSERT_TRUE(fs::exists(DebianAapt) && fs::exists(FrameworkRes))
        << "the test command installs Debian's aapt and android-framework-res";
    auto packages = FixturePackages();
    packages.push_back(FrameworkRes);
    for (const fs::path& apk : packages) {
        SCOPED_TRACE(apk.string());
        const TRun theirs = RunProgram(DebianAapt, {"dump", "badging", apk.string()});
        ASSERT_EQ(theirs.status, 0);
        EXPECT_EQ(CompareWithAapt(DumpBadging(apk.string()).out, theirs.out), "");
    }
    // Damaged packages and archives that Android refuses: aapt's last line on
    // standard error (the lines before it are its log) is our message, and what it
    // printed on standard output before it stopped is what we print.
    for (const char* folder : {"bad", "refused"})
        for (const auto& entry : fs::directory_iterator(Fixtures / folder)) {
            if (entry.path().extension() != ".apk")
                continue;
            SCOPED_TRACE(entry.path().string());
            const TRun theirs = RunProgram(DebianAapt, {"dump", "badging", entry.path().string()});
            EXPECT_EQ(theirs.status, 1);
            const auto lines = Lines(theirs.err);
            ASSERT_FALSE(lines.empty());
            try {
                DumpBadging(entry.path().string());
                ADD_FAILURE() << "no failure";
            } catch (const TDumpError& e) {
                EXPECT_EQ(e.what(), lines.back());
                EXPECT_EQ(e.Out(), theirs.out);
            }
        }
}

// Tables with compact entries and 16-bit offsets: Debian's aapt (Android 10) is
// older than the format and gives up or reads them as it reads the source package
// they were rewritten from; we print, byte for byte, what it prints for the source.
TEST(BadgingDumpTest, CurrentTableEncodingsPrintWhatAaptPrintsForTheSource) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(Fixtures / "modern")) {
        if (entry.path().extension() != ".apk")
            continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string expected =
            testfiles::ReadWhole(fs::path(entry.path()).replace_extension(".badging.txt"));
        ASSERT_FALSE(expected.empty());
        const TRun ours = RunProgram(AAPT_EXE, {"dump", "badging", entry.path().string()});
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.err, "");
        EXPECT_EQ(ours.out, expected);
    }
    EXPECT_EQ(count, 3u);
}

// Damaged packages and refused archives: what aapt printed before it stopped on
// standard output, its message as the last line on standard error (for a refused
// archive after the lines of Android's ZIP reader's log), exit code 1; in-process
// the message comes as TDumpError.
TEST(BadgingDumpTest, DamagedPackagesFailWithAaptsMessage) {
    size_t count = 0;
    for (const char* folder : {"bad", "refused"})
        for (const auto& entry : fs::directory_iterator(Fixtures / folder)) {
            if (entry.path().extension() != ".apk")
                continue;
            ++count;
            SCOPED_TRACE(entry.path().filename().string());
            const std::string expected =
                testfiles::ReadWhole(fs::path(entry.path()).replace_extension(".stderr.txt"));
            ASSERT_FALSE(expected.empty());
            try {
                DumpBadging(entry.path().string());
                ADD_FAILURE() << "no failure";
            } catch (const TDumpError& e) {
                EXPECT_EQ(std::string(e.what()) + "\n", expected);
            }
            const TRun ours = RunProgram(AAPT_EXE, {"dump", "badging", entry.path().string()});
            EXPECT_EQ(ours.status, 1);
            EXPECT_EQ(ours.out, testfiles::ReadWhole(
                                    fs::path(entry.path()).replace_extension(".badging.txt")));
            const auto lines = Lines(ours.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back() + "\n", expected);
            if (entry.path().parent_path().filename() == "refused") {
                EXPECT_EQ(lines.front().rfind("ziparchive W ", 0), 0u) << ours.err;
            }
        }
    EXPECT_GE(count, 8u);
}

TEST(BadgingDumpTest, MissingFileCannotBeLoaded) {
    const TRun ours =
        RunProgram(AAPT_EXE, {"dump", "badging", (Fixtures / "no such file.apk").string()});
    EXPECT_EQ(ours.status, 1);
    EXPECT_EQ(ours.out, "");
    EXPECT_EQ(ours.err, "ERROR: dump failed because assets could not be loaded\n");
}

TEST(BadgingDumpTest, ProgramPrintsTheDump) {
    for (const fs::path& apk : {Fixtures / "zh_label.apk", fs::path(FrameworkRes)}) {
        if (!fs::exists(apk))
            continue;
        SCOPED_TRACE(apk.string());
        const TRun ours = RunProgram(AAPT_EXE, {"dump", "badging", apk.string()});
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.err, "");
        EXPECT_EQ(ours.out, DumpBadging(apk.string()).out);
    }
}

std::vector<uint8_t> Member(const fs::path& apk, const std::string& name) {
    apk::TZipReader zip(apk::OpenFileForReading(apk.string()));
    return zip.Extract(*zip.Find(name));
}

// aapt stops at a node that breaks off in the middle of the manifest and prints
// the half it read as a success; we report the manifest as damaged.
TEST(BadgingDumpTest, ManifestBrokenMidwayIsDamaged) {
    std::vector<uint8_t> manifest = Member(Fixtures / "zh_label.apk", "AndroidManifest.xml");
    const std::vector<uint8_t> table = Member(Fixtures / "zh_label.apk", "resources.arsc");
    ASSERT_NO_THROW(DumpBadgingOfParts(manifest, table));
    // The last node is an end-namespace node; give it a size beyond the file.
    const size_t last = manifest.size() - 24;
    ASSERT_EQ(manifest[last], 0x01);
    ASSERT_EQ(manifest[last + 1], 0x01);
    manifest[last + 4] = 0x40;
    try {
        DumpBadgingOfParts(manifest, table);
        ADD_FAILURE() << "no failure";
    } catch (const TDumpError& e) {
        EXPECT_STREQ(e.what(), "ERROR: AndroidManifest.xml is corrupt");
    }
}

} // namespace
} // namespace aapt
