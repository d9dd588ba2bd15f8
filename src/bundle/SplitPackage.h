#pragma once
#include "apk/MemberStream.h"
#include "apk/ZipReader.h"
#include "base/PackageKinds.h"
#include "bundle/ApksToc.h"
#include "bundle/DeviceConfig.h"
#include "bundle/SplitManifest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// A split package that cannot be installed as it is; what() says why in plain
// Chinese. Every such refusal happens before anything is sent to the phone.
class TSplitPackageError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};
// Several APK files that are not parts of one app (the window then loads the
// first one alone and says that one app is installed at a time).
class TUnrelatedApks : public TSplitPackageError {
  public:
    using TSplitPackageError::TSplitPackageError;
};

// A part or the container itself turned out damaged (a bad checksum, cut-off
// data, not a ZIP archive); what() says which, in Chinese, with the reader's own
// words in brackets.
class TDamagedPackage : public TSplitPackageError {
  public:
    using TSplitPackageError::TSplitPackageError;
};

// Apk: one or several loose .apk files; Xapk: manifest.json, the APKs, OBB data under
// Android/obb/; Apks: toc.pb, splits/, standalones/ (also other tools' plain zips of
// APKs); Apkm: info.json and the APKs.
using TContainerKind = base::TPackageKind;

// The container kind a file name's extension names (any case); Apk for any other.
TContainerKind ContainerKindOf(std::string_view fileName);

// Limits on what a container may hold, far above any real package.
inline constexpr size_t MaxContainerEntries = 4096;
inline constexpr uint64_t MaxDescriptorSize = 1024 * 1024; // manifest.json, info.json
inline constexpr uint64_t MaxTocSize = 16 * 1024 * 1024;   // toc.pb

enum class TPartKind { Base, Feature, Abi, Density, Language, Other };

struct TSplitPart {
    std::string member;      // the APK's name in the container; empty for a loose file
    size_t fileIndex = 0;    // a loose file: its place in the list given to OpenApkFiles
    std::string displayName; // the member or file name, for messages
    std::string sessionName; // a plain unique name for the install session ("base.apk")
    uint64_t size = 0;       // bytes sent for it
    TSplitManifest manifest;
    TPartKind kind = TPartKind::Other;
    std::string module;    // the feature it configures or is; empty for the base's own
    std::string qualifier; // ABI ("arm64-v8a"), density ("xxhdpi"), language ("zh")
    int densityDpi = 0;
};

// An OBB data file of an .xapk and where it goes on the phone.
struct TObbFile {
    std::string member;
    std::string devicePath; // "/sdcard/Android/obb/<package>/<name>", checked
    uint64_t size = 0;
};

class TSplitPackage {
  public:
    TContainerKind Kind() const { return FKind; }
    const std::string& PackageName() const { return Base().manifest.packageName; }
    uint64_t VersionCode() const { return Base().manifest.versionCode; }
    // Every APK of the container, base first (for .apks every APK the table lists).
    const std::vector<TSplitPart>& Parts() const { return FParts; }
    // The APK whose information the window shows (taken out for aapt).
    const TSplitPart& Base() const { return FParts[FBase]; }
    const std::vector<TObbFile>& Obbs() const { return FObbs; }
    // An .apks whose toc.pb was read; TocDamaged: it was there but did not decode
    // (or named files the archive lacks), and the choice follows the manifests.
    bool HasToc() const { return FToc.has_value(); }
    bool TocDamaged() const { return FTocDamaged; }

    // The parts to install on this phone, base first. Throws TIncompatibleDevice
    // (no part fits the phone) or TSplitPackageError (the chosen set is no set).
    std::vector<const TSplitPart*> ChooseParts(const TDeviceConfig& device) const;

    // Reads a part or an OBB file from start to end (see base::IStreamReader); damage found
    // on the way throws TDamagedPackage (or TZipBomb).
    std::unique_ptr<base::IStreamReader> OpenPart(const TSplitPart& part) const;
    std::unique_ptr<base::IStreamReader> OpenObb(const TObbFile& obb) const;
    // A part's own archive, read in place (a loose file) or through its member (a
    // container), for what must be read of it as the phone reads it: its signature.
    // Throws TDamagedPackage (or TZipBomb).
    std::shared_ptr<const apk::TZipReader> OpenPartArchive(const TSplitPart& part) const;

  private:
    friend class TSplitPackageBuilder;
    std::vector<const TSplitPart*> ChooseByManifests(const TDeviceConfig& device) const;

    TContainerKind FKind = TContainerKind::Apk;
    std::vector<TSplitPart> FParts;
    size_t FBase = 0;
    std::vector<TObbFile> FObbs;
    std::optional<TBuildApksResult> FToc;
    bool FTocDamaged = false;
    std::shared_ptr<const apk::TZipReader> FArchive;                        // containers
    std::vector<std::shared_ptr<const apk::IRandomAccessFile>> FLooseFiles; // loose APKs
};

// What the status line says of a package: "分包安装包（XAPK），共 14 个部分".
std::string DescribeSplitPackage(const TSplitPackage& package);

// Permissions the splits ask for beyond the base's, in part order, each once
// (the window lists them after the base's, which aapt reports).
std::vector<std::string> SplitOnlyPermissions(const TSplitPackage& package);

// Opens an .xapk, .apks or .apkm from its file (`kind` from ContainerKindOf).
// Throws TSplitPackageError, TManifestError, or the archive's base::TDataError.
TSplitPackage OpenSplitContainer(std::unique_ptr<apk::IRandomAccessFile> file, TContainerKind kind);

// Several loose APK files forming one app: the same package and version code,
// exactly one base. `names` are the files' names for messages. Throws
// TUnrelatedApks when they belong to different apps, TSplitPackageError otherwise.
TSplitPackage OpenApkFiles(std::vector<std::unique_ptr<apk::IRandomAccessFile>> files,
                           const std::vector<std::string>& names);

// The kind, module and qualifier a split's manifest gives it (from its split
// name, as bundletool and aapt name them: "config.arm64_v8a", "feature.config.xxhdpi").
void ClassifyPart(TSplitPart& part);

// Refuses a set of parts in which one split name stands twice: the phone refuses such a
// session, and which of the two it would keep is not ours to guess.
void CheckNoSplitTwice(const std::vector<const TSplitPart*>& parts);

// A path from manifest.json or toc.pb that stays inside the archive: relative,
// "/" only, no "." or ".." or empty element, no control character.
bool IsSafeArchivePath(std::string_view path);

} // namespace bundle
