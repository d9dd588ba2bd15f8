#include "app/DeviceBridgeFactory.h"

#include "base/win/Win.h"
#include "install/AdbTool.h"

#include <windows.h>

namespace app {

std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge(const std::string& exeFolder,
                                                         TToolRun run) {
    const std::wstring adbExe = win::Wide(exeFolder + "adb\\adb.exe");
    const bool haveAdbExe = GetFileAttributesW(adbExe.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!haveAdbExe) {
        // Without adb.exe the program's own host is the way to the phones; until
        // it is chosen here, adb.exe is still asked: it cannot start, so every
        // list is empty and the window says that no phone is attached, with the
        // driver link.
    }
    return std::make_unique<install::TAdbToolBridge>(exeFolder, std::move(run));
}

} // namespace app
