#include "apk/Badging.h"

#include <charconv>

#include "base/Text.h"
#include "base/Utf.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace apk {
namespace {

bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

bool IsSeparator(char c) {
    return IsBlank(c) || c == ',';
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// aapt writes attribute values in single quotes without escaping the quotes
// inside them ("label='Joe's Pizza' icon='…'"), so the first quote after the
// opening one does not always close the value. A quote closes it when the line
// ends after it (blanks aside), or when blanks and the next attribute's
// key='…' follow, which is how aapt lays the attributes out.
bool ClosesValue(std::string_view line, size_t quote) {
    size_t k = quote + 1;
    if (k < line.size() && !IsSeparator(line[k]))
        return false;
    while (k < line.size() && IsSeparator(line[k]))
        ++k;
    if (k == line.size())
        return true;
    size_t m = k;
    while (m < line.size() && !IsSeparator(line[m]) && line[m] != '\'' && line[m] != '=')
        ++m;
    return m > k && m + 1 < line.size() && line[m] == '=' && line[m + 1] == '\'';
}

// Cuts a line into tokens: blanks, control characters and commas separate
// them, a token in double quotes keeps what it holds (a doubled quote stands
// for one), and a single-quoted value keeps its blanks, so versionName='1.0 beta'
// stays one token. An empty token arises only around commas.
std::vector<std::string> Tokenize(std::string_view line) {
    std::vector<std::string> tokens;
    const size_t n = line.size();
    size_t i = 0;
    while (i < n && IsBlank(line[i]))
        ++i;
    while (i < n) {
        std::string token;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        token += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                token += line[i++];
            }
            // An unclosed quote runs to the end; its last character is taken
            // for the missing quote.
            if (!closed && !token.empty())
                token.pop_back();
        } else {
            while (i < n && !IsSeparator(line[i])) {
                if (line[i] == '\'') {
                    size_t j = i + 1;
                    while (j < n && !(line[j] == '\'' && ClosesValue(line, j)))
                        ++j;
                    const size_t end = j < n ? j + 1 : n;
                    token.append(line.substr(i, end - i));
                    i = end;
                } else {
                    token += line[i++];
                }
            }
        }
        tokens.push_back(std::move(token));
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i < n && line[i] == ',') {
            if (i + 1 == n)
                tokens.emplace_back();
            ++i;
            while (i < n && IsBlank(line[i]))
                ++i;
        }
    }
    return tokens;
}

struct TAttribute {
    std::string_view key;
    std::string_view value;
};

// key='value' (or key=value); nothing when the token has no "=" before its
// first quote, like the line's marker.
std::optional<TAttribute> AsAttribute(std::string_view token) {
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos || token.substr(0, eq).find('\'') != std::string_view::npos)
        return std::nullopt;
    std::string_view value = token.substr(eq + 1);
    if (!value.empty() && value.front() == '\'') {
        value.remove_prefix(1);
        if (!value.empty() && value.back() == '\'')
            value.remove_suffix(1);
    }
    return TAttribute{token.substr(0, eq), value};
}

// The value of the first attribute with exactly this key.
std::optional<std::string> FindAttribute(const std::vector<std::string>& tokens,
                                         std::string_view key) {
    for (const auto& token : tokens)
        if (const auto attribute = AsAttribute(token); attribute && attribute->key == key)
            return std::string(attribute->value);
    return std::nullopt;
}

// Everything after the first single quote up to, not including, the last
// character (the closing quote of sdkVersion:'8'); without a quote, the whole
// text without its last character.
std::string QuotedValue(std::string_view text) {
    const size_t quote = text.find('\'');
    const size_t start = quote == std::string_view::npos ? 0 : quote + 1;
    const size_t end = text.empty() ? 0 : text.size() - 1;
    return start < end ? std::string(text.substr(start, end - start)) : std::string();
}

// A signed 32-bit number: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing may
// follow. Anything else, out of range included, is not a number. The "$" prefix
// is the Pascal-style hexadecimal mark the program has always accepted in an API
// level; aapt never writes it, but it stays so that the same text gives the same
// answer as before.
std::optional<int32_t> ParseInt32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;
    constexpr int64_t kLimit = int64_t{1} << 31; // magnitude of INT32_MIN
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return std::nullopt;
    }
    if (!negative && magnitude == kLimit)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

constexpr std::string_view kAndroidNames[] = {
    "", // 0 is no level
    "Android 1.0",
    "Android 1.1",
    "Android 1.5",
    "Android 1.6",
    "Android 2.0",
    "Android 2.0.1",
    "Android 2.1",
    "Android 2.2",
    "Android 2.3",
    "Android 2.3.3",
    "Android 3.0",
    "Android 3.1",
    "Android 3.2",
    "Android 4.0",
    "Android 4.0.3",
    "Android 4.1",
    "Android 4.2",
    "Android 4.3",
    "Android 4.4",
    "Android 4.4W",
    "Android 5.0",
    "Android 5.1",
    "Android 6.0",
    "Android 7.0",
    "Android 7.1",
    "Android 8.0",
    "Android 8.1",
    "Android 9",
    "Android 10",
    "Android 11",
    "Android 12",
    "Android 12L",
    "Android 13",
    "Android 14",
    "Android 15",
    "Android 16",
};

} // namespace

bool IsRejectedBadging(const base::TStringList& lines) {
    if (lines.empty())
        return true;
    const std::string& first = lines.front();
    constexpr std::string_view kError = "error:";
    return base::EqualsAsciiNoCase(std::string_view(first).substr(0, kError.size()), kError);
}

bool IsRefusedArchive(const base::TStringList& lines) {
    // aapt's log writes the tag first: "ziparchive W 12-17 15:01:37 ... Zip: ...".
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return StartsWith(line, "ziparchive "); });
}

TBadgingLine ClassifyBadgingLine(std::string_view line) {
    // Only the marker at the start tells the kind: the same words occur inside
    // other lines' values (application-label:'Rename package: tool'), and
    // aapt's longer markers (uses-permission-sdk-23:, application-label:,
    // targetSdkVersion:) must not count.
    if (StartsWith(line, "package:"))
        return TBadgingLine::Package;
    if (StartsWith(line, "sdkVersion:"))
        return TBadgingLine::Sdk;
    if (StartsWith(line, "uses-permission:"))
        return TBadgingLine::Permission;
    if (StartsWith(line, "application:"))
        return TBadgingLine::Application;
    return TBadgingLine::Other;
}

TPackageLine ParsePackageLine(std::string_view line) {
    // Keys are compared whole: modern aapt adds compileSdkVersionCodename='10.0.0'
    // and platformBuildVersionName='…' after name='…', which a search for the
    // word "name" would take for the package name. A later token wins.
    TPackageLine result;
    for (const auto& token : Tokenize(line)) {
        const auto attribute = AsAttribute(token);
        if (!attribute)
            continue;
        if (attribute->key == "name")
            result.packageName = std::string(attribute->value);
        else if (attribute->key == "versionName")
            result.versionName = std::string(attribute->value);
        else if (attribute->key == "versionCode") {
            int64_t code = 0;
            const std::string_view v = attribute->value;
            const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), code);
            result.versionCode =
                error == std::errc() && end == v.data() + v.size() && !v.empty() && v.front() != '-'
                    ? std::optional<int64_t>(code)
                    : std::nullopt;
        }
    }
    return result;
}

int32_t ParseSdkLine(std::string_view line) {
    return ParseInt32(QuotedValue(line)).value_or(0);
}

std::string ParsePermissionLine(std::string_view line) {
    // Current aapt: uses-permission: name='X' maxSdkVersion='18'; only the name
    // is wanted. Old aapt: uses-permission:'X', which the quoted value covers.
    if (auto name = FindAttribute(Tokenize(line), "name"))
        return *std::move(name);
    return QuotedValue(line);
}

TApplicationLine ParseApplicationLine(std::string_view line) {
    const auto tokens = Tokenize(line);
    TApplicationLine result;
    // The label stays UTF-8 all the way to the window; bytes that are not
    // valid UTF-8 give no name rather than a garbled one.
    std::string label = FindAttribute(tokens, "label").value_or(std::string());
    if (base::IsValidUtf8(label))
        result.appName = std::move(label);
    result.iconMember = FindAttribute(tokens, "icon").value_or(std::string());
    // Archive members are named with slashes; the icon step looks them up
    // with backslashes.
    for (char& c : result.iconMember)
        if (c == '/')
            c = '\\';
    return result;
}

std::optional<TDensityIcon> ParseDensityIconLine(std::string_view line) {
    constexpr std::string_view kMarker = "application-icon-";
    if (!StartsWith(line, kMarker))
        return std::nullopt;
    const std::string_view rest = line.substr(kMarker.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 5)
        return std::nullopt;
    TDensityIcon result;
    for (const char c : rest.substr(0, colon)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        result.density = result.density * 10 + static_cast<uint32_t>(c - '0');
    }
    // The whole value between the first and the last quote: a path may hold quotes.
    const std::string_view value = rest.substr(colon + 1);
    const size_t open = value.find('\'');
    const size_t close = value.rfind('\'');
    if (open == std::string_view::npos || close == open)
        return std::nullopt;
    result.member = std::string(value.substr(open + 1, close - open - 1));
    for (char& c : result.member)
        if (c == '/')
            c = '\\';
    return result;
}

std::string SdkLevelToName(std::string_view levelText) {
    return SdkLevelToName(ParseInt32(levelText).value_or(0));
}

std::string SdkLevelToName(int32_t level) {
    if (level == 0)
        return std::string(kUnknownText);
    if (level < 0 || level >= static_cast<int32_t>(std::size(kAndroidNames)))
        return std::string(kSdkLevelUnknownText);
    return std::string(kAndroidNames[level]);
}

TBadging ParseBadging(const base::TStringList& lines) {
    // Strictly in output order: where two lines set the same field, the later
    // one wins.
    TBadging result;
    TPackageFields& fields = result.fields;
    for (const auto& line : lines) {
        switch (ClassifyBadgingLine(line)) {
        case TBadgingLine::Package: {
            auto package = ParsePackageLine(line);
            if (package.packageName)
                fields.packageName = std::move(package.packageName);
            if (package.versionName)
                fields.versionName = std::move(package.versionName);
            break;
        }
        case TBadgingLine::Sdk:
            fields.minSdk = ParseSdkLine(line);
            break;
        case TBadgingLine::Permission:
            fields.permissions.push_back(ParsePermissionLine(line));
            break;
        case TBadgingLine::Application: {
            auto application = ParseApplicationLine(line);
            // The name counts before the icon is read, so it stays when the icon
            // fails. The icon step runs for an empty path too.
            fields.appName = std::move(application.appName);
            result.icons.push_back({std::move(application.iconMember), fields});
            break;
        }
        case TBadgingLine::Other:
            if (auto icon = ParseDensityIconLine(line); icon && !icon->member.empty())
                result.iconsByDensity[icon->density] = std::move(icon->member);
            break;
        }
    }
    return result;
}

} // namespace apk
