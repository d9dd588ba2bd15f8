#include "base/SplitString.h"

namespace base {

TStringList SplitString(std::string_view text, std::string_view separator) {
    TStringList pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::string_view rest = text;
    for (auto p = rest.find(separator); p != std::string_view::npos; p = rest.find(separator)) {
        pieces.emplace_back(rest.substr(0, p));
        rest.remove_prefix(p + separator.size());
    }
    // The rest always closes the list, also when the text ended with the separator.
    pieces.emplace_back(rest);
    return pieces;
}

} // namespace base
