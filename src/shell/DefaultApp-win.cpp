#include "shell/DefaultApp.h"

#include "base/win/Win.h"
#include "shell/Association.h"
#include "shell/WebLinks.h"

#include <shlobj.h>

#include <stdexcept>

namespace shell {
namespace {

std::function<void(const std::string&)>& Asker() {
    static std::function<void(const std::string&)> asker;
    return asker;
}

} // namespace

void SetDefaultChoiceAsker(std::function<void(const std::string&)> asker) {
    Asker() = std::move(asker);
}

void AskWindowsForDefault(HWND owner, const std::string& ext, const std::string& file) {
    if (const auto& asker = Asker()) {
        asker(ext);
        return;
    }
    // The dialog is about a file of the type; a name is enough, it need not exist
    // (nothing is opened: no OAIF_EXEC).
    const std::wstring name = win::Wide(file.empty() ? "package" + ext : file);
    OPENASINFO info{};
    info.pcszFile = name.c_str();
    info.pcszClass = nullptr;
    // The user's pick becomes the type's default ("始终使用此应用"), made by
    // Windows itself.
    info.oaifInFlags = OAIF_ALLOW_REGISTRATION | OAIF_REGISTER_EXT | OAIF_FORCE_REGISTRATION;
    const HRESULT hr = SHOpenWithDialog(owner, &info);
    if (SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return;
    // Where the dialog is not there (or refuses), the settings page of this program.
    OpenWebPage(DefaultAppsPageAddress());
}

} // namespace shell
