// The permission catalogue that the build ships beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "TestFiles.h"
#include "config/Gbk.h"
#include "config/IniFile.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Section names in file order, from the text (the reader offers no listing).
std::vector<std::string> SectionsOf(const std::string& utf8) {
    std::vector<std::string> names;
    std::istringstream lines(utf8);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with('['))
            names.push_back(line.substr(1, line.find(']') - 1));
    return names;
}

class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        FBytes = testfiles::ReadWhole(POMELUX_CATALOGUE);
        ASSERT_FALSE(FBytes.empty()) << POMELUX_CATALOGUE;
        FSections = SectionsOf(GbkToUtf8(FBytes));
    }
    std::string FBytes;
    std::vector<std::string> FSections;
    TIniFile FIni{POMELUX_CATALOGUE};
};

TEST_F(Catalogue, IsTheSourceInGbkWithCrLf) {
    std::string source = testfiles::ReadWhole(POMELUX_CATALOGUE_SOURCE);
    std::string expected;
    for (char c : source) {
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    EXPECT_FALSE(FBytes.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(GbkToUtf8(FBytes), expected);
    EXPECT_EQ(source.find('\r'), std::string::npos);
}

TEST_F(Catalogue, EverySectionIsComplete) {
    ASSERT_FALSE(FSections.empty());
    EXPECT_EQ(FSections.front(), "ApplicationConfig");
    EXPECT_EQ(FIni.ReadString("ApplicationConfig", "IsCloseAfterInstall", ""), "true");
    std::set<std::string> seen;
    for (const std::string& name : FSections) {
        SCOPED_TRACE(name);
        // A repeated section would be silently ignored by the reader.
        EXPECT_TRUE(seen.insert(Lower(name)).second) << "repeated";
        if (name == "ApplicationConfig")
            continue;
        EXPECT_FALSE(FIni.ReadString(name, "Title", "").empty());
        EXPECT_FALSE(FIni.ReadString(name, "Description", "").empty());
        const std::string level = FIni.ReadString(name, "Level", "");
        EXPECT_TRUE(level == "0" || level == "1" || level == "2") << level;
    }
}

TEST_F(Catalogue, KnowsEveryPermissionOfTheFixturePackages) {
    const fs::path folder = fs::path(POMELUX_FIXTURES) / "apk";
    const std::regex permission(R"(^uses-permission(?:-sdk-23)?: name='([^']+)')");
    std::set<std::string> wanted;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.path().string().ends_with(".badging.txt"))
                continue;
            std::istringstream lines(testfiles::ReadWhole(entry.path()));
            std::string line;
            std::smatch m;
            while (std::getline(lines, line))
                if (std::regex_search(line, m, permission))
                    wanted.insert(m[1]);
        }
    if (wanted.empty())
        GTEST_SKIP() << "no fixture badging output in " << folder;
    for (const std::string& name : wanted) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FIni.ReadString(name, "Title", "").empty());
    }
}

TEST_F(Catalogue, KnowsEveryPermissionOfTheFrameworkManifest) {
    std::istringstream lines(testfiles::ReadWhole(POMELUX_FRAMEWORK_PERMISSIONS));
    std::string name;
    int names = 0;
    while (std::getline(lines, name)) {
        if (name.empty() || name.starts_with('#'))
            continue;
        ++names;
        SCOPED_TRACE(name);
        EXPECT_FALSE(FIni.ReadString(name, "Title", "").empty());
    }
    EXPECT_GT(names, 500);
}

} // namespace
} // namespace config
