#include "app/ErrorText.h"

namespace app {

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // A Chinese sentence already ends in its own full stop, exclamation or
    // question mark; a "." after it would be a second end.
    for (std::string_view end : {"。", "！", "？"})
        if (text.ends_with(end))
            return text;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

} // namespace app
