#include "install/Remedy.h"

#include "install/AdbTool.h"
#include "install/Install.h"

namespace install {

TBridgeAnswer ApplyRemedy(IDeviceBridge& bridge, std::string_view serial,
                          std::string_view packageName, TRemedy remedy,
                          adb::TInstallOptions& options, const TInstallWith& install) {
    switch (remedy) {
    case TRemedy::RetryTestOnly:
        options.testOnly = true;
        break;
    case TRemedy::RetryBypassLowTargetSdk:
        options.bypassLowTargetSdk = true;
        break;
    case TRemedy::UninstallThenInstall: {
        // The name comes from the package file: the bridge's contract refuses one
        // that is no package name before it reaches any command.
        TBridgeAnswer answer = bridge.Uninstall(serial, packageName);
        if (!answer.Answered() || !HasSuccessLine(answer.text))
            return answer;
        break;
    }
    case TRemedy::None:
        break;
    }
    return install(options);
}

} // namespace install
