/*
 * Tests how adb's install answers are judged. Every row of FailureTable is fed through
 * JudgeInstallAnswer in each printed form adb uses. Hand-picked outputs then check which line
 * decides, how NULs and UTF-16 are read, and what adb's own error lines become. Other tests cover
 * bridge answers that never reached the phone, the low-target-SDK remedy against the phone's API
 * level, and messages whose details name versions or packages. The last tests bound the length and
 * characters of the status and details text and check the remedy captions and questions; no test
 * shares state with another.
 */
#include "install/FailureReason.h"

#include <gtest/gtest.h>

using namespace install;
using namespace std::string_literals;

namespace {

// The forms in which adb brings a phone's failure code to us.
std::vector<std::string> AnswersFor(const TFailureRow& row) {
    // A row with no name is printed by its number alone, so the bracket then holds a bare number
    // such as "-7".
    const std::string code = row.code.empty() ? std::to_string(row.number) : std::string(row.code);
    // Each form wraps the same code in different surrounding text: after adb's prefix, after push
    // lines, or after a finalize error, and with or without a colon and a message, so the
    // judgement must find the code in all of them.
    std::vector<std::string> answers = {
        // adb since 2018: standard error, after the streamed-install line
        "Performing Streamed Install\r\nadb.exe: failed to install C:\\t\\a.apk: Failure [" + code +
            ": some message]\r\n",
        // older adb
        "adb: failed to install a.apk: Failure [" + code + "]\n",
        // old phones: push install, the answer on standard output
        "a.apk: 1 file pushed. 3.1 MB/s\r\n\tpkg: /data/local/tmp/a.apk\r\nFailure [" + code +
            "]\r\n",
        // install-multiple
        "adb: failed to finalize session\nFailure [" + code + ": x]\n",
    };
    // Rows known both by name and by number are also tried as the bare number, which must map to
    // the same row; rows with only one of the two get no extra form.
    if (row.number != 0 && !row.code.empty())
        answers.push_back("Failure [" + std::to_string(row.number) + ": message]\n");
    return answers;
}

} // namespace

// For every row in every form, the row's reason and remedy must come out and the verdict is never
// success. API 34 is passed so that the low-target-SDK remedy, offered only from 34 on, matches
// the table.
TEST(FailureReason, EveryCodeOfTheTableInEveryForm) {
    for (const TFailureRow& row : FailureTable()) {
        for (const std::string& answer : AnswersFor(row)) {
            SCOPED_TRACE(answer);
            const TInstallOutcome outcome = JudgeInstallAnswer(answer, 34);
            EXPECT_EQ(outcome.reason, row.reason);
            EXPECT_EQ(outcome.remedy, row.remedy);
            EXPECT_NE(outcome.verdict, TInstallVerdict::Success);
            // A signature conflict replaces the whole status with its fixed wording; every other
            // failure is the generic prefix followed by the row's reason.
            if (outcome.verdict == TInstallVerdict::SignatureConflict) {
                EXPECT_EQ(outcome.statusText,
                          "程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！");
            } else {
                EXPECT_EQ(outcome.statusText, "程序安装失败！"s + std::string(row.reason));
            }
            // The status line must stay a single line even though adb's answers carry CRLF.
            EXPECT_EQ(outcome.statusText.find_first_of("\r\n"), std::string::npos);
            // The slice runs from "Failure [" up to, but not including, the first ']' after it,
            // e.g. "Failure [-7: some message", so the details must quote the code and message as
            // printed.
            const std::size_t at = answer.find("Failure [");
            EXPECT_NE(outcome.detailsText.find(answer.substr(at, answer.find(']', at) - at)),
                      std::string::npos);
            // The OLDER_SDK advice is not required here; MessagesThatNameMore checks its details,
            // which name the required and present versions.
            if (!row.advice.empty() && row.code != "INSTALL_FAILED_OLDER_SDK") {
                EXPECT_NE(outcome.detailsText.find(row.advice), std::string::npos);
            }
        }
    }
}

// Each hand-picked output has an expected verdict, status line and remedy. They cover which line
// decides among several, NUL bytes and UTF-16, odd or missing brackets, adb's own connection and
// server errors, stack traces and empty output.
TEST(FailureReason, ChosenReasons) {
    struct Case {
        const char* what;
        std::string output;
        TInstallVerdict verdict;
        std::string status;
        TRemedy remedy = TRemedy::None;
    };
    // Every failure status starts with this prefix except a signature conflict, whose whole line
    // is kSignature.
    const std::string kPrefix = "程序安装失败！";
    const std::string kSignature = "程序安装失败，安装包签名错误，请先卸载手机上原版程序再安装！";
    // A case's remedy stays None unless it names one; e.g. a bare -7 is a signature conflict and
    // so expects UninstallThenInstall.
    const Case cases[] = {
        {"success wins over an earlier failure",
         "Failure [INSTALL_FAILED_TEST_ONLY]\r\nPerforming Streamed Install\r\nSuccess\r\n",
         TInstallVerdict::Success, "程序安装成功！"},
        {"a NUL before Success", "Performing Streamed Install\r\n\0Success\r\n"s,
         TInstallVerdict::Success, "程序安装成功！"},
        {"UTF-16 output", "S\0u\0c\0c\0e\0s\0s\0\r\0\n\0"s, TInstallVerdict::Success,
         "程序安装成功！"},
        {"a NUL inside the code", "Failure [INSTALL_FAILED_\0TEST_ONLY]"s, TInstallVerdict::Failure,
         kPrefix + "这是测试版安装包", TRemedy::RetryTestOnly},
        {"downgrade",
         "adb: failed to install a.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade "
         "detected: Update version code 1 is older than current 2]",
         TInstallVerdict::Failure, kPrefix + "手机上已装有更新的版本",
         TRemedy::UninstallThenInstall},
        {"a bare -7 is a signature conflict", "Failure [-7]", TInstallVerdict::SignatureConflict,
         kSignature, TRemedy::UninstallThenInstall},
        {"signature conflict without a bracket",
         "pkg: /data/local/tmp/a.apk\r\nINSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES\r\n",
         TInstallVerdict::SignatureConflict, kSignature, TRemedy::UninstallThenInstall},
        {"several Failure lines: the last decides",
         "Failure [INSTALL_FAILED_INTERNAL_ERROR]\nFailure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n",
         TInstallVerdict::Failure, kPrefix + "手机存储空间不足"},
        {"a signature conflict outweighs a later line",
         "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package a signatures do not match]\n"
         "Failure [INSTALL_FAILED_INTERNAL_ERROR]\n",
         TInstallVerdict::SignatureConflict, kSignature, TRemedy::UninstallThenInstall},
        {"the certificate word inside another bracket",
         "Failure [INSTALL_FAILED_INTERNAL_ERROR: INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]",
         TInstallVerdict::SignatureConflict, kSignature, TRemedy::UninstallThenInstall},
        {"an unknown code is named as it stands",
         "adb: failed to install a.apk: Failure [INSTALL_FAILED_SOMETHING_NEW: whatever]",
         TInstallVerdict::Failure, kPrefix + "INSTALL_FAILED_SOMETHING_NEW"},
        {"an unknown bare number", "Failure [-999]", TInstallVerdict::Failure, kPrefix + "-999"},
        {"a bracket that never closes", "Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split",
         TInstallVerdict::Failure, kPrefix + "这是分包应用，缺少其余分包"},
        {"Failure without a bracket is no code", "Failure to launch\nerror: device offline\n",
         TInstallVerdict::Failure, kPrefix + "手机连接异常"},
        {"an empty bracket", "Failure []\n", TInstallVerdict::Failure, kPrefix + "原因不明"},
        {"no devices", "adb: no devices/emulators found\r\n", TInstallVerdict::Failure,
         kPrefix + "没有找到手机"},
        {"no devices, older adb", "error: failed to get feature set: no devices/emulators found\n",
         TInstallVerdict::Failure, kPrefix + "没有找到手机"},
        {"two phones and no -s", "adb: more than one device/emulator\r\n", TInstallVerdict::Failure,
         kPrefix + "连接了不止一部手机"},
        {"unauthorized",
         "adb: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry "
         "'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on "
         "your device.\n",
         TInstallVerdict::Failure, kPrefix + "手机还没有允许USB调试"},
        {"still authorizing", "adb: device still authorizing\n", TInstallVerdict::Failure,
         kPrefix + "手机正在连接"},
        {"the phone went away", "adb: device 'R58M1234' not found\n", TInstallVerdict::Failure,
         kPrefix + "手机已断开连接"},
        {"the phone pulled out of the built-in host's USB",
         "adb: failed to install a.apk: the phone R58M1234 went away\n", TInstallVerdict::Failure,
         kPrefix + "手机已断开连接"},
        {"a part that ran out before its size",
         "adb: failed to install config.xxhdpi.apk: the file ended before its size\n",
         TInstallVerdict::Failure, kPrefix + "安装包在读取时变短了"},
        {"no server",
         "* daemon not running; starting now at tcp:5037\ncannot connect to daemon at tcp:5037: "
         "cannot connect to 127.0.0.1:5037\n",
         TInstallVerdict::Failure, kPrefix + "adb 服务无法启动"},
        {"another program's adb alone",
         "adb server version (40) doesn't match this client (41); killing...\n",
         TInstallVerdict::Failure, kPrefix + "电脑上另有程序在使用不同版本的 adb"},
        {"the restarted server's answer counts",
         "adb server version (40) doesn't match this client (41); killing...\n* daemon started "
         "successfully\nadb: device offline\n",
         TInstallVerdict::Failure, kPrefix + "手机连接异常"},
        {"a stack trace only",
         "Exception occurred while executing 'install':\njava.lang.SecurityException: Permission "
         "Denial\n\tat com.android.server.pm.PackageInstallerService.createSession(X.java:1)\n",
         TInstallVerdict::Failure, kPrefix + "手机报错 java.lang.SecurityException"},
        {"nothing known", "adb: failed to install a.apk: cmd: Can't find service: package\n",
         TInstallVerdict::Failure, kPrefix + "原因不明"},
        {"no output", "", TInstallVerdict::Failure, kPrefix + "adb 没有任何回答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // API 34 is passed for every case, the same level as in the table test.
        const TInstallOutcome outcome = JudgeInstallAnswer(c.output, 34);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.statusText, c.status);
        EXPECT_EQ(outcome.remedy, c.remedy);
        // Each failing case must quote adb's answer after this label in the details, even when the
        // output was empty.
        if (c.verdict != TInstallVerdict::Success) {
            EXPECT_NE(outcome.detailsText.find("adb 的回答："), std::string::npos);
        }
    }
}

// A call that never reached the phone is judged by what kept it, in the words
// adb's own error line for it gets; the bridge's words go to the details only,
// never read for a code.
TEST(FailureReason, BridgeFailuresByTheirKind) {
    // The expected status is built from kInstallFailureText rather than a literal, so it follows
    // that constant.
    const std::string kPrefix(kInstallFailureText);
    struct Case {
        TBridgeAnswer answer;
        std::string status;
    };
    // NotReady is judged by the state word the bridge gives: unauthorized, offline and authorizing
    // each have their own reason, and an unlisted word such as recovery gives the unknown reason.
    // FileUnreadable's text is not scanned even though it holds a failure code, so it also gives
    // the unknown reason.
    const Case cases[] = {
        {{TReach::NoPhone, ""}, kPrefix + "没有找到手机"},
        {{TReach::SeveralPhones, ""}, kPrefix + "连接了不止一部手机"},
        {{TReach::PhoneGone, "the phone R58M1234 went away"}, kPrefix + "手机已断开连接"},
        {{TReach::NotReady, "unauthorized"}, kPrefix + "手机还没有允许USB调试"},
        {{TReach::NotReady, "offline"}, kPrefix + "手机连接异常"},
        {{TReach::NotReady, "authorizing"}, kPrefix + "手机正在连接"},
        {{TReach::NotReady, "recovery"}, kPrefix + "原因不明"},
        {{TReach::FileUnreadable, "a.apk: Success [INSTALL_FAILED_OLDER_SDK]"},
         kPrefix + "原因不明"},
        {{TReach::Failed, "device offline"}, kPrefix + "原因不明"},
        // Answered: the phone's words are judged as they stand.
        {{TReach::Answered, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"},
         kPrefix + "手机存储空间不足"},
        {{TReach::Answered, "Success\r\n"}, std::string(kInstallSuccessText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.text);
        const TInstallOutcome outcome = JudgeBridgeAnswer(c.answer, 34);
        EXPECT_EQ(outcome.statusText, c.status);
        // No bridge answer here carries a remedy, the answered storage failure included.
        EXPECT_EQ(outcome.remedy, TRemedy::None);
        // A call that never reached the phone is always a plain failure whose details keep the
        // bridge's own words.
        if (!c.answer.Answered()) {
            EXPECT_EQ(outcome.verdict, TInstallVerdict::Failure);
            EXPECT_NE(outcome.detailsText.find(c.answer.text), std::string::npos);
        }
    }
    // BridgeFailureText joins the kind's reason, a full-width colon and the bridge's words; an
    // answered call's text comes back unchanged, trailing newline included.
    EXPECT_EQ(BridgeFailureText({TReach::PhoneGone, "the phone A1 went away"}),
              "手机已断开连接：the phone A1 went away");
    EXPECT_EQ(BridgeFailureText({TReach::Answered, "adb: error: remote No space left\n"}),
              "adb: error: remote No space left\n");
}

// The same DEPRECATED_SDK_VERSION answer offers the bypass at API 34 and 36, but not at 33 or when
// the phone's level is unknown.
TEST(FailureReason, LowTargetOverrideOnlyWherePhonesHaveIt) {
    const std::string answer = "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must "
                               "target at least SDK version 23, but found 7]";
    EXPECT_EQ(JudgeInstallAnswer(answer, 34).remedy, TRemedy::RetryBypassLowTargetSdk);
    EXPECT_EQ(JudgeInstallAnswer(answer, 36).remedy, TRemedy::RetryBypassLowTargetSdk);
    EXPECT_EQ(JudgeInstallAnswer(answer, 33).remedy, TRemedy::None);
    EXPECT_EQ(JudgeInstallAnswer(answer, std::nullopt).remedy, TRemedy::None);
}

// Status and details that take names from the phone's message.
TEST(FailureReason, MessagesThatNameMore) {
    // The naming function subtracts 19, so 31 becomes "Android v12" and 30 becomes "Android v11";
    // the details must quote both levels parsed from "#31" and "#30".
    const TInstallOutcome older = JudgeInstallAnswer(
        "Failure [INSTALL_FAILED_OLDER_SDK: Failed parse during installPackageLI: "
        "/data/app/vmdl.tmp/base.apk (at Binary XML file line #7): Requires newer sdk version "
        "#31 (current version is #30)]",
        30, [](int level) { return "Android v" + std::to_string(level - 19); });
    EXPECT_EQ(older.statusText, "程序安装失败！手机的安卓版本太低");
    EXPECT_NE(older.detailsText.find("此应用需要 Android v12 及以上，这部手机是 Android v11。"),
              std::string::npos);
    // Without a naming function the levels are written as "API 31" and "API 30".
    EXPECT_NE(JudgeInstallAnswer("Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk version "
                                 "#31 (current version is #30)]",
                                 30)
                  .detailsText.find("此应用需要 API 31 及以上，这部手机是 API 30。"),
              std::string::npos);

    // The owner after "already owned by" is put into the status line.
    const TInstallOutcome clash =
        JudgeInstallAnswer("Failure [INSTALL_FAILED_DUPLICATE_PERMISSION: Package com.a "
                           "attempting to redeclare permission com.x.P already owned by com.b]",
                           30);
    EXPECT_EQ(clash.statusText, "程序安装失败！与手机上的应用 com.b 冲突");

    // A name that is no package name is not repeated to the user.
    const TInstallOutcome odd = JudgeInstallAnswer(
        "Failure [INSTALL_FAILED_CONFLICTING_PROVIDER: Can't install because provider name x "
        "(in package com.a) is already used by \"&calc]",
        30);
    // The name after "is already used by" starts with a quote and holds '&', so the status falls
    // back to the wording without a name.
    EXPECT_EQ(odd.statusText, "程序安装失败！与手机上已安装的应用冲突");
}

// Output from the tool must be bounded before it reaches the window.
TEST(FailureReason, ToolTextStaysOneShortLine) {
    // A 5000-character code with a control character, an escape sequence and a tab must still give
    // a status line free of them and under 120 bytes.
    const std::string longCode(5000, 'X');
    const TInstallOutcome outcome =
        JudgeInstallAnswer("Failure [INSTALL_\x01\x1b[31mRED\t" + longCode + "]", 30);
    EXPECT_EQ(outcome.statusText.find_first_of("\r\n\x01\x1b\t"), std::string::npos);
    EXPECT_LT(outcome.statusText.size(), 120u);

    // A 100000-byte tail after the code must be cut so that the details stay under 9000 bytes.
    const std::string huge = "Failure [INSTALL_FAILED_ABORTED]\n" + std::string(100000, 'y');
    EXPECT_LT(JudgeInstallAnswer(huge, 30).detailsText.size(), 9000u);
}

// Only UninstallThenInstall's question names the package and asks about deleting; RetryTestOnly
// asks nothing, and the bypass question speaks of protection.
TEST(FailureReason, RemedyTexts) {
    EXPECT_EQ(RemedyLinkText(TRemedy::UninstallThenInstall), "卸载旧版后安装");
    EXPECT_EQ(RemedyLinkText(TRemedy::None), "");
    const std::string question = RemedyQuestion(TRemedy::UninstallThenInstall, "com.example.app");
    EXPECT_NE(question.find("com.example.app"), std::string::npos);
    EXPECT_NE(question.find("删除"), std::string::npos);
    EXPECT_NE(RemedyQuestion(TRemedy::RetryBypassLowTargetSdk, "").find("保护"), std::string::npos);
    EXPECT_EQ(RemedyQuestion(TRemedy::RetryTestOnly, "com.a"), "");
}
