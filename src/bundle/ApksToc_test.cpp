/*
 * Builds toc.pb tables byte by byte with a small protobuf wire writer, parses them with
 * ParseBuildApksResult, and checks the decoded fields and the APK lists that SelectApksFromToc
 * picks for sample phones. The helpers nest. Varint encodes numbers, and Num and Msg add field
 * keys. The targeting helpers build ApkTargeting pieces, and Split, Standalone and Module build
 * ApkDescription and ApkSet messages. SampleToc assembles a whole table from them. Two tests read
 * a file that protoc encoded instead, so the reader is also checked against real encoder output.
 * The remaining tests cover BestDensity, damaged tables and the repeated-varint reader.
 */
#include "bundle/ApksToc.h"
#include "bundle/Protobuf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>

namespace bundle {
namespace {

// A small writer of the wire format for building tables in tests.
std::string Varint(uint64_t v) {
    // Writes seven bits at a time, low group first, with the high bit set on every byte but the
    // last, so 300 becomes 0xAC 0x02; the do-while still emits one zero byte for 0.
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return out;
}
std::string Num(uint32_t field, uint64_t v) {
    // The key is the field number shifted left by three, with wire type 0 (varint) in the low
    // bits, so field 7 gives key 56.
    return Varint(field << 3) + Varint(v);
}
std::string Msg(uint32_t field, const std::string& bytes) {
    // Wire type 2 writes the key, then the byte length as a varint, then the bytes; strings and
    // nested messages are both written this way.
    return Varint(field << 3 | 2) + Varint(bytes.size()) + bytes;
}

// targeting.proto helpers.
std::string Abi(int alias) {
    // An Abi message whose field 1 is the alias number.
    return Num(1, static_cast<uint64_t>(alias));
}
// Field 1 repeats once for each value this APK serves and field 2 once for each alternative a
// sibling serves; DensityT, LangT and SdkT use the same layout.
std::string AbiT(std::initializer_list<int> values, std::initializer_list<int> alts) {
    std::string s;
    for (int v : values)
        s += Msg(1, Abi(v));
    for (int a : alts)
        s += Msg(2, Abi(a));
    return s;
}
// Each entry is a nested message carrying the density alias in field 1; the reader turns aliases
// into dpi, so XHDPI reads back as 320 (checked in ReadsTheTable).
std::string DensityT(std::initializer_list<int> aliases, std::initializer_list<int> alts) {
    std::string s;
    for (int v : aliases)
        s += Msg(1, Num(1, static_cast<uint64_t>(v)));
    for (int a : alts)
        s += Msg(2, Num(1, static_cast<uint64_t>(a)));
    return s;
}
// Languages are plain strings, written directly as length-delimited fields.
std::string LangT(std::initializer_list<const char*> values,
                  std::initializer_list<const char*> alts) {
    std::string s;
    for (const char* v : values)
        s += Msg(1, v);
    for (const char* a : alts)
        s += Msg(2, a);
    return s;
}
// Each SDK entry wraps min in one more message (an Int32Value whose value is its field 1), hence
// three levels of nesting.
std::string SdkT(std::initializer_list<int> values, std::initializer_list<int> alts) {
    std::string s;
    for (int v : values)
        s += Msg(1, Msg(1, Num(1, static_cast<uint64_t>(v))));
    for (int a : alts)
        s += Msg(2, Msg(1, Num(1, static_cast<uint64_t>(a))));
    return s;
}
// ApkDescription with split metadata.
std::string Split(const std::string& path, const std::string& apkTargeting, const char* splitId,
                  bool master) {
    // Field 1 is the ApkTargeting, field 2 the path and field 3 the split metadata with split_id
    // and is_master_split; an empty targeting string still writes an empty field 1.
    return Msg(1, apkTargeting) + Msg(2, path) + Msg(3, Msg(1, splitId) + Num(2, master));
}
std::string Standalone(const std::string& path, const std::string& apkTargeting) {
    // Field 4 instead of field 3 marks the APK as standalone; its metadata carries "base" in field
    // 1.
    return Msg(1, apkTargeting) + Msg(2, path) + Msg(4, Msg(1, "base"));
}
std::string Module(const char* name, int delivery, std::initializer_list<std::string> apks,
                   const std::string& extraMeta = "") {
    // Field 1 is the ModuleMetadata, with the name in field 1 and the delivery type in field 6;
    // extraMeta is appended raw so tests can add dependencies (field 4) or module targeting (field
    // 5). Each APK then follows as its own field 2.
    std::string s = Msg(1, Msg(1, name) + Num(6, static_cast<uint64_t>(delivery)) + extraMeta);
    for (const std::string& a : apks)
        s += Msg(2, a);
    return s;
}

// The ABI alias numbers the reader expects; ARM64 agrees with AbiAliasOf("arm64-v8a") returning 3.
// The density values below are aliases, which the reader converts to dpi.
enum { ARMEABI_V7A = 2, ARM64 = 3, X86 = 4, X86_64 = 5 };
enum { LDPI = 2, MDPI = 3, HDPI = 5, XHDPI = 6, XXHDPI = 7, XXXHDPI = 8 };

// What bundletool's build-apks writes for a bundle with ABI, density and language
// splits and one install-time and one on-demand feature, plus the standalone
// variant for phones before Android 5.0.
std::string SampleToc() {
    // Each ABI split names the other three as alternatives, so matching can tell which one is best
    // for the phone's ABI order.
    const std::string abiSplits[] = {
        Split("splits/base-armeabi_v7a.apk", Msg(1, AbiT({ARMEABI_V7A}, {ARM64, X86, X86_64})),
              "config.armeabi_v7a", false),
        Split("splits/base-arm64_v8a.apk", Msg(1, AbiT({ARM64}, {ARMEABI_V7A, X86, X86_64})),
              "config.arm64_v8a", false),
        Split("splits/base-x86.apk", Msg(1, AbiT({X86}, {ARMEABI_V7A, ARM64, X86_64})),
              "config.x86", false),
        Split("splits/base-x86_64.apk", Msg(1, AbiT({X86_64}, {ARMEABI_V7A, ARM64, X86})),
              "config.x86_64", false),
    };
    // The master split has empty targeting and an empty split id. The last language split has no
    // values and the three languages as alternatives, so it is the pick for any other language.
    std::string base = Module(
        "base", 1,
        {Split("splits/base-master.apk", "", "", true), abiSplits[0], abiSplits[1], abiSplits[2],
         abiSplits[3],
         Split("splits/base-mdpi.apk", Msg(4, DensityT({MDPI}, {HDPI, XHDPI, XXHDPI, XXXHDPI})),
               "config.mdpi", false),
         Split("splits/base-hdpi.apk", Msg(4, DensityT({HDPI}, {MDPI, XHDPI, XXHDPI, XXXHDPI})),
               "config.hdpi", false),
         Split("splits/base-xhdpi.apk", Msg(4, DensityT({XHDPI}, {MDPI, HDPI, XXHDPI, XXXHDPI})),
               "config.xhdpi", false),
         Split("splits/base-xxhdpi.apk", Msg(4, DensityT({XXHDPI}, {MDPI, HDPI, XHDPI, XXXHDPI})),
               "config.xxhdpi", false),
         Split("splits/base-xxxhdpi.apk", Msg(4, DensityT({XXXHDPI}, {MDPI, HDPI, XHDPI, XXHDPI})),
               "config.xxxhdpi", false),
         Split("splits/base-zh.apk", Msg(3, LangT({"zh"}, {"fr", "iw"})), "config.zh", false),
         Split("splits/base-fr.apk", Msg(3, LangT({"fr"}, {"zh", "iw"})), "config.fr", false),
         Split("splits/base-iw.apk", Msg(3, LangT({"iw"}, {"zh", "fr"})), "config.iw", false),
         Split("splits/base-other_lang.apk", Msg(3, LangT({}, {"zh", "fr", "iw"})), "config.other",
               false)});
    // The only language split of camera lists no alternatives, so phones in other languages get
    // just camera's master.
    std::string camera = Module(
        "camera", 1,
        {Split("splits/camera-master.apk", "", "camera", true),
         Split("splits/camera-zh.apk", Msg(3, LangT({"zh"}, {})), "camera.config.zh", false)});
    // Delivery 2 is on-demand, so none of the phones in ChoosesTheApksForEachPhone gets
    // later-master.apk.
    std::string later = Module("later", 2, {Split("splits/later-master.apk", "", "later", true)});
    // VariantTargeting field 1 holds the SDK targeting (min 21, with 1 as alternative). The
    // modules follow as field 2, and the variant number 1 comes as field 3, higher than the
    // standalones' 0.
    std::string splitVariant =
        Msg(1, Msg(1, SdkT({21}, {1}))) + Msg(2, base) + Msg(2, camera) + Msg(2, later) + Num(3, 1);
    // The standalone variants each come as their own Variant message.
    std::string toc = Msg(4, "com.pomelux.split") + Msg(2, Msg(2, "1.15.6"));
    // A standalone variant targets both SDK (field 1: min 1, with 21 as alternative) and ABI
    // (field 2), so phones below 21 choose the standalones and the ABI decides between the two.
    toc += Msg(1, Msg(1, Msg(1, SdkT({1}, {21})) + Msg(2, AbiT({ARMEABI_V7A}, {X86}))) +
                      Msg(2, Module("base", 1,
                                    {Standalone("standalones/standalone-armeabi_v7a.apk",
                                                Msg(1, AbiT({ARMEABI_V7A}, {X86})))})) +
                      Num(3, 0));
    toc += Msg(1, Msg(1, Msg(1, SdkT({1}, {21})) + Msg(2, AbiT({X86}, {ARMEABI_V7A}))) +
                      Msg(2, Module("base", 1,
                                    {Standalone("standalones/standalone-x86.apk",
                                                Msg(1, AbiT({X86}, {ARMEABI_V7A})))})) +
                      Num(3, 0));
    toc += Msg(1, splitVariant);
    return toc;
}

// Checks that variants keep table order, that delivery numbers map onto TDeliveryType and that
// density aliases come back as dpi.
TEST(ApksToc, ReadsTheTable) {
    const TBuildApksResult toc = ParseBuildApksResult(SampleToc());
    EXPECT_EQ(toc.packageName, "com.pomelux.split");
    EXPECT_EQ(toc.bundletoolVersion, "1.15.6");
    ASSERT_EQ(toc.variants.size(), 3u);
    const TApksVariant& split = toc.variants[2];
    EXPECT_EQ(split.number, 1u);
    ASSERT_EQ(split.targeting.sdks.values.size(), 1u);
    EXPECT_EQ(split.targeting.sdks.values[0].min, 21);
    ASSERT_EQ(split.modules.size(), 3u);
    EXPECT_EQ(split.modules[0].name, "base");
    EXPECT_EQ(split.modules[0].delivery, TDeliveryType::InstallTime);
    EXPECT_EQ(split.modules[2].delivery, TDeliveryType::OnDemand);
    // apks[0] is the master split and apks[2] the arm64 split, by their order in the base module.
    const TApkDescription& master = split.modules[0].apks[0];
    EXPECT_EQ(master.path, "splits/base-master.apk");
    EXPECT_EQ(master.kind, TApkDescription::TKind::Split);
    EXPECT_TRUE(master.isMaster);
    const TApkDescription& arm64 = split.modules[0].apks[2];
    EXPECT_EQ(arm64.splitId, "config.arm64_v8a");
    EXPECT_EQ(arm64.targeting.abis.values, std::vector<int>{ARM64});
    EXPECT_EQ(arm64.targeting.abis.alternatives, (std::vector<int>{ARMEABI_V7A, X86, X86_64}));
    // Index 7 is the xhdpi split, whose alias 6 reads back as 320 dpi.
    EXPECT_EQ(split.modules[0].apks[7].targeting.densities.values, std::vector<int>{320});
    EXPECT_EQ(toc.variants[0].modules[0].apks[0].kind, TApkDescription::TKind::Standalone);
}

TEST(ApksToc, ChoosesTheApksForEachPhone) {
    const TBuildApksResult toc = ParseBuildApksResult(SampleToc());
    using TList = std::vector<std::string>;
    const TList common = {"splits/base-master.apk"};
    // Devices are written as {abis, densityDpi, locales, sdk}. In the third case, 260 dpi lands on
    // hdpi: (480 - 260) * 320 = 70400 exceeds 260 * 260 = 67600, so 240 beats 320. German then
    // finds only the split with no values. In the last two cases, SDK 19 is below the split
    // variant's min of 21, which leaves the two standalone variants, and their ABI targeting
    // separates them. In the second case, he-IL still gets the split that targets "iw".
    const struct {
        TDeviceConfig device;
        TList expected;
    } cases[] = {
        // A modern arm64 phone at 440 dpi in Chinese: the xxhdpi split (480 beats 320
        // because scaling down is preferred), the Chinese split of both modules.
        {{{"arm64-v8a", "armeabi-v7a", "armeabi"}, 440, {"zh-Hans-CN"}, 33},
         {"splits/base-master.apk", "splits/base-arm64_v8a.apk", "splits/base-xxhdpi.apk",
          "splits/base-zh.apk", "splits/camera-master.apk", "splits/camera-zh.apk"}},
        // A 32-bit phone at exactly 320 dpi, French then Hebrew (the old code "iw").
        {{{"armeabi-v7a", "armeabi"}, 320, {"fr-FR", "he-IL"}, 26},
         {"splits/base-master.apk", "splits/base-armeabi_v7a.apk", "splits/base-xhdpi.apk",
          "splits/base-fr.apk", "splits/base-iw.apk", "splits/camera-master.apk"}},
        // x86 emulator that also runs ARM code, German: the fallback language split.
        {{{"x86_64", "x86", "arm64-v8a"}, 260, {"de-DE"}, 30},
         {"splits/base-master.apk", "splits/base-x86_64.apk", "splits/base-hdpi.apk",
          "splits/base-other_lang.apk", "splits/camera-master.apk"}},
        // Nothing known about the phone: every split of the install-time modules.
        {{{}, 0, {}, 0},
         {"splits/base-master.apk", "splits/base-armeabi_v7a.apk", "splits/base-arm64_v8a.apk",
          "splits/base-x86.apk", "splits/base-x86_64.apk", "splits/base-mdpi.apk",
          "splits/base-hdpi.apk", "splits/base-xhdpi.apk", "splits/base-xxhdpi.apk",
          "splits/base-xxxhdpi.apk", "splits/base-zh.apk", "splits/base-fr.apk",
          "splits/base-iw.apk", "splits/base-other_lang.apk", "splits/camera-master.apk",
          "splits/camera-zh.apk"}},
        // Android 4.4: the standalone APK for its processor.
        {{{"x86"}, 240, {"zh-CN"}, 19}, {"standalones/standalone-x86.apk"}},
        {{{"armeabi-v7a", "armeabi"}, 240, {"zh-CN"}, 19},
         {"standalones/standalone-armeabi_v7a.apk"}},
    };
    // The SDK and dpi streamed after a failure label the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(SelectApksFromToc(toc, c.device), c.expected)
            << c.device.sdk << " " << c.device.densityDpi;
}

// mips maps to alias 0, and SDK 19 leaves only the standalones, which target armeabi-v7a and x86,
// so the refusal about the processor is expected.
TEST(ApksToc, RefusesAPhoneNoVariantFits) {
    const TBuildApksResult toc = ParseBuildApksResult(SampleToc());
    // Only MIPS: no variant names it among its values or alternatives.
    try {
        SelectApksFromToc(toc, {{"mips"}, 320, {}, 19});
        FAIL();
    } catch (const TIncompatibleDevice& e) {
        EXPECT_STREQ(e.what(), "此安装包不支持本手机的处理器");
    }
    // A split-only set for Android 7.0 and later on an Android 6.0 phone.
    const std::string only24 =
        Msg(1, Msg(1, Msg(1, SdkT({24}, {}))) +
                   Msg(2, Module("base", 1, {Split("splits/base-master.apk", "", "", true)})));
    try {
        SelectApksFromToc(ParseBuildApksResult(only24), {{"arm64-v8a"}, 320, {}, 23});
        FAIL();
    } catch (const TIncompatibleDevice& e) {
        EXPECT_STREQ(e.what(), "手机的 Android 版本太低，这个安装包不能安装在本机上");
    }
    // Even with every dimension unknown, an empty table has no variant to pick and still throws.
    EXPECT_THROW(SelectApksFromToc(TBuildApksResult{}, {}), TIncompatibleDevice);
}

// Module extra sets field 2 of its metadata to 1 and is left out; lib has neither a delivery type
// nor the flag and is treated as install-time.
TEST(ApksToc, OldBundletoolMarksOnDemandModulesWithTheDeprecatedFlag) {
    // Before bundletool 0.10.2 modules carried on_demand_deprecated (field 2) only.
    const std::string toc =
        Msg(2, Msg(2, "0.9.0")) +
        Msg(1, Msg(2, Msg(1, Msg(1, "base")) + Msg(2, Split("base.apk", "", "", true))) +
                   Msg(2, Msg(1, Msg(1, "extra") + Num(2, 1)) +
                              Msg(2, Split("extra.apk", "", "extra", true))) +
                   Msg(2, Msg(1, Msg(1, "lib")) + Msg(2, Split("lib.apk", "", "lib", true))));
    EXPECT_EQ(SelectApksFromToc(ParseBuildApksResult(toc), {{"arm64-v8a"}, 320, {}, 30}),
              (std::vector<std::string>{"base.apk", "lib.apk"}));
}

// feature depends on shared, which is on-demand yet comes along. s requires SDK 31, so only the
// SDK 33 phone gets it, listed after the others in table order.
TEST(ApksToc, DependenciesOfInstallTimeModulesComeAlong) {
    const std::string toc =
        Msg(1, Msg(2, Module("base", 1, {Split("base.apk", "", "", true)})) +
                   Msg(2, Module("feature", 1, {Split("feature.apk", "", "feature", true)},
                                 Msg(4, "shared"))) +
                   Msg(2, Module("shared", 2, {Split("shared.apk", "", "shared", true)})) +
                   // A conditional module for Android 12 and later.
                   Msg(2, Module("s", 1, {Split("s.apk", "", "s", true)},
                                 Msg(5, Msg(1, SdkT({31}, {}))))));
    const TBuildApksResult parsed = ParseBuildApksResult(toc);
    EXPECT_EQ(SelectApksFromToc(parsed, {{}, 0, {}, 30}),
              (std::vector<std::string>{"base.apk", "feature.apk", "shared.apk"}));
    EXPECT_EQ(SelectApksFromToc(parsed, {{}, 0, {}, 33}),
              (std::vector<std::string>{"base.apk", "feature.apk", "shared.apk", "s.apk"}));
}

TEST(ApksToc, BestDensityFollowsAndroidsRule) {
    const std::vector<int> buckets = {120, 160, 240, 320, 480, 640};
    // Each pair is a device dpi and its expected bucket. Below the smallest bucket (60) the
    // smallest is taken, and above the largest (800) the largest. Between two buckets at 280, (2 *
    // 240 - 280) * 320 = 64000 is under 280 * 280 = 78400, so 320 wins.
    const struct {
        int device;
        int best;
    } cases[] = {{120, 120}, {140, 160}, {160, 160}, {200, 240}, {280, 320}, {300, 320},
                 {400, 480}, {420, 480}, {560, 640}, {800, 640}, {60, 120}};
    for (const auto& c : cases)
        EXPECT_EQ(BestDensity(buckets, c.device), c.best) << c.device;
    // Between 320 and 480 at 330 dpi the lower wins only when (2*320-330)*480 > 330^2.
    EXPECT_EQ(BestDensity({320, 480}, 330), 320);
    // (320 - 200) * 480 = 57600 exceeds 200 * 200 = 40000, so the lower 160 wins. At 300 the
    // product is 20 * 480 = 9600 against 90000, so the higher 480 wins.
    EXPECT_EQ(BestDensity({160, 480}, 200), 160);
    EXPECT_EQ(BestDensity({160, 480}, 300), 480);
    EXPECT_EQ(BestDensity({160, 0xFFFE}, 160), 0xFFFE);
}

// toc-protoc.pb is what protoc encodes from toc.txtpb with bundletool's own .proto
// files: the reader must see every field where bundletool's schema puts it.
std::string ProtocToc() {
    // POMELUX_FIXTURES gives the directory. EXPECT_TRUE is used instead of ASSERT_TRUE because
    // this helper returns a value; when the file is missing, the read is empty and the calling
    // test's checks fail.
    std::ifstream in(std::string(POMELUX_FIXTURES) + "/splits/toc-protoc.pb", std::ios::binary);
    EXPECT_TRUE(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Covers fields that SampleToc never writes: density alternatives in dpi, texture formats, device
// tiers, module dependencies and SDK targeting, device groups, the SDK-runtime flag and asset
// slice sets.
TEST(ApksToc, ReadsWhatProtocEncodesFromBundletoolsSchema) {
    const TBuildApksResult toc = ParseBuildApksResult(ProtocToc());
    EXPECT_EQ(toc.packageName, "com.pomelux.fixture.split");
    EXPECT_EQ(toc.bundletoolVersion, "1.17.2");
    ASSERT_EQ(toc.variants.size(), 2u);
    const TApksVariant& v = toc.variants[0];
    EXPECT_EQ(v.number, 2u);
    ASSERT_EQ(v.targeting.sdks.alternatives.size(), 1u);
    EXPECT_EQ(v.targeting.sdks.alternatives[0].min, 33);
    EXPECT_TRUE(toc.variants[1].targeting.requiresSdkRuntime);
    ASSERT_EQ(v.modules.size(), 5u);
    const auto& apks = v.modules[0].apks;
    ASSERT_EQ(apks.size(), 12u);
    EXPECT_TRUE(apks[0].isMaster);
    EXPECT_EQ(apks[1].targeting.abis.values, std::vector<int>{3});
    EXPECT_EQ(apks[1].targeting.abis.alternatives, std::vector<int>{5});
    EXPECT_EQ(apks[3].targeting.densities.values, std::vector<int>{420});
    EXPECT_EQ(apks[3].targeting.densities.alternatives, (std::vector<int>{240, 640}));
    EXPECT_EQ(apks[6].targeting.languages.values, std::vector<std::string>{"zh"});
    EXPECT_EQ(apks[6].targeting.languages.alternatives, std::vector<std::string>{"en"});
    EXPECT_EQ(apks[8].targeting.textureFormats.values, std::vector<int>{9});
    EXPECT_EQ(apks[10].targeting.deviceTiers.values, std::vector<int32_t>{1});
    EXPECT_EQ(apks[10].splitId, "config.tier_1");
    const TApksModule& maps = v.modules[1];
    EXPECT_EQ(maps.dependencies, std::vector<std::string>{"maps_data"});
    ASSERT_EQ(maps.sdk.values.size(), 1u);
    EXPECT_EQ(maps.sdk.values[0].min, 26);
    EXPECT_EQ(v.modules[2].delivery, TDeliveryType::OnDemand);
    EXPECT_EQ(v.modules[3].deviceGroups, std::vector<std::string>{"highend"});
    ASSERT_EQ(toc.assetModules.size(), 2u);
    EXPECT_EQ(toc.assetModules[0].apks[0].kind, TApkDescription::TKind::AssetSlice);
    EXPECT_EQ(toc.assetModules[1].delivery, TDeliveryType::OnDemand);
}

TEST(ApksToc, ChoosesFromWhatProtocEncodes) {
    const TBuildApksResult toc = ParseBuildApksResult(ProtocToc());
    using TList = std::vector<std::string>;
    // 440 dpi: 420 dpi is nearest; texture formats unknown: the fallback; tier 0;
    // the maps feature (Android 8.0+) with the on-demand module it depends on; not
    // the device-group module; the install-time asset pack.
    EXPECT_EQ(SelectApksFromToc(toc, {{"arm64-v8a"}, 440, {"zh-CN"}, 30}),
              (TList{"splits/base-master.apk", "splits/base-arm64_v8a.apk",
                     "splits/base-420dpi.apk", "splits/base-zh.apk", "splits/base-tcf_fallback.apk",
                     "splits/base-tier_0.apk", "splits/maps-master.apk",
                     "splits/maps_data-master.apk", "asset-slices/textures-master.apk"}));
    // At SDK 24 the maps module, which needs 26, is dropped, and maps_data goes with it because
    // that module came along only as a dependency.
    EXPECT_EQ(SelectApksFromToc(toc, {{"x86_64"}, 240, {"en-GB"}, 24}),
              (TList{"splits/base-master.apk", "splits/base-x86_64.apk", "splits/base-hdpi.apk",
                     "splits/base-en.apk", "splits/base-tcf_fallback.apk", "splits/base-tier_0.apk",
                     "asset-slices/textures-master.apk"}));
    // Android 14: only the SDK-runtime variant fits (its 33 beats the other's 21).
    EXPECT_EQ(SelectApksFromToc(toc, {{"arm64-v8a"}, 440, {"zh-CN"}, 34}),
              (TList{"splits/runtime-master.apk", "asset-slices/textures-master.apk"}));
}

TEST(ApksToc, DamagedTablesThrow) {
    const std::string good = SampleToc();
    // Each case breaks the wire format in a different way, and every one must raise TProtoError
    // rather than yield a partial table. Num(1, 5) writes field 1 as a varint where a Variant
    // message is expected.
    const std::string cases[] = {
        good.substr(0, good.size() - 3),            // cut off inside a message
        std::string("\x0A\xFF\xFF\xFF\xFF\x0F", 6), // a length far past the end
        std::string("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 12), // 11-byte varint
        std::string("\x0B", 1),                                              // a group
        std::string("\x00\x00", 2),                                          // field number 0
        Num(1, 5), // a variant that is no message
    };
    for (const std::string& bytes : cases)
        EXPECT_THROW(ParseBuildApksResult(bytes), TProtoError);
}

// After Next, RepeatedVarints reads the current field as either one plain varint or a
// length-delimited run of varints; a run that ends inside a varint throws.
TEST(ApksToc, PackedAndUnpackedRepeatedVarints) {
    const std::string unpacked = Num(7, 3);
    TProtoReader r(unpacked);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(RepeatedVarints(r), std::vector<uint64_t>{3});
    // 300 takes two bytes, so this checks that the packed run is split at varint boundaries and
    // not byte by byte.
    const std::string packed = Msg(7, Varint(1) + Varint(300) + Varint(5));
    TProtoReader p(packed);
    ASSERT_TRUE(p.Next());
    EXPECT_EQ(RepeatedVarints(p), (std::vector<uint64_t>{1, 300, 5}));
    const std::string cut = Msg(7, "\x80");
    TProtoReader c(cut);
    ASSERT_TRUE(c.Next());
    EXPECT_THROW(RepeatedVarints(c), TProtoError);
}

} // namespace
} // namespace bundle
