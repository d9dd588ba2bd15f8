#include "base/SplitString.h"

#include <gtest/gtest.h>

using base::SplitString;
using base::TStringList;

TEST(SplitString, CutsAtEveryOccurrence) {
    struct Case {
        std::string text, sep;
        TStringList pieces;
    };
    const Case cases[] = {
        {"", "\r\n", {}},
        {"\r\n", "\r\n", {"", ""}},
        {"a\r\nb\r\n", "\r\n", {"a", "b", ""}},
        {"a\r\n\r\nb", "\r\n", {"a", "", "b"}},
        {"no separator", "\r\n", {"no separator"}},
        {"abc", "", {"abc"}},
        {"\"P\" \"A\"", "\" \"", {"\"P", "A\""}},
        {"\"P\" \"A\" \"B\"", "\" \"", {"\"P", "A", "B\""}},
        {"x\" \"\" \"y", "\" \"", {"x", "", "y"}},
        {"aaa", "aa", {"", "a"}},
        {"Line\r", "\r\n", {"Line\r"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitString(c.text, c.sep), c.pieces)
            << "text [" << c.text << "] sep [" << c.sep << "]";
        // No piece ever holds the separator.
        if (!c.sep.empty()) {
            for (const auto& p : SplitString(c.text, c.sep)) {
                EXPECT_EQ(p.find(c.sep), std::string::npos);
            }
        }
    }
}

TEST(SplitString, KeepsMultiByteTextWhole) {
    const std::string text = "中文\r\n名字";
    EXPECT_EQ(SplitString(text, "\r\n"), (TStringList{"中文", "名字"}));
}
