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

// Work run on a worker thread while the caller waits with the window's messages
// flowing: socket and USB calls that block, kept off the window's thread. The
// worker tells the caller of news with Notify; the caller's deliver then runs
// between two passes over the messages (and once more at the end), on the
// caller's thread, never on the worker's.
class TWorkerWait {
  public:
    explicit TWorkerWait(std::function<void()> pump);
    ~TWorkerWait();
    TWorkerWait(const TWorkerWait&) = delete;
    TWorkerWait& operator=(const TWorkerWait&) = delete;

    // From any thread: deliver runs soon on the caller's.
    void Notify();

    // Runs work on a new thread and returns when it ended; what work throws is
    // thrown here. When a message handler inside the wait throws, abort is called
    // (it must make work end soon), the worker is waited for, and the handler's
    // exception goes on.
    void Run(const std::function<void()>& work, const std::function<void()>& deliver,
             const std::function<void()>& abort);

  private:
    std::function<void()> FPump;
    void* FNews; // an auto-reset event
};

// Waits for one event (or process, or thread) with the window's messages flowing;
// false when the wait itself failed.
bool WaitPumping(void* handle, const std::function<void()>& pump);

} // namespace runner
