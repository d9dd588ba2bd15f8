#include "app/HandOver.h"
#include "app/HandOverWindow.h"

#include "base/ScopeExit.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <sddl.h>

#include <cwchar>
#include <optional>

namespace app {

namespace {

// A start waits this long for the one ahead to have its window; a start that
// hangs before that does not keep the others from opening.
constexpr DWORD kStartLockWaitMs = 10000;
// The longest a start waits for the open window to take its paths.
constexpr UINT kHandOverSendMs = 5000;
// Posted by the window to itself once a sender has gone on. The window's own
// posted messages count up from WM_APP + 1.
constexpr UINT kHandOverArrived = WM_APP + 0x2D0;
constexpr wchar_t kWindowClass[] = L"TfrmMain";

// The user a process runs as; empty when it cannot be read.
std::vector<BYTE> UserOfProcess(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    const win::THandle tokenOwner(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return {};
    return user;
}

PSID SidOf(std::vector<BYTE>& user) {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// The lock's name: the session's namespace and the user, so two users on one
// session (a service, a terminal server without sessions) each have their own.
std::wstring StartLockName() {
    std::wstring who;
    std::vector<BYTE> user = UserOfProcess(GetCurrentProcess());
    wchar_t* text = nullptr;
    if (PSID sid = SidOf(user); sid && ConvertSidToStringSidW(sid, &text)) {
        who = text;
        LocalFree(text);
    } else {
        wchar_t name[257];
        DWORD size = static_cast<DWORD>(std::size(name));
        if (GetUserNameW(name, &size))
            who = name;
    }
    // A backslash would name a folder of the namespace.
    for (wchar_t& c : who)
        if (c == L'\\')
            c = L'_';
    return L"Local\\PomeluxApkInstaller.Start." + who;
}

bool SameUser(DWORD processId, std::vector<BYTE>& ours) {
    const win::THandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return false;
    std::vector<BYTE> theirs = UserOfProcess(process.Get());
    PSID a = SidOf(ours), b = SidOf(theirs);
    return a && b && EqualSid(a, b);
}

struct TSearch {
    std::vector<BYTE> user;
    HWND found = nullptr;
};

BOOL CALLBACK OneWindow(HWND window, LPARAM lp) {
    auto& search = *reinterpret_cast<TSearch*>(lp);
    wchar_t className[std::size(kWindowClass) + 1] = {};
    if (GetClassNameW(window, className, static_cast<int>(std::size(className))) == 0 ||
        wcscmp(className, kWindowClass) != 0 || !GetPropW(window, kOurWindowProperty))
        return TRUE;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (!SameUser(processId, search.user))
        return TRUE;
    search.found = window;
    return FALSE;
}

} // namespace

TStartLock::TStartLock() {
    FMutex = CreateMutexW(nullptr, FALSE, StartLockName().c_str());
    if (!FMutex)
        return;
    // An abandoned lock (a start that crashed) is ours all the same.
    const DWORD wait = WaitForSingleObject(FMutex, kStartLockWaitMs);
    FOwned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

TStartLock::~TStartLock() {
    Release();
}

void TStartLock::Release() {
    if (FOwned)
        ReleaseMutex(FMutex);
    FOwned = false;
    if (FMutex)
        CloseHandle(FMutex);
    FMutex = nullptr;
}

bool HandOverToOpenWindow(const std::vector<std::string>& paths) {
    const std::optional<std::string> block = EncodeHandOver(paths);
    if (!block)
        return false;
    TSearch search;
    search.user = UserOfProcess(GetCurrentProcess());
    if (search.user.empty())
        return false;
    EnumWindows(OneWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return false;
    // This start came from the user's click and may bring a window forward; it
    // lets the open window's process do the same.
    DWORD processId = 0;
    GetWindowThreadProcessId(search.found, &processId);
    AllowSetForegroundWindow(processId);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverMagic;
    data.cbData = static_cast<DWORD>(block->size());
    data.lpData = const_cast<char*>(block->data());
    DWORD_PTR taken = FALSE;
    if (!SendMessageTimeoutW(search.found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, kHandOverSendMs, &taken) ||
        taken != TRUE)
        return false;
    if (IsIconic(search.found))
        ShowWindowAsync(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}

void THandOverReceiver::Attach(HWND window) {
    if (SetPropW(window, kOurWindowProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1))))
        FWindow = window;
}

// The window may still be there when its owner goes: no start may find it then.
THandOverReceiver::~THandOverReceiver() {
    if (FWindow && IsWindow(FWindow))
        RemovePropW(FWindow, kOurWindowProperty);
}

bool THandOverReceiver::HandleMessage(HWND window, UINT msg, WPARAM, LPARAM lp, LRESULT& result) {
    switch (msg) {
    case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (!data || data->dwData != kHandOverMagic)
            return false;
        // The sender waits until this returns: the paths are only queued here.
        const std::optional<std::vector<std::string>> paths =
            data->cbData == 0 || !data->lpData
                ? std::nullopt
                : DecodeHandOver(
                      std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        if (!paths) {
            result = FALSE;
            return true;
        }
        FQueue.insert(FQueue.end(), paths->begin(), paths->end());
        if (!FPosted)
            FPosted = PostMessageW(window, kHandOverArrived, 0, 0) != FALSE;
        result = TRUE;
        return true;
    }
    case kHandOverArrived:
        FPosted = false;
        DeliverQueued(window);
        result = 0;
        return true;
    case WM_DESTROY:
        RemovePropW(window, kOurWindowProperty);
        FWindow = nullptr;
        return false; // the window's own handling goes on
    default:
        return false;
    }
}

// Paths that come while the window takes earlier ones (taking them pumps
// messages) wait for the loop here rather than interrupt it.
void THandOverReceiver::DeliverQueued(HWND window) {
    if (FDelivering)
        return;
    FDelivering = true;
    const auto done = base::ScopeExit([this] { FDelivering = false; });
    while (!FQueue.empty() && IsWindow(window)) {
        const std::vector<std::string> batch = std::move(FQueue);
        FQueue.clear();
        FCount += batch.size();
        FDeliver(batch);
    }
}

} // namespace app
