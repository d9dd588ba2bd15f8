/*
 * Waits on Win32 handles while the window's pump runs at least every kMessagePassMs. TPumpingWait
 * keeps the tick of its last pass across Wait calls, so that rhythm holds between calls.
 * TWorkerWait runs work on a thread and waits on the thread's end event and an auto-reset news
 * event. It calls deliver after each wake and once more after the thread is joined.
 */
#include "runner/PumpingWait.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace runner {

TPumpingWait::TPumpingWait(std::function<void()> pump)
    : FPump(std::move(pump)), FLastPass(GetTickCount64()) {}

void TPumpingWait::Pump() {
    if (FPump)
        FPump();
    FLastPass = GetTickCount64();
}

int TPumpingWait::Wait(std::span<void* const> handles, unsigned long timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    // MsgWaitForMultipleObjectsEx takes at most 63 handles besides its message queue; handles past
    // that are not waited on.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(handles.size(), 63));
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now - FLastPass >= kMessagePassMs) {
            Pump();
            now = GetTickCount64();
        }
        DWORD wait = static_cast<DWORD>(NextPassDue() - now); // now < NextPassDue() here
        if (timeoutMs != kForever) {
            // For example, with timeoutMs 250 and 180 ms gone, the wait is at most 70 ms.
            const ULONGLONG waited = now - start;
            if (waited >= timeoutMs)
                wait = 0;
            else
                wait = std::min<DWORD>(wait, static_cast<DWORD>(timeoutMs - waited));
        }
        // MWMO_INPUTAVAILABLE: messages that arrived before this call wake it too.
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, handles.data(), wait, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (woke < WAIT_OBJECT_0 + count)
            return static_cast<int>(woke - WAIT_OBJECT_0);
        // An index of count means input arrived; any result other than a timeout counts as a
        // failure.
        if (woke == WAIT_OBJECT_0 + count)
            Pump();
        else if (woke != WAIT_TIMEOUT)
            return kFailed;
        if (timeoutMs != kForever && GetTickCount64() - start >= timeoutMs)
            return kTimedOut;
    }
}

bool WaitPumping(void* handle, const std::function<void()>& pump) {
    TPumpingWait wait(pump);
    void* const handles[1] = {handle};
    return wait.Wait(handles) == 0;
}

TWorkerWait::TWorkerWait(std::function<void()> pump)
    : FPump(std::move(pump)), FNews(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TWorkerWait::~TWorkerWait() {
    if (FNews)
        CloseHandle(FNews);
}

void TWorkerWait::Notify() {
    SetEvent(FNews);
}

void TWorkerWait::Run(const std::function<void()>& work, const std::function<void()>& deliver,
                      const std::function<void()>& abort) {
    // Manual-reset, so it stays signalled once set, for the later single wait below.
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done || !FNews) {
        if (done)
            CloseHandle(done);
        throw std::runtime_error("cannot start a worker thread");
    }
    std::exception_ptr error;
    // Captures by reference; both joins come before those locals go.
    std::thread worker([&work, &error, done] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        SetEvent(done);
    });
    try {
        TPumpingWait wait(FPump);
        void* const handles[2] = {done, FNews};
        for (;;) {
            const int woke = wait.Wait(handles);
            deliver();
            if (woke == 0)
                break;
            if (woke == TPumpingWait::kFailed) {
                // The wait no longer works, so the worker's end is awaited with no message passes.
                WaitForSingleObject(done, INFINITE);
                break;
            }
        }
    } catch (...) {
        // A message handler failed: the worker is ended before its state goes.
        abort();
        // Joined before done is closed, because the worker still sets it.
        worker.join();
        CloseHandle(done);
        throw;
    }
    worker.join();
    CloseHandle(done);
    // Catches news notified after the loop's last wake.
    deliver();
    if (error)
        std::rethrow_exception(error);
}

} // namespace runner
