#include "TestFiles.h"
#include "config/FileStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/IniFile.h"

namespace config {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

class FileStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "pomelux-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        FDir = templ;
        fs::permissions(FDir, fs::perms(0755));
        FFile = FDir / "PermissionInfo.cfg";
    }
    void TearDown() override {
        fs::permissions(FDir, fs::perms(0755));
        fs::remove_all(FDir);
    }
    // Names in the folder, so a test sees a temporary file left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(FDir))
            names.push_back(e.path().filename().string());
        return names;
    }
    fs::path FDir;
    fs::path FFile;
};

// Root passes every permission check, so the refusals of a read-only folder are
// tried in a child that runs as nobody. The child's exit code is the result.
int RunWithoutRoot(const std::function<int()>& body) {
    if (::geteuid() != 0)
        return body();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 91;
    return WEXITSTATUS(status);
}

TEST_F(FileStoreTest, ReadsWritesAndReplaces) {
    auto store = DefaultFileStore();
    EXPECT_EQ(store->ReadAll(FFile.string()), std::nullopt);
    EXPECT_EQ(store->Stamp(FFile.string()), TFileStamp{});

    store->ReplaceAll(FFile.string(), "[A]\r\nk=1\r\n");
    EXPECT_EQ(store->ReadAll(FFile.string()), "[A]\r\nk=1\r\n");
    const auto first = store->Stamp(FFile.string());
    ASSERT_TRUE(first && first->exists);

    fs::permissions(FFile, fs::perms(0640));
    store->ReplaceAll(FFile.string(), std::string("x\0y", 3));
    EXPECT_EQ(testfiles::ReadWhole(FFile), std::string("x\0y", 3));
    EXPECT_EQ(fs::status(FFile).permissions(), fs::perms(0640));
    EXPECT_NE(store->Stamp(FFile.string()), first);
    EXPECT_EQ(Listing(), std::vector<std::string>{"PermissionInfo.cfg"});
}

TEST_F(FileStoreTest, RefusedWriteKeepsTheOldFile) {
    const struct {
        const char* name;
        fs::perms file;
        fs::perms folder;
    } cases[] = {
        {"read_only_file", fs::perms(0444), fs::perms(0755)},
        {"read_only_folder", fs::perms(0666), fs::perms(0555)},
    };
    const std::string old = "[ApplicationConfig]\r\nIsCloseAfterInstall=true\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(FDir, fs::perms(0755));
        fs::remove(FFile);
        Put(FFile, old);
        fs::permissions(FFile, c.file);
        fs::permissions(FDir, c.folder);

        const std::string path = FFile.string();
        const int result = RunWithoutRoot([&] {
            TIniFile ini(path);
            try {
                ini.WriteString("ApplicationConfig", "IsCloseAfterInstall", "false");
            } catch (const TConfigWriteError& e) {
                // The box keeps the user's state; the file must keep its value.
                if (std::string(e.what()) != "Unable to write to " + path)
                    return 2;
                return ini.ReadString("ApplicationConfig", "IsCloseAfterInstall", "") == "true" ? 0
                                                                                                : 3;
            }
            return 1;
        });
        EXPECT_EQ(result, 0) << "1: no error, 2: wrong message, 3: value changed";
        EXPECT_EQ(testfiles::ReadWhole(FFile), old);
        fs::permissions(FDir, fs::perms(0755));
        EXPECT_EQ(Listing(), std::vector<std::string>{"PermissionInfo.cfg"});
    }
}

TEST_F(FileStoreTest, IniFileSeesAnEditMadeOutsideTheProgram) {
    TIniFile ini(FFile.string());
    EXPECT_EQ(ini.ReadString("A", "k", "none"), "none");
    Put(FFile, "[A]\nk=1\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    Put(FFile, "[A]\nk=22\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "22");
    ini.WriteString("A", "k", "3");
    EXPECT_EQ(testfiles::ReadWhole(FFile), "[A]\nk=3\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "3");
}

} // namespace
} // namespace config
