/*
 * Tests the split package reader end to end against the fixture containers under the splits/
 * folder and against ZIP archives built in memory. The loose APK fixtures, read by split name
 * through Apk(), are the reference bytes: parts streamed out of a container must equal them, and
 * they are repacked by MakeZip into containers with missing, doubled, foreign or damaged members.
 * ChooseParts is checked case by case against both the manifest rules (.xapk) and the toc.pb rules
 * (.apks). Refusals are checked by their exact Chinese what() text through Message(), so any
 * change to a message must be made here too.
 */
#include "TestFiles.h"
#include "bundle/SplitPackage.h"

#include "base/PackageName.h"
#include "bundle/Json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <zlib.h>

namespace bundle {
namespace {

// Fixture containers (split.xapk, split.apks, split.apkm) sit directly in this folder and the
// loose APKs in its apk/ subfolder.
const std::string Dir = std::string(POMELUX_FIXTURES) + "/splits/";
// The package name every split fixture declares; the foreign ones (other-package, second-base) are
// told apart from it.
const std::string Package = "com.pomelux.fixture.split";

// A loose APK fixture by its split name ("base", "config.zh", "camera.config.arm64_v8a"), read
// whole; tests compare streamed parts with these bytes and repack them into made containers.
std::string Apk(const std::string& name) {
    return testfiles::ReadWhole(Dir + "apk/" + name + ".apk");
}

// A small ZIP writer for containers the fixture script does not make: members
// stored or deflated, and sizes that lie.
struct TMember {
    std::string name;
    std::string data;
    bool deflate = false;
    // Only a deflated member carries the claim: for a stored one the header's uncompressed size is
    // always the stored length, so a lie needs deflate = true.
    int64_t statedSize = -1; // the uncompressed size to claim; -1: the true one
};

// Little-endian, as every ZIP header field is; only the low 16 bits of v are written.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Raw deflate (negative window bits, no zlib header or checksum), as a ZIP member holds it. The
// output buffer is sized by deflateBound, so a single Z_FINISH call fits the whole stream, and
// total_out trims it to the bytes written.
std::string Deflate(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Lays out each member as a local header followed by its data, collects the matching central
// directory entries, then appends the directory and the end record. No data descriptors, extra
// fields, comments or ZIP64 are written, so all offsets and sizes must fit 32 bits.
std::vector<uint8_t> MakeZip(const std::vector<TMember>& members) {
    std::string file, directory;
    for (const TMember& m : members) {
        const std::string packed = m.deflate ? Deflate(m.data) : m.data;
        // The CRC always covers the unpacked data, which is what a reader checks after inflating.
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        const uint32_t size =
            static_cast<uint32_t>(m.statedSize >= 0 ? m.statedSize : int64_t(m.data.size()));
        // Where this member's local header starts, recorded in its central entry; tests that patch
        // offsets rely on this layout.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        // One lambda writes both header kinds so they share every field: the central one adds a
        // "version made by" field after the signature and the comment, disk, attribute and offset
        // fields after the name length.
        auto header = [&](std::string& s, bool central) {
            // The standard ZIP signatures of a central directory entry and of a local header.
            Put32(s, central ? 0x02014b50 : 0x04034b50);
            if (central)
                Put16(s, 20);
            Put16(s, 20);
            Put16(s, 0);
            // Method 8 is deflate, 0 is stored.
            Put16(s, m.deflate ? 8 : 0);
            // Modification time and date fields; nothing read from the container depends on them.
            Put16(s, 0);
            Put16(s, 0x21);
            Put32(s, crc);
            // The compressed size is always the true one, so the reader finds the data's end; only
            // the uncompressed size may lie.
            Put32(s, static_cast<uint32_t>(packed.size()));
            Put32(s, m.deflate ? size : static_cast<uint32_t>(packed.size()));
            Put16(s, static_cast<uint32_t>(m.name.size()));
            Put16(s, 0);
            if (central) {
                Put16(s, 0);
                Put16(s, 0);
                Put16(s, 0);
                Put32(s, 0);
                Put32(s, offset);
            }
            s += m.name;
        };
        header(file, false);
        file += packed;
        header(directory, true);
    }
    // The end record follows the directory: disk numbers, entry counts for this disk and in all,
    // directory size and offset, and an empty comment, 22 bytes in all.
    const uint32_t dirOffset = static_cast<uint32_t>(file.size());
    file += directory;
    Put32(file, 0x06054b50);
    Put16(file, 0);
    Put16(file, 0);
    // The counts are cut to 16 bits; the 10001-entry test still fits.
    Put16(file, static_cast<uint32_t>(members.size() & 0xFFFF));
    Put16(file, static_cast<uint32_t>(members.size() & 0xFFFF));
    Put32(file, static_cast<uint32_t>(directory.size()));
    Put32(file, dirOffset);
    Put16(file, 0);
    return {file.begin(), file.end()};
}

// Opens a fixture container, the kind taken from its extension as the window would.
TSplitPackage OpenFixture(const std::string& name) {
    return OpenSplitContainer(apk::OpenFileForReading(Dir + name), ContainerKindOf(name));
}
// Opens a made archive from memory; the kind is passed in because the archive has no file name.
TSplitPackage OpenMade(const std::vector<TMember>& members, TContainerKind kind) {
    return OpenSplitContainer(apk::MakeMemoryFile(MakeZip(members)), kind);
}

// Drains a reader through apk::CopyPart into one string. Errors the reader throws on the way
// (TZipBomb, TDamagedPackage) pass through to the test.
std::string ReadAll(base::IStreamReader& reader) {
    std::string out;
    apk::CopyPart(reader, [&](const uint8_t* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
    });
    return out;
}

// The base's split name is empty, so it is listed as "base" to keep expected lists readable.
std::vector<std::string> SplitNames(const std::vector<const TSplitPart*>& parts) {
    std::vector<std::string> names;
    for (const TSplitPart* p : parts)
        names.push_back(p->manifest.split.empty() ? "base" : p->manifest.split);
    return names;
}

// A manifest.json for the fixture's package and version 7, as the base APK declares. `extra` is
// appended inside the object after the split_apks array, so it must start with a comma.
std::string XapkManifest(const std::string& splitApks, const std::string& extra = "") {
    return R"({"package_name":"com.pomelux.fixture.split","version_code":7,"split_apks":[)" +
           splitApks + "]" + extra + "}";
}

// Case is ignored and a Windows path with Chinese folder names still ends in its extension; a bare
// "apks" with no dot is no extension and falls back to Apk.
TEST(SplitPackage, ContainerKindByExtension) {
    EXPECT_EQ(ContainerKindOf("C:\\下载\\App.XAPK"), TContainerKind::Xapk);
    EXPECT_EQ(ContainerKindOf("a.apks"), TContainerKind::Apks);
    EXPECT_EQ(ContainerKindOf("a.ApkM"), TContainerKind::Apkm);
    EXPECT_EQ(ContainerKindOf("a.apk"), TContainerKind::Apk);
    EXPECT_EQ(ContainerKindOf("apks"), TContainerKind::Apk);
}

// The .xapk fixture: 14 APKs, the base found by its manifest and sent as "base.apk" although its
// member is named after the package, and one OBB whose device path goes into the package's obb
// folder.
TEST(SplitPackage, ReadsTheXapk) {
    const TSplitPackage p = OpenFixture("split.xapk");
    EXPECT_EQ(p.Kind(), TContainerKind::Xapk);
    EXPECT_EQ(p.PackageName(), Package);
    EXPECT_EQ(p.VersionCode(), 7u);
    ASSERT_EQ(p.Parts().size(), 14u);
    EXPECT_EQ(p.Base().member, Package + ".apk");
    EXPECT_EQ(p.Base().sessionName, "base.apk");
    EXPECT_TRUE(p.Base().manifest.isSplitRequired);
    ASSERT_EQ(p.Obbs().size(), 1u);
    EXPECT_EQ(p.Obbs()[0].devicePath,
              "/sdcard/Android/obb/" + Package + "/main.7." + Package + ".obb");
    EXPECT_EQ(p.Obbs()[0].size, 2900u);
    auto obb = p.OpenObb(p.Obbs()[0]);
    // Only the first 29 bytes are a readable marker; the rest of the 2900 bytes is filler.
    EXPECT_EQ(ReadAll(*obb).substr(0, 29), "OBB data of the split sample\n");
    // The fixture script deflated the APKs in this one: streamed out unpacked and checked.
    for (const TSplitPart& part : p.Parts()) {
        auto reader = p.OpenPart(part);
        const std::string name = part.manifest.split.empty() ? "base" : part.manifest.split;
        EXPECT_EQ(ReadAll(*reader), Apk(name)) << name;
        EXPECT_EQ(part.sessionName, name + ".apk");
    }
}

TEST(SplitPackage, ReadsTheApkm) {
    const TSplitPackage p = OpenFixture("split.apkm");
    EXPECT_EQ(p.Kind(), TContainerKind::Apkm);
    EXPECT_EQ(p.PackageName(), Package);
    EXPECT_EQ(p.Parts().size(), 12u);
    EXPECT_EQ(p.Base().member, "base.apk");
    EXPECT_TRUE(p.Obbs().empty());
    EXPECT_FALSE(p.HasToc());
}

// The .apks fixture with a table that decodes: the base is the table's master split, and the
// standalones are kept as parts too.
TEST(SplitPackage, ReadsTheApksTable) {
    const TSplitPackage p = OpenFixture("split.apks");
    EXPECT_TRUE(p.HasToc());
    EXPECT_FALSE(p.TocDamaged());
    EXPECT_EQ(p.Base().member, "splits/base-master.apk");
    EXPECT_EQ(p.Parts().size(), 16u); // 14 splits and 2 standalones
    // The standalones are whole APKs too, but the base is the one sent as "base.apk".
    EXPECT_EQ(p.Base().sessionName, "base.apk");
    auto reader = p.OpenPart(p.Base());
    // Size() gives the unpacked length before anything is read, the number the install session is
    // told in advance.
    EXPECT_EQ(reader->Size(), Apk("base").size());
    EXPECT_EQ(ReadAll(*reader), Apk("base"));
}

// The parts each kind of phone gets, from the manifests (.xapk, .apkm) and from
// toc.pb (.apks): the same choice both ways where the rules agree.
TEST(SplitPackage, ChoosesThePartsForEachPhone) {
    using TList = std::vector<std::string>;
    const struct {
        const char* what;
        TDeviceConfig device;
        TList manifests; // .xapk
        TList toc;       // .apks
    } cases[] = {
        {"arm64 phone, 440 dpi, Chinese",
         {{"arm64-v8a", "armeabi-v7a", "armeabi"}, 440, {"zh-Hans-CN"}, 33},
         {"base", "config.arm64_v8a", "config.xxhdpi", "config.zh", "camera", "camera.config.zh"},
         {"base", "config.arm64_v8a", "config.xxhdpi", "config.zh", "camera", "camera.config.zh"}},
        {"32-bit phone, 300 dpi (nearer 320), French and German",
         {{"armeabi-v7a", "armeabi"}, 300, {"fr-FR", "de-DE"}, 28},
         // the camera feature has no French or German split: all its languages come along
         {"base", "config.armeabi_v7a", "config.xhdpi", "config.fr", "config.de", "camera",
          "camera.config.zh"},
         {"base", "config.armeabi_v7a", "config.xhdpi", "config.fr", "config.de", "camera"}},
        {"x86_64 emulator that also runs ARM, 400 dpi: equally near 320 and 480, the higher",
         {{"x86_64", "x86", "arm64-v8a"}, 400, {"ja-JP"}, 30},
         {"base", "config.x86_64", "config.xxhdpi", "config.zh", "config.fr", "config.de", "camera",
          "camera.config.zh"},
         // bundletool installs no language split for a language the set lacks
         {"base", "config.x86_64", "config.xxhdpi", "camera"}},
        {"nothing known: every part",
         {{}, 0, {}, 0},
         {"base", "config.armeabi_v7a", "config.arm64_v8a", "config.x86", "config.x86_64",
          "config.mdpi", "config.hdpi", "config.xhdpi", "config.xxhdpi", "config.zh", "config.fr",
          "config.de", "camera", "camera.config.zh"},
         {"base", "config.armeabi_v7a", "config.arm64_v8a", "config.x86", "config.x86_64",
          "config.mdpi", "config.hdpi", "config.xhdpi", "config.xxhdpi", "config.zh", "config.fr",
          "config.de", "camera", "camera.config.zh"}},
        {"Android 4.4 x86 phone: the standalone APK from the table",
         {{"x86"}, 240, {"zh-CN"}, 19},
         {"base", "config.x86", "config.hdpi", "config.zh", "camera", "camera.config.zh"},
         {"base"}},
    };
    // Both containers are opened once and shared by all rows; ChooseParts is const and leaves them
    // unchanged.
    const TSplitPackage xapk = OpenFixture("split.xapk");
    const TSplitPackage apks = OpenFixture("split.apks");
    for (const auto& c : cases) {
        const auto fromManifests = xapk.ChooseParts(c.device);
        EXPECT_EQ(SplitNames(fromManifests), c.manifests) << c.what;
        EXPECT_EQ(SplitNames(apks.ChooseParts(c.device)), c.toc) << c.what;
    }
    // For an old x86 phone with no languages the table's first choice is the whole standalone APK,
    // not splits/base-master.apk.
    EXPECT_EQ(apks.ChooseParts({{"x86"}, 240, {}, 19})[0]->member,
              "standalones/standalone-x86.apk");
}

// Members get neutral names (a.apk, b.apk) so the choice can rest only on the manifests, not on
// file names.
TEST(SplitPackage, FeatureConfigurationSplitsFollowTheirFeature) {
    // A processor split of the camera feature: chosen per feature like the base's.
    const TSplitPackage p = OpenMade({{"base.apk", Apk("base")},
                                      {"a.apk", Apk("config.arm64_v8a")},
                                      {"b.apk", Apk("config.x86")},
                                      {"c.apk", Apk("camera")},
                                      {"d.apk", Apk("camera.config.arm64_v8a")}},
                                     TContainerKind::Apkm);
    // arm64 phone: the camera feature's own processor split comes along with the feature, and the
    // base's x86 split is dropped.
    EXPECT_EQ(SplitNames(p.ChooseParts({{"arm64-v8a"}, 0, {}, 30})),
              (std::vector<std::string>{"base", "config.arm64_v8a", "camera",
                                        "camera.config.arm64_v8a"}));
    // Without the feature, its configuration split stays behind.
    const TSplitPackage q = OpenMade(
        {{"base.apk", Apk("base")}, {"d.apk", Apk("camera.config.zh")}}, TContainerKind::Apkm);
    // With no device information every part would normally be chosen, yet a configuration split
    // whose feature is absent is still left out.
    EXPECT_EQ(SplitNames(q.ChooseParts({{}, 0, {}, 0})), std::vector<std::string>{"base"});
}

// A processor the container has no split for is refused, and the message lists the ABIs the
// container does offer.
TEST(SplitPackage, RefusesAPhoneWithoutItsProcessor) {
    const TSplitPackage p = OpenFixture("split.xapk");
    try {
        p.ChooseParts({{"mips"}, 320, {}, 30});
        FAIL();
    } catch (const TIncompatibleDevice& e) {
        EXPECT_STREQ(e.what(), "此安装包不支持本手机的处理器（安装包只有 armeabi-v7a, arm64-v8a, "
                               "x86, x86_64）");
    }
    // The toc path refuses the same phone with the same exception type; its message is not
    // checked.
    EXPECT_THROW(OpenFixture("split.apks").ChooseParts({{"mips"}, 320, {}, 30}),
                 TIncompatibleDevice);
}

// The damaged tables are put into a copy of the good .apks made from its 16 parts, standalones
// included, so only toc.pb differs. The byte strings are short hand-made tables; each must make
// the reader drop the table and fall back to the manifests.
TEST(SplitPackage, DamagedTableFallsBackToTheManifests) {
    const std::string apks = testfiles::ReadWhole(Dir + "split.apks");
    std::vector<TMember> members;
    const TSplitPackage good = OpenFixture("split.apks");
    for (const TSplitPart& part : good.Parts())
        members.push_back({part.member, ReadAll(*good.OpenPart(part))});
    const std::string damagedTocs[] = {
        "\x0A\xFF\xFF\x03", // a length past the end
        "\x22\x05"
        "other",                                         // no variants at all
        "\x0A\x11\x12\x0F\x12\x0D\x12\x0B../evil.apk",   // a path out of the archive
        "\x0A\x13\x12\x11\x12\x0F\x12\x0Dsplits/no.apk", // a file that is not there
    };
    for (const std::string& toc : damagedTocs) {
        std::vector<TMember> withToc = members;
        withToc.push_back({"toc.pb", toc});
        const TSplitPackage p = OpenMade(withToc, TContainerKind::Apks);
        EXPECT_FALSE(p.HasToc());
        // HasToc is false because the table was dropped, TocDamaged true because toc.pb was
        // present.
        EXPECT_TRUE(p.TocDamaged());
        // Only splits/ count then; the standalones are other bases.
        EXPECT_EQ(p.Parts().size(), 14u);
        // The fallback choice for an arm64, 480 dpi, French phone; the French split exists, yet
        // camera still brings its Chinese split, as in the manifest rows above.
        EXPECT_EQ(SplitNames(p.ChooseParts({{"arm64-v8a"}, 480, {"fr"}, 30})),
                  (std::vector<std::string>{"base", "config.arm64_v8a", "config.xxhdpi",
                                            "config.fr", "camera", "camera.config.zh"}));
    }
    // Another tool's .apks without a table is read the same way, and is not "damaged".
    const TSplitPackage plain = OpenMade(members, TContainerKind::Apks);
    EXPECT_FALSE(plain.TocDamaged());
    EXPECT_EQ(plain.Parts().size(), 14u);
}

// The base is listed second, so it must be found by its manifest, not by its place in the list.
TEST(SplitPackage, LooseApkFilesFormOneSet) {
    std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
    const std::vector<std::string> names = {"config.zh.apk", "base.apk", "config.x86.apk"};
    for (const std::string& n : names)
        files.push_back(apk::OpenFileForReading(Dir + "apk/" + n));
    const TSplitPackage p = OpenApkFiles(std::move(files), names);
    EXPECT_EQ(p.Kind(), TContainerKind::Apk);
    EXPECT_EQ(p.Base().displayName, "base.apk");
    // An arm64 phone that also runs x86 gets config.x86, the only processor split present, and
    // English, which has no split, still brings config.zh.
    EXPECT_EQ(SplitNames(p.ChooseParts({{"arm64-v8a", "x86"}, 0, {"en"}, 0})),
              (std::vector<std::string>{"base", "config.x86", "config.zh"}));
    // Index 1 of this choice is config.x86, as the comparison with the loose file checks; a loose
    // part is streamed from its own file.
    auto reader = p.OpenPart(*p.ChooseParts({{"x86"}, 0, {"zh"}, 0})[1]);
    EXPECT_EQ(ReadAll(*reader), Apk("config.x86"));
}

// Returns the what() of any std::exception the call throws, or a text no expected message equals,
// so a call that does not throw fails with a readable mismatch.
std::string Message(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Loose files of another package or another version are TUnrelatedApks, the type the window
// answers by loading only the first file. The same APKs inside one container are other errors (see
// RefusesBadContainers).
TEST(SplitPackage, LooseApksOfAnotherAppOrVersionAreUnrelated) {
    for (const char* stranger : {"other-package", "other-version"}) {
        std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
        files.push_back(apk::OpenFileForReading(Dir + "apk/base.apk"));
        files.push_back(apk::OpenFileForReading(Dir + "apk/" + std::string(stranger) + ".apk"));
        EXPECT_THROW(OpenApkFiles(std::move(files), {"a.apk", "b.apk"}), TUnrelatedApks)
            << stranger;
    }
    // Two apps' own APKs are two bases, but above all two apps.
    std::vector<std::unique_ptr<apk::IRandomAccessFile>> files;
    files.push_back(apk::OpenFileForReading(Dir + "apk/base.apk"));
    files.push_back(apk::OpenFileForReading(std::string(POMELUX_FIXTURES) + "/apk/zh_label.apk"));
    EXPECT_THROW(OpenApkFiles(std::move(files), {"a.apk", "b.apk"}), TUnrelatedApks);
}

// Every bad container is refused, with its reason, before any part is chosen.
TEST(SplitPackage, RefusesBadContainers) {
    const std::string base = Apk("base");
    const std::string zh = Apk("config.zh");
    const TContainerKind X = TContainerKind::Xapk;
    const TContainerKind M = TContainerKind::Apkm;
    const struct {
        const char* what;
        std::vector<TMember> members;
        TContainerKind kind;
        const char* message;
    } cases[] = {
        {"no base",
         {{"a.apk", zh}, {"b.apk", Apk("config.fr")}},
         M,
         "分包安装包中没有基础 APK（base），无法安装"},
        {"two bases",
         {{"a.apk", base}, {"b.apk", Apk("second-base")}},
         M,
         "分包安装包中有不止一个基础 APK（a.apk 和 b.apk），无法确定要安装哪一个"},
        {"a split of another package",
         {{"a.apk", base}, {"b.apk", Apk("other-package")}},
         M,
         "b.apk 属于另一个应用（com.pomelux.fixture.other），不是 com.pomelux.fixture.split "
         "的分包"},
        {"a split of another version",
         {{"a.apk", base}, {"b.apk", Apk("other-version")}},
         M,
         "b.apk 的版本号（8）与基础 APK 的版本号（7）不同"},
        {"one split twice",
         {{"a.apk", base}, {"b.apk", zh}, {"c.apk", zh}},
         M,
         "分包 \"config.zh\" 在安装包中出现了两次"},
        {"not an APK inside",
         {{"a.apk", base}, {"b.apk", "not a zip"}},
         M,
         "安装包中的 b.apk 已损坏，无法读取（Incomplete Zip File）"},
        {"no APK at all", {{"readme.txt", "x"}}, M, "安装包中没有找到任何 APK 文件"},
        {"info.json of another package",
         {{"info.json", R"({"pname":"com.other","versioncode":"7"})"}, {"base.apk", base}},
         M,
         "info.json 中的包名（com.other）与基础 APK 的包名（com.pomelux.fixture.split）不一致"},
        {"info.json of another version",
         {{"info.json", R"({"pname":"com.pomelux.fixture.split","versioncode":9})"},
          {"base.apk", base}},
         M,
         "info.json 中的版本号（9）与基础 APK 的版本号（7）不一致"},
        {"info.json that is no JSON",
         {{"info.json", "{pname:1}"}, {"base.apk", base}},
         M,
         "info.json 格式错误（第 1 行）：对象的成员名必须是字符串"},
        {"manifest.json naming an absent file",
         {{"manifest.json", XapkManifest(R"({"file":"base.apk"},{"file":"gone.apk"})")},
          {"base.apk", base}},
         X,
         "manifest.json 中列出的文件 \"gone.apk\" 在安装包中不存在"},
        {"manifest.json naming a file outside",
         {{"manifest.json", XapkManifest(R"({"file":"../base.apk"})")}, {"base.apk", base}},
         X,
         "manifest.json 中的路径 \"../base.apk\" 指向安装包以外的位置，已拒绝"},
        {"manifest.json with an absolute path",
         {{"manifest.json", XapkManifest(R"({"file":"/base.apk"})")}, {"base.apk", base}},
         X,
         "manifest.json 中的路径 \"/base.apk\" 指向安装包以外的位置，已拒绝"},
        {"manifest.json with a backslash",
         {{"manifest.json", XapkManifest(R"({"file":"x\\..\\base.apk"})")}, {"base.apk", base}},
         X,
         "manifest.json 中的路径 \"x\\..\\base.apk\" 指向安装包以外的位置，已拒绝"},
        {"manifest.json of another package",
         {{"manifest.json",
           R"({"package_name":"com.other","split_apks":[{"file":"base.apk","id":"base"}]})"},
          {"base.apk", base}},
         X,
         "manifest.json 中的包名（com.other）与基础 APK 的包名（com.pomelux.fixture.split）不一致"},
        {"manifest.json listing one file twice",
         {{"manifest.json", XapkManifest(R"({"file":"base.apk"},{"file":"base.apk"})")},
          {"base.apk", base}},
         X,
         "manifest.json 中的文件 \"base.apk\" 列出了两次"},
        {"manifest.json without a package",
         {{"manifest.json", R"({"split_apks":[{"file":"base.apk"}]})"}, {"base.apk", base}},
         X,
         "manifest.json 中没有有效的包名（package_name）"},
        {"an OBB for another package's folder",
         {{"manifest.json",
           XapkManifest(R"({"file":"base.apk"})",
                        R"(,"expansions":[{"file":"o.obb","install_location":"EXTERNAL_STORAGE",)"
                        R"("install_path":"Android/obb/com.other/main.7.com.other.obb"}])")},
          {"base.apk", base},
          {"o.obb", "data"}},
         X,
         "manifest.json 要把数据包放到 "
         "\"Android/obb/com.other/main.7.com.other.obb\"，这不在本应用的"
         "数据包文件夹 /sdcard/Android/obb/com.pomelux.fixture.split/ 里，已拒绝"},
        {"an OBB that climbs out of the folder",
         {{"manifest.json",
           XapkManifest(R"({"file":"base.apk"})",
                        R"(,"expansions":[{"file":"o.obb","install_path":)"
                        R"("Android/obb/com.pomelux.fixture.split/../../../data/x"}])")},
          {"base.apk", base},
          {"o.obb", "data"}},
         X,
         "manifest.json 要把数据包放到 \"Android/obb/com.pomelux.fixture.split/../../../data/x\"，"
         "这不在本应用的数据包文件夹 /sdcard/Android/obb/com.pomelux.fixture.split/ 里，已拒绝"},
        {"an OBB path with shell characters",
         {{"manifest.json",
           XapkManifest(R"({"file":"base.apk"})",
                        R"(,"expansions":[{"file":"o.obb","install_path":)"
                        R"("Android/obb/com.pomelux.fixture.split/a';reboot;'.obb"}])")},
          {"base.apk", base},
          {"o.obb", "data"}},
         X,
         "manifest.json 要把数据包放到 \"Android/obb/com.pomelux.fixture.split/a';reboot;'.obb\"，"
         "这不在本应用的数据包文件夹 /sdcard/Android/obb/com.pomelux.fixture.split/ 里，已拒绝"},
        {"an OBB to internal storage",
         {{"manifest.json",
           XapkManifest(R"({"file":"base.apk"})",
                        R"(,"expansions":[{"file":"o.obb","install_location":"INTERNAL_STORAGE",)"
                        R"("install_path":"Android/obb/com.pomelux.fixture.split/x.obb"}])")},
          {"base.apk", base},
          {"o.obb", "data"}},
         X,
         "manifest.json 中的数据包要安装到不支持的位置"},
        {"an APK claiming more than deflate can give",
         {{"base.apk", base}, {"big.apk", std::string(2000, 'x'), true, 3'000'000'000}},
         M,
         "安装包中的文件 \"big.apk\" 声明的解压大小（3000000000 "
         "字节）不可能或过大，可能是恶意构造的压缩包"},
    };
    // OpenMade's result is dropped: each case must throw while opening.
    for (const auto& c : cases)
        EXPECT_EQ(Message([&] { OpenMade(c.members, c.kind); }), c.message) << c.what;
}

// A 4096-byte filler with no ZIP structure. Read as an .apkm it is taken for the old encrypted
// format; read as an .xapk the same bytes are only a damaged archive.
TEST(SplitPackage, RefusesAnEncryptedApkm) {
    std::vector<uint8_t> encrypted(4096);
    for (size_t i = 0; i < encrypted.size(); ++i)
        encrypted[i] = static_cast<uint8_t>(i * 131 + 7);
    EXPECT_EQ(
        Message([&] { OpenSplitContainer(apk::MakeMemoryFile(encrypted), TContainerKind::Apkm); }),
        "这是旧版 APKMirror 加密格式的 .apkm 文件，只有 APKMirror 自己的安装器能打开，"
        "本程序无法读取。请到 APKMirror 重新下载新版（未加密）的文件");
    // An empty .apkm is refused too; only its exception type is checked.
    EXPECT_THROW(OpenSplitContainer(apk::MakeMemoryFile({}), TContainerKind::Apkm),
                 TSplitPackageError);
    // Not a ZIP archive at all, and ZIP members that share their bytes (how zip
    // bombs multiply one stretch of data), as the archive reader refuses them.
    EXPECT_EQ(
        Message([&] { OpenSplitContainer(apk::MakeMemoryFile(encrypted), TContainerKind::Xapk); }),
        "安装包已损坏，无法读取（Incomplete Zip File）");
    // Two stored members, the second central entry last in the directory before the 22-byte end
    // record.
    std::vector<uint8_t> overlapping = MakeZip({{"a.apk", Apk("base")}, {"b.apk", Apk("base")}});
    // A central entry's fixed part is 46 bytes, and "b.apk" adds 5, so this is where the second
    // entry starts.
    const size_t secondCentral = overlapping.size() - 22 - (46 + 5);
    // Bytes 42 to 45 of a central entry hold its local header offset; zero makes b.apk point at
    // a.apk's bytes, which the archive reader refuses.
    for (int i = 0; i < 4; ++i)
        overlapping[secondCentral + 42 + i] = 0; // the second member's offset: the first's
    EXPECT_EQ(Message([&] {
                  OpenSplitContainer(apk::MakeMemoryFile(overlapping), TContainerKind::Apkm);
              }),
              "安装包已损坏，无法读取（Not a valid zip file!）");
}

// 10001 entries, well above MaxContainerEntries (4096); the empty members are never read, the
// count alone refuses the archive.
TEST(SplitPackage, RefusesTenThousandEntries) {
    std::vector<TMember> members = {{"base.apk", Apk("base")}};
    for (int i = 0; i < 10000; ++i)
        members.push_back({"e/" + std::to_string(i), ""});
    EXPECT_EQ(Message([&] { OpenMade(members, TContainerKind::Xapk); }),
              "安装包中的文件数量过多（10001 个），不像正常的分包安装包，已拒绝");
}

// Opening succeeds because the OBB is not read then; the lie shows only when it is streamed.
TEST(SplitPackage, AStreamedPartThatInflatesPastItsSizeIsAZipBomb) {
    // The directory says 1000 bytes; the data holds a million zeros behind them.
    const std::string base = Apk("base");
    const TSplitPackage p =
        OpenMade({{"base.apk", base},
                  {"obb", std::string(1'000'000, '\0'), true, 1000},
                  {"manifest.json", XapkManifest(R"({"file":"base.apk"})",
                                                 R"(,"expansions":[{"file":"obb",)"
                                                 R"("install_path":"Android/obb/)"
                                                 R"(com.pomelux.fixture.split/m.obb"}])")}},
                 TContainerKind::Xapk);
    auto reader = p.OpenObb(p.Obbs()[0]);
    // Size() reports the stated 1000 bytes, and reading past them throws TZipBomb rather than
    // handing out more.
    EXPECT_EQ(reader->Size(), 1000u);
    EXPECT_THROW(ReadAll(*reader), apk::TZipBomb);
}

// A single stored member, so the local header starts at offset 0.
TEST(SplitPackage, AStreamedPartWithABadChecksumFailsBeforeItsLastBytes) {
    std::vector<uint8_t> zip = MakeZip({{"base.apk", Apk("base")}});
    // Flip the CRC in both headers.
    zip[14] ^= 1;
    // The only central entry: 46 fixed bytes plus the 8 of "base.apk" before the end record; its
    // CRC sits at byte 16, after the extra "version made by" field. Both headers are flipped alike
    // so they still agree with each other and only the data disagrees.
    const size_t central = zip.size() - 22 - 46 - 8;
    zip[central + 16] ^= 1;
    const TSplitPackage p = [&] {
        // Opening reads the stored APK's manifest in place; the whole member is
        // checked only when streamed.
        return OpenSplitContainer(apk::MakeMemoryFile(zip), TContainerKind::Apkm);
    }();
    // A single Read of the whole size must throw: the checksum is compared before the last bytes
    // are handed out.
    auto reader = p.OpenPart(p.Base());
    std::vector<uint8_t> buffer(reader->Size());
    EXPECT_EQ(Message([&] { reader->Read(std::span<uint8_t>(buffer.data(), buffer.size())); }),
              "安装包中的 base.apk 已损坏，无法读取（error）");
}

// The status text counts every part of the container, not only those chosen for a phone.
TEST(SplitPackage, StatusTextSizesAndPermissions) {
    const TSplitPackage xapk = OpenFixture("split.xapk");
    EXPECT_EQ(DescribeSplitPackage(xapk), "分包安装包（XAPK），共 14 个部分");
    EXPECT_EQ(DescribeSplitPackage(OpenFixture("split.apkm")), "分包安装包（APKM），共 12 个部分");
    EXPECT_EQ(xapk.Base().manifest.permissions,
              std::vector<std::string>{"android.permission.INTERNET"});
    // The camera feature asks for the camera; aapt on the base alone would not show it.
    EXPECT_EQ(SplitOnlyPermissions(xapk), std::vector<std::string>{"android.permission.CAMERA"});
    // An x86 phone at 160 dpi speaking French gets mdpi and config.fr, plus camera with its only
    // language split.
    const auto parts = xapk.ChooseParts({{"x86"}, 160, {"fr"}, 30});
    uint64_t total = 0;
    for (const TSplitPart* p : parts)
        total += p->size;
    // A part's size is its unpacked APK length, so the total equals the sum of the loose fixture
    // sizes.
    EXPECT_EQ(total, Apk("base").size() + Apk("config.x86").size() + Apk("config.mdpi").size() +
                         Apk("config.fr").size() + Apk("camera").size() +
                         Apk("camera.config.zh").size());
}

// Each row sets only the manifest fields ClassifyPart reads and checks all four results. Old
// language codes map to the current one (iw to he), a region or script is dropped (pt-BR,
// b+sr+Latn), tvdpi is 213 dpi, and names with no "config." prefix are read as aapt splits.
TEST(SplitPackage, ClassifiesSplitNames) {
    const struct {
        const char* split;
        const char* configFor;
        bool feature;
        TPartKind kind;
        const char* module;
        const char* qualifier;
        int dpi;
    } cases[] = {
        {"", "", false, TPartKind::Base, "", "", 0},
        {"config.arm64_v8a", "", false, TPartKind::Abi, "", "arm64-v8a", 0},
        {"config.armeabi_v7a", "", false, TPartKind::Abi, "", "armeabi-v7a", 0},
        {"config.x86_64", "", false, TPartKind::Abi, "", "x86_64", 0},
        {"config.xxxhdpi", "", false, TPartKind::Density, "", "xxxhdpi", 640},
        {"config.tvdpi", "", false, TPartKind::Density, "", "tvdpi", 213},
        {"config.560dpi", "", false, TPartKind::Density, "", "560dpi", 560},
        {"config.zh", "", false, TPartKind::Language, "", "zh", 0},
        {"config.iw", "", false, TPartKind::Language, "", "he", 0},
        {"config.pt-BR", "", false, TPartKind::Language, "", "pt", 0},
        {"config.b+sr+Latn", "", false, TPartKind::Language, "", "sr", 0},
        {"config.astc", "", false, TPartKind::Other, "", "", 0},
        {"config.nodpi", "", false, TPartKind::Other, "", "", 0},
        {"camera", "", true, TPartKind::Feature, "camera", "", 0},
        {"camera.config.xhdpi", "camera", false, TPartKind::Density, "camera", "xhdpi", 320},
        {"hdpi", "", false, TPartKind::Density, "", "hdpi", 240}, // aapt --split names
        {"fr", "", false, TPartKind::Language, "", "fr", 0},
        {"reconfig.zh", "", false, TPartKind::Other, "", "", 0},
    };
    for (const auto& c : cases) {
        TSplitPart part;
        part.manifest.split = c.split;
        part.manifest.configForSplit = c.configFor;
        part.manifest.isFeatureSplit = c.feature;
        ClassifyPart(part);
        EXPECT_EQ(part.kind, c.kind) << c.split;
        EXPECT_EQ(part.module, c.module) << c.split;
        EXPECT_EQ(part.qualifier, c.qualifier) << c.split;
        EXPECT_EQ(part.densityDpi, c.dpi) << c.split;
    }
}

// Paths must be relative and plain: no drive letter, backslash, empty, "." or ".." element,
// trailing slash or control character, while non-ASCII names pass. Package names need
// dot-separated elements that each start with a letter and hold only letters, digits and
// underscores.
TEST(SplitPackage, SafeArchivePathsAndPackageNames) {
    for (const char* ok : {"base.apk", "a/b/c.apk", "Android/obb/x.y/main.1.x.y.obb", "分包.apk"})
        EXPECT_TRUE(IsSafeArchivePath(ok)) << ok;
    for (const char* bad : {"", "/base.apk", "../a.apk", "a/../b", "a//b", "./a", "a/", "C:a.apk",
                            "a\\b.apk", "a\nb", "a\x7f"})
        EXPECT_FALSE(IsSafeArchivePath(bad)) << bad;
    for (const char* ok : {"com.example", "a", "com.x_y.Z9"})
        EXPECT_TRUE(base::IsValidPackageName(ok)) << ok;
    for (const char* bad : {"", "com..x", ".com", "com.", "com.9x", "com.x-y", "com.x/y", "com x",
                            "_com.x", "com._x"})
        EXPECT_FALSE(base::IsValidPackageName(bad)) << bad;
}

} // namespace
} // namespace bundle
