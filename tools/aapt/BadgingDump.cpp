/*
 * Produces aapt's badging text for a package. DumpBadging opens the file; Dump refuses archives
 * with duplicate member names, loads resources.arsc if there is one, then loads the binary
 * manifest; Walk runs TBadgingWalk over the manifest's events. The walk sends each start tag,
 * chosen by depth and name, to a handler that reads attributes, prints lines into TBadging::out as
 * it goes and records facts in one shared TWalkState. End tags close components and intent
 * filters, and after the last event the summary printers write permissions, features, components,
 * screens, locales, densities and native code from that state. Failures become TDumpError: a bail
 * keeps the text printed so far, a damaged manifest keeps none, and DumpBadgingOfParts runs the
 * same walk over manifest and table bytes with no archive behind them.
 */
#include "aapt/BadgingDump.h"

#include "apk/BinaryXml.h"
#include "apk/FileSource.h"
#include "apk/MemberStream.h"
#include "apk/ResourceTable.h"
#include "apk/ZipReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace aapt {

using apk::IRandomAccessFile;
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
    // Each handler finds its attributes by these ids through IndexOfAttribute. The few attributes
    // that are read by name instead (package, split, version, multiArch) use the namespace string
    // further down.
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

// Used where an attribute is looked up by namespace and name, not by id: the feature version and
// multiArch.
constexpr const char* AndroidNamespace = "http://schemas.android.com/apk/res/android";
constexpr const char* ManifestName = "AndroidManifest.xml";
// Target SDK thresholds used by AddImpliedFeaturesForPermission. Bluetooth features are implied
// only above SdkDonut, and location sub-features only below SdkLollipop.
constexpr int SdkDonut = 4;
constexpr int SdkLollipop = 21;

// A failure that ends the dump the way aapt's "goto bail" does.
struct TBail {
    std::string message;
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats like sprintf into a std::string. Short results are formatted in one pass into a stack
// buffer. Longer ones are formatted a second time into the string itself, so the arguments can be
// read twice.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char small[256];
    va_list copy;
    // vsnprintf uses up the va_list it is given, so the first pass runs on a copy and keeps args
    // intact for a possible second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    std::string out;
    // n is the full length the result needs. For example, a 300-character result returns 300 here,
    // fails this test, and is formatted again into a string of that size. A negative n (an
    // encoding failure) gives an empty string.
    if (n < static_cast<int>(sizeof small)) {
        out.assign(small, n > 0 ? n : 0);
    } else {
        out.resize(n);
        // The buffer size passed is size()+1 so that vsnprintf's terminator lands in the slot
        // std::string keeps after its last character, and all n characters fit.
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

// Labels and names are printed with backslash, newline and double quote escaped.
std::string Normalize(const std::string& in) {
    // For example, a"b\c followed by a newline becomes a\"b\\c\n. Other characters, single quotes
    // included, are copied unchanged, so a label with ' still ends the quoted field early.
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
    // Opens the archive over the shared file and throws TZipRefused if two members share a name.
    // Any other failure from the ZIP reader propagates, and Dump turns it into "no
    // AndroidManifest.xml found".
    explicit TPackage(std::shared_ptr<const apk::IRandomAccessFile> file);

    // The member with exactly this name, or null.
    const apk::TZipReader::TEntry* Member(const std::string& name) const;
    // Decompresses the whole member into memory. Used for the manifest and the NFC XML files,
    // which are small next to the resource table.
    std::vector<uint8_t> Extract(const apk::TZipReader::TEntry& entry) const {
        return FZip->Extract(entry);
    }
    // The resource table as a byte source: stored members are read in place.
    std::unique_ptr<IRandomAccessFile> TableSource(const apk::TZipReader::TEntry& entry) const {
        // Stored members are read in place (see the comment above). FFile is passed along so the
        // source can keep reading the file after this call returns.
        return apk::MemberSource(*FZip, FFile, entry);
    }
    const std::vector<apk::TZipReader::TEntry>& Entries() const { return FZip->Entries(); }

  private:
    // Shared with the ZIP reader and with table sources, so the file stays open as long as any of
    // them reads it.
    std::shared_ptr<const apk::IRandomAccessFile> FFile;
    std::unique_ptr<apk::TZipReader> FZip;
};

TPackage::TPackage(std::shared_ptr<const apk::IRandomAccessFile> file) : FFile(std::move(file)) {
    // ShareFile hands the reader its own reference to FFile. The duplicate check below then runs
    // over the reader's central-directory entries.
    FZip = std::make_unique<apk::TZipReader>(apk::ShareFile(FFile));
    // Android refuses archives in which two members have the same name: which of
    // them a reader takes would decide what gets installed.
    std::unordered_set<std::string_view> names;
    // The set holds string_views into the entries' names. FZip owns those names and outlives the
    // set. The first repeat throws, naming the repeated member: two entries "classes.dex" stop the
    // dump here, before any table or manifest is read.
    for (const auto& entry : FZip->Entries())
        if (!names.insert(entry.name).second)
            throw apk::TZipRefused("Duplicate entries in archive",
                                   "Zip: Found duplicate entry " + entry.name);
}

// A linear scan that skips directory entries, so a directory named like a member never matches.
// The returned pointer points into FZip's entry list and stays valid while the package lives.
const apk::TZipReader::TEntry* TPackage::Member(const std::string& name) const {
    // aapt looks members up by their exact name, unlike the icon step.
    for (const auto& entry : FZip->Entries())
        if (!entry.isDirectory && entry.name == name)
            return &entry;
    return nullptr;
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
        // Resources resolve as for aapt's dump device at medium density. FRequest adds the
        // device's own locale, if it has one, and is the request every Resolved call uses unless
        // another is passed.
        FConfig = apk::AaptDumpDevice(TResConfig::DensityMedium);
        FRequest = Request(FConfig, nullptr);
    }

    void Run();

  private:
    // The configuration resources are looked up with once a locale has been set.
    static TResConfig Request(const TResConfig& config, const std::string* locale) {
        // With a locale given, the request takes that locale, even an empty one; Application
        // passes each table locale, the empty default included. Without one, a set language is
        // re-applied through its BCP 47 form, and no language leaves the request as the
        // configuration is.
        TResConfig request = config;
        if (locale != nullptr)
            request.SetBcp47Locale(*locale);
        else if (config.language[0] != '\0')
            request.SetBcp47Locale(config.Bcp47Locale());
        return request;
    }

    // All output goes to TBadging::out as it is made. What is printed before a bail is therefore
    // still there when Walk turns the bail into a TDumpError.
    void Print(const std::string& text) { FResult.out += text; }
    // Records the message with the manifest name and the parser's current line, for example
    // "AndroidManifest.xml:7: error: ERROR getting 'android:icon' attribute: ...", and then
    // unwinds the whole walk through TBail.
    [[noreturn]] void Bail(const std::string& message) {
        FErrors.push_back(Format("%s:%d: error: %s", ManifestName,
                                 static_cast<int>(FTree.LineNumber()), message.c_str()));
        throw TBail{};
    }
    // The same report as Bail, but the walk goes on. The text also reaches Walk's warnings when
    // the dump succeeds.
    void Error(const std::string& message) {
        FErrors.push_back(Format("%s:%d: error: %s", ManifestName,
                                 static_cast<int>(FTree.LineNumber()), message.c_str()));
    }

    // The attribute helpers of aapt's dump.
    std::string StringAt(const TXmlTree& tree, int index, std::string* error) const;
    int32_t IntegerAt(const TXmlTree& tree, int index, int32_t def, std::string* error) const;
    // An absent attribute gives an empty string and leaves *error alone. Only an attribute that is
    // present but unreadable, or not a string, writes the error.
    std::string Attribute(const TXmlTree& tree, uint32_t res, std::string* error) const {
        const int index = tree.IndexOfAttribute(res);
        return index < 0 ? std::string() : StringAt(tree, index, error);
    }
    // Looks up by namespace and name. A null namespace is used for the manifest's unqualified
    // attributes such as package and split.
    std::string Attribute(const char* ns, const char* name, std::string* error = nullptr) const {
        const int index = FTree.IndexOfAttribute(ns, name);
        return index < 0 ? std::string() : StringAt(FTree, index, error);
    }
    // Default -1 when the attribute is absent. A present attribute that is not an integer also
    // returns the default, but sets *error if one is given.
    int32_t Integer(uint32_t res, int32_t def = -1, std::string* error = nullptr) const {
        const int index = FTree.IndexOfAttribute(res);
        return index < 0 ? def : IntegerAt(FTree, index, def, error);
    }
    int32_t Integer(uint32_t res, std::string* error) const { return Integer(res, -1, error); }
    int32_t Integer(const char* ns, const char* name, int32_t def, std::string* error) const {
        const int index = FTree.IndexOfAttribute(ns, name);
        return index < 0 ? def : IntegerAt(FTree, index, def, error);
    }
    // Resolves references through the resource table with FRequest, so a label such as
    // @string/app_name comes back as text.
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

    // reasons is a std::set, so the reasons print sorted and each one once, however many
    // permissions or activities add it.
    struct TImpliedFeature {
        std::string name;
        bool impliedBySdk23 = false;
        std::set<std::string> reasons;
    };
    // required defaults to false, and version -1 means none. PrintFeatureGroup prints the version
    // only when it is positive.
    struct TFeature {
        bool required = false;
        int32_t version = -1;
    };
    // openGLESVersion -1 means no requirement. Larger values win when uses-feature elements state
    // several versions.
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

    // What the walk has learnt so far. aapt keeps these as locals of one long
    // function; here every element's handler reads and sets them.
    struct TWalkState {
        // Depth of the element being read: 1 is <manifest>, 2 its children, 3 the children of
        // those, and so on. StartElement and EndElement dispatch on it.
        int depth = 0;
        // aapt's one error text: every attribute helper writes into it, few places
        // clear it, so a failure read for one element can stop a later one.
        std::string error;
        std::vector<std::string> locales;
        std::set<int> densities;

        // The package and what it asks of the device.
        std::string pkg;
        // Stays 0 until <uses-sdk> sets it, and only elements read after <uses-sdk> see its value.
        int targetSdk = 0;
        bool hasMultiArch = false;
        std::vector<std::string> supportedInput;
        TFeatureGroup commonFeatures;
        std::vector<TFeatureGroup> featureGroups;
        TImpliedFeatures impliedFeatures;
        // 1 means not stated. SupportsScreens stores the manifest's values here, and PrintScreens
        // turns every value into -1 (supported) or 0 (not) before printing.
        int smallScreen = 1, normalScreen = 1, largeScreen = 1, xlargeScreen = 1, anyDensity = 1;
        int requiresSmallestWidthDp = 0, compatibleWidthLimitDp = 0, largestWidthLimitDp = 0;

        // Permissions that older targets were granted implicitly.
        bool hasWriteExternalStoragePermission = false;
        // The write permission's maxSdkVersion, or -1. The implied READ_EXTERNAL_STORAGE line is
        // printed with the same limit.
        int32_t writeExternalStoragePermissionMaxSdkVersion = -1;
        bool hasReadPhoneStatePermission = false;
        bool hasReadExternalStoragePermission = false;
        bool hasReadContactsPermission = false, hasWriteContactsPermission = false;
        bool hasReadCallLogPermission = false, hasWriteCallLogPermission = false;

        // Where the walk stands.
        bool withinApplication = false, withinSupportsInput = false, withinFeatureGroup = false;
        bool withinActivity = false, withinReceiver = false, withinService = false;
        bool withinProvider = false, withinIntentFilter = false;

        // The component being read (a child of <application>).
        std::string activityName, activityLabel, activityIcon, activityBanner;
        std::string receiverName, serviceName;
        bool isMainActivity = false, isLauncherActivity = false;
        bool isLeanbackLauncherActivity = false, hasIntentFilter = false;
        bool hasMetaHostPaymentCategory = false, hasMetaOffHostPaymentCategory = false;
        bool hasBindDeviceAdminPermission = false;
        bool hasBindAccessibilityServicePermission = false, hasBindPrintServicePermission = false;
        bool hasBindNfcServicePermission = false, hasRequiredSafAttributes = false;
        bool hasBindNotificationListenerServicePermission = false;
        bool hasBindDreamServicePermission = false;

        // The actions and categories of the intent filter being read.
        bool actMainActivity = false, actWidgetReceivers = false, actDeviceAdminEnabled = false;
        bool actImeService = false, actWallpaperService = false, actAccessibilityService = false;
        bool actPrintService = false, actHostApduService = false, actOffHostApduService = false;
        bool actDocumentsProvider = false, actNotificationListenerService = false;
        bool actDreamService = false, actCamera = false, actCameraSecure = false;
        bool catLauncher = false;

        // The components the package provides, printed after the walk.
        bool hasMainActivity = false, hasOtherActivities = false, hasOtherReceivers = false;
        bool hasOtherServices = false, isSearchable = false;
        bool hasWallpaperService = false, hasImeService = false, hasAccessibilityService = false;
        bool hasPrintService = false, hasWidgetReceivers = false, hasDeviceAdminReceiver = false;
        bool hasPaymentService = false, hasDocumentsProvider = false, hasCameraActivity = false;
        bool hasCameraSecureActivity = false, hasLauncher = false;
        bool hasNotificationListenerService = false, hasDreamService = false;
    };

    // One handler per element, named after it; the walk calls them by depth.
    void StartElement(const std::string& tag);
    void EndElement();
    void Manifest(const std::string& tag);
    void StartTopLevelElement(const std::string& tag);
    void EndTopLevelElement();
    void Application();
    void UsesSdk();
    void UsesConfiguration();
    void SupportsScreens();
    void FeatureGroup();
    void UsesFeature();
    void UsesPermission();
    void UsesPermissionSdk23();
    void NamedElement(const std::string& tag);
    void CompatibleScreens();
    void PackageVerifier();
    void StartComponent();
    void StartApplicationChild(const std::string& tag);
    void EndComponent();
    void Activity();
    void UsesLibrary();
    void Receiver();
    void Service();
    void Provider();
    void InputType();
    void GroupFeature();
    void IntentFilter();
    void EndIntentFilter();
    void ServiceMetaData();
    void Action();
    void Category();
    // What is printed after the walk, from what it learnt.
    void PrintImpliedPermissions();
    void PrintFeatures();
    void PrintComponents();
    void PrintScreens();
    void PrintLocalesAndDensities();

  public:
    // Public so that Walk can read the collected error lines after it catches TBail.
    std::vector<std::string> FErrors;

  private:
    const TPackage* FPackage;
    const TResourceTable& FTable;
    TXmlTree& FTree;
    TBadging& FResult;
    TResConfig FConfig;
    TResConfig FRequest;
    TWalkState FState;
};

// On success *error is left as it was. A string attribute whose text cannot be fetched from the
// pool also comes back empty, without an error.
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

// Follows no resource reference, unlike ResolvedInteger. The raw value must itself pass IsInt, or
// the default comes back with an error.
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
    // An absent attribute returns an empty string and no error. When both flags are raised, the
    // missing reference is the error reported.
    const int index = FTree.IndexOfAttribute(res);
    if (index < 0)
        return {};
    bool notString = false, unresolved = false;
    std::string s = apk::ResolvedAttributeString(FTree, static_cast<size_t>(index), FTable, request,
                                                 &notString, &unresolved);
    if (unresolved && error)
        *error = "attribute value reference does not exist";
    else if (notString && error)
        *error = "attribute is not a string value";
    return s;
}

// Here a present attribute that is a reference is first resolved against FRequest, so @integer or
// @bool values are read through the table before the integer check.
int32_t TBadgingWalk::ResolvedInteger(uint32_t res, int32_t def, std::string* error) const {
    const int index = FTree.IndexOfAttribute(res);
    if (index < 0)
        return def;
    TResValue value;
    // The bool result is not checked: a value that could not be read still goes through the
    // integer check below.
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
    // For example, a permission P with maxSdk 18 and optional true prints "uses-permission:
    // name='P' maxSdkVersion='18'" and then "optional-permission: name='P' maxSdkVersion='18'".
    // The feature names are printed without Normalize.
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
    // Same form as uses-permission, but without the optional line or the feature fields.
    Print("uses-permission-sdk-23: name='" + Normalize(name) + "'");
    if (maxSdk != -1)
        Print(Format(" maxSdkVersion='%d'", maxSdk));
    Print("\n");
}

void TBadgingWalk::PrintUsesImpliedPermission(const std::string& name, const std::string& reason,
                                              int maxSdk) {
    // For example, READ_PHONE_STATE implied for an old target prints "uses-implied-permission:
    // name='android.permission.READ_PHONE_STATE' reason='targetSdkVersion < 4'".
    Print("uses-implied-permission: name='" + Normalize(name) + "'");
    if (maxSdk != -1)
        Print(Format(" maxSdkVersion='%d'", maxSdk));
    Print(" reason='" + Normalize(reason) + "'\n");
}

void TBadgingWalk::PrintCompatibleScreens(std::string* error) {
    // Reads the events after the <compatible-screens> start tag straight from FTree. depth counts
    // from that element, and the closing tag of <compatible-screens> itself takes depth to -1 and
    // ends the loop, so that tag is consumed here.
    int depth = 0;
    bool first = true;
    Print("compatible-screens:");
    TXmlTree::TEvent code;
    while ((code = FTree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            // Trace: for <compatible-screens><screen/><screen/></compatible-screens>, the screens
            // take depth 1 and then back to 0. The final end tag takes it to -1, and the loop
            // stops.
            if (--depth < 0)
                break;
            continue;
        }
        if (code != TXmlTree::StartTag)
            continue;
        ++depth;
        const std::string* tag = FTree.ElementName();
        // This returns without printing the closing newline. The caller bails with the error set
        // here.
        if (tag == nullptr) {
            *error = "failed to get XML element name (bad string pool)";
            return;
        }
        if (*tag == "screen") {
            // Integer reads from FTree, which now stands on the <screen> element. An absent
            // attribute gives -1, so a screen missing either value is left out. Screen size 2 at
            // density 160 prints '2/160', joined to the next by a comma.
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
    // xmlPath is the resolved android:resource value, looked up as an exact member name. With no
    // package, as for DumpBadgingOfParts, every path counts as missing.
    const apk::TZipReader::TEntry* entry = FPackage ? FPackage->Member(xmlPath) : nullptr;
    std::vector<uint8_t> bytes;
    bool found = entry != nullptr;
    if (found) {
        try {
            bytes = FPackage->Extract(*entry);
        } catch (const std::exception&) {
            // A member that cannot be extracted is reported the same way as a missing one.
            found = false;
        }
    }
    if (!found) {
        *error = "xml resource does not exist";
        return {};
    }
    // Only aid-group elements directly inside the matching service root count. An off-host
    // meta-data reads offhost-apdu-service, the other reads host-apdu-service.
    const std::string serviceTag = offHost ? "offhost-apdu-service" : "host-apdu-service";
    TXmlTree tree;
    tree.Load(std::move(bytes)); // a file that does not load simply has no categories
    std::vector<std::string> categories;
    bool withinService = false;
    int depth = 0;
    TXmlTree::TEvent code;
    while ((code = tree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            // The depth is decreased before the test, so the root's end tag is seen at depth 0.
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
    // The first mention creates the entry with its sdk23 flag. Later mentions only add their
    // reason and may clear the flag.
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
    // A parent is always stored as required with no version, replacing what was there. An explicit
    // not-required camera becomes required once camera.autofocus is required.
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
        // The distinct and jazzhands variants pull in both levels above them, multitouch and the
        // base feature.
        require("android.hardware.faketouch.multitouch");
        require("android.hardware.faketouch");
    } else if (name == "android.hardware.touchscreen.multitouch") {
        require("android.hardware.touchscreen");
    } else if (name == "android.hardware.touchscreen.multitouch.distinct" ||
               name == "android.hardware.touchscreen.multitouch.jazzhands") {
        require("android.hardware.touchscreen.multitouch");
        require("android.hardware.touchscreen");
    } else if (name == "android.hardware.opengles.aep") {
        // The AEP feature raises the group's OpenGL ES requirement to at least 3.1 (major in the
        // high 16 bits, minor in the low). It never lowers a higher version.
        const int openGLESVersion31 = 0x00030001;
        if (openGLESVersion31 > group.openGLESVersion)
            group.openGLESVersion = openGLESVersion31;
    }
}

void TBadgingWalk::AddImpliedFeaturesForPermission(int targetSdk, const std::string& name,
                                                   TImpliedFeatures& implied, bool sdk23) {
    // The same reason text is reused for every feature this permission implies. The target-SDK
    // reason is added as a second reason on the same feature.
    const std::string requested = "requested " + name + " permission";
    if (name == "android.permission.CAMERA") {
        AddImpliedFeature(implied, "android.hardware.camera", requested, sdk23);
    } else if (name == "android.permission.ACCESS_FINE_LOCATION") {
        // Trace: ACCESS_FINE_LOCATION with targetSdk 19 implies location.gps with two reasons,
        // plus location. At 21 or above only location is implied. A targetSdk still at 0 counts as
        // below 21.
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
        // Bluetooth is implied only above target 4. A manifest whose <uses-sdk> comes after this
        // permission leaves targetSdk at 0, and no bluetooth feature is implied.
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
        // All telephony permissions share one reason text, so several of them still add one
        // reason.
        AddImpliedFeature(implied, "android.hardware.telephony", "requested a telephony permission",
                          sdk23);
    }
}

void TBadgingWalk::PrintFeatureGroup(const TFeatureGroup& group, const TImpliedFeatures* implied) {
    // The label is printed without Normalize. The GL ES line is in hex: 0x30001 for version 3.1.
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
        // An implied feature that the group also states explicitly is printed only once, as the
        // explicit line above.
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
            // Joins the sorted reasons: one gives "a", two give "a, and b", three give "a, b, and
            // c".
            if (j + 2 < count)
                Print(", ");
            else if (j + 1 < count)
                Print(", and ");
            ++j;
        }
        Print("'\n");
    }
}

// Lists the names found directly below lib/ across all entries. In a multiArch package the
// preferred 64-bit name goes first and the rest follow on their own line.
void TBadgingWalk::PrintNativeCode(bool multiArch) {
    // The names directly below lib/ (files and folders alike), sorted and unique.
    std::set<std::string> architectures;
    if (FPackage == nullptr)
        return;
    for (const auto& entry : FPackage->Entries()) {
        if (entry.name.compare(0, 4, "lib/") != 0)
            continue;
        const std::string rest = entry.name.substr(4);
        // lib/x86/libfoo.so gives "x86". A file directly under lib/, such as lib/libfoo.so, gives
        // its own name.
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

// The walk itself: aapt's loop over the manifest's events. An element's handler
// is chosen by its depth and name, as aapt chooses it; an end tag closes what its
// depth opened.
void TBadgingWalk::Run() {
    // Locales and densities are taken from the table before the walk: Application needs both for
    // its per-locale labels and per-density icons, and the last printer lists them.
    FState.locales = FTable.Locales();
    FState.densities = FTable.Densities();

    TXmlTree::TEvent code;
    while ((code = FTree.Next()) != TXmlTree::EndDocument && code != TXmlTree::BadDocument) {
        if (code == TXmlTree::EndTag) {
            EndElement();
        } else if (code == TXmlTree::StartTag) {
            // Depth is increased before dispatch, so the handler of the root element sees depth 1
            // and its children see 2.
            ++FState.depth;
            const std::string* tagName = FTree.ElementName();
            if (tagName == nullptr)
                Bail("ERROR: failed to get XML element name (bad string pool)");
            // A copy: <compatible-screens> reads on past its own element.
            const std::string tag = *tagName;
            StartElement(tag);
        }
    }
    // The lines printed up to the damaged event are dropped: Walk turns TFormatError into a
    // corrupt-manifest error with no output.
    if (code == TXmlTree::BadDocument)
        throw TFormatError("damaged node");

    // The summaries print in this fixed order after every element has been read. They depend on
    // all of the state, such as targetSdk and the component flags.
    PrintImpliedPermissions();
    PrintFeatures();
    PrintComponents();
    PrintScreens();
    PrintLocalesAndDensities();
    PrintNativeCode(FState.hasMultiArch);
}

void TBadgingWalk::EndElement() {
    // The depth that remains says what closed. End tags of depth-2 elements and of <manifest>
    // itself end a top-level element. Depth-3 elements end a component, depth-4 ones an intent
    // filter, and deeper ones close nothing.
    --FState.depth;
    if (FState.depth < 2)
        EndTopLevelElement();
    else if (FState.depth < 3)
        EndComponent();
    else if (FState.depth < 4)
        EndIntentFilter();
}

// Handlers are chosen by depth first and name second. An element of a known name at an unexpected
// depth does nothing.
void TBadgingWalk::StartElement(const std::string& tag) {
    switch (FState.depth) {
    case 1:
        Manifest(tag);
        break;
    case 2:
        StartTopLevelElement(tag);
        break;
    case 3:
        // Every depth-3 element clears the component flags, even a <uses-feature> inside a feature
        // group, before the specific handler runs.
        StartComponent();
        if (FState.withinApplication)
            StartApplicationChild(tag);
        else if (FState.withinFeatureGroup && tag == "uses-feature")
            GroupFeature();
        break;
    case 4:
        // An intent-filter is handled at depth 4 under any depth-3 element. Meta-data counts only
        // under a service.
        if (tag == "intent-filter")
            IntentFilter();
        else if (FState.withinService && tag == "meta-data")
            ServiceMetaData();
        break;
    case 5:
        // Actions and categories count only inside an intent filter. Elsewhere at depth 5 they are
        // ignored.
        if (FState.withinIntentFilter) {
            if (tag == "action")
                Action();
            if (tag == "category")
                Category();
        }
        break;
    default:
        break;
    }
}

// A child of <manifest>.
void TBadgingWalk::StartTopLevelElement(const std::string& tag) {
    // Every top-level element clears withinApplication first, so only children of the most recent
    // <application> are read as components.
    FState.withinApplication = false;
    if (tag == "application")
        Application();
    else if (tag == "uses-sdk")
        UsesSdk();
    else if (tag == "uses-configuration")
        UsesConfiguration();
    else if (tag == "supports-input")
        FState.withinSupportsInput = true;
    else if (tag == "supports-screens")
        SupportsScreens();
    else if (tag == "feature-group")
        FeatureGroup();
    else if (tag == "uses-feature")
        UsesFeature();
    else if (tag == "uses-permission")
        UsesPermission();
    else if (tag == "uses-permission-sdk-23" || tag == "uses-permission-sdk-m")
        UsesPermissionSdk23();
    else if (tag == "uses-package" || tag == "original-package" || tag == "supports-gl-texture")
        NamedElement(tag);
    else if (tag == "compatible-screens")
        CompatibleScreens();
    else if (tag == "package-verifier")
        PackageVerifier();
}

// A child of <application>. aapt also looks for <input-type> here, which only
// <supports-input> holds, so that branch never matches; it is kept as aapt has it.
void TBadgingWalk::StartApplicationChild(const std::string& tag) {
    if (tag == "activity")
        Activity();
    else if (tag == "uses-library")
        UsesLibrary();
    else if (tag == "receiver")
        Receiver();
    else if (tag == "service")
        Service();
    else if (tag == "provider")
        Provider();
    else if (FState.withinSupportsInput && tag == "input-type")
        InputType();
}

// The end of a child of <manifest>: supports-input prints what it collected.
void TBadgingWalk::EndTopLevelElement() {
    // At the end of <supports-input>, names ["a", "b"] print as "supports-input: 'a' 'b'". The
    // list is then emptied and the within flags cleared for whatever element comes next.
    if (FState.withinSupportsInput && !FState.supportedInput.empty()) {
        Print("supports-input: '");
        for (size_t i = 0; i < FState.supportedInput.size(); ++i) {
            Print(Normalize(FState.supportedInput[i]));
            Print(i + 1 != FState.supportedInput.size() ? "' '" : "'\n");
        }
        FState.supportedInput.clear();
    }
    FState.withinApplication = false;
    FState.withinSupportsInput = false;
    FState.withinFeatureGroup = false;
}

// The end of an activity, receiver, service or provider: a main activity prints its
// launchable line, and the component counts as "other" unless a filter claimed it.
void TBadgingWalk::EndComponent() {
    // Trace for package com.ex: ".Main" and "Main" both become com.ex.Main, while a.b.Main stays
    // as it is. The printed line has two spaces before label=, because the name field ends in a
    // space and the label field begins with one.
    if (FState.withinActivity && FState.isMainActivity) {
        std::string aName;
        const size_t dot = FState.activityName.find('.');
        if (dot == 0)
            aName = FState.pkg + FState.activityName;
        else if (dot == std::string::npos)
            aName = FState.pkg + "." + FState.activityName;
        else
            aName = FState.activityName;
        if (FState.isLauncherActivity) {
            Print("launchable-activity:");
            if (!aName.empty())
                Print(" name='" + Normalize(aName) + "' ");
            Print(" label='" + Normalize(FState.activityLabel) + "' icon='" +
                  Normalize(FState.activityIcon) + "'\n");
        }
        if (FState.isLeanbackLauncherActivity) {
            Print("leanback-launchable-activity:");
            if (!aName.empty())
                Print(" name='" + Normalize(aName) + "' ");
            Print(" label='" + Normalize(FState.activityLabel) + "' icon='" +
                  Normalize(FState.activityIcon) + "' banner='" + Normalize(FState.activityBanner) +
                  "'\n");
        }
    }
    // A component with no intent filter at all counts as other. One with filters was already
    // counted by EndIntentFilter.
    if (!FState.hasIntentFilter) {
        FState.hasOtherActivities |= FState.withinActivity;
        FState.hasOtherReceivers |= FState.withinReceiver;
        FState.hasOtherServices |= FState.withinService;
    } else if (FState.withinService) {
        // Payment needs three things from the same service: the APDU action, a payment AID
        // category from its meta-data, and the NFC bind permission. It is decided here because the
        // meta-data may come after the filter.
        FState.hasPaymentService |= FState.actHostApduService &&
                                    FState.hasMetaHostPaymentCategory &&
                                    FState.hasBindNfcServicePermission;
        FState.hasPaymentService |= FState.actOffHostApduService &&
                                    FState.hasMetaOffHostPaymentCategory &&
                                    FState.hasBindNfcServicePermission;
    }
    FState.withinActivity = FState.withinService = FState.withinReceiver = FState.withinProvider =
        false;
    FState.hasIntentFilter = false;
    FState.isMainActivity = FState.isLauncherActivity = FState.isLeanbackLauncherActivity = false;
}

// The end of an intent filter: what its actions claim for the package.
void TBadgingWalk::EndIntentFilter() {
    // Runs at the end of every depth-4 element. The withinIntentFilter check keeps meta-data and
    // other depth-4 elements from counting as filters.
    if (FState.withinIntentFilter) {
        if (FState.withinActivity) {
            FState.hasMainActivity |= FState.actMainActivity;
            // The launcher component comes from the HOME category (catLauncher). The LAUNCHER
            // category only marks an activity as launchable.
            FState.hasLauncher |= FState.catLauncher;
            FState.hasCameraActivity |= FState.actCamera;
            FState.hasCameraSecureActivity |= FState.actCameraSecure;
            // An activity filter with none of the main or camera actions makes the package report
            // other-activities.
            FState.hasOtherActivities |=
                !FState.actMainActivity && !FState.actCamera && !FState.actCameraSecure;
        } else if (FState.withinReceiver) {
            FState.hasWidgetReceivers |= FState.actWidgetReceivers;
            FState.hasDeviceAdminReceiver |=
                FState.actDeviceAdminEnabled && FState.hasBindDeviceAdminPermission;
            FState.hasOtherReceivers |= !FState.actWidgetReceivers && !FState.actDeviceAdminEnabled;
        } else if (FState.withinService) {
            FState.hasImeService |= FState.actImeService;
            FState.hasWallpaperService |= FState.actWallpaperService;
            FState.hasAccessibilityService |=
                FState.actAccessibilityService && FState.hasBindAccessibilityServicePermission;
            FState.hasPrintService |=
                FState.actPrintService && FState.hasBindPrintServicePermission;
            FState.hasNotificationListenerService |=
                FState.actNotificationListenerService &&
                FState.hasBindNotificationListenerServicePermission;
            FState.hasDreamService |=
                FState.actDreamService && FState.hasBindDreamServicePermission;
            FState.hasOtherServices |= !FState.actImeService && !FState.actWallpaperService &&
                                       !FState.actAccessibilityService && !FState.actPrintService &&
                                       !FState.actHostApduService &&
                                       !FState.actOffHostApduService &&
                                       !FState.actNotificationListenerService;
        } else if (FState.withinProvider) {
            FState.hasDocumentsProvider |=
                FState.actDocumentsProvider && FState.hasRequiredSafAttributes;
        }
    }
    FState.withinIntentFilter = false;
}

// <manifest>: the package line and the install location.
void TBadgingWalk::Manifest(const std::string& tag) {
    // Only a <manifest> root is accepted. Any other root stops the dump before a line is printed.
    if (tag != "manifest")
        Bail("ERROR: manifest does not start with <manifest> tag");
    // package is an unqualified attribute, read without the android namespace.
    FState.pkg = Attribute(nullptr, "package");
    Print("package: name='" + Normalize(FState.pkg) + "' ");
    const int32_t versionCode = Integer(VersionCodeAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:versionCode' attribute: " + FState.error);
    // A versionCode of 0 or less, or none at all (-1), prints as versionCode=''.
    if (versionCode > 0)
        Print(Format("versionCode='%d' ", versionCode));
    else
        Print("versionCode='' ");
    const std::string versionName = Resolved(VersionNameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:versionName' attribute: " + FState.error);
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
    const int32_t compileSdkVersion = Integer(CompileSdkVersionAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:compileSdkVersion' attribute: " + FState.error);
    if (compileSdkVersion > 0)
        Print(Format(" compileSdkVersion='%d'", compileSdkVersion));
    // The error of this lookup is not checked here. A failure stays in FState.error, and the
    // installLocation check below then bails with its text.
    const std::string codename = Resolved(CompileSdkVersionCodenameAttr, &FState.error);
    if (!codename.empty())
        Print(" compileSdkVersionCodename='" + Normalize(codename) + "'");
    Print("\n");

    const int32_t installLocation = ResolvedInteger(InstallLocationAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:installLocation' attribute: " + FState.error);
    // Absent gives -1, and nothing is printed. 0, 1 and 2 index names: 1 prints
    // install-location:'internalOnly'.
    if (installLocation >= 0) {
        static const char* const names[] = {"auto", "internalOnly", "preferExternal"};
        if (installLocation > 2) {
            // aapt writes this one at once, before the errors it collected.
            FErrors.insert(FErrors.begin(), Format("Invalid installLocation %d", installLocation));
            throw TBail{};
        }
        Print(std::string("install-location:'") + names[installLocation] + "'\n");
    }
}

// <application>: its labels per locale, icons per density and the application line.
void TBadgingWalk::Application() {
    // Set first so that the application's children are handled as components until the next
    // top-level element.
    FState.withinApplication = true;

    std::string label;
    // The first non-empty localized label becomes the application label, unless the default locale
    // (the empty string) gives one, which always takes its place. A failed lookup here stays in
    // FState.error and stops the walk at the icon check below.
    for (const std::string& locale : FState.locales) {
        const TResConfig request = Request(FConfig, &locale);
        const std::string llabel = Resolved(LabelAttr, request, &FState.error);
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

    // One line per density in the table, each with the icon resolved for that density, such as
    // application-icon-240:'res/drawable-hdpi/icon.png'.
    for (const int density : FState.densities) {
        TResConfig densityConfig = FConfig;
        densityConfig.density = static_cast<uint16_t>(density);
        const std::string icon = Resolved(IconAttr, Request(densityConfig, nullptr), &FState.error);
        if (!icon.empty())
            Print(Format("application-icon-%d:'%s'\n", density, Normalize(icon).c_str()));
    }

    const std::string icon = Resolved(IconAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:icon' attribute: " + FState.error);
    // testOnly is read raw, without reference resolution, while isGame and debuggable below are
    // resolved.
    const int32_t testOnly = Integer(TestOnlyAttr, 0, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:testOnly' attribute: " + FState.error);
    const std::string banner = Resolved(BannerAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:banner' attribute: " + FState.error);
    Print("application: label='" + Normalize(label) + "' ");
    Print("icon='" + Normalize(icon) + "'");
    if (!banner.empty())
        Print(" banner='" + Normalize(banner) + "'");
    Print("\n");
    if (testOnly != 0)
        Print(Format("testOnly='%d'\n", testOnly));

    const int32_t isGame = ResolvedInteger(IsGameAttr, 0, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:isGame' attribute: " + FState.error);
    if (isGame != 0)
        Print("application-isGame\n");
    const int32_t debuggable = ResolvedInteger(DebuggableAttr, 0, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:debuggable' attribute: " + FState.error);
    if (debuggable != 0)
        Print("application-debuggable\n");

    // multiArch is found by name: it has no public attribute id.
    const int multiArch = FTree.IndexOfAttribute(AndroidNamespace, "multiArch");
    // A value that is missing or not an integer leaves hasMultiArch false. PrintNativeCode reads
    // the flag after the walk.
    if (multiArch >= 0) {
        TResValue value;
        if (FTree.AttributeValue(multiArch, value) && value.IsInt())
            FState.hasMultiArch = value.data != 0;
    }
}

// <uses-sdk>: the SDK lines, and the target SDK the implied permissions depend on.
void TBadgingWalk::UsesSdk() {
    // minSdkVersion may be a number or a codename. An error from the integer read means a
    // non-integer, and the value is then read again as a string.
    int32_t sdk = Integer(MinSdkVersionAttr, &FState.error);
    if (!FState.error.empty()) {
        FState.error.clear();
        const std::string name = Resolved(MinSdkVersionAttr, &FState.error);
        if (!FState.error.empty())
            Bail("ERROR getting 'android:minSdkVersion' attribute: " + FState.error);
        // Only the codename Donut sets targetSdk, to 4. Any other codename is printed and leaves
        // it as it was.
        if (name == "Donut")
            FState.targetSdk = 4;
        Print("sdkVersion:'" + Normalize(name) + "'\n");
    } else if (sdk != -1) {
        FState.targetSdk = sdk;
        Print(Format("sdkVersion:'%d'\n", sdk));
    }
    // maxSdkVersion is read without an error slot, so a non-integer one is silently left out.
    sdk = Integer(MaxSdkVersionAttr);
    if (sdk != -1)
        Print(Format("maxSdkVersion:'%d'\n", sdk));
    sdk = Integer(TargetSdkVersionAttr, &FState.error);
    if (!FState.error.empty()) {
        FState.error.clear();
        const std::string name = Resolved(TargetSdkVersionAttr, &FState.error);
        if (!FState.error.empty())
            Bail("ERROR getting 'android:targetSdkVersion' attribute: " + FState.error);
        if (name == "Donut" && FState.targetSdk < 4)
            FState.targetSdk = 4;
        Print("targetSdkVersion:'" + Normalize(name) + "'\n");
    } else if (sdk != -1) {
        // targetSdk keeps the larger of the two values. With minSdkVersion 15 and targetSdkVersion
        // 10 it stays 15, for every later threshold test.
        if (FState.targetSdk < sdk)
            FState.targetSdk = sdk;
        Print(Format("targetSdkVersion:'%d'\n", sdk));
    }
}

void TBadgingWalk::UsesConfiguration() {
    // An absent value defaults to 0, and zero values are left off the line, so an empty
    // <uses-configuration/> prints "uses-configuration:" alone.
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
}

// <supports-screens>: kept for the summary after the walk.
void TBadgingWalk::SupportsScreens() {
    // Defaults of 1 mark sizes that are not stated, and 0 width limits mean none. All are turned
    // into output only by PrintScreens.
    FState.smallScreen = Integer(SmallScreenAttr, 1);
    FState.normalScreen = Integer(NormalScreenAttr, 1);
    FState.largeScreen = Integer(LargeScreenAttr, 1);
    FState.xlargeScreen = Integer(XlargeScreenAttr, 1);
    FState.anyDensity = Integer(AnyDensityAttr, 1);
    FState.requiresSmallestWidthDp = Integer(RequiresSmallestWidthDpAttr, 0);
    FState.compatibleWidthLimitDp = Integer(CompatibleWidthLimitDpAttr, 0);
    FState.largestWidthLimitDp = Integer(LargestWidthLimitDpAttr, 0);
}

void TBadgingWalk::FeatureGroup() {
    // withinFeatureGroup lets its depth-3 <uses-feature> children reach GroupFeature. The flag is
    // cleared when the group's end tag ends the top-level element.
    FState.withinFeatureGroup = true;
    TFeatureGroup group;
    group.label = Resolved(LabelAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:label' attribute: " + FState.error);
    FState.featureGroups.push_back(std::move(group));
}

// <uses-feature> outside a feature group.
void TBadgingWalk::UsesFeature() {
    // With a name, the element states a feature; without one, it states an OpenGL ES version. A
    // later element with the same name replaces the earlier entry.
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!name.empty() && FState.error.empty()) {
        // required defaults to 1. Only a required feature pulls in its parents through
        // AddParentFeatures.
        const int32_t req = Integer(RequiredAttr, 1, &FState.error);
        if (!FState.error.empty())
            Bail("failed to read attribute 'android:required': " + FState.error);
        const int32_t version = Integer(AndroidNamespace, "version", 0, &FState.error);
        if (!FState.error.empty())
            Bail("failed to read attribute 'android:version': " + FState.error);
        FState.commonFeatures.features[name] = TFeature{req != 0, version};
        if (req != 0)
            AddParentFeatures(FState.commonFeatures, name);
    } else {
        // Keeps the highest glEsVersion stated: 0x20000 followed by 0x10000 leaves 0x20000.
        const int vers = Integer(GlEsVersionAttr, &FState.error);
        if (FState.error.empty() && vers > FState.commonFeatures.openGLESVersion)
            FState.commonFeatures.openGLESVersion = vers;
    }
}

void TBadgingWalk::UsesPermission() {
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
    if (name.empty())
        Bail("ERROR: missing 'android:name' for uses-permission");
    // The implied features depend on targetSdk as read so far. A <uses-sdk> placed after this
    // element has not been read yet, so targetSdk is still 0.
    AddImpliedFeaturesForPermission(FState.targetSdk, name, FState.impliedFeatures, false);
    const int32_t maxSdkVersion = Integer(MaxSdkVersionAttr, -1);
    const std::string requiredFeature = Attribute(FTree, RequiredFeatureAttr, &FState.error);
    const std::string requiredNotFeature = Attribute(FTree, RequiredNotFeatureAttr, &FState.error);
    // Remembered for PrintImpliedPermissions, which adds permissions that older targets received
    // without asking.
    if (name == "android.permission.WRITE_EXTERNAL_STORAGE") {
        FState.hasWriteExternalStoragePermission = true;
        FState.writeExternalStoragePermissionMaxSdkVersion = maxSdkVersion;
    } else if (name == "android.permission.READ_EXTERNAL_STORAGE") {
        FState.hasReadExternalStoragePermission = true;
    } else if (name == "android.permission.READ_PHONE_STATE") {
        FState.hasReadPhoneStatePermission = true;
    } else if (name == "android.permission.READ_CONTACTS") {
        FState.hasReadContactsPermission = true;
    } else if (name == "android.permission.WRITE_CONTACTS") {
        FState.hasWriteContactsPermission = true;
    } else if (name == "android.permission.READ_CALL_LOG") {
        FState.hasReadCallLogPermission = true;
    } else if (name == "android.permission.WRITE_CALL_LOG") {
        FState.hasWriteCallLogPermission = true;
    }
    // required="false" (0) also prints the optional-permission line.
    PrintUsesPermission(name, Integer(RequiredAttr, 1) == 0, maxSdkVersion, requiredFeature,
                        requiredNotFeature);
}

// <uses-permission-sdk-23> and its older name <uses-permission-sdk-m>.
void TBadgingWalk::UsesPermissionSdk23() {
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
    if (name.empty())
        Bail("ERROR: missing 'android:name' for uses-permission-sdk-23");
    // Features implied from here are marked as SDK 23 ones. They print with -sdk-23 unless a plain
    // permission implies them too.
    AddImpliedFeaturesForPermission(FState.targetSdk, name, FState.impliedFeatures, true);
    PrintUsesPermissionSdk23(name, Integer(MaxSdkVersionAttr));
}

// <uses-package>, <original-package> and <supports-gl-texture>: the tag and its name.
void TBadgingWalk::NamedElement(const std::string& tag) {
    // An empty name also bails. With no error text, the message then ends after the colon and
    // space.
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (name.empty() || !FState.error.empty())
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
    Print(tag + ":'" + Normalize(name) + "'\n");
}

// <compatible-screens>: read to its end here, so the walk does not see its children.
void TBadgingWalk::CompatibleScreens() {
    PrintCompatibleScreens(&FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting compatible screens: " + FState.error);
    // PrintCompatibleScreens consumed this element's own end tag, so EndElement never runs for it.
    // The depth is lowered here instead.
    --FState.depth;
}

void TBadgingWalk::PackageVerifier() {
    // A line is printed only when both name and key are present and readable. Otherwise nothing is
    // printed, but a read error stays in FState.error.
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!name.empty() && FState.error.empty()) {
        const std::string publicKey = Attribute(FTree, 0x010103a6, &FState.error);
        if (!publicKey.empty() && FState.error.empty())
            Print("package-verifier: name='" + Normalize(name) + "' publicKey='" +
                  Normalize(publicKey) + "'\n");
    }
}

// Every child of <application> starts a component afresh.
void TBadgingWalk::StartComponent() {
    // Clears the kind and the per-component permission flags. The activity fields and act flags
    // are not touched here: Activity and IntentFilter set those again.
    FState.withinActivity = FState.withinReceiver = FState.withinService = FState.withinProvider =
        false;
    FState.hasIntentFilter = false;
    FState.hasMetaHostPaymentCategory = FState.hasMetaOffHostPaymentCategory = false;
    FState.hasBindDeviceAdminPermission = false;
    FState.hasBindAccessibilityServicePermission = FState.hasBindPrintServicePermission = false;
    FState.hasBindNfcServicePermission = FState.hasRequiredSafAttributes = false;
    FState.hasBindNotificationListenerServicePermission = false;
    FState.hasBindDreamServicePermission = false;
}

void TBadgingWalk::Activity() {
    FState.withinActivity = true;
    // Any failure among these four reads stops the dump, including one left over in FState.error
    // from an earlier element.
    FState.activityName = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
    FState.activityLabel = Resolved(LabelAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:label' attribute: " + FState.error);
    FState.activityIcon = Resolved(IconAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:icon' attribute: " + FState.error);
    FState.activityBanner = Resolved(BannerAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:banner' attribute: " + FState.error);
    const int32_t orientation = ResolvedInteger(ScreenOrientationAttr, &FState.error);
    if (FState.error.empty()) {
        // The three values here are treated as landscape and the three below as portrait. An
        // absent orientation (-1) or any other value implies neither.
        if (orientation == 0 || orientation == 6 || orientation == 8)
            AddImpliedFeature(FState.impliedFeatures, "android.hardware.screen.landscape",
                              "one or more activities have specified a "
                              "landscape orientation",
                              false);
        else if (orientation == 1 || orientation == 7 || orientation == 9)
            AddImpliedFeature(FState.impliedFeatures, "android.hardware.screen.portrait",
                              "one or more activities have specified a "
                              "portrait orientation",
                              false);
    }
}

void TBadgingWalk::UsesLibrary() {
    const std::string libraryName = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute for uses-library " + FState.error);
    // An absent required attribute counts as required. An explicit 0 prints
    // uses-library-not-required.
    const int req = Integer(RequiredAttr, 1);
    Print(Format("uses-library%s:'%s'\n", req ? "" : "-not-required",
                 Normalize(libraryName).c_str()));
}

void TBadgingWalk::Receiver() {
    FState.withinReceiver = true;
    // Receiver and Service report a bad permission with Error and go on. FState.error keeps the
    // text, though, so the next Bail-checked read, say an action's name, stops the walk with it.
    FState.receiverName = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute for receiver: " + FState.error);
    const std::string permission = Attribute(FTree, PermissionAttr, &FState.error);
    if (FState.error.empty()) {
        if (permission == "android.permission.BIND_DEVICE_ADMIN")
            FState.hasBindDeviceAdminPermission = true;
    } else {
        Error("ERROR getting 'android:permission' attribute for receiver '" + FState.receiverName +
              "': " + FState.error);
    }
}

void TBadgingWalk::Service() {
    // The bind permission is kept per service, and EndIntentFilter and EndComponent pair it with
    // that service's actions.
    FState.withinService = true;
    FState.serviceName = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute for service:" + FState.error);
    const std::string permission = Attribute(FTree, PermissionAttr, &FState.error);
    if (FState.error.empty()) {
        if (permission == "android.permission.BIND_ACCESSIBILITY_SERVICE")
            FState.hasBindAccessibilityServicePermission = true;
        else if (permission == "android.permission.BIND_PRINT_SERVICE")
            FState.hasBindPrintServicePermission = true;
        else if (permission == "android.permission.BIND_NFC_SERVICE")
            FState.hasBindNfcServicePermission = true;
        else if (permission == "android.permission.BIND_NOTIFICATION_LISTENER_SERVICE")
            FState.hasBindNotificationListenerServicePermission = true;
        else if (permission == "android.permission.BIND_DREAM_SERVICE")
            FState.hasBindDreamServicePermission = true;
    } else {
        Error("ERROR getting 'android:permission' attribute for service '" + FState.serviceName +
              "': " + FState.error);
    }
}

void TBadgingWalk::Provider() {
    FState.withinProvider = true;
    // Absent exported and grantUriPermissions give -1, which counts as true here. Only an explicit
    // 0 keeps the provider from counting as a documents provider.
    const bool exported = ResolvedInteger(ExportedAttr, &FState.error) != 0;
    if (!FState.error.empty())
        Bail("ERROR getting 'android:exported' attribute for provider: " + FState.error);
    const bool grantUriPermissions = ResolvedInteger(GrantUriPermissionsAttr, &FState.error) != 0;
    if (!FState.error.empty())
        Bail("ERROR getting 'android:grantUriPermissions' attribute for "
             "provider: " +
             FState.error);
    const std::string permission = Resolved(PermissionAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:permission' attribute for provider: " + FState.error);
    // The SAF attributes, together with the DOCUMENTS_PROVIDER action, let EndIntentFilter report
    // document-provider.
    FState.hasRequiredSafAttributes |=
        exported && grantUriPermissions && permission == "android.permission.MANAGE_DOCUMENTS";
}

void TBadgingWalk::InputType() {
    // Reached only through StartApplicationChild (see above). A name that is missing or unreadable
    // stops the dump.
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!name.empty() && FState.error.empty())
        FState.supportedInput.push_back(name);
    else
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
}

// <uses-feature> inside a <feature-group>: always required.
void TBadgingWalk::GroupFeature() {
    // back() is safe here: withinFeatureGroup is set only by FeatureGroup, right after it pushes a
    // group.
    TFeatureGroup& top = FState.featureGroups.back();
    // The name is resolved through the table here, while UsesFeature reads it raw. Group features
    // are always required and pull in their parents.
    const std::string name = Resolved(NameAttr, &FState.error);
    if (!name.empty() && FState.error.empty()) {
        TFeature feature{true, -1};
        const int32_t version = Integer(AndroidNamespace, "version", 0, &FState.error);
        if (!FState.error.empty())
            Bail("failed to read attribute 'android:version': " + FState.error);
        feature.version = version;
        top.features[name] = feature;
        AddParentFeatures(top, name);
    } else {
        const int vers = Integer(GlEsVersionAttr, &FState.error);
        if (FState.error.empty() && vers > top.openGLESVersion)
            top.openGLESVersion = vers;
    }
}

void TBadgingWalk::IntentFilter() {
    // hasIntentFilter stays set for the component, while the act flags are reset for each filter.
    FState.hasIntentFilter = FState.withinIntentFilter = true;
    FState.actMainActivity = FState.actWidgetReceivers = FState.actImeService = false;
    FState.actWallpaperService = FState.actAccessibilityService = FState.actPrintService = false;
    FState.actDeviceAdminEnabled = FState.actHostApduService = FState.actOffHostApduService = false;
    FState.actDocumentsProvider = FState.actNotificationListenerService = false;
    FState.actDreamService = FState.actCamera = FState.actCameraSecure = FState.catLauncher = false;
}

// <meta-data> of a service: an NFC service's AID categories tell whether it pays.
void TBadgingWalk::ServiceMetaData() {
    const std::string name = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute for meta-data tag in service '" +
             FState.serviceName + "': " + FState.error);
    // Only these two meta-data names matter. Any other name is read and ignored.
    if (name == "android.nfc.cardemulation.host_apdu_service" ||
        name == "android.nfc.cardemulation.off_host_apdu_service") {
        const bool offHost = name != "android.nfc.cardemulation.host_apdu_service";
        // The resolved resource is a path inside the archive, such as res/xml/apdu.xml, which
        // NfcAidCategories opens.
        const std::string xmlPath = Resolved(ResourceAttr, &FState.error);
        if (!FState.error.empty())
            Bail("ERROR getting 'android:resource' attribute for meta-data tag in "
                 "service '" +
                 FState.serviceName + "': " + FState.error);
        const std::vector<std::string> categories =
            NfcAidCategories(xmlPath, offHost, &FState.error);
        // This message omits the error text, unlike the other bails.
        if (!FState.error.empty())
            Bail("ERROR getting AID category for service '" + FState.serviceName + "'");
        for (const std::string& category : categories) {
            // Any payment category in the file marks the service. The host and off-host flags are
            // kept apart so each pairs with its own action.
            const bool payment = category == "payment";
            if (offHost)
                FState.hasMetaOffHostPaymentCategory |= payment;
            else
                FState.hasMetaHostPaymentCategory |= payment;
        }
    }
}

// <action> of an intent filter.
void TBadgingWalk::Action() {
    const std::string action = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'android:name' attribute: " + FState.error);
    if (FState.withinActivity) {
        if (action == "android.intent.action.MAIN") {
            // MAIN marks this activity for its launchable line and also the package for main.
            FState.isMainActivity = FState.actMainActivity = true;
        } else if (action == "android.media.action.STILL_IMAGE_CAMERA" ||
                   action == "android.media.action.VIDEO_CAMERA") {
            FState.actCamera = true;
        } else if (action == "android.media.action.STILL_IMAGE_CAMERA_SECURE") {
            FState.actCameraSecure = true;
        }
    } else if (FState.withinReceiver) {
        if (action == "android.appwidget.action.APPWIDGET_UPDATE")
            FState.actWidgetReceivers = true;
        else if (action == "android.app.action.DEVICE_ADMIN_ENABLED")
            FState.actDeviceAdminEnabled = true;
    } else if (FState.withinService) {
        if (action == "android.view.InputMethod")
            FState.actImeService = true;
        else if (action == "android.service.wallpaper.WallpaperService")
            FState.actWallpaperService = true;
        else if (action == "android.accessibilityservice.AccessibilityService")
            FState.actAccessibilityService = true;
        else if (action == "android.printservice.PrintService")
            FState.actPrintService = true;
        else if (action == "android.nfc.cardemulation.action.HOST_APDU_SERVICE")
            FState.actHostApduService = true;
        else if (action == "android.nfc.cardemulation.action.OFF_HOST_APDU_SERVICE")
            FState.actOffHostApduService = true;
        else if (action == "android.service.notification.NotificationListenerService")
            FState.actNotificationListenerService = true;
        else if (action == "android.service.dreams.DreamService")
            FState.actDreamService = true;
    } else if (FState.withinProvider) {
        if (action == "android.content.action.DOCUMENTS_PROVIDER")
            FState.actDocumentsProvider = true;
    }
    // SEARCH counts in any component, even outside the four kinds.
    if (action == "android.intent.action.SEARCH")
        FState.isSearchable = true;
}

// <category> of an intent filter.
void TBadgingWalk::Category() {
    // Categories matter only in activities. In receivers and services they are read, so a bad name
    // still stops the dump.
    const std::string category = Attribute(FTree, NameAttr, &FState.error);
    if (!FState.error.empty())
        Bail("ERROR getting 'name' attribute: " + FState.error);
    if (FState.withinActivity) {
        if (category == "android.intent.category.LAUNCHER")
            FState.isLauncherActivity = true;
        else if (category == "android.intent.category.LEANBACK_LAUNCHER")
            FState.isLeanbackLauncherActivity = true;
        else if (category == "android.intent.category.HOME")
            FState.catLauncher = true;
    }
}

// After the walk: the permissions older targets were granted without asking.
void TBadgingWalk::PrintImpliedPermissions() {
    // Permissions granted implicitly to packages that target Android 1.5 and older.
    if (FState.targetSdk < 4) {
        // Trace for targetSdk 3 with no storage or phone-state permissions: WRITE_EXTERNAL_STORAGE
        // and READ_PHONE_STATE print with reason targetSdkVersion < 4. Setting the write flag then
        // makes the step below add READ_EXTERNAL_STORAGE as well.
        if (!FState.hasWriteExternalStoragePermission) {
            PrintUsesPermission("android.permission.WRITE_EXTERNAL_STORAGE");
            PrintUsesImpliedPermission("android.permission.WRITE_EXTERNAL_STORAGE",
                                       "targetSdkVersion < 4");
            FState.hasWriteExternalStoragePermission = true;
        }
        if (!FState.hasReadPhoneStatePermission) {
            PrintUsesPermission("android.permission.READ_PHONE_STATE");
            PrintUsesImpliedPermission("android.permission.READ_PHONE_STATE",
                                       "targetSdkVersion < 4");
        }
    }
    // Write access to storage always brings read access with it.
    if (!FState.hasReadExternalStoragePermission && FState.hasWriteExternalStoragePermission) {
        // READ_EXTERNAL_STORAGE is implied with the write permission's maxSdkVersion, -1 when the
        // write was implied above.
        PrintUsesPermission("android.permission.READ_EXTERNAL_STORAGE", false,
                            FState.writeExternalStoragePermissionMaxSdkVersion);
        PrintUsesImpliedPermission("android.permission.READ_EXTERNAL_STORAGE",
                                   "requested WRITE_EXTERNAL_STORAGE",
                                   FState.writeExternalStoragePermissionMaxSdkVersion);
    }
    // Call log access came out of contacts access in Android 4.1.
    if (FState.targetSdk < 16) {
        // Below target 16, contacts access implies the matching call-log permission unless the
        // manifest already asks for it.
        if (!FState.hasReadCallLogPermission && FState.hasReadContactsPermission) {
            PrintUsesPermission("android.permission.READ_CALL_LOG");
            PrintUsesImpliedPermission("android.permission.READ_CALL_LOG",
                                       "targetSdkVersion < 16 and requested READ_CONTACTS");
        }
        if (!FState.hasWriteCallLogPermission && FState.hasWriteContactsPermission) {
            PrintUsesPermission("android.permission.WRITE_CALL_LOG");
            PrintUsesImpliedPermission("android.permission.WRITE_CALL_LOG",
                                       "targetSdkVersion < 16 and requested WRITE_CONTACTS");
        }
    }
}

void TBadgingWalk::PrintFeatures() {
    // Without a touchscreen requirement, fake touch is implied.
    if (!HasFeature("android.hardware.touchscreen", FState.commonFeatures, FState.impliedFeatures))
        AddImpliedFeature(FState.impliedFeatures, "android.hardware.faketouch",
                          "default feature for all apps", false);

    if (FState.featureGroups.empty()) {
        PrintFeatureGroup(FState.commonFeatures, &FState.impliedFeatures);
    } else {
        // With feature groups, implied features are left out and the top-level
        // features are merged into each group.
        for (TFeatureGroup& group : FState.featureGroups) {
            // Each group gets the higher GL ES version of itself and the top level. emplace keeps
            // a group's own entry when a top-level feature has the same name.
            if (FState.commonFeatures.openGLESVersion > group.openGLESVersion)
                group.openGLESVersion = FState.commonFeatures.openGLESVersion;
            for (const auto& [name, feature] : FState.commonFeatures.features)
                group.features.emplace(name, feature);
            // A group left with no features after the merge prints nothing, not even its label,
            // and implied features are never printed with groups.
            if (!group.features.empty())
                PrintFeatureGroup(group, nullptr);
        }
    }
}

void TBadgingWalk::PrintComponents() {
    // Components print in this fixed order, each at most once, whatever order the manifest
    // declared them in.
    const auto component = [&](bool has, const char* name) {
        if (has)
            Print(std::string("provides-component:'") + name + "'\n");
    };
    component(FState.hasWidgetReceivers, "app-widget");
    component(FState.hasDeviceAdminReceiver, "device-admin");
    component(FState.hasImeService, "ime");
    component(FState.hasWallpaperService, "wallpaper");
    component(FState.hasAccessibilityService, "accessibility");
    component(FState.hasPrintService, "print-service");
    component(FState.hasPaymentService, "payment");
    component(FState.isSearchable, "search");
    component(FState.hasDocumentsProvider, "document-provider");
    component(FState.hasLauncher, "launcher");
    component(FState.hasNotificationListenerService, "notification-listener");
    component(FState.hasDreamService, "dream");
    component(FState.hasCameraActivity, "camera");
    component(FState.hasCameraSecureActivity, "camera-secure");

    if (FState.hasMainActivity)
        Print("main\n");
    if (FState.hasOtherActivities)
        Print("other-activities\n");
    if (FState.hasOtherReceivers)
        Print("other-receivers\n");
    if (FState.hasOtherServices)
        Print("other-services\n");
}

// After this, every size flag is -1 (supported) or 0 (not supported), and a flag prints when it is
// non-zero.
void TBadgingWalk::PrintScreens() {
    // Modern packages that give width ranges but no size buckets: infer the buckets.
    if (FState.smallScreen > 0 && FState.normalScreen > 0 && FState.largeScreen > 0 &&
        FState.xlargeScreen > 0 && FState.requiresSmallestWidthDp > 0) {
        // Trace: requiresSmallestWidthDp 320 with compatibleWidthLimitDp 720 gives normal, large
        // and xlarge, but not small (320 > 240). Without a compatible limit, compatWidth is 320
        // and only normal is left.
        int compatWidth = FState.compatibleWidthLimitDp;
        if (compatWidth <= 0)
            compatWidth = FState.requiresSmallestWidthDp;
        FState.smallScreen = (FState.requiresSmallestWidthDp <= 240 && compatWidth >= 240) ? -1 : 0;
        FState.normalScreen =
            (FState.requiresSmallestWidthDp <= 320 && compatWidth >= 320) ? -1 : 0;
        FState.largeScreen = (FState.requiresSmallestWidthDp <= 480 && compatWidth >= 480) ? -1 : 0;
        FState.xlargeScreen =
            (FState.requiresSmallestWidthDp <= 720 && compatWidth >= 720) ? -1 : 0;
    }
    // Unstated sizes default by target SDK: size support came with Android 1.6,
    // extra large screens with 2.3.
    if (FState.smallScreen > 0)
        FState.smallScreen = FState.targetSdk >= 4 ? -1 : 0;
    if (FState.normalScreen > 0)
        FState.normalScreen = -1;
    if (FState.largeScreen > 0)
        FState.largeScreen = FState.targetSdk >= 4 ? -1 : 0;
    if (FState.xlargeScreen > 0)
        FState.xlargeScreen = FState.targetSdk >= 9 ? -1 : 0;
    // An explicit 0 is not changed and prints false. An unstated value becomes true from target 4
    // on, or when any width limit is given.
    if (FState.anyDensity > 0)
        FState.anyDensity = (FState.targetSdk >= 4 || FState.requiresSmallestWidthDp > 0 ||
                             FState.compatibleWidthLimitDp > 0)
                                ? -1
                                : 0;
    Print("supports-screens:");
    if (FState.smallScreen != 0)
        Print(" 'small'");
    if (FState.normalScreen != 0)
        Print(" 'normal'");
    if (FState.largeScreen != 0)
        Print(" 'large'");
    if (FState.xlargeScreen != 0)
        Print(" 'xlarge'");
    Print("\n");
    Print(Format("supports-any-density: '%s'\n", FState.anyDensity ? "true" : "false"));
    if (FState.requiresSmallestWidthDp > 0)
        Print(Format("requires-smallest-width:'%d'\n", FState.requiresSmallestWidthDp));
    if (FState.compatibleWidthLimitDp > 0)
        Print(Format("compatible-width-limit:'%d'\n", FState.compatibleWidthLimitDp));
    if (FState.largestWidthLimitDp > 0)
        Print(Format("largest-width-limit:'%d'\n", FState.largestWidthLimitDp));
}

// The default locale, the empty string, prints as '--_--'.
void TBadgingWalk::PrintLocalesAndDensities() {
    Print("locales:");
    for (const std::string& locale : FState.locales)
        Print(" '" + (locale.empty() ? std::string("--_--") : locale) + "'");
    Print("\n");
    Print("densities:");
    for (const int density : FState.densities)
        Print(Format(" '%d'", density));
    Print("\n");
}

// The walk over a loaded manifest, with aapt's reports for its failures; `log`: the
// lines of aapt's log written before the walk.
TBadging Walk(const TPackage* package, const TResourceTable& table, TXmlTree& tree,
              std::vector<std::string> log = {}) {
    // Must be set before the walk, so references into shared libraries resolve through the
    // application's dynamic reference table.
    tree.SetDynamicRefTable(table.AppDynamicRefTable());
    TBadging result;
    TBadgingWalk walk(package, table, tree, result);
    try {
        walk.Run();
    } catch (const TBail&) {
        // The collected errors are joined with newlines, and the bailing one is last, except
        // installLocation, which puts its line first.
        std::string message;
        for (const std::string& line : walk.FErrors)
            message += (message.empty() ? "" : "\n") + line;
        // aapt writes its lines as it goes: what came before the failure stays printed.
        throw TDumpError(message, std::move(result.out), std::move(log));
    } catch (const TFormatError&) {
        // A node or value that breaks off in the middle of the manifest: aapt
        // would stop there and report the half as a success.
        throw TDumpError("ERROR: AndroidManifest.xml is corrupt", {}, std::move(log));
    }
    // On success the log lines come first, then the errors the walk noted but went past.
    result.warnings = std::move(log);
    result.warnings.insert(result.warnings.end(), walk.FErrors.begin(), walk.FErrors.end());
    return result;
}

[[noreturn]] void TableCorrupt() {
    // Neither TableCorrupt nor ManifestCorrupt keeps any output or log.
    throw TDumpError("ERROR: dump failed because the resource table is invalid/corrupt.");
}
[[noreturn]] void ManifestCorrupt() {
    throw TDumpError("ERROR: AndroidManifest.xml is corrupt");
}

// A log line in the form aapt's log writes it on the host: tag, level, date and
// time, process and thread, message.
std::string LogLine(const char* tag, const std::string& message) {
    // The format is tag, W, month-day time, and then the process id twice, each right-aligned in
    // five columns: the second column, which holds the thread, also gets the pid.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
    const unsigned long pid = _getpid();
#else
    localtime_r(&now, &local);
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    return Format("%s W %s %5lu %5lu ", tag, stamp, pid, pid) + message;
}

// What aapt reports when Android's ZIP reader refuses the archive: the reader's
// reason, for a refusal on opening the archive that it could not be opened, and
// then that there is no manifest (aapt finds nothing in an archive it cannot read).
[[noreturn]] void ArchiveRefused(const apk::TZipRefused& e, const std::string* path) {
    // A refusal on opening the archive gets two log lines, the reader's reason and the opening
    // error. A refusal on the manifest alone (path null) gets only the reason.
    std::vector<std::string> log{LogLine("ziparchive", e.Reason())};
    if (path)
        log.push_back(LogLine("zipro", "Error opening archive " + *path + ": " + e.Kind()));
    throw TDumpError("ERROR: dump failed because no AndroidManifest.xml found", {}, std::move(log));
}

TBadging Dump(std::shared_ptr<const apk::IRandomAccessFile> file, const std::string& path) {
    // The order is archive, then table, then manifest. Each step maps its failures to aapt's
    // message before the next runs.
    std::unique_ptr<TPackage> package;
    try {
        package = std::make_unique<TPackage>(std::move(file));
    } catch (const apk::TZipRefused& e) {
        ArchiveRefused(e, &path);
    } catch (const std::exception&) {
        // aapt opens the archive lazily: what is not a readable archive has no manifest.
        throw TDumpError("ERROR: dump failed because no AndroidManifest.xml found");
    }

    // The table is checked before the manifest is looked for, as aapt does. A table
    // member Android's ZIP reader refuses to open (its local header at odds with the
    // central directory) is no table at all to aapt: it logs the reader's reason and
    // goes on without resources, printing what the manifest alone gives until the
    // first value it would look up in them.
    TResourceTable table;
    std::vector<std::string> log;
    // A package without resources.arsc keeps an empty table. The walk still runs, but resolving
    // values through it finds nothing.
    if (const auto* entry = package->Member("resources.arsc")) {
        try {
            table.Load(package->TableSource(*entry));
        } catch (const apk::TZipRefused& e) {
            log.push_back(LogLine("ziparchive", e.Reason()));
        } catch (const std::exception&) {
            // Any other failure of the table loads, not a ZIP refusal, ends the dump at once.
            TableCorrupt();
        }
    }

    const auto* manifestEntry = package->Member(ManifestName);
    if (manifestEntry == nullptr)
        throw TDumpError("ERROR: dump failed because no AndroidManifest.xml found");
    TXmlTree tree;
    try {
        // A manifest that does not load as binary XML is reported as corrupt, just like one that
        // cannot be extracted.
        if (!tree.Load(package->Extract(*manifestEntry)))
            ManifestCorrupt();
    } catch (const TDumpError&) {
        // The TDumpError thrown by ManifestCorrupt is re-thrown unchanged, ahead of the generic
        // handler below.
        throw;
    } catch (const apk::TZipRefused& e) {
        // Android's reader looks the manifest up and finds its local header at odds
        // with the central directory.
        ArchiveRefused(e, nullptr);
    } catch (const std::exception&) {
        ManifestCorrupt();
    }
    // The table's log lines go along, so a successful dump reports them as warnings.
    return Walk(package.get(), table, tree, std::move(log));
}

} // namespace

// Any failure to open the path gives the assets message. Reading errors after that belong to Dump.
TBadging DumpBadging(const std::string& utf8Path) {
    std::shared_ptr<const apk::IRandomAccessFile> file;
    try {
        file = apk::OpenFileForReading(utf8Path);
    } catch (const std::exception&) {
        throw TDumpError("ERROR: dump failed because assets could not be loaded");
    }
    return Dump(std::move(file), utf8Path);
}

// An empty table means no resources at all. Only a TFormatError from the table becomes the
// corrupt-table message.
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
    // With no package, the NFC XML files count as missing and no native-code lines are printed.
    return Walk(nullptr, resources, tree);
}

} // namespace aapt
