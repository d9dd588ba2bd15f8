#pragma once
// The one place that decides how the window reaches the phones.
#include "install/DeviceBridge.h"

#include <functional>
#include <memory>
#include <string>

namespace app {

// Runs a console tool: the command line in, everything it wrote to standard
// output and standard error out ("" when it could not be started).
using TToolRun = std::function<std::string(const std::string& commandLine)>;

// The phones' interface for the program in exeFolder (ending in a backslash):
// Google's adb.exe in its adb\ folder, run through run.
std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         TToolRun run);

} // namespace app
