#pragma once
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
// TRemedy::None installs again as before.
std::string ApplyRemedy(IDeviceBridge& bridge, std::string_view serial,
                        std::string_view packagePath, std::string_view packageName, TRemedy remedy,
                        TInstallOptions& options);

} // namespace install
