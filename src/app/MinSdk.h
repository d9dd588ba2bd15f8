#pragma once
#include <optional>
#include <string>

#include "apk/Badging.h"

namespace app {

// The package's minimum API level as the badging gave it (sdkVersion:'26'; the
// last such line counts, as for the window's field), for the check against the
// phone; nothing when there is none or it is a preview's code name.
std::optional<int> PackageMinSdk(const apk::TPackageFields& fields);

// "Android 8.0" for 26, by the API table of the badging fields; a level past the
// table is named by its number: "Android（API 40）".
std::string AndroidVersionName(int level);

// The red status text when the phone is too old for the package ("无法安装：此应用
// 需要 Android 8.0 及以上，这部手机是 Android 7.1"); nothing when it may install.
// phoneApi comes from install::ReadPhoneApi; when that gives nothing, the check
// is skipped.
std::optional<std::string> MinSdkRefusal(int packageMinSdk, int phoneApi);

} // namespace app
