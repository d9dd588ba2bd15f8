#pragma once
// One press of the install button, to its end: the phone looked for and chosen,
// the package checked against it, sent (one APK, or the parts a split package's
// phone needs as one session), the phone's answer judged and shown, the OBB data
// copied after a split package, and a remedy offered and applied on request. The
// window shows what the flow says through a small view interface; the flow
// decides, so it runs natively against a device double.
#include "app/InstallQueue.h"
#include "app/Status.h"
#include "app/ToolRunState.h"
#include "base/CancelToken.h"
#include "bundle/SplitPackage.h"
#include "install/DeviceBridge.h"
#include "install/DeviceState.h"
#include "install/FailureReason.h"
#include "install/PhonePackage.h"
#include "install/Remedy.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// How one installation ended, as the status line and its links show it: kept
// for each item of the list, shown again when the item is chosen.
struct TOutcomeView {
    std::string text;
    TStatusColor color = TStatusColor::WindowText;
    TDriverHint hint = TDriverHint::Hidden;
    std::string details;    // the "详情" box; empty: no link
    std::string remedyLink; // the one-press remedy's link text; empty: none
    bool installed = false;
    std::string reason; // for the list's state column when it failed: short
};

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
    // An item of the window's list: where it stands (its state column), and how
    // its installation ended (shown again when the item is chosen).
    virtual void ShowItemState(std::size_t item, const std::string& state) = 0;
    virtual void KeepItemOutcome(std::size_t item, const TOutcomeView& outcome) = 0;
    // How far a press or a run is, in per cent of the bytes it sends (the
    // taskbar shows it; the status line has it in its text already).
    virtual void ShowRunProgress(int percent) = 0;
};

// What the flow's owner gives it besides the view: the way to the phones and the
// waits that keep the window's messages flowing. The flow asks nothing else of
// the window but to show.
struct TInstallMeans {
    // The device interface for one press, made anew each time (an adb.exe put
    // into the folder meanwhile is used): cancel ends what it runs, progress is
    // told the bytes sent (on the calling thread).
    using TMakeBridge = std::function<std::unique_ptr<install::IDeviceBridge>(
        const base::TCancelToken& cancel, install::IDeviceBridge::TProgress progress)>;
    TMakeBridge makeBridge;
    // Lets ms pass with the window's messages flowing; false when the program is
    // ending or a close has been asked for, so the caller stops.
    std::function<bool(int ms)> wait;
    // Runs work on a worker thread while the window's messages keep flowing (the
    // phones of "安装全部" are served side by side from there). work is given
    // notify, from any thread: deliver then runs soon on the window's thread, and
    // once more at the end. When a message handler inside the wait fails, abort is
    // called (work must end soon), work is waited for, and the failure goes on.
    using TNotify = std::function<void()>;
    std::function<void(const std::function<void(const TNotify& notify)>& work,
                       const std::function<void()>& deliver, const std::function<void()>& abort)>
        runBeside;
};

// The picker's last line during "安装全部": every phone gets every package.
inline constexpr char kAllPhonesText[] = "全部手机";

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
    // Its place in the window's list, when it is one of several; its name there.
    std::optional<std::size_t> item;
    std::string displayName;
    // Why the window already knows the phone would not take it (a damaged
    // package, a refused signature): said for the item, nothing sent.
    std::string refusal;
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
    TInstallFlow(IInstallView& view, TToolRunState& toolRuns, TInstallMeans means);
    ~TInstallFlow();

    // The install button: nothing while an earlier press still runs.
    void Install(TInstallPackage package);
    // "安装全部": every package onto the chosen phone, or onto every ready phone
    // ("全部手机" in the picker). Each phone is served by a worker of its own, the
    // phones side by side, the items in the list's order on each; at most
    // kTransfersAtOnce phones receive bytes at once. A failure does not stop the
    // rest, and the status line sums up at the end.
    void InstallAll(std::vector<TInstallPackage> packages);
    // The remedy link: the failed attempt again, with its remedy, once the user
    // agreed to what it does; for an item of the list, that item's attempt on
    // every phone where it has one.
    void ApplyRemedy(std::optional<std::size_t> item = std::nullopt);
    // Whether the item's failed attempt has a remedy to apply.
    bool HasRemedy(std::size_t item) const;
    // A new package is shown: the remedy of the last one no longer applies.
    void Forget();
    // What runs on the device interface ends, on every phone: at the window's
    // close (its tool runs' cancel token), or when the wait beside a run fails.
    void Cancel();

    // How far a step that changes the phone had gone when it was ended: what the
    // phone has then is said.
    enum class TStage { Checking, Sending, Uninstalling, Reinstalling, CopyingObb };
    static TOutcomeView Interrupted(TStage stage);

  private:
    // One press: the package, the phone and how it was installed, kept so that a
    // remedy can install the same package on the same phone.
    struct TAttempt {
        TInstallPackage package;
        std::string serial;    // "" when it is the only phone
        std::size_t phone = 0; // its place among the run's phones
        bool inRun = false;    // one of "安装全部"'s: the run's queue keeps its state
        std::optional<int> phoneApi;
        adb::TInstallOptions options;
        install::TRemedy remedy = install::TRemedy::None;
        std::vector<const bundle::TSplitPart*> parts; // the split package's parts for the phone
    };
    // The phones to install on: their serials ("" for the only phone) and names;
    // nothing when there is none to use or the user cancelled. allowAll offers
    // "全部手机" when there are several.
    struct TPhones {
        std::vector<std::string> serials, names;
    };
    std::optional<TPhones> ChoosePhones(bool allowAll);
    // The checks before sending (the phone's version, the parts it needs, its copy
    // of the app), on any thread: an outcome when nothing is to be sent. Without
    // ask, a copy the phone would refuse the package over fails the item with the
    // uninstall remedy offered; with it, decision is what the user is asked.
    // knownApi: the phone's Android version asked already for an earlier item.
    static std::optional<TOutcomeView> CheckBeforeSending(install::IDeviceBridge& bridge,
                                                          TAttempt& attempt, bool ask,
                                                          const std::optional<int>* knownApi,
                                                          const base::TCancelToken& cancel,
                                                          TPhoneCopyDecision& decision);
    // The same for one press, with the question asked in the window.
    std::optional<TOutcomeView> Prepare(TAttempt& attempt, bool& uninstallFirst);
    TOutcomeView SendAndJudge(TAttempt& attempt, bool uninstallFirst);
    // The bridge's answer judged; after a success the OBB data copied by pushObbs
    // (nothing: ended meanwhile; "": copied; else why not).
    static TOutcomeView Judge(TAttempt& attempt, const install::TBridgeAnswer& answer,
                              const std::function<std::optional<std::string>()>& pushObbs);
    // The remedy of the attempt on its phone (the uninstall first, too); stage says
    // how far it went.
    static install::TBridgeAnswer RunRemedy(install::IDeviceBridge& bridge, TAttempt& attempt,
                                            TStage& stage, const install::TInstallWith& send);
    static install::TBridgeAnswer SendOn(install::IDeviceBridge& bridge, const TAttempt& attempt,
                                         const adb::TInstallOptions& options);
    // What the OBB copy's answer says: "" when all arrived, else why not.
    static std::string PushFailure(const install::TBridgeAnswer& answer);
    static std::vector<adb::TStreamedFile> ObbFiles(const TAttempt& attempt);
    void Present(const TOutcomeView& outcome);
    void Record(const TAttempt& attempt, const TOutcomeView& outcome);
    // An item of a run over several phones, as its state column and its detail
    // per phone say it, with its remedy when one of its phones has one.
    TOutcomeView RunItemOutcome(std::size_t item) const;
    void ShowPhoneStatus(install::TPhoneSituation situation);
    install::TBridgeAnswer Installing(const std::function<install::TBridgeAnswer()>& work);
    install::TBridgeAnswer Send(const TAttempt& attempt, const adb::TInstallOptions& options);
    std::optional<std::string> PushObbs(const TAttempt& attempt);
    bool Cancelled() const { return FToolRuns.CancelRequested(); }

    // One "安装全部" while its workers run (InstallFlow.cpp).
    struct TRun;
    void ServePhone(TRun& run, std::size_t phone, const TInstallMeans::TNotify& notify);
    // Bytes sent so far, as a percentage after the status text and on the taskbar.
    void ShowProgress(std::uint64_t sent, std::uint64_t total);
    // A press begins: its own cancel token, cancelled with the window's, and the
    // device interface made with it.
    base::TCancelToken::THook StartPress();
    void DeliverNews(TRun& run);

    IInstallView& FView;
    TToolRunState& FToolRuns;
    const TInstallMeans FMeans;
    base::TCancelToken FCancel; // the press's, which the bridge was made with
    std::unique_ptr<install::IDeviceBridge> FBridge;
    std::string FLastSerial;              // the picker's choice, preselected next time
    std::optional<TAttempt> FLastAttempt; // the failed attempt a remedy repeats
    // The same for each item of the list on each phone of its run.
    std::map<std::pair<std::size_t, std::size_t>, TAttempt> FItemAttempts;
    std::optional<TInstallQueue> FQueue; // the last "安装全部"
    TRun* FRun = nullptr;                // the run whose workers serve the phones now
    std::string FProgressText;           // what the percentage follows
    bool FInstalling = false;            // the window is set for an installation
};

} // namespace app
