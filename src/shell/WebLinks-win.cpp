#include "shell/WebLinks.h"

#include "base/win/Win.h"

#include <windows.h>

#include <shellapi.h>

#include <stdexcept>

namespace shell {
namespace {

std::function<void(const std::string&)>& Opener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

} // namespace

void SetWebPageOpener(std::function<void(const std::string&)> opener) {
    Opener() = std::move(opener);
}

void OpenWebPage(const std::string& address) {
    if (const auto& opener = Opener()) {
        opener(address);
        return;
    }
    // The "open" verb of a web address starts the user's default browser.
    // ShellExecuteEx rather than ShellExecute, for two reasons: without
    // SEE_MASK_FLAG_NO_UI the shell would show a box of its own on failure
    // before ours, and only the Ex form reports the reason through
    // GetLastError instead of a handful of coarse SE_ERR_ codes.
    const std::wstring file = win::Wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return;
    const DWORD code = GetLastError();
    std::string message = code ? win::SystemMessage(code) : std::string();
    if (message.empty())
        message = "无法打开网页 " + address + " (系统错误代码 " + std::to_string(code) + ")";
    throw std::runtime_error(message);
}

} // namespace shell
