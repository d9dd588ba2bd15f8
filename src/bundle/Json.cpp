/*
 * Parses JSON text into a TJsonValue tree with a recursive-descent parser that keeps a single
 * cursor, FPos, into the text. Every error throws TJsonError naming the file and the line where
 * the cursor stood. Value dispatches on the first character to Object, Array, String, Number or
 * the three literal words, and each nested call carries a depth so nesting stays bounded. Objects
 * keep their names and values in parallel vectors in file order and refuse a repeated name.
 * Numbers are kept as their text, and callers such as JsonUnsigned convert them.
 */
#include "bundle/Json.h"
#include "base/Utf.h"

#include <algorithm>

namespace bundle {
namespace {

class TJsonParser {
  public:
    TJsonParser(std::string_view text, std::string_view fileName)
        : FText(text), FFileName(fileName) {}

    TJsonValue Document() {
        // Three leading bytes equal to that sequence are skipped before parsing; the document must
        // be exactly one value, with only blanks after it.
        if (FText.substr(0, 3) == "\xEF\xBB\xBF")
            FPos = 3;
        TJsonValue value = Value(0);
        SkipBlanks();
        if (FPos != FText.size())
            Fail("内容在结尾之后还有多余的字符");
        return value;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        // The line is 1 plus the newlines before the cursor, so a caller that wants the error to
        // point elsewhere moves FPos first, as CheckNamesUnique does.
        size_t line = 1;
        for (size_t i = 0; i < FPos && i < FText.size(); ++i)
            line += FText[i] == '\n';
        throw TJsonError(std::string(FFileName) + " 格式错误（第 " + std::to_string(line) +
                         " 行）：" + what);
    }

    // Skips only the four JSON whitespace characters; other control bytes stay in place and fail
    // later.
    void SkipBlanks() {
        while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' ||
                                       FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }

    bool Take(char c) {
        if (FPos < FText.size() && FText[FPos] == c) {
            ++FPos;
            return true;
        }
        return false;
    }

    // Used for true, false and null once their first letter is seen, so "tru" at the end of the
    // text or "nul1" fails.
    void Expect(std::string_view word) {
        if (FText.substr(FPos, word.size()) != word)
            Fail("无法识别的值");
        FPos += word.size();
    }

    TJsonValue Value(size_t depth) {
        // The limit keeps a hostile file of brackets from exhausting the stack.
        if (depth >= MaxJsonDepth)
            Fail("嵌套层数过多");
        SkipBlanks();
        if (FPos >= FText.size())
            Fail("内容不完整");
        // null leaves v as default-constructed. The default case sends anything else to Number,
        // which fails on a character that cannot start a number, such as '}' or a letter.
        TJsonValue v;
        switch (FText[FPos]) {
        case '{':
            ++FPos;
            v.kind = TJsonValue::TKind::Object;
            Object(v, depth);
            break;
        case '[':
            ++FPos;
            v.kind = TJsonValue::TKind::Array;
            Array(v, depth);
            break;
        case '"':
            v.kind = TJsonValue::TKind::String;
            v.text = String();
            break;
        case 't':
            Expect("true");
            v.kind = TJsonValue::TKind::Bool;
            v.boolean = true;
            break;
        case 'f':
            Expect("false");
            v.kind = TJsonValue::TKind::Bool;
            break;
        case 'n':
            Expect("null");
            break;
        default:
            v.kind = TJsonValue::TKind::Number;
            v.text = Number();
            break;
        }
        return v;
    }

    // Called after the opening brace; an empty object returns at once, with no uniqueness check
    // needed.
    void Object(TJsonValue& v, size_t depth) {
        SkipBlanks();
        if (Take('}'))
            return;
        std::vector<size_t> nameAt; // where each name starts, for the message on a repeat
        for (;;) {
            SkipBlanks();
            if (FPos >= FText.size() || FText[FPos] != '"')
                Fail("对象的成员名必须是字符串");
            // Records the position of the opening quote, so a repeat is reported on the line of
            // that name.
            nameAt.push_back(FPos);
            std::string name = String();
            SkipBlanks();
            if (!Take(':'))
                Fail("成员名后缺少冒号");
            v.names.push_back(std::move(name));
            // Name and value are pushed in step, which keeps names[i] paired with items[i].
            v.items.push_back(Value(depth + 1));
            SkipBlanks();
            if (Take('}'))
                break;
            if (!Take(','))
                Fail("对象中缺少逗号或右花括号");
        }
        CheckNamesUnique(v.names, nameAt);
    }

    // A name given twice is refused (which one would count is unclear). One sorted
    // pass over the whole object, so a file of many names takes time in proportion
    // to its size (times a logarithm), never to the square of the names. The sort
    // key is a hash of the name first, compared in place, then the name itself: equal
    // names still end up side by side, and names made to share a hash only cost
    // the comparisons a plain sort by name would. The repeat first in the file is
    // the one reported.
    void CheckNamesUnique(const std::vector<std::string>& names, const std::vector<size_t>& at) {
        if (names.size() < 2)
            return;
        struct TKey {
            uint64_t hash;
            size_t index;
        };
        std::vector<TKey> keys(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
            for (const char c : names[i])
                h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
            keys[i] = {h, i};
        }
        std::sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
            if (a.hash != b.hash)
                return a.hash < b.hash;
            const int order = names[a.index].compare(names[b.index]);
            // Ties on the name fall back to the index, so equal names sort in file order. The
            // later name of each adjacent equal pair is then keys[i].index, and the smallest of
            // these is the first repeat in the file.
            return order != 0 ? order < 0 : a.index < b.index;
        });
        size_t repeat = names.size();
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i].hash == keys[i - 1].hash &&
                names[keys[i].index] == names[keys[i - 1].index])
                repeat = std::min(repeat, keys[i].index);
        if (repeat != names.size()) {
            // Moves the cursor to the repeated name so that Fail reports its line.
            FPos = at[repeat];
            Fail("成员名 \"" + names[repeat] + "\" 重复");
        }
    }

    // A trailing comma before ']' is refused, because Value then meets ']' and Number fails on it.
    void Array(TJsonValue& v, size_t depth) {
        SkipBlanks();
        if (Take(']'))
            return;
        for (;;) {
            v.items.push_back(Value(depth + 1));
            SkipBlanks();
            if (Take(']'))
                return;
            if (!Take(','))
                Fail("数组中缺少逗号或右方括号");
        }
    }

    // Checks the JSON number grammar and returns the matched text unchanged: "-0" and "0.5e+3"
    // pass, while "01", "1.", ".5", "+1" and "1e" fail.
    std::string Number() {
        const size_t start = FPos;
        auto digits = [&] {
            const size_t from = FPos;
            while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9')
                ++FPos;
            return FPos - from;
        };
        Take('-');
        const size_t intStart = FPos;
        const size_t intDigits = digits();
        if (intDigits == 0)
            Fail("无法识别的值");
        if (intDigits > 1 && FText[intStart] == '0')
            Fail("数字不能以 0 开头");
        if (Take('.') && digits() == 0)
            Fail("小数点后缺少数字");
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (digits() == 0)
                Fail("指数缺少数字");
        }
        return std::string(FText.substr(start, FPos - start));
    }

    // The length check comes first, so the four reads stay inside the text; each hex digit shifts
    // in four bits, so "00e9" gives 0xE9.
    unsigned Hex4() {
        if (FText.size() - FPos < 4)
            Fail("\\u 转义不完整");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = FText[FPos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                Fail("\\u 转义中有非十六进制字符");
        }
        return value;
    }

    // Length of the valid UTF-8 sequence at FPos (lead byte >= 0x80), or 0.
    size_t Utf8Length() const {
        // String calls this only when the byte at FPos is at least 0x80, so at(0) is in range;
        // cont bounds every later read by the bytes that are left.
        const auto at = [&](size_t i) { return static_cast<uint8_t>(FText[FPos + i]); };
        const uint8_t b = at(0);
        const size_t left = FText.size() - FPos;
        auto cont = [&](size_t i) { return i < left && (at(i) & 0xC0) == 0x80; };
        // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and fall through to 0, as
        // do leads 0xF5 and above.
        if (b >= 0xC2 && b <= 0xDF)
            return cont(1) ? 2 : 0;
        if (b >= 0xE0 && b <= 0xEF) {
            if (!cont(1) || !cont(2))
                return 0;
            if ((b == 0xE0 && at(1) < 0xA0) || (b == 0xED && at(1) >= 0xA0))
                return 0; // overlong, or a surrogate
            return 3;
        }
        if (b >= 0xF0 && b <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            if ((b == 0xF0 && at(1) < 0x90) || (b == 0xF4 && at(1) >= 0x90))
                return 0; // overlong, or beyond U+10FFFF
            return 4;
        }
        return 0;
    }

    // Starts on the opening quote and returns with the cursor past the closing one; multi-byte
    // UTF-8 is copied only after Utf8Length has validated it.
    std::string String() {
        ++FPos; // the opening quote
        std::string out;
        for (;;) {
            if (FPos >= FText.size())
                Fail("字符串没有结束");
            const uint8_t c = static_cast<uint8_t>(FText[FPos]);
            if (c == '"') {
                ++FPos;
                return out;
            }
            // Raw control characters, tab and newline included, must be escaped in JSON.
            if (c < 0x20)
                Fail("字符串中有控制字符");
            if (c >= 0x80) {
                const size_t n = Utf8Length();
                if (n == 0)
                    Fail("字符串不是有效的 UTF-8");
                out.append(FText.substr(FPos, n));
                FPos += n;
                continue;
            }
            ++FPos;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (FPos >= FText.size())
                Fail("字符串没有结束");
            const char e = FText[FPos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = Hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    Fail("\\u 转义中有单独的低位代理");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!Take('\\') || !Take('u'))
                        Fail("\\u 转义中有单独的高位代理");
                    const unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        Fail("\\u 转义中有单独的高位代理");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                base::AppendUtf8(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                Fail("字符串中有无效的转义");
            }
        }
    }

    std::string_view FText;
    std::string_view FFileName;
    size_t FPos = 0;
};

} // namespace

// Searches the names in order; parsing refuses repeats, so the first match is the only one, and
// any value that is not an object gives nullptr.
const TJsonValue* TJsonValue::Member(std::string_view name) const {
    if (kind != TKind::Object)
        return nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return &items[i];
    return nullptr;
}

// Only strings and numbers have text; for a number it is the literal as written.
std::optional<std::string> TJsonValue::Scalar() const {
    if (kind == TKind::String || kind == TKind::Number)
        return text;
    return std::nullopt;
}

TJsonValue ParseJson(std::string_view text, std::string_view fileName) {
    return TJsonParser(text, fileName).Document();
}

// Accepts a string or a number made only of decimal digits, so "42" and 42 both give 42, while
// "-1", "1.0" and "1e3" give nullopt; a null pointer also gives nullopt.
std::optional<uint64_t> JsonUnsigned(const TJsonValue* value) {
    if (value == nullptr)
        return std::nullopt;
    const std::optional<std::string> text = value->Scalar();
    // The largest uint64_t has twenty digits, so longer text is refused before the loop.
    if (!text || text->empty() || text->size() > 20)
        return std::nullopt;
    uint64_t n = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses before multiplying whenever n * 10 + digit would pass UINT64_MAX, so
        // "18446744073709551616" gives nullopt.
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace bundle
