#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base {

// An ordered list of byte strings, as the tool runner and the splitter return it.
using TStringList = std::vector<std::string>;

// Cuts text at every occurrence of separator: n occurrences give n + 1 pieces,
// an empty text gives no pieces, an empty separator is never found.
TStringList SplitString(std::string_view text, std::string_view separator);

} // namespace base
