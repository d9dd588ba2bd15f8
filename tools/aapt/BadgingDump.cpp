#include "aapt/BadgingDump.h"

#include "apk/BinaryXml.h"
#include "apk/FileSource.h"
#include "apk/ResourceTable.h"
#include "apk/ZipReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

namespace aapt {

using apk::IByteSource;
using apk::TFileRangeSource;
using apk::TFormatError;
using apk::TMemorySource;
using apk::TResConfig;
using apk::TResourceTable;
using apk::TResValue;
using apk::TXmlTree;

namespace {

// Attribute resource ids of the platform (android.R.attr).
enum : uint32_t {
    LabelAttr = 0x01010001,
    IconAttr = 0x01010002,
    NameAttr = 0x01010003,
    PermissionAttr = 0x01010006,
    DebuggableAttr = 0x0101000f,
    ExportedAttr = 0x01010010,
    GrantUriPermissionsAttr = 0x0101001b,
    ScreenOrientationAttr = 0x0101001e,
    ResourceAttr = 0x01010025,
    MinSdkVersionAttr = 0x0101020c,
    VersionCodeAttr = 0x0101021b,
    VersionNameAttr = 0x0101021c,
    ReqTouchScreenAttr = 0x01010227,
    ReqKeyboardTypeAttr = 0x01010228,
    ReqHardKeyboardAttr = 0x01010229,
    ReqNavigationAttr = 0x0101022a,
    ReqFiveWayNavAttr = 0x01010232,
    AnyDensityAttr = 0x0101026c,
    TargetSdkVersionAttr = 0x01010270,
    MaxSdkVersionAttr = 0x01010271,
    TestOnlyAttr = 0x01010272,
    GlEsVersionAttr = 0x01010281,
    SmallScreenAttr = 0x01010284,
    NormalScreenAttr = 0x01010285,
    LargeScreenAttr = 0x01010286,
    RequiredAttr = 0x0101028e,
    InstallLocationAttr = 0x010102b7,
    XlargeScreenAttr = 0x010102bf,
    ScreenSizeAttr = 0x010102ca,
    ScreenDensityAttr = 0x010102cb,
    RequiresSmallestWidthDpAttr = 0x01010364,
    CompatibleWidthLimitDpAttr = 0x01010365,
    LargestWidthLimitDpAttr = 0x01010366,
    CategoryAttr = 0x010103e8,
    BannerAttr = 0x010103f2,
    IsGameAttr = 0x010103f4,
    RequiredFeatureAttr = 0x01010557,
    RequiredNotFeatureAttr = 0x01010558,
    CompileSdkVersionAttr = 0x01010572,
    CompileSdkVersionCodenameAttr = 0x01010573,
};

constexpr const char* AndroidNamespace = "http://schemas.android.com/apk/res/android";
constexpr const char* ManifestName = "AndroidManifest.xml";
constexpr int SdkDonut = 4;
constexpr int SdkLollipop = 21;

// A failure that ends the dump the way aapt's "goto bail" does.
struct TBail {
    std::string message;
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string out;
    if (n < static_cast<int>(sizeof small)) {
        out.assign(small, n > 0 ? n : 0);
    } else {
        out.resize(n);
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

// Labels and names are printed with backslash, newline and double quote escaped.
std::string Normalize(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An open package: its archive and its resource table.
class TPackage {
  public:
    explicit TPackage(std::shared_ptr<const apk::IRandomAccessFile> file);

    // The member with exactly this name, or null.
    const apk::TZipReader::TEntry* Member(const std::string& name) const;
    std::vector<uint8_t> Extract(const apk::TZipReader::TEntry& entry) const {
        return FZip->Extract(entry);
    }
    // The resource table as a byte source: stored members are read in place.
    std::unique_ptr<IByteSource> TableSource(const apk::TZipReader::TEntry& entry) const;
    const std::vector<apk::TZipReader::TEntry>& Entries() const { return FZip->Entries(); }

  private:
    std::shared_ptr<const apk::IRandomAccessFile> FFile;
    std::unique_ptr<apk::TZipReader> FZip;
};

// The archive reader owns its file; this lets the table read the same file.
class TSharedFile final : public apk::IRandomAccessFile {
  public:
    explicit TSharedFile(std::shared_ptr<const apk::IRandomAccessFile> file)
        : FFile(std::move(file)) {}
    uint64_t Size() const override { return FFile->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        FFile->ReadAt(offset, buffer, count);
    }

  private:
    std::shared_ptr<const apk::IRandomAccessFile> FFile;
};

TPackage::TPackage(std::shared_ptr<const apk::IRandomAccessFile> file) : FFile(std::move(file)) {
    FZip = std::make_unique<apk::TZipReader>(std::make_unique<TSharedFile>(FFile));
    // Android refuses archives in which two members have the same name: which of
    // them a reader takes would decide what gets installed.
    std::unordered_set<std::string_view> names;
    for (const auto& entry : FZip->Entries())
        if (!names.insert(entry.name).second)
            throw TFormatError("duplicate member " + entry.name);
}

const apk::TZipReader::TEntry* TPackage::Member(const std::string& name) const {
    // aapt looks members up by their exact name, unlike the icon step.
    for (const auto& entry : FZip->Entries())
        if (!entry.isDirectory && entry.name == name)
            return &entry;
    return nullptr;
}

std::unique_ptr<IByteSource> TPackage::TableSource(const apk::TZipReader::TEntry& entry) const {
    const bool encrypted = (entry.flags & 1) != 0;
    if (entry.method == 0 && !encrypted && entry.compressedSize == entry.uncompressedSize) {
        // A stored table (the usual case, and the rule since Android 11) is read in
        // place: a table of tens of megabytes costs only the parts we look at.
        const auto range = FZip->StoredRange(entry);
        return std::make_unique<TFileRangeSource>(FFile, range.offset, range.size);
    }
    return std::make_unique<TMemorySource>(FZip->Extract(entry));
}

// One run of the badging dump over an opened package: aapt's walk over the
// manifest, line for line, with its attribute helpers and its one error text that
// every helper writes into and few places clear. The walk reproduces the
// `aapt dump badging` of Android 10 (platform tools 10.0.0, the aapt that Debian
// ships and the tests compare with), quirks included; later aapt releases print
// some lines differently.
class TBadgingWalk {
  public:
    // `package` may be null: the walk then finds no further members in the archive.
    TBadgingWalk(const TPackage* package, const TResourceTable& table, TXmlTree& tree,
                 TBadging& result)
        : FPackage(package), FTable(table), FTree(tree), FResult(result) {
        // The dummy device of the dump: en-US, medium density, portrait, a very high SDK.
        FConfig.language[0] = 'e';
        FConfig.language[1] = 'n';
        FConfig.country[0] = 'U';
        FConfig.country[1] = 'S';
        FConfig.orientation = TResConfig::OrientationPort;
        FConfig.density = TResConfig::DensityMedium;
        FConfig.sdkVersion = 10000;
        FConfig.screenWidthDp = 320;
        FConfig.screenHeightDp = 480;
        FConfig.smallestScreenWidthDp = 320;
        FConfig.screenLayout |= TResConfig::ScreenSizeNormal;
        FRequest = Request(FConfig, nullptr);
    }

    void Run();

  private:
    // The configuration resources are looked up with once a locale has been set.
    static TResConfig Request(const TResConfig& config, const std::string* locale) {
        TResConfig request = config;
        if (locale != nullptr)
            request.SetBcp47Locale(*locale);
        else if (config.language[0] != '\0')
            request.SetBcp47Locale(config.Bcp47Locale());
        return request;
    }

    void Print(const std::string& text) { FResult.out += text; }
    [[noreturn]] void Bail(const std::string& message) {
        FErrors.push_back(Format("%s:%d: error: %s", ManifestName,
                                 static_cast<int>(FTree.LineNumber()), message.c_str()));
        throw TBail{};
    }
    void Error(const std::string& message) {
        FErrors.push_back(Format("%s:%d: error: %s", ManifestName,
                                 static_cast<int>(FTree.LineNumber()), message.c_str()));
    }

    // The attribute helpers of aapt's dump.
    std::string StringAt(const TXmlTree& tree, int index, std::string* error) const;
    int32_t IntegerAt(const TXmlTree& tree, int index, int32_t def, std::string* error) const;
    std::string Attribute(const TXmlTree& tree, uint32_t res, std::string* error) const {
        const int index = tree.IndexOfAttribute(res);
        return index < 0 ? std::string() : StringAt(tree, index, error);
    }
    std::string Attribute(const char* ns, const char* name, std::string* error = nullptr) const {
        const int index = FTree.IndexOfAttribute(ns, name);
        return index < 0 ? std::string() : StringAt(FTree, index, error);
    }
    int32_t Integer(uint32_t res, int32_t def = -1, std::string* error = nullptr) const {
        const int index = FTree.IndexOfAttribute(res);
        return index < 0 ? def : IntegerAt(FTree, index, def, error);
    }
    int32_t Integer(uint32_t res, std::string* error) const { return Integer(res, -1, error); }
    int32_t Integer(const char* ns, const char* name, int32_t def, std::string* error) const {
        const int index = FTree.IndexOfAttribute(ns, name);
        return index < 0 ? def : IntegerAt(FTree, index, def, error);
    }
    std::string Resolved(uint32_t res, std::string* error) const {
        return Resolved(res, FRequest, error);
    }
    std::string Resolved(uint32_t res, const TResConfig& request, std::string* error) const;
    int32_t ResolvedInteger(uint32_t res, int32_t def, std::string* error) const;
    int32_t ResolvedInteger(uint32_t res, std::string* error) const {
        return ResolvedInteger(res, -1, error);
    }

    void PrintUsesPermission(const std::string& name, bool optional = false, int maxSdk = -1,
                             const std::string& requiredFeature = {},
                             const std::string& requiredNotFeature = {});
    void PrintUsesPermissionSdk23(const std::string& name, int maxSdk);
    void PrintUsesImpliedPermission(const std::string& name, const std::string& reason,
                                    int maxSdk = -1);
    void PrintCompatibleScreens(std::string* error);
    std::vector<std::string> NfcAidCategories(const std::string& xmlPath, bool offHost,
                                              std::string* error) const;
    void PrintNativeCode(bool multiArch);

    struct TImpliedFeature {
        std::string name;
        bool impliedBySdk23 = false;
        std::set<std::string> reasons;
    };
    struct TFeature {
        bool required = false;
        int32_t version = -1;
    };
    struct TFeatureGroup {
        std::string label;
        std::map<std::string, TFeature> features;
        int openGLESVersion = -1;
    };
    using TImpliedFeatures = std::map<std::string, TImpliedFeature>;

    static void AddImpliedFeature(TImpliedFeatures& implied, const std::string& name,
                                  const std::string& reason, bool sdk23);
    static void AddParentFeatures(TFeatureGroup& group, const std::string& name);
    static void AddImpliedFeaturesForPermission(int targetSdk, const std::string& name,
                                                TImpliedFeatures& implied, bool sdk23);
    static bool HasFeature(const char* name, const TFeatureGroup& group,
                           const TImpliedFeatures& implied) {
        return group.features.count(name) != 0 || implied.count(name) != 0;
    }
    void PrintFeatureGroup(const TFeatureGroup& group, const TImpliedFeatures* implied);

  public:
    std::vector<std::string> FErrors;

  private:
    const TPackage* FPackage;
    const TResourceTable& FTable;
    TXmlTree& FTree;
    TBadging& FResult;
    TResConfig FConfig;
    TResConfig FRequest;
};

std::string TBadgingWalk::StringAt(const TXmlTree& tree, int index, std::string* error) const {
    TResValue value;
    if (!tree.AttributeValue(index, value)) {
        if (error)
            *error = "could not find attribute at index";
        return {};
    }
    if (value.dataType != TResValue::TypeString) {
        if (error)
            *error = "attribute is not a string value";
        return {};
    }
    const std::string* s = tree.AttributeString(index);
    return s ? *s : std::string();
}

int32_t TBadgingWalk::IntegerAt(const TXmlTree& tree, int index, int32_t def,
                                std::string* error) const {
    TResValue value;
    if (!tree.AttributeValue(index, value)) {
        if (error)
            *error = "could not find attribute at index";
        return def;
    }
    if (!value.IsInt()) {
        if (error)
            *error = "attribute is not an integer value";
        return def;
    }
    return static_cast<int32_t>(value.data);
}

std::string TBadgingWalk::Resolved(uint32_t res, const TResConfig& request,
                                   std::string* error) const {
    const int index = FTree.IndexOfAttribute(res);
    if (index < 0)
        return {};
    TResValue value;
    FTree.AttributeValue(index, value); // a value that failed to map is used as read
    if (value.dataType == TResValue::TypeString) {
        const std::string* s = FTree.AttributeString(index);
        return s ? *s : std::string();
    }
    FTable.ResolveReference(value, request);
    if (value.dataType != TResValue::TypeString) {
        if (error)
            *error = "attribute is not a string value";
        return {};
    }
    const std::string* s = FTable.ValueString(value);
    return s ? *s : std::string();
}

int32_t TBadgingWalk::ResolvedInteger(uint32_t res, int32_t def, std::string* error) const {
    const int index = FTree.IndexOfAttribute(res);
    if (index < 0)
        return def;
    TResValue value;
    FTree.AttributeValue(index, value);
    if (value.dataType == TResValue::TypeReference)
        FTable.ResolveReference(value, FRequest);
    if (!value.IsInt()) {
        if (error)
            *error = "attribute is not an integer value";
        return def;
    }
    return static_cast<int32_t>(value.data);
}

void TBadgingWalk::PrintUsesPermission(const std::string& name, bool optional, int maxSdk,
                                       const std::string& requiredFeature,
                                       const std::string& requiredNotFeature) {
    Print("uses-permission: name='" + Normalize(name) + "'");
    if (maxSdk != -1)
        Print(Format(" maxSdkVersion='%d'", maxSdk));
    if (!requiredFeature.empty())
        Print(" requiredFeature='" + requiredFeature + "'");
    if (!requiredNotFeature.empty())
        Print(" requiredNotFeature='" + requiredNotFeature + "'");
    Print("\n");
    if (optional) {
        Print("optional-permission: name='" + Normalize(name) + "'");
        if (maxSdk != -1)
            Print(Format(" maxSdkVersion='%d'", maxSdk));
        Print("\n");
    }
}

void TBadgingWalk::PrintUsesPermissionSdk23(const std::string& name, int maxSdk) {
    Print("uses-permission-sdk-23: name='" + Normalize(name) + "'");
    if (maxSdk != -1)
        Print(Format(" maxSdkVersion='%d'", maxSdk));
    Print("\n");
}

void TBadgingWalk::PrintUsesImpliedPermission(const std::string& name, const std::string& reason,
                                              int maxSdk) {
    Print("uses-implied-permission: name='" + Normalize(name) + "'");
    if (maxSdk != -1)
        Print(Format(" maxSdkVersion='%d'", maxSdk));
    Print(" reason='" + Normalize(reason) + "'\n");
}

void TBadgingWalk::PrintCompatibleScreens(std::string* error) {
    int depth = 0;
    bool first = true;
    Print("compatible-screens:");
    TXmlTree::TEvent code;
    while ((code = FTree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            if (--depth < 0)
                break;
            continue;
        }
        if (code != TXmlTree::StartTag)
            continue;
        ++depth;
        const std::string* tag = FTree.ElementName();
        if (tag == nullptr) {
            *error = "failed to get XML element name (bad string pool)";
            return;
        }
        if (*tag == "screen") {
            const int32_t size = Integer(ScreenSizeAttr);
            const int32_t density = Integer(ScreenDensityAttr);
            if (size > 0 && density > 0) {
                if (!first)
                    Print(",");
                first = false;
                Print(Format("'%d/%d'", size, density));
            }
        }
    }
    Print("\n");
}

std::vector<std::string> TBadgingWalk::NfcAidCategories(const std::string& xmlPath, bool offHost,
                                                        std::string* error) const {
    const apk::TZipReader::TEntry* entry = FPackage ? FPackage->Member(xmlPath) : nullptr;
    std::vector<uint8_t> bytes;
    bool found = entry != nullptr;
    if (found) {
        try {
            bytes = FPackage->Extract(*entry);
        } catch (const std::exception&) {
            found = false;
        }
    }
    if (!found) {
        *error = "xml resource does not exist";
        return {};
    }
    const std::string serviceTag = offHost ? "offhost-apdu-service" : "host-apdu-service";
    TXmlTree tree;
    tree.Load(std::move(bytes)); // a file that does not load simply has no categories
    std::vector<std::string> categories;
    bool withinService = false;
    int depth = 0;
    TXmlTree::TEvent code;
    while ((code = tree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            --depth;
            const std::string* tag = tree.ElementName();
            if (tag == nullptr) {
                *error = "failed to get XML element name (bad string pool)";
                return {};
            }
            if (depth == 0 && *tag == serviceTag)
                withinService = false;
        } else if (code == TXmlTree::StartTag) {
            ++depth;
            const std::string* tag = tree.ElementName();
            if (tag == nullptr) {
                *error = "failed to get XML element name (bad string pool)";
                return {};
            }
            if (depth == 1) {
                if (*tag == serviceTag)
                    withinService = true;
            } else if (depth == 2 && withinService && *tag == "aid-group") {
                std::string categoryError;
                std::string category = Attribute(tree, CategoryAttr, &categoryError);
                if (!categoryError.empty()) {
                    *error = categoryError;
                    return {};
                }
                categories.push_back(std::move(category));
            }
        }
    }
    return categories;
}

void TBadgingWalk::AddImpliedFeature(TImpliedFeatures& implied, const std::string& name,
                                     const std::string& reason, bool sdk23) {
    auto it = implied.find(name);
    if (it == implied.end()) {
        it = implied.emplace(name, TImpliedFeature{}).first;
        it->second.name = name;
        it->second.impliedBySdk23 = sdk23;
    }
    // A feature implied without the SDK 23 condition wins.
    if (it->second.impliedBySdk23 && !sdk23)
        it->second.impliedBySdk23 = false;
    it->second.reasons.insert(reason);
}

void TBadgingWalk::AddParentFeatures(TFeatureGroup& group, const std::string& name) {
    const auto require = [&](const char* parent) { group.features[parent] = TFeature{true, -1}; };
    if (name == "android.hardware.camera.autofocus" || name == "android.hardware.camera.flash") {
        require("android.hardware.camera");
    } else if (name == "android.hardware.location.gps" ||
               name == "android.hardware.location.network") {
        require("android.hardware.location");
    } else if (name == "android.hardware.faketouch.multitouch") {
        require("android.hardware.faketouch");
    } else if (name == "android.hardware.faketouch.multitouch.distinct" ||
               name == "android.hardware.faketouch.multitouch.jazzhands") {
        require("android.hardware.faketouch.multitouch");
        require("android.hardware.faketouch");
    } else if (name == "android.hardware.touchscreen.multitouch") {
        require("android.hardware.touchscreen");
    } else if (name == "android.hardware.touchscreen.multitouch.distinct" ||
               name == "android.hardware.touchscreen.multitouch.jazzhands") {
        require("android.hardware.touchscreen.multitouch");
        require("android.hardware.touchscreen");
    } else if (name == "android.hardware.opengles.aep") {
        const int openGLESVersion31 = 0x00030001;
        if (openGLESVersion31 > group.openGLESVersion)
            group.openGLESVersion = openGLESVersion31;
    }
}

void TBadgingWalk::AddImpliedFeaturesForPermission(int targetSdk, const std::string& name,
                                                   TImpliedFeatures& implied, bool sdk23) {
    const std::string requested = "requested " + name + " permission";
    if (name == "android.permission.CAMERA") {
        AddImpliedFeature(implied, "android.hardware.camera", requested, sdk23);
    } else if (name == "android.permission.ACCESS_FINE_LOCATION") {
        if (targetSdk < SdkLollipop) {
            AddImpliedFeature(implied, "android.hardware.location.gps", requested, sdk23);
            AddImpliedFeature(implied, "android.hardware.location.gps",
                              Format("targetSdkVersion < %d", SdkLollipop), sdk23);
        }
        AddImpliedFeature(implied, "android.hardware.location", requested, sdk23);
    } else if (name == "android.permission.ACCESS_COARSE_LOCATION") {
        if (targetSdk < SdkLollipop) {
            AddImpliedFeature(implied, "android.hardware.location.network", requested, sdk23);
            AddImpliedFeature(implied, "android.hardware.location.network",
                              Format("targetSdkVersion < %d", SdkLollipop), sdk23);
        }
        AddImpliedFeature(implied, "android.hardware.location", requested, sdk23);
    } else if (name == "android.permission.ACCESS_MOCK_LOCATION" ||
               name == "android.permission.ACCESS_LOCATION_EXTRA_COMMANDS" ||
               name == "android.permission.INSTALL_LOCATION_PROVIDER") {
        AddImpliedFeature(implied, "android.hardware.location", requested, sdk23);
    } else if (name == "android.permission.BLUETOOTH" ||
               name == "android.permission.BLUETOOTH_ADMIN") {
        if (targetSdk > SdkDonut) {
            AddImpliedFeature(implied, "android.hardware.bluetooth", requested, sdk23);
            AddImpliedFeature(implied, "android.hardware.bluetooth",
                              Format("targetSdkVersion > %d", SdkDonut), sdk23);
        }
    } else if (name == "android.permission.RECORD_AUDIO") {
        AddImpliedFeature(implied, "android.hardware.microphone", requested, sdk23);
    } else if (name == "android.permission.ACCESS_WIFI_STATE" ||
               name == "android.permission.CHANGE_WIFI_STATE" ||
               name == "android.permission.CHANGE_WIFI_MULTICAST_STATE") {
        AddImpliedFeature(implied, "android.hardware.wifi", requested, sdk23);
    } else if (name == "android.permission.CALL_PHONE" ||
               name == "android.permission.CALL_PRIVILEGED" ||
               name == "android.permission.MODIFY_PHONE_STATE" ||
               name == "android.permission.PROCESS_OUTGOING_CALLS" ||
               name == "android.permission.READ_SMS" || name == "android.permission.RECEIVE_SMS" ||
               name == "android.permission.RECEIVE_MMS" ||
               name == "android.permission.RECEIVE_WAP_PUSH" ||
               name == "android.permission.SEND_SMS" ||
               name == "android.permission.WRITE_APN_SETTINGS" ||
               name == "android.permission.WRITE_SMS") {
        AddImpliedFeature(implied, "android.hardware.telephony", "requested a telephony permission",
                          sdk23);
    }
}

void TBadgingWalk::PrintFeatureGroup(const TFeatureGroup& group, const TImpliedFeatures* implied) {
    Print("feature-group: label='" + group.label + "'\n");
    if (group.openGLESVersion > 0)
        Print(Format("  uses-gl-es: '0x%x'\n", group.openGLESVersion));
    for (const auto& [name, feature] : group.features) {
        Print(Format("  uses-feature%s: name='%s'", feature.required ? "" : "-not-required",
                     Normalize(name).c_str()));
        if (feature.version > 0)
            Print(Format(" version='%d'", feature.version));
        Print("\n");
    }
    if (implied == nullptr)
        return;
    for (const auto& [key, feature] : *implied) {
        if (group.features.count(feature.name) != 0)
            continue; // stated explicitly
        const std::string name = Normalize(feature.name);
        const char* suffix = feature.impliedBySdk23 ? "-sdk-23" : "";
        Print(Format("  uses-feature%s: name='%s'\n", suffix, name.c_str()));
        Print(Format("  uses-implied-feature%s: name='%s' reason='", suffix, name.c_str()));
        size_t j = 0;
        const size_t count = feature.reasons.size();
        for (const std::string& reason : feature.reasons) {
            Print(reason);
            if (j + 2 < count)
                Print(", ");
            else if (j + 1 < count)
                Print(", and ");
            ++j;
        }
        Print("'\n");
    }
}

void TBadgingWalk::PrintNativeCode(bool multiArch) {
    // The names directly below lib/ (files and folders alike), sorted and unique.
    std::set<std::string> architectures;
    if (FPackage == nullptr)
        return;
    for (const auto& entry : FPackage->Entries()) {
        if (entry.name.compare(0, 4, "lib/") != 0)
            continue;
        const std::string rest = entry.name.substr(4);
        architectures.insert(Normalize(rest.substr(0, rest.find('/'))));
    }
    if (architectures.empty())
        return;
    bool alt = false;
    if (multiArch) {
        // A multiArch package reports its 64-bit code on its own line.
        auto it = architectures.find("x86_64");
        if (it == architectures.end())
            it = architectures.find("arm64-v8a");
        if (it != architectures.end()) {
            Print("native-code: '" + *it + "'\n");
            architectures.erase(it);
            alt = true;
        }
    }
    if (!architectures.empty()) {
        Print(alt ? "alt-native-code:" : "native-code:");
        for (const auto& arch : architectures)
            Print(" '" + arch + "'");
        Print("\n");
    }
}

void TBadgingWalk::Run() {
    const std::vector<std::string> locales = FTable.Locales();
    const std::set<int> densities = FTable.Densities();

    int depth = 0;
    std::string error;
    bool withinActivity = false, isMainActivity = false, isLauncherActivity = false;
    bool isLeanbackLauncherActivity = false, isSearchable = false, withinApplication = false;
    bool withinSupportsInput = false, withinFeatureGroup = false, withinReceiver = false;
    bool withinService = false, withinProvider = false, withinIntentFilter = false;
    bool hasMainActivity = false, hasOtherActivities = false, hasOtherReceivers = false;
    bool hasOtherServices = false, hasIntentFilter = false;

    bool hasWallpaperService = false, hasImeService = false, hasAccessibilityService = false;
    bool hasPrintService = false, hasWidgetReceivers = false, hasDeviceAdminReceiver = false;
    bool hasPaymentService = false, hasDocumentsProvider = false, hasCameraActivity = false;
    bool hasCameraSecureActivity = false, hasLauncher = false;
    bool hasNotificationListenerService = false, hasDreamService = false;

    bool actMainActivity = false, actWidgetReceivers = false, actDeviceAdminEnabled = false;
    bool actImeService = false, actWallpaperService = false, actAccessibilityService = false;
    bool actPrintService = false, actHostApduService = false, actOffHostApduService = false;
    bool actDocumentsProvider = false, actNotificationListenerService = false;
    bool actDreamService = false, actCamera = false, actCameraSecure = false;
    bool catLauncher = false, hasMetaHostPaymentCategory = false;
    bool hasMetaOffHostPaymentCategory = false;

    bool hasBindDeviceAdminPermission = false;
    bool hasBindAccessibilityServicePermission = false, hasBindPrintServicePermission = false;
    bool hasBindNfcServicePermission = false, hasRequiredSafAttributes = false;
    bool hasBindNotificationListenerServicePermission = false;
    bool hasBindDreamServicePermission = false;

    // Permissions that older targets were granted implicitly.
    bool hasWriteExternalStoragePermission = false;
    int32_t writeExternalStoragePermissionMaxSdkVersion = -1;
    bool hasReadPhoneStatePermission = false;
    bool hasReadExternalStoragePermission = false;
    bool hasReadContactsPermission = false, hasWriteContactsPermission = false;
    bool hasReadCallLogPermission = false, hasWriteCallLogPermission = false;
    bool hasMultiArch = false;

    int targetSdk = 0;
    int smallScreen = 1, normalScreen = 1, largeScreen = 1, xlargeScreen = 1, anyDensity = 1;
    int requiresSmallestWidthDp = 0, compatibleWidthLimitDp = 0, largestWidthLimitDp = 0;
    std::string pkg, activityName, activityLabel, activityIcon, activityBanner;
    std::string receiverName, serviceName;
    std::vector<std::string> supportedInput;

    TFeatureGroup commonFeatures;
    std::vector<TFeatureGroup> featureGroups;
    TImpliedFeatures impliedFeatures;

    TXmlTree::TEvent code;
    while ((code = FTree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            --depth;
            if (depth < 2) {
                if (withinSupportsInput && !supportedInput.empty()) {
                    Print("supports-input: '");
                    for (size_t i = 0; i < supportedInput.size(); ++i) {
                        Print(Normalize(supportedInput[i]));
                        Print(i + 1 != supportedInput.size() ? "' '" : "'\n");
                    }
                    supportedInput.clear();
                }
                withinApplication = false;
                withinSupportsInput = false;
                withinFeatureGroup = false;
            } else if (depth < 3) {
                if (withinActivity && isMainActivity) {
                    std::string aName;
                    const size_t dot = activityName.find('.');
                    if (dot == 0)
                        aName = pkg + activityName;
                    else if (dot == std::string::npos)
                        aName = pkg + "." + activityName;
                    else
                        aName = activityName;
                    if (isLauncherActivity) {
                        Print("launchable-activity:");
                        if (!aName.empty())
                            Print(" name='" + Normalize(aName) + "' ");
                        Print(" label='" + Normalize(activityLabel) + "' icon='" +
                              Normalize(activityIcon) + "'\n");
                    }
                    if (isLeanbackLauncherActivity) {
                        Print("leanback-launchable-activity:");
                        if (!aName.empty())
                            Print(" name='" + Normalize(aName) + "' ");
                        Print(" label='" + Normalize(activityLabel) + "' icon='" +
                              Normalize(activityIcon) + "' banner='" + Normalize(activityBanner) +
                              "'\n");
                    }
                }
                if (!hasIntentFilter) {
                    hasOtherActivities |= withinActivity;
                    hasOtherReceivers |= withinReceiver;
                    hasOtherServices |= withinService;
                } else if (withinService) {
                    hasPaymentService |= actHostApduService && hasMetaHostPaymentCategory &&
                                         hasBindNfcServicePermission;
                    hasPaymentService |= actOffHostApduService && hasMetaOffHostPaymentCategory &&
                                         hasBindNfcServicePermission;
                }
                withinActivity = withinService = withinReceiver = withinProvider = false;
                hasIntentFilter = false;
                isMainActivity = isLauncherActivity = isLeanbackLauncherActivity = false;
            } else if (depth < 4) {
                if (withinIntentFilter) {
                    if (withinActivity) {
                        hasMainActivity |= actMainActivity;
                        hasLauncher |= catLauncher;
                        hasCameraActivity |= actCamera;
                        hasCameraSecureActivity |= actCameraSecure;
                        hasOtherActivities |= !actMainActivity && !actCamera && !actCameraSecure;
                    } else if (withinReceiver) {
                        hasWidgetReceivers |= actWidgetReceivers;
                        hasDeviceAdminReceiver |=
                            actDeviceAdminEnabled && hasBindDeviceAdminPermission;
                        hasOtherReceivers |= !actWidgetReceivers && !actDeviceAdminEnabled;
                    } else if (withinService) {
                        hasImeService |= actImeService;
                        hasWallpaperService |= actWallpaperService;
                        hasAccessibilityService |=
                            actAccessibilityService && hasBindAccessibilityServicePermission;
                        hasPrintService |= actPrintService && hasBindPrintServicePermission;
                        hasNotificationListenerService |=
                            actNotificationListenerService &&
                            hasBindNotificationListenerServicePermission;
                        hasDreamService |= actDreamService && hasBindDreamServicePermission;
                        hasOtherServices |= !actImeService && !actWallpaperService &&
                                            !actAccessibilityService && !actPrintService &&
                                            !actHostApduService && !actOffHostApduService &&
                                            !actNotificationListenerService;
                    } else if (withinProvider) {
                        hasDocumentsProvider |= actDocumentsProvider && hasRequiredSafAttributes;
                    }
                }
                withinIntentFilter = false;
            }
            continue;
        }
        if (code != TXmlTree::StartTag)
            continue;
        ++depth;

        const std::string* tagName = FTree.ElementName();
        if (tagName == nullptr)
            Bail("ERROR: failed to get XML element name (bad string pool)");
        const std::string tag = *tagName;

        if (depth == 1) {
            if (tag != "manifest")
                Bail("ERROR: manifest does not start with <manifest> tag");
            pkg = Attribute(nullptr, "package");
            Print("package: name='" + Normalize(pkg) + "' ");
            const int32_t versionCode = Integer(VersionCodeAttr, &error);
            if (!error.empty())
                Bail("ERROR getting 'android:versionCode' attribute: " + error);
            if (versionCode > 0)
                Print(Format("versionCode='%d' ", versionCode));
            else
                Print("versionCode='' ");
            const std::string versionName = Resolved(VersionNameAttr, &error);
            if (!error.empty())
                Bail("ERROR getting 'android:versionName' attribute: " + error);
            Print("versionName='" + Normalize(versionName) + "'");
            const std::string splitName = Attribute(nullptr, "split");
            if (!splitName.empty())
                Print(" split='" + Normalize(splitName) + "'");
            const std::string platformVersionName = Attribute(nullptr, "platformBuildVersionName");
            if (!platformVersionName.empty())
                Print(" platformBuildVersionName='" + platformVersionName + "'");
            const std::string platformVersionCode = Attribute(nullptr, "platformBuildVersionCode");
            if (!platformVersionCode.empty())
                Print(" platformBuildVersionCode='" + platformVersionCode + "'");
            const int32_t compileSdkVersion = Integer(CompileSdkVersionAttr, &error);
            if (!error.empty())
                Bail("ERROR getting 'android:compileSdkVersion' attribute: " + error);
            if (compileSdkVersion > 0)
                Print(Format(" compileSdkVersion='%d'", compileSdkVersion));
            const std::string codename = Resolved(CompileSdkVersionCodenameAttr, &error);
            if (!codename.empty())
                Print(" compileSdkVersionCodename='" + Normalize(codename) + "'");
            Print("\n");

            const int32_t installLocation = ResolvedInteger(InstallLocationAttr, &error);
            if (!error.empty())
                Bail("ERROR getting 'android:installLocation' attribute: " + error);
            if (installLocation >= 0) {
                static const char* const names[] = {"auto", "internalOnly", "preferExternal"};
                if (installLocation > 2) {
                    // aapt writes this one at once, before the errors it collected.
                    FErrors.insert(FErrors.begin(),
                                   Format("Invalid installLocation %d", installLocation));
                    throw TBail{};
                }
                Print(std::string("install-location:'") + names[installLocation] + "'\n");
            }
        } else if (depth == 2) {
            withinApplication = false;
            if (tag == "application") {
                withinApplication = true;

                std::string label;
                for (const std::string& locale : locales) {
                    const TResConfig request = Request(FConfig, &locale);
                    const std::string llabel = Resolved(LabelAttr, request, &error);
                    if (llabel.empty())
                        continue;
                    if (locale.empty()) {
                        label = llabel;
                        Print("application-label:'" + Normalize(llabel) + "'\n");
                    } else {
                        if (label.empty())
                            label = llabel;
                        Print("application-label-" + locale + ":'" + Normalize(llabel) + "'\n");
                    }
                }

                for (const int density : densities) {
                    TResConfig densityConfig = FConfig;
                    densityConfig.density = static_cast<uint16_t>(density);
                    const std::string icon =
                        Resolved(IconAttr, Request(densityConfig, nullptr), &error);
                    if (!icon.empty())
                        Print(
                            Format("application-icon-%d:'%s'\n", density, Normalize(icon).c_str()));
                }

                const std::string icon = Resolved(IconAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:icon' attribute: " + error);
                const int32_t testOnly = Integer(TestOnlyAttr, 0, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:testOnly' attribute: " + error);
                const std::string banner = Resolved(BannerAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:banner' attribute: " + error);
                Print("application: label='" + Normalize(label) + "' ");
                Print("icon='" + Normalize(icon) + "'");
                if (!banner.empty())
                    Print(" banner='" + Normalize(banner) + "'");
                Print("\n");
                if (testOnly != 0)
                    Print(Format("testOnly='%d'\n", testOnly));

                const int32_t isGame = ResolvedInteger(IsGameAttr, 0, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:isGame' attribute: " + error);
                if (isGame != 0)
                    Print("application-isGame\n");
                const int32_t debuggable = ResolvedInteger(DebuggableAttr, 0, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:debuggable' attribute: " + error);
                if (debuggable != 0)
                    Print("application-debuggable\n");

                // multiArch is found by name: it has no public attribute id.
                const int multiArch = FTree.IndexOfAttribute(AndroidNamespace, "multiArch");
                if (multiArch >= 0) {
                    TResValue value;
                    if (FTree.AttributeValue(multiArch, value) && value.IsInt())
                        hasMultiArch = value.data != 0;
                }
            } else if (tag == "uses-sdk") {
                int32_t sdk = Integer(MinSdkVersionAttr, &error);
                if (!error.empty()) {
                    error.clear();
                    const std::string name = Resolved(MinSdkVersionAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:minSdkVersion' attribute: " + error);
                    if (name == "Donut")
                        targetSdk = 4;
                    Print("sdkVersion:'" + Normalize(name) + "'\n");
                } else if (sdk != -1) {
                    targetSdk = sdk;
                    Print(Format("sdkVersion:'%d'\n", sdk));
                }
                sdk = Integer(MaxSdkVersionAttr);
                if (sdk != -1)
                    Print(Format("maxSdkVersion:'%d'\n", sdk));
                sdk = Integer(TargetSdkVersionAttr, &error);
                if (!error.empty()) {
                    error.clear();
                    const std::string name = Resolved(TargetSdkVersionAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:targetSdkVersion' attribute: " + error);
                    if (name == "Donut" && targetSdk < 4)
                        targetSdk = 4;
                    Print("targetSdkVersion:'" + Normalize(name) + "'\n");
                } else if (sdk != -1) {
                    if (targetSdk < sdk)
                        targetSdk = sdk;
                    Print(Format("targetSdkVersion:'%d'\n", sdk));
                }
            } else if (tag == "uses-configuration") {
                const int32_t reqTouchScreen = Integer(ReqTouchScreenAttr, 0);
                const int32_t reqKeyboardType = Integer(ReqKeyboardTypeAttr, 0);
                const int32_t reqHardKeyboard = Integer(ReqHardKeyboardAttr, 0);
                const int32_t reqNavigation = Integer(ReqNavigationAttr, 0);
                const int32_t reqFiveWayNav = Integer(ReqFiveWayNavAttr, 0);
                Print("uses-configuration:");
                if (reqTouchScreen != 0)
                    Print(Format(" reqTouchScreen='%d'", reqTouchScreen));
                if (reqKeyboardType != 0)
                    Print(Format(" reqKeyboardType='%d'", reqKeyboardType));
                if (reqHardKeyboard != 0)
                    Print(Format(" reqHardKeyboard='%d'", reqHardKeyboard));
                if (reqNavigation != 0)
                    Print(Format(" reqNavigation='%d'", reqNavigation));
                if (reqFiveWayNav != 0)
                    Print(Format(" reqFiveWayNav='%d'", reqFiveWayNav));
                Print("\n");
            } else if (tag == "supports-input") {
                withinSupportsInput = true;
            } else if (tag == "supports-screens") {
                smallScreen = Integer(SmallScreenAttr, 1);
                normalScreen = Integer(NormalScreenAttr, 1);
                largeScreen = Integer(LargeScreenAttr, 1);
                xlargeScreen = Integer(XlargeScreenAttr, 1);
                anyDensity = Integer(AnyDensityAttr, 1);
                requiresSmallestWidthDp = Integer(RequiresSmallestWidthDpAttr, 0);
                compatibleWidthLimitDp = Integer(CompatibleWidthLimitDpAttr, 0);
                largestWidthLimitDp = Integer(LargestWidthLimitDpAttr, 0);
            } else if (tag == "feature-group") {
                withinFeatureGroup = true;
                TFeatureGroup group;
                group.label = Resolved(LabelAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:label' attribute: " + error);
                featureGroups.push_back(std::move(group));
            } else if (tag == "uses-feature") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (!name.empty() && error.empty()) {
                    const int32_t req = Integer(RequiredAttr, 1, &error);
                    if (!error.empty())
                        Bail("failed to read attribute 'android:required': " + error);
                    const int32_t version = Integer(AndroidNamespace, "version", 0, &error);
                    if (!error.empty())
                        Bail("failed to read attribute 'android:version': " + error);
                    commonFeatures.features[name] = TFeature{req != 0, version};
                    if (req != 0)
                        AddParentFeatures(commonFeatures, name);
                } else {
                    const int vers = Integer(GlEsVersionAttr, &error);
                    if (error.empty() && vers > commonFeatures.openGLESVersion)
                        commonFeatures.openGLESVersion = vers;
                }
            } else if (tag == "uses-permission") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:name' attribute: " + error);
                if (name.empty())
                    Bail("ERROR: missing 'android:name' for uses-permission");
                AddImpliedFeaturesForPermission(targetSdk, name, impliedFeatures, false);
                const int32_t maxSdkVersion = Integer(MaxSdkVersionAttr, -1);
                const std::string requiredFeature = Attribute(FTree, RequiredFeatureAttr, &error);
                const std::string requiredNotFeature =
                    Attribute(FTree, RequiredNotFeatureAttr, &error);
                if (name == "android.permission.WRITE_EXTERNAL_STORAGE") {
                    hasWriteExternalStoragePermission = true;
                    writeExternalStoragePermissionMaxSdkVersion = maxSdkVersion;
                } else if (name == "android.permission.READ_EXTERNAL_STORAGE") {
                    hasReadExternalStoragePermission = true;
                } else if (name == "android.permission.READ_PHONE_STATE") {
                    hasReadPhoneStatePermission = true;
                } else if (name == "android.permission.READ_CONTACTS") {
                    hasReadContactsPermission = true;
                } else if (name == "android.permission.WRITE_CONTACTS") {
                    hasWriteContactsPermission = true;
                } else if (name == "android.permission.READ_CALL_LOG") {
                    hasReadCallLogPermission = true;
                } else if (name == "android.permission.WRITE_CALL_LOG") {
                    hasWriteCallLogPermission = true;
                }
                PrintUsesPermission(name, Integer(RequiredAttr, 1) == 0, maxSdkVersion,
                                    requiredFeature, requiredNotFeature);
            } else if (tag == "uses-permission-sdk-23" || tag == "uses-permission-sdk-m") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:name' attribute: " + error);
                if (name.empty())
                    Bail("ERROR: missing 'android:name' for uses-permission-sdk-23");
                AddImpliedFeaturesForPermission(targetSdk, name, impliedFeatures, true);
                PrintUsesPermissionSdk23(name, Integer(MaxSdkVersionAttr));
            } else if (tag == "uses-package" || tag == "original-package" ||
                       tag == "supports-gl-texture") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (name.empty() || !error.empty())
                    Bail("ERROR getting 'android:name' attribute: " + error);
                Print(tag + ":'" + Normalize(name) + "'\n");
            } else if (tag == "compatible-screens") {
                PrintCompatibleScreens(&error);
                if (!error.empty())
                    Bail("ERROR getting compatible screens: " + error);
                --depth;
            } else if (tag == "package-verifier") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (!name.empty() && error.empty()) {
                    const std::string publicKey = Attribute(FTree, 0x010103a6, &error);
                    if (!publicKey.empty() && error.empty())
                        Print("package-verifier: name='" + Normalize(name) + "' publicKey='" +
                              Normalize(publicKey) + "'\n");
                }
            }
        } else if (depth == 3) {
            withinActivity = withinReceiver = withinService = withinProvider = false;
            hasIntentFilter = false;
            hasMetaHostPaymentCategory = hasMetaOffHostPaymentCategory = false;
            hasBindDeviceAdminPermission = false;
            hasBindAccessibilityServicePermission = hasBindPrintServicePermission = false;
            hasBindNfcServicePermission = hasRequiredSafAttributes = false;
            hasBindNotificationListenerServicePermission = false;
            hasBindDreamServicePermission = false;
            if (withinApplication) {
                if (tag == "activity") {
                    withinActivity = true;
                    activityName = Attribute(FTree, NameAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:name' attribute: " + error);
                    activityLabel = Resolved(LabelAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:label' attribute: " + error);
                    activityIcon = Resolved(IconAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:icon' attribute: " + error);
                    activityBanner = Resolved(BannerAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:banner' attribute: " + error);
                    const int32_t orientation = ResolvedInteger(ScreenOrientationAttr, &error);
                    if (error.empty()) {
                        if (orientation == 0 || orientation == 6 || orientation == 8)
                            AddImpliedFeature(impliedFeatures, "android.hardware.screen.landscape",
                                              "one or more activities have specified a "
                                              "landscape orientation",
                                              false);
                        else if (orientation == 1 || orientation == 7 || orientation == 9)
                            AddImpliedFeature(impliedFeatures, "android.hardware.screen.portrait",
                                              "one or more activities have specified a "
                                              "portrait orientation",
                                              false);
                    }
                } else if (tag == "uses-library") {
                    const std::string libraryName = Attribute(FTree, NameAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:name' attribute for uses-library " + error);
                    const int req = Integer(RequiredAttr, 1);
                    Print(Format("uses-library%s:'%s'\n", req ? "" : "-not-required",
                                 Normalize(libraryName).c_str()));
                } else if (tag == "receiver") {
                    withinReceiver = true;
                    receiverName = Attribute(FTree, NameAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:name' attribute for receiver: " + error);
                    const std::string permission = Attribute(FTree, PermissionAttr, &error);
                    if (error.empty()) {
                        if (permission == "android.permission.BIND_DEVICE_ADMIN")
                            hasBindDeviceAdminPermission = true;
                    } else {
                        Error("ERROR getting 'android:permission' attribute for receiver '" +
                              receiverName + "': " + error);
                    }
                } else if (tag == "service") {
                    withinService = true;
                    serviceName = Attribute(FTree, NameAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:name' attribute for service:" + error);
                    const std::string permission = Attribute(FTree, PermissionAttr, &error);
                    if (error.empty()) {
                        if (permission == "android.permission.BIND_ACCESSIBILITY_SERVICE")
                            hasBindAccessibilityServicePermission = true;
                        else if (permission == "android.permission.BIND_PRINT_SERVICE")
                            hasBindPrintServicePermission = true;
                        else if (permission == "android.permission.BIND_NFC_SERVICE")
                            hasBindNfcServicePermission = true;
                        else if (permission ==
                                 "android.permission.BIND_NOTIFICATION_LISTENER_SERVICE")
                            hasBindNotificationListenerServicePermission = true;
                        else if (permission == "android.permission.BIND_DREAM_SERVICE")
                            hasBindDreamServicePermission = true;
                    } else {
                        Error("ERROR getting 'android:permission' attribute for service '" +
                              serviceName + "': " + error);
                    }
                } else if (tag == "provider") {
                    withinProvider = true;
                    const bool exported = ResolvedInteger(ExportedAttr, &error) != 0;
                    if (!error.empty())
                        Bail("ERROR getting 'android:exported' attribute for provider: " + error);
                    const bool grantUriPermissions =
                        ResolvedInteger(GrantUriPermissionsAttr, &error) != 0;
                    if (!error.empty())
                        Bail("ERROR getting 'android:grantUriPermissions' attribute for "
                             "provider: " +
                             error);
                    const std::string permission = Resolved(PermissionAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:permission' attribute for provider: " + error);
                    hasRequiredSafAttributes |= exported && grantUriPermissions &&
                                                permission == "android.permission.MANAGE_DOCUMENTS";
                } else if (withinSupportsInput && tag == "input-type") {
                    const std::string name = Attribute(FTree, NameAttr, &error);
                    if (!name.empty() && error.empty())
                        supportedInput.push_back(name);
                    else
                        Bail("ERROR getting 'android:name' attribute: " + error);
                }
            } else if (withinFeatureGroup && tag == "uses-feature") {
                TFeatureGroup& top = featureGroups.back();
                const std::string name = Resolved(NameAttr, &error);
                if (!name.empty() && error.empty()) {
                    TFeature feature{true, -1};
                    const int32_t version = Integer(AndroidNamespace, "version", 0, &error);
                    if (!error.empty())
                        Bail("failed to read attribute 'android:version': " + error);
                    feature.version = version;
                    top.features[name] = feature;
                    AddParentFeatures(top, name);
                } else {
                    const int vers = Integer(GlEsVersionAttr, &error);
                    if (error.empty() && vers > top.openGLESVersion)
                        top.openGLESVersion = vers;
                }
            }
        } else if (depth == 4) {
            if (tag == "intent-filter") {
                hasIntentFilter = withinIntentFilter = true;
                actMainActivity = actWidgetReceivers = actImeService = false;
                actWallpaperService = actAccessibilityService = actPrintService = false;
                actDeviceAdminEnabled = actHostApduService = actOffHostApduService = false;
                actDocumentsProvider = actNotificationListenerService = false;
                actDreamService = actCamera = actCameraSecure = catLauncher = false;
            } else if (withinService && tag == "meta-data") {
                const std::string name = Attribute(FTree, NameAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:name' attribute for meta-data tag in service '" +
                         serviceName + "': " + error);
                if (name == "android.nfc.cardemulation.host_apdu_service" ||
                    name == "android.nfc.cardemulation.off_host_apdu_service") {
                    const bool offHost = name != "android.nfc.cardemulation.host_apdu_service";
                    const std::string xmlPath = Resolved(ResourceAttr, &error);
                    if (!error.empty())
                        Bail("ERROR getting 'android:resource' attribute for meta-data tag in "
                             "service '" +
                             serviceName + "': " + error);
                    const std::vector<std::string> categories =
                        NfcAidCategories(xmlPath, offHost, &error);
                    if (!error.empty())
                        Bail("ERROR getting AID category for service '" + serviceName + "'");
                    for (const std::string& category : categories) {
                        const bool payment = category == "payment";
                        if (offHost)
                            hasMetaOffHostPaymentCategory |= payment;
                        else
                            hasMetaHostPaymentCategory |= payment;
                    }
                }
            }
        } else if (depth == 5 && withinIntentFilter) {
            if (tag == "action") {
                const std::string action = Attribute(FTree, NameAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'android:name' attribute: " + error);
                if (withinActivity) {
                    if (action == "android.intent.action.MAIN") {
                        isMainActivity = actMainActivity = true;
                    } else if (action == "android.media.action.STILL_IMAGE_CAMERA" ||
                               action == "android.media.action.VIDEO_CAMERA") {
                        actCamera = true;
                    } else if (action == "android.media.action.STILL_IMAGE_CAMERA_SECURE") {
                        actCameraSecure = true;
                    }
                } else if (withinReceiver) {
                    if (action == "android.appwidget.action.APPWIDGET_UPDATE")
                        actWidgetReceivers = true;
                    else if (action == "android.app.action.DEVICE_ADMIN_ENABLED")
                        actDeviceAdminEnabled = true;
                } else if (withinService) {
                    if (action == "android.view.InputMethod")
                        actImeService = true;
                    else if (action == "android.service.wallpaper.WallpaperService")
                        actWallpaperService = true;
                    else if (action == "android.accessibilityservice.AccessibilityService")
                        actAccessibilityService = true;
                    else if (action == "android.printservice.PrintService")
                        actPrintService = true;
                    else if (action == "android.nfc.cardemulation.action.HOST_APDU_SERVICE")
                        actHostApduService = true;
                    else if (action == "android.nfc.cardemulation.action.OFF_HOST_APDU_SERVICE")
                        actOffHostApduService = true;
                    else if (action == "android.service.notification.NotificationListenerService")
                        actNotificationListenerService = true;
                    else if (action == "android.service.dreams.DreamService")
                        actDreamService = true;
                } else if (withinProvider) {
                    if (action == "android.content.action.DOCUMENTS_PROVIDER")
                        actDocumentsProvider = true;
                }
                if (action == "android.intent.action.SEARCH")
                    isSearchable = true;
            }
            if (tag == "category") {
                const std::string category = Attribute(FTree, NameAttr, &error);
                if (!error.empty())
                    Bail("ERROR getting 'name' attribute: " + error);
                if (withinActivity) {
                    if (category == "android.intent.category.LAUNCHER")
                        isLauncherActivity = true;
                    else if (category == "android.intent.category.LEANBACK_LAUNCHER")
                        isLeanbackLauncherActivity = true;
                    else if (category == "android.intent.category.HOME")
                        catLauncher = true;
                }
            }
        }
    }
    if (code == TXmlTree::BadDocument)
        throw TFormatError("damaged node");

    // Permissions granted implicitly to packages that target Android 1.5 and older.
    if (targetSdk < 4) {
        if (!hasWriteExternalStoragePermission) {
            PrintUsesPermission("android.permission.WRITE_EXTERNAL_STORAGE");
            PrintUsesImpliedPermission("android.permission.WRITE_EXTERNAL_STORAGE",
                                       "targetSdkVersion < 4");
            hasWriteExternalStoragePermission = true;
        }
        if (!hasReadPhoneStatePermission) {
            PrintUsesPermission("android.permission.READ_PHONE_STATE");
            PrintUsesImpliedPermission("android.permission.READ_PHONE_STATE",
                                       "targetSdkVersion < 4");
        }
    }
    // Write access to storage always brings read access with it.
    if (!hasReadExternalStoragePermission && hasWriteExternalStoragePermission) {
        PrintUsesPermission("android.permission.READ_EXTERNAL_STORAGE", false,
                            writeExternalStoragePermissionMaxSdkVersion);
        PrintUsesImpliedPermission("android.permission.READ_EXTERNAL_STORAGE",
                                   "requested WRITE_EXTERNAL_STORAGE",
                                   writeExternalStoragePermissionMaxSdkVersion);
    }
    // Call log access came out of contacts access in Android 4.1.
    if (targetSdk < 16) {
        if (!hasReadCallLogPermission && hasReadContactsPermission) {
            PrintUsesPermission("android.permission.READ_CALL_LOG");
            PrintUsesImpliedPermission("android.permission.READ_CALL_LOG",
                                       "targetSdkVersion < 16 and requested READ_CONTACTS");
        }
        if (!hasWriteCallLogPermission && hasWriteContactsPermission) {
            PrintUsesPermission("android.permission.WRITE_CALL_LOG");
            PrintUsesImpliedPermission("android.permission.WRITE_CALL_LOG",
                                       "targetSdkVersion < 16 and requested WRITE_CONTACTS");
        }
    }
    // Without a touchscreen requirement, fake touch is implied.
    if (!HasFeature("android.hardware.touchscreen", commonFeatures, impliedFeatures))
        AddImpliedFeature(impliedFeatures, "android.hardware.faketouch",
                          "default feature for all apps", false);

    if (featureGroups.empty()) {
        PrintFeatureGroup(commonFeatures, &impliedFeatures);
    } else {
        // With feature groups, implied features are left out and the top-level
        // features are merged into each group.
        for (TFeatureGroup& group : featureGroups) {
            if (commonFeatures.openGLESVersion > group.openGLESVersion)
                group.openGLESVersion = commonFeatures.openGLESVersion;
            for (const auto& [name, feature] : commonFeatures.features)
                group.features.emplace(name, feature);
            if (!group.features.empty())
                PrintFeatureGroup(group, nullptr);
        }
    }

    const auto component = [&](bool has, const char* name) {
        if (has)
            Print(std::string("provides-component:'") + name + "'\n");
    };
    component(hasWidgetReceivers, "app-widget");
    component(hasDeviceAdminReceiver, "device-admin");
    component(hasImeService, "ime");
    component(hasWallpaperService, "wallpaper");
    component(hasAccessibilityService, "accessibility");
    component(hasPrintService, "print-service");
    component(hasPaymentService, "payment");
    component(isSearchable, "search");
    component(hasDocumentsProvider, "document-provider");
    component(hasLauncher, "launcher");
    component(hasNotificationListenerService, "notification-listener");
    component(hasDreamService, "dream");
    component(hasCameraActivity, "camera");
    component(hasCameraSecureActivity, "camera-secure");

    if (hasMainActivity)
        Print("main\n");
    if (hasOtherActivities)
        Print("other-activities\n");
    if (hasOtherReceivers)
        Print("other-receivers\n");
    if (hasOtherServices)
        Print("other-services\n");

    // Modern packages that give width ranges but no size buckets: infer the buckets.
    if (smallScreen > 0 && normalScreen > 0 && largeScreen > 0 && xlargeScreen > 0 &&
        requiresSmallestWidthDp > 0) {
        int compatWidth = compatibleWidthLimitDp;
        if (compatWidth <= 0)
            compatWidth = requiresSmallestWidthDp;
        smallScreen = (requiresSmallestWidthDp <= 240 && compatWidth >= 240) ? -1 : 0;
        normalScreen = (requiresSmallestWidthDp <= 320 && compatWidth >= 320) ? -1 : 0;
        largeScreen = (requiresSmallestWidthDp <= 480 && compatWidth >= 480) ? -1 : 0;
        xlargeScreen = (requiresSmallestWidthDp <= 720 && compatWidth >= 720) ? -1 : 0;
    }
    // Unstated sizes default by target SDK: size support came with Android 1.6,
    // extra large screens with 2.3.
    if (smallScreen > 0)
        smallScreen = targetSdk >= 4 ? -1 : 0;
    if (normalScreen > 0)
        normalScreen = -1;
    if (largeScreen > 0)
        largeScreen = targetSdk >= 4 ? -1 : 0;
    if (xlargeScreen > 0)
        xlargeScreen = targetSdk >= 9 ? -1 : 0;
    if (anyDensity > 0)
        anyDensity =
            (targetSdk >= 4 || requiresSmallestWidthDp > 0 || compatibleWidthLimitDp > 0) ? -1 : 0;
    Print("supports-screens:");
    if (smallScreen != 0)
        Print(" 'small'");
    if (normalScreen != 0)
        Print(" 'normal'");
    if (largeScreen != 0)
        Print(" 'large'");
    if (xlargeScreen != 0)
        Print(" 'xlarge'");
    Print("\n");
    Print(Format("supports-any-density: '%s'\n", anyDensity ? "true" : "false"));
    if (requiresSmallestWidthDp > 0)
        Print(Format("requires-smallest-width:'%d'\n", requiresSmallestWidthDp));
    if (compatibleWidthLimitDp > 0)
        Print(Format("compatible-width-limit:'%d'\n", compatibleWidthLimitDp));
    if (largestWidthLimitDp > 0)
        Print(Format("largest-width-limit:'%d'\n", largestWidthLimitDp));

    Print("locales:");
    for (const std::string& locale : locales)
        Print(" '" + (locale.empty() ? std::string("--_--") : locale) + "'");
    Print("\n");
    Print("densities:");
    for (const int density : densities)
        Print(Format(" '%d'", density));
    Print("\n");

    PrintNativeCode(hasMultiArch);
}

// The walk over a loaded manifest, with aapt's reports for its failures.
TBadging Walk(const TPackage* package, const TResourceTable& table, TXmlTree& tree) {
    tree.SetDynamicRefTable(table.AppDynamicRefTable());
    TBadging result;
    TBadgingWalk walk(package, table, tree, result);
    try {
        walk.Run();
    } catch (const TBail&) {
        std::string message;
        for (const std::string& line : walk.FErrors)
            message += (message.empty() ? "" : "\n") + line;
        throw TDumpError(message);
    } catch (const TFormatError&) {
        // A node or value that breaks off in the middle of the manifest: aapt
        // would stop there and report the half as a success.
        throw TDumpError("ERROR: AndroidManifest.xml is corrupt");
    }
    result.warnings = walk.FErrors;
    return result;
}

[[noreturn]] void TableCorrupt() {
    throw TDumpError("ERROR: dump failed because the resource table is invalid/corrupt.");
}
[[noreturn]] void ManifestCorrupt() {
    throw TDumpError("ERROR: AndroidManifest.xml is corrupt");
}

TBadging Dump(std::shared_ptr<const apk::IRandomAccessFile> file) {
    std::unique_ptr<TPackage> package;
    try {
        package = std::make_unique<TPackage>(std::move(file));
    } catch (const std::exception&) {
        // aapt opens the archive lazily: what is not a readable archive has no manifest.
        throw TDumpError("ERROR: dump failed because no AndroidManifest.xml found");
    }

    // The table is checked before the manifest is looked for, as aapt does.
    TResourceTable table;
    if (const auto* entry = package->Member("resources.arsc")) {
        try {
            table.Load(package->TableSource(*entry));
        } catch (const std::exception&) {
            TableCorrupt();
        }
    }

    const auto* manifestEntry = package->Member(ManifestName);
    if (manifestEntry == nullptr)
        throw TDumpError("ERROR: dump failed because no AndroidManifest.xml found");
    TXmlTree tree;
    try {
        if (!tree.Load(package->Extract(*manifestEntry)))
            ManifestCorrupt();
    } catch (const TDumpError&) {
        throw;
    } catch (const std::exception&) {
        ManifestCorrupt();
    }
    return Walk(package.get(), table, tree);
}

} // namespace

TBadging DumpBadging(const std::string& utf8Path) {
    std::shared_ptr<const apk::IRandomAccessFile> file;
    try {
        file = apk::OpenFileForReading(utf8Path);
    } catch (const std::exception&) {
        throw TDumpError("ERROR: dump failed because assets could not be loaded");
    }
    return Dump(std::move(file));
}

TBadging DumpBadgingOfBytes(std::vector<uint8_t> package) {
    return Dump(apk::MakeMemoryFile(std::move(package)));
}

TBadging DumpBadgingOfParts(std::vector<uint8_t> manifest, std::vector<uint8_t> table) {
    TResourceTable resources;
    if (!table.empty()) {
        try {
            resources.Load(std::make_unique<TMemorySource>(std::move(table)));
        } catch (const TFormatError&) {
            TableCorrupt();
        }
    }
    TXmlTree tree;
    if (!tree.Load(std::move(manifest)))
        ManifestCorrupt();
    return Walk(nullptr, resources, tree);
}

} // namespace aapt
