/*
 * Opens an app made of several APKs and builds a TSplitPackage from it: an .xapk, .apks, .apkm or
 * plain zip, or a list of loose APK files. OpenSplitContainer opens the zip and hands it to
 * OpenXapk, OpenApks or OpenApkm. Each decides from its descriptor (manifest.json, toc.pb,
 * info.json) or from the members themselves which APKs belong, and feeds them to a
 * TSplitPackageBuilder that reads each one's manifest. Finish checks that the parts form one app,
 * puts the base at index 0 and names each part for the install session. OpenPart, OpenPartArchive
 * and OpenObb later read members back, with archive failures worded by Reading.
 */
#include "bundle/SplitPackage.h"

#include "apk/ByteSource.h"
#include "base/PackageName.h"
#include "base/Text.h"
#include "bundle/Json.h"
#include "bundle/Protobuf.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>

namespace bundle {
namespace {

// Allowed in session file names and in OBB target paths: ASCII letters, digits, dot, underscore
// and hyphen.
bool IsPlainNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A loose APK file sent as it is.
class TWholeFileReader final : public base::IStreamReader {
  public:
    explicit TWholeFileReader(std::shared_ptr<const apk::IRandomAccessFile> file)
        : FFile(std::move(file)), FSize(FFile->Size()) {}
    uint64_t Size() const override { return FSize; }
    size_t Read(std::span<uint8_t> data) override {
        uint8_t* const buffer = data.data();
        const size_t capacity = data.size();
        // Clamped to what is left of the file, so a read at the end returns 0. Example: FSize 10,
        // FAt 8 and capacity 4096 give n = 2.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, FSize - FAt));
        FFile->ReadAt(FAt, buffer, n);
        FAt += n;
        return n;
    }

  private:
    std::shared_ptr<const apk::IRandomAccessFile> FFile;
    uint64_t FSize;
    uint64_t FAt = 0;
};

// Being noreturn lets callers use it where a return would otherwise be needed, as FindListed does
// before dereferencing.
[[noreturn]] void Refuse(const std::string& why) {
    throw TSplitPackageError(why);
}

// Runs `read`, turning the archive reader's own failures (English, from the
// ZIP and file layer) into one that says in Chinese what is damaged; our own
// Chinese refusals and zip bombs pass as they are.
template <typename F> auto Reading(const std::string& what, F read) -> decltype(read()) {
    // TManifestError derives from base::TDataError. It and the other listed types are rethrown
    // unchanged before the last handler can wrap them; only the remaining data errors get `what`
    // plus the reader's message in parentheses.
    try {
        return read();
    } catch (const TSplitPackageError&) {
        throw;
    } catch (const apk::TZipBomb&) {
        throw;
    } catch (const TManifestError&) {
        throw;
    } catch (const TJsonError&) {
        throw;
    } catch (const apk::TFormatError&) {
        throw; // a table or manifest inside a part, said as the reader words it
    } catch (const base::TDataError& e) {
        throw TDamagedPackage(what + "已损坏，无法读取（" + e.what() + "）");
    }
}

// A part's reader whose damage is told in Chinese.
class TNamedPartReader final : public base::IStreamReader {
  public:
    TNamedPartReader(std::unique_ptr<base::IStreamReader> inner, std::string name)
        : FInner(std::move(inner)), FName(std::move(name)) {}
    uint64_t Size() const override { return FInner->Size(); }
    size_t Read(std::span<uint8_t> data) override {
        uint8_t* const buffer = data.data();
        const size_t capacity = data.size();
        // Every Read goes through Reading, so damage found mid-stream names the part rather than
        // surfacing as a bare archive error.
        return Reading("安装包中的 " + FName + " ",
                       [&] { return FInner->Read(std::span<uint8_t>(buffer, capacity)); });
    }

  private:
    std::unique_ptr<base::IStreamReader> FInner;
    std::string FName;
};

} // namespace

TContainerKind ContainerKindOf(std::string_view fileName) {
    // A name without a recognised package extension is treated as a plain zip of APKs.
    return base::PackageKindOf(fileName).value_or(TContainerKind::Apk);
}

// Accepts only relative paths of at most 1024 bytes. Every slash-separated element must be
// non-empty, not "." or "..", and free of control characters, backslashes and colons. Example:
// "splits/base-master.apk" passes; "/a.apk", "a//b.apk", "./a.apk" and "a/../b.apk" fail.
bool IsSafeArchivePath(std::string_view path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        // When end is npos, end - start wraps to a huge count and substr takes the rest of the
        // path, so the last element is checked like the others.
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        for (char c : element) {
            const auto u = static_cast<uint8_t>(c);
            // Backslashes and drive colons would mean another place on Windows.
            if (u < 0x20 || u == 0x7F || c == '\\' || c == ':')
                return false;
        }
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// Builds a package from its APKs and checks that they form one app.
class TSplitPackageBuilder {
  public:
    explicit TSplitPackageBuilder(TContainerKind kind) { FPackage.FKind = kind; }

    TSplitPackage& Package() { return FPackage; }
    std::vector<TObbFile>& Obbs() { return FPackage.FObbs; }
    void SetArchive(std::shared_ptr<const apk::TZipReader> archive) {
        FPackage.FArchive = std::move(archive);
    }
    void SetToc(std::optional<TBuildApksResult> toc, bool damaged) {
        FPackage.FToc = std::move(toc);
        FPackage.FTocDamaged = damaged;
    }
    // The part the window shows: for an APK set, the base module's master split of
    // the split variant that suits most phones, else the first standalone APK.
    void SetBaseMember(const std::string& member) {
        // The matching Base part is rotated to the front and the other parts keep their order. If
        // no Base part has that member name, the order stays as Finish left it.
        auto& parts = FPackage.FParts;
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].member == member && parts[i].kind == TPartKind::Base)
                std::rotate(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i),
                            parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        // FBase is 0 here as in Finish, because both put the base first.
        FPackage.FBase = 0;
        AssignSessionNames(); // the chosen base is "base.apk"
    }

    void AddMember(const apk::TZipReader::TEntry& entry) {
        // Sizes are checked before the member is opened. Its manifest is then read from the member
        // opened as a nested zip, with damage worded by Reading under the member's name.
        apk::CheckMemberSizes(entry);
        TSplitPart part;
        part.member = entry.name;
        part.displayName = entry.name;
        part.size = entry.uncompressedSize;
        part.manifest = Reading("安装包中的 " + entry.name + " ", [&] {
            const apk::TZipReader inner(apk::OpenMemberFile(FPackage.FArchive, entry));
            return ReadSplitManifest(inner, entry.name);
        });
        FPackage.FParts.push_back(std::move(part));
    }

    void AddFile(std::shared_ptr<const apk::IRandomAccessFile> file, const std::string& name) {
        TSplitPart part;
        // Taken before the push_back below, so it equals the file's index in FLooseFiles. OpenPart
        // and OpenPartArchive use it when member is empty.
        part.fileIndex = FPackage.FLooseFiles.size();
        part.displayName = name;
        part.size = file->Size();
        part.manifest = Reading(name + " ", [&] {
            const apk::TZipReader archive(apk::ShareFile(file));
            return ReadSplitManifest(archive, name);
        });
        FPackage.FLooseFiles.push_back(std::move(file));
        FPackage.FParts.push_back(std::move(part));
    }

    // Every part of one package and version; for a set without a table, exactly one
    // base and no split twice. The base goes first.
    void Finish(bool oneBaseRequired, bool looseFiles) {
        auto& parts = FPackage.FParts;
        if (parts.empty())
            Refuse("安装包中没有找到任何 APK 文件");
        // Each part's kind is set here, before the base count below reads it.
        for (TSplitPart& p : parts)
            ClassifyPart(p);
        // Loose files of different apps are several apps, whatever else is wrong
        // with them as a set (each may well be a base of its own).
        if (looseFiles)
            for (const TSplitPart& p : parts)
                if (p.manifest.packageName != parts[0].manifest.packageName)
                    throw TUnrelatedApks(p.displayName + " 与 " + parts[0].displayName +
                                         " 不是同一个应用");
        // bases counts the Base parts. base keeps the index of the first one, since bases++ == 0
        // holds only on the first match.
        size_t bases = 0;
        size_t base = 0;
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].kind == TPartKind::Base && bases++ == 0)
                base = i;
        if (bases == 0)
            Refuse("分包安装包中没有基础 APK（base），无法安装");
        // When oneBaseRequired is false (a set with a table), extra bases stay as parts and only
        // the first is moved to the front.
        if (bases > 1 && oneBaseRequired)
            Refuse("分包安装包中有不止一个基础 APK（" + parts[base].displayName + " 和 " +
                   SecondBase(base).displayName + "），无法确定要安装哪一个");
        // Rotating [0, base + 1) moves the base to index 0 and shifts the parts before it one
        // place right. Example: A, B, Base, C becomes Base, A, B, C.
        std::rotate(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base),
                    parts.begin() + static_cast<std::ptrdiff_t>(base) + 1);
        FPackage.FBase = 0;
        const TSplitManifest& b = parts[0].manifest;
        // Validity is checked on the base's name only; every other part must then equal it
        // exactly.
        if (!base::IsValidPackageName(b.packageName))
            Refuse("安装包的包名 \"" + b.packageName + "\" 不是有效的安卓包名");
        for (const TSplitPart& p : parts) {
            if (p.manifest.packageName != b.packageName) {
                const std::string why = p.displayName + " 属于另一个应用（" +
                                        p.manifest.packageName + "），不是 " + b.packageName +
                                        " 的分包";
                // Loose files raise TUnrelatedApks; parts from one container raise
                // TSplitPackageError through Refuse.
                if (looseFiles)
                    throw TUnrelatedApks(why);
                Refuse(why);
            }
            // Compared as the combined 64-bit code, so the major parts must match too.
            if (p.manifest.versionCode != b.versionCode) {
                const std::string why =
                    p.displayName + " 的版本号（" + std::to_string(p.manifest.versionCode) +
                    "）与基础 APK 的版本号（" + std::to_string(b.versionCode) + "）不同";
                if (looseFiles)
                    throw TUnrelatedApks(why);
                Refuse(why);
            }
        }
        if (oneBaseRequired) {
            // The pointers point into parts, which does not change while the check runs.
            std::vector<const TSplitPart*> all;
            for (const TSplitPart& p : parts)
                all.push_back(&p);
            CheckNoSplitTwice(all);
        }
        AssignSessionNames();
    }

  private:
    // Used only for the message when Finish has counted more than one base, so the loop finds one.
    // The final return is a fallback.
    const TSplitPart& SecondBase(size_t first) const {
        for (size_t i = first + 1; i < FPackage.FParts.size(); ++i)
            if (FPackage.FParts[i].kind == TPartKind::Base)
                return FPackage.FParts[i];
        return FPackage.FParts[first];
    }

    // Names the phone sees in the install session: our own, from plain characters
    // only, never a path from the container.
    // The base is first (Finish and SetBaseMember put it there), so it is "base.apk"
    // even where other complete APKs (an .apks's standalone variants) are in the set.
    void AssignSessionNames() {
        std::set<std::string> used;
        size_t n = 0;
        for (TSplitPart& p : FPackage.FParts) {
            // A split name is kept only if it is at most 100 plain characters and does not start
            // with a dot or hyphen; otherwise it becomes "split<n>". It is never empty, because an
            // empty split becomes "base".
            std::string name = p.manifest.split.empty() ? "base" : p.manifest.split;
            const bool plain = name.size() <= 100 &&
                               std::all_of(name.begin(), name.end(), IsPlainNameChar) &&
                               name.front() != '.' && name.front() != '-';
            if (!plain)
                name = "split" + std::to_string(n);
            name += ".apk";
            // A taken name becomes "part<n>.apk", and n grows until the name is free. Example: the
            // second of two parts with split "config.xxhdpi" has n 1, collides and becomes
            // part1.apk; n then ends at 3.
            while (!used.insert(name).second)
                name = "part" + std::to_string(n++) + ".apk";
            p.sessionName = name;
            ++n;
        }
    }

    TSplitPackage FPackage;
};

namespace {

std::string ReadDescriptor(const apk::TZipReader& zip, const apk::TZipReader::TEntry& entry,
                           uint64_t limit) {
    // The declared size is checked before Extract, so an oversized descriptor is refused without
    // being read.
    if (entry.uncompressedSize > limit)
        Refuse(entry.name + " 过大（" + std::to_string(entry.uncompressedSize) + " 字节）");
    const std::vector<uint8_t> bytes = zip.Extract(entry);
    return std::string(bytes.begin(), bytes.end());
}

bool IsApkMember(const apk::TZipReader::TEntry& e) {
    // Accepts file names ending in .apk in any letter case, but not directories or anything under
    // __MACOSX/.
    return !e.isDirectory && base::EndsWithAsciiNoCase(e.name, ".apk") &&
           e.name.rfind("__MACOSX/", 0) != 0;
}

const apk::TZipReader::TEntry& FindListed(const apk::TZipReader& zip, const std::string& path,
                                          const std::string& listedIn) {
    // A descriptor's path is checked for shape before lookup and must then name an existing entry;
    // either failure refuses the whole package.
    if (!IsSafeArchivePath(path))
        Refuse(listedIn + " 中的路径 \"" + path + "\" 指向安装包以外的位置，已拒绝");
    const apk::TZipReader::TEntry* entry = zip.Find(path);
    if (entry == nullptr)
        Refuse(listedIn + " 中列出的文件 \"" + path + "\" 在安装包中不存在");
    return *entry;
}

// OBB data goes to /sdcard/Android/obb/<package>/ and nowhere else.
TObbFile ReadExpansion(const apk::TZipReader& zip, const TJsonValue& item,
                       const std::string& packageName) {
    const TJsonValue* file = item.Member("file");
    const TJsonValue* path = item.Member("install_path");
    const TJsonValue* location = item.Member("install_location");
    if (file == nullptr || file->kind != TJsonValue::TKind::String || path == nullptr ||
        path->kind != TJsonValue::TKind::String)
        Refuse("manifest.json 中的数据包（expansions）条目缺少 file 或 install_path");
    // install_location may be absent; if present, it must be the string EXTERNAL_STORAGE.
    if (location != nullptr &&
        (location->kind != TJsonValue::TKind::String || location->text != "EXTERNAL_STORAGE"))
        Refuse("manifest.json 中的数据包要安装到不支持的位置");
    const apk::TZipReader::TEntry& entry = FindListed(zip, file->text, "manifest.json");
    apk::CheckMemberSizes(entry);
    const std::string folder = "Android/obb/" + packageName + "/";
    const std::string& target = path->text;
    // The target must lie strictly under Android/obb/<package>/, pass IsSafeArchivePath so no ".."
    // step leaves the folder, and use only plain characters and slashes. Example for
    // com.example.app: "Android/obb/com.example.app/main.obb" passes; the bare folder and
    // "Android/obb/other/x.obb" are refused.
    const bool inside = target.size() > folder.size() &&
                        target.compare(0, folder.size(), folder) == 0 &&
                        IsSafeArchivePath(target) &&
                        std::all_of(target.begin(), target.end(),
                                    [](char c) { return IsPlainNameChar(c) || c == '/'; });
    if (!inside)
        Refuse("manifest.json 要把数据包放到 \"" + target +
               "\"，这不在本应用的数据包文件夹 /sdcard/" + folder + " 里，已拒绝");
    // The device path is "/sdcard/" followed by the checked target; the size is the member's
    // uncompressed size.
    return {entry.name, "/sdcard/" + target, entry.uncompressedSize};
}

void CheckContainerPackage(const TSplitPackage& package, const std::string& file,
                           const std::optional<std::string>& name,
                           const std::optional<uint64_t>& versionCode) {
    // Each descriptor value is compared only when present, so a missing field checks nothing.
    if (name && *name != package.PackageName())
        Refuse(file + " 中的包名（" + *name + "）与基础 APK 的包名（" + package.PackageName() +
               "）不一致");
    if (versionCode && *versionCode != package.VersionCode())
        Refuse(file + " 中的版本号（" + std::to_string(*versionCode) + "）与基础 APK 的版本号（" +
               std::to_string(package.VersionCode()) + "）不一致");
}

std::optional<std::string> StringMember(const TJsonValue& json, const char* name) {
    const TJsonValue* v = json.Member(name);
    // Absent and JSON null both mean not given; any other kind that is not a string refuses the
    // package.
    if (v == nullptr || v->kind == TJsonValue::TKind::Null)
        return std::nullopt;
    if (v->kind != TJsonValue::TKind::String)
        Refuse(std::string("描述文件中的 ") + name + " 不是文本");
    return v->text;
}

std::optional<uint64_t> NumberMember(const TJsonValue& json, const char* name) {
    const TJsonValue* v = json.Member(name);
    if (v == nullptr || v->kind == TJsonValue::TKind::Null)
        return std::nullopt;
    const std::optional<uint64_t> n = JsonUnsigned(v);
    // Anything JsonUnsigned does not accept as an unsigned number refuses the package.
    if (!n)
        Refuse(std::string("描述文件中的 ") + name + " 不是有效的数字");
    return n;
}

void OpenXapk(TSplitPackageBuilder& b, const apk::TZipReader& zip) {
    const apk::TZipReader::TEntry* descriptor = zip.Find("manifest.json");
    // Without manifest.json, every APK member of the zip is a part, and Finish alone judges the
    // set.
    if (descriptor == nullptr) {
        for (const auto& e : zip.Entries())
            if (IsApkMember(e))
                b.AddMember(e);
        b.Finish(true, false);
        return;
    }
    const TJsonValue json =
        ParseJson(ReadDescriptor(zip, *descriptor, MaxDescriptorSize), "manifest.json");
    if (json.kind != TJsonValue::TKind::Object)
        Refuse("manifest.json 的内容不是对象");
    const std::optional<std::string> packageName = StringMember(json, "package_name");
    if (!packageName || !base::IsValidPackageName(*packageName))
        Refuse("manifest.json 中没有有效的包名（package_name）");
    const TJsonValue* splits = json.Member("split_apks");
    // An absent or null split_apks means a single-APK descriptor. A present one must be a
    // non-empty array whose files all exist, and listing the same entry twice is refused.
    if (splits != nullptr && splits->kind != TJsonValue::TKind::Null) {
        if (splits->kind != TJsonValue::TKind::Array || splits->items.empty())
            Refuse("manifest.json 中的 split_apks 不是文件列表");
        std::set<const apk::TZipReader::TEntry*> seen;
        for (const TJsonValue& item : splits->items) {
            const TJsonValue* file = item.Member("file");
            if (file == nullptr || file->kind != TJsonValue::TKind::String)
                Refuse("manifest.json 中的 split_apks 条目缺少 file");
            const apk::TZipReader::TEntry& entry = FindListed(zip, file->text, "manifest.json");
            if (!seen.insert(&entry).second)
                Refuse("manifest.json 中的文件 \"" + file->text + "\" 列出了两次");
            b.AddMember(entry);
        }
    } else {
        // Version 1: one APK, named after the package, or the only one there.
        const apk::TZipReader::TEntry* apk = zip.Find(*packageName + ".apk");
        if (apk == nullptr) {
            // Only top-level APKs count. A second one makes the choice ambiguous, so the package
            // is refused.
            for (const auto& e : zip.Entries()) {
                if (!IsApkMember(e) || e.name.find('/') != std::string::npos)
                    continue;
                if (apk != nullptr)
                    Refuse("manifest.json 没有列出分包，而安装包中有多个 APK 文件");
                apk = &e;
            }
        }
        if (apk == nullptr)
            Refuse("安装包中没有找到 " + *packageName + ".apk");
        b.AddMember(*apk);
    }
    // Runs before the descriptor checks, because CheckContainerPackage compares against the base
    // that Finish puts at index 0.
    b.Finish(true, false);
    TSplitPackage& package = b.Package();
    CheckContainerPackage(package, "manifest.json", packageName,
                          NumberMember(json, "version_code"));
    // OBBs are read after the package check, so the folder built from the descriptor's package
    // name is also the base's.
    if (const TJsonValue* expansions = json.Member("expansions");
        expansions != nullptr && expansions->kind != TJsonValue::TKind::Null) {
        if (expansions->kind != TJsonValue::TKind::Array)
            Refuse("manifest.json 中的 expansions 不是列表");
        for (const TJsonValue& item : expansions->items)
            b.Obbs().push_back(ReadExpansion(zip, item, *packageName));
    }
}

// bundletool's layout: toc.pb lists every APK; without a readable one (or in
// another tool's plain zip of APKs) the APKs under splits/ (or all of them) and
// their manifests decide.
void OpenApks(TSplitPackageBuilder& b, const apk::TZipReader& zip) {
    // The table is kept only if it parses, names at least one file, and every named path is safe
    // and present. Otherwise it is dropped, and damaged records that a table existed but could not
    // be used.
    std::optional<TBuildApksResult> toc;
    bool damaged = false;
    if (const apk::TZipReader::TEntry* entry = zip.Find("toc.pb")) {
        try {
            // An oversized table is thrown as TProtoError, so the handler below drops it like any
            // other damaged table.
            if (entry->uncompressedSize > MaxTocSize)
                throw TProtoError();
            const std::vector<uint8_t> bytes = zip.Extract(*entry);
            toc = ParseBuildApksResult(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            // Every file the table names must be there, inside the archive.
            std::vector<std::string> paths;
            for (const auto& v : toc->variants)
                for (const auto& m : v.modules)
                    for (const auto& a : m.apks)
                        paths.push_back(a.path);
            for (const auto& m : toc->assetModules)
                for (const auto& a : m.apks)
                    paths.push_back(a.path);
            if (paths.empty())
                throw TProtoError();
            for (const std::string& path : paths)
                if (!IsSafeArchivePath(path) || zip.Find(path) == nullptr)
                    throw TProtoError();
        } catch (const TProtoError&) {
            toc.reset();
            damaged = true;
        } catch (const apk::TZipCompressionError&) {
            toc.reset();
            damaged = true;
        }
    }
    if (toc) {
        std::set<const apk::TZipReader::TEntry*> added;
        std::string baseMember;
        // Skips entries already added, since one APK may be listed in several variants. Find is
        // not null here because every path was checked above.
        const auto add = [&](const TApkDescription& a) {
            const apk::TZipReader::TEntry* entry = zip.Find(a.path);
            if (added.insert(entry).second)
                b.AddMember(*entry);
        };
        // The base module's master split from the highest-numbered variant wins, ties going to the
        // later one. Until a master is seen, the first standalone APK is taken. Example: a
        // standalone in variant 1 and masters in variants 2 and 3 end with variant 3's master.
        const TApksVariant* best = nullptr;
        for (const auto& v : toc->variants) {
            for (const auto& m : v.modules)
                for (const auto& a : m.apks) {
                    add(a);
                    const bool master =
                        a.kind == TApkDescription::TKind::Split && a.isMaster && m.name == "base";
                    if ((master && (best == nullptr || v.number >= best->number)) ||
                        (baseMember.empty() && a.kind == TApkDescription::TKind::Standalone)) {
                        baseMember = zip.Find(a.path)->name;
                        if (master)
                            best = &v;
                    }
                }
        }
        for (const auto& m : toc->assetModules)
            for (const auto& a : m.apks)
                add(a);
        // Passing false allows several bases (standalones and masters) and skips the
        // duplicate-split check. SetBaseMember then moves the chosen base first and renames the
        // parts.
        b.Finish(false, false);
        b.SetBaseMember(baseMember);
        // An empty package name in the table skips the comparison.
        if (!toc->packageName.empty())
            CheckContainerPackage(b.Package(), "toc.pb", toc->packageName, std::nullopt);
        b.SetToc(std::move(toc), false);
        return;
    }
    // With no usable table: if any APK lies under splits/, only those are parts; otherwise every
    // APK in the zip is.
    bool haveSplits = false;
    for (const auto& e : zip.Entries())
        haveSplits = haveSplits || (IsApkMember(e) && e.name.rfind("splits/", 0) == 0);
    for (const auto& e : zip.Entries())
        if (IsApkMember(e) && (!haveSplits || e.name.rfind("splits/", 0) == 0))
            b.AddMember(e);
    b.Finish(true, false);
    // The set has no table; damaged says whether one was present but dropped.
    b.SetToc(std::nullopt, damaged);
}

// APKMirror: info.json beside the APKs.
void OpenApkm(TSplitPackageBuilder& b, const apk::TZipReader& zip) {
    // Every APK is a part. info.json, if present, is checked afterwards against the base that
    // Finish chose.
    for (const auto& e : zip.Entries())
        if (IsApkMember(e))
            b.AddMember(e);
    b.Finish(true, false);
    if (const apk::TZipReader::TEntry* info = zip.Find("info.json")) {
        const TJsonValue json =
            ParseJson(ReadDescriptor(zip, *info, MaxDescriptorSize), "info.json");
        if (json.kind != TJsonValue::TKind::Object)
            Refuse("info.json 的内容不是对象");
        CheckContainerPackage(b.Package(), "info.json", StringMember(json, "pname"),
                              NumberMember(json, "versioncode"));
    }
}

} // namespace

TSplitPackage OpenSplitContainer(std::unique_ptr<apk::IRandomAccessFile> file,
                                 TContainerKind kind) {
    if (kind == TContainerKind::Apkm) {
        // Old APKMirror files were encrypted for their own installer only.
        uint8_t head[2] = {0, 0};
        // A file shorter than 2 bytes keeps the zero head and is refused the same way as a file
        // that lacks the zip signature.
        if (file->Size() >= 2)
            file->ReadAt(0, head, 2);
        if (head[0] != 'P' || head[1] != 'K')
            Refuse("这是旧版 APKMirror 加密格式的 .apkm 文件，只有 APKMirror 自己的安装器能打开，"
                   "本程序无法读取。请到 APKMirror 重新下载新版（未加密）的文件");
    }
    // Entries() is called inside Reading so a damaged directory is reported here as a damaged
    // package.
    auto zip = Reading("安装包", [&] {
        auto archive = std::make_shared<const apk::TZipReader>(std::move(file));
        archive->Entries();
        return archive;
    });
    // Checked before any member is opened.
    if (zip->Entries().size() > MaxContainerEntries)
        Refuse("安装包中的文件数量过多（" + std::to_string(zip->Entries().size()) +
               " 个），不像正常的分包安装包，已拒绝");
    TSplitPackageBuilder b(kind);
    b.SetArchive(zip);
    Reading("安装包", [&] {
        switch (kind) {
        case TContainerKind::Xapk:
            OpenXapk(b, *zip);
            break;
        case TContainerKind::Apks:
            OpenApks(b, *zip);
            break;
        case TContainerKind::Apkm:
        // A plain zip of APKs is opened the same way as an .apkm.
        case TContainerKind::Apk:
            OpenApkm(b, *zip);
            break;
        }
    });
    // The builder is local, so its package is moved out rather than copied.
    return std::move(b.Package());
}

TSplitPackage OpenApkFiles(std::vector<std::unique_ptr<apk::IRandomAccessFile>> files,
                           const std::vector<std::string>& names) {
    TSplitPackageBuilder b(TContainerKind::Apk);
    // A file without a name is named by its position: the third such file is "3".
    for (size_t i = 0; i < files.size(); ++i)
        b.AddFile(std::shared_ptr<const apk::IRandomAccessFile>(std::move(files[i])),
                  i < names.size() ? names[i] : std::to_string(i + 1));
    // One base is required, and parts of different apps or versions raise TUnrelatedApks.
    b.Finish(true, true);
    return std::move(b.Package());
}

std::unique_ptr<base::IStreamReader> TSplitPackage::OpenPart(const TSplitPart& part) const {
    // An empty member means a loose file; fileIndex selects it from FLooseFiles.
    if (part.member.empty())
        return std::make_unique<TNamedPartReader>(
            std::make_unique<TWholeFileReader>(FLooseFiles.at(part.fileIndex)), part.displayName);
    return Reading("安装包中的 " + part.member + " ",
                   [&]() -> std::unique_ptr<base::IStreamReader> {
                       const apk::TZipReader::TEntry* entry = FArchive->Find(part.member);
                       // A member no longer found is thrown as TBadZipFile inside Reading.
                       if (entry == nullptr)
                           throw apk::TBadZipFile();
                       return std::make_unique<TNamedPartReader>(
                           apk::OpenMemberReader(FArchive, *entry), part.member);
                   });
}

std::shared_ptr<const apk::TZipReader>
TSplitPackage::OpenPartArchive(const TSplitPart& part) const {
    // Returns a zip reader over the part, so the caller can look inside the APK without extracting
    // it first.
    if (part.member.empty())
        return Reading(part.displayName + " ", [&] {
            return std::make_shared<const apk::TZipReader>(
                apk::ShareFile(FLooseFiles.at(part.fileIndex)));
        });
    return Reading("安装包中的 " + part.member + " ", [&] {
        const apk::TZipReader::TEntry* entry = FArchive->Find(part.member);
        if (entry == nullptr)
            throw apk::TBadZipFile();
        return std::make_shared<const apk::TZipReader>(apk::OpenMemberFile(FArchive, *entry));
    });
}

std::unique_ptr<base::IStreamReader> TSplitPackage::OpenObb(const TObbFile& obb) const {
    // The OBB's member is streamed like a part, with damage worded under its member name.
    return Reading("安装包中的 " + obb.member + " ", [&]() -> std::unique_ptr<base::IStreamReader> {
        const apk::TZipReader::TEntry* entry = FArchive->Find(obb.member);
        if (entry == nullptr)
            throw apk::TBadZipFile();
        return std::make_unique<TNamedPartReader>(apk::OpenMemberReader(FArchive, *entry),
                                                  obb.member);
    });
}

std::string DescribeSplitPackage(const TSplitPackage& package) {
    const char* kind = "";
    switch (package.Kind()) {
    case TContainerKind::Xapk:
        kind = "XAPK";
        break;
    case TContainerKind::Apks:
        kind = "APKS";
        break;
    case TContainerKind::Apkm:
        kind = "APKM";
        break;
    case TContainerKind::Apk:
        kind = "多个APK";
        break;
    }
    // Example: an .apks with five parts gives "分包安装包（APKS），共 5 个部分".
    return std::string("分包安装包（") + kind + "），共 " + std::to_string(package.Parts().size()) +
           " 个部分";
}

std::vector<std::string> SplitOnlyPermissions(const TSplitPackage& package) {
    const std::vector<std::string>& base = package.Base().manifest.permissions;
    // Seeded with the base's permissions. Walking every part, the base included, then keeps only
    // names no earlier part listed, each once. Example: base [A, B] and splits [B, C] and [C, D]
    // give [C, D].
    std::unordered_set<std::string> listed(base.begin(), base.end());
    std::vector<std::string> extra;
    for (const TSplitPart& p : package.Parts())
        for (const std::string& name : p.manifest.permissions)
            if (listed.insert(name).second)
                extra.push_back(name);
    return extra;
}

} // namespace bundle
