#pragma once
#include <string>
#include <string_view>

namespace app {

// The text of the default error box: the failure's message with a full stop
// appended when its last character sorts after "." (so "error" becomes "error."
// while "Not a valid zip file!" stays). Any non-ASCII last character sorts after it,
// except the Chinese sentence ends "。", "！" and "？", which take no full stop.
std::string ErrorBoxText(std::string_view message);

} // namespace app
