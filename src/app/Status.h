#pragma once
// The status row: every message the window writes there, with its colour, what it
// does to the driver-download hint beside it and the longer instruction behind its
// "详情" link, in one table. The phone check's findings are rows of it too.
#include "install/DeviceState.h"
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
    std::string_view text; // one line
    TStatusColor color;
    TDriverHint driverHint;
    std::string_view details = {}; // the "详情" box; empty when the line says it all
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
    CatalogueDamaged, // PermissionInfo.cfg cannot be read as a catalogue
    Tampered,         // the archive's structure is one Android's reader refuses
    // What the phone check found when no phone is ready to install on
    // (PhoneStatusKind), besides NoPhone.
    SeveralPhones,
    Unauthorized,
    Connecting,
    Offline,
    WrongMode,
    AdbNotAnswering,
    PhoneBusy,
};

const TStatus& StatusOf(TStatusKind kind);

// The status that reports an installation's verdict.
TStatusKind VerdictStatus(install::TInstallVerdict verdict);

// The status for what the phone check found; one ready phone is installed on at once.
TStatusKind PhoneStatusKind(install::TPhoneSituation situation);

} // namespace app
