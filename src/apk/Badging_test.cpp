/*
 * Tests the badging parsers with tables of input lines and expected results, each looped over with
 * EXPECT checks that print the failing line. The first tests each cover one function: the error
 * verdict, the refused-archive check, line kinds, and the package, sdk, permission, application
 * and density-icon lines. Later tests run ParseBadging over whole line lists to show the order
 * rules: a later line wins, repeated permissions are kept, and each icon step records the fields
 * as they stood at its line. The last test reads every fixture file of real aapt output and
 * compares it with a table of what the information panel should show.
 */
#include "apk/Badging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace apk;

namespace {

// Copied into std::string so EXPECT_EQ can compare them with SdkLevelToName results and with
// value_or fallbacks.
const std::string kUnknown(kUnknownText);
const std::string kTooNew(kSdkLevelUnknownText);

} // namespace

// Only the first line is checked, and only for the six characters "ERROR:" in any letter case at
// position zero. A blank before it, a shorter text, or an error on a later line all leave the
// output accepted.
TEST(Badging, VerdictRejectsOnlyEmptyOutputAndLeadingErrorLine) {
    struct Case {
        base::TStringList lines;
        bool rejected;
    };
    // An empty list is rejected, but a list holding one empty line is not: the verdict tells "no
    // output" apart from "blank output".
    const Case cases[] = {
        {{}, true},
        {{"ERROR: dump failed because no AndroidManifest.xml found"}, true},
        {{"error: lower case too"}, true},
        {{"ErRoR:"}, true},
        {{" ERROR: a blank in front is accepted"}, false},
        {{"ERROR"}, false}, // fewer than six characters
        {{"ERR:"}, false},
        {{""}, false},
        {{"package: name='a'", "ERROR: only on the second line"}, false},
        {{"W/ziparchive: ERROR: not at the start"}, false},
    };
    // The streamed text names the case by its first line, or "<no lines>" for the empty list,
    // because front() on an empty list must not be called.
    for (const auto& c : cases)
        EXPECT_EQ(IsRejectedBadging(c.lines), c.rejected)
            << (c.lines.empty() ? "<no lines>" : c.lines.front());
}

// A refused archive shows in the ZIP reader's log, which aapt writes on standard
// error before its own message.
TEST(Badging, RefusedArchiveIsToldByTheZipReadersLog) {
    // The fourth case carries the tag inside a package value and an "error:" inside a later line,
    // and still does not count as refused. So the tag must open a log line; appearing anywhere
    // else is not enough.
    const struct {
        base::TStringList lines;
        bool refused;
    } cases[] = {
        {{"ziparchive W 12-17 15:01:37 10780 10780 Zip: Entry at offset zero has invalid LFH "
          "signature a786564",
          "zipro W 12-17 15:01:37 10780 10780 Error opening archive a.apk: Invalid file",
          "ERROR: dump failed because no AndroidManifest.xml found"},
         true},
        {{"ziparchive W 12-17 15:04:06 16606 16606 Zip: lfh name did not match central directory",
          "ERROR: dump failed because no AndroidManifest.xml found"},
         true},
        {{"ERROR: dump failed because no AndroidManifest.xml found"}, false},
        {{"package: name='ziparchive W'",
          "AndroidManifest.xml:4: error: ERROR getting 'android:icon'"},
         false},
        {{}, false},
    };
    // An empty dump is not refused, so a caller that sees no output still has to report it some
    // other way.
    for (const auto& c : cases)
        EXPECT_EQ(IsRefusedArchive(c.lines), c.refused);
}

// Markers are matched with their colon, case-sensitively, at the very start. Because the colon is
// part of the marker, "uses-permission-sdk-23:" and "targetSdkVersion:" are Other, and a marker
// quoted inside a label never counts.
TEST(Badging, LineKindIsTheMarkerAtTheStart) {
    struct Case {
        std::string line;
        TBadgingLine kind;
    };
    const Case cases[] = {
        {"package: name='a'", TBadgingLine::Package},
        {"sdkVersion:'8'", TBadgingLine::Sdk},
        {"uses-permission: name='android.permission.CAMERA'", TBadgingLine::Permission},
        {"uses-permission:'android.permission.CAMERA'", TBadgingLine::Permission},
        {"application: label='Demo' icon=''", TBadgingLine::Application},
        // Markers inside other lines do not count.
        {"application-label:'Rename package: tool'", TBadgingLine::Other},
        {"application-label:'My application: demo'", TBadgingLine::Other},
        {"launchable-activity: name='a.Main' label='sdkVersion:' icon=''", TBadgingLine::Other},
        {"targetSdkVersion:'17'", TBadgingLine::Other},
        {"uses-permission-sdk-23: name='android.permission.RECORD_AUDIO'", TBadgingLine::Other},
        {"uses-implied-permission: name='a' reason='b'", TBadgingLine::Other},
        {"uses-feature:'android.hardware.camera'", TBadgingLine::Other},
        {" package: name='a'", TBadgingLine::Other},
        {"Package: name='a'", TBadgingLine::Other},
        {"", TBadgingLine::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyBadgingLine(c.line), c.kind) << c.line;
}

// Keys must match exactly, so "platformBuildVersionName" and "compileSdkVersionCodename" never
// fill versionName even though they end in the same text.
TEST(Badging, PackageLineTakesAttributesByExactKey) {
    using O = std::optional<std::string>;
    struct Case {
        std::string line;
        O name, version;
    };
    // The value runs from the opening quote to the closing quote before the next blank. That is
    // why "it's 2" keeps its inner quote and "1.0 beta" keeps its blank.
    const Case cases[] = {
        {"package: name='com.example.demo' versionCode='3' versionName='1.2'", "com.example.demo",
         "1.2"},
        // Modern aapt: the codename and build version come after name=.
        {"package: name='com.a' versionCode='1' versionName='3.2.1' "
         "platformBuildVersionName='10.0.0' compileSdkVersion='29' "
         "compileSdkVersionCodename='10.0.0'",
         "com.a", "3.2.1"},
        {"package: name='com.a' versionName='1.0 beta' compileSdkVersion='29'", "com.a",
         "1.0 beta"},
        {"package: name='com.a' versionName='it's 2'", "com.a", "it's 2"},
        {"package: name='com.a' versionName=''", "com.a", ""},
        {"package: versionCode='3' versionName='1.2'", std::nullopt, "1.2"},
        {"package: name='com.a'", "com.a", std::nullopt},
        {"package:", std::nullopt, std::nullopt},
        // Comma and double-quote tokens of the scanner.
        {"package: name='com.a',versionName='2'", "com.a", "2"},
        {"package: \"versionName='a b'\" name='x'", "x", "a b"},
        // An unclosed value runs to the end of the line.
        {"package: name='com.a", "com.a", std::nullopt},
        // A later token wins.
        {"package: name='first' name='second'", "second", std::nullopt},
        // Multi-byte values pass unchanged.
        {"package: name='com.a' versionName='版本 1'", "com.a", "版本 1"},
    };
    // A nullopt expectation means the attribute was absent. That differs from versionName='',
    // which gives an empty string that is present.
    for (const auto& c : cases) {
        const auto got = ParsePackageLine(c.line);
        EXPECT_EQ(got.packageName, c.name) << c.line;
        EXPECT_EQ(got.versionName, c.version) << c.line;
    }
}

// Only plain decimal digits are read, into 64 bits: 4294967297 (2^32 + 1) survives whole. An empty
// value, a hex value or a minus sign gives nullopt rather than zero.
TEST(Badging, VersionCodeIsDecimalOnly) {
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"package: name='com.a' versionCode='42' versionName='1'", 42},
        {"package: name='com.a' versionCode='4294967297'", 4294967297},
        {"package: name='com.a' versionCode=''", std::nullopt},
        {"package: name='com.a' versionCode='0x10'", std::nullopt},
        {"package: name='com.a' versionCode='-3'", std::nullopt},
        {"package: name='com.a' versionName='1'", std::nullopt},
    };
    for (const auto& [line, code] : cases)
        EXPECT_EQ(ParsePackageLine(line).versionCode, code) << line;
}

// The level text accepts a leading blank or plus sign and hex written with "$", "0x" or "X". For
// example, 'X15' is 0x15 = 21, which shows as Android 5.0. Any trailing character, an exponent or
// a value outside 32-bit signed range gives 0, which shows as unknown. A negative level such as -1
// or -$5 counts as past the table.
TEST(Badging, SdkLevelsAndTheirNames) {
    struct Case {
        std::string line, shown;
    };
    const Case cases[] = {
        {"sdkVersion:'1'", "Android 1.0"},
        {"sdkVersion:'8'", "Android 2.2"},
        {"sdkVersion:'13'", "Android 3.2"},
        {"sdkVersion:'14'", "Android 4.0"},
        {"sdkVersion:'20'", "Android 4.4W"},
        {"sdkVersion:'28'", "Android 9"},
        {"sdkVersion:'32'", "Android 12L"},
        {"sdkVersion:'36'", "Android 16"},
        {"sdkVersion:'37'", kTooNew},
        {"sdkVersion:'-1'", kTooNew},
        {"sdkVersion:'0'", kUnknown},
        {"sdkVersion:''", kUnknown},
        {"sdkVersion:'Q'", kUnknown},
        {"sdkVersion:' 8'", "Android 2.2"},
        {"sdkVersion:'8 '", kUnknown},
        {"sdkVersion:'+8'", "Android 2.2"},
        {"sdkVersion:'$1C'", "Android 9"},
        {"sdkVersion:'0x1c'", "Android 9"},
        {"sdkVersion:'X15'", "Android 5.0"},
        {"sdkVersion:'-$5'", kTooNew},
        {"sdkVersion:'008'", "Android 2.2"},
        {"sdkVersion:'0x'", kUnknown},
        {"sdkVersion:'-'", kUnknown},
        {"sdkVersion:'1e1'", kUnknown},
        {"sdkVersion:'2147483647'", kTooNew},
        {"sdkVersion:'-2147483648'", kTooNew},
        {"sdkVersion:'2147483648'", kUnknown},
        {"sdkVersion:'4294967304'", kUnknown}, // 2^32 + 8 must not wrap to 8
        {"sdkVersion:'$80000000'", kUnknown},
        // The quoted-value rule: up to the line's last character.
        {"sdkVersion:8", kUnknown},
        {"sdkVersion:'8'\r", kUnknown},
    };
    // The level is checked through SdkLevelToName, so each row pins the text the panel shows
    // rather than the raw number.
    for (const auto& c : cases)
        EXPECT_EQ(SdkLevelToName(ParseSdkLine(c.line)), c.shown) << c.line;
}

// The name attribute is found wherever it stands among the attributes. A bare quoted value with no
// name= is taken as the name too.
TEST(Badging, PermissionNameFromNameAttribute) {
    struct Case {
        std::string line, name;
    };
    const Case cases[] = {
        {"uses-permission: name='android.permission.CAMERA'", "android.permission.CAMERA"},
        {"uses-permission:'android.permission.CAMERA'", "android.permission.CAMERA"},
        {"uses-permission: name='android.permission.WRITE_EXTERNAL_STORAGE' maxSdkVersion='18'",
         "android.permission.WRITE_EXTERNAL_STORAGE"},
        {"uses-permission: maxSdkVersion='18' name='android.permission.X'", "android.permission.X"},
        // Without any quote: the whole line without its last character.
        {"uses-permission: android.permission.X", "uses-permission: android.permission."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePermissionLine(c.line), c.name) << c.line;
}

// Icon members come back with '/' turned into '\\'. The label keeps any quotes inside it because
// aapt writes them unescaped. A label that is not valid UTF-8 empties only the name; the icon is
// still returned.
TEST(Badging, ApplicationLineLabelAndIcon) {
    struct Case {
        std::string line, label, icon;
    };
    const Case cases[] = {
        {"application: label='Demo' icon='res/drawable/icon.png'", "Demo",
         "res\\drawable\\icon.png"},
        {"application: label='' icon=''", "", ""},
        {"application: label='番茄助手' icon='res/drawable-hdpi/icon.png'", "番茄助手",
         "res\\drawable-hdpi\\icon.png"},
        // Four-byte sequences are kept.
        {"application: label='Smile 😀' icon='a.png'", "Smile 😀", "a.png"},
        // aapt does not escape quotes inside a value.
        {"application: label='Joe's Pizza' icon='a.png'", "Joe's Pizza", "a.png"},
        {"application: label='Rock 'n' Roll' icon='a.png'", "Rock 'n' Roll", "a.png"},
        {"application: label='My package: demo application: test' icon='a/b.png'",
         "My package: demo application: test", "a\\b.png"},
        {"application: label='x' icon='a.png' banner='b.png'", "x", "a.png"},
        // Not valid UTF-8: an empty name, the icon still comes through.
        {"application: label='\xC3(' icon='a.png'", "", "a.png"},
        {"application: label='\xE6\x95' icon='a.png'", "", "a.png"},
        {"application: label='\xC0\xAF' icon='a.png'", "", "a.png"},     // overlong
        {"application: label='\xED\xA0\x80' icon='a.png'", "", "a.png"}, // surrogate
        // Missing attributes give empty texts.
        {"application: icon='a.png'", "", "a.png"},
        {"application:", "", ""},
    };
    // Both fields are plain strings, so a missing attribute and an empty one look the same here.
    for (const auto& c : cases) {
        const auto got = ParseApplicationLine(c.line);
        EXPECT_EQ(got.appName, c.label) << c.line;
        EXPECT_EQ(got.iconMember, c.icon) << c.line;
    }
}

// This walk shows several rules at once. The sdk line seen last wins (8, then 21). A duplicate P1
// is kept twice. The sdk-23 permission and the application-label line carrying "package:" are
// ignored. An ERROR line after the first line is not a rejection inside the walk.
TEST(Badging, WalkKeepsTheLastValueOfEachFieldInLineOrder) {
    const base::TStringList lines = {
        "package: name='com.a' versionCode='1' versionName='1.0'",
        "sdkVersion:'8'",
        "targetSdkVersion:'17'",
        "uses-permission: name='P1'",
        "application-label:'Rename package: tool'",
        "uses-permission: name='P1'",
        "uses-permission-sdk-23: name='P2'",
        "application: label='Demo' icon='res/i.png'",
        "sdkVersion:'21'",
        "uses-permission: name='P3'",
        "ERROR: a later error line is just another line",
    };
    const TBadging badging = ParseBadging(lines);
    EXPECT_EQ(badging.fields.packageName, "com.a");
    EXPECT_EQ(badging.fields.versionName, "1.0");
    EXPECT_EQ(badging.fields.minSdk, 21);
    EXPECT_EQ(SdkLevelToName(*badging.fields.minSdk), "Android 5.0");
    EXPECT_EQ(badging.fields.appName, "Demo");
    // The permissions stay in line order, duplicates included. The P3 line after the application
    // line still counts.
    EXPECT_EQ(badging.fields.permissions, (std::vector<std::string>{"P1", "P1", "P3"}));
    // One application line gives exactly one icon step, whatever comes after it.
    ASSERT_EQ(badging.icons.size(), 1u);
    EXPECT_EQ(badging.icons[0].member, "res\\i.png");
}

// An icon that cannot be read ends the walk at its line: each icon carries the
// fields as they stood there, the application line's own name included.
TEST(Badging, EachIconKeepsTheFieldsOfTheLinesBeforeIt) {
    // The package line comes after the first application line on purpose, to show that the first
    // icon's snapshot lacks it.
    const base::TStringList lines = {
        "uses-permission: name='P1'",
        "application: label='Demo' icon='res/bad.png'",
        "uses-permission: name='P2'",
        "package: name='com.late'",
        "application: label='Other' icon='res/good.png'",
    };
    const TBadging badging = ParseBadging(lines);
    ASSERT_EQ(badging.icons.size(), 2u);
    EXPECT_EQ(badging.icons[0].member, "res\\bad.png");
    // The expected snapshot has only what the lines up to and including the first application line
    // set: its label and P1, but no package name and no P2.
    TPackageFields atFirst;
    atFirst.appName = "Demo";
    atFirst.permissions = {"P1"};
    EXPECT_EQ(badging.icons[0].fieldsSoFar, atFirst);
    EXPECT_EQ(badging.icons[1].member, "res\\good.png");
    // The last icon step equals the final fields because no line follows the last application
    // line.
    EXPECT_EQ(badging.icons[1].fieldsSoFar, badging.fields);
    EXPECT_EQ(badging.fields.packageName, "com.late");
    EXPECT_EQ(badging.fields.appName, "Other");
}

// aapt's icon for each density, the member with backslashes; other lines and damaged
// ones give nothing.
TEST(Badging, IconsByDensity) {
    // The density must be digits and a closing quote must end the line. Empty digits, a non-digit,
    // seven digits, a missing closing quote or a leading blank all give nothing. An empty member
    // still parses.
    const struct {
        const char* line;
        std::optional<uint32_t> density;
        const char* member;
    } cases[] = {
        {"application-icon-240:'res/mipmap-hdpi-v4/ic_launcher.webp'", 240,
         "res\\mipmap-hdpi-v4\\ic_launcher.webp"},
        {"application-icon-65534:'res/a b/it's.xml'", 65534, "res\\a b\\it's.xml"},
        {"application-icon-160:''", 160, ""},
        {"application-icon-:'res/x.png'", std::nullopt, ""},
        {"application-icon-24x:'res/x.png'", std::nullopt, ""},
        {"application-icon-1234567:'res/x.png'", std::nullopt, ""},
        {"application-icon-240:'res/x.png", std::nullopt, ""},
        {"application-label:'x'", std::nullopt, ""},
        {" application-icon-240:'res/x.png'", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<TDensityIcon> icon = ParseDensityIconLine(c.line);
        ASSERT_EQ(icon.has_value(), c.density.has_value());
        if (icon) {
            EXPECT_EQ(icon->density, *c.density);
            EXPECT_EQ(icon->member, c.member);
        }
    }
    // The map keeps the later member for a repeated density (320 ends as c.png). It leaves out the
    // density whose member is empty (240).
    const TBadging badging =
        ParseBadging({"application-icon-320:'res/b.png'", "application-icon-160:'res/a.png'",
                      "application-icon-240:''", "application-icon-320:'res/c.png'"});
    EXPECT_EQ(badging.iconsByDensity,
              (std::map<uint32_t, std::string>{{160, "res\\a.png"}, {320, "res\\c.png"}}));
}

// Unrecognised and blank lines leave every field unset and record no icon step.
TEST(Badging, NoRecognisedLineGivesNothing) {
    const TBadging badging =
        ParseBadging({"launchable-activity: name='a' label='b' icon=''", "", "locales: '--_--'"});
    EXPECT_EQ(badging.fields, TPackageFields{});
    EXPECT_TRUE(badging.icons.empty());
}

namespace {

// The lines as the tool runner hands them over: cut at line ends, without them.
base::TStringList ReadLines(const std::filesystem::path& file) {
    // The file is read in binary mode so that carriage returns reach the loop. They are then
    // stripped by hand, which matches how the tool runner hands over lines.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    base::TStringList lines;
    std::string line;
    // getline splits at '\n'. A trailing newline adds no empty last line, while a final line
    // without one is still read.
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each field holds the panel text: kUnknown stands for a value never found, and the icon is the
// member with backslashes.
struct TExpected {
    std::string package, version, sdk;
    std::vector<std::string> permissions;
    std::string label, icon;
};

// What the information panel shows for each fixture package.
const std::map<std::string, TExpected>& FixtureExpectations() {
    // Built once, on the first call. Keys are fixture file names without ".badging.txt".
    static const std::map<std::string, TExpected> table = {
        {"adaptive",
         {"com.pomelux.fixture.adaptive",
          "3.2.1",
          "Android 5.0",
          {"android.permission.BLUETOOTH", "android.permission.READ_PHONE_STATE"},
          "Adaptive Demo",
          "res\\mipmap-anydpi-v26\\ic_launcher.xml"}},
        {"bare",
         {"com.pomelux.fixture.bare",
          "0.9",
          kUnknown, // code name 'Q'
          {"android.permission.RECEIVE_SMS", "android.permission.RECEIVE_SMS",
           "android.permission.READ_EXTERNAL_STORAGE"},
          "",
          ""}},
        {"emoji",
         {"com.pomelux.fixture.emoji",
          "2.1",
          "Android 5.0",
          {"android.permission.ACCESS_FINE_LOCATION"},
          "Smile 😀 Party 🎉",
          "res\\drawable\\face.png"}},
        {"icon_adaptive_bitmap",
         {"com.pomelux.fixture.iconbitmap",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA"},
          "Adaptive Bitmap",
          "res\\mipmap-anydpi-v26\\ic_launcher.xml"}},
        {"icon_adaptive_vector",
         {"com.pomelux.fixture.iconvector",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA"},
          "Adaptive Vector",
          "res\\mipmap-anydpi-v26\\ic_launcher.xml"}},
        {"icon_cycle",
         {"com.pomelux.fixture.iconcycle",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA"},
          "Cycle",
          "res\\mipmap-anydpi-v26\\ic_launcher.xml"}},
        {"icon_none",
         {"com.pomelux.fixture.iconnone",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA",
           "android.permission.READ_CONTACTS"},
          "",
          ""}},
        {"icon_vector",
         {"com.pomelux.fixture.iconplainvector",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA"},
          "Vector Icon",
          "res\\drawable\\ic_app.xml"}},
        {"icon_webp",
         {"com.pomelux.fixture.iconwebp",
          "1.0",
          "Android 5.0",
          {"android.permission.INTERNET", "android.permission.CAMERA"},
          "WebP Icons",
          "res\\mipmap-hdpi-v4\\ic_launcher.webp"}},
        {"kitchen",
         {"com.pomelux.fixture.kitchen",
          "4.2",
          "Android 1.5",
          // The permission after the application line still counts.
          {"android.permission.WRITE_CONTACTS", "android.permission.ACCESS_COARSE_LOCATION",
           "android.permission.ACCESS_WIFI_STATE", "android.permission.WRITE_CALL_LOG"},
          "Kitchen",
          ""}},
        {"locales", {"com.pomelux.fixture.locales", "12", "Android 7.0", {}, "Default", ""}},
        {"literal",
         {"com.pomelux.fixture.literal",
          "7.0-rc1",
          "Android 2.3",
          {"android.permission.ACCESS_NETWORK_STATE"},
          "Literal Label 字面",
          "res\\drawable-xhdpi-v4\\logo.png"}},
        {"markers",
         {"com.pomelux.fixture.markers",
          "5.0",
          "Android 4.0",
          {"android.permission.VIBRATE"},
          "My package: demo application: test",
          "res\\drawable-hdpi-v4\\icon.png"}},
        {"zh_label",
         {"com.pomelux.fixture.zhlabel",
          "1.0 beta",
          "Android 2.2",
          {"android.permission.INTERNET", "android.permission.WRITE_EXTERNAL_STORAGE",
           "android.permission.CAMERA", "android.permission.INTERNET",
           "android.permission.READ_EXTERNAL_STORAGE"},
          "番茄助手",
          "res\\drawable-mdpi-v4\\icon.png"}},
    };
    return table;
}

} // namespace

TEST(Badging, RealAaptOutputOfEveryFixture) {
    // The fixture folder is the apk subfolder of the path named by POMELUX_FIXTURES.
    const std::filesystem::path folder = std::filesystem::path(POMELUX_FIXTURES) / "apk";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // ".badging.txt" is 12 characters, so the size test skips a file named only by the suffix,
        // which would have an empty stem.
        if (name.size() > 12 && name.ends_with(".badging.txt"))
            files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty()) << "no badging fixtures in " << folder;
    // Sorting makes the fixtures run, and fail, in the same order on every file system.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string stem = file.filename().string();
        // Cutting the suffix leaves the stem that keys the expectation table.
        stem.resize(stem.size() - std::string_view(".badging.txt").size());
        SCOPED_TRACE(stem);
        const auto expected = FixtureExpectations().find(stem);
        // A fixture file with no table entry fails the test, so each new fixture needs a row in
        // FixtureExpectations.
        ASSERT_NE(expected, FixtureExpectations().end()) << "no expectations for this fixture";
        const auto lines = ReadLines(file);
        ASSERT_FALSE(IsRejectedBadging(lines));
        const TBadging badging = ParseBadging(lines);
        const TPackageFields& shown = badging.fields;
        const TExpected& want = expected->second;
        EXPECT_EQ(shown.packageName.value_or(kUnknown), want.package);
        EXPECT_EQ(shown.versionName.value_or(kUnknown), want.version);
        // A minSdk that was never set and a level of 0 both end up as kUnknown.
        EXPECT_EQ(shown.minSdk ? SdkLevelToName(*shown.minSdk) : kUnknown, want.sdk);
        EXPECT_EQ(shown.permissions, want.permissions);
        EXPECT_EQ(shown.appName.value_or(kUnknown), want.label);
        // Each fixture holds exactly one application line, so the single icon step is the one
        // shown.
        ASSERT_EQ(badging.icons.size(), 1u);
        EXPECT_EQ(badging.icons[0].member, want.icon);
    }
}
