#pragma once
// A long operation's progress on the window's taskbar button (ITaskbarList3),
// and the button's flash when it ends while the user looks elsewhere.
#include <windows.h>

#include <shobjidl.h>

#include <cstdint>
#include <functional>

namespace ui {

class TTaskbarProgress {
  public:
    TTaskbarProgress() = default;
    ~TTaskbarProgress();
    TTaskbarProgress(const TTaskbarProgress&) = delete;
    TTaskbarProgress& operator=(const TTaskbarProgress&) = delete;

    // An operation starts for the window: a moving bar until there is a value.
    void Start(HWND window);
    // done of total, as a green bar; a paused bar turns green again.
    void Progress(std::uint64_t done, std::uint64_t total);
    // Waiting on someone (the phone's user): the bar turns yellow where it stands.
    void Pause();
    // The operation ended: nothing on the button when it succeeded, a red bar when
    // it failed (it stays until the next start). Either way the button flashes
    // when the window is not in front, until the user comes to it.
    void Succeed();
    void Fail();
    // The operation ended without a result to show (cancelled): nothing on the button.
    void Clear();
    bool Running() const { return FRunning; }

    // Test seams: the taskbar's interface (a double that records what it is told),
    // and the flash. The factory returns an interface with a reference for the
    // caller, or null; empty functions restore the shell's.
    static void SetFactory(std::function<ITaskbarList3*()> factory);
    static void SetFlasher(std::function<void(HWND)> flasher);

  private:
    bool Ready();
    void Ended();
    HWND FWindow = nullptr;
    ITaskbarList3* FTaskbar = nullptr;
    bool FTried = false, FRunning = false;
    std::uint64_t FDone = 0, FTotal = 0;
};

} // namespace ui
