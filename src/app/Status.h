#pragma once
// The status row: every message the window writes there, with its colour and
// what it does to the driver-download hint beside it, in one table.
#include "install/Install.h"

#include <string_view>

namespace app {

enum class TStatusColor {
    WindowText, // guidance and progress
    Red,        // failures
    Green,      // success
    Kept,       // the text changes, the colour stays (see the table)
};

enum class TDriverHint { Hidden, Shown, Kept };

struct TStatus {
    std::string_view text;
    TStatusColor color;
    TDriverHint driverHint;
};

enum class TStatusKind {
    Damaged,    // the package cannot be read
    Ready,      // a package is read and can be installed
    OnlyApk,    // a dropped file that is not an .apk
    NoFile,     // install pressed before any file was chosen
    Checking,   // looking for a phone
    NoPhone,    // no phone attached, or its driver missing
    Installing, // adb install is running
    Installed,  // the install verdicts, from here on
    SignatureConflict,
    InstallFailed,
    Reading,          // aapt.exe reads the package
    AdbNoAnswer,      // the device list did not come in time: the no-phone outcome
    CatalogueDamaged, // PermissionInfo.cfg cannot be read as a catalogue
    Tampered,         // the archive's structure is one Android's reader refuses
};

const TStatus& StatusOf(TStatusKind kind);

// The status that reports an installation's verdict.
TStatusKind VerdictStatus(install::TInstallVerdict verdict);

} // namespace app
