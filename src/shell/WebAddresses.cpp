#include "shell/WebAddresses.h"

#include "base/Version.h"

#include <stdexcept>

namespace shell {

std::string PageAddress(TPage page) {
    std::string_view path;
    switch (page) {
    case TPage::Market:
        path = "/android/market/";
        break;
    case TPage::Driver:
        path = "/apk_install/driver.jsp";
        break;
    case TPage::Update:
        // The query carries the program's version, the same number as in the caption.
        path = "/apk_install/update.jsp?version=" POMELUX_VERSION;
        break;
    default:
        throw std::invalid_argument("unknown page");
    }
    // The pages open in the user's default browser, which needs a full address
    // with a scheme; a bare host would be taken for a file name.
    std::string address = "https://";
    address += kVendorHost;
    address += path;
    return address;
}

std::string VendorHostUpper() {
    std::string upper(kVendorHost);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

} // namespace shell
