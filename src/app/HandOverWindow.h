#pragma once
// One program per user: a start with packages hands them to the window that the
// same user has open already, instead of opening a second one. Starts that race
// each other (Explorer starts one per selected file) are put in a row by a lock
// per user, held until the window of the start ahead exists.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace app {

// The window property that tells our window from other programs' windows of the
// same class name.
inline constexpr wchar_t kOurWindowProperty[] = L"PomeluxApkInstaller.Window";

// Held by a start from before it looks for an open window until its own window
// exists (or it leaves): the next start of the same user waits for it, so it
// either finds that window or is the first.
class TStartLock {
  public:
    TStartLock();
    ~TStartLock();
    TStartLock(const TStartLock&) = delete;
    TStartLock& operator=(const TStartLock&) = delete;
    void Release();

  private:
    HANDLE FMutex = nullptr;
    bool FOwned = false;
};

// Hands the paths to a window of ours that the same user has open, and brings it
// to the front. False when there is none, or it did not take them in time (then
// the caller opens a window of its own: nothing is lost).
bool HandOverToOpenWindow(const std::vector<std::string>& paths);

// The window's side: takes the handed paths while the sender waits, and gives
// them to the window once the sender has gone on (reading a package runs tools,
// which must not keep the other start waiting).
class THandOverReceiver {
  public:
    using TDeliver = std::function<void(const std::vector<std::string>&)>;
    explicit THandOverReceiver(TDeliver deliver) : FDeliver(std::move(deliver)) {}
    ~THandOverReceiver();
    THandOverReceiver(const THandOverReceiver&) = delete;
    THandOverReceiver& operator=(const THandOverReceiver&) = delete;

    // Marks the window as ours, for the starts that look for it.
    void Attach(HWND window);
    // The messages of the hand-over; true when the message was one of them and is
    // answered (result set).
    bool HandleMessage(HWND window, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    // How many handed paths the window was given since it was made.
    std::size_t Count() const { return FCount; }

  private:
    void DeliverQueued(HWND window);

    TDeliver FDeliver;
    HWND FWindow = nullptr; // marked as ours
    std::vector<std::string> FQueue;
    std::size_t FCount = 0;
    bool FPosted = false;
    bool FDelivering = false;
};

} // namespace app
