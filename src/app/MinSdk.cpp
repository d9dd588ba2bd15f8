#include "app/MinSdk.h"

#include "apk/Badging.h"
#include "install/PhoneSdk.h"

namespace app {

std::optional<int> PackageMinSdk(const base::TStringList& badgingLines) {
    std::optional<int> level;
    for (const std::string& line : badgingLines) {
        if (apk::ClassifyBadgingLine(line) != apk::TBadgingLine::Sdk)
            continue;
        const std::size_t open = line.find('\'');
        const std::size_t close = line.find('\'', open + 1);
        level =
            open == std::string::npos || close == std::string::npos
                ? std::nullopt
                : install::ParseApiLevel(std::string_view(line).substr(open + 1, close - open - 1));
    }
    return level;
}

std::string AndroidVersionName(int level) {
    const std::string name = apk::SdkLevelToName(std::to_string(level));
    if (name.starts_with("Android"))
        return name;
    return "Android（API " + std::to_string(level) + "）";
}

std::optional<std::string> MinSdkRefusal(int packageMinSdk, int phoneApi) {
    if (packageMinSdk <= phoneApi)
        return std::nullopt;
    return "无法安装：此应用需要 " + AndroidVersionName(packageMinSdk) + " 及以上，这部手机是 " +
           AndroidVersionName(phoneApi);
}

} // namespace app
