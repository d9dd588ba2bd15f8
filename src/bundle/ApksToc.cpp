#include "bundle/ApksToc.h"

#include "bundle/Protobuf.h"

#include <algorithm>
#include <map>
#include <set>

namespace bundle {
namespace {

int32_t Int32(uint64_t v) {
    // int32 fields carry negative values as ten-byte varints of the 64-bit form.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Abi { AbiAlias alias = 1; }
int ReadAbi(std::string_view bytes) {
    int alias = 0;
    for (TProtoReader r(bytes); r.Next();)
        if (r.Field() == 1)
            alias = Int32(r.AsVarint());
    return alias;
}

// MultiAbi { repeated Abi abi = 1; }
std::vector<int> ReadMultiAbi(std::string_view bytes) {
    std::vector<int> abis;
    for (TProtoReader r(bytes); r.Next();)
        if (r.Field() == 1)
            abis.push_back(ReadAbi(r.AsBytes()));
    return abis;
}

// ScreenDensity { oneof { DensityAlias density_alias = 1; int32 density_dpi = 2; } },
// as dpi the way bundletool's ResourcesUtils.convertToDpi maps the aliases.
int ReadDensity(std::string_view bytes) {
    static const int AliasDpi[] = {0, 0xFFFF, 120, 160, 213, 240, 320, 480, 640};
    int dpi = 0;
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1) {
            const uint64_t alias = r.AsVarint();
            dpi = alias < std::size(AliasDpi) ? AliasDpi[alias] : 0;
        } else if (r.Field() == 2) {
            dpi = Int32(r.AsVarint());
        }
    }
    return dpi;
}

// google.protobuf.Int32Value { int32 value = 1; }
int32_t ReadInt32Value(std::string_view bytes) {
    int32_t value = 0;
    for (TProtoReader r(bytes); r.Next();)
        if (r.Field() == 1)
            value = Int32(r.AsVarint());
    return value;
}

// SdkVersion { google.protobuf.Int32Value min = 1; }
TSdkVersion ReadSdkVersion(std::string_view bytes) {
    TSdkVersion sdk;
    for (TProtoReader r(bytes); r.Next();)
        if (r.Field() == 1)
            sdk.min = ReadInt32Value(r.AsBytes());
    return sdk;
}

// TextureCompressionFormat { TextureCompressionFormatAlias alias = 1; }
int ReadTextureFormat(std::string_view bytes) {
    int alias = 0;
    for (TProtoReader r(bytes); r.Next();)
        if (r.Field() == 1)
            alias = Int32(r.AsVarint());
    return alias;
}

// Every *Targeting message of targeting.proto holds `repeated X value = 1;` and
// `repeated X alternatives = 2;` (DeviceTierTargeting: 3 and 4).
template <typename T, typename F>
TTargeting<T> ReadTargeting(std::string_view bytes, F readItem, uint32_t valueField = 1,
                            uint32_t alternativesField = 2) {
    TTargeting<T> t;
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == valueField)
            t.values.push_back(readItem(r.AsBytes()));
        else if (r.Field() == alternativesField)
            t.alternatives.push_back(readItem(r.AsBytes()));
    }
    return t;
}

std::string ReadString(std::string_view bytes) {
    return std::string(bytes);
}

// ApkTargeting: abi_targeting = 1, language_targeting = 3, screen_density_targeting = 4,
// sdk_version_targeting = 5, texture_compression_format_targeting = 6,
// multi_abi_targeting = 7, device_tier_targeting = 9, country_set_targeting = 10,
// device_group_targeting = 11.
TApksTargeting ReadApkTargeting(std::string_view bytes) {
    TApksTargeting t;
    for (TProtoReader r(bytes); r.Next();) {
        switch (r.Field()) {
        case 1:
            t.abis = ReadTargeting<int>(r.AsBytes(), ReadAbi);
            break;
        case 3:
            t.languages = ReadTargeting<std::string>(r.AsBytes(), ReadString);
            break;
        case 4:
            t.densities = ReadTargeting<int>(r.AsBytes(), ReadDensity);
            break;
        case 5:
            t.sdks = ReadTargeting<TSdkVersion>(r.AsBytes(), ReadSdkVersion);
            break;
        case 6:
            t.textureFormats = ReadTargeting<int>(r.AsBytes(), ReadTextureFormat);
            break;
        case 7:
            t.multiAbis = ReadTargeting<std::vector<int>>(r.AsBytes(), ReadMultiAbi);
            break;
        case 9:
            t.deviceTiers = ReadTargeting<int32_t>(r.AsBytes(), ReadInt32Value, 3, 4);
            break;
        case 10:
            t.countrySets = ReadTargeting<std::string>(r.AsBytes(), ReadString);
            break;
        case 11:
            t.deviceGroups = ReadTargeting<std::string>(r.AsBytes(), ReadString).values;
            break;
        default:
            break;
        }
    }
    return t;
}

// VariantTargeting: sdk_version_targeting = 1, abi_targeting = 2,
// screen_density_targeting = 3, multi_abi_targeting = 4,
// texture_compression_format_targeting = 5, sdk_runtime_targeting = 6
// (SdkRuntimeTargeting { bool requires_sdk_runtime = 1; }).
TApksTargeting ReadVariantTargeting(std::string_view bytes) {
    TApksTargeting t;
    for (TProtoReader r(bytes); r.Next();) {
        switch (r.Field()) {
        case 1:
            t.sdks = ReadTargeting<TSdkVersion>(r.AsBytes(), ReadSdkVersion);
            break;
        case 2:
            t.abis = ReadTargeting<int>(r.AsBytes(), ReadAbi);
            break;
        case 3:
            t.densities = ReadTargeting<int>(r.AsBytes(), ReadDensity);
            break;
        case 4:
            t.multiAbis = ReadTargeting<std::vector<int>>(r.AsBytes(), ReadMultiAbi);
            break;
        case 5:
            t.textureFormats = ReadTargeting<int>(r.AsBytes(), ReadTextureFormat);
            break;
        case 6:
            for (TProtoReader s(r.AsBytes()); s.Next();)
                if (s.Field() == 1)
                    t.requiresSdkRuntime = s.AsVarint() != 0;
            break;
        default:
            break;
        }
    }
    return t;
}

// SplitApkMetadata { string split_id = 1; bool is_master_split = 2; }
void ReadSplitMetadata(std::string_view bytes, TApkDescription& apk) {
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1)
            apk.splitId = std::string(r.AsBytes());
        else if (r.Field() == 2)
            apk.isMaster = r.AsVarint() != 0;
    }
}

// ApkDescription: targeting = 1, path = 2, and one of split_apk_metadata = 3,
// standalone_apk_metadata = 4, instant_apk_metadata = 5, system_apk_metadata = 6,
// asset_slice_metadata = 7, apex_apk_metadata = 8, archived_apk_metadata = 9.
TApkDescription ReadApkDescription(std::string_view bytes) {
    using K = TApkDescription::TKind;
    TApkDescription apk;
    for (TProtoReader r(bytes); r.Next();) {
        switch (r.Field()) {
        case 1:
            apk.targeting = ReadApkTargeting(r.AsBytes());
            break;
        case 2:
            apk.path = std::string(r.AsBytes());
            break;
        case 3:
        case 5:
        case 7:
            apk.kind = r.Field() == 3 ? K::Split : r.Field() == 5 ? K::Instant : K::AssetSlice;
            ReadSplitMetadata(r.AsBytes(), apk);
            break;
        case 4:
        case 6:
        case 8:
        case 9:
            r.AsBytes();
            apk.kind = r.Field() == 4   ? K::Standalone
                       : r.Field() == 6 ? K::System
                       : r.Field() == 8 ? K::Apex
                                        : K::Archived;
            break;
        default:
            break;
        }
    }
    return apk;
}

// ModuleTargeting { SdkVersionTargeting sdk_version_targeting = 1;
// DeviceGroupModuleTargeting device_group_targeting = 5 (repeated string value = 1); }
void ReadModuleTargeting(std::string_view bytes, TApksModule& module) {
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1) {
            module.sdk = ReadTargeting<TSdkVersion>(r.AsBytes(), ReadSdkVersion);
        } else if (r.Field() == 5) {
            for (TProtoReader g(r.AsBytes()); g.Next();)
                if (g.Field() == 1)
                    module.deviceGroups.emplace_back(g.AsBytes());
        }
    }
}

// ModuleMetadata: name = 1, on_demand_deprecated = 2, dependencies = 4,
// targeting = 5, delivery_type = 6.
void ReadModuleMetadata(std::string_view bytes, TApksModule& module) {
    for (TProtoReader r(bytes); r.Next();) {
        switch (r.Field()) {
        case 1:
            module.name = std::string(r.AsBytes());
            break;
        case 2:
            module.onDemandDeprecated = r.AsVarint() != 0;
            break;
        case 4:
            module.dependencies.emplace_back(r.AsBytes());
            break;
        case 5:
            ReadModuleTargeting(r.AsBytes(), module);
            break;
        case 6:
            module.delivery = static_cast<TDeliveryType>(std::min<uint64_t>(r.AsVarint(), 4) & 3);
            break;
        default:
            break;
        }
    }
}

// AssetModuleMetadata: name = 1, on_demand_deprecated = 2, delivery_type = 4.
void ReadAssetModuleMetadata(std::string_view bytes, TApksModule& module) {
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1)
            module.name = std::string(r.AsBytes());
        else if (r.Field() == 2)
            module.onDemandDeprecated = r.AsVarint() != 0;
        else if (r.Field() == 4)
            module.delivery = static_cast<TDeliveryType>(std::min<uint64_t>(r.AsVarint(), 4) & 3);
    }
}

// ApkSet { ModuleMetadata module_metadata = 1; repeated ApkDescription apk_description = 2; }
// AssetSliceSet { AssetModuleMetadata asset_module_metadata = 1; ... apk_description = 2; }
TApksModule ReadModule(std::string_view bytes, bool asset) {
    TApksModule module;
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1) {
            if (asset)
                ReadAssetModuleMetadata(r.AsBytes(), module);
            else
                ReadModuleMetadata(r.AsBytes(), module);
        } else if (r.Field() == 2) {
            module.apks.push_back(ReadApkDescription(r.AsBytes()));
        }
    }
    return module;
}

// Variant { VariantTargeting targeting = 1; repeated ApkSet apk_set = 2; uint32 variant_number = 3;
// }
TApksVariant ReadVariant(std::string_view bytes) {
    TApksVariant v;
    for (TProtoReader r(bytes); r.Next();) {
        if (r.Field() == 1)
            v.targeting = ReadVariantTargeting(r.AsBytes());
        else if (r.Field() == 2)
            v.modules.push_back(ReadModule(r.AsBytes(), false));
        else if (r.Field() == 3)
            v.number = static_cast<uint32_t>(r.AsVarint());
    }
    return v;
}

// ---- Matching, after bundletool's device/*Matcher.java ----

// Matching a phone against targeting. A dimension the phone did not tell is
// matched by everything (bundletool does so for variants; for APKs we do it too,
// since an extra split only costs space while a missing one fails the install).
class TMatcher {
  public:
    explicit TMatcher(const TDeviceConfig& device) : FDevice(device) {
        for (const std::string& abi : device.abis)
            FAbis.push_back(AbiAliasOf(abi));
        for (const std::string& locale : device.locales)
            FLanguages.insert(LanguageOfLocale(locale));
    }

    bool Sdk(const TTargeting<TSdkVersion>& t) const {
        if (FDevice.sdk == 0)
            return true;
        const TSdkVersion value = t.values.empty() ? TSdkVersion{} : t.values.front();
        if (!SdkFits(value))
            return false;
        // A better match is an alternative that fits with a higher minimum.
        for (const TSdkVersion& alt : t.alternatives)
            if (SdkFits(alt) && alt.min && *alt.min > value.min.value_or(0))
                return false;
        return true;
    }

    bool Abi(const TTargeting<int>& t) const {
        if (t.Empty() || FAbis.empty())
            return true;
        // The phone's list is in its order of preference: whichever side holds the
        // first of its ABIs wins.
        for (int abi : FAbis) {
            if (Contains(t.values, abi))
                return true;
            if (Contains(t.alternatives, abi))
                return false;
        }
        return t.values.empty();
    }

    bool MultiAbi(const TTargeting<std::vector<int>>& t) const {
        if (t.Empty() || FAbis.empty())
            return true;
        const auto onPhone = [&](const std::vector<int>& set) {
            return std::all_of(set.begin(), set.end(), [&](int a) { return Contains(FAbis, a); });
        };
        if (std::none_of(t.values.begin(), t.values.end(), onPhone))
            return false;
        // Alternatives that the phone runs and that hold more ABIs, or better ones, win:
        // one better than the best of the values (each set ranked by its ABIs from the
        // highest down), so each set is ranked once, however many there are.
        const auto ranked = [](std::vector<int> set) {
            std::sort(set.rbegin(), set.rend());
            return set;
        };
        std::vector<int> bestValue;
        for (const auto& v : t.values)
            bestValue = std::max(bestValue, ranked(v));
        for (const auto& alt : t.alternatives)
            if (onPhone(alt) && ranked(alt) > bestValue)
                return false;
        return true;
    }

    bool Density(const TTargeting<int>& t) const {
        if (t.Empty() || FDevice.densityDpi == 0)
            return true;
        std::vector<int> all = t.values;
        all.insert(all.end(), t.alternatives.begin(), t.alternatives.end());
        return Contains(t.values, BestDensity(all, FDevice.densityDpi));
    }

    bool Language(const TTargeting<std::string>& t) const {
        if (t.Empty() || FLanguages.empty())
            return true;
        if (!t.values.empty())
            return std::any_of(t.values.begin(), t.values.end(), [&](const std::string& l) {
                return FLanguages.count(LanguageOfLocale(l)) != 0;
            });
        // The fallback split (alternatives only) comes along unless the other
        // language splits cover every language of the phone.
        return std::any_of(FLanguages.begin(), FLanguages.end(), [&](const std::string& l) {
            return std::none_of(t.alternatives.begin(), t.alternatives.end(),
                                [&](const std::string& a) { return LanguageOfLocale(a) == l; });
        });
    }

    // Texture formats, country sets, device groups and tiers are not known for
    // the phone: what bundletool does then is take the fallback (values empty),
    // treat the phone as tier 0 and as in no device group.
    static bool Unknowns(const TApksTargeting& t) {
        if (!t.textureFormats.Empty() && !t.textureFormats.values.empty())
            return false;
        if (!t.countrySets.Empty() && !t.countrySets.values.empty())
            return false;
        if (!t.deviceGroups.empty())
            return false;
        if (!t.deviceTiers.Empty() && !Contains(t.deviceTiers.values, 0))
            return false;
        return true;
    }

    bool Variant(const TApksTargeting& t) const {
        return Sdk(t.sdks) && Abi(t.abis) && MultiAbi(t.multiAbis) && Density(t.densities);
    }

    bool Apk(const TApksTargeting& t) const {
        return Variant(t) && Language(t.languages) && Unknowns(t);
    }

    // Why no variant fits, checked the way bundletool's checkDeviceCompatible does.
    void CheckCompatible(const TApksTargeting& t) const {
        if (FDevice.sdk != 0 && !(t.sdks.Empty())) {
            bool any = t.sdks.values.empty() && SdkFits({});
            for (const auto* list : {&t.sdks.values, &t.sdks.alternatives})
                for (const TSdkVersion& s : *list)
                    any = any || SdkFits(s);
            if (!any)
                throw TIncompatibleDevice("手机的 Android 版本太低，这个安装包不能安装在本机上");
        }
        if (!FAbis.empty() && !t.abis.Empty()) {
            bool any = false;
            for (const auto* list : {&t.abis.values, &t.abis.alternatives})
                for (int a : *list)
                    any = any || Contains(FAbis, a);
            if (!any)
                throw TIncompatibleDevice("此安装包不支持本手机的处理器");
        }
    }

    bool ModuleWanted(const TApksModule& m) const { return Sdk(m.sdk) && m.deviceGroups.empty(); }

  private:
    template <typename T> static bool Contains(const std::vector<T>& v, const T& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }
    bool SdkFits(const TSdkVersion& s) const {
        return !s.min || *s.min <= FDevice.sdk ||
               *s.min == 10000; // pre-release builds; only matched by pre-release phones
    }

    const TDeviceConfig& FDevice;
    std::vector<int> FAbis;
    std::set<std::string> FLanguages;
};

// "0.10.1" < "0.10.2": numbers compared one by one; an empty version counts as new.
bool VersionBefore(const std::string& version, const std::vector<int>& than) {
    if (version.empty())
        return false;
    size_t pos = 0;
    for (int part : than) {
        int n = 0;
        while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9' && n < 100000)
            n = n * 10 + (version[pos++] - '0');
        if (n != part)
            return n < part;
        if (pos < version.size() && version[pos] == '.')
            ++pos;
    }
    return false;
}

} // namespace

TBuildApksResult ParseBuildApksResult(std::string_view bytes) {
    // BuildApksResult: variant = 1, bundletool = 2 (Bundletool { string version = 2; }),
    // asset_slice_set = 3, package_name = 4.
    TBuildApksResult toc;
    for (TProtoReader r(bytes); r.Next();) {
        switch (r.Field()) {
        case 1:
            toc.variants.push_back(ReadVariant(r.AsBytes()));
            break;
        case 2:
            for (TProtoReader b(r.AsBytes()); b.Next();)
                if (b.Field() == 2)
                    toc.bundletoolVersion = std::string(b.AsBytes());
            break;
        case 3:
            toc.assetModules.push_back(ReadModule(r.AsBytes(), true));
            break;
        case 4:
            toc.packageName = std::string(r.AsBytes());
            break;
        default:
            break;
        }
    }
    return toc;
}

int AbiAliasOf(std::string_view name) {
    static const char* const Names[] = {"",       "armeabi", "armeabi-v7a", "arm64-v8a", "x86",
                                        "x86_64", "mips",    "mips64",      "riscv64"};
    for (size_t i = 1; i < std::size(Names); ++i)
        if (name == Names[i])
            return static_cast<int>(i);
    return 0;
}

int BestDensity(const std::vector<int>& available, int deviceDpi) {
    constexpr int AnyDpi = 0xFFFE;
    // ResourceTypes.cpp's isBetterThan for densities, as bundletool's
    // ScreenDensitySelector follows it: the exact density wins, anydpi always wins,
    // above the screen the smaller is better, below it the larger; between two
    // that straddle it, scaling down counts twice as good as scaling up.
    const auto better = [&](int a, int b) { // is a better than b?
        if (a == b)
            return false;
        if (a == AnyDpi || b == AnyDpi)
            return a == AnyDpi;
        const int lo = std::min(a, b);
        const int hi = std::max(a, b);
        bool loWins;
        if (deviceDpi >= hi)
            loWins = false;
        else if (deviceDpi <= lo)
            loWins = true;
        else
            loWins = static_cast<int64_t>(2 * lo - deviceDpi) * hi >
                     static_cast<int64_t>(deviceDpi) * deviceDpi;
        return loWins ? a == lo : a == hi;
    };
    int best = available.empty() ? 0 : available.front();
    for (int d : available)
        if (better(d, best))
            best = d;
    return best;
}

std::vector<std::string> SelectApksFromToc(const TBuildApksResult& toc,
                                           const TDeviceConfig& device) {
    const TMatcher match(device);
    const auto isInstant = [](const TApksVariant& v) {
        bool all = true;
        for (const auto& m : v.modules)
            for (const auto& a : m.apks)
                all = all && a.kind == TApkDescription::TKind::Instant;
        return all;
    };

    // The SDK-runtime variants need the app's SDKs installed beside it, which this
    // program does not do: they count only when nothing else fits.
    // Why a variant does not suit the phone counts only when none does (bundletool
    // refuses at the first, but a set whose variants disagree should still install
    // where one fits).
    const TApksVariant* chosen = nullptr;
    std::optional<TIncompatibleDevice> why;
    for (int pass = 0; pass < 2 && chosen == nullptr; ++pass) {
        for (const TApksVariant& v : toc.variants) {
            if (isInstant(v) || v.targeting.requiresSdkRuntime != (pass == 1))
                continue;
            try {
                match.CheckCompatible(v.targeting);
            } catch (const TIncompatibleDevice& e) {
                if (!why)
                    why = e;
                continue;
            }
            if (match.Variant(v.targeting) && (chosen == nullptr || v.number > chosen->number))
                chosen = &v;
        }
    }
    if (chosen == nullptr) {
        if (why)
            throw *why;
        throw TIncompatibleDevice("安装包中没有适合这台手机的版本");
    }

    // Install-time modules and what they depend on (on-demand modules a user
    // asks for later through the app store are left out, as bundletool does).
    const bool oldDelivery = VersionBefore(toc.bundletoolVersion, {0, 10, 2});
    std::set<std::string> wanted;
    for (const TApksModule& m : chosen->modules) {
        const bool installTime =
            oldDelivery ? !m.onDemandDeprecated : m.delivery == TDeliveryType::InstallTime;
        if (installTime && match.ModuleWanted(m))
            wanted.insert(m.name);
    }
    // What they depend on, each module visited once (a long chain of dependencies
    // costs its length, not its square).
    std::multimap<std::string, const TApksModule*> byName;
    for (const TApksModule& m : chosen->modules)
        byName.emplace(m.name, &m);
    std::vector<std::string> toVisit(wanted.begin(), wanted.end());
    while (!toVisit.empty()) {
        const std::string name = std::move(toVisit.back());
        toVisit.pop_back();
        const auto [first, last] = byName.equal_range(name);
        for (auto it = first; it != last; ++it)
            for (const std::string& d : it->second->dependencies)
                if (wanted.insert(d).second)
                    toVisit.push_back(d);
    }

    std::vector<std::string> paths;
    for (const TApksModule& m : chosen->modules)
        if (wanted.count(m.name))
            for (const TApkDescription& apk : m.apks) {
                // A processor split set that has nothing for this phone's processors.
                match.CheckCompatible(apk.targeting);
                if (match.Apk(apk.targeting))
                    paths.push_back(apk.path);
            }
    for (const TApksModule& m : toc.assetModules)
        if (m.delivery == TDeliveryType::InstallTime)
            for (const TApkDescription& apk : m.apks)
                if (match.Apk(apk.targeting))
                    paths.push_back(apk.path);
    return paths;
}

} // namespace bundle
