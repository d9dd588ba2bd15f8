#include "app/ErrorText.h"

#include <gtest/gtest.h>

TEST(ErrorBoxText, AppendsAFullStopUnlessTheSentenceHasEnded) {
    const std::pair<std::string, std::string> cases[] = {
        {"error", "error."},
        {"Not a valid zip file!", "Not a valid zip file!"}, // '!' sorts before '.'
        {"Incomplete Zip File", "Incomplete Zip File."},
        {"(crc error)", "(crc error)"}, // ')' sorts before '.'
        {"already.", "already."},
        {"", ""},
        {"无法打开", "无法打开."},
        {"Cannot open file \"C:\\a.apk\". 访问被拒绝。",
         "Cannot open file \"C:\\a.apk\". 访问被拒绝。"},
        {"文件已损坏！", "文件已损坏！"},
        {"是否继续？", "是否继续？"},
        {"7", "7."},
        {"a-", "a-"},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(app::ErrorBoxText(message), text) << message;
}
