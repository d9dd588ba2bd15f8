#pragma once
// What the window must remember because its tool runs pump messages.
//
// A tool run (aapt reading a package, adb looking for a phone or installing)
// takes seconds. The window is not frozen meanwhile: the runner processes the
// window's messages while it waits, as the program always did, so the user can
// still move the window, drop another file, press a button, or close it, and
// the auto-close timer keeps ticking. Each of those handlers then runs nested
// inside the unfinished operation. This object holds the rules that keep such
// nesting safe, in one place:
//   * a close that arrives while an operation runs ends that operation's tool
//     (a package read, the device check) and closes once the outermost
//     operation has unwound (it still uses the window's objects); during the
//     installation itself the user is asked first, since ending adb there may
//     leave the phone half-way;
//   * a package load that finds a newer load started inside its tool run
//     leaves the window to the newer one;
//   * a second press of the install button while an install is under way is
//     ignored.
#include "base/CancelToken.h"

#include <cstdint>
#include <functional>

namespace app {

class TToolRunState {
  public:
    // Called when the last operation ends and a close was asked for meanwhile.
    explicit TToolRunState(std::function<void()> closeNow) : FCloseNow(std::move(closeNow)) {}

    // Marks an operation that pumps messages for as long as it lives.
    class TOperation {
      public:
        explicit TOperation(TToolRunState& state) : FState(state) { ++FState.FDepth; }
        ~TOperation() { FState.Leave(); }
        TOperation(const TOperation&) = delete;
        TOperation& operator=(const TOperation&) = delete;

      private:
        TToolRunState& FState;
    };

    bool Busy() const { return FDepth > 0; }

    // What a close request (close box, Alt+F4, the close button) leads to.
    enum class TCloseStep {
        CloseNow,    // nothing runs: close at once
        AfterCancel, // the running tool is ended; the close follows when it has unwound
        AskFirst,    // an installation runs: ask; ConfirmClose() when the answer is yes
    };
    TCloseStep RequestClose();
    // The user chose to end the installation and close.
    void ConfirmClose();
    // Cancelled by a close that ends the running tool, for every blocking call of
    // the operations under way (the runner ends its child, the phone's
    // connection closes, the signature check stops); once they have unwound, a
    // new token serves the next ones.
    const base::TCancelToken& CancelToken() const { return FCancel; }
    // The handlers go no further from such a close until the operations unwound.
    bool CancelRequested() const { return FCancel.Cancelled(); }

    // A new package load begins; its number stays current until the next load.
    uint64_t StartLoad() { return ++FLoadGeneration; }
    bool IsCurrentLoad(uint64_t load) const { return load == FLoadGeneration; }

    // An install is under way (checking for a phone or installing) for as long
    // as a TInstall lives; the button's handler ignores presses meanwhile.
    bool Installing() const { return FInstalling; }
    class TInstall {
      public:
        explicit TInstall(TToolRunState& state) : FState(state) { FState.FInstalling = true; }
        ~TInstall() {
            FState.FInstalling = false;
            FState.FTransferring = false;
        }
        // The device check is over and the package goes to the phone: from
        // here a close asks before it ends anything.
        void Transferring() { FState.FTransferring = true; }
        TInstall(const TInstall&) = delete;
        TInstall& operator=(const TInstall&) = delete;

      private:
        TToolRunState& FState;
    };

  private:
    void Leave();

    std::function<void()> FCloseNow;
    int FDepth = 0;
    bool FCloseRequested = false;
    uint64_t FLoadGeneration = 0;
    bool FInstalling = false;
    bool FTransferring = false;
    base::TCancelToken FCancel;
};

} // namespace app
