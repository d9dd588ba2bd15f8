#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "install/DeviceBridge.h"
#include "install/Install.h"

namespace install {

// What one press can do about a failed installation.
enum class TRemedy {
    None,                    // the reason says what the user does; nothing to press
    RetryTestOnly,           // install again with -t
    RetryBypassLowTargetSdk, // install again with --bypass-low-target-sdk-block
    UninstallThenInstall,    // uninstall the installed package, then install
};

// One known failure code of the phone's package manager.
struct TFailureRow {
    std::string_view code;   // INSTALL_FAILED_… name; empty when only the number is known
    int number;              // the same failure as a bare number, 0 when none
    std::string_view reason; // plain Chinese, short enough for the status line
    std::string_view advice; // what the user does, for the "详情" box
    TRemedy remedy;
};

// Every failure code the program explains, in no particular order.
std::span<const TFailureRow> FailureTable();

// The judgement of everything `adb install` printed (standard output and
// standard error together).
struct TInstallOutcome {
    TInstallVerdict verdict = TInstallVerdict::Failure;
    std::string code;    // the failure code as printed, adb's error line, or an exception class
    std::string message; // what followed the code inside the Failure bracket
    std::string reason;  // one line of plain Chinese (empty on success)
    std::string advice;  // what the user does (may be empty)
    TRemedy remedy = TRemedy::None;
    std::string statusText;  // one line for the status line
    std::string detailsText; // the reason and adb's answer, for the "详情" box
};

// Names an Android version by its API level ("Android 12" for 31); the window
// passes the API table of the badging fields.
using TAndroidName = std::function<std::string(int level)>;

// phoneApi: the phone's API level when known. The low-target-SDK override is
// offered only to phones of API 34 or later, where it exists. androidName names
// the versions of a too-old phone's refusal ("API 31" without it).
TInstallOutcome JudgeInstallAnswer(std::string_view output, std::optional<int> phoneApi,
                                   const TAndroidName& androidName = {});

// The judgement of a bridge's answer to an install (or to the uninstall before
// it): the phone's or adb.exe's words as JudgeInstallAnswer judges them; a call
// that never reached the phone by what kept it, in the same words adb's own
// error lines get.
TInstallOutcome JudgeBridgeAnswer(const TBridgeAnswer& answer, std::optional<int> phoneApi,
                                  const TAndroidName& androidName = {});

// A failure of a bridge's call in words for the details box: what the phone or
// adb.exe said, or the reason it was not reached and the bridge's own words.
std::string BridgeFailureText(const TBridgeAnswer& answer);

// The output with its NUL bytes removed, so that nothing after one is hidden.
std::string WithoutNuls(std::string_view output);

// The caption of the link that offers a remedy ("" for TRemedy::None).
std::string_view RemedyLinkText(TRemedy remedy);

// The question of the Yes/No box before a remedy runs ("" when none is asked:
// RetryTestOnly and None). packageName names the app that an uninstall removes.
std::string RemedyQuestion(TRemedy remedy, std::string_view packageName);

} // namespace install
