#include "install/Remedy.h"

#include <stdexcept>

#include "base/PackageName.h"
#include "install/AdbTool.h"
#include "install/Install.h"

namespace install {

std::string ApplyRemedy(IDeviceBridge& bridge, std::string_view serial,
                        std::string_view packageName, TRemedy remedy, adb::TInstallOptions& options,
                        const TInstallWith& install) {
    switch (remedy) {
    case TRemedy::RetryTestOnly:
        options.testOnly = true;
        break;
    case TRemedy::RetryBypassLowTargetSdk:
        options.bypassLowTargetSdk = true;
        break;
    case TRemedy::UninstallThenInstall: {
        // The name comes from the package file: it must be a package name
        // before it reaches any command, whichever bridge carries it.
        if (!base::IsValidPackageName(packageName))
            throw std::invalid_argument("包名“" + std::string(packageName) + "”不合规范，无法卸载");
        std::string answer = bridge.Uninstall(serial, packageName);
        if (!HasSuccessLine(answer))
            return answer;
        break;
    }
    case TRemedy::None:
        break;
    }
    return install(options);
}

} // namespace install
