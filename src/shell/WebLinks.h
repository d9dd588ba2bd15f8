#pragma once
// Opening the vendor's pages in the user's default browser (Windows only:
// WebLinks-win.cpp).
#include <functional>
#include <string>

namespace shell {

// Asks the shell to open the address (UTF-8, a full web address). Throws
// std::runtime_error with the system's message when the shell refuses.
void OpenWebPage(const std::string& address);

// Test seam: while set, OpenWebPage hands the address to this function
// instead of the shell. An empty function restores the shell call.
void SetWebPageOpener(std::function<void(const std::string&)> opener);

} // namespace shell
