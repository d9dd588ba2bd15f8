#pragma once
#include "apk/ZipReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bundle {

// What the root element of an APK's binary AndroidManifest.xml says about the
// APK's place in a split set.
struct TSplitManifest {
    std::string packageName;
    uint64_t versionCode = 0;   // versionCodeMajor << 32 | versionCode, as Android compares
    std::string split;          // "split": empty for the base APK
    std::string configForSplit; // the feature split a configuration split belongs to
    bool isFeatureSplit = false;
    bool isSplitRequired = false; // the base says it cannot run without its splits
    // uses-permission and uses-permission-sdk-23 names, in manifest order, each once
    // (a feature split may ask for permissions the base does not).
    std::vector<std::string> permissions;
};

// The package's manifest could not be read as a split set needs it.
class TManifestError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// Reads AndroidManifest.xml of the APK `apk`; `apkName` names it in messages.
// Throws TManifestError (no manifest, not binary XML, no package name) or the
// archive's own base::TDataError.
TSplitManifest ReadSplitManifest(const apk::TZipReader& apk, const std::string& apkName);

// The same from the manifest's bytes (tests, fuzzing).
TSplitManifest ParseSplitManifest(std::vector<uint8_t> xml, const std::string& apkName);

} // namespace bundle
