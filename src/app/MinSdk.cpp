/*
 * Checks a package's minimum API level against the phone's and words the refusal, naming levels by
 * the badging's table or by their number.
 */
#include "app/MinSdk.h"

#include "apk/Badging.h"

namespace app {

std::optional<int> PackageMinSdk(const apk::TPackageFields& fields) {
    if (!fields.minSdk || *fields.minSdk <= 0)
        return std::nullopt;
    return *fields.minSdk;
}

std::string AndroidVersionName(int level) {
    const std::string name = apk::SdkLevelToName(static_cast<int32_t>(level));
    // Levels the table does not name fall back to the number form.
    if (name.starts_with("Android"))
        return name;
    return "Android（API " + std::to_string(level) + "）";
}

std::optional<std::string> MinSdkRefusal(int packageMinSdk, int phoneApi) {
    // Equal levels pass.
    if (packageMinSdk <= phoneApi)
        return std::nullopt;
    return "无法安装：此应用需要 " + AndroidVersionName(packageMinSdk) + " 及以上，这部手机是 " +
           AndroidVersionName(phoneApi);
}

} // namespace app
