#pragma once
#include <string>
#include <string_view>

namespace shell {

// The vendor's web site: shown in the window caption and the status hint, in
// capitals in the removal message, and the host of every page address.
inline constexpr std::string_view kVendorHost = "www.pomelux.com";

enum class TPage { Market, Driver, Update };

// Full web address of a vendor page ("https://" + host + path).
std::string PageAddress(TPage page);

// The host in capital letters, as the removal message writes it.
std::string VendorHostUpper();

} // namespace shell
