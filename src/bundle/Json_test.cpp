/*
 * Tests the strict JSON reader. A manifest-shaped document is read into nested objects and arrays,
 * and a byte-order mark and escapes are handled. A list of malformed texts must each throw
 * TJsonError, and the error text names the file and line. The tests also cover the depth limit, a
 * megabyte of members with one repeated name, and JsonUnsigned on numbers and strings. Each test
 * calls ParseJson on a literal and then reaches values through Member and items.
 */
#include "bundle/Json.h"

#include <gtest/gtest.h>

namespace bundle {
namespace {

TEST(Json, ReadsAnXapkManifest) {
    const TJsonValue v = ParseJson(R"({
  "xapk_version": 2,
  "package_name": "com.pomelux.split",
  "version_code": "7",
  "name": "分包 \u6d4b\u8bd5 \ud83d\ude00",
  "split_apks": [ {"file": "base.apk", "id": "base"}, {"file": "config.zh.apk", "id": "config.zh"} ],
  "expansions": [],
  "flags": [true, false, null, -1.5e3]
})",
                                   "manifest.json");
    ASSERT_EQ(v.kind, TJsonValue::TKind::Object);
    EXPECT_EQ(v.Member("package_name")->text, "com.pomelux.split");
    EXPECT_EQ(v.Member("name")->text, "分包 测试 😀");
    EXPECT_EQ(JsonUnsigned(v.Member("version_code")), 7u);
    EXPECT_EQ(JsonUnsigned(v.Member("xapk_version")), 2u);
    const TJsonValue* splits = v.Member("split_apks");
    ASSERT_EQ(splits->items.size(), 2u);
    EXPECT_EQ(splits->items[1].Member("file")->text, "config.zh.apk");
    const TJsonValue* flags = v.Member("flags");
    ASSERT_EQ(flags->items.size(), 4u);
    EXPECT_TRUE(flags->items[0].boolean);
    EXPECT_EQ(flags->items[2].kind, TJsonValue::TKind::Null);
    // A number keeps its text as written, so "-1.5e3" is compared as text and never converted.
    EXPECT_EQ(flags->items[3].text, "-1.5e3");
    EXPECT_EQ(v.Member("absent"), nullptr);
    EXPECT_EQ(splits->Member("file"), nullptr); // an array has no members
}

TEST(Json, SkipsAByteOrderMarkAndKeepsEscapes) {
    // The literal starts with the UTF-8 byte-order mark EF BB BF, then one string holding each
    // single-character escape.
    const TJsonValue v = ParseJson("\xEF\xBB\xBF{\"a\":\"x\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", "f");
    EXPECT_EQ(v.Member("a")->text, "x\"\\/\b\f\n\r\t");
}

TEST(Json, RefusesWhatIsNotStrictJson) {
    // Each case breaks one rule: truncation, trailing commas, missing colon, unquoted name,
    // trailing text, a duplicate name, a comment, a leading zero, an incomplete fraction or
    // exponent, a plus sign, a misspelled literal, a raw control byte, unknown or short escapes,
    // lone or unpaired surrogates, overlong, surrogate, out-of-range or cut-off UTF-8, an unclosed
    // string, single quotes, NaN.
    const char* cases[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1}{",
        "{\"a\":1,\"a\":2}",
        "// c\n{}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":1e}",
        "{\"a\":+1}",
        "{\"a\":tru}",
        "{\"a\":\"\x01\"}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\\udc00\"}",
        "{\"a\":\"\\ud800\\u0041\"}",
        "{\"a\":\"\xC0\xAF\"}",     // overlong "/"
        "{\"a\":\"\xED\xA0\x80\"}", // an encoded surrogate
        "{\"a\":\"\xF4\x90\x80\x80\"}",
        "{\"a\":\"\xE4\xB8\"}", // cut off
        "{\"a\":\"abc",
        "'a'",
        "NaN",
    };
    for (const char* text : cases)
        EXPECT_THROW(ParseJson(text, "manifest.json"), TJsonError) << text;
}

TEST(Json, NamesTheFileAndLineInItsMessage) {
    try {
        // The value after "b" is missing, so the error is reported on the third line, counted from
        // 1.
        ParseJson("{\n\"a\": 1,\n\"b\": }", "info.json");
        FAIL();
    } catch (const TJsonError& e) {
        EXPECT_STREQ(e.what(), "info.json 格式错误（第 3 行）：无法识别的值");
    }
}

TEST(Json, LimitsTheDepth) {
    // Exactly MaxJsonDepth nested arrays are accepted; one more level throws.
    std::string deep(MaxJsonDepth, '[');
    deep += std::string(MaxJsonDepth, ']');
    EXPECT_NO_THROW(ParseJson(deep, "f"));
    const std::string tooDeep =
        std::string(MaxJsonDepth + 1, '[') + std::string(MaxJsonDepth + 1, ']');
    EXPECT_THROW(ParseJson(tooDeep, "f"), TJsonError);
    // A hostile file of a million brackets fails quickly instead of exhausting the stack.
    EXPECT_THROW(ParseJson(std::string(1000000, '['), "f"), TJsonError);
}

// A 1 MB manifest.json of many names (the size the container reader allows): every
// name kept in file order, and a repeat found wherever it is, also when only the
// escapes differ, and reported at its own line.
TEST(Json, ReadsAMegabyteOfNamesAndFindsTheOneRepeat) {
    // Members "k1", "k2", ... each start on a new line until the text passes one million bytes;
    // count ends one past the last k number.
    std::string text = "{\"package_name\":\"com.example\"";
    size_t count = 1;
    while (text.size() < 1000000) {
        text += ",\n\"k" + std::to_string(count) + "\":" + std::to_string(count);
        ++count;
    }
    const TJsonValue v = ParseJson(text + "}", "manifest.json");
    // names holds package_name plus k1 to k(count-1), so its size equals count.
    ASSERT_EQ(v.names.size(), count);
    EXPECT_EQ(v.names[1], "k1");
    EXPECT_EQ(v.Member("k" + std::to_string(count - 1))->text, std::to_string(count - 1));
    EXPECT_EQ(v.Member("package_name")->text, "com.example");

    const struct {
        const char* what;
        std::string repeat;
        std::string name;
    } cases[] = {
        {"the first name again", ",\n\"package_name\":0", "package_name"},
        {"a middle one, escaped", ",\n\"\\u006b7\":0", "k7"},
    };
    for (const auto& c : cases) {
        try {
            ParseJson(text + c.repeat + ",\n\"k1\":1}", "manifest.json");
            ADD_FAILURE() << c.what;
        } catch (const TJsonError& e) {
            EXPECT_EQ(std::string(e.what()), "manifest.json 格式错误（第 " +
                                                 std::to_string(count + 1) + " 行）：成员名 \"" +
                                                 c.name + "\" 重复")
                << c.what;
        }
    }
}

TEST(Json, UnsignedFromNumberOrString) {
    const TJsonValue v =
        ParseJson(R"({"a":"18446744073709551615","b":"18446744073709551616","c":12,"d":"-1",)"
                  R"("e":1.0,"f":" 1","g":true,"h":"","i":1e3})",
                  "f");
    EXPECT_EQ(JsonUnsigned(v.Member("a")), UINT64_MAX);
    for (const char* name : {"b", "d", "e", "f", "g", "h", "i", "zz"})
        EXPECT_EQ(JsonUnsigned(v.Member(name)), std::nullopt) << name;
    EXPECT_EQ(JsonUnsigned(v.Member("c")), 12u);
}

} // namespace
} // namespace bundle
