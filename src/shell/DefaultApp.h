#pragma once
// Asking Windows to make the program the default for a type (Windows only:
// DefaultApp-win.cpp). Windows protects the user's choice (UserChoice): only its
// own dialogs may change it, so the program opens them and writes nothing.
#include <windows.h>

#include <functional>
#include <string>

namespace shell {

// Windows' "打开方式" dialog for ext, with the program offered (it is in the
// type's OpenWithProgids) and the choice made the default; where that dialog
// cannot be shown, the settings page of the program's default apps. file: the
// package shown, or empty. Returns once the dialog is closed (the settings page
// opens beside the window). Throws std::runtime_error with the system's reason
// when neither can be shown.
void AskWindowsForDefault(HWND owner, const std::string& ext, const std::string& file);

// Test seam: while set, AskWindowsForDefault hands the extension to this
// function instead. An empty function restores the dialog.
void SetDefaultChoiceAsker(std::function<void(const std::string& ext)> asker);

} // namespace shell
