#pragma once
// UTF-8 inside, UTF-16 at the Win32 call.
#include <windows.h>

#include <string>
#include <string_view>

namespace win {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code, without the trailing line break; empty when none.
std::string SystemMessage(DWORD code);

// Translates and dispatches every message waiting for this thread, then returns:
// the plain message pump for code that has no application object (tests, tools).
void DispatchWaitingMessages();

// Full path of the running executable (any length), and its folder with a trailing backslash.
std::string ExePath();
std::string ExeFolder();

} // namespace win
