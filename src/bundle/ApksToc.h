#pragma once
#include "apk/FileSource.h"
#include "bundle/DeviceConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// The table of contents of a bundletool APK set (`toc.pb`, message
// android.bundle.BuildApksResult of bundletool's commands.proto), as far as the
// choice of APKs for one phone needs it. Field numbers are those of bundletool's
// src/main/proto/commands.proto and targeting.proto; each is named where it is read.

// A dimension's targeting: the values this APK serves and the alternatives that
// sibling APKs serve (so "the best of all of them" can be decided per phone).
template <typename T> struct TTargeting {
    std::vector<T> values;
    std::vector<T> alternatives;
    bool Empty() const { return values.empty() && alternatives.empty(); }
};

struct TSdkVersion {
    std::optional<int32_t> min; // SdkVersion.min (google.protobuf.Int32Value)
};

// Targeting.ApkTargeting and VariantTargeting, the dimensions we match on.
struct TApksTargeting {
    TTargeting<int> abis; // Abi.AbiAlias numbers
    TTargeting<std::vector<int>> multiAbis;
    TTargeting<int> densities;         // dpi (aliases converted, as bundletool does)
    TTargeting<std::string> languages; // ApkTargeting only
    TTargeting<TSdkVersion> sdks;
    TTargeting<int> textureFormats; // TextureCompressionFormatAlias numbers
    TTargeting<std::string> countrySets;
    std::vector<std::string> deviceGroups; // DeviceGroupTargeting.value
    TTargeting<int32_t> deviceTiers;
    bool requiresSdkRuntime = false; // VariantTargeting.sdk_runtime_targeting
};

struct TApkDescription {
    enum class TKind { Unknown, Split, Standalone, Instant, System, AssetSlice, Apex, Archived };
    TApksTargeting targeting;
    std::string path; // inside the APK set, e.g. "splits/base-master.apk"
    TKind kind = TKind::Unknown;
    std::string splitId;   // SplitApkMetadata.split_id
    bool isMaster = false; // SplitApkMetadata.is_master_split
};

// commands.proto enum DeliveryType.
enum class TDeliveryType { Unknown = 0, InstallTime = 1, OnDemand = 2, FastFollow = 3 };

struct TApksModule {
    std::string name;
    TDeliveryType delivery = TDeliveryType::Unknown;
    bool onDemandDeprecated = false;
    std::vector<std::string> dependencies;
    TTargeting<TSdkVersion> sdk;           // ModuleTargeting.sdk_version_targeting
    std::vector<std::string> deviceGroups; // ModuleTargeting.device_group_targeting.value
    std::vector<TApkDescription> apks;
};

struct TApksVariant {
    TApksTargeting targeting;
    std::vector<TApksModule> modules; // one ApkSet per module
    uint32_t number = 0;
};

struct TBuildApksResult {
    std::string packageName;
    std::string bundletoolVersion;
    std::vector<TApksVariant> variants;
    std::vector<TApksModule> assetModules; // AssetSliceSet, with delivery from its metadata
};

// Reads toc.pb; throws TProtoError when the bytes do not decode.
TBuildApksResult ParseBuildApksResult(std::string_view bytes);

// The phone cannot take any variant of the set; what() says why, in Chinese.
class TIncompatibleDevice : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// The APK paths bundletool's own matching (VariantMatcher, ApkMatcher) would
// install on this phone, in table order: the matching variant (the highest
// numbered when several match), its install-time modules with their
// dependencies, the APKs of each whose targeting suits the phone, and the
// install-time asset slices. Unknown phone dimensions match everything, as in
// bundletool. Throws TIncompatibleDevice.
std::vector<std::string> SelectApksFromToc(const TBuildApksResult& toc,
                                           const TDeviceConfig& device);

// Bundletool's ABI alias number for a platform ABI name ("arm64-v8a" -> 3), 0 if unknown.
int AbiAliasOf(std::string_view platformName);

// The density resources would pick among `available` for a screen of `deviceDpi`,
// by Android's rule that scaling down is twice as good as scaling up.
int BestDensity(const std::vector<int>& available, int deviceDpi);

} // namespace bundle
