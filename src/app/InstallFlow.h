#pragma once
// One press of the install button, to its end: the phone looked for and chosen,
// the package checked against it, sent (one APK, or the parts a split package's
// phone needs as one session), the phone's answer judged and shown, the OBB data
// copied after a split package, and a remedy offered and applied on request. The
// window shows what the flow says through a small view interface; the flow
// decides, so it runs natively against a device double.
#include "app/Status.h"
#include "app/ToolRunState.h"
#include "bundle/SplitPackage.h"
#include "install/DeviceBridge.h"
#include "install/DeviceState.h"
#include "install/FailureReason.h"
#include "install/PhonePackage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What the flow shows and asks through the window.
class IInstallView {
  public:
    virtual ~IInstallView() = default;
    virtual void ShowStatus(TStatusKind kind) = 0;
    virtual void ShowStatusText(std::string_view text, TStatusColor color, TDriverHint hint) = 0;
    // The "详情" link beside the status line, the text it shows.
    virtual void ShowDetails(std::string text) = 0;
    // The one-press remedy link, with its text.
    virtual void ShowRemedyLink(std::string_view text) = 0;
    virtual void HideOutcomeLinks() = 0;
    // The window set for an installation (buttons greyed, the hourglass), and back.
    virtual void SetInstalling(bool installing) = 0;
    // The phone picker: the line chosen; nothing when the user cancelled.
    virtual std::optional<std::size_t> ChoosePhone(const std::vector<std::string>& labels,
                                                   std::size_t selected) = 0;
    // A yes/no question whose default is "no"; true for "yes".
    virtual bool Confirm(const std::string& question) = 0;
    // After a successful install: the countdown to the window's close, when the
    // user asked for it.
    virtual bool CloseAfterInstall() = 0;
    virtual void StartCountdown() = 0;
    // The device interface for one press, made anew each time (an adb.exe put into
    // the folder meanwhile is used).
    virtual std::unique_ptr<install::IDeviceBridge> MakeDeviceBridge() = 0;
    // True when adb.exe did not list the phones in time since the bridge was made.
    virtual bool AdbNotAnswering() = 0;
    // Lets ms pass with the window's messages flowing; false when the program is
    // ending or a close has been asked for, so the caller stops.
    virtual bool WaitPumping(int ms) = 0;
};

// The package as the window shows it at the press: a file dropped meanwhile does
// not change what is installed.
struct TInstallPackage {
    std::string apkFile, packageName;
    std::optional<int> minSdk; // from the badging, for the check before sending
    // A split package (kept alive while it installs, whatever the window opens
    // meanwhile); null for one APK.
    std::shared_ptr<const bundle::TSplitPackage> split;
    // Its version and verified signers, to compare with the phone's copy before
    // sending; nothing while the signature check still runs or when it gave no
    // signer (the phone is then not asked).
    std::optional<install::TNewPackage> signedAs;
};

// What the phone's copy means for the press, decided from its `dumpsys package`
// answer before anything is sent: the status line, and a question when the phone
// would refuse the package as it stands (another signer, a downgrade), whose yes
// uninstalls the phone's copy first. Signers the package's check did not give
// are not compared.
struct TPhoneCopyDecision {
    std::string status;
    std::string question; // empty: send without asking
};
TPhoneCopyDecision DecideAgainstPhoneCopy(std::string_view dumpsys, std::string_view packageName,
                                          const install::TNewPackage& package);

class TInstallFlow {
  public:
    TInstallFlow(IInstallView& view, TToolRunState& toolRuns);
    ~TInstallFlow();

    // The install button: nothing while an earlier press still runs.
    void Install(TInstallPackage package);
    // The remedy link: the failed attempt again, with its remedy, once the user
    // agreed to what it does.
    void ApplyRemedy();
    // A new package is shown: the remedy of the last one no longer applies.
    void Forget();
    // Bytes sent so far, as a percentage after the status text.
    void ShowProgress(std::uint64_t sent, std::uint64_t total);
    // The window is closing: what runs on the device interface ends.
    void Cancel();

  private:
    // One press: the package, the phone and how it was installed, kept so that a
    // remedy can install the same package on the same phone.
    struct TAttempt {
        TInstallPackage package;
        std::string serial; // "" when it is the only phone
        std::optional<int> phoneApi;
        adb::TInstallOptions options;
        install::TRemedy remedy = install::TRemedy::None;
        std::vector<const bundle::TSplitPart*> parts; // the split package's parts for the phone
    };
    std::optional<std::string> ChoosePhone();
    void ShowPhoneStatus(install::TPhoneSituation situation);
    std::string Installing(const std::function<std::string()>& work);
    std::string Send(const TAttempt& attempt, const adb::TInstallOptions& options);
    std::string SendNow(const TAttempt& attempt, const adb::TInstallOptions& options);
    std::string PushObbs(const TAttempt& attempt);
    std::string PushObbsNow(const TAttempt& attempt);
    void ShowOutcome(TAttempt attempt, const std::string& answer);

    IInstallView& FView;
    TToolRunState& FToolRuns;
    std::unique_ptr<install::IDeviceBridge> FBridge;
    std::string FLastSerial;              // the picker's choice, preselected next time
    std::optional<TAttempt> FLastAttempt; // the failed attempt a remedy repeats
    std::string FProgressText;            // what the percentage follows
    bool FInstalling = false;             // the window is set for an installation
};

} // namespace app
