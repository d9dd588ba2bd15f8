#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "install/DeviceBridge.h"
#include "install/FailureReason.h"

namespace install {

// Runs a remedy that the user accepted and gives the answer to judge next.
// options holds those of the last attempt and gains the remedy's flag, so a
// later remedy keeps it (a test-only package that is also a downgrade).
// UninstallThenInstall uninstalls packageName first; when the phone refuses
// that, its answer is what the caller judges and nothing is installed.
// TRemedy::None installs again as before. install sends the package (one APK or
// a split package's session) with the options it is given.
using TInstallWith = std::function<TBridgeAnswer(const adb::TInstallOptions& options)>;
TBridgeAnswer ApplyRemedy(IDeviceBridge& bridge, std::string_view serial,
                          std::string_view packageName, TRemedy remedy,
                          adb::TInstallOptions& options, const TInstallWith& install);

} // namespace install
