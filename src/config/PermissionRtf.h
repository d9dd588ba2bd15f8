#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/PermissionCatalogue.h"

namespace config {

// The whole text of the permission box as one RTF document, for one
// EM_STREAMIN (SF_RTF): built in one pass, so its time grows with the number of
// permissions and not with its square.
//
// Each name is shown once, in its first place. For each name the catalogue
// holds: the title (bold, 10 pt, the level's colour), the description (9 pt,
// window-text colour), a line of 37 dashes and two empty lines, all in 宋体.
// Then, under one heading, every name the catalogue does not hold, in grey, so
// that nothing the package asks for is hidden, each as base::DisplayText shows
// one line (bounded, controls visible). No names: an empty document.
// Text outside ASCII is written as \uN escapes (UTF-16), so the box shows it
// whatever the system's code page; control characters become blanks.
struct TPermissionBox {
    std::string rtf;
    std::size_t known = 0, unknown = 0;
};
TPermissionBox BuildPermissionRtf(const std::vector<std::string>& names,
                                  const TPermissionCatalogue& catalogue);

inline constexpr std::string_view kOtherPermissionsHeading = "其他权限（本程序暂无说明）";

// Appends text to an RTF document with its special characters escaped.
void AppendRtfText(std::string& rtf, std::string_view utf8);

} // namespace config
