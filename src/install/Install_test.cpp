/*
 * Checks the install helpers against fixed inputs: how adb's combined output is judged, which file
 * names need a plain copy, the GUID's registry text, the temporary path and the countdown caption.
 * Each table test runs every case and prints the input when it fails.
 */
#include "install/Install.h"

#include <gtest/gtest.h>

#include <regex>

using namespace install;

// Only a line that starts with "Success", after leading blanks and before any run of carriage
// returns, counts, and it wins over a failure line before it. Matching is case-sensitive, so
// "success" and a lower-case failure code both give Failure. A "Success" or a signature code in
// adb's path text or in a failure message counts for nothing, because only a line's start or the
// code inside "Failure [...]" is read.
TEST(Install, Verdicts) {
    struct Case {
        std::string output;
        TInstallVerdict verdict;
    };
    // The lengths 39 and 14 keep the embedded NULs; built from the literal alone, the string would
    // end at the first NUL.
    const Case cases[] = {
        {"Performing Streamed Install\r\nSuccess\r\n", TInstallVerdict::Success},
        {"Failure [INSTALL_FAILED_INCONSISTENT_CERTIFICATES]\r\nSuccess\r\n",
         TInstallVerdict::Success},
        {"success\r\n", TInstallVerdict::Failure},
        // A NUL does not hide what follows it, nor do the NULs of UTF-16 text.
        {std::string("Performing Streamed Install\r\n\0Success\r\n", 39), TInstallVerdict::Success},
        {std::string("S\0u\0c\0c\0e\0s\0s\0", 14), TInstallVerdict::Success},
        {"Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]\r\n",
         TInstallVerdict::SignatureConflict},
        {"Failure [INSTALL_FAILED_INCONSISTENT_CERTIFICATES]", TInstallVerdict::SignatureConflict},
        // Newer Android; adb writes it to standard error, which is judged too.
        {"Performing Streamed Install\r\nadb: failed to install a.apk: Failure "
         "[INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.a signatures do not match "
         "previously installed version; ignoring!]\r\n",
         TInstallVerdict::SignatureConflict},
        {"failure [install_failed_update_incompatible]", TInstallVerdict::Failure},
        {"adb: failed to install a.apk: Failure [INSTALL_FAILED_OLDER_SDK]\r\n",
         TInstallVerdict::Failure},
        {"error: no devices/emulators found\r\n", TInstallVerdict::Failure},
        {"", TInstallVerdict::Failure},
        // adb names the package's path in its failure line: a folder called
        // "Success" is no success, nor is a folder named after a signature code a
        // signature conflict. A success line ends in "\r\r\n" through some terminals.
        {"Performing Streamed Install\r\nadb: failed to install D:\\Success\\a.apk: Failure "
         "[INSTALL_PARSE_FAILED_NO_CERTIFICATES: no certificates]\r\n",
         TInstallVerdict::Failure},
        {"adb: failed to install D:\\INSTALL_FAILED_UPDATE_INCOMPATIBLE\\a.apk: Failure "
         "[INSTALL_FAILED_VERSION_DOWNGRADE]\r\n",
         TInstallVerdict::Failure},
        {"Failure [INSTALL_FAILED_INVALID_APK: Success is not a code]\n", TInstallVerdict::Failure},
        {"Performing Streamed Install\r\r\n  Success\r\r\n", TInstallVerdict::Success},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeInstallOutput(c.output), c.verdict) << c.output;
}

// FileNameOf cuts after the last backslash or colon, so "D:app.apk" gives "app.apk" and a path
// ending in a backslash gives an empty name, which needs no copy. Only the name's bytes decide: a
// non-ASCII folder with an ASCII name needs no copy, and one accented letter in the name does.
TEST(Install, PlainCopyOnlyForNonAsciiFileNames) {
    struct Case {
        std::string path, name;
        bool copy;
    };
    const Case cases[] = {
        {"C:\\下载\\应用\\app.apk", "app.apk", false},
        {"C:\\apps\\番茄助手.apk", "番茄助手.apk", true},
        {"C:\\apps\\café.apk", "café.apk", true},
        {"D:app.apk", "app.apk", false},
        {"\\\\server\\share\\my app.apk", "my app.apk", false},
        {"app.apk", "app.apk", false},
        {"C:\\folder\\", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(NeedsPlainCopy(FileNameOf(c.path)), c.copy) << c.path;
    }
}

TEST(Install, GuidInRegistryForm) {
    // {00112233-4455-6677-8899-AABBCCDDEEFF} as Windows lays the GUID struct out.
    const std::array<uint8_t, 16> bytes = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Each of the first three groups is reversed byte by byte (33 22 11 00 gives 00112233), and
    // the last eight bytes keep their order.
    EXPECT_EQ(FormatGuid(bytes), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    const std::array<uint8_t, 16> mixed = {0x0f, 0xa0, 0x3c, 0xde, 0x01, 0xb2, 0x9e, 0x4d,
                                           0x81, 0x07, 0xc4, 0x5a, 0x00, 0x10, 0xfe, 0x7b};
    // Lower-case input bytes come out in capitals: 0f a0 3c de reads as DE3CA00F.
    EXPECT_EQ(FormatGuid(mixed), "{DE3CA00F-B201-4D9E-8107-C45A0010FE7B}");
}

// Every byte up to a space is trimmed from both ends, tabs and line ends included, but no byte of
// a UTF-8 folder name is. One backslash is added only where none ends the folder. An empty folder
// gives the bare GUID file name.
TEST(Install, TempApkPathShape) {
    const std::string guid = "{DE3CA00F-B201-4D9E-8107-C45A0010FE7B}";
    struct Case {
        std::string folder, path;
    };
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Temp\\",
         "C:\\Users\\u\\AppData\\Local\\Temp\\" + guid + ".apk"},
        {"C:\\Temp", "C:\\Temp\\" + guid + ".apk"},
        {" \t C:\\Temp\\ \r\n", "C:\\Temp\\" + guid + ".apk"},
        {"C:\\临时 文件\\", "C:\\临时 文件\\" + guid + ".apk"},
        {"", guid + ".apk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeTempApkPath(c.folder, guid), c.path) << c.folder;

    // The pattern asks for 8-4-4-4-12 capital hex digits in braces, directly after the folder.
    const std::regex shape(R"(C:\\Temp\\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}\.apk)");
    const std::array<uint8_t, 16> bytes = {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89,
                                           0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_TRUE(std::regex_match(MakeTempApkPath("C:\\Temp\\", FormatGuid(bytes)), shape));
}

TEST(Install, CountdownCaption) {
    EXPECT_EQ(CountdownCaption(5), "程序安装成功！窗口将在(5)秒后自动退出!(点击取消)");
    EXPECT_EQ(CountdownCaption(0), "程序安装成功！窗口将在(0)秒后自动退出!(点击取消)");
    // The count is not checked, so a negative value is written as it is.
    EXPECT_EQ(CountdownCaption(-1), "程序安装成功！窗口将在(-1)秒后自动退出!(点击取消)");
}
