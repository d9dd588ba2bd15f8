#pragma once
// The window's nested wait: blocks until a Win32 object is signalled while the
// window's messages keep flowing (at least every 100 ms), so a drop, a click or
// the timer can run inside, as during a tool run. Windows only
// (PumpingWait-win.cpp); handles are HANDLEs, kept as void* so that this header
// needs no <windows.h>.
#include <functional>
#include <span>

namespace runner {

// The longest time between two passes over the window's messages.
inline constexpr unsigned kMessagePassMs = 100;

class TPumpingWait {
  public:
    static constexpr int kTimedOut = -1;
    static constexpr int kFailed = -2;
    static constexpr unsigned long kForever = 0xFFFFFFFFul;

    // pump processes the window's pending messages; empty: the wait only waits.
    explicit TPumpingWait(std::function<void()> pump);

    // Waits until one of handles is signalled (gives its index), or timeoutMs has
    // passed (kTimedOut; kForever never times out), or the wait itself fails
    // (kFailed). Messages are processed when they arrive and whenever 100 ms have
    // passed since the last pass, also across calls.
    int Wait(std::span<void* const> handles, unsigned long timeoutMs = kForever);

    // Processes the messages now.
    void Pump();

    // The tick count (GetTickCount64) by which the next pass is due; work done
    // between waits stops by then so the messages are not kept waiting.
    unsigned long long NextPassDue() const { return FLastPass + kMessagePassMs; }

  private:
    std::function<void()> FPump;
    unsigned long long FLastPass;
};

// Waits for one event (or process, or thread) with the window's messages flowing;
// false when the wait itself failed.
bool WaitPumping(void* handle, const std::function<void()>& pump);

} // namespace runner
