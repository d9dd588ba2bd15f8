#include "ui/TaskbarProgress.h"

#include <algorithm>

namespace ui {
namespace {

std::function<ITaskbarList3*()>& Factory() {
    static std::function<ITaskbarList3*()> factory;
    return factory;
}

std::function<void(HWND)>& Flasher() {
    static std::function<void(HWND)> flasher;
    return flasher;
}

// The shell's taskbar object; null where there is none (Explorer not running).
ITaskbarList3* ShellTaskbar() {
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar))) ||
        !taskbar)
        return nullptr;
    if (FAILED(taskbar->HrInit())) {
        taskbar->Release();
        return nullptr;
    }
    return taskbar;
}

} // namespace

void TTaskbarProgress::SetFactory(std::function<ITaskbarList3*()> factory) {
    Factory() = std::move(factory);
}

void TTaskbarProgress::SetFlasher(std::function<void(HWND)> flasher) {
    Flasher() = std::move(flasher);
}

TTaskbarProgress::~TTaskbarProgress() {
    if (FTaskbar)
        FTaskbar->Release();
}

// Made at the first operation, long after the button exists: calls made before
// the shell has the button would be lost.
bool TTaskbarProgress::Ready() {
    if (!FTried) {
        FTried = true;
        FTaskbar = Factory() ? Factory()() : ShellTaskbar();
    }
    return FTaskbar != nullptr && FWindow != nullptr && IsWindow(FWindow);
}

void TTaskbarProgress::Start(HWND window) {
    FWindow = window;
    FRunning = true;
    FDone = FTotal = 0;
    if (Ready())
        FTaskbar->SetProgressState(FWindow, TBPF_INDETERMINATE);
}

void TTaskbarProgress::Progress(std::uint64_t done, std::uint64_t total) {
    if (!FRunning || total == 0)
        return;
    FDone = std::min(done, total);
    FTotal = total;
    if (!Ready())
        return;
    // The value before the state: a bar leaving "moving" shows the value at once.
    FTaskbar->SetProgressValue(FWindow, FDone, FTotal);
    FTaskbar->SetProgressState(FWindow, TBPF_NORMAL);
}

void TTaskbarProgress::Pause() {
    if (!FRunning || !Ready())
        return;
    // A paused bar needs a value to stand at; before any, it is empty.
    FTaskbar->SetProgressValue(FWindow, FDone, FTotal ? FTotal : 1);
    FTaskbar->SetProgressState(FWindow, TBPF_PAUSED);
}

void TTaskbarProgress::Succeed() {
    if (!FRunning)
        return;
    if (Ready())
        FTaskbar->SetProgressState(FWindow, TBPF_NOPROGRESS);
    Ended();
}

void TTaskbarProgress::Fail() {
    if (!FRunning)
        return;
    if (Ready()) {
        // Red at the value reached; full when nothing was sent, so it shows at all.
        if (FTotal == 0 || FDone == 0)
            FTaskbar->SetProgressValue(FWindow, 1, 1);
        else
            FTaskbar->SetProgressValue(FWindow, FDone, FTotal);
        FTaskbar->SetProgressState(FWindow, TBPF_ERROR);
    }
    Ended();
}

void TTaskbarProgress::Clear() {
    if (FRunning && Ready())
        FTaskbar->SetProgressState(FWindow, TBPF_NOPROGRESS);
    FRunning = false;
}

void TTaskbarProgress::Ended() {
    FRunning = false;
    if (!FWindow || !IsWindow(FWindow) || GetForegroundWindow() == FWindow)
        return;
    if (Flasher()) {
        Flasher()(FWindow);
        return;
    }
    // The button flashes until the window comes to the front, then stays lit no more.
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = FWindow;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    flash.uCount = 3;
    FlashWindowEx(&flash);
}

} // namespace ui
