#include "base/DisplayText.h"

#include "base/Utf.h"

#include <gtest/gtest.h>

namespace {

using base::DisplayText;
using base::TDisplayRule;

TEST(DisplayText, ControlsOverridesAndBadBytesTable) {
    struct Case {
        const char* what;
        std::string in;
        TDisplayRule rule;
        std::string out;
    };
    const TDisplayRule oneLine = base::kOneLine, lines{300, true};
    const Case cases[] = {
        {"plain text stays", "番茄助手 Tomato 1.0", oneLine, "番茄助手 Tomato 1.0"},
        {"empty", "", oneLine, ""},
        {"right-to-left override", "Safe\u202Egpj.exe", oneLine, "Safe<U+202E>gpj.exe"},
        {"every bidi mark and isolate",
         "a\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061Cb", oneLine,
         "a<U+200E><U+200F><U+202A><U+202B><U+202C><U+202D><U+2066><U+2067><U+2068><U+2069>"
         "<U+061C>b"},
        {"line and paragraph separators", "a\u2028b\u2029c", oneLine, "a<U+2028>b<U+2029>c"},
        {"CR LF in one line", "Name\r\nSecond", oneLine, "Name<U+000D><U+000A>Second"},
        {"line ends kept in a box of lines", "Name\r\nSecond\nThird", lines,
         "Name\r\nSecond\nThird"},
        {"a CR LF cut between its halves", "ab\r\ncd", {2, true}, "ab…"},
        {"a lone CR is still a control in a box", "a\rb", lines, "a<U+000D>b"},
        {"tab, NUL, ESC, DEL", std::string("a\tb\0c\x1B\x7F", 7), oneLine,
         "a<U+0009>b<U+0000>c<U+001B><U+007F>"},
        {"C1 control", "a\u0085b\u009Bc", oneLine, "a<U+0085>b<U+009B>c"},
        {"zero-width joiner of an emoji stays", "\U0001F468\u200D\U0001F469", oneLine,
         "\U0001F468\u200D\U0001F469"},
        {"encoded surrogate", "a\xED\xA0\x80z", oneLine, "a\uFFFDz"},
        {"overlong", "\xC0\xAF", oneLine, "\uFFFD"},
        {"cut-off sequence at the end", "ab\xE4\xB8", oneLine, "ab\uFFFD\uFFFD"},
        {"stray continuation byte", "\x80x", oneLine, "\uFFFDx"},
        {"U+FFFD itself", "\uFFFD", oneLine, "\uFFFD"},
        {"cut after the limit", "abcdefgh", {5, false}, "abcde…"},
        {"exactly the limit", "abcde", {5, false}, "abcde"},
        {"cut counts characters, never splits one", "一二三四五六", {4, false}, "一二三四…"},
        {"four-byte characters",
         "\U0001F600\U0001F600\U0001F600",
         {2, false},
         "\U0001F600\U0001F600…"},
        {"an escape is not split", "ab\u202Ecd", {5, false}, "ab…"},
        {"an escape that fits", "ab\u202E", {10, false}, "ab<U+202E>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = DisplayText(c.in, c.rule);
        EXPECT_EQ(shown, c.out);
        EXPECT_TRUE(base::IsValidUtf8(shown));
        EXPECT_EQ(base::IsCutForDisplay(c.in, c.rule),
                  shown.size() >= 3 && shown.substr(shown.size() - 3) == "…");
    }
}

TEST(DisplayText, AHundredThousandLettersShowAsAFewHundred) {
    const std::string word(100000, 'A');
    const std::string shown = DisplayText(word);
    EXPECT_EQ(shown, std::string(base::kOneLine.maxChars, 'A') + "…");
    EXPECT_TRUE(base::IsCutForDisplay(word));
    EXPECT_FALSE(base::IsCutForDisplay(word, {100000, false}));
    // Hostile bytes at every length: always valid UTF-8, never longer than the rule allows.
    std::string mixed;
    for (int i = 0; i < 20000; ++i)
        mixed += "\u202E\xE4\x80\n中";
    for (const TDisplayRule& rule : {base::kOneLine, base::kDetails}) {
        const std::string cut = DisplayText(mixed, rule);
        EXPECT_TRUE(base::IsValidUtf8(cut));
        std::size_t chars = 0; // the CR of a line end and the "…" not counted
        for (std::size_t i = 0; i < cut.size();)
            chars += base::NextCodePoint(cut, i) != '\r';
        EXPECT_LE(chars, rule.maxChars + 1);
    }
}

} // namespace
